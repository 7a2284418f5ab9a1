// The store's algorithm on either engine: transactions, facts, batches, caches and queries.
#include "store_sql.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "numbered.h"

namespace {

std::string UtcNowText() {
  return BoUtcText(WallTimeMs());
}

// Pieces are split on single spaces and empty ones skipped: " a  b " gives {"a", "b"}, "" gives
// none.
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
  // Joins with one space, undoing SplitBarcodes for entries without spaces. An empty list gives
  // "".
  std::string out;
  for (const std::string& b : List) {
    if (!out.empty()) out.push_back(' ');
    out += b;
  }
  return out;
}

bool ToInt64(const std::string& Text, int64_t& Value) {
  // The whole text must be one base-10 int64. "42" and "-3" pass. "", "42 " (p stops early), "+5"
  // (from_chars takes no plus) and out-of-range values fail.
  const char* end = Text.data() + Text.size();
  const auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return !Text.empty() && ec == std::errc() && p == end;
}

}  // namespace

// Stands for a statement while the engine cannot be used: every step fails.
class TBoSqlStore::TUnusable : public TBoSqlStore::TStatement {
 public:
  bool Ok() const override { return false; }
  TStatement& Start() override { return *this; }
  TStatement& Bind(const std::string&) override { return *this; }
  TStatement& Bind(int64_t) override { return *this; }
  TStep Step() override { return TStep::Error; }
  std::string Text(int) const override { return {}; }
  int64_t Int(int) const override { return 0; }
  void Done() override {}
};

TBoSqlStore::TBoSqlStore() = default;

TBoSqlStore::~TBoSqlStore() = default;

bool TBoSqlStore::Fail(const std::string& What) {
  // LastError also sets fBusy, telling whether retrying may help. Always returning false allows
  // "return Fail(...)" and "ok = done || Fail(...)".
  std::string message;
  LastError(message, fBusy);
  fError = What + (message.empty() ? std::string() : ": " + message);
  return false;
}

TBoSqlStore::TStatement& TBoSqlStore::Prepared(const char* Sql) {
  // While the engine is not ready, one shared TUnusable, made once, is returned and nothing
  // reaches the server.
  if (!Ready()) {
    if (!fUnusable) fUnusable = std::make_unique<TUnusable>();
    return *fUnusable;
  }
  std::unique_ptr<TStatement>* slot = nullptr;
  // Entries are matched by SQL text. One found but not Ok, after a failed preparation or a new
  // connection, is prepared anew into the same slot, so a text never has two entries.
  for (auto& [sql, st] : fStatements)
    if (sql == Sql) {
      if (st->Ok()) return st->Start();
      slot = &st;  // its preparation failed last time: prepared again now
    }
  std::unique_ptr<TStatement> s = Prepare(Sql);
  // A statement that failed to prepare is still stored and returned with the error recorded.
  // Callers check Ok before binding.
  if (!s->Ok()) LastError(fError, fBusy);
  if (!slot) slot = &fStatements.emplace_back(Sql, nullptr).second;
  *slot = std::move(s);
  return (*slot)->Start();
}

// Transactions are prepared statements too: one per fact, parsing them every time would cost
// as much as the fact's own rows.
bool TBoSqlStore::StepOnce(const char* Sql) {
  // Only the first step runs; Row and Done both succeed, so a SELECT such as the advisory lock
  // passes with its row unread.
  TStatement& st = Prepared(Sql);
  const TStep rc = st.Ok() ? st.Step() : TStep::Error;
  if (rc == TStep::Error) LastError(fError, fBusy);
  st.Done();
  return rc != TStep::Error;
}

int32_t TBoSqlStore::SchemaVersion() {
  static constexpr const char* q = "SELECT value FROM meta WHERE key = 'schema_version'";
  std::string text;
  TStatement& st = Prepared(q);
  const TStep rc = st.Ok() ? st.Step() : TStep::Error;
  if (rc == TStep::Row) text = st.Text(0);
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the schema version");
    return 0;
  }
  int64_t version = 0;
  // Accepts whole numbers from 1 to 1000000. A missing row leaves text empty and reports version
  // "". Every failure returns 0 with fError set.
  if (!ToInt64(text, version) || version < 1 || version > 1000000) {
    fError = "unknown schema version \"" + text + "\"";
    return 0;
  }
  return static_cast<int32_t>(version);
}

void TBoSqlStore::ForgetCaches() {
  // -1 marks the lists as built at no known generation. fNextPosition 0 makes the next
  // InsertArticle read MAX(position) again.
  fArticleListCache.reset();
  fArticleListGeneration = -1;
  fOwnersGeneration = -1;
  fBarcodeOwners.clear();
  fInvoiceTextCache.clear();
  fNextPosition = 0;
}

