// ITimer over QTimer, and the factory the station installs with SetTimerFactory so that the
// links (and any other user of NewTimer) run on the Qt event loop.
#pragma once
#include <QObject>
#include <QTimer>

#include "ltimer_unit.h"

class TQTimerAdapter : public QObject, public ITimer {
  Q_OBJECT
 public:
  // Interval 1000 ms and enabled, like a fresh toolkit timer; it runs once it has a handler.
  explicit TQTimerAdapter(QObject* parent = nullptr);
  int32_t Interval() const override { return fInterval; }
  void SetInterval(int32_t Milliseconds) override;
  bool Enabled() const override { return fEnabled; }
  void SetEnabled(bool Value) override;
  void SetOnTimer(THandler Handler) override;

 private:
  void Update();
  void Fire();

  QTimer fTimer;
  int32_t fInterval = 1000;
  bool fEnabled = true;
  THandler fOnTimer;
};

// A factory of TQTimerAdapter, for SetTimerFactory or the link's constructor.
TTimerFactory QTimerFactory();
