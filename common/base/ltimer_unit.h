// The timer seam: an interval in milliseconds, an enabled flag and an on-timer handler.
// TManualTimer is ticked by hand (tests, headless use). NewTimer() makes a timer through the
// installed factory: TManualTimer by default; the Qt station installs a QTimer factory.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "lbase_unit.h"

class ITimer : public TObject {
 public:
  // Called with the timer itself as the sender.
  using THandler = std::function<void(ITimer* Sender)>;

  virtual int32_t Interval() const = 0;
  virtual void SetInterval(int32_t Milliseconds) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool Value) = 0;
  virtual void SetOnTimer(THandler Handler) = 0;
};

// A timer that fires only when Tick() is called, and only while enabled.
class TManualTimer : public ITimer {
 public:
  int32_t Interval() const override { return fInterval; }
  void SetInterval(int32_t Milliseconds) override { fInterval = Milliseconds; }
  bool Enabled() const override { return fEnabled; }
  void SetEnabled(bool Value) override { fEnabled = Value; }
  void SetOnTimer(THandler Handler) override { fOnTimer = std::move(Handler); }
  // Fires the handler once if enabled; returns whether it fired.
  bool Tick() {
    if (!fEnabled || !fOnTimer) return false;
    ++ticks;
    THandler h = fOnTimer;  // the handler may replace itself
    h(this);
    return true;
  }
  int32_t ticks = 0;

 private:
  int32_t fInterval = 1000;
  bool fEnabled = true;
  THandler fOnTimer;
};

using TTimerFactory = std::function<std::unique_ptr<ITimer>()>;

namespace timer_detail {
inline TTimerFactory& Factory() {
  static TTimerFactory f;
  return f;
}
}  // namespace timer_detail

// Installs the factory NewTimer() uses; an empty one restores manual timers.
inline void SetTimerFactory(TTimerFactory Factory) {
  timer_detail::Factory() = std::move(Factory);
}

// A new timer from the installed factory (a TManualTimer when none is installed).
inline std::unique_ptr<ITimer> NewTimer() {
  if (auto& f = timer_detail::Factory(); f) {
    if (auto t = f()) return t;
  }
  return std::make_unique<TManualTimer>();
}
