// The back office's storage: one SQLite file, opened by one process.
//
// Schema (every statement is prepared; outside values are always bound parameters):
//   meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)
//       "schema_version" = "2"; "seeded" = "1" once the sample data went in. A database of
//       schema 1 is brought to 2 when opened (columns added, rows kept as they are); a newer
//       schema is refused.
//   articles(code TEXT PRIMARY KEY, designation TEXT NOT NULL,
//            barcodes TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL UNIQUE)
//       The catalogue, listed by position. barcodes: known barcodes separated by single spaces.
//   invoices(number TEXT PRIMARY KEY, date TEXT NOT NULL, client TEXT NOT NULL,
//            societe TEXT NOT NULL, port INTEGER NOT NULL)              date as jj/mm/aaaa
//   invoice_lines(number TEXT NOT NULL, line_no INTEGER NOT NULL, code TEXT NOT NULL,
//                 designation TEXT NOT NULL, quantite INTEGER NOT NULL,
//                 prix_unit TEXT NOT NULL, poids_unit TEXT NOT NULL,
//                 PRIMARY KEY(number, line_no))          prices/weights as decimal texts
//   stock_control(number TEXT PRIMARY KEY, position INTEGER NOT NULL)
//       Invoices to control for stock, listed by position.
//   recorded_invoices(number TEXT PRIMARY KEY)        invoices the accounting already holds
//   article_scans(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
//                 word TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL,
//                 station TEXT NOT NULL DEFAULT '')
//       One row per "ARTICLESCAN" / "ARTICLESCANSTOCK" (word), peer "address:port",
//       at = UTC "aaaa-mm-jj hh:mm:ss": the time of the scan for a numbered fact (its TIME),
//       of arrival otherwise; station: the fact's STATION, '' for a plain request.
//   article_cip13(code TEXT NOT NULL, cip13 TEXT NOT NULL, first_seen TEXT NOT NULL,
//                 last_seen TEXT NOT NULL, times INTEGER NOT NULL, PRIMARY KEY(code, cip13))
//       One row per article code and CIP13 reported by "ADDCIP13": the earliest and latest
//       report times (as at above) and the number of reports.
//   barcode_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
//                   barcode TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL,
//                   station TEXT NOT NULL DEFAULT '')
//       Every barcode added by "ADDBARCODE"; its codes make the update list. A barcode an
//       article loses (taught to another article, or its oldest beyond
//       CONST_BO_MAX_BARCODES_PER_ARTICLE) is a row of that article with "-" before it.
//   lots(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, designation TEXT NOT NULL,
//        lot TEXT NOT NULL, peremption TEXT NOT NULL, factures TEXT NOT NULL,
//        peer TEXT NOT NULL, at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '')
//       One row per "ADDLOTETPEREMPTION" stating a new fact: code as sent (the CIP13),
//       peremption aaaa/mm/jj (a calendar day), factures the invoice numbers joined by ";";
//       at and station as for the scans.
//   lot_invoices(lot_id INTEGER NOT NULL, number TEXT NOT NULL, PRIMARY KEY(lot_id, number))
//       The invoices concerned by each lot row, one row each.
//   facts(station TEXT NOT NULL, number INTEGER NOT NULL, word TEXT NOT NULL,
//         payload TEXT NOT NULL, at TEXT NOT NULL, received TEXT NOT NULL, peer TEXT NOT NULL,
//         PRIMARY KEY(station, number)) WITHOUT ROWID
//       Every numbered fact stored, once per (station, number), written in the transaction of
//       its effect: a copy received again finds its row and stores nothing more. at: the
//       fact's TIME as above; received: UTC time of arrival.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bo_formats.h"

struct sqlite3;
struct sqlite3_stmt;

// File name of the database inside the data directory.
inline constexpr const char* CONST_BO_DATABASE_FILENAME = "tavelo_backoffice.sqlite";

// What "ADDBARCODE" takes: a barcode the station could have taught, and how many an article
// keeps (the oldest goes).
inline constexpr size_t CONST_BO_MIN_BARCODE = 6;
inline constexpr size_t CONST_BO_MAX_BARCODE = 48;
inline constexpr size_t CONST_BO_MAX_BARCODES_PER_ARTICLE = 16;
// The article list is rebuilt after a barcode change at most once per this many ms.
inline constexpr int64_t CONST_BO_LIST_REBUILD_MS = 1000;
// How long a statement waits for a database another process holds (ms).
inline constexpr int CONST_BO_BUSY_TIMEOUT_MS = 100;

// Invoice texts kept at most; the cache is emptied when full.
inline constexpr size_t CONST_BO_MAX_CACHED_INVOICES = 4096;

// The schema this program writes (meta "schema_version", a decimal integer); the one place it
// is stated. Older databases are brought to it when opened; a newer one is refused, by Open and
// by restore.
inline constexpr int32_t CONST_BO_SCHEMA_VERSION = 2;

// A fact of the confirmed-delivery extension, numbered by its station.
struct TBoFact {
  std::string Station;  // 16 hexadecimal digits
  int64_t Number = 0;
  int64_t TimeMs = 0;  // the time of the scan, ms since 1970 UTC
  std::string Word;
  std::string Payload;
  std::string Peer;  // "address:port" it came from
};

class TBoStore {
 public:
  // What BeginFact found under the fact's (station, number).
  enum class TFactSeen {
    New,     // not stored yet: the transaction is open, record the effect then CommitFact
    Copy,    // stored already: nothing to do (no transaction open)
    Clash,   // the number holds another fact (another word or payload)
    Failed,  // the database failed (Busy() tells a lock)
  };

  enum class TAddBarcode { Added, AlreadyKnown, UnknownArticle, Failed };

