// SQLite engine of the store: statements, errors, the schema and its upgrades.
#include "store_sqlite.h"

#include <sqlite3.h>

// Owns one sqlite3_stmt and finalizes it on destruction; the handle is null when preparation
// failed. Values fill the parameters in call order, so the first Bind after Start goes to ?1, the
// next to ?2, and so on.
class TBoSqliteStore::TSqliteStatement : public TBoSqlStore::TStatement {
 public:
  explicit TSqliteStatement(sqlite3_stmt* s) : fStmt(s) {}
  ~TSqliteStatement() override { sqlite3_finalize(fStmt); }
  bool Ok() const override { return fStmt != nullptr; }
  // Resetting lets the statement run again from its first row, and clearing drops the previous
  // use's values. Resetting fNext makes the next Bind land on ?1 again.
  TStatement& Start() override {
    // sqlite3_clear_bindings does not take a null statement (one whose preparation failed).
    if (fStmt) {
      sqlite3_reset(fStmt);
      sqlite3_clear_bindings(fStmt);
    }
    fNext = 1;
    return *this;
  }
  TStatement& Bind(const std::string& v) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before Step. Passing
    // the size keeps embedded NUL bytes and avoids a strlen.
    sqlite3_bind_text(fStmt, fNext++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int64_t v) override {
    sqlite3_bind_int64(fStmt, fNext++, v);
    return *this;
  }
  TStep Step() override {
    // Every code besides ROW and DONE, such as BUSY or a constraint failure, becomes Error; the
    // message stays on the connection for LastError to read.
    const int rc = sqlite3_step(fStmt);
    return rc == SQLITE_ROW ? TStep::Row : rc == SQLITE_DONE ? TStep::Done : TStep::Error;
  }
  std::string Text(int col) const override {
    // A NULL column gives an empty string. The byte count is read after sqlite3_column_text, so it
    // measures the text form that call produced.
    const unsigned char* t = sqlite3_column_text(fStmt, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(fStmt, col)))
             : std::string();
  }
  int64_t Int(int col) const override { return sqlite3_column_int64(fStmt, col); }
  // Resetting ends the current run, so its rows are not held until the statement's next Start.
  void Done() override { sqlite3_reset(fStmt); }

 private:
  sqlite3_stmt* fStmt;
  int fNext = 1;
};

