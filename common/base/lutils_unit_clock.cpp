/*
 * Reads wall and monotonic time with clock_gettime, and provides a system clock giving local
 * date-time and splitmix64 random numbers. Clock() returns the clock set by SetClock, else one
 * static TSystemClock.
 */
#include <chrono>
#include <ctime>

#include "lclock_unit.h"

namespace {
IClock* gClock = nullptr;

uint64_t NextRandom(uint64_t& state) {
  // splitmix64: small, fast and well spread.
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
int64_t Read(clockid_t Clock, int64_t PerSecond) {
  timespec ts{};
  clock_gettime(Clock, &ts);
  // At 1000 per second, tv_sec 2 and tv_nsec 345678901 give 2000 + 345 = 2345.
  return static_cast<int64_t>(ts.tv_sec) * PerSecond + ts.tv_nsec / (1000000000 / PerSecond);
}
}  // namespace

int64_t WallTimeMs() {
  return Read(CLOCK_REALTIME, 1000);
}

int64_t WallTimeUs() {
  return Read(CLOCK_REALTIME, 1000000);
}

int64_t MonotonicMs() {
  return Read(CLOCK_MONOTONIC, 1000);
}

int64_t MonotonicUs() {
  return Read(CLOCK_MONOTONIC, 1000000);
}

TSystemClock::TSystemClock()
    : fSeed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {}

uint64_t TSystemClock::TickMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TDateTime TSystemClock::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // Milliseconds come from the epoch count, because the local tm holds whole seconds only.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const year_month_day ymd{year{local.tm_year + 1900},
                           month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  const sys_days epoch = year{1899} / December / 30;
  // The result is whole days from the fixed epoch day plus the fraction of the local day: noon
  // adds 0.5.
  const double days = static_cast<double>((sys_days{ymd} - epoch).count());
  const double secs = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
  return days + secs / 86400.0;
}

int32_t TSystemClock::Random(int32_t Range) {
  // Range <= 0 gives 0. Otherwise the modulo keeps the result in [0, Range).
  if (Range <= 0) return 0;
  return static_cast<int32_t>(NextRandom(fSeed) % static_cast<uint64_t>(Range));
}

int32_t TSettableClock::Random(int32_t Range) {
  if (Range <= 0) return 0;
  return static_cast<int32_t>(NextRandom(seed) % static_cast<uint64_t>(Range));
}

IClock& Clock() {
  static TSystemClock system;
  return gClock ? *gClock : system;
}

// The clock is not owned here and must stay valid while set. SetClock(nullptr) returns to the
// system clock.
void SetClock(IClock* clock) {
  gClock = clock;
}
