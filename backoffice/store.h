// The back office's storage: the contract the servers, the handlers, the seeding and the
// backup see. Two engines keep it: SQLite (one file in the data directory, the default;
// store_sqlite.h) and PostgreSQL (one database shared by several back-office processes, of one
// depot or several; store_pg.h). Both write the same logical tables, in the same transactions,
// with the same SQL wherever the two dialects agree (store_sql.h).
//
// Schema 3 (every statement is prepared; outside values are always bound parameters):
//   meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)
//       "schema_version" = "3"; "seeded" = "1" once the sample data went in; "generation": a
//       counter raised by every barcode teaching, in its transaction, so that a process serving
//       the article list from its cache sees the teachings of the others. Older schemas are
//       brought to 3 when opened (columns added, rows kept as they are); a newer one is refused.
//   The catalogue, shared by every depot of one database, seeded once:
//   articles(code TEXT PRIMARY KEY, designation TEXT NOT NULL,
//            barcodes TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL UNIQUE)
//       Listed by position. barcodes: known barcodes separated by single spaces.
//   invoices(number TEXT PRIMARY KEY, date TEXT NOT NULL, client TEXT NOT NULL,
//            societe TEXT NOT NULL, port INTEGER NOT NULL)              date as jj/mm/aaaa
//   invoice_lines(number TEXT NOT NULL, line_no INTEGER NOT NULL, code TEXT NOT NULL,
//                 designation TEXT NOT NULL, quantite INTEGER NOT NULL,
//                 prix_unit TEXT NOT NULL, poids_unit TEXT NOT NULL,
//                 PRIMARY KEY(number, line_no))          prices/weights as decimal texts
//   stock_control(number TEXT PRIMARY KEY, position INTEGER NOT NULL)
//       Invoices to control for stock, listed by position.
//   recorded_invoices(number TEXT PRIMARY KEY)        invoices the accounting already holds
//   The reports, each row carrying the depot of the process that stored it ('' for rows of
//   schemas before 3):
//   article_scans(id INTEGER PRIMARY KEY, code TEXT NOT NULL, word TEXT NOT NULL,
//                 peer TEXT NOT NULL, at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '',
//                 depot TEXT NOT NULL DEFAULT '')
//       One row per "ARTICLESCAN" / "ARTICLESCANSTOCK" (word), peer "address:port",
//       at = UTC "aaaa-mm-jj hh:mm:ss": the time of the scan for a numbered fact (its TIME),
//       of arrival otherwise; station: the fact's STATION, '' for a plain request.
//   article_cip13(depot TEXT NOT NULL DEFAULT '', code TEXT NOT NULL, cip13 TEXT NOT NULL,
//                 first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, times INTEGER NOT NULL,
//                 PRIMARY KEY(depot, code, cip13))
//       One row per depot, article code and CIP13 reported by "ADDCIP13": the earliest and
//       latest report times (as at above) and the number of reports.
//   barcode_changes(id INTEGER PRIMARY KEY, code TEXT NOT NULL, barcode TEXT NOT NULL,
//                   peer TEXT NOT NULL, at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '',
//                   depot TEXT NOT NULL DEFAULT '')
//       Every barcode added by "ADDBARCODE"; its codes make the update list. A barcode an
//       article loses (taught to another article, or its oldest beyond
//       CONST_BO_MAX_BARCODES_PER_ARTICLE) is a row of that article with "-" before it.
//   lots(id INTEGER PRIMARY KEY, code TEXT NOT NULL, designation TEXT NOT NULL,
//        lot TEXT NOT NULL, peremption TEXT NOT NULL, factures TEXT NOT NULL,
//        peer TEXT NOT NULL, at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '',
//        depot TEXT NOT NULL DEFAULT '')
//       One row per "ADDLOTETPEREMPTION" stating a new fact: code as sent (the CIP13),
//       peremption aaaa/mm/jj (a calendar day), factures the invoice numbers joined by ";";
//       at and station as for the scans.
//   lot_invoices(lot_id INTEGER NOT NULL, number TEXT NOT NULL, PRIMARY KEY(lot_id, number))
//       The invoices concerned by each lot row, one row each.
//   facts(station TEXT NOT NULL, number INTEGER NOT NULL, word TEXT NOT NULL,
//         payload TEXT NOT NULL, at TEXT NOT NULL, received TEXT NOT NULL, peer TEXT NOT NULL,
//         depot TEXT NOT NULL DEFAULT '', PRIMARY KEY(station, number))
//       Every numbered fact stored, once per (station, number) whichever process received it,
//       written in the transaction of its effect: a copy received again (by this process or
//       another) finds its row and stores nothing more. at: the fact's TIME as above; received:
//       UTC time of arrival; depot: the process's that stored it.
//   Indexes: lots(lot, code), lots(code), article_scans(at); lot_invoices and facts by their keys.
// On PostgreSQL the ids are BIGINT GENERATED ALWAYS AS IDENTITY, number BIGINT, the integers
// BIGINT, every other column TEXT; times are the same texts on both engines.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bo_formats.h"

