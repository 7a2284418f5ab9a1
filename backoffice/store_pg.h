// The store on PostgreSQL (libpq): one database for several back-office processes, of one depot
// or several, writing at the same time. Facts are stored once by their key whichever process
// received them (INSERT ... ON CONFLICT, READ COMMITTED transactions, no application lock); a
// lock held too long, a deadlock or a serialization failure is answered as a busy database (not
// stored for now, tried again; the station sends again).
//
// Connection: Open takes a libpq connection string or URI (password from ~/.pgpass or
// PGPASSFILE; sslmode and the rest as libpq reads them). The schema is created and upgraded by
// versioned migrations (meta "schema_version") at every connection, in one transaction holding
// the advisory lock CONST_BO_PG_MIGRATION_LOCK, which seeding holds too: two processes starting
// together migrate and seed one after the other.
//
// Going away: a lost connection (or none at start) makes every call fail as busy and
// Reachable() false; Maintain connects again, after CONST_BO_PG_RETRY_FIRST_MS then doubling up
// to CONST_BO_PG_RETRY_MAX_MS, without blocking (an attempt goes on across calls, at most
// connect_timeout). The listener hears one change when it goes and one when it is back. A
// transaction cut by the loss is never continued on the next connection.
#pragma once
#include <cstdint>
#include <string>

#include "store_sql.h"

struct pg_conn;

// pg_advisory_xact_lock key of migrations and seeding ("TaveloBO").
inline constexpr int64_t CONST_BO_PG_MIGRATION_LOCK = 6080271149909885519;
inline constexpr int64_t CONST_BO_PG_RETRY_FIRST_MS = 500;
inline constexpr int64_t CONST_BO_PG_RETRY_MAX_MS = 30000;
// How long a connection attempt may take (s), unless the connection string says otherwise.
inline constexpr int CONST_BO_PG_CONNECT_TIMEOUT_S = 5;

class TBoPgStore : public TBoSqlStore {
 public:
  TBoPgStore();
  ~TBoPgStore() override;

  const char* Engine() const override { return "postgresql"; }
  // False only for a database this program cannot use (a newer schema, a failed migration); an
  // unreachable server is tried again.
  bool Open(const std::string& Target) override;
  bool Reachable() const override { return fConn != nullptr; }
  int64_t Maintain() override;

 protected:
  std::unique_ptr<TStatement> Prepare(const char* Sql) override;
  void LastError(std::string& Message, bool& Retry) override;
  bool InTransaction() override;
  const char* BeginSql() const override { return "BEGIN"; }
  bool LockSeeding() override;
  bool Ready() override { return fConn != nullptr; }

 private:
  class TPgStatement;
  // A connection to fTarget: made (Blocking), or started for PQconnectPoll.
  pg_conn* StartConnection(bool Blocking);
  // Takes connection C (finished with on failure) and brings the schema up to date. False
  // with Why set: Fatal when the database cannot be used by this program (retrying will not
  // help).
  bool Connected(pg_conn* C, std::string& Why, bool& Fatal);
  bool Migrate(std::string& Why, bool& Fatal);
  // Runs constant SQL (no outside value) on the connection; false with Why set.
  bool Run(const char* Sql, std::string& Why);
  // The connection is gone: every call fails until Maintain connects again.
  void Lost(const std::string& Why);
  void Remember(const std::string& Message, const std::string& State);

  std::string fTarget;
  pg_conn* fConn = nullptr;
  // An attempt in progress (Maintain), since when, for how long at most, and what it waits for.
  pg_conn* fPending = nullptr;
  int64_t fPendingSinceMs = 0;
  int64_t fPendingTimeoutMs = 0;
  int fPendingWants = 0;
  uint64_t fConnection = 0;  // counts the connections made: statements are prepared per one
  uint64_t fNextName = 0;
  std::string fLastMessage;
  std::string fLastState;  // SQLSTATE of the last failure
  // Away: since when (wall and steady clocks), the next attempt and the back-off.
  bool fDown = false;
  int64_t fDownWallMs = 0;
  int64_t fDownSteadyMs = 0;
  int64_t fRetryAtMs = 0;
  int64_t fBackoffMs = CONST_BO_PG_RETRY_FIRST_MS;
  std::string fDownReason;
};
