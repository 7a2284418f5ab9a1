// Test support for what the messenger reports: a fixture base that installs a trace view
// and a recording message box before each test and removes them after it (with a settable
// clock too: ClockedReportCaptureTest), and the trace file.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lclock_unit.h"
#include "ltrace_unit.h"

// The whole trace file as it stands.
inline std::string ReadTraceFile() {
  std::ifstream in(CONST_TRACE_FILENAME, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ReportCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace_Form = &trace;
    SetMessageBox(&box);
  }
  void TearDown() override {
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }
  // The warnings and errors so far, in order: "W:text" for a warning, "E:text" for an error.
  std::vector<std::string> Reports() const {
    std::vector<std::string> out;
    const auto& l = trace.lines;
    for (size_t i = 0; i + 1 < l.size(); ++i) {
      if (l[i] == "---Warning---") out.push_back("W:" + l[i + 1]);
      if (l[i] == "----------ERROR----------") out.push_back("E:" + l[i + 1]);
    }
    return out;
  }
  void ClearReports() { trace.lines.clear(); }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
};

class ClockedReportCaptureTest : public ReportCaptureTest {
 protected:
  void SetUp() override {
    ReportCaptureTest::SetUp();
    SetClock(&clock);
  }
  void TearDown() override {
    ReportCaptureTest::TearDown();
    SetClock(nullptr);
  }

  TSettableClock clock;
};
