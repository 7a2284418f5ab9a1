// PostgreSQL engine of the store: libpq statements, errors, connection and migrations.
#include "store_pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>
#include <vector>

#include "lclock_unit.h"

namespace {

// How often a connection attempt in progress is looked at (ms).
constexpr int64_t kPollMs = 20;

// "?N" parameters as PostgreSQL writes them ("$N"); the store's SQL holds no "?" elsewhere.
std::string PgParameters(const char* Sql) {
  // Copies the SQL and turns each '?' that is followed by a digit into '$', keeping the digits.
  // "?1" becomes "$1" and "?12" becomes "$12". A '?' before a non-digit or at the very end stays
  // as it is. The bound i + 1 < size keeps the look-ahead inside the string.
  std::string out(Sql);
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '?' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '$';
  return out;
}

// One line of libpq's message (it ends its messages with a newline, sometimes several lines).
std::string OneLine(const char* Message) {
  // A null message gives an empty string. Line breaks and tabs become spaces and trailing spaces
  // are cut, so "ERROR:  x\nDETAIL:  y\n" becomes "ERROR:  x DETAIL:  y".
  std::string s = Message ? Message : "";
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Failures that may pass when tried again: the connection (08), a serialization failure or a
// deadlock (40), resources (53), a lock not had in time (55P03), the server stopping or
// starting (57P0x).
bool Retryable(const std::string& State) {
  // Example: "08006" and "40P01" give true by their class. "55P03" matches only as a whole, so
  // other 55 states do not. "42P01" and "23505" give false.
  if (State.size() != 5) return true;  // no state: the connection failed before an answer
  const std::string cls = State.substr(0, 2);
  return cls == "08" || cls == "40" || cls == "53" || State == "55P03" || cls == "57";
}

// The schema at version 3, created whole on an empty database.
constexpr const char* kCreate3 = R"SQL(
CREATE TABLE articles(
  code TEXT PRIMARY KEY, designation TEXT NOT NULL, barcodes TEXT NOT NULL DEFAULT '',
  position BIGINT NOT NULL UNIQUE);
CREATE TABLE invoices(
  number TEXT PRIMARY KEY, date TEXT NOT NULL, client TEXT NOT NULL, societe TEXT NOT NULL,
  port BIGINT NOT NULL);
CREATE TABLE invoice_lines(
  number TEXT NOT NULL, line_no BIGINT NOT NULL, code TEXT NOT NULL,
  designation TEXT NOT NULL, quantite BIGINT NOT NULL, prix_unit TEXT NOT NULL,
  poids_unit TEXT NOT NULL, PRIMARY KEY(number, line_no));
CREATE TABLE stock_control(number TEXT PRIMARY KEY, position BIGINT NOT NULL);
CREATE TABLE recorded_invoices(number TEXT PRIMARY KEY);
CREATE TABLE article_scans(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, code TEXT NOT NULL, word TEXT NOT NULL,
  peer TEXT NOT NULL, at TEXT NOT NULL, station TEXT NOT NULL DEFAULT '',
  depot TEXT NOT NULL DEFAULT '');
CREATE TABLE article_cip13(
  depot TEXT NOT NULL DEFAULT '', code TEXT NOT NULL, cip13 TEXT NOT NULL,
  first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, times BIGINT NOT NULL,
  PRIMARY KEY(depot, code, cip13));
CREATE TABLE barcode_changes(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, code TEXT NOT NULL,
  barcode TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL,
  station TEXT NOT NULL DEFAULT '', depot TEXT NOT NULL DEFAULT '');
CREATE TABLE lots(
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, code TEXT NOT NULL,
  designation TEXT NOT NULL, lot TEXT NOT NULL, peremption TEXT NOT NULL,
  factures TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL,
  station TEXT NOT NULL DEFAULT '', depot TEXT NOT NULL DEFAULT '');
CREATE TABLE lot_invoices(
  lot_id BIGINT NOT NULL, number TEXT NOT NULL, PRIMARY KEY(lot_id, number));
CREATE TABLE facts(
  station TEXT NOT NULL, number BIGINT NOT NULL, word TEXT NOT NULL, payload TEXT NOT NULL,
  at TEXT NOT NULL, received TEXT NOT NULL, peer TEXT NOT NULL,
  depot TEXT NOT NULL DEFAULT '', PRIMARY KEY(station, number));
CREATE INDEX lots_by_lot ON lots(lot, code);
CREATE INDEX lots_by_code ON lots(code);
CREATE INDEX scans_by_at ON article_scans(at);
INSERT INTO meta(key, value) VALUES('generation', '0') ON CONFLICT DO NOTHING;
UPDATE meta SET value = '3' WHERE key = 'schema_version';
)SQL";

}  // namespace

