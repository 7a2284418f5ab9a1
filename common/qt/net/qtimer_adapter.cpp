// QTimer behind the timer seam.
#include "qtimer_adapter.h"

#include <memory>

TQTimerAdapter::TQTimerAdapter(QObject* parent) : QObject(parent) {
  fTimer.setTimerType(Qt::CoarseTimer);
  connect(&fTimer, &QTimer::timeout, this, &TQTimerAdapter::Fire);
}

void TQTimerAdapter::SetInterval(int32_t Milliseconds) {
  fInterval = Milliseconds;
  Update();
}

void TQTimerAdapter::SetEnabled(bool Value) {
  fEnabled = Value;
  Update();
}

void TQTimerAdapter::SetOnTimer(THandler Handler) {
  fOnTimer = std::move(Handler);
  Update();
}

// Runs only when enabled, with a positive interval and a handler.
void TQTimerAdapter::Update() {
  if (fEnabled && fInterval > 0 && fOnTimer) {
    if (!fTimer.isActive() || fTimer.interval() != fInterval) fTimer.start(fInterval);
  } else {
    fTimer.stop();
  }
}

void TQTimerAdapter::Fire() {
  if (!fEnabled || !fOnTimer) return;
  THandler h = fOnTimer;  // the handler may replace or clear itself
  h(this);
}

TTimerFactory QTimerFactory() {
  return [] { return std::unique_ptr<ITimer>(std::make_unique<TQTimerAdapter>()); };
}
