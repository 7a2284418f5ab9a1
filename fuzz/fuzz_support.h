// Shared set-up of the fuzz targets: a quiet messenger, a fixed clock, cutting an input into
// pieces, and a check that aborts (so the fuzzer records the input) when an expectation fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lclock_unit.h"
#include "ltrace_unit.h"

// A broken expectation is a finding: say which one and abort.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

// Called at the start of every iteration. No trace window: trace lines are dropped and Save
// writes no file. The default recording box is emptied so that it does not grow across the
// millions of iterations of a run. The clock is fixed so that runs replay exactly.
inline void FuzzBeginIteration() {
  static TSettableClock clock;
  clock.tick = 1000;
  clock.now = 45000.5;  // 15 March 2023, noon
  clock.seed = 1;
  SetClock(&clock);
  EnsureMessenger();
  Trace_Form = nullptr;
  SetMessageBox(nullptr);
  DefaultMessageBox().texts.clear();
}

// The pieces of Data between the Sep bytes (an empty input gives one empty piece), at most
// MaxPieces of them: the last one keeps the rest of the input.
inline std::vector<std::string> FuzzSplit(std::string_view Data, char Sep, size_t MaxPieces) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (pieces.size() + 1 < MaxPieces) {
    size_t at = Data.find(Sep, from);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(Data.substr(from, at - from));
    from = at + 1;
  }
  pieces.emplace_back(Data.substr(from));
  return pieces;
}

inline std::string_view FuzzText(const uint8_t* Data, size_t Size) {
  return std::string_view(reinterpret_cast<const char*>(Data), Size);
}

// A small integer read from the text (decimal digits, sign allowed), clamped to a range; the
// default when the text holds no digit.
inline int32_t FuzzSmallInt(std::string_view Text, int32_t Min, int32_t Max, int32_t Default) {
  bool negative = false;
  bool any = false;
  int64_t v = 0;
  for (char c : Text) {
    if (c == '-' && !any) {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (v < 1000000000) v = v * 10 + (c - '0');
    } else if (any) {
      break;
    }
  }
  if (!any) return Default;
  if (negative) v = -v;
  if (v < Min) v = Min;
  if (v > Max) v = Max;
  return static_cast<int32_t>(v);
}