// A statement prepared on the connection (named), prepared again on a new connection.
class TBoPgStore::TPgStatement : public TBoSqlStore::TStatement {
 public:
  // Prepared at once on the store's current connection. Without one it stays unprepared until
  // Start finds a newer connection.
  TPgStatement(TBoPgStore& Store, std::string Sql, std::string Name)
      : fStore(Store), fSql(std::move(Sql)), fName(std::move(Name)) {
    PrepareOn();
  }
  ~TPgStatement() override { Clear(); }
  // fOn holds fConnection as it was at preparation, and each new connection raises fConnection. So
  // a statement prepared before a reconnection reports false even though its preparation
  // succeeded.
  bool Ok() const override { return fPrepared && fOn == fStore.fConnection; }
  TStatement& Start() override {
    // The last result and bound values are dropped so nothing leaks into this run. Preparation is
    // repeated only when the connection number changed, not after a failed preparation on the same
    // connection.
    Clear();
    fValues.clear();
    if (fOn != fStore.fConnection) PrepareOn();
    return *this;
  }
  TStatement& Bind(const std::string& v) override {
    fValues.push_back(v);
    return *this;
  }
  TStatement& Bind(int64_t v) override {
    // Integers go as decimal text (-7 as "-7"), like every value here. The server reads them as
    // the type it inferred for that parameter.
    fValues.push_back(std::to_string(v));
    return *this;
  }
  TStep Step() override {
    // Only the first Step after Start executes the statement. Later calls walk the rows of the
    // result it keeps.
    if (!fResult) {
      if (!Ok() || !fStore.fConn) {
        // 08006 is in class 08, so LastError reports this failure as worth trying again.
        fStore.Remember("the connection to PostgreSQL is gone", "08006");
        return TStep::Error;
      }
      std::vector<const char*> values;
      values.reserve(fValues.size());
      for (const std::string& v : fValues) values.push_back(v.c_str());
      // Null lengths and formats send every value as null-terminated text. The final 0 asks for
      // text results, which Text and Int read.
      fResult = PQexecPrepared(fStore.fConn, fName.c_str(), static_cast<int>(values.size()),
                               values.data(), nullptr, nullptr, 0);
      fRow = -1;
      const ExecStatusType status = PQresultStatus(fResult);
      if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        Failed();
        return TStep::Error;
      }
      // A COMMIT of a transaction an error had aborted rolls it back, without an error.
      if (fSql == "COMMIT" && std::string(PQcmdStatus(fResult)) == "ROLLBACK") {
        fStore.Remember("the transaction had failed and was rolled back", "40000");
        return TStep::Error;
      }
    }
    // A command without rows gives Done on every call. With INSERT ... ON CONFLICT DO NOTHING
    // RETURNING 1, an inserted row gives Row and a conflict gives zero rows, hence Done. The store
    // uses this to tell new keys from existing ones.
    if (PQresultStatus(fResult) != PGRES_TUPLES_OK) return TStep::Done;
    ++fRow;
    return fRow < PQntuples(fResult) ? TStep::Row : TStep::Done;
  }
  std::string Text(int col) const override {
    // The length comes from PQgetlength rather than a terminator, and a NULL value reads as empty.
    if (!fResult || fRow < 0 || fRow >= PQntuples(fResult)) return {};
    return std::string(PQgetvalue(fResult, fRow, col),
                       static_cast<size_t>(PQgetlength(fResult, fRow, col)));
  }
  int64_t Int(int col) const override {
    // NULL reads as 0, so MAX(position) over an empty table gives 0. Non-numeric text also gives 0
    // through strtoll.
    if (!fResult || fRow < 0 || fRow >= PQntuples(fResult) || PQgetisnull(fResult, fRow, col))
      return 0;
    return std::strtoll(PQgetvalue(fResult, fRow, col), nullptr, 10);
  }
  void Done() override { Clear(); }

 private:
  void PrepareOn() {
    // fOn is set even without a connection or when preparing fails, so Start will not retry on the
    // same connection. Prepared in the base store replaces such a statement instead.
    fOn = fStore.fConnection;
    fPrepared = false;
    if (!fStore.fConn) return;
    PGresult* r = PQprepare(fStore.fConn, fName.c_str(), fSql.c_str(), 0, nullptr);
    fPrepared = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!fPrepared) {
      // The failed result goes through fResult so Failed can read its message and SQLSTATE; Clear
      // then frees it.
      fResult = r;
      Failed();
      Clear();
      return;
    }
    PQclear(r);
  }
  void Failed() {
    // With no SQLSTATE the state is empty, which Retryable counts as retryable. A connection found
    // bad goes through Lost, which drops fConn so Ready turns false.
    const char* state = PQresultErrorField(fResult, PG_DIAG_SQLSTATE);
    fStore.Remember(OneLine(PQresultErrorMessage(fResult)), state ? state : "");
    if (PQstatus(fStore.fConn) == CONNECTION_BAD) fStore.Lost(fStore.fLastMessage);
  }
  void Clear() {
    if (fResult) PQclear(fResult);
    fResult = nullptr;
    fRow = -1;
  }

  TBoPgStore& fStore;
  std::string fSql;
  std::string fName;
  uint64_t fOn = 0;
  bool fPrepared = false;
  std::vector<std::string> fValues;
  PGresult* fResult = nullptr;
  int fRow = -1;
};

