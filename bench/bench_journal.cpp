// The desk journal read back by tavelo_resend: a range of any length costs what the directory
// holds, not one look-up per day of the range.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ljournal_unit.h"

namespace {

namespace fs = std::filesystem;

// The whole calendar (years 0001 to 9999) over a directory of a week's journals.
void Journal_SelectAllYears_WeekOfJournals(benchmark::State& state) {
  char name[] = "/tmp/bench_journal_XXXXXX";
  const fs::path dir = mkdtemp(name);
  TDateTime from = 0, to = 0, day = 0;
  ParseJournalTime("0001-01-01", from);
  ParseJournalTime("9999-12-31 23:59:59.999", to);
  ParseJournalTime("2026-12-10", day);
  for (int i = 0; i < 7; ++i) {
    TDeskJournal journal(dir.string(), 100000);
    journal.Record(
        {day + i + 0.5, "gestion", "ADDCIP13", "répond", false, "3226880;3400932268801"});
  }
  size_t found = 0;
  for (auto _ : state) {
    found = SelectJournalEntries(dir.string(), from, to, "gestion", {}, true).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = static_cast<double>(found);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(Journal_SelectAllYears_WeekOfJournals)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
