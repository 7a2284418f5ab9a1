// Server link: a wholesaler's article list reply ("GRILLEARTICLESTAVELO", 101,000 generated
// articles, about 6 MB in 300 parts), asked, then received datagram by datagram, reassembled and
// handed to the reply handler, over the scripted UDP component with manual timers. Repeated
// replies: the steady state, once the memory the first reply touches is there.
#include <benchmark/benchmark.h>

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