TBoPgStore::TBoPgStore() = default;

TBoPgStore::~TBoPgStore() {
  // Statements go first because they reference this store and free their results through it. The
  // connections are finished after.
  ForgetStatements();
  if (fPending) PQfinish(fPending);
  if (fConn) PQfinish(fConn);
}

std::unique_ptr<TBoSqlStore::TStatement> TBoPgStore::Prepare(const char* Sql) {
  // Each call takes the next counter value for the name. So the same SQL prepared again gets a
  // fresh name that never collides on one connection.
  return std::make_unique<TPgStatement>(*this, PgParameters(Sql),
                                        "tavelo_" + std::to_string(++fNextName));
}

void TBoPgStore::Remember(const std::string& Message, const std::string& State) {
  fLastMessage = Message;
  fLastState = State;
}

void TBoPgStore::LastError(std::string& Message, bool& Retry) {
  // Without a connection every failure is retryable, with the loss's reason appended when known.
  if (!fConn) {
    Message = "PostgreSQL unreachable" + (fDownReason.empty() ? "" : ": " + fDownReason);
    Retry = true;
    return;
  }
  Message = fLastMessage;
  Retry = Retryable(fLastState);
}

bool TBoPgStore::InTransaction() {
  if (!fConn) return false;
  const PGTransactionStatusType t = PQtransactionStatus(fConn);
  // A failed transaction (INERROR) or one with a command running (ACTIVE) still counts as open.
  // Idle and unknown, as on a broken connection, do not.
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR || t == PQTRANS_ACTIVE;
}

bool TBoPgStore::LockSeeding() {
  // Seeding may wait for another process's migration or seeding: longer than a report would.
  static const std::string lock =
      "SELECT pg_advisory_xact_lock(" + std::to_string(CONST_BO_PG_MIGRATION_LOCK) + ")";
  // SET LOCAL lasts only until the transaction ends, so this must run after BEGIN. The advisory
  // lock is also released at commit or rollback. A lock not obtained within 120 s fails with
  // 55P03, which is retryable.
  return StepOnce("SET LOCAL lock_timeout = '120s'") && StepOnce(lock.c_str());
}

bool TBoPgStore::Run(const char* Sql, std::string& Why) {
  // The SQL may hold several statements separated by semicolons, as Migrate and kCreate3 use.
  // Failures are remembered here but never call Lost.
  PGresult* r = PQexec(fConn, Sql);
  const ExecStatusType status = PQresultStatus(r);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    Remember(OneLine(PQresultErrorMessage(r)), state ? state : "");
    Why = fLastMessage;
  }
  PQclear(r);
  return ok;
}

