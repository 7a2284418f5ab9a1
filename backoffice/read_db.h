// A read-only connection to a back office's database, for the questions asked beside the
// servers (status, recall) and for port-db's source: a SQLite file opened read-only, or a
// PostgreSQL database read in read-only transactions.
//
// One SQL text serves both engines where their dialects agree: parameters are written $1, $2...
// (bound by name on SQLite, by position on PostgreSQL; always bound, never pasted into the
// text), COALESCE rather than IFNULL, every sub-query in FROM named. Every column comes back as
// text, NULL as "".
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TBoReadDb {
 public:
  using TRow = std::vector<std::string>;
  // Called for every row; returns false to stop early (not an error).
  using TEachRow = std::function<bool(const TRow&)>;

  virtual ~TBoReadDb() = default;
  // "sqlite" or "postgresql".
  virtual const char* Engine() const = 0;
  // Runs Sql with Params bound to $1, $2...; false with Error set on a failure.
  virtual bool Each(const std::string& Sql, const std::vector<std::string>& Params,
                    const TEachRow& Row) = 0;
  // Every row at once (for answers of a handful of rows).
  bool Rows(const std::string& Sql, const std::vector<std::string>& Params, std::vector<TRow>& Out);
  // The first column of the first row; "" when no row. False on a failure.
  bool Value(const std::string& Sql, const std::vector<std::string>& Params, std::string& Out);
  // The reads between BeginSnapshot and EndSnapshot see the database of one moment.
  virtual bool BeginSnapshot() = 0;
  virtual void EndSnapshot() = 0;
  // Whether table Table has column Column (old SQLite files lack the newer columns).
  virtual bool HasColumn(const std::string& Table, const std::string& Column) = 0;
  const std::string& Error() const { return fError; }

 protected:
  std::string fError;
};

// Opens an existing SQLite file read-only (never creates one). Null with Error set.
std::unique_ptr<TBoReadDb> BoOpenReadSqlite(const std::string& Path, std::string& Error);
// Connects to PostgreSQL (a libpq connection string or URI); every transaction is read-only.
// Null with Error set (the server's own words).
std::unique_ptr<TBoReadDb> BoOpenReadPostgres(const std::string& ConnInfo, std::string& Error);