bool TBoSqlStore::Seeded() {
  static constexpr const char* q = "SELECT value FROM meta WHERE key = 'seeded'";
  TStatement& st = Prepared(q);
  const bool found = st.Ok() && st.Step() == TStep::Row && st.Text(0) == "1";
  st.Done();
  return found;
}

bool TBoSqlStore::BeginTransaction() {
  return StepOnce(BeginSql());
}
bool TBoSqlStore::Begin() {
  // The engine's seeding lock is taken inside the transaction just begun. If it fails, the
  // transaction is rolled back and the lock's error kept for the caller.
  fArticlesAnnounced = false;
  if (!BeginTransaction()) return false;
  fNextPosition = 0;  // another process may have appended articles
  if (LockSeeding()) return true;
  RollbackKeepingError();
  return false;
}
bool TBoSqlStore::Commit() {
  // Cleared whatever happens, so the next transaction raises the generation again on its first
  // inserted article.
  fArticlesAnnounced = false;
  return StepOnce("COMMIT");
}
void TBoSqlStore::Rollback() {
  // Queued cache updates go too, since the rows they follow are gone.
  fArticlesAnnounced = false;
  StepOnce("ROLLBACK");
  fNextPosition = 0;  // read again: the rolled back rows are gone
  fAfterCommit.clear();
}

void TBoSqlStore::RollbackKeepingError() {
  // Rollback's own StepOnce would overwrite fError and fBusy on failure. Saving and restoring them
  // keeps the failure that caused the rollback.
  const std::string error = fError;
  const bool busy = fBusy;
  Rollback();
  fError = error;
  fBusy = busy;
}

bool TBoSqlStore::BeginWrite() {
  // In a batch each write opens savepoint w and records how many cache updates were queued before
  // it. Inside a fact the write joins the fact's transaction. Alone it begins its own.
  if (fBatch) {
    // Inside a batch each write is a savepoint: its failure undoes it alone.
    if (!OpenBatch() || !StepOnce("SAVEPOINT w")) return false;
    fMarks.push_back(fAfterCommit.size());
    return true;
  }
  return fInFact || BeginTransaction();
}

bool TBoSqlStore::EndWrite(bool Ok) {
  if (fBatch) {
    // Marks pop in reverse of BeginWrite's pushes; a missing mark counts as 0. Undoing w cuts the
    // queued updates back to it, losing only the failed write's.
    const size_t mark = fMarks.empty() ? 0 : fMarks.back();
    if (!fMarks.empty()) fMarks.pop_back();
    if (Ok) return StepOnce("RELEASE w");
    UndoSavepoint("w", mark);
    return false;
  }
  // Inside a fact nothing is committed or undone here: CommitFact or AbandonFact decides for the
  // whole fact.
  if (fInFact) return Ok;
  if (!Ok) {
    RollbackKeepingError();
    return false;
  }
  return CommitAndRunAfter();
}

bool TBoSqlStore::OpenBatch() {
  // The transaction begins on the batch's first write. If a batch marked open has lost its
  // transaction, the batch is flagged lost before a new one begins, so EndBatch refuses to commit.
  if (fBatchOpen && InTransaction()) return true;
  // Some errors (a full disk, an I/O error, a lost connection) roll the whole transaction
  // back: what the batch wrote before is gone, its confirmations must not leave.
  if (fBatchOpen) fBatchLost = true;
  if (!BeginTransaction()) return false;
  fBatchOpen = true;
  return true;
}

void TBoSqlStore::UndoSavepoint(const char* Name, size_t Mark) {
  const std::string error = fError;
  const bool busy = fBusy;
  // Any name but "w" is treated as "fact". Rolling back to a savepoint keeps it, so it is released
  // after. Example: with mark 2 and four queued updates, the last two are dropped.
  StepOnce(std::string_view(Name) == "w" ? "ROLLBACK TO w" : "ROLLBACK TO fact");
  StepOnce(std::string_view(Name) == "w" ? "RELEASE w" : "RELEASE fact");
  if (fAfterCommit.size() > Mark) fAfterCommit.resize(Mark);
  fError = error;
  fBusy = busy;
}

void TBoSqlStore::BeginBatch() {
  fBatch = true;
}

bool TBoSqlStore::EndBatch() {
  fBatch = false;
  fMarks.clear();
  if (!fBatchOpen) return true;
  fBatchOpen = false;
  // Lost if OpenBatch saw the transaction end, or if it has ended by now.
  const bool lost = fBatchLost || !InTransaction();
  fBatchLost = false;
  if (lost) {
    // Part of the batch is gone: none of it is kept (what followed the loss is rolled back
    // too), so that the whole turn can be tried again; the caches are read again.
    if (InTransaction()) RollbackKeepingError();
    fAfterCommit.clear();
    ForgetCaches();
    fError = "the transaction was rolled back after an error: " + fError;
    return false;
  }
  return CommitAndRunAfter();
}