// In one transaction: BEGIN, the advisory lock, a meta table at version 0 if missing, the version
// checked, the version 3 schema when it reads 0, then COMMIT. Each failure rolls back first, so no
// half-made schema stays. Fatal is always set for a version this program cannot use, otherwise
// from the SQLSTATE.
bool TBoPgStore::Migrate(std::string& Why, bool& Fatal) {
  static const std::string lock =
      "SELECT pg_advisory_xact_lock(" + std::to_string(CONST_BO_PG_MIGRATION_LOCK) + ")";
  // Under the lock: a process starting beside this one waits, then finds the schema done. A
  // schema up to date is only read: a role without CREATE may run the servers.
  std::string ignored;
  if (!Run("BEGIN", Why) || !Run(lock.c_str(), Why)) {
    Fatal = !Retryable(fLastState);
    Why = "cannot prepare the schema: " + Why;
    Run("ROLLBACK", ignored);
    return false;
  }
  PGresult* exists = PQexec(fConn, "SELECT to_regclass('meta') IS NOT NULL");
  // to_regclass gives NULL for a missing table; "t" is the text form of true.
  const bool haveMeta = PQresultStatus(exists) == PGRES_TUPLES_OK && PQntuples(exists) == 1 &&
                        std::string(PQgetvalue(exists, 0, 0)) == "t";
  PQclear(exists);
  if (!haveMeta && !Run("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                        "INSERT INTO meta(key, value) VALUES('schema_version', '0')",
                        Why)) {
    Fatal = !Retryable(fLastState);
    Why = "cannot create the schema: " + Why;
    Run("ROLLBACK", ignored);
    return false;
  }
  PGresult* r = PQexec(fConn, "SELECT value FROM meta WHERE key = 'schema_version'");
  // A missing row becomes "?", which fails the check below as an unknown version.
  const std::string text = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                               ? std::string(PQgetvalue(r, 0, 0))
                               : std::string("?");
  PQclear(r);
  char* end = nullptr;
  const long version = std::strtol(text.c_str(), &end, 10);
  // end must reach the terminator. "3" passes; "3x", "" or a negative value is refused.
  if (text.empty() || *end != '\0' || version < 0) {
    Fatal = true;
    Why = "unknown schema version \"" + text + "\"";
    Run("ROLLBACK", ignored);
    return false;
  }
  if (version > CONST_BO_SCHEMA_VERSION) {
    Fatal = true;
    Why = "the database has schema " + text + ", newer than this back office's (" +
          std::to_string(CONST_BO_SCHEMA_VERSION) + "): run the back office that wrote it";
    Run("ROLLBACK", ignored);
    return false;
  }
  // Versions 1 and 2 were SQLite's only: a PostgreSQL database starts at 3.
  if (version != 0 && version < 3) {
    Fatal = true;
    Why = "unexpected schema version " + text + " in a PostgreSQL database";
    Run("ROLLBACK", ignored);
    return false;
  }
  // Its last two statements add the generation row at 0 and set schema_version to 3, so the commit
  // leaves a version 3 database.
  if (version == 0 && !Run(kCreate3, Why)) {
    Fatal = !Retryable(fLastState);
    Why = "cannot create the schema: " + Why;
    Run("ROLLBACK", ignored);
    return false;
  }
  if (!Run("COMMIT", Why)) {
    Fatal = !Retryable(fLastState);
    return false;
  }
  return true;
}

pg_conn* TBoPgStore::StartConnection(bool Blocking) {
  // An idle connection's keepalives give up after about 10 + 3 × 5 = 25 s of silence, and
  // tcp_user_timeout (30000 ms) bounds unacknowledged sends at 30 s. The final 1 lets dbname hold
  // a whole connection string or URI.
  const std::string timeout = std::to_string(CONST_BO_PG_CONNECT_TIMEOUT_S);
  // Defaults first: what the connection string says wins. Keepalives and a user timeout: a
  // server gone without a word (a cable, a host down) is noticed within about 30 s.
  const char* keys[] = {
      "connect_timeout",  "application_name", "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* values[] = {timeout.c_str(), "tavelo_backoffice", "10",   "5", "3",
                          "30000",         fTarget.c_str(),     nullptr};
  return Blocking ? PQconnectdbParams(keys, values, 1) : PQconnectStartParams(keys, values, 1);
}

bool TBoPgStore::Connected(pg_conn* C, std::string& Why, bool& Fatal) {
  Fatal = false;
  // A null C means libpq could not allocate one. C is finished here, so the caller never frees it.
  if (!C || PQstatus(C) != CONNECTION_OK) {
    Why = C ? OneLine(PQerrorMessage(C)) : "out of memory";
    if (C) PQfinish(C);
    return false;
  }
  // The server's notices ("already exists, skipping") are no news for the log.
  PQsetNoticeProcessor(
      C, [](void*, const char*) {}, nullptr);
  // Set before Migrate because Run works on fConn. The new number also marks every earlier
  // statement as not Ok.
  fConn = C;
  ++fConnection;
  // Reports wait at most this long for rows another process holds: then busy, tried again.
  const std::string wait =
      "SET lock_timeout = '" + std::to_string(CONST_BO_BUSY_TIMEOUT_MS) + "ms'";
  if (!Migrate(Why, Fatal) || !Run(wait.c_str(), Why)) {
    PQfinish(fConn);
    fConn = nullptr;
    return false;
  }
  // Another process may have written anything while this one was away.
  ForgetCaches();
  return true;
}

