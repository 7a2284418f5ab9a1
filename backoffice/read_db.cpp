// The two read-only engines behind TBoReadDb.
#include "read_db.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Owns the sqlite3 handle and closes it on destruction; failures take their text from
// sqlite3_errmsg.
class TSqliteRead final : public TBoReadDb {
 public:
  explicit TSqliteRead(sqlite3* Db) : fDb(Db) {}
  ~TSqliteRead() override { sqlite3_close(fDb); }
  const char* Engine() const override { return "sqlite"; }

  bool Each(const std::string& Sql, const std::vector<std::string>& Params,
            const TEachRow& Row) override {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(fDb, Sql.c_str(), static_cast<int>(Sql.size()), &st, nullptr) !=
        SQLITE_OK) {
      return Fail();
    }
    for (size_t i = 0; i < Params.size(); ++i) {
      // "$N" is a named parameter to SQLite: bound by its name, wherever it first appears.
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(st, name.c_str());
      if (index == 0) continue;  // a parameter the text does not use
      // SQLITE_TRANSIENT makes SQLite copy the text, so Params need not outlive the statement.
      // Parameters the text uses beyond Params stay unbound, which SQLite treats as NULL.
      sqlite3_bind_text(st, index, Params[i].data(), static_cast<int>(Params[i].size()),
                        SQLITE_TRANSIENT);
    }
    const int columns = sqlite3_column_count(st);
    // One row vector is reused for every step. Numbers come back converted to text (42 becomes
    // "42"), and a NULL becomes "". The length comes from sqlite3_column_bytes, so zero bytes
    // inside a value are kept.
    TRow row(static_cast<size_t>(columns));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row[static_cast<size_t>(c)].assign(
            t ? reinterpret_cast<const char*>(t) : "",
            t ? static_cast<size_t>(sqlite3_column_bytes(st, c)) : 0);
      }
      // A callback that returns false ends the loop as if every row had been read: a success, not
      // an error.
      if (!Row(row)) {
        rc = SQLITE_DONE;
        break;
      }
    }
    sqlite3_finalize(st);
    // Any other step result, such as a busy database past the timeout, is a failure.
    if (rc != SQLITE_DONE) return Fail();
    return true;
  }

  bool BeginSnapshot() override {
    // A plain BEGIN is deferred: the snapshot starts at the first read inside it and holds until
    // COMMIT.
    return sqlite3_exec(fDb, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
  }
  // COMMIT's result is ignored, since nothing was written.
  void EndSnapshot() override { sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr); }

  bool HasColumn(const std::string& Table, const std::string& Column) override {
    std::string n;
    return Value("SELECT COUNT(*) FROM pragma_table_info($1) WHERE name = $2", {Table, Column},
                 n) &&
           n != "0";
  }

 private:
  bool Fail() {
    fError = sqlite3_errmsg(fDb);
    return false;
  }
  sqlite3* fDb;
};

