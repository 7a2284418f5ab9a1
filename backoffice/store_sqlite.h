// The store on SQLite: one file in the data directory, opened by one back-office process (the
// default engine; nothing to set up).
#pragma once
#include <string>

#include "store_sql.h"

struct sqlite3;

class TBoSqliteStore : public TBoSqlStore {
 public:
  TBoSqliteStore();
  ~TBoSqliteStore() override;

  const char* Engine() const override { return "sqlite"; }
  // Target: the database file, created with its tables when missing.
  bool Open(const std::string& Target) override;

 protected:
  std::unique_ptr<TStatement> Prepare(const char* Sql) override;
  void LastError(std::string& Message, bool& Retry) override;
  bool InTransaction() override;
  const char* BeginSql() const override { return "BEGIN IMMEDIATE"; }

 private:
  class TSqliteStatement;
  bool Exec(const char* Sql);
  bool Migrate();

  sqlite3* fDb = nullptr;
};
