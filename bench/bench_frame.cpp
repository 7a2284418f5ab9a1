// One frame per scan: the station window shown (offscreen), 100,000 articles, five followed
// invoices; the DataMatrix of a wanted article typed into BarCode_Edit, then a real Enter key
// event (press and release) sent to the entry field, and the events processed until the
// results grid's viewport has finished painting the verdict and no paint is left to do. The
// paint end is hooked by an event filter on that viewport that paints the event itself.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bo_formats.h"
#include "generator.h"
#include "lcommunicator_commands.h"
#include "ltrace_unit.h"
#include "qgrid_widget.h"
#include "tavelo_unit.h"

namespace {

constexpr int32_t kFollowedInvoices = 5;
constexpr int32_t kLinesPerInvoice = 20;
constexpr int kPaintTimeoutMs = 2000;

// Counts the paints of a widget; each paint is delivered here, to its end.
class TPaintEndFilter : public QObject {
 public:
  explicit TPaintEndFilter(QWidget* Target) : fTarget(Target) { fTarget->installEventFilter(this); }
  ~TPaintEndFilter() override { fTarget->removeEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != fTarget || event->type() != QEvent::Paint || fInside) return false;
    fInside = true;
    QCoreApplication::sendEvent(fTarget, event);  // the widget's own painting, done here
    fInside = false;
    ++paints;
    return true;
  }

 private:
  QWidget* fTarget;
  bool fInside = false;
};

struct TShownStation {
  TShownStation() {
    form = std::make_unique<TTavelo_Form>();
    form->resize(1024, 768);
    form->show();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, Payload());
    const std::vector<TBoArticle> catalogue = BoGenerateArticles(kArticles);
    for (int32_t i = 0; i < kFollowedInvoices; ++i) {
      const TBoInvoice f = BoGenerateInvoice(i, catalogue, kLinesPerInvoice);
      for (const TBoInvoiceLine& line : f.Lines)
        scans.push_back(
            QString::fromStdString(",010" + BoCip13FromCip7(line.Code) + "17271100" + "10LOT4711"));
      // Followed as a scan of its number follows it: asked for, then its reply.
      form->FacturesAttendues.push_back(f.Number);
      OnReceiveGestion(CMD_INFOFACTURE, BoInvoiceText(f));
    }
    Settle();
    filter = std::make_unique<TPaintEndFilter>(form->RechercheResults_StringGrid->viewport());
  }
  ~TShownStation() {
    filter.reset();
    form.reset();
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Enter on the entry field, then the events until a pass paints nothing more in the
  // results grid. False when the grid was not painted in time.
  bool Enter() {
    const int before = filter->paints;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(form->BarCode_Edit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(form->BarCode_Edit, &release);
    QElapsedTimer t;
    t.start();
    for (;;) {
      const int seen = filter->paints;
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      if (filter->paints > before && filter->paints == seen) return true;
      if (t.elapsed() > kPaintTimeoutMs) return false;
    }
  }
  std::unique_ptr<TTavelo_Form> form;
  std::unique_ptr<TPaintEndFilter> filter;
  // The DataMatrix of every invoice line, scanned in turn.
  std::vector<QString> scans;
  size_t next = 0;
  const QString& NextScan() { return scans[next++ % scans.size()]; }
};

void Station_ScanFrame_100000(benchmark::State& state) {
  TShownStation s;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.form->BarCode_Edit->setText(s.NextScan());
    TShownStation::Settle();
    state.ResumeTiming();
    if (!s.Enter()) {
      state.SkipWithError("the results grid was not painted after the scan");
      break;
    }
    state.PauseTiming();
    rows = s.form->MyRechercheResults_StringGrid->GetRowCount();
    state.ResumeTiming();
  }
  state.counters["results_rows"] = static_cast<double>(rows);
}
BENCHMARK(Station_ScanFrame_100000)->Unit(benchmark::kMillisecond);

// The scan must reach the results grid: the wanted article's invoice shown there.
bool Check() {
  TShownStation s;
  if (s.form->MyArticles_StringGrid->GetRowCount() != kArticles + 1 || s.form->IsFormColorRed())
    return false;
  if (s.form->FollowedFactures->GetCount() != kFollowedInvoices) return false;
  s.form->BarCode_Edit->setText(s.NextScan());
  if (!s.Enter()) return false;
  TMyStringGrid& results = *s.form->MyRechercheResults_StringGrid;
  for (int32_t r = 1; r < results.GetRowCount(); ++r)
    if (results.GetCell(3, r).rfind("FA", 0) == 0) return true;
  std::fprintf(stderr, "bench_frame: no invoice line in the results grid\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  return StationBenchmarkMain(argc, argv, Check);
}
