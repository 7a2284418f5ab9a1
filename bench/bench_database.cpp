// Flat-file table: loading a 10,000-row, 3-field table, and exact and pattern queries on it.
// The table file is generated (always the same) in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ldatabase_unit.h"
#include "lregex_unit.h"
#include "lstring_manager_unit.h"

namespace {

constexpr int kRows = 10000;

// Article codes, designations and laboratories, as in a reference table.
struct TTable {
  std::filesystem::path dir;
  std::string file;
  std::vector<std::string> codes, designations;
};

std::string MakeDesignation(uint32_t& seed) {
  static const char* const kNames[] = {"DOLIPRANE", "DAFALGAN", "EFFERALGAN", "SPASFON",
                                       "GAVISCON",  "SMECTA",   "HUMEX",      "ADVIL",
                                       "NUROFEN",   "MAALOX",   "STREPSILS",  "VOLTARENE"};
  static const char* const kForms[] = {"CPR", "GELULE", "SACHET", "SIROP", "SUPPO", "GEL"};
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;  // fixed sequence: the same table every run
    return (seed >> 8) % n;
  };
  return std::string(kNames[next(12)]) + " " + std::to_string(50 * (1 + next(20))) + "MG " +
         kForms[next(6)] + " BTE " + std::to_string(4 * (1 + next(10))) + " LOT" +
         std::to_string(next(100000));
}

const TTable& Table() {
  static const TTable table = [] {
    TTable t;
    std::error_code ec;
    t.dir = std::filesystem::temp_directory_path(ec) /
            ("tavelo_bench_database_" + std::to_string(::getpid()));
    std::filesystem::create_directories(t.dir, ec);
    t.file = (t.dir / "Articles.db").string();
    std::ofstream out(t.file, std::ios::binary);
    out << "Code;Designation;Laboratoire\r\n";
    uint32_t seed = 20261216;
    static const char* const kLabs[] = {"SANOFI", "UPSA", "BAYER", "BIOGARAN", "MYLAN"};
    for (int i = 0; i < kRows; ++i) {
      const std::string code = std::to_string(3000000 + (i * 7919) % 1000000);
      const std::string designation = MakeDesignation(seed);
      out << code << ';' << designation << ';' << kLabs[i % 5] << "\r\n";
      t.codes.push_back(code);
      t.designations.push_back(designation);
    }
    return t;
  }();
  return table;
}

void Database_Load_10000rows(benchmark::State& state) {
  const TTable& t = Table();
  for (auto _ : state) {
    TMyDatabase db(t.file);
    benchmark::DoNotOptimize(db.DataCountWithDeleted());
  }
  TMyDatabase db(t.file);
  if (db.DataCountWithDeleted() != kRows || db.DataFieldCount() != 3) {
    state.SkipWithError("the table did not load");
  }
}
BENCHMARK(Database_Load_10000rows)->Unit(benchmark::kMillisecond);

TMyDatabase& LoadedTable() {
  static TMyDatabase db(Table().file);
  return db;
}

void Database_QueryExact(benchmark::State& state) {
  TMyDatabase& db = LoadedTable();
  const std::vector<std::string>& codes = Table().codes;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    db.Query("Code", codes[i++ % codes.size()], QMEXACT);
    found += db.QueryGetResultCount() >= 1;
  }
  if (found != i) state.SkipWithError("an exact query missed its row");
}
BENCHMARK(Database_QueryExact)->Unit(benchmark::kMicrosecond);

// A whole-value pattern, as the value rules ask the reference tables.
void Database_QueryRegexp_10000rows(benchmark::State& state) {
  TMyDatabase& db = LoadedTable();
  const std::vector<std::string>& designations = Table().designations;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::string pattern = "^" + RegexEscape(designations[(i++ * 37) % kRows]) + "$";
    db.Query("Designation", pattern, QMREGEXP);
    found += db.QueryGetResultCount() >= 1;
  }
  if (found != i) state.SkipWithError("a pattern query missed its row");
}
BENCHMARK(Database_QueryRegexp_10000rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  EnsureStringManager();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Table().dir, ec);
  return 0;
}
