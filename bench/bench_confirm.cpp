// The back office's work for one confirmed fact: a numbered "ARTICLESCAN" datagram parsed, the
// fact stored once (its row and the scan's, one SQLite transaction in WAL mode on a file) and
// the confirmation datagram built. The sockets are not measured. Beside it, a copy of a fact
// already stored (found, confirmed again, nothing written), and facts in batches of 64 as the
// servers commit the writes of one turn of their loop together. With the site key: the same
// fact sealed by its station, opened and checked by the back office's gate (code, replay
// window), and its confirmation sealed; and what a datagram without the key costs the gate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "auth_gate.h"
#include "handlers.h"
#include "lcommunicator_envelope.h"
#include "store_sqlite.h"

namespace {

constexpr const char* kStation = "0123456789abcdef";
constexpr int64_t kTime = 1772600767890;

// A fresh database in a temporary directory, removed at the end.
struct TBench {
  TBench() {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec) /
          ("tavelo_bench_confirm_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    ok = store.Open((dir / CONST_BO_DATABASE_FILENAME).string()) &&
         store.InsertArticle({"3000001", "DOLIPRANE", ""});
  }
  ~TBench() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Parses a datagram, handles it, builds the reply datagram.
  std::string Serve(const std::string& Datagram) {
    const TDatagram d = ParseDatagram(Datagram);
    const TBoReply r = handlers.Handle(TBoRole::Articles, d.Id, d.Payload, "127.0.0.1:40000");
    return r.Payload ? EnvelopeWhole(d.Id, *r.Payload) : std::string();
  }
  std::filesystem::path dir;
  TBoSqliteStore store;
  TBoHandlers handlers{store};
  bool ok = false;
};

std::string Datagram(int64_t Number) {
  return "ARTICLESCAN/" + std::string(kStation) + "/" + std::to_string(Number) + "/" +
         std::to_string(kTime + Number) + ";3000001";
}

// One fact alone in its turn: its own commit. (The datagram's text is built in the loop: a
// hundred nanoseconds, the station's work.)
void BackOffice_ConfirmFact(benchmark::State& state) {
  TBench b;
  if (!b.ok) {
    state.SkipWithError("cannot open the database");
    return;
  }
  int64_t number = 0;
  for (auto _ : state) {
    const std::string reply = b.Serve(Datagram(++number));
    if (reply.size() < 3 || reply.compare(reply.size() - 3, 3, ";OK") != 0) {
      state.SkipWithError(("not confirmed: " + reply).c_str());
      break;
    }
  }
}
BENCHMARK(BackOffice_ConfirmFact)->Unit(benchmark::kMicrosecond);

// As the servers do with the datagrams read in one turn of their loop: facts in batches of 64
// sharing one commit, each confirmed after it. The time is per fact, the commit shared.
void BackOffice_ConfirmFactBurst64(benchmark::State& state) {
  constexpr int kBurst = 64;
  TBench b;
  if (!b.ok) {
    state.SkipWithError("cannot open the database");
    return;
  }
  int64_t number = 0;
  int inBatch = 0;
  std::vector<std::string> replies(kBurst);
  b.handlers.BeginBatch();
  for (auto _ : state) {
    replies[inBatch] = b.Serve(Datagram(++number));
    if (++inBatch < kBurst) continue;
    inBatch = 0;
    if (!b.handlers.EndBatch() || replies.back().size() < 3 ||
        replies.back().compare(replies.back().size() - 3, 3, ";OK") != 0) {
      state.SkipWithError(("not confirmed: " + replies.back()).c_str());
      break;
    }
    b.handlers.BeginBatch();
  }
  b.handlers.EndBatch();
}
BENCHMARK(BackOffice_ConfirmFactBurst64)->Unit(benchmark::kMicrosecond);

void BackOffice_ConfirmCopy(benchmark::State& state) {
  TBench b;
  const std::string dg = Datagram(1);
  if (!b.ok || b.Serve(dg).empty()) {
    state.SkipWithError("cannot store the first copy");
    return;
  }
  for (auto _ : state) {
    const std::string reply = b.Serve(dg);
    if (reply.size() < 3 || reply.compare(reply.size() - 3, 3, ";OK") != 0) {
      state.SkipWithError(("not confirmed: " + reply).c_str());
      break;
    }
  }
}
BENCHMARK(BackOffice_ConfirmCopy)->Unit(benchmark::kMicrosecond);

constexpr int64_t kWall = 1797000000000;

TSiteKeys BenchKeys() {
  TSiteKeys keys;
  TSiteKey k;
  MakeSiteKey(NewSiteKeyBytes(), "", k);
  keys.Keys().push_back(k);
  return keys;
}

// As BackOffice_ConfirmFactBurst64 with the site key: each fact sealed by its station (not
// measured: done 64 at a time with the clock paused), then, measured, the back office's whole
// work: the gate (prefix, fields, HMAC, replay window), the fact stored, its confirmation
// built and sealed with the request's key.
void BackOffice_ConfirmSealedFactBurst64(benchmark::State& state) {
  constexpr int kBurst = 64;
  TBench b;
  const TSiteKeys keys = BenchKeys();
  TSealer desk(keys, TAuthRole::Station, kStation, 1000);
  TBoAuthGate gate(keys, "00000000000000b0", 7);
  if (!b.ok) {
    state.SkipWithError("cannot open the database");
    return;
  }
  int64_t number = 0;
  int inBatch = kBurst;
  std::vector<std::string> sealed(kBurst), replies(kBurst);
  b.handlers.BeginBatch();
  for (auto _ : state) {
    if (inBatch == kBurst) {
      state.PauseTiming();
      if (number > 0) {
        const TOpened last = OpenDatagram(keys, TAuthRole::BackOffice, replies.back(), kWall);
        if (!b.handlers.EndBatch() || last.Result != TOpenResult::Ok ||
            !last.Inner.ends_with(";OK")) {
          state.SkipWithError(("not confirmed: " + replies.back()).c_str());
          break;
        }
        b.handlers.BeginBatch();
      }
      for (std::string& d : sealed) d = *desk.Seal(Datagram(++number), kWall);
      inBatch = 0;
      state.ResumeTiming();
    }
    const TBoGateResult g = gate.Check(sealed[inBatch], "127.0.0.1", 0, kWall, 0);
    if (!g.Pass) {
      state.SkipWithError("the gate refused a sealed fact");
      break;
    }
    const TDatagram d = ParseDatagram(g.Inner);
    const TBoReply r = b.handlers.Handle(TBoRole::Articles, d.Id, d.Payload, "127.0.0.1:40000");
    replies[inBatch] = r.Payload ? gate.Seal(EnvelopeWhole(d.Id, *r.Payload), g.KeyId, kWall) : "";
    ++inBatch;
  }
  b.handlers.EndBatch();
}
BENCHMARK(BackOffice_ConfirmSealedFactBurst64)->Unit(benchmark::kMicrosecond);

// What a datagram without the key costs the gate before it is dropped: a plain one (the
// prefix), one sealed with a wrong code (one HMAC), one replayed (one HMAC and the window).
void BackOffice_GateDrop(benchmark::State& state) {
  const TSiteKeys keys = BenchKeys();
  TBoAuthGate gate(keys, "00000000000000b0", 7);
  TSealer desk(keys, TAuthRole::Station, kStation, 1000);
  std::string datagram = Datagram(1);
  if (state.range(0) == 1) {
    datagram = *desk.Seal(datagram, kWall);
    datagram[80] = datagram[80] == 'a' ? 'b' : 'a';
  } else if (state.range(0) == 2) {
    datagram = *desk.Seal(datagram, kWall);
    gate.Check(datagram, "127.0.0.9", 0, kWall, 0);
  }
  int64_t mono = 0;
  for (auto _ : state) {
    const TBoGateResult g = gate.Check(datagram, "127.0.0.9", 0, kWall, ++mono);
    benchmark::DoNotOptimize(g.Drop);
  }
}
BENCHMARK(BackOffice_GateDrop)->Arg(0)->Arg(1)->Arg(2)->ArgName("plain0_badcode1_replay2");

}  // namespace

BENCHMARK_MAIN();
