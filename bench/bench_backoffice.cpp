// The station against the reference back office over real loopback UDP: the back office
// process (tavelo_backoffice, 100,000 generated articles, any free ports) is started once;
// each iteration creates a TTavelo_Form whose Data/Parametres.ini points at it (offscreen,
// Qt timers) and runs the event loop until the window leaves red, i.e. from the
// "GRILLEARTICLESTAVELO" request to the whole list loaded. Real time; every wait is bounded.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_common.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"
#include "qtimer_adapter.h"
#include "tavelo_unit.h"

namespace {

constexpr int kStartTimeoutMs = 120000;  // generating and storing the catalogue
constexpr int kLoadTimeoutMs = 30000;    // one catalogue over UDP

// The back office process with its data in a temporary directory; the catalogue is only the
// generated articles (empty sample files), so the station must hold exactly kArticles rows.
class TBackOffice {
 public:
  bool Start(std::string& Error) {
    if (!fDir.isValid()) return Fail(Error, "no temporary directory");
    const QString samples = fDir.filePath("samples");
    QDir().mkpath(samples);
    for (const char* name : {"articles.txt", "invoices.txt", "stock_control.txt", "recorded.txt"}) {
      QFile f(samples + "/" + name);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail(Error, "no samples");
    }
    const QString out = fDir.filePath("backoffice.out");
    fProcess.setStandardOutputFile(out);
    fProcess.setStandardErrorFile(fDir.filePath("backoffice.err"));
    fProcess.start(TAVELO_BACKOFFICE_EXE,
                   {"--articles-port", "0", "--gestion-port", "0", "--compta-port", "0", "--data",
                    fDir.filePath("data"), "--samples", samples, "--generate-articles",
                    QString::number(kArticles)});
    if (!fProcess.waitForStarted(10000)) return Fail(Error, "tavelo_backoffice did not start");
    // Its first stdout line: LISTENING articles=P gestion=P compta=P
    const QRegularExpression re("^LISTENING articles=(\\d+) gestion=(\\d+) compta=(\\d+)");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kStartTimeoutMs) {
      if (fProcess.state() == QProcess::NotRunning)
        return Fail(Error, "tavelo_backoffice stopped: see " + fDir.filePath("backoffice.err"));
      QFile f(out);
      const QByteArray line = f.open(QIODevice::ReadOnly) ? f.readLine() : QByteArray();
      if (line.endsWith('\n')) {
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(line));
        if (!m.hasMatch()) return Fail(Error, "unexpected first line of tavelo_backoffice");
        for (int i = 0; i < 3; ++i) Ports[i] = m.captured(i + 1).toInt();
        return true;
      }
      QThread::msleep(20);
    }
    return Fail(Error, "tavelo_backoffice did not listen in time");
  }

  ~TBackOffice() {
    if (fProcess.state() == QProcess::NotRunning) return;
    fProcess.terminate();
    if (!fProcess.waitForFinished(5000)) {
      fProcess.kill();
      fProcess.waitForFinished(5000);
    }
  }

  int Ports[3] = {0, 0, 0};

 private:
  bool Fail(std::string& Error, const QString& Why) {
    Error = Why.toStdString();
    return false;
  }
  QTemporaryDir fDir;
  QProcess fProcess;
};

std::unique_ptr<TBackOffice> gBackOffice;
std::string gBackOfficeError;

// ./Data/ in the working directory: the back office's ports, the reference tables.
// Runs the event loop until the form leaves red or the time is out.
bool WaitLoaded(const TTavelo_Form& Form, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (Form.IsFormColorRed()) {
    const qint64 left = TimeoutMs - t.elapsed();
    if (left <= 0) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                    static_cast<int>(std::min<qint64>(left, 50)));
  }
  return true;
}

// Lets the replies in flight for a form that is gone reach nobody.
void Drain(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// From the form's creation (which queues "GRILLEARTICLESTAVELO") to the window leaving red.
void Station_ArticlesOverUdp_100000(benchmark::State& state) {
  if (!gBackOffice) {
    gBackOffice = std::make_unique<TBackOffice>();
    if (!gBackOffice->Start(gBackOfficeError) ||
        !WriteStationData(gBackOffice->Ports[0], gBackOffice->Ports[1], gBackOffice->Ports[2])) {
      if (gBackOfficeError.empty()) gBackOfficeError = "cannot write Data/";
    }
  }
  if (!gBackOfficeError.empty()) {
    state.SkipWithError(gBackOfficeError.c_str());
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    auto form = std::make_unique<TTavelo_Form>();
    if (!WaitLoaded(*form, kLoadTimeoutMs)) {
      state.SkipWithError("the window stayed red (article list not received in time)");
      break;
    }
    state.PauseTiming();
    rows = form->MyArticles_StringGrid->GetRowCount();
    form.reset();
    Drain(200);
    state.ResumeTiming();
    if (rows != kArticles + 1) {
      state.SkipWithError("article grid row count differs from 100,000 + title: part lost");
      break;
    }
  }
  state.counters["grid_rows"] = static_cast<double>(rows);
}
BENCHMARK(Station_ArticlesOverUdp_100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetMessageBox(&Box());
  SetTimerFactory(QTimerFactory());
  const int status = RunBenchmarks(argc, argv);
  gBackOffice.reset();
  SetTimerFactory({});
  SetMessageBox(nullptr);
  return status;
}