  TBoStore();
  ~TBoStore();
  TBoStore(const TBoStore&) = delete;
  TBoStore& operator=(const TBoStore&) = delete;

  // Opens (creating when needed) the database file and its tables. False with Error set.
  bool Open(const std::string& Path);
  const std::string& Error() const { return fError; }
  // True when the last failure was the database being locked by another connection.
  bool Busy() const { return fBusy; }

  // Seeding: inside one transaction; Seeded() tells whether it was done before.
  bool Seeded();
  bool Begin();
  bool Commit();
  void Rollback();
  bool MarkSeeded();
  // Appends an article at the end of the list; false when its code exists already.
  bool InsertArticle(const TBoArticle& Article);
  bool InsertInvoice(const TBoInvoice& Invoice);
  bool AddStockControl(const std::string& Number);
  bool AddRecorded(const std::string& Number);
  std::optional<TBoArticle> FindArticle(const std::string& Code);
  int64_t ArticleCount();

  // The whole article list "code;designation;barcodes;..." (rebuilt after a barcode change,
  // at most once per CONST_BO_LIST_REBUILD_MS).
  std::shared_ptr<const std::string> ArticleListText();
  // Pairs "code;barcodes" of every article whose barcodes were changed by AddBarcode.
  std::string BarcodeUpdatesText();
  // What else a teaching changed.
  struct TAddBarcodeResult {
    std::string MovedFrom;  // the article that held the barcode before, if another
    std::string Dropped;    // the oldest barcode of the article, gone to make room
  };
  // Adds Barcode to article Code; the barcode leaves any other article that held it; beyond
  // CONST_BO_MAX_BARCODES_PER_ARTICLE the article's oldest barcode goes.
  TAddBarcode AddBarcode(const std::string& Code, const std::string& Barcode,
                         const std::string& Peer, TAddBarcodeResult* Result = nullptr);

  // Batches: between BeginBatch and EndBatch, the writes (facts or plain) share one
  // transaction, begun at the first of them; each is a savepoint of it, undone alone when it
  // fails. EndBatch commits it; false (all rolled back) on a failure. A fact "committed" in a
  // batch is stored only once EndBatch returned true: its confirmation waits for that.
  void BeginBatch();
  bool EndBatch();
  bool Batching() const { return fBatch; }
  // Facts: between BeginFact (New) and CommitFact or AbandonFact, the writes below go into the
  // fact's transaction, dated by its TIME and named by its station.
  TFactSeen BeginFact(const TBoFact& Fact);
  // Commits the fact's row (added by BeginFact) and its effect; false (rolled back) on a
  // failure.
  bool CommitFact();
  void AbandonFact();

  bool RecordScan(const std::string& Code, const std::string& Word, const std::string& Peer);
  bool RecordCip13(const std::string& Code, const std::string& Cip13);
  bool RecordLot(const std::string& Code, const std::string& Designation, const std::string& Lot,
                 const std::string& Peremption, const std::vector<std::string>& Factures,
                 const std::string& Peer);

  std::optional<TBoInvoice> FindInvoice(const std::string& Number);
  // The reply text of invoice Number and its line count; null for an unknown invoice. Built
  // once and kept until an invoice is written: every station of a desk asks for the same stock
  // invoices at start. The pointer lasts until the next call.
  struct TInvoiceText {
    std::string Text;
    size_t Lines = 0;
  };
  const TInvoiceText* InvoiceText(const std::string& Number);
  std::vector<std::string> StockControlList();
  bool IsRecorded(const std::string& Number);

 private:
  class TStatement;
  bool Exec(const char* Sql);
  // Runs a prepared statement without values; false with the error kept.
  bool StepOnce(const char* Sql);
  TStatement& Prepared(const char* Sql);
  bool Fail(const std::string& What);
  // Rolls back a failed write, keeping the failure's error and whether the database was busy.
  void RollbackKeepingError();
  // A write's transaction: its own, or the open fact's. EndWrite commits its own (rolled back
  // on failure) and runs what waits for the commit; inside a fact it only passes Ok on.
  bool BeginWrite();
  bool EndWrite(bool Ok);
  // After the commit of the current write: caches that follow the rows.
  void AfterCommit(std::function<void()> Update);
  void RunAfterCommit();
  // The time and station of a write: the open fact's, or now and "".
  std::string WriteAt() const;
  const std::string& WriteStation() const;
  bool Migrate();
  // Begins the batch's transaction at its first write.
  bool OpenBatch();
  // Rolls back to savepoint Name and releases it, dropping what waited for the commit since
  // Mark; the error is kept.
  void UndoSavepoint(const char* Name, size_t Mark);
  // The article holding Barcode ("" for none), from an index built at first use.
  std::string BarcodeOwner(const std::string& Barcode);

  sqlite3* fDb = nullptr;
  std::string fError;
  bool fBusy = false;
  bool fArticleListDirty = false;
  int64_t fArticleListBuiltMs = 0;
  bool fOwnersBuilt = false;
  std::unordered_map<std::string, std::string> fBarcodeOwners;
  std::vector<std::pair<const char*, std::unique_ptr<TStatement>>> fStatements;
  std::shared_ptr<const std::string> fArticleListCache;
  std::unordered_map<std::string, TInvoiceText> fInvoiceTextCache;
  int64_t fNextPosition = 0;  // position of the next appended article; 0 until read
  bool fInFact = false;
  size_t fFactMark = 0;  // what waited for the commit when the fact began
  bool fBatch = false;
  bool fBatchOpen = false;
  bool fBatchLost = false;     // SQLite rolled the batch's transaction back on an error
  std::vector<size_t> fMarks;  // the same, per savepoint of a write
  TBoFact fFact;
  std::string fFactAt;
  std::vector<std::function<void()>> fAfterCommit;
};