void TBoSqlStore::AfterCommit(std::function<void()> Update) {
  fAfterCommit.push_back(std::move(Update));
}

bool TBoSqlStore::CommitAndRunAfter() {
  // A failed COMMIT, even one turned into a rollback, is followed by a rollback that keeps the
  // error and drops the queued updates.
  if (!Commit()) {
    RollbackKeepingError();
    return false;
  }
  RunAfterCommit();
  return true;
}

void TBoSqlStore::RunAfterCommit() {
  // The queue is swapped out first. An update that queues another leaves it for the next commit.
  std::vector<std::function<void()>> updates;
  updates.swap(fAfterCommit);
  for (auto& u : updates) u();
}

std::string TBoSqlStore::WriteAt() const {
  // Inside a fact every row carries the fact's own time, not the time it arrived.
  return fInFact ? fFactAt : UtcNowText();
}

const std::string& TBoSqlStore::WriteStation() const {
  // The static empty string keeps the returned reference valid outside a fact.
  static const std::string none;
  return fInFact ? fFact.Station : none;
}

// New leaves the fact open for the writes that follow and for CommitFact or AbandonFact. Copy
// (same key and content), Clash (same key, other content) and Failed leave nothing written.
// Example: a key stored with payload "x" gives Copy for "x" again and Clash for "y".
TBoStore::TFactSeen TBoSqlStore::BeginFact(const TBoFact& Fact) {
  // The fact's row goes first: the key tells at once whether it is there already (stored by
  // this process or another; a copy another process is storing now waits for its commit).
  static constexpr const char* qadd =
      "INSERT INTO facts(station, number, word, payload, at, received, peer, depot) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT DO NOTHING RETURNING 1";
  static constexpr const char* qseen =
      "SELECT word, payload FROM facts WHERE station = ?1 AND number = ?2";
  // A fact left open by an earlier call is abandoned, its writes undone, before this one starts.
  if (fInFact) AbandonFact();
  // Alone, a fact is one transaction; in a batch, a savepoint of the batch's.
  if (fBatch ? !OpenBatch() || !StepOnce("SAVEPOINT fact") : !BeginTransaction())
    return TFactSeen::Failed;
  // Undoing the fact cuts the cache-update queue back to this length, dropping only its own
  // updates.
  const size_t mark = fAfterCommit.size();
  auto undo = [&] {
    if (fBatch)
      UndoSavepoint("fact", mark);
    else
      RollbackKeepingError();
  };
  // Set before the insert so WriteAt returns the fact's time for every write of the fact.
  fFactAt = BoUtcText(Fact.TimeMs);
  TStatement& add = Prepared(qadd);
  const TStep rc = add.Ok() ? add.Bind(Fact.Station)
                                  .Bind(Fact.Number)
                                  .Bind(Fact.Word)
                                  .Bind(Fact.Payload)
                                  .Bind(fFactAt)
                                  .Bind(UtcNowText())
                                  .Bind(Fact.Peer)
                                  .Bind(fDepot)
                                  .Step()
                            : TStep::Error;
  add.Done();
  if (rc == TStep::Row) {
    fInFact = true;
    fFact = Fact;
    fFactMark = mark;
    return TFactSeen::New;
  }
  if (rc == TStep::Error) {
    Fail("cannot record fact " + std::to_string(Fact.Number));
    undo();
    return TFactSeen::Failed;
  }
  // Done means the key exists. Its stored word and payload tell a copy from a clash.
  TStatement& seen = Prepared(qseen);
  const TStep found = seen.Ok() ? seen.Bind(Fact.Station).Bind(Fact.Number).Step() : TStep::Error;
  const bool same =
      found == TStep::Row && seen.Text(0) == Fact.Word && seen.Text(1) == Fact.Payload;
  seen.Done();
  if (found != TStep::Row) Fail("cannot read fact " + std::to_string(Fact.Number));
  // Whatever the comparison gives, the transaction or savepoint is undone.
  undo();
  return found != TStep::Row ? TFactSeen::Failed : same ? TFactSeen::Copy : TFactSeen::Clash;
}

bool TBoSqlStore::CommitFact() {
  if (!fInFact) return Fail("no fact open");
  fInFact = false;
  // In a batch the fact is committed with the batch (EndBatch).
  if (fBatch) {
    // Releasing keeps the fact's rows in the batch. If that fails, the savepoint is undone with
    // the updates queued since fFactMark.
    if (StepOnce("RELEASE fact")) return true;
    UndoSavepoint("fact", fFactMark);
    return false;
  }
  return CommitAndRunAfter();
}

