// The clock seam: millisecond tick, current date-time and a random source.
// The system clock serves by default; tests install a settable one.
#pragma once
#include <cstdint>

#include "lbase_unit.h"

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds from an arbitrary origin, never decreasing.
  virtual uint64_t TickMs() = 0;
  // The current local date and time (days since 1899-12-30).
  virtual TDateTime Now() = 0;
  // A pseudo-random integer in 0 to Range - 1 (0 when Range <= 0).
  virtual int32_t Random(int32_t Range) = 0;
};

class TSystemClock : public IClock {
 public:
  TSystemClock();
  uint64_t TickMs() override;
  TDateTime Now() override;
  int32_t Random(int32_t Range) override;

 private:
  uint64_t fSeed;
};

// A clock whose time the caller sets; Random walks a fixed sequence.
class TSettableClock : public IClock {
 public:
  uint64_t TickMs() override { return tick; }
  TDateTime Now() override { return now; }
  int32_t Random(int32_t Range) override;

  uint64_t tick = 0;
  TDateTime now = 0.0;
  uint64_t seed = 1;
};

// The system's clocks read directly, for timing and stamps that no test sets: the wall time
// since 1970-01-01 UTC (CLOCK_REALTIME) and a monotonic time (CLOCK_MONOTONIC, the
// steady_clock's), in milliseconds or microseconds.
int64_t WallTimeMs();
int64_t WallTimeUs();
int64_t MonotonicMs();
int64_t MonotonicUs();

// The clock in use: the system clock unless another was installed.
IClock& Clock();
// Installs a clock (not owned); null restores the system clock.
void SetClock(IClock* clock);
