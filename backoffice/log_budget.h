// A budget of log lines per sender address, so that a flood from a few hosts cannot fill the
// log while a desk's ordinary work stays visible line by line.
// - Each address may write Lines lines per window of PeriodMs (a fixed window starting at its
//   first line); beyond, its lines are counted and held back.
// - The count held back is told once: in the address's next line after its window ended, or
//   by Expired for an address that went quiet.
// - At most MaxAddresses are followed; beyond, those with nothing held back are forgotten
//   first, then the one whose window is oldest (its count is lost: call Expired often).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Lines a sender address may write per minute before they are counted instead.
inline constexpr int64_t CONST_BO_LOG_LINES_PER_ADDRESS = 60;
inline constexpr int64_t CONST_BO_LOG_PERIOD_MS = 60000;

class TBoLineBudget {
 public:
  explicit TBoLineBudget(int64_t Lines = CONST_BO_LOG_LINES_PER_ADDRESS,
                         int64_t PeriodMs = CONST_BO_LOG_PERIOD_MS, size_t MaxAddresses = 4096)
      : fLines(Lines), fPeriodMs(PeriodMs), fMax(MaxAddresses) {}
  // Whether a line about Address may be written at NowMs. Held: lines held back in its
  // window before (to tell before this one), 0 when none.
  bool Allow(std::string_view Address, int64_t NowMs, int64_t& Held);
  // Addresses whose window ended with lines held back, and how many; they are then forgotten.
  std::vector<std::pair<std::string, int64_t>> Expired(int64_t NowMs);
  size_t Addresses() const { return fAddresses.size(); }

 private:
  struct TWindow {
    int64_t StartMs = 0;
    int64_t Written = 0;
    int64_t Held = 0;
  };
  int64_t fLines;
  int64_t fPeriodMs;
  size_t fMax;
  std::unordered_map<std::string, TWindow> fAddresses;
};
