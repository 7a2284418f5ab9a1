// Trace window: the cost of a traced line and a warning's save, with a short trace and with a
// long one. The trace keeps every line; neither cost may grow with it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <string>

#include "qtrace_form.h"

namespace {

// A scan's worth of reports: five lines, then a warning (two lines and a save).
void LineAndWarning(benchmark::State& state, int64_t lines) {
  auto form = std::make_unique<TTrace_Form>();  // shown, as at the station
  Trace_Form = form.get();
  for (int64_t i = 0; i < lines; ++i) M->Mess("Envoi Requete ID ARTICLESCAN Message", i);
  M->Save();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) M->Mess("Envoi Requete ID ARTICLESCAN Message 3295450");
    M->Warning("TStringManager.MyStrToInt : x is not an integer");
    QCoreApplication::processEvents();  // the event loop's turn after the handler
  }
  Trace_Form = nullptr;
}

void Trace_LineAndWarning_1000lines(benchmark::State& state) {
  LineAndWarning(state, 1000);
}
BENCHMARK(Trace_LineAndWarning_1000lines)->Unit(benchmark::kMicrosecond);

void Trace_LineAndWarning_200000lines(benchmark::State& state) {
  LineAndWarning(state, 200000);
}
BENCHMARK(Trace_LineAndWarning_200000lines)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
