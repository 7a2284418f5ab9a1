// Grid wrapper: the 100,000-article list ("GRILLEARTICLESTAVELO" payload, about 6 MB) loaded
// by LoadLinesFromString into the article grid as the station sets it up (4 columns, one fixed,
// titled), over the in-memory widget and over the Qt widget (offscreen, hidden like the
// station's article grid); and, as the floor, a bare split of the same payload on ";".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "generator.h"
#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "qgrid_widget.h"

namespace {

// The article grid of the station: 4 columns with one fixed, the three titles.
template <typename Widget>
struct TArticleGrid {
  TArticleGrid() {
    widget = std::make_unique<Widget>();
    grid = std::make_unique<TMyStringGrid>(widget.get(), nullptr);
    grid->SetColCount(4);
    grid->SetFixedCols(1);
    grid->SetTitles("code;designation;code-barre");
  }
  ~TArticleGrid() { grid.reset(); }
  std::unique_ptr<Widget> widget;
  std::unique_ptr<TMyStringGrid> grid;
};

std::unique_ptr<TArticleGrid<TQStringGrid>> NewQtGrid() {
  auto g = std::make_unique<TArticleGrid<TQStringGrid>>();
  g->widget->resize(128, 392);
  return g;
}

// A first load into a new grid, as the station's first reply.
template <typename Widget>
void LoadIntoNewGrid(benchmark::State& state) {
  const std::string& payload = Payload();
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<TArticleGrid<Widget>>();
    state.ResumeTiming();
    g->grid->LoadLinesFromString(payload, ';');
    state.PauseTiming();
    benchmark::DoNotOptimize(g->grid->GetRowCount());
    g.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = PeakRssMB();
}

void Grid_LoadMemory_100000articles(benchmark::State& state) {
  LoadIntoNewGrid<TMemoryStringGrid>(state);
}
BENCHMARK(Grid_LoadMemory_100000articles)->Unit(benchmark::kMillisecond);

void Grid_LoadQt_100000articles(benchmark::State& state) {
  LoadIntoNewGrid<TQStringGrid>(state);
}
BENCHMARK(Grid_LoadQt_100000articles)->Unit(benchmark::kMillisecond);

// A later reply replacing a loaded catalogue (the grid is cleared, then refilled).
void Grid_ReloadQt_100000articles(benchmark::State& state) {
  const std::string& payload = Payload();
  auto g = NewQtGrid();
  g->grid->LoadLinesFromString(payload, ';');
  for (auto _ : state) g->grid->LoadLinesFromString(payload, ';');
  benchmark::DoNotOptimize(g->grid->GetRowCount());
}
BENCHMARK(Grid_ReloadQt_100000articles)->Unit(benchmark::kMillisecond);

// The floor: the same payload split on ";" into views, nothing stored.
void Grid_Split_100000articles(benchmark::State& state) {
  const std::string& payload = Payload();
  for (auto _ : state) {
    const std::vector<std::string_view> fields = SplitViews(payload);
    benchmark::DoNotOptimize(fields.data());
  }
}
BENCHMARK(Grid_Split_100000articles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  EnsureMessenger();
  EnsureStringManager();
  // Both widgets must hold the catalogue, row for row.
  {
    TArticleGrid<TMemoryStringGrid> m;
    auto q = NewQtGrid();
    m.grid->LoadLinesFromString(Payload(), ';');
    q->grid->LoadLinesFromString(Payload(), ';');
    if (m.grid->GetRowCount() != kArticles + 1 || q->grid->GetRowCount() != kArticles + 1) return 1;
    const TBoArticle last = BoGenerateArticle(kArticles - 1);
    for (auto* g : {m.grid.get(), q->grid.get()}) {
      if (g->GetCell(1, kArticles) != last.Code || g->GetCell(2, kArticles) != last.Designation ||
          g->GetCell(3, kArticles) != last.Barcodes || g->GetCell(0, kArticles) != "100000")
        return 1;
    }
  }
  return RunBenchmarks(argc, argv);
}
