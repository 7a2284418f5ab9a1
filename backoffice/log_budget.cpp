/*
 * Counts each sender address's lines in a fixed window kept in fAddresses. Allow starts or renews
 * an address's window and says whether one more line fits, while Expired hands back and forgets
 * the windows that ended. A held count reaches the caller once, through whichever of the two first
 * sees its window ended.
 */
#include "log_budget.h"

#include <algorithm>

bool TBoLineBudget::Allow(std::string_view Address, int64_t NowMs, int64_t& Held) {
  Held = 0;
  auto it = fAddresses.find(std::string(Address));
  if (it == fAddresses.end()) {
    if (fAddresses.size() >= fMax) {
      // Those without lines held back go first: nothing of theirs is lost.
      for (auto i = fAddresses.begin(); i != fAddresses.end();)
        i = i->second.Held == 0 ? fAddresses.erase(i) : std::next(i);
      if (fAddresses.size() >= fMax)
        fAddresses.erase(std::min_element(
            fAddresses.begin(), fAddresses.end(),
            [](const auto& a, const auto& b) { return a.second.StartMs < b.second.StartMs; }));
    }
    it = fAddresses.emplace(std::string(Address), TWindow{NowMs, 0, 0}).first;
  }
  TWindow& w = it->second;
  // The window is over, for example started at 1000 ms with a 60000 ms period and now at 61000.
  // Its held count goes out through Held, and a new window starts here.
  if (NowMs - w.StartMs >= fPeriodMs) {
    Held = w.Held;
    w = TWindow{NowMs, 0, 0};
  }
  if (w.Written >= fLines) {
    ++w.Held;
    return false;
  }
  ++w.Written;
  return true;
}

std::vector<std::pair<std::string, int64_t>> TBoLineBudget::Expired(int64_t NowMs) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (auto it = fAddresses.begin(); it != fAddresses.end();) {
    if (NowMs - it->second.StartMs >= fPeriodMs) {
      if (it->second.Held > 0) out.emplace_back(it->first, it->second.Held);
      it = fAddresses.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}
