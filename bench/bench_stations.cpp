// Many stations against one reference back office over loopback UDP. Each simulated station
// has the station's three links (one socket per server, the station's envelope and
// reassembly code, a reassembly idle for more than 2 s dropped as the station's link does)
// and does what a station does at start: asks for the article list and the stock invoices,
// has them filtered by the accounting server and asks for each invoice left. From then on it
// reports 5 scans a second (every other one a DataMatrix scan: the article scan, its CIP13
// and its lot) and asks for one invoice a second, for 30 s. Every reply is compared byte for
// byte with the one a lone client got before the run.
//
// The figure is the 99th percentile of the invoice reply time (request sent to the reply's
// datagram reaching the station's socket, start-up invoices included), given to Google
// Benchmark as the iteration's time; a run where any reply is missing or not
// whole fails. The back office (100,000 generated articles besides the samples) is started
// once for all runs. STATIONS_SECONDS=N shortens the 30 s for a quick look.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_backoffice_process.h"
#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "pg_cluster.h"
#include "port_db.h"
#include "port_db_command.h"
#include "split_fields.h"
#include "udp_stamped.h"

extern char** environ;

namespace {

constexpr int32_t kArticles = 100000;
constexpr int64_t kScanEveryUs = 200000;        // 5 scans a second
constexpr int64_t kInvoiceEveryUs = 1000000;    // one invoice a second
constexpr int64_t kStartupLimitUs = 180000000;  // a station that has not started by then fails
constexpr int64_t kGraceUs = 5000000;           // replies still expected after the last request
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;  // what the station's socket asks for
// A simulated station drops a reassembly whose parts came more than 2 s apart.
constexpr int64_t kReassemblyStaleUs = 2000000;

int64_t SteadyUs() {
  const char* s = std::getenv("STATIONS_SECONDS");
  const int64_t seconds = s ? std::max(1L, std::atol(s)) : 30;
  return seconds * 1000000;
}

pid_t gBackOfficePid = -1;  // for a stop signal: the back office must not outlive the run

void OnStopSignal(int) {
  if (gBackOfficePid > 0) kill(gBackOfficePid, SIGTERM);
  _exit(1);
}

// tavelo_backoffice with 100,000 generated articles besides the samples.
class TBackOffice : public TBackOfficeProcess {
 public:
  // Extra: more options (another engine, a depot); Generate: store the generated articles
  // (once per database: the back offices of one PostgreSQL database share the catalogue).
  bool Start(std::string& Error, const std::vector<std::string>& Extra = {}, bool Generate = true) {
    std::vector<std::string> args;
    if (Generate) args = {"--generate-articles", std::to_string(kArticles)};
    args.insert(args.end(), Extra.begin(), Extra.end());
    if (!TBackOfficeProcess::Start(args, Error)) return false;
    gBackOfficePid = Pid();
    return true;
  }
};

// One link of a station: its socket to one server and its reassembly of long replies.
class TLink {
 public:
  // Local: the station's own address (each simulated station is a host of its own, on
  // 127.0.0.x, as the back office counts its senders by address); 0 for 127.0.0.1.
  explicit TLink(uint16_t Port, uint32_t Local = 0) {
    fFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fFd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    if (Local != 0) {
      sockaddr_in me{};
      me.sin_family = AF_INET;
      me.sin_addr.s_addr = htonl(Local);
      bind(fFd, reinterpret_cast<const sockaddr*>(&me), sizeof me);
    }
    // Reply times are taken when a datagram reached the socket, not when this process, busy
    // with fifty stations, got round to reading it.
    EnableReceiveStamps(fFd);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(Port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connected: only the server's datagrams are received, as the station's link keeps.
    connect(fFd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  }
  ~TLink() {
    if (fFd >= 0) close(fFd);
  }
  TLink(const TLink&) = delete;
  TLink& operator=(const TLink&) = delete;

  // Every request of the station is short: one datagram.
  void Send(const char* Word, const std::string& Payload) {
    const std::string dg = EnvelopeWhole(Word, Payload);
    if (send(fFd, dg.data(), dg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(dg.size()))
      ++SendFailures;
  }

  // Reads what is waiting; each whole reply goes to Deliver(identifier, payload, time its last
  // datagram arrived, RealUs clock).
  template <typename F>
  void Receive(F&& Deliver) {
    static std::string buffer;
    int64_t atNs = 0;
    while (ReceiveStamped(fFd, buffer, atNs)) {
      const int64_t arrived = atNs / 1000;
      std::string dg = buffer;
      ++Datagrams;
      const TDatagram d = ParseDatagram(dg);
      if (d.Kind == TDatagramKind::Whole) {
        Deliver(std::string(d.Id), std::string(d.Payload), arrived);
        continue;
      }
      if (d.Kind != TDatagramKind::Part) continue;
      if (fReassembly.Pending() && arrived - fLastPartUs > kReassemblyStaleUs) {
        fReassembly.Reset();
        ++StaleReassemblies;
      }
      fLastPartUs = arrived;
      std::string whole;
      if (fReassembly.Add(std::move(dg), whole) == TEnvelopeReassembly::TResult::Complete) {
        const size_t p = whole.find(';');
        if (p != std::string::npos) Deliver(whole.substr(0, p), whole.substr(p + 1), arrived);
      }
    }
  }

  int Fd() const { return fFd; }
  int64_t Datagrams = 0;
  int64_t SendFailures = 0;
  int64_t StaleReassemblies = 0;

 private:
  int fFd = -1;
  TEnvelopeReassembly fReassembly;
  int64_t fLastPartUs = 0;
};

// What every station must receive, asked once by a lone client before the run.
struct TReference {
  std::string List, Stock, Filtered;
  std::map<std::string, std::string> Invoices;  // number -> invoice text
  std::vector<std::string> Numbers;             // invoices asked during the day
  std::vector<std::string> Codes;               // articles scanned during the day
};

// Sends one request and reads until a reply with its word that Accept takes (60 s at most).
template <typename F>
bool Ask(TLink& Link, const char* Word, const std::string& Payload, std::string& Reply,
         F&& Accept) {
  Link.Send(Word, Payload);
  bool got = false;
  const int64_t until = MonotonicUs() + 60000000;
  while (!got && MonotonicUs() < until) {
    pollfd p{Link.Fd(), POLLIN, 0};
    poll(&p, 1, 100);
    Link.Receive([&](const std::string& Id, const std::string& Text, int64_t) {
      if (Id == Word && Accept(Text)) {
        Reply = Text;
        got = true;
      }
    });
  }
  return got;
}

bool LoadReference(const TBackOffice& Bo, TReference& Ref, std::string& Error) {
  TLink articles(Bo.Ports[0]), gestion(Bo.Ports[1]), compta(Bo.Ports[2]);
  auto any = [](const std::string&) { return true; };
  if (!Ask(articles, CMD_GRILLEARTICLESTAVELO, "", Ref.List, any) ||
      !Ask(gestion, CMD_LISTEFACTURESPOURCONTROLESTOCK, CMD_LISTEFACTURESPOURCONTROLESTOCK,
           Ref.Stock, any) ||
      !Ask(compta, CMD_FILTREFACTURESDEJAENREGISTREES, Ref.Stock, Ref.Filtered, any)) {
    Error = "the reference replies did not come";
    return false;
  }
  std::ifstream samples(std::string(TAVELO_SOURCE_DIR) + "/backoffice/samples/invoices.txt");
  std::string line;
  while (std::getline(samples, line))
    if (line.rfind("FA", 0) == 0) Ref.Numbers.push_back(line.substr(0, line.find(';')));
  for (const std::string& n : SplitFields(Ref.Filtered))
    if (std::find(Ref.Numbers.begin(), Ref.Numbers.end(), n) == Ref.Numbers.end())
      Ref.Numbers.push_back(n);
  for (const std::string& n : Ref.Numbers) {
    std::string text;
    if (!Ask(gestion, CMD_INFOFACTURE, n, text,
             [&](const std::string& t) { return t.rfind(n + ";", 0) == 0; })) {
      Error = "the reference invoice " + n + " did not come";
      return false;
    }
    Ref.Invoices[n] = text;
  }
  const std::vector<std::string> f = SplitFields(Ref.List);
  for (size_t i = 0; i < f.size(); i += 3 * 997) Ref.Codes.push_back(f[i]);
  if (Ref.Numbers.empty() || Ref.Codes.empty() || f.size() < 3 * static_cast<size_t>(kArticles)) {
    Error = "the reference list or invoices are empty";
    return false;
  }
  return true;
}

// What a run counts.
struct TTally {
  int64_t expected = 0;                   // replies the stations asked for
  int64_t whole = 0;                      // replies equal to the reference
  int64_t wrong = 0;                      // replies that came but differ
  std::vector<int64_t> invoiceUs;         // every invoice reply time
  std::vector<int64_t> startupInvoiceUs;  // those of the start-up invoices
  std::vector<int64_t> steadyInvoiceUs;   // those asked once a second
  int64_t startupUs = 0;                  // the slowest station's start-up
  int64_t datagrams = 0, stale = 0, sendFailures = 0;
  int64_t factsSent = 0;       // numbered facts sent (first sendings)
  int64_t factsConfirmed = 0;  // their "OK" received
};

uint32_t gRunNumber = 0;  // counts the runs of stations

class TStation {
 public:
  // Numbered: its reports are numbered facts of the confirmed delivery (station id from Seed),
  // each confirmed by the back office once stored; otherwise plain reports.
  TStation(const TBackOffice& Bo, const TReference& Ref, TTally& Tally, uint32_t Seed,
           uint32_t Local, bool Numbered = false)
      : fArticles(Bo.Ports[0], Local),
        fGestion(Bo.Ports[1], Local),
        fCompta(Bo.Ports[2], Local),
        fRef(Ref),
        fTally(Tally),
        fRandom(Seed),
        fNumbered(Numbered) {
    // A new id each run: the facts of an earlier run are not copies of this one's.
    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", gRunNumber, Seed);
    fStationId = id;
  }

  void Start(int64_t Now) {
    fStartUs = Now;
    Expect(fArticles, CMD_GRILLEARTICLESTAVELO, "");
    Expect(fGestion, CMD_LISTEFACTURESPOURCONTROLESTOCK, CMD_LISTEFACTURESPOURCONTROLESTOCK);
  }

  // Sends what is due and reads what came on the readable links (pollfd entries of AddFds).
  void Turn(int64_t Now, const pollfd* Fds) {
    if (fSteadyEndUs > 0 && Now < fSteadyEndUs) {
      while (fNextScanUs <= Now) {
        Scan();
        fNextScanUs += kScanEveryUs;
      }
      while (fNextInvoiceUs <= Now) {
        AskInvoice(fRef.Numbers[fRandom() % fRef.Numbers.size()]);
        fNextInvoiceUs += kInvoiceEveryUs;
      }
    }
    if (Fds[0].revents)
      fArticles.Receive([&](const std::string& Id, const std::string& Text, int64_t) {
        if (Confirmation(Id, Text)) return;
        if (Id == CMD_GRILLEARTICLESTAVELO) {
          fListDone = true;
          Check(Text == fRef.List);
          MaybeSteady(Now);
        }
      });
    if (Fds[1].revents)
      fGestion.Receive([&](const std::string& Id, const std::string& Text, int64_t Arrived) {
        if (Confirmation(Id, Text)) return;
        if (Id == CMD_LISTEFACTURESPOURCONTROLESTOCK) {
          Check(Text == fRef.Stock);
          Expect(fCompta, CMD_FILTREFACTURESDEJAENREGISTREES, Text);
        } else if (Id == CMD_INFOFACTURE) {
          // Replies come back in the order asked: the oldest invoice asked is this one.
          if (fAsked.empty()) {
            ++fTally.wrong;
            return;
          }
          const auto [sentUs, number] = fAsked.front();
          fAsked.pop_front();
          fTally.invoiceUs.push_back(Arrived - sentUs);
          (Started() ? fTally.steadyInvoiceUs : fTally.startupInvoiceUs)
              .push_back(Arrived - sentUs);
          const auto ref = fRef.Invoices.find(number);
          Check(ref != fRef.Invoices.end() && Text == ref->second);
          if (fStartupInvoices > 0 && --fStartupInvoices == 0) MaybeSteady(Now);
        }
      });
    if (Fds[2].revents)
      fCompta.Receive([&](const std::string& Id, const std::string& Text, int64_t) {
        if (Id != CMD_FILTREFACTURESDEJAENREGISTREES) return;
        Check(Text == fRef.Filtered);
        const std::vector<std::string> numbers = SplitFields(Text);
        fStartupInvoices = 0;
        for (const std::string& n : numbers)
          if (!n.empty()) {
            AskInvoice(n);
            ++fStartupInvoices;
          }
        fFiltered = true;
        MaybeSteady(Now);
      });
  }

  bool Started() const { return fSteadyEndUs > 0; }
  bool Finished(int64_t Now) const { return Started() && Now >= fSteadyEndUs; }
  int64_t SteadyEndUs() const { return fSteadyEndUs; }
  void AddFds(std::vector<pollfd>& Fds) const {
    for (const TLink* l : {&fArticles, &fGestion, &fCompta}) Fds.push_back({l->Fd(), POLLIN, 0});
  }
  // When this station next wants to send (0: nothing planned).
  int64_t NextDueUs() const {
    if (!Started()) return 0;
    return std::min(fNextScanUs, fNextInvoiceUs);
  }
  void AddTo(TTally& T) const {
    for (const TLink* l : {&fArticles, &fGestion, &fCompta}) {
      T.datagrams += l->Datagrams;
      T.stale += l->StaleReassemblies;
      T.sendFailures += l->SendFailures;
    }
  }

 private:
  void Expect(TLink& Link, const char* Word, const std::string& Payload) {
    ++fTally.expected;
    Link.Send(Word, Payload);
  }
  void Check(bool Whole) { ++(Whole ? fTally.whole : fTally.wrong); }
  void AskInvoice(const std::string& Number) {
    fAsked.emplace_back(WallTimeUs(), Number);
    Expect(fGestion, CMD_INFOFACTURE, Number);
  }
  void Scan() {
    const std::string& code = fRef.Codes[fRandom() % fRef.Codes.size()];
    Report(fArticles, CMD_ARTICLESCAN, code);
    if (++fScans % 2 == 0) {  // a DataMatrix scan also reports the CIP13 and the lot
      Report(fArticles, CMD_ADDCIP13, code + ";340093" + code);
      Report(fGestion, CMD_ADDLOTETPEREMPTION,
             code + ";ARTICLE " + code + ";LOT" + fStationId + "-" + std::to_string(fScans) +
                 ";2027/06/30;" + fRef.Numbers.front());
    }
  }
  // A report, plain or numbered ("WORD/STATION/NUMBER/TIME"); sent once (a lost datagram is
  // not sent again here: loopback loses none, and the count of confirmations shows it).
  void Report(TLink& Link, const char* Word, const std::string& Payload) {
    if (!fNumbered) {
      Link.Send(Word, Payload);
      return;
    }
    const std::string id = std::string(Word) + "/" + fStationId + "/" + std::to_string(++fNumber) +
                           "/" + std::to_string(WallTimeUs() / 1000);
    Link.Send(id.c_str(), Payload);
    ++fTally.factsSent;
  }
  // A confirmation of a numbered fact: counted, and no other reply.
  bool Confirmation(const std::string& Id, const std::string& Text) {
    if (Id.find('/') == std::string::npos) return false;
    if (Text == "OK") ++fTally.factsConfirmed;
    return true;
  }
  void MaybeSteady(int64_t Now) {
    if (Started() || !fListDone || !fFiltered || fStartupInvoices > 0) return;
    fTally.startupUs = std::max(fTally.startupUs, Now - fStartUs);
    fSteadyEndUs = Now + SteadyUs();
    // Each station scans on its own rhythm.
    fNextScanUs = Now + static_cast<int64_t>(fRandom() % kScanEveryUs);
    fNextInvoiceUs = Now + static_cast<int64_t>(fRandom() % kInvoiceEveryUs);
  }

  TLink fArticles, fGestion, fCompta;
  const TReference& fRef;
  TTally& fTally;
  std::mt19937 fRandom;
  std::deque<std::pair<int64_t, std::string>> fAsked;  // invoices asked (RealUs), oldest first
  int64_t fStartUs = 0, fSteadyEndUs = 0, fNextScanUs = 0, fNextInvoiceUs = 0;
  bool fListDone = false, fFiltered = false;
  int fStartupInvoices = -1;
  int64_t fScans = 0;
  bool fNumbered = false;
  std::string fStationId;
  int64_t fNumber = 0;
};

std::unique_ptr<TBackOffice> gBackOffice;
std::unique_ptr<TReference> gReference;
std::string gError;

bool Prepare() {
  if (!gBackOffice && gError.empty()) {
    gBackOffice = std::make_unique<TBackOffice>();
    gReference = std::make_unique<TReference>();
    if (gBackOffice->Start(gError)) LoadReference(*gBackOffice, *gReference, gError);
  }
  return gError.empty();
}

// The address of simulated station I: 127.0.0.2, 127.0.0.3, ... (127.0.1.x from 254 on).
uint32_t LoopbackHost(int I) {
  return (127u << 24) | static_cast<uint32_t>(2 + I + (2 + I) / 255);
}

// One working day of N stations: all start at once, station i at back office i modulo their
// number.
TTally RunStations(int Count, const std::vector<const TBackOffice*>& BackOffices,
                   const TReference& Ref, bool Numbered) {
  TTally tally;
  ++gRunNumber;
  std::vector<std::unique_ptr<TStation>> stations;
  for (int i = 0; i < Count; ++i)
    stations.push_back(std::make_unique<TStation>(
        *BackOffices[static_cast<size_t>(i) % BackOffices.size()], Ref, tally,
        static_cast<uint32_t>(1000 + i), LoopbackHost(i), Numbered));
  const int64_t start = MonotonicUs();
  for (auto& s : stations) s->Start(start);
  std::vector<pollfd> fds;
  for (auto& s : stations) s->AddFds(fds);
  int64_t lastEnd = 0;
  while (true) {
    const int64_t now = MonotonicUs();
    bool allFinished = true;
    int64_t nextDue = now + 100000;
    for (auto& s : stations) {
      allFinished = allFinished && s->Finished(now);
      if (s->Started()) lastEnd = std::max(lastEnd, s->SteadyEndUs());
      const int64_t due = s->NextDueUs();
      if (due > 0 && !s->Finished(now)) nextDue = std::min(nextDue, due);
    }
    const bool allAnswered = tally.whole + tally.wrong >= tally.expected;
    if (allFinished && (allAnswered || now > lastEnd + kGraceUs)) break;
    if (!allFinished && now - start > kStartupLimitUs + SteadyUs()) break;
    const int waitMs = static_cast<int>(std::clamp<int64_t>((nextDue - now + 999) / 1000, 0, 100));
    poll(fds.data(), fds.size(), waitMs);
    for (size_t i = 0; i < stations.size(); ++i) stations[i]->Turn(MonotonicUs(), &fds[3 * i]);
  }
  for (auto& s : stations) s->AddTo(tally);
  return tally;
}

int64_t Percentile(std::vector<int64_t> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t rank = static_cast<size_t>(P * static_cast<double>(V.size()) + 0.999999);
  return V[std::min(V.size(), std::max<size_t>(rank, 1)) - 1];
}

// The time of each iteration is the 99th percentile of the invoice reply time.
void Stations_InvoiceReplyP99(benchmark::State& state) {
  if (!Prepare()) {
    state.SkipWithError(gError.c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  TTally tally;
  for (auto _ : state) {
    tally = RunStations(count, {gBackOffice.get()}, *gReference, false);
    state.SetIterationTime(static_cast<double>(Percentile(tally.invoiceUs, 0.99)) / 1e6);
  }
  const int64_t lost = tally.expected - tally.whole;
  const double p50 = Percentile(tally.invoiceUs, 0.50) / 1000.0;
  const double p99 = Percentile(tally.invoiceUs, 0.99) / 1000.0;
  const double pmax = Percentile(tally.invoiceUs, 1.0) / 1000.0;
  const double p99Startup = Percentile(tally.startupInvoiceUs, 0.99) / 1000.0;
  const double p99Steady = Percentile(tally.steadyInvoiceUs, 0.99) / 1000.0;
  state.counters["stations"] = count;
  state.counters["replies"] = static_cast<double>(tally.expected);
  state.counters["whole"] = static_cast<double>(tally.whole);
  state.counters["invoices"] = static_cast<double>(tally.invoiceUs.size());
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["max_ms"] = pmax;
  state.counters["p99_startup_ms"] = p99Startup;
  state.counters["p99_steady_ms"] = p99Steady;
  state.counters["startup_s"] = static_cast<double>(tally.startupUs) / 1e6;
  state.counters["stale"] = static_cast<double>(tally.stale);
  std::cerr << "stations " << count << ": replies " << tally.whole << " whole of " << tally.expected
            << " (" << tally.wrong << " wrong), invoices " << tally.invoiceUs.size() << ", p50 "
            << p50 << " ms, p99 " << p99 << " ms, max " << pmax << " ms (start-up invoices: p99 "
            << p99Startup << " ms, then: p99 " << p99Steady << " ms), slowest start-up "
            << static_cast<double>(tally.startupUs) / 1e6 << " s, datagrams " << tally.datagrams
            << ", stale reassemblies " << tally.stale << ", send failures " << tally.sendFailures
            << std::endl;
  if (lost != 0) {
    const std::string why = std::to_string(lost) + " of " + std::to_string(tally.expected) +
                            " replies missing or not whole";
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(Stations_InvoiceReplyP99)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Morning start: N stations (each a host of its own, with the desk's 16 MB receive buffer) ask
// for the article list (100,000 articles, about 6 MB in 300 parts) at the same moment. The
// iteration's time runs until the last station has it whole, byte for byte.
void Stations_MorningStartList(benchmark::State& state) {
  if (!Prepare()) {
    state.SkipWithError(gError.c_str());
    return;
  }
  const int count = static_cast<int>(state.range(0));
  int whole = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TLink>> links;
    for (int i = 0; i < count; ++i)
      links.push_back(std::make_unique<TLink>(gBackOffice->Ports[0], LoopbackHost(i)));
    std::vector<pollfd> fds;
    for (auto& l : links) fds.push_back(pollfd{l->Fd(), POLLIN, 0});
    std::vector<bool> done(links.size(), false);
    whole = 0;
    int wrong = 0;
    const int64_t start = WallTimeUs();  // the clock of the receive stamps
    const int64_t began = MonotonicUs();
    for (auto& l : links) l->Send(CMD_GRILLEARTICLESTAVELO, "");
    int64_t last = start;
    while (whole + wrong < count && MonotonicUs() - began < 120000000) {
      poll(fds.data(), fds.size(), 100);
      for (size_t i = 0; i < links.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        links[i]->Receive([&](const std::string& Id, const std::string& Payload, int64_t At) {
          if (Id != CMD_GRILLEARTICLESTAVELO || done[i]) return;
          done[i] = true;
          if (Payload == gReference->List) {
            ++whole;
            last = std::max(last, At);
          } else {
            ++wrong;
          }
        });
      }
    }
    state.SetIterationTime(static_cast<double>(last - start) / 1e6);
    std::cerr << "morning start, " << count << " stations: " << whole << " lists whole, last after "
              << static_cast<double>(last - start) / 1e6 << " s" << std::endl;
  }
  state.counters["stations"] = count;
  state.counters["whole"] = whole;
  if (whole != count) state.SkipWithError("a station did not get its list whole in 120 s");
}
BENCHMARK(Stations_MorningStartList)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Depots: several back-office processes on one engine, each with its stations, every report a
// numbered fact (confirmed once stored). Args: engine (0: SQLite, one back office and its own
// file, the embedded default for comparison; 1: PostgreSQL, one database of a private cluster,
// durable settings, shared by every back office, each its own depot), back offices, stations
// per back office. The iteration's time is the p99 of the invoice reply time; the counter
// facts_per_s is the facts stored (rows of facts) over the stations' steady time.
struct TDepots {
  int Engine = -1, BackOffices = 0;
  std::unique_ptr<tavelo::testpg::TPgCluster> Cluster;
  std::vector<std::unique_ptr<TBackOffice>> Offices;
  TReference Ref;
  std::string Error;

  bool Prepare(int AnEngine, int Count) {
    if (Engine == AnEngine && BackOffices == Count) return Error.empty();
    Offices.clear();
    Cluster.reset();
    Ref = TReference{};
    Error.clear();
    Engine = AnEngine;
    BackOffices = Count;
    std::vector<std::string> extra;
    try {
      if (Engine == 1) {
        // Durable (fsync, synchronous commit) unless TAVELO_BENCH_PG_DURABLE=0, to tell the
        // disk's part in the figures.
        tavelo::testpg::TPgClusterOptions o;
        const char* durable = std::getenv("TAVELO_BENCH_PG_DURABLE");
        o.durable = !(durable && std::string(durable) == "0");
        Cluster = std::make_unique<tavelo::testpg::TPgCluster>(o);
        extra = {"--database", Cluster->ConnInfo()};
      }
    } catch (const std::exception& e) {
      Error = e.what();
      return false;
    }
    // PostgreSQL: the catalogue generated on SQLite (seeding article by article over a
    // connection is slow), then moved over by port-db, as a depot moving in would.
    if (Engine == 1 && !SeedByPort()) return false;
    for (int i = 0; i < Count && Error.empty(); ++i) {
      auto bo = std::make_unique<TBackOffice>();
      std::vector<std::string> args = extra;
      args.insert(args.end(), {"--depot", "depot" + std::to_string(i + 1)});
      if (bo->Start(Error, args, Engine == 0)) Offices.push_back(std::move(bo));
    }
    if (Error.empty()) LoadReference(*Offices.front(), Ref, Error);
    return Error.empty();
  }

  bool SeedByPort() {
    TBackOffice seeder;
    if (!seeder.Start(Error)) return false;
    TBoPortOptions o;
    o.SourcePath = seeder.Dir() + "/data/tavelo_backoffice.sqlite";
    o.Target = Cluster->ConnInfo();
    o.Depot = "seed";
    TBoPortResult result;
    if (!BoPortPrepareTarget(o.Target, Error) || !BoPortDb(o, result, Error)) return false;
    if (!result.CountsMatch()) Error = "port-db of the catalogue: counts differ";
    return Error.empty();
  }

  int64_t Facts() {
    if (Engine == 1)
      return std::atoll(
          tavelo::testpg::QueryValue(Cluster->ConnInfo(), "SELECT COUNT(*) FROM facts").c_str());
    int64_t n = -1;
    sqlite3* db = nullptr;
    const std::string path = Offices.front()->Dir() + "/data/tavelo_backoffice.sqlite";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM facts", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
};
TDepots gDepots;

void Depots_InvoiceReplyP99(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  const int offices = static_cast<int>(state.range(1));
  const int each = static_cast<int>(state.range(2));
  if (!gDepots.Prepare(engine, offices)) {
    state.SkipWithError(gDepots.Error.c_str());
    return;
  }
  std::vector<const TBackOffice*> bos;
  for (const auto& bo : gDepots.Offices) bos.push_back(bo.get());
  TTally tally;
  int64_t stored = 0;
  for (auto _ : state) {
    const int64_t before = gDepots.Facts();
    tally = RunStations(offices * each, bos, gDepots.Ref, true);
    // The back offices may still be storing what came last: until every fact sent is stored,
    // or nothing more is for 5 s.
    int64_t last = -1, lastChangeUs = MonotonicUs();
    while ((stored = gDepots.Facts() - before) < tally.factsSent &&
           MonotonicUs() - lastChangeUs < 5000000) {
      if (stored != last) lastChangeUs = MonotonicUs();
      last = stored;
      usleep(100000);
    }
    state.SetIterationTime(static_cast<double>(Percentile(tally.invoiceUs, 0.99)) / 1e6);
  }
  const double seconds = static_cast<double>(SteadyUs()) / 1e6;
  const double p99 = Percentile(tally.invoiceUs, 0.99) / 1000.0;
  state.counters["stations"] = offices * each;
  state.counters["p50_ms"] = Percentile(tally.invoiceUs, 0.50) / 1000.0;
  state.counters["p99_ms"] = p99;
  state.counters["p99_startup_ms"] = Percentile(tally.startupInvoiceUs, 0.99) / 1000.0;
  state.counters["p99_steady_ms"] = Percentile(tally.steadyInvoiceUs, 0.99) / 1000.0;
  state.counters["startup_s"] = static_cast<double>(tally.startupUs) / 1e6;
  state.counters["facts_sent"] = static_cast<double>(tally.factsSent);
  state.counters["facts_confirmed"] = static_cast<double>(tally.factsConfirmed);
  state.counters["facts_per_s"] = static_cast<double>(stored) / seconds;
  std::cerr << (engine == 1 ? "postgresql" : "sqlite") << ", " << offices << " back office(s) x "
            << each << " stations: replies " << tally.whole << " whole of " << tally.expected
            << ", invoice p99 " << p99 << " ms (start-up "
            << Percentile(tally.startupInvoiceUs, 0.99) / 1000.0 << " ms, then "
            << Percentile(tally.steadyInvoiceUs, 0.99) / 1000.0 << " ms), slowest start-up "
            << static_cast<double>(tally.startupUs) / 1e6 << " s; facts sent " << tally.factsSent
            << ", confirmed " << tally.factsConfirmed << ", stored " << stored << " ("
            << static_cast<double>(stored) / seconds << " a second)" << std::endl;
  // Confirmations still travelling when the run ends are not counted: the stored rows judge.
  if (tally.expected != tally.whole)
    state.SkipWithError("replies missing or not whole");
  else if (stored != tally.factsSent)
    state.SkipWithError("facts sent and not stored");
}
BENCHMARK(Depots_InvoiceReplyP99)
    ->Args({0, 1, 50})
    ->Args({1, 1, 50})
    ->Args({1, 4, 50})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gBackOffice.reset();
  gDepots.Offices.clear();
  gDepots.Cluster.reset();
  return 0;
}