void TBoSqlStore::AbandonFact() {
  if (!fInFact) return;
  fInFact = false;
  if (fBatch)
    UndoSavepoint("fact", fFactMark);
  else
    RollbackKeepingError();
}

bool TBoSqlStore::MarkSeeded() {
  // An upsert on the key, so marking twice leaves one row with '1'.
  return StepOnce(
      "INSERT INTO meta(key, value) VALUES('seeded', '1') "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
}

int64_t TBoSqlStore::Generation() {
  static constexpr const char* q = "SELECT value FROM meta WHERE key = 'generation'";
  TStatement& st = Prepared(q);
  const TStep rc = st.Ok() ? st.Step() : TStep::Error;
  int64_t g = 0;
  // A missing row or a value that is not a whole number reads as 0. A failed read returns -1
  // below.
  if (rc == TStep::Row && !ToInt64(st.Text(0), g)) g = 0;
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the article list's generation");
    return -1;
  }
  return g;
}

// Raises the teachings' counter in the current transaction and returns its new value (-1 on a
// failure): the row stays locked until the commit, so teachings of several processes follow
// one another.
static constexpr const char* kBumpGeneration =
    "UPDATE meta SET value = CAST(CAST(value AS BIGINT) + 1 AS TEXT) WHERE key = 'generation' "
    "RETURNING value";

bool TBoSqlStore::InsertArticle(const TBoArticle& Article) {
  static constexpr const char* qmax = "SELECT MAX(position) FROM articles";
  static constexpr const char* q =
      "INSERT INTO articles(code, designation, barcodes, position) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT DO NOTHING RETURNING 1";
  // Read once per transaction, then counted locally. With MAX(position) 41 the article gets 42 and
  // the next 43. On an empty table NULL reads as 0, so the first gets 1.
  if (fNextPosition == 0) {
    TStatement& m = Prepared(qmax);
    fNextPosition = (m.Ok() && m.Step() == TStep::Row ? m.Int(0) : 0) + 1;
    m.Done();
  }
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const TStep rc = st.Bind(Article.Code)
                       .Bind(Article.Designation)
                       .Bind(Article.Barcodes)
                       .Bind(fNextPosition)
                       .Step();
  st.Done();
  fArticleListCache.reset();
  fOwnersGeneration = -1;
  // A conflict gives Done; with no conflict target it covers both the code and the unique
  // position. No position is used up then.
  if (rc != TStep::Row) return false;
  ++fNextPosition;
  // The other processes rebuild their lists too: once a transaction is enough.
  if (!fArticlesAnnounced) {
    // fArticlesAnnounced turns true only inside a transaction, so outside one every inserted
    // article raises the counter. Begin, Commit and Rollback clear it.
    TStatement& bump = Prepared(kBumpGeneration);
    if (bump.Ok()) bump.Step();
    bump.Done();
    fArticlesAnnounced = InTransaction();
  }
  return true;
}

bool TBoSqlStore::InsertInvoice(const TBoInvoice& Invoice) {
  static constexpr const char* qh =
      "INSERT INTO invoices(number, date, client, societe, port) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT DO NOTHING RETURNING 1";
  static constexpr const char* ql =
      "INSERT INTO invoice_lines(number, line_no, code, designation, quantite, prix_unit, "
      "poids_unit) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  fInvoiceTextCache.clear();
  TStatement& h = Prepared(qh);
  if (!h.Ok()) return false;
  const TStep rc = h.Bind(Invoice.Number)
                       .Bind(Invoice.Date)
                       .Bind(Invoice.Client)
                       .Bind(Invoice.Societe)
                       .Bind(Invoice.Port)
                       .Step();
  h.Done();
  // A taken number gives Done: the invoice exists and its lines are not written again.
  if (rc != TStep::Row) return false;
  int64_t n = 0;
  for (const TBoInvoiceLine& l : Invoice.Lines) {
    TStatement& st = Prepared(ql);
    if (!st.Ok()) return false;
    // Lines are numbered from 1 in the given order, matching the key (number, line_no).
    const TStep lrc = st.Bind(Invoice.Number)
                          .Bind(++n)
                          .Bind(l.Code)
                          .Bind(l.Designation)
                          .Bind(static_cast<int64_t>(l.Quantite))
                          .Bind(l.PrixUnit)
                          .Bind(l.PoidsUnit)
                          .Step();
    st.Done();
    if (lrc != TStep::Done) return Fail("invoice line");
  }
  return true;
}

bool TBoSqlStore::AddStockControl(const std::string& Number) {
  // The statement computes the position: one past the largest, or 1 on an empty list. Row means
  // added; Done means already listed.
  static constexpr const char* q =
      "INSERT INTO stock_control(number, position) "
      "VALUES(?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM stock_control)) "
      "ON CONFLICT DO NOTHING RETURNING 1";
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const TStep rc = st.Bind(Number).Step();
  st.Done();
  return rc == TStep::Row;
}

