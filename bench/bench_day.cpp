// A working day at the desk: 10,000 scans in a row on one station window (offscreen, shown,
// 100,000 articles, five followed invoices) with the trace window open, each typed into
// BarCode_Edit and handed to the key handler: DataMatrix scans of invoice lines and of other
// articles, CIP7 codes typed by hand, invoice numbers and designation searches, mixed as a
// desk does. Counters: the CPU time of the first and of the last 1,000 scans, their ratio,
// and how much the resident memory grew over the day. The desk journal: its time per scan in
// the key handler (writing the scan's reports), 99th percentile, median, largest, first and
// last 1,000 scans; and the sync that puts them on disk before their datagrams leave, run after
// each scan as the link's next send turn runs it at a desk where scans are seconds apart
// (here the links' timers do not run): its 99th percentile and median.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bo_formats.h"
#include "generator.h"
#include "lcommunicator_commands.h"
#include "ltrace_unit.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"

namespace {

constexpr int32_t kScans = 10000;
constexpr int32_t kWindow = 1000;  // scans compared at each end of the day
constexpr int32_t kFollowedInvoices = 5;
constexpr int32_t kLinesPerInvoice = 20;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Resident memory now, in MB.
double RssMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// The day's entries, in order: out of every 20 scans, 12 DataMatrix of invoice lines,
// 3 DataMatrix of other articles, 3 CIP7 codes, 1 invoice number, 1 designation search.
std::vector<QString> DayEntries(const std::vector<TBoArticle>& Catalogue,
                                const std::vector<TBoInvoice>& Invoices) {
  std::vector<std::string> lines;
  for (const TBoInvoice& f : Invoices)
    for (const TBoInvoiceLine& l : f.Lines) lines.push_back(l.Code);
  auto dataMatrix = [](const std::string& Cip7, int32_t Lot) {
    return ",010" + BoCip13FromCip7(Cip7) + "17" + (Lot % 3 ? "271100" : "250301") + "10LOT" +
           std::to_string(Lot);
  };
  std::vector<QString> day;
  day.reserve(kScans);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int32_t i = 0; i < kScans; ++i) {
    const int32_t k = i % 20;
    std::string entry;
    if (k < 12) {
      entry = dataMatrix(lines[next() % lines.size()], i);
    } else if (k < 15) {
      entry = dataMatrix(Catalogue[next() % Catalogue.size()].Code, i);
    } else if (k < 18) {
      entry = Catalogue[next() % Catalogue.size()].Code;
    } else if (k == 18) {
      entry = Invoices[next() % Invoices.size()].Number;
    } else {
      // The first two words of a designation, in lower case as typed.
      const std::string& d = Catalogue[next() % Catalogue.size()].Designation;
      const size_t second = d.find(' ');
      const size_t end = second == std::string::npos ? d.size() : d.find(' ', second + 1);
      entry = QString::fromStdString(d.substr(0, end)).toLower().toStdString();
    }
    day.push_back(QString::fromStdString(entry));
  }
  return day;
}

struct TDesk {
  TDesk() {
    trace = std::make_unique<TTrace_Form>();
    trace->show();
    Trace_Form = trace.get();
    form = std::make_unique<TTavelo_Form>();
    form->resize(1024, 768);
    form->show();
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, Payload());
    const std::vector<TBoArticle> catalogue = BoGenerateArticles(kArticles);
    std::vector<TBoInvoice> invoices;
    for (int32_t i = 0; i < kFollowedInvoices; ++i) {
      invoices.push_back(BoGenerateInvoice(i, catalogue, kLinesPerInvoice));
      OnReceiveGestion(CMD_INFOFACTURE, BoInvoiceText(invoices.back()));
    }
    entries = DayEntries(catalogue, invoices);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  ~TDesk() {
    form.reset();
    Trace_Form = nullptr;
    trace.reset();
  }
  void Scan(const QString& Entry) {
    form->BarCode_Edit->setText(Entry);
    char key = 13;
    form->BarCode_EditKeyPress(form->BarCode_Edit, key);
    QCoreApplication::processEvents();
  }
  std::unique_ptr<TTrace_Form> trace;
  std::unique_ptr<TTavelo_Form> form;
  std::vector<QString> entries;
};

double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

void Station_WorkingDay_10000scans(benchmark::State& state) {
  double first = 0, last = 0, growth = 0;
  std::vector<double> journalMs(kScans), syncMs(kScans);
  int64_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto desk = std::make_unique<TDesk>();
    const double rss0 = RssMB();
    const TDeskJournal& journal = desk->form->DeskReports()->Journal();
    const int64_t syncs0 = journal.Syncs();
    state.ResumeTiming();
    double mark = ThreadCpuMs();
    for (int32_t i = 0; i < kScans; ++i) {
      const int64_t busy = journal.BusyNs();
      desk->Scan(desk->entries[static_cast<size_t>(i)]);
      const int64_t written = journal.BusyNs();
      journalMs[static_cast<size_t>(i)] = static_cast<double>(written - busy) / 1e6;
      if (ArticlesComm->OnBeforeSend) ArticlesComm->OnBeforeSend();
      syncMs[static_cast<size_t>(i)] = static_cast<double>(journal.BusyNs() - written) / 1e6;
      if (i + 1 == kWindow) first = ThreadCpuMs() - mark;
      if (i + 1 == kScans - kWindow) mark = ThreadCpuMs();
    }
    last = ThreadCpuMs() - mark;
    state.PauseTiming();
    syncs = journal.Syncs() - syncs0;
    growth = RssMB() - rss0;
    desk.reset();
    state.ResumeTiming();
  }
  state.counters["first_1000_ms"] = first;
  state.counters["last_1000_ms"] = last;
  state.counters["last_over_first"] = first > 0 ? last / first : 0;
  state.counters["rss_growth_MB"] = growth;
  state.counters["journal_p99_ms"] = Percentile(journalMs, 0.99);
  state.counters["journal_p50_ms"] = Percentile(journalMs, 0.50);
  state.counters["journal_max_ms"] = Percentile(journalMs, 1.0);
  double j1 = 0, j2 = 0;
  for (int32_t i = 0; i < kWindow; ++i) {
    j1 += journalMs[static_cast<size_t>(i)];
    j2 += journalMs[static_cast<size_t>(kScans - kWindow + i)];
  }
  state.counters["journal_first_1000_ms"] = j1;
  state.counters["journal_last_1000_ms"] = j2;
  state.counters["journal_syncs"] = static_cast<double>(syncs);
  state.counters["sync_p99_ms"] = Percentile(syncMs, 0.99);
  state.counters["sync_p50_ms"] = Percentile(syncMs, 0.50);
}
// One day per repetition (a day outlasts the minimum time); three days whatever REPETITIONS
// asks.
BENCHMARK(Station_WorkingDay_10000scans)->Unit(benchmark::kSecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return StationBenchmarkMain(argc, argv, nullptr);
}
