// Server link: a wholesaler's article list reply ("GRILLEARTICLESTAVELO", 101,000 generated
// articles, about 6 MB in 300 parts), asked, then received datagram by datagram, reassembled and
// handed to the reply handler, over the scripted UDP component with manual timers. Repeated
// replies: the steady state, once the memory the first reply touches is there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "generator.h"
#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "ltrace_unit.h"

namespace {

constexpr int32_t kArticles = 101000;  // 300 parts of 20,000 bytes

const std::vector<std::string>& ReplyDatagrams() {
  static const std::vector<std::string> datagrams =
      EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, BoGenerateArticleListPayload(kArticles));
  return datagrams;
}

void Link_Reassemble_300parts(benchmark::State& state) {
  const std::vector<std::string>& datagrams = ReplyDatagrams();
  TScriptedUdpComponent udp;
  size_t delivered = 0;
  TClientCommunicator link(
      &udp, "127.0.0.1", 5001,
      [&](const std::string& id, const std::string& msg) {
        delivered += msg.size();
        benchmark::DoNotOptimize(id.data());
      },
      "");
  TSettableClock clock;
  SetClock(&clock);
  for (auto _ : state) {
    clock.tick += CONST_REPLY_SETTLE_MS;
    link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
    link.OnCanS(nullptr);
    for (const std::string& d : datagrams) udp.Deliver(d);
  }
  SetClock(nullptr);
  state.counters["parts"] = static_cast<double>(datagrams.size());
  state.counters["bytes"] =
      static_cast<double>(delivered / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(Link_Reassemble_300parts)->Unit(benchmark::kMillisecond);

// The same datagrams copied only: what the transport itself costs per reply.
void Link_CopyDatagrams_300parts(benchmark::State& state) {
  const std::vector<std::string>& datagrams = ReplyDatagrams();
  for (auto _ : state) {
    for (const std::string& d : datagrams) {
      std::string copy = d;
      benchmark::DoNotOptimize(copy.data());
    }
  }
}
BENCHMARK(Link_CopyDatagrams_300parts)->Unit(benchmark::kMillisecond);

// The confirmation path of one fact at the station, over a link whose server confirms: the
// fact queued (numbered, recorded in the outbox), its send turn (the outbox synced, the
// datagram handed over), the server's "OK" received and processed (the fact forgotten, its
// confirmation kept for the file, which is compacted now and then). With the outbox in memory
// (/dev/shm: the sync costs nothing) it is the station's own work; on the disk of the temporary
// directory it adds the kernel's cost of putting the file on disk once per fact.
void ConfirmFact(benchmark::State& state, const std::filesystem::path& Where) {
  const std::filesystem::path dir = Where / ("bench_confirm_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TSettableClock clock;
  SetClock(&clock);
  {
    TScriptedUdpComponent udp;
    TClientCommunicator link(&udp, "127.0.0.1", 5001, nullptr, "");
    link.EnableConfirmation(std::make_shared<TStationNumbers>(dir.string()),
                            (dir / "outbox-articles.txt").string());
    udp.Deliver("TAVELOEXT;CONFIRM1");
    while (!link.SendBuffer().empty()) link.OnCanS(nullptr);
    int64_t confirmed = 0;
    for (auto _ : state) {
      link.SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
      link.OnCanS(nullptr);
      const std::string& d = udp.sent.back();
      udp.Deliver(d.substr(0, d.find(';')) + ";OK");
      udp.sent.clear();
      confirmed += link.FactsWaiting() == 0;
    }
    if (confirmed != state.iterations()) state.SkipWithError("a fact was not confirmed");
    state.counters["syncs"] =
        static_cast<double>(link.Outbox()->Syncs()) / std::max<int64_t>(1, state.iterations());
  }
  SetClock(nullptr);
  std::filesystem::remove_all(dir);
}
void Link_ConfirmFact(benchmark::State& state) {
  const std::filesystem::path shm = "/dev/shm";
  ConfirmFact(state,
              std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path());
}
BENCHMARK(Link_ConfirmFact)->Unit(benchmark::kMicrosecond);
void Link_ConfirmFact_OnDisk(benchmark::State& state) {
  ConfirmFact(state, std::filesystem::temp_directory_path());
}
BENCHMARK(Link_ConfirmFact_OnDisk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  EnsureMessenger();
  // The workload must be the one named: 300 parts that rebuild the whole reply.
  const std::vector<std::string>& datagrams = ReplyDatagrams();
  if (datagrams.size() != 300) return 1;
  {
    TScriptedUdpComponent udp;
    std::string got;
    TClientCommunicator link(
        &udp, "127.0.0.1", 5001, [&](const std::string&, const std::string& msg) { got = msg; },
        "");
    link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
    for (const std::string& d : datagrams) udp.Deliver(d);
    if (got != BoGenerateArticleListPayload(kArticles)) return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