bool TBoSqlStore::AddRecorded(const std::string& Number) {
  // Row means newly recorded, so true comes only the first time a number is given.
  static constexpr const char* q =
      "INSERT INTO recorded_invoices(number) VALUES(?1) ON CONFLICT DO NOTHING RETURNING 1";
  TStatement& st = Prepared(q);
  if (!st.Ok()) return false;
  const TStep rc = st.Bind(Number).Step();
  st.Done();
  return rc == TStep::Row;
}

std::optional<TBoArticle> TBoSqlStore::FindArticle(const std::string& Code) {
  static constexpr const char* q =
      "SELECT code, designation, barcodes FROM articles WHERE code = ?1";
  TStatement& st = Prepared(q);
  std::optional<TBoArticle> out;
  if (st.Ok() && st.Bind(Code).Step() == TStep::Row)
    out = TBoArticle{st.Text(0), st.Text(1), st.Text(2)};
  st.Done();
  return out;
}

int64_t TBoSqlStore::ArticleCount() {
  static constexpr const char* q = "SELECT COUNT(*) FROM articles";
  TStatement& st = Prepared(q);
  int64_t n = 0;
  if (st.Ok() && st.Step() == TStep::Row) n = st.Int(0);
  st.Done();
  return n;
}

std::shared_ptr<const std::string> TBoSqlStore::ArticleListText() {
  // One small read tells whether a teaching (here or in another process) changed the list.
  const int64_t generation = Generation();
  // A failed read (-1) with the server gone gives null. While it is reachable, the list is still
  // served or rebuilt.
  if (generation < 0 && !Reachable()) return nullptr;
  const int64_t now = MonotonicMs();
  // Kept while the generation is unchanged, or for CONST_BO_LIST_REBUILD_MS after a build. So
  // rebuilds happen at most once per that interval, and the list may lag meanwhile.
  if (fArticleListCache && (generation == fArticleListGeneration ||
                            now - fArticleListBuiltMs < CONST_BO_LIST_REBUILD_MS))
    return fArticleListCache;
  static constexpr const char* q =
      "SELECT code, designation, barcodes FROM articles ORDER BY position";
  TStatement& st = Prepared(q);
  auto text = std::make_shared<std::string>();
  // Starting at Row lets a prepared statement enter the loop; it ends on Done or Error.
  TStep rc = st.Ok() ? TStep::Row : TStep::Error;
  if (st.Ok()) {
    TBoArticle a;
    while ((rc = st.Step()) == TStep::Row) {
      a.Code = st.Text(0);
      a.Designation = st.Text(1);
      a.Barcodes = st.Text(2);
      BoAppendArticleFields(*text, a);
    }
  }
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the article list");
    // After a failed read the old list is served while the server is reachable; once it is gone,
    // null.
    return Reachable() ? fArticleListCache : nullptr;
  }
  fArticleListBuiltMs = now;
  // The generation read before the build is stored. A teaching during the build leaves a mismatch,
  // and a later call rebuilds.
  fArticleListGeneration = generation;
  fArticleListCache = std::move(text);
  return fArticleListCache;
}

// Only articles with a barcode change appear, ordered by latest change, as one
// "code;barcodes;code;barcodes" string, e.g. "A;1 2;B;3". No changes gives "", a failed read
// nullopt.
std::optional<std::string> TBoSqlStore::BarcodeUpdatesText() {
  static constexpr const char* q =
      "SELECT a.code, a.barcodes FROM articles a JOIN "
      "(SELECT code, MAX(id) AS last FROM barcode_changes GROUP BY code) c ON c.code = a.code "
      "ORDER BY c.last";
  TStatement& st = Prepared(q);
  std::string out;
  TStep rc = st.Ok() ? TStep::Row : TStep::Error;
  if (st.Ok()) {
    while ((rc = st.Step()) == TStep::Row) {
      if (!out.empty()) out.push_back(';');
      out += st.Text(0);
      out.push_back(';');
      out += st.Text(1);
    }
  }
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the barcode updates");
    return std::nullopt;
  }
  return out;
}

std::string TBoSqlStore::BarcodeOwner(const std::string& Barcode) {
  const auto it = fBarcodeOwners.find(Barcode);
  return it == fBarcodeOwners.end() ? std::string() : it->second;
}

