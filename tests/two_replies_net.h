// Two replies of two parts each under every way a network may treat them, for the link's
// tables of interleavings: each part lost, delivered once or twice, the parts in order or
// swapped, a late copy of a part of the first reply; once asked again, a reply travels whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace two_replies {

enum TFate { kLost, kOnce, kTwice };
// What the network does to the first sending of one reply.
struct TReplyFaults {
  TFate Fate[2];
  bool Swapped;
};

// Every fault of one reply (18).
inline std::vector<TReplyFaults> EveryFault() {
  std::vector<TReplyFaults> faults;
  for (TFate a : {kLost, kOnce, kTwice})
    for (TFate b : {kLost, kOnce, kTwice})
      for (bool swapped : {false, true}) faults.push_back({{a, b}, swapped});
  return faults;
}

// Calls Scenario(Shared, F1, F2, LateCopy) for each of the 1944 scenarios: the two replies
// sharing their first part or not, the faults of each, the part of the first reply copied
// late (none when 0).
template <typename TScenario>
void ForEachScenario(TScenario&& Scenario) {
  const std::vector<TReplyFaults> faults = EveryFault();
  for (int shared = 0; shared < 2; ++shared)
    for (const TReplyFaults& f1 : faults)
      for (const TReplyFaults& f2 : faults)
        for (int lateCopy = 0; lateCopy < 3; ++lateCopy) Scenario(shared != 0, f1, f2, lateCopy);
}

// The invoice text of reply N: its first part holds the number unless both replies share it.
inline std::string InvoiceText(bool Shared, int N, const std::string& Filler) {
  return (Shared ? "FA5000X;" : "FA5000" + std::to_string(N) + ";") + Filler + std::to_string(N);
}

// The datagrams on their way to the link, each with the tick it arrives at.
class TNet {
 public:
  // The two parts of a reply sent at Now: whole and in order when Again, else as Faults says,
  // with a copy of part LateCopy (1 or 2; none when 0) arriving 150 ms later.
  void Reply(uint64_t Now, const std::vector<std::string>& Parts, bool Again,
             const TReplyFaults& Faults, int LateCopy) {
    if (Again) {
      for (const std::string& x : Parts) fInFlight.emplace_back(Now + 2, x);
      return;
    }
    uint64_t at = Now + 1;
    for (int i : {Faults.Swapped ? 1 : 0, Faults.Swapped ? 0 : 1})
      for (int c = 0; c < static_cast<int>(Faults.Fate[i]); ++c)
        fInFlight.emplace_back(at++, Parts[i]);
    if (LateCopy > 0) fInFlight.emplace_back(Now + 150, Parts[LateCopy - 1]);
  }

  // Runs for up to 40 s of Tick, in steps of 10 ms, until Done and nothing is in flight: the
  // send timer ticks every 100 ms, Serve answers what the link sent, each datagram due is
  // delivered and served at once.
  template <typename TTick, typename TDeliver, typename TServe, typename TDone>
  void Run(uint64_t& Tick, TTick&& SendTimerTick, TDeliver&& Deliver, TServe&& Serve,
           TDone&& Done) {
    const uint64_t end = Tick + 40000;
    while (Tick < end && !(Done() && fInFlight.empty())) {
      Tick += 10;
      if (Tick % 100 == 0) SendTimerTick();
      Serve();
      for (size_t i = 0; i < fInFlight.size();) {
        if (fInFlight[i].first <= Tick) {
          const std::string d = std::move(fInFlight[i].second);
          fInFlight.erase(fInFlight.begin() + static_cast<std::ptrdiff_t>(i));
          Deliver(d);
          Serve();
        } else {
          ++i;
        }
      }
    }
  }

 private:
  std::vector<std::pair<uint64_t, std::string>> fInFlight;
};

}  // namespace two_replies
