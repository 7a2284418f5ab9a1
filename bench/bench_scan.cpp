// Decoder lookups on the 100,000-row article grid of the station (Qt widget, offscreen and
// hidden, loaded from the generated "GRILLEARTICLESTAVELO" payload):
// - the DataMatrix of a known article (the last one, the farthest from the top);
// - the whole lookup work of a DataMatrix scan in the dispatcher: IsACIP, GetCIPCode with
//   history twice, and the article rows sought by FindCellsBeginsBy on "code" twice;
// - a 13-digit barcode that no article has: both exact searches of "code", then the
//   containment search over every "code-barre" cell;
// - the product check's FindCellsBeginsBy alone;
// - Enter after the GS1 DataMatrix of a serialised pack (serial first, group separators,
//   expiry last) in the entry field of a real station window holding the same catalogue:
//   the key handler's whole work (offscreen, links on loopback ports nobody serves).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <memory>
#include <string>

#include "bench_common.h"
#include "bo_formats.h"
#include "generator.h"
#include "lbarcode_unit.h"
#include "lcommunicator_commands.h"
#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "qgrid_widget.h"
#include "tavelo_unit.h"

namespace {

struct TStation {
  TStation() {
    widget = std::make_unique<TQStringGrid>();
    widget->resize(128, 392);
    grid = std::make_unique<TMyStringGrid>(widget.get(), nullptr);
    grid->SetColCount(4);
    grid->SetFixedCols(1);
    grid->SetTitles("code;designation;code-barre");
    grid->LoadLinesFromString(Payload(), ';');
    decoder = std::make_unique<TBarCodeManager>(grid.get());
  }
  ~TStation() {
    decoder.reset();
    grid.reset();
  }
  std::unique_ptr<TQStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
  std::unique_ptr<TBarCodeManager> decoder;
};

TStation& Station() {
  static TStation s;
  return s;
}

const TBoArticle& LastArticle() {
  static const TBoArticle a = BoGenerateArticle(kArticles - 1);
  return a;
}

// The DataMatrix of a pack of the last article: 01 + "0" + CIP13, 17 + expiry, 10 + lot.
const std::string& KnownDataMatrix() {
  static const std::string dm =
      "010" + BoCip13FromCip7(LastArticle().Code) + "17271100" + "10" + "LOT4711";
  return dm;
}

// 13 digits beginning "340" that are neither a code, nor carry one, nor sit in any barcode.
const std::string kUnknown13 = "3400000000017";

void Scan_DataMatrixKnown(benchmark::State& state) {
  TBarCodeManager& bcm = *Station().decoder;
  const std::string& dm = KnownDataMatrix();
  for (auto _ : state) benchmark::DoNotOptimize(bcm.GetCIPCode(dm, false));
}
BENCHMARK(Scan_DataMatrixKnown)->Unit(benchmark::kMicrosecond);

void Scan_DataMatrixKnownPath(benchmark::State& state) {
  TStation& s = Station();
  const std::string& dm = KnownDataMatrix();
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.decoder->IsACIP(dm));
    const std::string a = s.decoder->GetCIPCode(dm, true);
    benchmark::DoNotOptimize(s.decoder->GetCIPCode(dm, true));
    for (int i = 0; i < 2; ++i) {
      TGridResultList rows;
      s.grid->FindCellsBeginsBy(a, &rows, "code");
      benchmark::DoNotOptimize(rows.GetCount());
    }
  }
}
BENCHMARK(Scan_DataMatrixKnownPath)->Unit(benchmark::kMicrosecond);

void Scan_UnknownBarcode13(benchmark::State& state) {
  TBarCodeManager& bcm = *Station().decoder;
  for (auto _ : state) benchmark::DoNotOptimize(bcm.GetCIPCode(kUnknown13, false));
}
BENCHMARK(Scan_UnknownBarcode13)->Unit(benchmark::kMicrosecond);

void Scan_ArticleRowsBeginsBy(benchmark::State& state) {
  TStation& s = Station();
  for (auto _ : state) {
    TGridResultList rows;
    s.grid->FindCellsBeginsBy(LastArticle().Code, &rows, "code");
    benchmark::DoNotOptimize(rows.GetCount());
  }
}
BENCHMARK(Scan_ArticleRowsBeginsBy)->Unit(benchmark::kMicrosecond);

// The station window, released by main while the application still exists.
std::unique_ptr<TTavelo_Form>& FormHolder() {
  static std::unique_ptr<TTavelo_Form> form;
  return form;
}

// The station window with the catalogue loaded, made once.
TTavelo_Form& Form() {
  std::unique_ptr<TTavelo_Form>& form = FormHolder();
  if (!form) {
    form = std::make_unique<TTavelo_Form>();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, Payload());
  }
  return *form;
}

// The pack of the last article as the scanner types it: serial, lot, then expiry.
const QString& SerialisedScan() {
  static const QString scan =
      QString::fromStdString(",010" + BoCip13FromCip7(LastArticle().Code) + "21SN4711X" + "\x1d" +
                             "10LOT4711" + "\x1d" + "17271100");
  return scan;
}

void Scan_Gs1DataMatrixKeyHandler(benchmark::State& state) {
  TTavelo_Form& form = Form();
  for (auto _ : state) {
    form.BarCode_Edit->setText(SerialisedScan());
    char key = 13;
    form.BarCode_EditKeyPress(form.BarCode_Edit, key);
  }
}
BENCHMARK(Scan_Gs1DataMatrixKeyHandler)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A window outliving the application crashes the exit.
  struct TReleaseForm {
    ~TReleaseForm() { FormHolder().reset(); }
  } releaseForm;
  EnsureMessenger();
  EnsureStringManager();
  // The lookups must give the answers named above.
  TStation& s = Station();
  if (s.grid->GetRowCount() != kArticles + 1) return 1;
  if (s.decoder->GetCIPCode(KnownDataMatrix(), false) != LastArticle().Code) return 1;
  if (!s.decoder->GetCIPCode(kUnknown13, false).empty()) return 1;
  TGridResultList rows;
  s.grid->FindCellsContains(kUnknown13, &rows, "code-barre");
  s.grid->FindCellsContains(kUnknown13.substr(5, 7), &rows, "code");
  if (rows.GetCount() != 0) return 1;
  s.grid->FindCellsBeginsBy(LastArticle().Code, &rows, "code");
  if (rows.GetCount() != 1 || rows.At(0)->Val2 != kArticles) return 1;
  // The station finds the article of the serialised pack and reads its serial.
  SetMessageBox(&Box());
  if (!WriteStationData()) return 1;
  TTavelo_Form& form = Form();
  if (form.MyArticles_StringGrid->GetRowCount() != kArticles + 1) return 1;
  form.BarCode_Edit->setText(SerialisedScan());
  if (form.BarCode_Edit->text() != SerialisedScan()) return 1;
  char key = 13;
  form.BarCode_EditKeyPress(form.BarCode_Edit, key);
  if (TTavelo_Form::Caption(form.MultiCode_Label) != LastArticle().Code + "   N° de série SN4711X")
    return 1;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SetMessageBox(nullptr);
  return 0;
}
