// PostgreSQL beside SQLite, for what several depots bring: the recall of one lot among many lot
// rows, on each engine, and port-db, the move of a depot's SQLite back office into PostgreSQL.
//   Recall_OneLot_Sqlite, Recall_OneLot_Pg: TBoQuery::Recall (what `tavelo_backoffice recall`
//     asks) of one lot picked at random among N lot rows of 41 invoices, each row with its
//     invoice. N = TAVELO_BENCH_LOT_ROWS, default 100,000 (10,000,000 for the figure of
//     docs/performance.md). The rows are made by the engine itself (a recursive query,
//     generate_series), not one by one.
//   PortDb_LotRows: BoPortDb of a SQLite back office of M lot rows (each with an invoice) into
//     a new database; M = TAVELO_BENCH_PORT_ROWS, default 100,000 (1,000,000 for the figure).
// The PostgreSQL cluster is a private one (tests/pg), durable settings (fsync on).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "port_db.h"
#include "port_db_command.h"
#include "query.h"
#include "store_sqlite.h"

namespace {

namespace fs = std::filesystem;
using tavelo::testpg::ExecSql;
using tavelo::testpg::TPgCluster;
using tavelo::testpg::TPgClusterOptions;

int64_t EnvRows(const char* Name, int64_t Default) {
  const char* v = std::getenv(Name);
  const int64_t n = v && *v ? std::atoll(v) : Default;
  return n > 0 ? n : Default;
}

// Every lot row names one of 41 invoices of the samples' numbering, with its customer.
constexpr const char* kInvoicesSql =
    "INSERT INTO invoices (number, date, client, societe, port) "
    "SELECT 'FA' || (37140 + x), '01/02/2026', 'CL' || (100 + x), 'PHARMACIE ' || x, 15 FROM ";

bool SqliteExec(sqlite3* Db, const std::string& Sql, std::string& Error) {
  char* msg = nullptr;
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  Error = msg ? msg : "sqlite";
  sqlite3_free(msg);
  return false;
}

// A back office's SQLite file of Rows lot rows, built by SQLite itself.
bool MakeSqlite(const std::string& Path, int64_t Rows, std::string& Error) {
  {
    TBoSqliteStore store;  // the servers' schema
    store.SetDepot("bench");
    if (!store.Open(Path)) {
      Error = store.Error();
      return false;
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(Path.c_str(), &db);
  const std::string n = std::to_string(Rows);
  const bool ok =
      SqliteExec(db, "PRAGMA synchronous = OFF; BEGIN", Error) &&
      SqliteExec(db,
                 std::string("WITH RECURSIVE g(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM g WHERE "
                             "x < 40) ") +
                     kInvoicesSql + "g",
                 Error) &&
      SqliteExec(db,
                 "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " + n +
                     ") INSERT INTO lots (code, designation, lot, peremption, factures, peer, at, "
                     "station, depot) SELECT '34009' || (3000000 + x % 100000), 'ARTICLE ' || (x "
                     "% 100000), 'LOT' || x, '2030/12/31', 'FA' || (37140 + x % 41), "
                     "'127.0.0.1:40000', '2026-01-01 00:00:00', '', 'bench' FROM g",
                 Error) &&
      SqliteExec(db, "INSERT INTO lot_invoices (lot_id, number) SELECT id, factures FROM lots",
                 Error) &&
      SqliteExec(db, "COMMIT; ANALYZE", Error);
  sqlite3_close(db);
  return ok;
}

// The same rows in a PostgreSQL database with the servers' schema.
bool MakePg(const std::string& ConnInfo, int64_t Rows, std::string& Error) {
  if (!BoPortPrepareTarget(ConnInfo, Error)) return false;
  try {
    const std::string n = std::to_string(Rows);
    ExecSql(ConnInfo, std::string(kInvoicesSql) + "generate_series(0, 40) AS x");
    ExecSql(ConnInfo,
            "INSERT INTO lots (code, designation, lot, peremption, factures, peer, at, station, "
            "depot) SELECT '34009' || (3000000 + x % 100000), 'ARTICLE ' || (x % 100000), 'LOT' "
            "|| x, '2030/12/31', 'FA' || (37140 + x % 41), '127.0.0.1:40000', '2026-01-01 "
            "00:00:00', '', 'depot' || (x % 4) FROM generate_series(1, " +
                n + ") AS x");
    ExecSql(ConnInfo, "INSERT INTO lot_invoices (lot_id, number) SELECT id, factures FROM lots");
    ExecSql(ConnInfo, "VACUUM ANALYZE");
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
  return true;
}

// The cluster and the data, made once.
struct TData {
  std::unique_ptr<TPgCluster> Cluster;
  std::string Dir;
  std::string Error;
  int64_t LotRows = 0, PortRows = 0;
  std::string RecallDb, PortSource;
  bool RecallSqliteMade = false, RecallPgMade = false, PortSourceMade = false;

  bool Start() {
    if (Cluster || !Error.empty()) return Error.empty();
    LotRows = EnvRows("TAVELO_BENCH_LOT_ROWS", 100000);
    PortRows = EnvRows("TAVELO_BENCH_PORT_ROWS", 100000);
    char dir[] = "/tmp/tavelo_bench_pg_XXXXXX";
    if (!mkdtemp(dir)) {
      Error = "no temporary directory";
      return false;
    }
    Dir = dir;
    try {
      TPgClusterOptions o;
      o.durable = true;
      Cluster = std::make_unique<TPgCluster>(o);
    } catch (const std::exception& e) {
      Error = e.what();
    }
    return Error.empty();
  }
  ~TData() {
    Cluster.reset();
    std::error_code ec;
    if (!Dir.empty()) fs::remove_all(Dir, ec);
  }
};
TData gData;

std::string LotName(std::mt19937_64& Random) {
  return "LOT" +
         std::to_string(1 + static_cast<int64_t>(Random() % static_cast<uint64_t>(gData.LotRows)));
}

void RecallBench(benchmark::State& State, bool Pg) {
  if (!gData.Start()) {
    State.SkipWithError(gData.Error.c_str());
    return;
  }
  TBoQuery q;
  const std::string sqlite = gData.Dir + "/recall.sqlite";
  std::string error;
  if (Pg) {
    if (!gData.RecallPgMade) {
      gData.RecallDb = gData.Cluster->ConnInfo(gData.Cluster->CreateDatabase("recall"));
      if (!MakePg(gData.RecallDb, gData.LotRows, error)) {
        State.SkipWithError(error.c_str());
        return;
      }
      gData.RecallPgMade = true;
    }
    if (!q.OpenPostgres(gData.RecallDb)) error = q.Error();
  } else {
    if (!gData.RecallSqliteMade) {
      if (!MakeSqlite(sqlite, gData.LotRows, error)) {
        State.SkipWithError(error.c_str());
        return;
      }
      gData.RecallSqliteMade = true;
    }
    if (!q.Open(sqlite)) error = q.Error();
  }
  if (!error.empty()) {
    State.SkipWithError(error.c_str());
    return;
  }
  std::mt19937_64 random(42);
  std::vector<TBoRecallRow> rows;
  for (auto _ : State) {
    const std::string lot = LotName(random);
    if (!q.Recall(lot, "", rows) || rows.size() != 1 || rows[0].Client.empty()) {
      State.SkipWithError(("recall of " + lot + " did not give its one row: " + q.Error()).c_str());
      return;
    }
  }
  State.counters["lot_rows"] = static_cast<double>(gData.LotRows);
}

void Recall_OneLot_Sqlite(benchmark::State& State) {
  RecallBench(State, false);
}
void Recall_OneLot_Pg(benchmark::State& State) {
  RecallBench(State, true);
}
BENCHMARK(Recall_OneLot_Sqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Recall_OneLot_Pg)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PortDb_LotRows(benchmark::State& State) {
  if (!gData.Start()) {
    State.SkipWithError(gData.Error.c_str());
    return;
  }
  std::string error;
  const std::string dir = gData.Dir + "/port";
  if (!gData.PortSourceMade) {
    fs::create_directories(dir);
    if (!MakeSqlite(dir + "/tavelo_backoffice.sqlite", gData.PortRows, error)) {
      State.SkipWithError(error.c_str());
      return;
    }
    gData.PortSourceMade = true;
  }
  TBoPortResult result;
  double seconds = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TBoPortOptions o;
    o.SourcePath = dir + "/tavelo_backoffice.sqlite";
    o.Target = gData.Cluster->ConnInfo(gData.Cluster->CreateDatabase("port"));
    o.Depot = "bench";
    const bool prepared = BoPortPrepareTarget(o.Target, error);
    State.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!prepared || !BoPortDb(o, result, error) || !result.CountsMatch()) {
      State.SkipWithError(("port-db: " + error).c_str());
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  State.counters["lot_rows"] = static_cast<double>(gData.PortRows);
  State.counters["rows_per_s"] = static_cast<double>(result.RowsCopied) / seconds;
}
BENCHMARK(PortDb_LotRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