// File name of the database inside the data directory (the SQLite engine).
inline constexpr const char* CONST_BO_DATABASE_FILENAME = "tavelo_backoffice.sqlite";

// What "ADDBARCODE" takes: a barcode the station could have taught, and how many an article
// keeps (the oldest goes).
inline constexpr size_t CONST_BO_MIN_BARCODE = 6;
inline constexpr size_t CONST_BO_MAX_BARCODE = 48;
inline constexpr size_t CONST_BO_MAX_BARCODES_PER_ARTICLE = 16;
// The article list is rebuilt after a barcode change at most once per this many ms.
inline constexpr int64_t CONST_BO_LIST_REBUILD_MS = 1000;
// How long a statement waits for rows or a database another process holds (ms).
inline constexpr int CONST_BO_BUSY_TIMEOUT_MS = 100;

// Invoice texts kept at most; the cache is emptied when full.
inline constexpr size_t CONST_BO_MAX_CACHED_INVOICES = 4096;

// The schema this program writes (meta "schema_version", a decimal integer); the one place it
// is stated. Older databases are brought to it when opened; a newer one is refused, by Open and
// by restore.
inline constexpr int32_t CONST_BO_SCHEMA_VERSION = 3;

// A depot's name: 1 to 64 printable ASCII characters, no ";".
inline constexpr size_t CONST_BO_MAX_DEPOT = 64;

// A fact of the confirmed-delivery extension, numbered by its station.
struct TBoFact {
  std::string Station;  // 16 hexadecimal digits
  int64_t Number = 0;
  int64_t TimeMs = 0;  // the time of the scan, ms since 1970 UTC
  std::string Word;
  std::string Payload;
  std::string Peer;  // "address:port" it came from
};

// The engine's reachability, as the log and the listening state say it.
struct TBoEngineState {
  bool Up = true;
  int64_t SinceMs = 0;    // wall clock, ms since 1970 UTC: when it went (Up false)
  int64_t DownForMs = 0;  // Up again: how long it was away
  std::string Reason;     // Up false: the engine's own words
};

class TBoStore {
 public:
  // What BeginFact found under the fact's (station, number).
  enum class TFactSeen {
    New,     // not stored yet: the transaction is open, record the effect then CommitFact
    Copy,    // stored already: nothing to do (no transaction open)
    Clash,   // the number holds another fact (another word or payload)
    Failed,  // the database failed (Busy() tells whether trying again may store it)
  };

  enum class TAddBarcode { Added, AlreadyKnown, UnknownArticle, Failed };

  virtual ~TBoStore() = default;

  // "sqlite" or "postgresql".
  virtual const char* Engine() const = 0;
  // The depot written into every report row (default ""); set before Open.
  virtual void SetDepot(const std::string& Depot) = 0;
  virtual const std::string& Depot() const = 0;
  // Opens the database (SQLite: a file path; PostgreSQL: a libpq connection string or URI),
  // creating or upgrading its tables. False with Error set when it cannot be used; a
  // PostgreSQL server that cannot be reached is no failure: Reachable() is false and the
  // connection is tried again (Maintain).
  virtual bool Open(const std::string& Target) = 0;
  virtual const std::string& Error() const = 0;
  // True when the last failure may pass if tried again: the database locked by another
  // connection, a deadlock or serialization failure, or the engine unreachable.
  virtual bool Busy() const = 0;
  // False while the engine cannot be reached: nothing can be read or stored.
  virtual bool Reachable() const = 0;
  // Tries to reach an engine gone away, when its back-off allows. The ms until the next
  // attempt, or -1 when reachable.
  virtual int64_t Maintain() = 0;
  // Listener: called on each change of reachability (gone, back), from inside the store's
  // calls (Open, Maintain, any statement that finds the connection lost).
  virtual void SetStateListener(std::function<void(const TBoEngineState&)> Listener) = 0;
  // Hook: called by Maintain each time the engine is reached again, the schema ready (to seed
  // a database that was out of reach at start).
  virtual void SetConnectedHook(std::function<void()> Hook) = 0;