// Adds Barcode to Code's list, takes it from any other article that held it and drops the oldest
// when the list is full, logging each change in barcode_changes. Result, when given, tells which
// barcode was dropped and which article lost Barcode.
TBoStore::TAddBarcode TBoSqlStore::AddBarcode(const std::string& Code, const std::string& Barcode,
                                              const std::string& Peer, TAddBarcodeResult* Result) {
  TAddBarcodeResult local;
  TAddBarcodeResult& r = Result ? *Result : local;
  r = TAddBarcodeResult{};
  {
    // Nothing to write for these: no transaction.
    const std::optional<TBoArticle> a = FindArticle(Code);
    if (!a) return TAddBarcode::UnknownArticle;
    if (BoHasBarcode(a->Barcodes, Barcode)) return TAddBarcode::AlreadyKnown;
  }
  if (!BeginWrite()) return TAddBarcode::Failed;
  // The counter first: it holds the teachings of the other processes off until the commit, and
  // tells whether one came since the owners were read.
  int64_t generation = -1;
  {
    // Raising the counter holds its row lock until commit, so AddBarcode in other processes waits
    // here in turn. A non-numeric result leaves -1 and fails.
    TStatement& bump = Prepared(kBumpGeneration);
    if (bump.Ok() && bump.Step() == TStep::Row && !ToInt64(bump.Text(0), generation))
      generation = -1;
    bump.Done();
  }
  if (generation < 0) {
    Fail("cannot add barcode " + Barcode + " to " + Code);
    EndWrite(false);
    return TAddBarcode::Failed;
  }
  bool ok = true;
  // The owners cache is current only if built at the generation before this raise. Built at 7 and
  // raised to 8, it is reused; raised to 9, it is read again.
  if (fOwnersGeneration != generation - 1) {
    fBarcodeOwners.clear();
    static constexpr const char* q = "SELECT code, barcodes FROM articles ORDER BY position";
    TStatement& st = Prepared(q);
    TStep rc = st.Ok() ? TStep::Row : TStep::Error;
    if (st.Ok())
      while ((rc = st.Step()) == TStep::Row) {
        const std::string code = st.Text(0);
        // emplace keeps the first article in position order when several list one barcode.
        for (std::string& b : SplitBarcodes(st.Text(1))) fBarcodeOwners.emplace(std::move(b), code);
      }
    st.Done();
    ok = rc == TStep::Done;
    fOwnersGeneration = ok ? generation - 1 : -1;
  }
  // Read again under the counter's lock: another process may have taught it meanwhile.
  const std::optional<TBoArticle> a = ok ? FindArticle(Code) : std::nullopt;
  // A failed read rolls back. An article gone meanwhile gives UnknownArticle. A barcode taught
  // meanwhile commits the raised counter and answers AlreadyKnown.
  if (!a || BoHasBarcode(a->Barcodes, Barcode)) {
    if (ok && !a) {
      EndWrite(false);
      return TAddBarcode::UnknownArticle;
    }
    if (ok) return EndWrite(true) ? TAddBarcode::AlreadyKnown : TAddBarcode::Failed;
    Fail("cannot add barcode " + Barcode + " to " + Code);
    EndWrite(false);
    return TAddBarcode::Failed;
  }
  // The last teaching wins: the barcode leaves the article that had it.
  std::optional<TBoArticle> other;
  const std::string owner = BarcodeOwner(Barcode);
  // The owner comes from the cache current at generation - 1. An article already owning it is not
  // changed twice.
  if (!owner.empty() && owner != Code) other = FindArticle(owner);
  std::vector<std::string> list = SplitBarcodes(a->Barcodes);
  list.push_back(Barcode);
  // Example with a limit of 3: "a b c" plus "d" becomes "b c d", Dropped "a".
  if (list.size() > CONST_BO_MAX_BARCODES_PER_ARTICLE) {
    r.Dropped = list.front();
    list.erase(list.begin());
  }
  static constexpr const char* qu = "UPDATE articles SET barcodes = ?2 WHERE code = ?1";
  static constexpr const char* qlog =
      "INSERT INTO barcode_changes(code, barcode, peer, at, station, depot) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
  const std::string at = WriteAt();
  auto update = [&](const std::string& C, const std::string& Barcodes) {
    TStatement& u = Prepared(qu);
    const TStep rc = u.Ok() ? u.Bind(C).Bind(Barcodes).Step() : TStep::Error;
    u.Done();
    return rc == TStep::Done;
  };
  auto log = [&](const std::string& C, const std::string& B) {
    TStatement& l = Prepared(qlog);
    const TStep rc =
        l.Ok() ? l.Bind(C).Bind(B).Bind(Peer).Bind(at).Bind(WriteStation()).Bind(fDepot).Step()
               : TStep::Error;
    l.Done();
    return rc == TStep::Done;
  };
  // Writes stop at the first failure: Code's list and log, then the former owner's list with a "-"
  // log, then the dropped barcode's "-" log.
  ok = update(Code, JoinBarcodes(list)) && log(Code, Barcode);
  if (ok && other) {
    std::vector<std::string> rest = SplitBarcodes(other->Barcodes);
    rest.erase(std::remove(rest.begin(), rest.end(), Barcode), rest.end());
    ok = update(other->Code, JoinBarcodes(rest)) && log(other->Code, "-" + Barcode);
    if (ok) r.MovedFrom = other->Code;
  }
  if (ok && !r.Dropped.empty()) ok = log(Code, "-" + r.Dropped);
  if (!ok) Fail("cannot add barcode " + Barcode + " to " + Code);
  // The caches follow once the rows are committed (with the fact's, inside one).
  AfterCommit([this, Barcode, Code, Dropped = r.Dropped, generation] {
    if (fOwnersGeneration == generation - 1) {
      fBarcodeOwners[Barcode] = Code;
      if (!Dropped.empty()) {
        const auto it = fBarcodeOwners.find(Dropped);
        if (it != fBarcodeOwners.end() && it->second == Code) fBarcodeOwners.erase(it);
      }
      fOwnersGeneration = generation;
    }
  });
  // Added once the rows are kept: released in a batch, committed alone, left for CommitFact inside
  // a fact.
  if (!EndWrite(ok)) return TAddBarcode::Failed;
  return TAddBarcode::Added;
}