namespace {

// Runs at every Open. IF NOT EXISTS and INSERT OR IGNORE leave an existing database untouched,
// while a new one starts at schema version 1, so Migrate then brings it up step by step like any
// old database.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS articles(
  code TEXT PRIMARY KEY, designation TEXT NOT NULL, barcodes TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS invoices(
  number TEXT PRIMARY KEY, date TEXT NOT NULL, client TEXT NOT NULL, societe TEXT NOT NULL,
  port INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS invoice_lines(
  number TEXT NOT NULL, line_no INTEGER NOT NULL, code TEXT NOT NULL,
  designation TEXT NOT NULL, quantite INTEGER NOT NULL, prix_unit TEXT NOT NULL,
  poids_unit TEXT NOT NULL, PRIMARY KEY(number, line_no));
CREATE TABLE IF NOT EXISTS stock_control(number TEXT PRIMARY KEY, position INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS recorded_invoices(number TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS article_scans(
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, word TEXT NOT NULL,
  peer TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS article_cip13(
  code TEXT NOT NULL, cip13 TEXT NOT NULL, first_seen TEXT NOT NULL, last_seen TEXT NOT NULL,
  times INTEGER NOT NULL, PRIMARY KEY(code, cip13));
CREATE TABLE IF NOT EXISTS barcode_changes(
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, barcode TEXT NOT NULL,
  peer TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS lots(
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL, designation TEXT NOT NULL,
  lot TEXT NOT NULL, peremption TEXT NOT NULL, factures TEXT NOT NULL, peer TEXT NOT NULL,
  at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS lot_invoices(
  lot_id INTEGER NOT NULL, number TEXT NOT NULL, PRIMARY KEY(lot_id, number));
CREATE INDEX IF NOT EXISTS lots_by_lot ON lots(lot, code);
INSERT OR IGNORE INTO meta(key, value) VALUES('schema_version', '1');
)SQL";

// Schema 1 to 2: the station of each report, and the facts stored once by their number. The
// rows already there stay as they are.
constexpr const char* kMigrate1To2 = R"SQL(
ALTER TABLE article_scans ADD COLUMN station TEXT NOT NULL DEFAULT '';
ALTER TABLE barcode_changes ADD COLUMN station TEXT NOT NULL DEFAULT '';
ALTER TABLE lots ADD COLUMN station TEXT NOT NULL DEFAULT '';
CREATE TABLE facts(
  station TEXT NOT NULL, number INTEGER NOT NULL, word TEXT NOT NULL, payload TEXT NOT NULL,
  at TEXT NOT NULL, received TEXT NOT NULL, peer TEXT NOT NULL, PRIMARY KEY(station, number))
  WITHOUT ROWID;
UPDATE meta SET value = '2' WHERE key = 'schema_version';
)SQL";

// Schema 2 to 3: the depot of each report ('' for the rows already there), the CIP13 reports
// counted per depot, the indexes of the queries across reports, and the teachings' counter.
constexpr const char* kMigrate2To3 = R"SQL(
ALTER TABLE article_scans ADD COLUMN depot TEXT NOT NULL DEFAULT '';
ALTER TABLE barcode_changes ADD COLUMN depot TEXT NOT NULL DEFAULT '';
ALTER TABLE lots ADD COLUMN depot TEXT NOT NULL DEFAULT '';
ALTER TABLE facts ADD COLUMN depot TEXT NOT NULL DEFAULT '';
CREATE TABLE article_cip13_by_depot(
  depot TEXT NOT NULL DEFAULT '', code TEXT NOT NULL, cip13 TEXT NOT NULL,
  first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, times INTEGER NOT NULL,
  PRIMARY KEY(depot, code, cip13));
INSERT INTO article_cip13_by_depot(depot, code, cip13, first_seen, last_seen, times)
  SELECT '', code, cip13, first_seen, last_seen, times FROM article_cip13;
DROP TABLE article_cip13;
ALTER TABLE article_cip13_by_depot RENAME TO article_cip13;
CREATE INDEX IF NOT EXISTS lots_by_code ON lots(code);
CREATE INDEX IF NOT EXISTS scans_by_at ON article_scans(at);
INSERT OR IGNORE INTO meta(key, value) VALUES('generation', '0');
UPDATE meta SET value = '3' WHERE key = 'schema_version';
)SQL";

bool IsBusy(int Code) {
  // Extended result codes keep the primary code in their low byte, so masking with 0xff lets a
  // variant such as SQLITE_BUSY_SNAPSHOT count as SQLITE_BUSY.
  return (Code & 0xff) == SQLITE_BUSY || (Code & 0xff) == SQLITE_LOCKED;
}

}  // namespace

TBoSqliteStore::TBoSqliteStore() = default;

TBoSqliteStore::~TBoSqliteStore() {
  // The statements go before the connection.
  ForgetStatements();
  // sqlite3_close refuses to close a connection whose statements are not finalized, hence
  // ForgetStatements first.
  if (fDb) sqlite3_close(fDb);
}

std::unique_ptr<TBoSqlStore::TStatement> TBoSqliteStore::Prepare(const char* Sql) {
  sqlite3_stmt* s = nullptr;
  // A failed preparation still yields an object whose Ok() is false; SQLite's message stays on the
  // connection for LastError.
  if (sqlite3_prepare_v2(fDb, Sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  return std::make_unique<TSqliteStatement>(s);
}

void TBoSqliteStore::LastError(std::string& Message, bool& Retry) {
  Message = fDb ? sqlite3_errmsg(fDb) : "no database open";
  Retry = fDb && IsBusy(sqlite3_extended_errcode(fDb));
}

bool TBoSqliteStore::InTransaction() {
  // Reads SQLite's actual state, which also covers a transaction that SQLite rolled back by itself
  // after an error.
  return fDb && !sqlite3_get_autocommit(fDb);
}

// sqlite3_exec runs every statement in Sql in turn, which is how the schema and migration scripts
// run in one call. On failure the message and whether it was busy or locked go to fError and
// fBusy.
bool TBoSqliteStore::Exec(const char* Sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(fDb, Sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    fError = msg ? msg : "sqlite error";
    fBusy = IsBusy(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool TBoSqliteStore::Open(const std::string& Target) {
  // ON CONFLICT ... RETURNING, shared with PostgreSQL, came with SQLite 3.35.
  if (sqlite3_libversion_number() < 3035000) {
    fError = std::string("SQLite ") + sqlite3_libversion() + " is too old: 3.35 or newer needed";
    return false;
  }
  if (sqlite3_open_v2(Target.c_str(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return Fail("cannot open " + Target);
  // With the timeout set before any statement runs, a locked database makes calls wait up to
  // CONST_BO_BUSY_TIMEOUT_MS instead of failing at once.
  sqlite3_busy_timeout(fDb, CONST_BO_BUSY_TIMEOUT_MS);
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return false;
  return Exec(kSchema) && Migrate();
}

// SchemaVersion returns 0 when the version cannot be read and has already set the error, so that
// case returns false without overwriting it.
bool TBoSqliteStore::Migrate() {
  const int32_t version = SchemaVersion();
  if (version == 0) return false;
  if (version > CONST_BO_SCHEMA_VERSION) {
    fError = "the database has schema " + std::to_string(version) +
             ", newer than this back office's (" + std::to_string(CONST_BO_SCHEMA_VERSION) +
             "): run the back office that wrote it";
    return false;
  }
  if (version == CONST_BO_SCHEMA_VERSION) return true;
  // One transaction: a migration cut short leaves the older schema whole.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  const char* steps[] = {kMigrate1To2, kMigrate2To3};
  // steps[v - 1] upgrades from v to v + 1. For example, a database at version 1 with a target of 3
  // runs steps[0], then steps[1]; one at version 2 runs only steps[1].
  for (int32_t v = version; v < CONST_BO_SCHEMA_VERSION; ++v)
    if (!Exec(steps[v - 1])) {
      // The step's error is copied first because Exec("ROLLBACK") may replace fError with its own
      // message.
      const std::string error = fError;
      Exec("ROLLBACK");
      fError = "cannot bring the database to schema " + std::to_string(v + 1) + ": " + error;
      return false;
    }
  // A failed COMMIT is rolled back too, so the older schema stays whole, and COMMIT's own error is
  // the one reported.
  if (!Exec("COMMIT")) {
    const std::string error = fError;
    Exec("ROLLBACK");
    fError = error;
    return false;
  }
  return true;
}
