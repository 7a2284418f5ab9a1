// A keyed desk against a flood. The reference back office (100,000 articles) runs with a site
// key; a simulated station seals its requests (TSealer, as the station's link does) and asks
// one invoice every 20 ms, while seven other hosts of the allowed network (127.0.0.2 to 127.0.0.8)
// send about 16,000 unsealed datagrams a second in all: article list and invoice requests,
// malformed datagrams, parts announcing huge counts, teachings. Every datagram of the flood must be
// dropped at the gate; the desk's replies must open with the key.
//
// The figure is the 99th percentile of the desk's invoice reply time (request sent to the
// sealed reply reaching its socket), given to Google Benchmark as the iteration's time; a
// reply missing after 2 s counts as 2 s. Counters: the flood's real rate, replies missing, and
// the growth of the back office's log during the flood (log_MB). FLOOD_SECONDS=N sets the
// flood's length (default 5; the full run of the measure that motivated the key is 70).
// Beside it, the same flood against the back office without a key, the desk's requests plain
// (served, as every request of the flood is): what the key's gate saves.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_backoffice_process.h"
#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "lsite_key_unit.h"

namespace {

// The catalogue of a large depot: the flood's list requests ask for all of it (6 MB).
constexpr int32_t kArticles = 100000;
constexpr int kFloodHosts = 7;
constexpr int kFloodPerSecond = 16000;
constexpr int64_t kAskEveryUs = 20000;
constexpr int64_t kReplyTimeoutUs = 2000000;
std::string gKeyDir;  // the key file's directory while the back office starts

int Socket(const char* Address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, Address, &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

void SendTo(int Fd, uint16_t Port, const std::string& Text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(Fd, Text.data(), Text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The back office (100,000 articles), with a key file when Keys is given.
bool StartBackOffice(TBackOfficeProcess& Bo, const TSiteKeys* Keys, std::string& Error) {
  std::vector<std::string> extra{"--generate-articles", std::to_string(kArticles)};
  if (Keys) {
    // Its temporary directory exists once started: the key is written there first.
    char dirTemplate[] = "/tmp/tavelo_flood_key_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
      Error = "no temporary directory";
      return false;
    }
    gKeyDir = dirTemplate;
    const std::string key = gKeyDir + "/site.key";
    std::ofstream(key) << Keys->Format();
    chmod(key.c_str(), 0600);
    extra.push_back("--key-file");
    extra.push_back(key);
  }
  return Bo.Start(extra, Error);
}

// The flood's datagrams, in turn: what each server would have had to do without the key.
struct TFloodItem {
  int Server;
  std::string Text;
};
std::vector<TFloodItem> FloodItems() {
  return {
      {0, EnvelopeWhole(CMD_GRILLEARTICLESTAVELO, "")},
      {1, EnvelopeWhole(CMD_INFOFACTURE, "FA37160")},
      {0, "malformed without separator"},
      {0, "partiel;1;99999999;" + std::string(CMD_GRILLEARTICLESTAVELO) + ";" +
              std::string(1000, 'x')},
      {0, EnvelopeWhole(CMD_ADDBARCODE, "3273112;3401355021509")},
      {1, EnvelopeWhole(CMD_LISTEFACTURESPOURCONTROLESTOCK, "")},
      {2, EnvelopeWhole(CMD_FILTREFACTURESDEJAENREGISTREES, "FA37140;FA99999")},
      {1, "INFOFACTURE/0123456789abcdef/01;FA37160"},
  };
}

int64_t Percentile(std::vector<int64_t> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

void Flood_DeskInvoiceReplyP99(benchmark::State& state) {
  const bool keyed = state.range(0) == 1;
  const char* env = std::getenv("FLOOD_SECONDS");
  const int64_t seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 5;
  TSiteKeys keys;
  TSiteKey key;
  MakeSiteKey(NewSiteKeyBytes(), "", key);
  keys.Keys().push_back(key);
  for (auto _ : state) {
    TBackOfficeProcess bo;
    std::string error;
    const bool started = StartBackOffice(bo, keyed ? &keys : nullptr, error);
    if (!gKeyDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(gKeyDir, ec);  // read at start: no longer needed
      gKeyDir.clear();
    }
    if (!started) {
      state.SkipWithError(error.c_str());
      return;
    }
    const int desk = Socket("127.0.0.1");
    std::vector<int> hosts;
    for (int i = 0; i < kFloodHosts; ++i)
      hosts.push_back(Socket(("127.0.0." + std::to_string(2 + i)).c_str()));
    if (desk < 0 || std::count(hosts.begin(), hosts.end(), -1) > 0) {
      state.SkipWithError("cannot bind the loopback addresses");
      return;
    }
    TSealer seal(keys, TAuthRole::Station, "00000000000000d1", WallTimeMs() / 1000);
    const int64_t logBefore = bo.LogBytes();

    std::atomic<bool> stop{false};
    std::atomic<int64_t> flooded{0};
    std::thread flood([&] {
      const std::vector<TFloodItem> items = FloodItems();
      const int64_t start = MonotonicUs();
      int64_t sent = 0;
      size_t next = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // Paced on the clock: as many as the rate allows by now, then a short sleep.
        const int64_t due = (MonotonicUs() - start) * kFloodPerSecond / 1000000;
        for (; sent < due; ++sent, ++next) {
          const TFloodItem& item = items[next % items.size()];
          SendTo(hosts[next % hosts.size()], bo.Ports[item.Server], item.Text);
        }
        flooded.store(sent, std::memory_order_relaxed);
        usleep(500);
      }
    });

    std::vector<int64_t> replyUs;
    int64_t missing = 0, wrong = 0;
    const std::string ask = EnvelopeWhole(CMD_INFOFACTURE, "FA37160");
    const int64_t floodStart = MonotonicUs();
    const int64_t end = floodStart + seconds * 1000000;
    std::string buf(65536, '\0');
    while (MonotonicUs() < end) {
      const int64_t sentAt = MonotonicUs();
      SendTo(desk, bo.Ports[1], keyed ? *seal.Seal(ask, WallTimeMs()) : ask);
      bool got = false;
      while (!got && MonotonicUs() - sentAt < kReplyTimeoutUs) {
        pollfd p{desk, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(desk, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) continue;
        const std::string_view in(buf.data(), static_cast<size_t>(n));
        const TOpened o = OpenDatagram(keys, TAuthRole::BackOffice, in, WallTimeMs());
        if (keyed ? o.Result != TOpenResult::Ok || !o.Inner.starts_with("INFOFACTURE;FA37160;")
                  : !in.starts_with("INFOFACTURE;FA37160;")) {
          ++wrong;
          continue;
        }
        got = true;
        replyUs.push_back(MonotonicUs() - sentAt);
      }
      if (!got) {
        ++missing;
        replyUs.push_back(kReplyTimeoutUs);
      }
      const int64_t wait = sentAt + kAskEveryUs - MonotonicUs();
      if (wait > 0) usleep(static_cast<useconds_t>(wait));
    }
    stop = true;
    flood.join();
    const double floodSeconds = static_cast<double>(MonotonicUs() - floodStart) / 1e6;
    usleep(200000);  // what the back office still reads of the flood is logged by now
    const int64_t logGrowth = bo.LogBytes() - logBefore;
    close(desk);
    for (int h : hosts) close(h);

    state.SetIterationTime(static_cast<double>(Percentile(replyUs, 0.99)) / 1e6);
    state.counters["p50_ms"] = static_cast<double>(Percentile(replyUs, 0.50)) / 1000.0;
    state.counters["p99_ms"] = static_cast<double>(Percentile(replyUs, 0.99)) / 1000.0;
    state.counters["max_ms"] = static_cast<double>(Percentile(replyUs, 1.0)) / 1000.0;
    state.counters["replies"] = static_cast<double>(replyUs.size() - missing);
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["not_sealed"] = static_cast<double>(wrong);
    state.counters["flood_per_s"] = static_cast<double>(flooded.load()) / floodSeconds;
    state.counters["seconds"] = floodSeconds;
    state.counters["log_MB"] = static_cast<double>(logGrowth) / 1e6;
    if (keyed && (missing > 0 || wrong > 0))
      state.SkipWithError(("replies missing: " + std::to_string(missing) +
                           ", unsealed or wrong: " + std::to_string(wrong))
                              .c_str());
  }
}
BENCHMARK(Flood_DeskInvoiceReplyP99)
    ->ArgName("keyed")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