bool TBoSqlStore::RecordScan(const std::string& Code, const std::string& Word,
                             const std::string& Peer) {
  static constexpr const char* q =
      "INSERT INTO article_scans(code, word, peer, at, station, depot) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
  // Alone, one statement is its own transaction; in a batch, a savepoint.
  if (fBatch && !BeginWrite()) {
    fError = "cannot record the scan of " + Code + ": " + fError;
    return false;
  }
  TStatement& st = Prepared(q);
  const TStep rc = st.Ok() ? st.Bind(Code)
                                 .Bind(Word)
                                 .Bind(Peer)
                                 .Bind(WriteAt())
                                 .Bind(WriteStation())
                                 .Bind(fDepot)
                                 .Step()
                           : TStep::Error;
  st.Done();
  // Fail always returns false, so ok is true only for Done.
  const bool ok = rc == TStep::Done || Fail("cannot record the scan of " + Code);
  return fBatch ? EndWrite(ok) : ok;
}

// The insert reuses ?4 for both times. Example: a row first seen at t2 and last at t3, reported at
// an earlier t1, gets first_seen t1 and keeps t3. times grows on every report, copies included;
// times are compared as text.
bool TBoSqlStore::RecordCip13(const std::string& Code, const std::string& Cip13) {
  // Facts may arrive out of order (one re-sent after another): the earliest and the latest.
  static constexpr const char* q =
      "INSERT INTO article_cip13(depot, code, cip13, first_seen, last_seen, times) "
      "VALUES(?1, ?2, ?3, ?4, ?4, 1) ON CONFLICT(depot, code, cip13) DO UPDATE SET "
      "first_seen = CASE WHEN excluded.first_seen < article_cip13.first_seen "
      "THEN excluded.first_seen ELSE article_cip13.first_seen END, "
      "last_seen = CASE WHEN excluded.last_seen > article_cip13.last_seen "
      "THEN excluded.last_seen ELSE article_cip13.last_seen END, "
      "times = article_cip13.times + 1";
  if (fBatch && !BeginWrite()) {
    fError = "cannot record CIP13 " + Cip13 + " of " + Code + ": " + fError;
    return false;
  }
  TStatement& st = Prepared(q);
  const TStep rc =
      st.Ok() ? st.Bind(fDepot).Bind(Code).Bind(Cip13).Bind(WriteAt()).Step() : TStep::Error;
  st.Done();
  const bool ok = rc == TStep::Done || Fail("cannot record CIP13 " + Cip13 + " of " + Code);
  return fBatch ? EndWrite(ok) : ok;
}