// libpq's message without its trailing line end.
std::string PgMessage(const char* Text) {
  // Trailing line ends and spaces are trimmed, e.g. "timeout\n" becomes "timeout".
  std::string s = Text ? Text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class TPgRead final : public TBoReadDb {
 public:
  explicit TPgRead(PGconn* Conn) : fConn(Conn) {}
  ~TPgRead() override { PQfinish(fConn); }
  const char* Engine() const override { return "postgresql"; }

  bool Each(const std::string& Sql, const std::vector<std::string>& Params,
            const TEachRow& Row) override {
    std::vector<const char*> values;
    // These pointers stay valid while Params lives, which covers the send.
    for (const std::string& p : Params) values.push_back(p.c_str());
    // Parameters are sent as text with their types left for the server to infer, and results are
    // asked for as text.
    if (!PQsendQueryParams(fConn, Sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
      return Fail(PQerrorMessage(fConn));
    }
    // Row by row: a long answer is never held whole in memory.
    PQsetSingleRowMode(fConn);
    bool ok = true, stopped = false;
    TRow row;
    // In single-row mode each row arrives as PGRES_SINGLE_TUPLE, followed by a final
    // PGRES_TUPLES_OK with no rows, and then a null result.
    while (PGresult* res = PQgetResult(fConn)) {
      const ExecStatusType st = PQresultStatus(res);
      if (st == PGRES_SINGLE_TUPLE && !stopped) {
        const int columns = PQnfields(res);
        row.resize(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c)
          row[static_cast<size_t>(c)].assign(PQgetvalue(res, 0, c),
                                             static_cast<size_t>(PQgetlength(res, 0, c)));
        // Once stopped, the rest is read and dropped: the connection must be idle for the
        // next query.
        stopped = !Row(row);
      } else if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK &&
                 !stopped && ok) {
        // Only the first error is kept, and none is recorded once the callback has stopped.
        ok = Fail(PQresultErrorMessage(res));
      }
      PQclear(res);
    }
    return ok;
  }

  bool BeginSnapshot() override {
    std::string ignored;
    // REPEATABLE READ makes every statement up to COMMIT see the snapshot taken at the first
    // query.
    return Value("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, ignored);
  }
  void EndSnapshot() override {
    std::string ignored;
    Value("COMMIT", {}, ignored);
  }

  bool HasColumn(const std::string& Table, const std::string& Column) override {
    std::string n;
    return Value(
               "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = "
               "current_schema() AND table_name = $1 AND column_name = $2",
               {Table, Column}, n) &&
           n != "0";
  }

 private:
  bool Fail(const char* Message) {
    fError = PgMessage(Message);
    return false;
  }
  PGconn* fConn;
};

}  // namespace

bool TBoReadDb::Rows(const std::string& Sql, const std::vector<std::string>& Params,
                     std::vector<TRow>& Out) {
  // Rows are gathered in a local vector so that Out is left untouched on failure.
  std::vector<TRow> rows;
  if (!Each(Sql, Params, [&](const TRow& r) {
        rows.push_back(r);
        return true;
      })) {
    return false;
  }
  Out = std::move(rows);
  return true;
}

bool TBoReadDb::Value(const std::string& Sql, const std::vector<std::string>& Params,
                      std::string& Out) {
  std::string value;
  // Stops after the first row, so Out is "" when there is no row or the row has no columns.
  if (!Each(Sql, Params, [&](const TRow& r) {
        if (!r.empty()) value = r[0];
        return false;
      })) {
    return false;
  }
  Out = std::move(value);
  return true;
}

std::unique_ptr<TBoReadDb> BoOpenReadSqlite(const std::string& Path, std::string& Error) {
  // Checked first so that a missing file gets a clear "no database at" message; without
  // SQLITE_OPEN_CREATE, SQLite never creates the file either.
  if (access(Path.c_str(), R_OK) != 0) {
    Error =
        (errno == ENOENT ? "no database at " : "cannot read ") + Path + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails, so it is closed here; closing a null
    // handle does nothing.
    Error = "cannot open " + Path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // The servers write meanwhile: a reader waits a moment rather than failing on a checkpoint.
  sqlite3_busy_timeout(db, 2000);
  // query_only makes SQLite refuse any write on this connection, whatever the SQL.
  if (sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error = "cannot open " + Path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return nullptr;
  }
  return std::make_unique<TSqliteRead>(db);
}

std::unique_ptr<TBoReadDb> BoOpenReadPostgres(const std::string& ConnInfo, std::string& Error) {
  PGconn* conn = PQconnectdb(ConnInfo.c_str());
  // PQconnectdb returns null only when out of memory; PQfinish accepts null.
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    Error = "cannot connect to PostgreSQL: " +
            (conn ? PgMessage(PQerrorMessage(conn)) : std::string("out of memory"));
    PQfinish(conn);
    return nullptr;
  }
  // Whatever the SQL, this session writes nothing.
  PGresult* res = PQexec(conn, "SET default_transaction_read_only = on");
  const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  if (!ok) Error = "PostgreSQL: " + PgMessage(PQresultErrorMessage(res));
  PQclear(res);
  if (!ok) {
    PQfinish(conn);
    return nullptr;
  }
  return std::make_unique<TPgRead>(conn);
}
