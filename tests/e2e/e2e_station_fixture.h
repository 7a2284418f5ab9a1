// The fixture of the station window's end-to-end cases: the recording box and the Qt timers
// while a case runs; after it the window, the back office, the timers and the box are
// released, in that order.
#pragma once
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <string>

#include "e2e_station.h"
#include "lclock_unit.h"
#include "ltrace_unit.h"
#include "qtimer_adapter.h"
#include "tavelo_unit.h"

namespace e2e {

// The system clock whose millisecond tick the test moves on at will: a second read of one
// invoice a "second" later is a new read, without waiting a second.
class TSkippingClock : public IClock {
 public:
  uint64_t TickMs() override { return fSystem.TickMs() + fSkipped; }
  TDateTime Now() override { return fSystem.Now(); }
  int32_t Random(int32_t Range) override { return fSystem.Random(Range); }
  void Skip(uint64_t Ms) { fSkipped += Ms; }

 private:
  TSystemClock fSystem;
  uint64_t fSkipped = 0;
};

class TStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock);
    SetMessageBox(&box);
    SetTimerFactory(QTimerFactory());
    ASSERT_TRUE(tmp.isValid());
  }

  void TearDown() override {
    Trace_Form = nullptr;
    form.reset();
    bo.Stop();
    SetTimerFactory({});
    SetMessageBox(nullptr);
    SetClock(nullptr);
  }
  // The time after which a read of the same invoice is a new read.
  void LaterThanARepeatedRead() { clock.Skip(CONST_MEME_LECTURE_MS); }

  // How many trace lines record a request with this identifier and payload.
  int Requests(const std::string& Id, const std::string& Payload) const {
    return CountRequests(trace, Id, Payload);
  }
  // How many trace lines are exactly Line.
  int Traced(const std::string& Line) const {
    return static_cast<int>(std::count(trace.lines.begin(), trace.lines.end(), Line));
  }

  TSkippingClock clock;
  TRecordingMessageBox box;
  TMemoryTraceView trace;
  QTemporaryDir tmp;
  TBackOffice bo;
  std::unique_ptr<TTavelo_Form> form;
};

}  // namespace e2e