// A report matching a stored one on lot, article, expiry and invoice list returns true without
// writing. Otherwise the lot row and one lot_invoices row per invoice go in one write, skipping
// duplicate links.
bool TBoSqlStore::RecordLot(const std::string& Code, const std::string& Designation,
                            const std::string& Lot, const std::string& Peremption,
                            const std::vector<std::string>& Factures, const std::string& Peer) {
  static constexpr const char* ql =
      "INSERT INTO lots(code, designation, lot, peremption, factures, peer, at, station, depot) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id";
  static constexpr const char* qf =
      "INSERT INTO lot_invoices(lot_id, number) VALUES(?1, ?2) ON CONFLICT DO NOTHING";
  // A report sent again (a station re-sending what its server may have missed, or the resend
  // tool) states the same fact: the lot of this article, with this expiry, went to these
  // invoices. It is recorded once, whichever station, port or depot it came from.
  static constexpr const char* qsame =
      "SELECT 1 FROM lots WHERE lot = ?1 AND code = ?2 AND peremption = ?3 AND factures = ?4 "
      "LIMIT 1";
  // Joined with ';' in order: {"F1", "F2"} gives "F1;F2", so the same invoices reordered make a
  // different report.
  std::string joined;
  for (const std::string& f : Factures) {
    if (!joined.empty()) joined.push_back(';');
    joined += f;
  }
  {
    TStatement& same = Prepared(qsame);
    const TStep found =
        same.Ok() ? same.Bind(Lot).Bind(Code).Bind(Peremption).Bind(joined).Step() : TStep::Error;
    same.Done();
    // The check runs before BeginWrite, so a repeat opens no transaction or savepoint.
    if (found == TStep::Row) return true;
    if (found != TStep::Done) return Fail("cannot record lot " + Lot + " of " + Code);
  }
  if (!BeginWrite()) return false;
  TStatement& st = Prepared(ql);
  TStep rc = st.Ok() ? st.Bind(Code)
                           .Bind(Designation)
                           .Bind(Lot)
                           .Bind(Peremption)
                           .Bind(joined)
                           .Bind(Peer)
                           .Bind(WriteAt())
                           .Bind(WriteStation())
                           .Bind(fDepot)
                           .Step()
                     : TStep::Error;
  // RETURNING id gives the new row's id, used as lot_id for each link.
  const int64_t id = rc == TStep::Row ? st.Int(0) : 0;
  st.Done();
  // Row becomes Done so the loop tests both steps alike. With no invoices the lot row alone ends
  // the write.
  if (rc == TStep::Row) rc = TStep::Done;
  for (const std::string& f : Factures) {
    if (rc != TStep::Done) break;
    TStatement& fs = Prepared(qf);
    rc = fs.Ok() ? fs.Bind(id).Bind(f).Step() : TStep::Error;
    fs.Done();
  }
  if (rc != TStep::Done) Fail("cannot record lot " + Lot + " of " + Code);
  return EndWrite(rc == TStep::Done);
}

const TBoStore::TInvoiceText* TBoSqlStore::InvoiceText(const std::string& Number) {
  // The returned pointer points into the cache. The whole cache is cleared when full, on
  // InsertInvoice and in ForgetCaches.
  auto known = fInvoiceTextCache.find(Number);
  if (known != fInvoiceTextCache.end()) return &known->second;
  std::optional<TBoInvoice> inv = FindInvoice(Number);
  if (!inv) return nullptr;
  if (fInvoiceTextCache.size() >= CONST_BO_MAX_CACHED_INVOICES) fInvoiceTextCache.clear();
  return &fInvoiceTextCache.emplace(Number, TInvoiceText{BoInvoiceText(*inv), inv->Lines.size()})
              .first->second;
}

// An absent invoice or a failed header read gives nullopt.
std::optional<TBoInvoice> TBoSqlStore::FindInvoice(const std::string& Number) {
  static constexpr const char* qh =
      "SELECT number, date, client, societe, port FROM invoices WHERE number = ?1";
  static constexpr const char* ql =
      "SELECT code, designation, quantite, prix_unit, poids_unit FROM invoice_lines "
      "WHERE number = ?1 ORDER BY line_no";
  std::optional<TBoInvoice> out;
  TStatement& h = Prepared(qh);
  if (h.Ok() && h.Bind(Number).Step() == TStep::Row) {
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
  TStep rc = l.Ok() ? TStep::Row : TStep::Error;
  if (l.Ok()) {
    l.Bind(Number);
    while ((rc = l.Step()) == TStep::Row)
      out->Lines.push_back(TBoInvoiceLine{l.Text(0), l.Text(1), static_cast<int32_t>(l.Int(2)),
                                          l.Text(3), l.Text(4)});
  }
  l.Done();
  // Half an invoice is none: the station would load it as whole.
  if (rc == TStep::Error) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> TBoSqlStore::StockControlList() {
  static constexpr const char* q = "SELECT number FROM stock_control ORDER BY position";
  TStatement& st = Prepared(q);
  std::vector<std::string> out;
  TStep rc = st.Ok() ? TStep::Row : TStep::Error;
  if (st.Ok())
    while ((rc = st.Step()) == TStep::Row) out.push_back(st.Text(0));
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the stock control list");
    return std::nullopt;
  }
  return out;
}

// nullopt when the read failed, true when the number was recorded, false otherwise.
std::optional<bool> TBoSqlStore::IsRecorded(const std::string& Number) {
  static constexpr const char* q = "SELECT 1 FROM recorded_invoices WHERE number = ?1";
  TStatement& st = Prepared(q);
  const TStep rc = st.Ok() ? st.Bind(Number).Step() : TStep::Error;
  st.Done();
  if (rc == TStep::Error) {
    Fail("cannot read the recorded invoices");
    return std::nullopt;
  }
  return rc == TStep::Row;
}
