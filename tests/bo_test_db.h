// A fresh back-office database of either engine for one test case, and what the tests read or
// hold in it from a connection of their own: a SQLite file in a temporary directory, or a new
// database of the binary's private PostgreSQL cluster (tests/pg/pg_cluster.h).
#pragma once
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "store.h"
#include "temp_dir.h"

// Rows of a query on a SQLite file, on a read-only connection of its own, every column as
// text joined by "|" (NULL as "").
inline std::vector<std::string> SqliteRows(const std::filesystem::path& File,
                                           const std::string& Sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(File.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << Sql;
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) row += "|";
        const unsigned char* t = sqlite3_column_text(st, c);
        row += t ? reinterpret_cast<const char*>(t) : "";
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

class TBoTestDb {
 public:
  virtual ~TBoTestDb() = default;
  // A fresh database of Engine.
  static std::unique_ptr<TBoTestDb> Make(TBoEngine Engine);

  TBoEngine Engine() const { return fEngine; }
  // What the store opens: the file, or the connection string.
  virtual std::string Target() const = 0;
  // A store of this database, opened, for Depot.
  std::unique_ptr<TBoStore> Open(const std::string& Depot = "") const {
    std::unique_ptr<TBoStore> store = BoNewStore(fEngine);
    store->SetDepot(Depot);
    EXPECT_TRUE(store->Open(Target())) << store->Error();
    return store;
  }
  // Rows of a query, every column as text joined by "|" (NULL as "").
  virtual std::vector<std::string> Rows(const std::string& Sql) = 0;
  std::string One(const std::string& Sql) {
    const std::vector<std::string> r = Rows(Sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
  // Holds off every report (facts, scans) from another connection until ReleaseWrites; reads
  // still go through.
  virtual void HoldWrites() = 0;
  virtual void ReleaseWrites() = 0;

 protected:
  explicit TBoTestDb(TBoEngine Engine) : fEngine(Engine) {}

 private:
  TBoEngine fEngine;
};

class TBoSqliteTestDb : public TBoTestDb {
 public:
  TBoSqliteTestDb() : TBoTestDb(TBoEngine::Sqlite) {
    fFile = fDir.Path() / CONST_BO_DATABASE_FILENAME;
  }
  ~TBoSqliteTestDb() override {
    if (fHolder) sqlite3_close(fHolder);
  }
  std::string Target() const override { return fFile.string(); }
  std::vector<std::string> Rows(const std::string& Sql) override { return SqliteRows(fFile, Sql); }
  void HoldWrites() override {
    ASSERT_EQ(sqlite3_open(fFile.c_str(), &fHolder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(fHolder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void ReleaseWrites() override {
    ASSERT_EQ(sqlite3_exec(fHolder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(fHolder);
    fHolder = nullptr;
  }
  const std::filesystem::path& File() const { return fFile; }

 private:
  TTempDir fDir{"bo_db"};
  std::filesystem::path fFile;
  sqlite3* fHolder = nullptr;
};

class TBoPgTestDb : public TBoTestDb {
 public:
  // A new database of Cluster (the binary's shared one by default).
  explicit TBoPgTestDb(tavelo::testpg::TPgCluster& Cluster = tavelo::testpg::TPgCluster::Shared())
      : TBoTestDb(TBoEngine::Postgresql), fCluster(Cluster) {
    fConnInfo = fCluster.ConnInfo(fCluster.CreateDatabase("bo"));
  }
  ~TBoPgTestDb() override {
    if (fHolder) PQfinish(fHolder);
  }
  std::string Target() const override { return fConnInfo; }
  std::vector<std::string> Rows(const std::string& Sql) override {
    std::vector<std::string> out;
    PGconn* c = PQconnectdb(fConnInfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      ADD_FAILURE() << PQerrorMessage(c);
      PQfinish(c);
      return out;
    }
    PGresult* r = PQexec(c, Sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << PQresultErrorMessage(r) << "\n" << Sql;
    } else {
      for (int i = 0; i < PQntuples(r); ++i) {
        std::string row;
        for (int col = 0; col < PQnfields(r); ++col) {
          if (col) row += "|";
          row += PQgetvalue(r, i, col);
        }
        out.push_back(row);
      }
    }
    PQclear(r);
    PQfinish(c);
    return out;
  }
  void HoldWrites() override {
    fHolder = PQconnectdb(fConnInfo.c_str());
    ASSERT_EQ(PQstatus(fHolder), CONNECTION_OK) << PQerrorMessage(fHolder);
    PGresult* r = PQexec(fHolder,
                         "BEGIN; LOCK TABLE facts, article_scans, lots, article_cip13, "
                         "barcode_changes IN EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
  }
  void ReleaseWrites() override {
    PGresult* r = PQexec(fHolder, "COMMIT");
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(fHolder);
    fHolder = nullptr;
  }
  tavelo::testpg::TPgCluster& Cluster() { return fCluster; }

 private:
  tavelo::testpg::TPgCluster& fCluster;
  std::string fConnInfo;
  PGconn* fHolder = nullptr;
};

inline std::unique_ptr<TBoTestDb> TBoTestDb::Make(TBoEngine Engine) {
  if (Engine == TBoEngine::Postgresql) return std::make_unique<TBoPgTestDb>();
  return std::make_unique<TBoSqliteTestDb>();
}

// The engines a value-parameterised case runs on, named in the case's name.
inline const auto kBoEngines = ::testing::Values(TBoEngine::Sqlite, TBoEngine::Postgresql);
inline std::string BoEngineName(const ::testing::TestParamInfo<TBoEngine>& Info) {
  return Info.param == TBoEngine::Sqlite ? "Sqlite" : "Postgresql";
}
