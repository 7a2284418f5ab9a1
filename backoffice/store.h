// The back office's storage: one SQLite file, opened by one process.
//
// Schema (every statement is prepared; outside values are always bound parameters):
//   meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)
//       "schema_version" = CONST_BO_SCHEMA_VERSION; "seeded" = "1" once the sample data went in.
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
//                 word TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL)
//       One row per "ARTICLESCAN" / "ARTICLESCANSTOCK" (word), peer "address:port",
//       at = UTC "aaaa-mm-jj hh:mm:ss".
//   article_cip13(code TEXT NOT NULL, cip13 TEXT NOT NULL, first_seen TEXT NOT NULL,
//                 last_seen TEXT NOT NULL, times INTEGER NOT NULL, PRIMARY KEY(code, cip13))
//       One row per article code and CIP13 reported by "ADDCIP13".
//   barcode_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
//                   barcode TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL)
//       Every barcode added by "ADDBARCODE"; its codes make the update list. A barcode an
//       article loses (taught to another article, or its oldest beyond
//       CONST_BO_MAX_BARCODES_PER_ARTICLE) is a row of that article with "-" before it.
//   lots(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, designation TEXT NOT NULL,
//        lot TEXT NOT NULL, peremption TEXT NOT NULL, factures TEXT NOT NULL,
//        peer TEXT NOT NULL, at TEXT NOT NULL)
//       One row per "ADDLOTETPEREMPTION": code as sent (the CIP13), peremption aaaa/mm/jj,
//       factures the invoice numbers joined by ";".
//   lot_invoices(lot_id INTEGER NOT NULL, number TEXT NOT NULL, PRIMARY KEY(lot_id, number))
//       The invoices concerned by each lot row, one row each.
#pragma once
#include <cstdint>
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
// The schema this program writes (meta "schema_version", a decimal integer); the one place it
// is stated. A database of a newer schema is refused by restore.
inline constexpr int64_t CONST_BO_SCHEMA_VERSION = 1;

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

class TBoStore {
 public:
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
  TStatement& Prepared(const char* Sql);
  bool Fail(const std::string& What);
  // Rolls back a failed write, keeping the failure's error and whether the database was busy.
  void RollbackKeepingError();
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
};