void TBoPgStore::Lost(const std::string& Why) {
  // The connection is dropped every time. Only the first loss of an outage records its start,
  // resets the back-off and tells the listener. Example: lost at steady time 10000 ms, the first
  // attempt is due at 10500.
  if (fConn) PQfinish(fConn);
  fConn = nullptr;
  if (fDown) return;
  fDown = true;
  fDownWallMs = WallTimeMs();
  fDownSteadyMs = MonotonicMs();
  fBackoffMs = CONST_BO_PG_RETRY_FIRST_MS;
  fRetryAtMs = fDownSteadyMs + fBackoffMs;
  fDownReason = Why;
  TBoEngineState s;
  s.Up = false;
  s.SinceMs = fDownWallMs;
  s.Reason = Why;
  NotifyState(s);
}

bool TBoPgStore::Open(const std::string& Target) {
  // This first connection blocks, up to connect_timeout. An unusable database makes Open fail with
  // fError set. An unreachable server starts the store down and still returns true, leaving
  // Maintain to retry.
  fTarget = Target;
  std::string why;
  bool fatal = false;
  if (Connected(StartConnection(true), why, fatal)) return true;
  if (fatal) {
    fError = why;
    return false;
  }
  Lost(why);
  return true;
}

int64_t TBoPgStore::Maintain() {
  // -1 means connected. Otherwise the result is how many ms until Maintain wants to be called
  // again.
  if (fConn) return -1;
  const int64_t now = MonotonicMs();
  // The attempt goes on between the servers' turns, never holding them up: a host that does
  // not answer costs no frozen seconds.
  if (!fPending) {
    if (now < fRetryAtMs) return fRetryAtMs - now;
    fPending = StartConnection(false);
    fPendingSinceMs = now;
    // The default limit is replaced by a positive connect_timeout from the effective options:
    // "connect_timeout=12" gives 12000 ms, while 0 keeps the default.
    fPendingTimeoutMs = int64_t{CONST_BO_PG_CONNECT_TIMEOUT_S} * 1000;
    if (fPending)
      if (PQconninfoOption* options = PQconninfo(fPending)) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
          if (std::string(o->keyword) == "connect_timeout" && o->val && std::atoi(o->val) > 0)
            fPendingTimeoutMs = int64_t{std::atoi(o->val)} * 1000;
        PQconninfoFree(options);
      }
    // libpq's non-blocking connection starts as if the last poll asked to write.
    fPendingWants = PGRES_POLLING_WRITING;
  }
  std::string why;
  bool fatal = false;
  bool done = false;
  if (fPending && PQstatus(fPending) != CONNECTION_BAD) {
    pollfd p{PQsocket(fPending),
             static_cast<short>(fPendingWants == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    // A zero timeout makes poll look without waiting. 0 means not ready yet; any other result,
    // even an error or a missing socket, leaves the decision to PQconnectPoll.
    if (p.fd >= 0 && poll(&p, 1, 0) == 0) {
      if (now - fPendingSinceMs < fPendingTimeoutMs) return kPollMs;
      why = "timeout expired after " + std::to_string(fPendingTimeoutMs / 1000) + " s";
    } else {
      const PostgresPollingStatusType polled = PQconnectPoll(fPending);
      if (polled == PGRES_POLLING_READING || polled == PGRES_POLLING_WRITING) {
        fPendingWants = polled;
        if (now - fPendingSinceMs < fPendingTimeoutMs) return kPollMs;
        why = "timeout expired after " + std::to_string(fPendingTimeoutMs / 1000) + " s";
      } else {
        done = polled == PGRES_POLLING_OK;
      }
    }
  }
  // The attempt leaves fPending here for good: it is either finished or handed to Connected.
  pg_conn* c = fPending;
  fPending = nullptr;
  if (!done) {
    if (why.empty()) why = c ? OneLine(PQerrorMessage(c)) : "out of memory";
    if (c) PQfinish(c);
  }
  if (!done || !Connected(c, why, fatal)) {
    fDownReason = why;
    // Each failed attempt doubles the wait, capped: after Lost's 500 ms, failures give 1000, 2000,
    // 4000, 8000, 16000, then 30000 ms.
    fBackoffMs = std::min(fBackoffMs * 2, CONST_BO_PG_RETRY_MAX_MS);
    fRetryAtMs = MonotonicMs() + fBackoffMs;
    return fBackoffMs;
  }
  fDown = false;
  TBoEngineState s;
  s.Up = true;
  // SinceMs is the outage's wall-clock start, while DownForMs uses the steady clock, so a changed
  // wall clock does not distort it.
  s.SinceMs = fDownWallMs;
  s.DownForMs = MonotonicMs() - fDownSteadyMs;
  NotifyState(s);
  NotifyConnected();
  return -1;
}
