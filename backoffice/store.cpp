// SQLite storage of the back office: schema, seeding inserts, queries and records.
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>
#include <vector>

#include "numbered.h"

// A prepared statement, reset and cleared before every use.
class TBoStore::TStatement {
 public:
  explicit TStatement(sqlite3_stmt* s) : fStmt(s) {}
  ~TStatement() { sqlite3_finalize(fStmt); }
  TStatement& Start() {
    // sqlite3_clear_bindings does not take a null statement (one whose preparation failed).
    if (fStmt) {
      sqlite3_reset(fStmt);
      sqlite3_clear_bindings(fStmt);
    }
    fNext = 1;
    return *this;
  }
  TStatement& Bind(const std::string& v) {
    sqlite3_bind_text(fStmt, fNext++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Bind(int64_t v) {
    sqlite3_bind_int64(fStmt, fNext++, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(fStmt); }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(fStmt, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(fStmt, col)))
             : std::string();
  }
  int64_t Int(int col) const { return sqlite3_column_int64(fStmt, col); }
  void Done() { sqlite3_reset(fStmt); }
  bool Ok() const { return fStmt != nullptr; }

 private:
  sqlite3_stmt* fStmt;
  int fNext = 1;
};

namespace {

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

std::string UtcNowText() {
  return BoUtcText(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsBusy(int Code) {
  return (Code & 0xff) == SQLITE_BUSY || (Code & 0xff) == SQLITE_LOCKED;
}

std::vector<std::string> SplitBarcodes(const std::string& Barcodes) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < Barcodes.size()) {
    size_t end = Barcodes.find(' ', from);
    if (end == std::string::npos) end = Barcodes.size();
    if (end > from) out.push_back(Barcodes.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

std::string JoinBarcodes(const std::vector<std::string>& List) {
  std::string out;
  for (const std::string& b : List) {
    if (!out.empty()) out.push_back(' ');
    out += b;
  }
  return out;
}

}  // namespace

TBoStore::TBoStore() = default;

TBoStore::~TBoStore() {
  fStatements.clear();
  if (fDb) sqlite3_close(fDb);
}

bool TBoStore::Fail(const std::string& What) {
  fError = What + (fDb ? std::string(": ") + sqlite3_errmsg(fDb) : std::string());
  fBusy = fDb && IsBusy(sqlite3_extended_errcode(fDb));
  return false;
}

bool TBoStore::Exec(const char* Sql) {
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

TBoStore::TStatement& TBoStore::Prepared(const char* Sql) {
  std::unique_ptr<TStatement>* slot = nullptr;
  for (auto& [sql, st] : fStatements)
    if (sql == Sql) {
      if (st->Ok()) return st->Start();
      slot = &st;  // its preparation failed last time: prepared again now
    }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(fDb, Sql, -1, &s, nullptr) != SQLITE_OK) {
    fError = sqlite3_errmsg(fDb);
    s = nullptr;
  }
  if (!slot) slot = &fStatements.emplace_back(Sql, nullptr).second;
  *slot = std::make_unique<TStatement>(s);
  return (*slot)->Start();
}

bool TBoStore::Open(const std::string& Path) {
  if (sqlite3_open_v2(Path.c_str(), &fDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return Fail("cannot open " + Path);
  sqlite3_busy_timeout(fDb, CONST_BO_BUSY_TIMEOUT_MS);
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return false;
  return Exec(kSchema) && Migrate();
}

bool TBoStore::Migrate() {
  static constexpr const char* q = "SELECT value FROM meta WHERE key = 'schema_version'";
  std::string text;
  {
    TStatement& st = Prepared(q);
    if (st.Ok() && st.Step() == SQLITE_ROW) text = st.Text(0);
    st.Done();
  }
  int32_t version = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  if (ec != std::errc() || end != text.data() + text.size() || version < 1) {
    fError = "unknown schema version \"" + text + "\"";
    return false;
  }
  if (version > CONST_BO_SCHEMA_VERSION) {
    fError = "the database has schema " + text + ", newer than this back office's (" +
             std::to_string(CONST_BO_SCHEMA_VERSION) + "): run the back office that wrote it";
    return false;
  }
  if (version == CONST_BO_SCHEMA_VERSION) return true;
  // One transaction: a migration cut short leaves schema 1 whole.
  if (!Begin()) return false;
  if (!Exec(kMigrate1To2)) {
    RollbackKeepingError();
    fError = "cannot bring the database to schema 2: " + fError;
    return false;
  }
  if (!Commit()) {
    RollbackKeepingError();
    return false;
  }
  return true;
}

bool TBoStore::Seeded() {
  static constexpr const char* q = "SELECT value FROM meta WHERE key = 'seeded'";
  TStatement& st = Prepared(q);
  const bool found = st.Ok() && st.Step() == SQLITE_ROW && st.Text(0) == "1";
  st.Done();
  return found;
}

// Transactions are prepared statements too: one per fact, parsing them every time would cost
// as much as the fact's own rows.
bool TBoStore::StepOnce(const char* Sql) {
  TStatement& st = Prepared(Sql);
  const int rc = st.Ok() ? st.Step() : SQLITE_ERROR;
  if (rc != SQLITE_DONE) {
    fError = sqlite3_errmsg(fDb);
    fBusy = IsBusy(rc);
  }
  st.Done();
  return rc == SQLITE_DONE;
}

bool TBoStore::Begin() {
  return StepOnce("BEGIN IMMEDIATE");
}
bool TBoStore::Commit() {
  return StepOnce("COMMIT");
}
void TBoStore::Rollback() {
  StepOnce("ROLLBACK");
  fNextPosition = 0;  // read again: the rolled back rows are gone
  fAfterCommit.clear();
}

bool TBoStore::BeginWrite() {
  if (fBatch) {
    // Inside a batch each write is a savepoint: its failure undoes it alone.
    if (!OpenBatch() || !StepOnce("SAVEPOINT w")) return false;
    fMarks.push_back(fAfterCommit.size());
    return true;
  }
  return fInFact || Begin();
}

bool TBoStore::EndWrite(bool Ok) {
  if (fBatch) {
    const size_t mark = fMarks.empty() ? 0 : fMarks.back();
    if (!fMarks.empty()) fMarks.pop_back();
    if (Ok) return StepOnce("RELEASE w");
    UndoSavepoint("w", mark);
    return false;
  }
  if (fInFact) return Ok;
  if (!Ok || !Commit()) {
    RollbackKeepingError();
    return false;
  }
  RunAfterCommit();
  return true;
}

bool TBoStore::OpenBatch() {
  if (fBatchOpen && !sqlite3_get_autocommit(fDb)) return true;
  // Some errors (a full disk, an I/O error) make SQLite roll the whole transaction back: what
  // the batch wrote before is gone, its confirmations must not leave.
  if (fBatchOpen) fBatchLost = true;
  if (!Begin()) return false;
  fBatchOpen = true;
  return true;
}

void TBoStore::UndoSavepoint(const char* Name, size_t Mark) {
  const std::string error = fError;
  const bool busy = fBusy;
  StepOnce(std::string_view(Name) == "w" ? "ROLLBACK TO w" : "ROLLBACK TO fact");
  StepOnce(std::string_view(Name) == "w" ? "RELEASE w" : "RELEASE fact");
  if (fAfterCommit.size() > Mark) fAfterCommit.resize(Mark);
  fError = error;
  fBusy = busy;
}

void TBoStore::BeginBatch() {
  fBatch = true;
}

bool TBoStore::EndBatch() {
  fBatch = false;
  fMarks.clear();
  if (!fBatchOpen) return true;
  fBatchOpen = false;
  const bool lost = fBatchLost || sqlite3_get_autocommit(fDb);
  fBatchLost = false;
  if (!sqlite3_get_autocommit(fDb) && !Commit()) {
    RollbackKeepingError();
    return false;
  }
  if (lost) {
    // Part of the batch is gone: the caches are read again from the rows.
    fAfterCommit.clear();
    fOwnersBuilt = false;
    fArticleListDirty = true;
    fNextPosition = 0;
    fError = "the transaction was rolled back after an error: " + fError;
    return false;
  }
  RunAfterCommit();
  return true;
}

void TBoStore::AfterCommit(std::function<void()> Update) {
  fAfterCommit.push_back(std::move(Update));
}

void TBoStore::RunAfterCommit() {
  std::vector<std::function<void()>> updates;
  updates.swap(fAfterCommit);
  for (auto& u : updates) u();
}

std::string TBoStore::WriteAt() const {
  return fInFact ? fFactAt : UtcNowText();
}

const std::string& TBoStore::WriteStation() const {
  static const std::string none;
  return fInFact ? fFact.Station : none;
}

TBoStore::TFactSeen TBoStore::BeginFact(const TBoFact& Fact) {
  // The fact's row goes first: the key tells at once whether it is there already.
  static constexpr const char* qadd =
      "INSERT OR IGNORE INTO facts(station, number, word, payload, at, received, peer) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  static constexpr const char* qseen =
      "SELECT word, payload FROM facts WHERE station = ?1 AND number = ?2";
  if (fInFact) AbandonFact();
  // Alone, a fact is one transaction; in a batch, a savepoint of the batch's.
  if (fBatch ? !OpenBatch() || !StepOnce("SAVEPOINT fact") : !Begin()) return TFactSeen::Failed;
  const size_t mark = fAfterCommit.size();
  auto undo = [&] {
    if (fBatch)
      UndoSavepoint("fact", mark);
    else
      RollbackKeepingError();
  };
  fFactAt = BoUtcText(Fact.TimeMs);
  TStatement& add = Prepared(qadd);
  const int rc = add.Ok() ? add.Bind(Fact.Station)
                                .Bind(Fact.Number)
                                .Bind(Fact.Word)
                                .Bind(Fact.Payload)
                                .Bind(fFactAt)
                                .Bind(UtcNowText())
                                .Bind(Fact.Peer)
                                .Step()
                          : SQLITE_ERROR;
  add.Done();
  if (rc == SQLITE_DONE && sqlite3_changes(fDb) == 1) {
    fInFact = true;
    fFact = Fact;
    fFactMark = mark;
    return TFactSeen::New;
  }
  if (rc != SQLITE_DONE) {
    Fail("cannot record fact " + std::to_string(Fact.Number));
    undo();
    return TFactSeen::Failed;
  }
  TStatement& seen = Prepared(qseen);
  const int found = seen.Ok() ? seen.Bind(Fact.Station).Bind(Fact.Number).Step() : SQLITE_ERROR;
  const bool same =
      found == SQLITE_ROW && seen.Text(0) == Fact.Word && seen.Text(1) == Fact.Payload;
  seen.Done();
  if (found != SQLITE_ROW) Fail("cannot read fact " + std::to_string(Fact.Number));
  undo();
  return found != SQLITE_ROW ? TFactSeen::Failed : same ? TFactSeen::Copy : TFactSeen::Clash;
}

bool TBoStore::CommitFact() {
  if (!fInFact) return Fail("no fact open");
  fInFact = false;
  // In a batch the fact is committed with the batch (EndBatch).
  if (fBatch) {
    if (StepOnce("RELEASE fact")) return true;
    UndoSavepoint("fact", fFactMark);
    return false;
  }
  if (!Commit()) {
    RollbackKeepingError();
    return false;
  }
  RunAfterCommit();
  return true;
}

void TBoStore::AbandonFact() {
  if (!fInFact) return;
  fInFact = false;
  if (fBatch)
    UndoSavepoint("fact", fFactMark);
  else
    RollbackKeepingError();
}

void TBoStore::RollbackKeepingError() {
  const std::string error = fError;
  const bool busy = fBusy;
  Rollback();
  fError = error;
  fBusy = busy;
}

bool TBoStore::MarkSeeded() {
  return Exec("INSERT OR REPLACE INTO meta(key, value) VALUES('seeded', '1')");
}

bool TBoStore::InsertArticle(const TBoArticle& Article) {
  static constexpr const char* qmax = "SELECT MAX(position) FROM articles";
  static constexpr const char* q =
      "INSERT OR IGNORE INTO articles(code, designation, barcodes, position) "
      "VALUES(?1, ?2, ?3, ?4)";
  fOwnersBuilt = false;
  if (fNextPosition == 0) {
    TStatement& m = Prepared(qmax);
    fNextPosition = (m.Ok() && m.Step() == SQLITE_ROW ? m.Int(0) : 0) + 1;
    m.Done();
  }
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const int rc = st.Bind(Article.Code)
                     .Bind(Article.Designation)
                     .Bind(Article.Barcodes)
                     .Bind(fNextPosition)
                     .Step();
  st.Done();
  fArticleListCache.reset();
  const bool added = rc == SQLITE_DONE && sqlite3_changes(fDb) == 1;
  if (added) ++fNextPosition;
  return added;
}

bool TBoStore::InsertInvoice(const TBoInvoice& Invoice) {
  static constexpr const char* qh =
      "INSERT OR IGNORE INTO invoices(number, date, client, societe, port) "
      "VALUES(?1, ?2, ?3, ?4, ?5)";
  static constexpr const char* ql =
      "INSERT INTO invoice_lines(number, line_no, code, designation, quantite, prix_unit, "
      "poids_unit) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  fInvoiceTextCache.clear();
  TStatement& h = Prepared(qh);
  if (!h.Ok()) return false;
  const int rc = h.Bind(Invoice.Number)
                     .Bind(Invoice.Date)
                     .Bind(Invoice.Client)
                     .Bind(Invoice.Societe)
                     .Bind(Invoice.Port)
                     .Step();
  h.Done();
  if (rc != SQLITE_DONE || sqlite3_changes(fDb) != 1) return false;
  int64_t n = 0;
  for (const TBoInvoiceLine& l : Invoice.Lines) {
    TStatement& st = Prepared(ql);
    if (!st.Ok()) return false;
    const int lrc = st.Bind(Invoice.Number)
                        .Bind(++n)
                        .Bind(l.Code)
                        .Bind(l.Designation)
                        .Bind(static_cast<int64_t>(l.Quantite))
                        .Bind(l.PrixUnit)
                        .Bind(l.PoidsUnit)
                        .Step();
    st.Done();
    if (lrc != SQLITE_DONE) return Fail("invoice line");
  }
  return true;
}

bool TBoStore::AddStockControl(const std::string& Number) {
  static constexpr const char* q =
      "INSERT OR IGNORE INTO stock_control(number, position) "
      "VALUES(?1, (SELECT IFNULL(MAX(position), 0) + 1 FROM stock_control))";
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const int rc = st.Bind(Number).Step();
  st.Done();
  return rc == SQLITE_DONE && sqlite3_changes(fDb) == 1;
}

bool TBoStore::AddRecorded(const std::string& Number) {
  static constexpr const char* q = "INSERT OR IGNORE INTO recorded_invoices(number) VALUES(?1)";
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const int rc = st.Bind(Number).Step();
  st.Done();
  return rc == SQLITE_DONE && sqlite3_changes(fDb) == 1;
}

std::optional<TBoArticle> TBoStore::FindArticle(const std::string& Code) {
  static constexpr const char* q =
      "SELECT code, designation, barcodes FROM articles WHERE code = ?1";
  TStatement& st = Prepared(q);
  std::optional<TBoArticle> out;
  if (st.Ok() && st.Bind(Code).Step() == SQLITE_ROW)
    out = TBoArticle{st.Text(0), st.Text(1), st.Text(2)};
  st.Done();
  return out;
}

int64_t TBoStore::ArticleCount() {
  static constexpr const char* q = "SELECT COUNT(*) FROM articles";
  TStatement& st = Prepared(q);
  int64_t n = 0;
  if (st.Ok() && st.Step() == SQLITE_ROW) n = st.Int(0);
  st.Done();
  return n;
}

std::shared_ptr<const std::string> TBoStore::ArticleListText() {
  const int64_t now = SteadyMs();
  if (fArticleListCache &&
      (!fArticleListDirty || now - fArticleListBuiltMs < CONST_BO_LIST_REBUILD_MS))
    return fArticleListCache;
  fArticleListDirty = false;
  fArticleListBuiltMs = now;
  static constexpr const char* q =
      "SELECT code, designation, barcodes FROM articles ORDER BY position";
  TStatement& st = Prepared(q);
  auto text = std::make_shared<std::string>();
  if (st.Ok()) {
    TBoArticle a;
    while (st.Step() == SQLITE_ROW) {
      a.Code = st.Text(0);
      a.Designation = st.Text(1);
      a.Barcodes = st.Text(2);
      BoAppendArticleFields(*text, a);
    }
  }
  st.Done();
  fArticleListCache = std::move(text);
  return fArticleListCache;
}

std::string TBoStore::BarcodeUpdatesText() {
  static constexpr const char* q =
      "SELECT a.code, a.barcodes FROM articles a JOIN "
      "(SELECT code, MAX(id) AS last FROM barcode_changes GROUP BY code) c ON c.code = a.code "
      "ORDER BY c.last";
  TStatement& st = Prepared(q);
  std::string out;
  if (st.Ok()) {
    while (st.Step() == SQLITE_ROW) {
      if (!out.empty()) out.push_back(';');
      out += st.Text(0);
      out.push_back(';');
      out += st.Text(1);
    }
  }
  st.Done();
  return out;
}

std::string TBoStore::BarcodeOwner(const std::string& Barcode) {
  if (!fOwnersBuilt) {
    fBarcodeOwners.clear();
    static constexpr const char* q = "SELECT code, barcodes FROM articles ORDER BY position";
    TStatement& st = Prepared(q);
    if (st.Ok())
      while (st.Step() == SQLITE_ROW) {
        const std::string code = st.Text(0);
        for (std::string& b : SplitBarcodes(st.Text(1))) fBarcodeOwners.emplace(std::move(b), code);
      }
    st.Done();
    fOwnersBuilt = true;
  }
  const auto it = fBarcodeOwners.find(Barcode);
  return it == fBarcodeOwners.end() ? std::string() : it->second;
}

TBoStore::TAddBarcode TBoStore::AddBarcode(const std::string& Code, const std::string& Barcode,
                                           const std::string& Peer, TAddBarcodeResult* Result) {
  TAddBarcodeResult local;
  TAddBarcodeResult& r = Result ? *Result : local;
  r = TAddBarcodeResult{};
  const std::optional<TBoArticle> a = FindArticle(Code);
  if (!a) return TAddBarcode::UnknownArticle;
  if (BoHasBarcode(a->Barcodes, Barcode)) return TAddBarcode::AlreadyKnown;
  // The last teaching wins: the barcode leaves the article that had it.
  std::optional<TBoArticle> other;
  const std::string owner = BarcodeOwner(Barcode);
  if (!owner.empty() && owner != Code) other = FindArticle(owner);
  std::vector<std::string> list = SplitBarcodes(a->Barcodes);
  list.push_back(Barcode);
  if (list.size() > CONST_BO_MAX_BARCODES_PER_ARTICLE) {
    r.Dropped = list.front();
    list.erase(list.begin());
  }
  static constexpr const char* qu = "UPDATE articles SET barcodes = ?2 WHERE code = ?1";
  static constexpr const char* qlog =
      "INSERT INTO barcode_changes(code, barcode, peer, at, station) VALUES(?1, ?2, ?3, ?4, ?5)";
  const std::string at = WriteAt();
  auto update = [&](const std::string& C, const std::string& Barcodes) {
    TStatement& u = Prepared(qu);
    const int rc = u.Ok() ? u.Bind(C).Bind(Barcodes).Step() : SQLITE_ERROR;
    u.Done();
    return rc == SQLITE_DONE;
  };
  auto log = [&](const std::string& C, const std::string& B) {
    TStatement& l = Prepared(qlog);
    const int rc =
        l.Ok() ? l.Bind(C).Bind(B).Bind(Peer).Bind(at).Bind(WriteStation()).Step() : SQLITE_ERROR;
    l.Done();
    return rc == SQLITE_DONE;
  };
  if (!BeginWrite()) return TAddBarcode::Failed;
  bool ok = update(Code, JoinBarcodes(list)) && log(Code, Barcode);
  if (ok && other) {
    std::vector<std::string> rest = SplitBarcodes(other->Barcodes);
    rest.erase(std::remove(rest.begin(), rest.end(), Barcode), rest.end());
    ok = update(other->Code, JoinBarcodes(rest)) && log(other->Code, "-" + Barcode);
    if (ok) r.MovedFrom = other->Code;
  }
  if (ok && !r.Dropped.empty()) ok = log(Code, "-" + r.Dropped);
  if (!ok) Fail("cannot add barcode " + Barcode + " to " + Code);
  // The caches follow once the rows are committed (with the fact's, inside one).
  AfterCommit([this, Barcode, Code, Dropped = r.Dropped] {
    fBarcodeOwners[Barcode] = Code;
    if (!Dropped.empty()) {
      const auto it = fBarcodeOwners.find(Dropped);
      if (it != fBarcodeOwners.end() && it->second == Code) fBarcodeOwners.erase(it);
    }
    fArticleListDirty = true;
  });
  if (!EndWrite(ok)) return TAddBarcode::Failed;
  return TAddBarcode::Added;
}

bool TBoStore::RecordScan(const std::string& Code, const std::string& Word,
                          const std::string& Peer) {
  static constexpr const char* q =
      "INSERT INTO article_scans(code, word, peer, at, station) VALUES(?1, ?2, ?3, ?4, ?5)";
  // Alone, one statement is its own transaction; in a batch, a savepoint.
  if (fBatch && !BeginWrite()) {
    fError = "cannot record the scan of " + Code + ": " + fError;
    return false;
  }
  TStatement& st = Prepared(q);
  const int rc =
      st.Ok() ? st.Bind(Code).Bind(Word).Bind(Peer).Bind(WriteAt()).Bind(WriteStation()).Step()
              : SQLITE_ERROR;
  st.Done();
  const bool ok = rc == SQLITE_DONE || Fail("cannot record the scan of " + Code);
  return fBatch ? EndWrite(ok) : ok;
}

bool TBoStore::RecordCip13(const std::string& Code, const std::string& Cip13) {
  // Facts may arrive out of order (one re-sent after another): the earliest and the latest.
  static constexpr const char* q =
      "INSERT INTO article_cip13(code, cip13, first_seen, last_seen, times) "
      "VALUES(?1, ?2, ?3, ?3, 1) ON CONFLICT(code, cip13) DO UPDATE SET "
      "first_seen = MIN(first_seen, excluded.first_seen), "
      "last_seen = MAX(last_seen, excluded.last_seen), times = times + 1";
  if (fBatch && !BeginWrite()) {
    fError = "cannot record CIP13 " + Cip13 + " of " + Code + ": " + fError;
    return false;
  }
  TStatement& st = Prepared(q);
  const int rc = st.Ok() ? st.Bind(Code).Bind(Cip13).Bind(WriteAt()).Step() : SQLITE_ERROR;
  st.Done();
  const bool ok = rc == SQLITE_DONE || Fail("cannot record CIP13 " + Cip13 + " of " + Code);
  return fBatch ? EndWrite(ok) : ok;
}

bool TBoStore::RecordLot(const std::string& Code, const std::string& Designation,
                         const std::string& Lot, const std::string& Peremption,
                         const std::vector<std::string>& Factures, const std::string& Peer) {
  static constexpr const char* ql =
      "INSERT INTO lots(code, designation, lot, peremption, factures, peer, at, station) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  static constexpr const char* qf =
      "INSERT OR IGNORE INTO lot_invoices(lot_id, number) VALUES(?1, ?2)";
  // A report sent again (a station re-sending what its server may have missed, or the resend
  // tool) states the same fact: the lot of this article, with this expiry, went to these
  // invoices. It is recorded once, whichever station or port it came from.
  static constexpr const char* qsame =
      "SELECT 1 FROM lots WHERE lot = ?1 AND code = ?2 AND peremption = ?3 AND factures = ?4 "
      "LIMIT 1";
  std::string joined;
  for (const std::string& f : Factures) {
    if (!joined.empty()) joined.push_back(';');
    joined += f;
  }
  {
    TStatement& same = Prepared(qsame);
    const int found =
        same.Ok() ? same.Bind(Lot).Bind(Code).Bind(Peremption).Bind(joined).Step() : SQLITE_ERROR;
    same.Done();
    if (found == SQLITE_ROW) return true;
    if (found != SQLITE_DONE) return Fail("cannot record lot " + Lot + " of " + Code);
  }
  if (!BeginWrite()) return false;
  TStatement& st = Prepared(ql);
  int rc = st.Ok() ? st.Bind(Code)
                         .Bind(Designation)
                         .Bind(Lot)
                         .Bind(Peremption)
                         .Bind(joined)
                         .Bind(Peer)
                         .Bind(WriteAt())
                         .Bind(WriteStation())
                         .Step()
                   : SQLITE_ERROR;
  st.Done();
  const int64_t id = sqlite3_last_insert_rowid(fDb);
  for (const std::string& f : Factures) {
    if (rc != SQLITE_DONE) break;
    TStatement& fs = Prepared(qf);
    rc = fs.Ok() ? fs.Bind(id).Bind(f).Step() : SQLITE_ERROR;
    fs.Done();
  }
  if (rc != SQLITE_DONE) Fail("cannot record lot " + Lot + " of " + Code);
  return EndWrite(rc == SQLITE_DONE);
}

const TBoStore::TInvoiceText* TBoStore::InvoiceText(const std::string& Number) {
  auto known = fInvoiceTextCache.find(Number);
  if (known != fInvoiceTextCache.end()) return &known->second;
  std::optional<TBoInvoice> inv = FindInvoice(Number);
  if (!inv) return nullptr;
  if (fInvoiceTextCache.size() >= CONST_BO_MAX_CACHED_INVOICES) fInvoiceTextCache.clear();
  return &fInvoiceTextCache.emplace(Number, TInvoiceText{BoInvoiceText(*inv), inv->Lines.size()})
              .first->second;
}

std::optional<TBoInvoice> TBoStore::FindInvoice(const std::string& Number) {
  static constexpr const char* qh =
      "SELECT number, date, client, societe, port FROM invoices WHERE number = ?1";
  static constexpr const char* ql =
      "SELECT code, designation, quantite, prix_unit, poids_unit FROM invoice_lines "
      "WHERE number = ?1 ORDER BY line_no";
  std::optional<TBoInvoice> out;
  TStatement& h = Prepared(qh);
  if (h.Ok() && h.Bind(Number).Step() == SQLITE_ROW) {
    TBoInvoice f;
    f.Number = h.Text(0);
    f.Date = h.Text(1);
    f.Client = h.Text(2);
    f.Societe = h.Text(3);
    f.Port = static_cast<int32_t>(h.Int(4));
    out = std::move(f);
  }
  h.Done();
  if (!out) return out;
  TStatement& l = Prepared(ql);
  if (l.Ok()) {
    l.Bind(Number);
    while (l.Step() == SQLITE_ROW)
      out->Lines.push_back(TBoInvoiceLine{l.Text(0), l.Text(1), static_cast<int32_t>(l.Int(2)),
                                          l.Text(3), l.Text(4)});
  }
  l.Done();
  return out;
}

std::vector<std::string> TBoStore::StockControlList() {
  static constexpr const char* q = "SELECT number FROM stock_control ORDER BY position";
  TStatement& st = Prepared(q);
  std::vector<std::string> out;
  if (st.Ok())
    while (st.Step() == SQLITE_ROW) out.push_back(st.Text(0));
  st.Done();
  return out;
}

bool TBoStore::IsRecorded(const std::string& Number) {
  static constexpr const char* q = "SELECT 1 FROM recorded_invoices WHERE number = ?1";
  TStatement& st = Prepared(q);
  const bool found = st.Ok() && st.Bind(Number).Step() == SQLITE_ROW;
  st.Done();
  return found;
}
