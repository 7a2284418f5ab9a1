// A fixture for link tests against a scripted back office in simulated time: the trace, the
// box and a settable clock installed, a fresh directory, and a world that runs in steps of
// 10 ms (the link's send timer every 100 ms, the network and the back office in between).
// A test supplies the link's send timer and what moves between the link and its server.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "lclock_unit.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"

class TLinkTestWorld : public ::testing::Test {
 protected:
  // Name: the stem of the directory made for the test under the system's temporary one.
  explicit TLinkTestWorld(std::string Name) : fName(std::move(Name)) {}
  void SetUp() override {
    Trace_Form = &trace;
    SetMessageBox(&box);
    SetClock(&clock);
    clock.tick = 1000;
    dir = std::filesystem::temp_directory_path() / (fName + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  // Derived fixtures release their link first.
  void TearDown() override {
    std::filesystem::remove_all(dir);
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
    SetClock(nullptr);
  }
  virtual TManualTimer& SendTimer() = 0;
  // Moves what is due between the link and its server.
  virtual void Exchange() = 0;
  // Runs the world for Ms milliseconds.
  void Run(uint64_t Ms) {
    const uint64_t end = clock.tick + Ms;
    while (clock.tick < end) {
      clock.tick += 10;
      if (clock.tick % 100 == 0) SendTimer().Tick();
      Exchange();
    }
  }
  // Runs until Done or Limit ms.
  template <typename F>
  bool RunUntil(F Done, uint64_t Limit = 600000) {
    const uint64_t end = clock.tick + Limit;
    while (clock.tick < end) {
      if (Done()) return true;
      Run(10);
    }
    return Done();
  }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
  TSettableClock clock;
  std::filesystem::path dir;

 private:
  std::string fName;
};
