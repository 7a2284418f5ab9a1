// The station with a wholesaler's catalogue: the 100,000-article list reply handed to
// OnReceiveArticles of a real TTavelo_Form (offscreen, its links on loopback ports where no
// server answers, manual timers), against a bare split of the same payload; then the key
// handler's whole work for the DataMatrix scan of a known article on that form.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "bo_formats.h"
#include "generator.h"
#include "lcommunicator_commands.h"
#include "ltrace_unit.h"
#include "tavelo_unit.h"

namespace {

// The station's first catalogue: a new form each time (made and released outside the timing).
void Station_ReceiveArticles_100000(benchmark::State& state) {
  const std::string& payload = Payload();
  for (auto _ : state) {
    state.PauseTiming();
    auto form = std::make_unique<TTavelo_Form>();
    Box().texts.clear();
    state.ResumeTiming();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, payload);
    state.PauseTiming();
    benchmark::DoNotOptimize(form->MyArticles_StringGrid->GetRowCount());
    form.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakRssMB();
}
BENCHMARK(Station_ReceiveArticles_100000)->Unit(benchmark::kMillisecond);

// The floor: the same payload split on ";" into views.
void Station_Split_100000(benchmark::State& state) {
  const std::string& payload = Payload();
  for (auto _ : state) {
    const std::vector<std::string_view> fields = SplitViews(payload);
    benchmark::DoNotOptimize(fields.data());
  }
}
BENCHMARK(Station_Split_100000)->Unit(benchmark::kMillisecond);

// Enter after the DataMatrix of the last article, typed into the entry field: lookups,
// product check rows, expiry judgement, requests queued (no followed invoice).
void Station_ScanDataMatrix(benchmark::State& state) {
  auto form = std::make_unique<TTavelo_Form>();
  OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, Payload());
  const QString scan = QString::fromStdString(
      ",010" + BoCip13FromCip7(BoGenerateArticle(kArticles - 1).Code) + "17271100" + "10LOT4711");
  for (auto _ : state) {
    form->BarCode_Edit->setText(scan);
    char key = 13;
    form->BarCode_EditKeyPress(form->BarCode_Edit, key);
  }
  state.counters["results_rows"] = form->MyRechercheResults_StringGrid->GetRowCount();
}
BENCHMARK(Station_ScanDataMatrix)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return StationBenchmarkMain(argc, argv, [] {
    // The form must hold the catalogue, and find the scanned article.
    auto form = std::make_unique<TTavelo_Form>();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, Payload());
    if (form->MyArticles_StringGrid->GetRowCount() != kArticles + 1 || form->IsFormColorRed())
      return false;
    return !BCM->GetCIPCode(BoGenerateArticle(kArticles - 1).Code, false).empty();
  });
}
