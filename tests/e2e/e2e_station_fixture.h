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
#include "ltrace_unit.h"
#include "qtimer_adapter.h"
#include "tavelo_unit.h"

namespace e2e {

class TStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  }

  // How many trace lines record a request with this identifier and payload.
  int Requests(const std::string& Id, const std::string& Payload) const {
    return CountRequests(trace, Id, Payload);
  }
  // How many trace lines are exactly Line.
  int Traced(const std::string& Line) const {
    return static_cast<int>(std::count(trace.lines.begin(), trace.lines.end(), Line));
  }

  TRecordingMessageBox box;
  TMemoryTraceView trace;
  QTemporaryDir tmp;
  TBackOffice bo;
  std::unique_ptr<TTavelo_Form> form;
};

}  // namespace e2e