  // Seeding: inside one transaction; Seeded() tells whether it was done before. Begin also
  // holds the seeding lock (PostgreSQL: the advisory lock the migrations take), so a process
  // that finds Seeded() false after it seeds alone.
  virtual bool Seeded() = 0;
  virtual bool Begin() = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool MarkSeeded() = 0;
  // Appends an article at the end of the list; false when its code exists already.
  virtual bool InsertArticle(const TBoArticle& Article) = 0;
  virtual bool InsertInvoice(const TBoInvoice& Invoice) = 0;
  virtual bool AddStockControl(const std::string& Number) = 0;
  virtual bool AddRecorded(const std::string& Number) = 0;
  virtual std::optional<TBoArticle> FindArticle(const std::string& Code) = 0;
  virtual int64_t ArticleCount() = 0;

  // The whole article list "code;designation;barcodes;..." (rebuilt after a barcode change,
  // this process's or another's, at most once per CONST_BO_LIST_REBUILD_MS). Null when the
  // engine cannot be reached.
  virtual std::shared_ptr<const std::string> ArticleListText() = 0;
  // Pairs "code;barcodes" of every article whose barcodes were changed by AddBarcode; nullopt
  // when the database failed.
  virtual std::optional<std::string> BarcodeUpdatesText() = 0;
  // What else a teaching changed.
  struct TAddBarcodeResult {
    std::string MovedFrom;  // the article that held the barcode before, if another
    std::string Dropped;    // the oldest barcode of the article, gone to make room
  };
  // Adds Barcode to article Code; the barcode leaves any other article that held it; beyond
  // CONST_BO_MAX_BARCODES_PER_ARTICLE the article's oldest barcode goes.
  virtual TAddBarcode AddBarcode(const std::string& Code, const std::string& Barcode,
                                 const std::string& Peer, TAddBarcodeResult* Result = nullptr) = 0;

  // Batches: between BeginBatch and EndBatch, the writes (facts or plain) share one
  // transaction, begun at the first of them; each is a savepoint of it, undone alone when it
  // fails. EndBatch commits it; false (all rolled back) on a failure. A fact "committed" in a
  // batch is stored only once EndBatch returned true: its confirmation waits for that.
  virtual void BeginBatch() = 0;
  virtual bool EndBatch() = 0;
  virtual bool Batching() const = 0;
  // Facts: between BeginFact (New) and CommitFact or AbandonFact, the writes below go into the
  // fact's transaction, dated by its TIME and named by its station.
  virtual TFactSeen BeginFact(const TBoFact& Fact) = 0;
  // Commits the fact's row (added by BeginFact) and its effect; false (rolled back) on a
  // failure.
  virtual bool CommitFact() = 0;
  virtual void AbandonFact() = 0;

  virtual bool RecordScan(const std::string& Code, const std::string& Word,
                          const std::string& Peer) = 0;
  virtual bool RecordCip13(const std::string& Code, const std::string& Cip13) = 0;
  virtual bool RecordLot(const std::string& Code, const std::string& Designation,
                         const std::string& Lot, const std::string& Peremption,
                         const std::vector<std::string>& Factures, const std::string& Peer) = 0;

  virtual std::optional<TBoInvoice> FindInvoice(const std::string& Number) = 0;
  // The reply text of invoice Number and its line count; null for an unknown invoice (or when
  // the engine cannot be reached: Reachable() tells). Built once and kept until an invoice is
  // written: every station of a desk asks for the same stock invoices at start. The pointer
  // lasts until the next call.
  struct TInvoiceText {
    std::string Text;
    size_t Lines = 0;
  };
  virtual const TInvoiceText* InvoiceText(const std::string& Number) = 0;
  // nullopt when the database failed.
  virtual std::optional<std::vector<std::string>> StockControlList() = 0;
  // nullopt when the database failed.
  virtual std::optional<bool> IsRecorded(const std::string& Number) = 0;
};

// The engine a --database value names.
enum class TBoEngine { Sqlite, Postgresql };
struct TBoDatabaseChoice {
  TBoEngine Engine = TBoEngine::Sqlite;
  std::string Target;  // PostgreSQL: the connection string or URI as given
};
// Reads a --database value: empty = SQLite in the data directory; "postgresql://...",
// "postgres://..." or a libpq keyword string ("key=value ...", e.g. "service=tavelo") =
// PostgreSQL. A password in it is refused (it would show in ps): Error points to ~/.pgpass.
bool BoParseDatabase(const std::string& Value, TBoDatabaseChoice& Out, std::string& Error);
// Whether Name can name a depot (1 to CONST_BO_MAX_DEPOT printable characters, no ";").
bool BoValidDepot(const std::string& Name);
// A store of the engine chosen, not opened yet.
std::unique_ptr<TBoStore> BoNewStore(TBoEngine Engine);
