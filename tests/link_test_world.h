// Fixtures for link tests, over ClockedReportCaptureTest (report_capture.h): a link on a
// scripted component (TScriptedLinkTest); that link against a scripted back office in
// simulated time, with a fresh directory, in a world that runs in steps of 10 ms (the link's
// send timer every 100 ms, the network and the back office in between), where a test supplies
// what moves between the link and its server (TLinkTestWorld).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_envelope.h"
#include "lcommunicator_unit.h"
#include "ltimer_unit.h"
#include "ltrace_unit.h"
#include "ludp_component.h"
#include "report_capture.h"
#include "temp_dir.h"

// A scripted back office's reading of a datagram from the link: the parts of a request are
// joined in Parts; true once a whole request is in, with its word and payload.
inline bool JoinRequest(std::map<std::string, TEnvelopeReassembly>& Parts,
                        const std::string& Datagram, std::string& Id, std::string& Payload) {
  const TDatagram d = ParseDatagram(Datagram);
  std::string whole;
  if (d.Kind == TDatagramKind::Part) {
    if (Parts[std::string(d.Id)].Add(std::string(Datagram), whole) !=
        TEnvelopeReassembly::TResult::Complete)
      return false;
  } else if (d.Kind == TDatagramKind::Whole) {
    whole = Datagram;
  } else {
    return false;
  }
  const size_t sep = whole.find(';');
  Id = whole.substr(0, sep);
  Payload = whole.substr(sep + 1);
  return true;
}

// A link on a scripted component, its replies recorded; released before the seams.
class TScriptedLinkTest : public ClockedReportCaptureTest {
 protected:
  void TearDown() override {
    link.reset();
    ClockedReportCaptureTest::TearDown();
  }
  // A new link on the component (the old one lets go of it first), its replies recorded.
  TClientCommunicator& NewLink(const std::string& TimesFile = "") {
    link.reset();
    link = std::make_unique<TClientCommunicator>(
        &comp, "127.0.0.1", 4001,
        [this](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); },
        TimesFile);
    return *link;
  }
  TManualTimer& SendTimer() { return *static_cast<TManualTimer*>(link->SendTimer()); }

  TScriptedUdpComponent comp;
  std::vector<std::pair<std::string, std::string>> replies;
  std::unique_ptr<TClientCommunicator> link;
};

class TLinkTestWorld : public TScriptedLinkTest {
 protected:
  // Name: the start of the name of the directory made for the test in the working directory.
  explicit TLinkTestWorld(const std::string& Name) : fDir(Name) {}
  void SetUp() override {
    TScriptedLinkTest::SetUp();
    clock.tick = 1000;
    dir = fDir.Path();
  }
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

  std::filesystem::path dir;

 private:
  TTempDir fDir;
};
