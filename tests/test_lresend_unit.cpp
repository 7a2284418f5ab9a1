// Facts sent again: kept while the server does not answer and in the notice window before,
// sent once each in order when it answers, paced, never the counted scans; off by setting.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lcommunicator_commands.h"
#include "lresend_unit.h"

namespace {

using Sent = std::pair<std::string, std::string>;
// Notice window, in the same clock units as the times passed to Sent and StateChanged; the
// boundary test keeps a fact exactly this old and drops one a unit older.
constexpr uint64_t kNotice = 5000;

// Records every resend through the callback; sent is declared before r, so it is built before r's
// constructor receives the lambda that writes into it.
struct Resender {
  explicit Resender(bool Enabled = true)
      : r([this](const std::string& W, const std::string& P) { sent.emplace_back(W, P); }, Enabled,
          kNotice) {}
  // Steps while the link is idle until nothing more goes.
  void Drain() {
    // The true argument says the link is idle; Step returns false once it sends nothing.
    while (r.Step(true)) {
    }
  }
  std::vector<Sent> sent;
  TFactResender r;
};

TEST(FactResender, OnlyFactWordsAreFacts) {
  for (const char* w : {CMD_ADDCIP13, CMD_ADDLOTETPEREMPTION, CMD_ADDBARCODE}) {
    EXPECT_TRUE(IsFactWord(w)) << w;
    EXPECT_TRUE(IsReportWord(w)) << w;
  }
  // Scans are reports but never facts, so they are never kept.
  for (const char* w : {CMD_ARTICLESCAN, CMD_ARTICLESCANSTOCK}) {
    EXPECT_FALSE(IsFactWord(w)) << w;
    EXPECT_TRUE(IsReportWord(w)) << w;
  }
  for (const char* w : {CMD_INFOFACTURE, CMD_GRILLEARTICLESTAVELO, "ADDCIP1", ""}) {
    EXPECT_FALSE(IsFactWord(w)) << w;
    EXPECT_FALSE(IsReportWord(w)) << w;
  }
}

TEST(FactResender, FactsSentWhileNotAnsweringGoAgainOnceInOrder) {
  // Each of the three not-answering states keeps facts the same way.
  for (TServerState down : {TServerState::Silent, TServerState::Refused, TServerState::NotHeard}) {
    Resender t;
    t.r.StateChanged(down, 1000);
    t.r.Sent(CMD_ADDLOTETPEREMPTION, "A;lot1", down, 1100);
    t.r.Sent(CMD_ARTICLESCAN, "A", down, 1200);
    t.r.Sent(CMD_ADDCIP13, "A;3400900000001", down, 1300);
    t.r.Sent(CMD_ARTICLESCANSTOCK, "B", down, 1400);
    t.r.Sent(CMD_ADDBARCODE, "B;123456", down, 1500);
    // Only the three fact words of the five sends are kept; the two scans are not.
    EXPECT_EQ(t.r.Pending(), 3u);
    t.Drain();
    EXPECT_TRUE(t.sent.empty()) << "nothing goes while the server does not answer";
    // The answer comes at 90000, long past the notice window, yet facts sent while down are still
    // kept and go in the order they were sent.
    t.r.StateChanged(TServerState::Answering, 90000);
    t.Drain();
    EXPECT_EQ(t.sent, (std::vector<Sent>{{CMD_ADDLOTETPEREMPTION, "A;lot1"},
                                         {CMD_ADDCIP13, "A;3400900000001"},
                                         {CMD_ADDBARCODE, "B;123456"}}));
    t.sent.clear();
    t.Drain();
    EXPECT_TRUE(t.sent.empty()) << "once each";
  }
}

TEST(FactResender, FactsOfTheNoticeWindowBeforeTheServerStoppedAreKept) {
  // Facts sent while answering, at these ages when the server is found silent.
  struct Case {
    uint64_t age;
    bool kept;
  };
  // Ages 0, kNotice-1 and kNotice are inside the window; kNotice+1 is the first age outside.
  const Case cases[] = {{0, true}, {kNotice - 1, true}, {kNotice, true}, {kNotice + 1, false}};
  for (const Case& c : cases) {
    Resender t;
    t.r.StateChanged(TServerState::Answering, 0);
    const uint64_t stopped = 100000;
    // The fact is sent while answering, age units before the server is found silent at 100000.
    t.r.Sent(CMD_ADDCIP13, "A;1", TServerState::Answering, stopped - c.age);
    t.r.StateChanged(TServerState::Silent, stopped);
    t.r.StateChanged(TServerState::Answering, stopped + 20000);
    t.Drain();
    EXPECT_EQ(t.sent.size(), c.kept ? 1u : 0u) << "age " << c.age;
  }
}

TEST(FactResender, FactsSentWhileAnsweringAreNotSentAgain) {
  Resender t;
  t.r.StateChanged(TServerState::Answering, 0);
  t.r.Sent(CMD_ADDCIP13, "A;1", TServerState::Answering, 10);
  t.r.Sent(CMD_ADDLOTETPEREMPTION, "A;l", TServerState::Answering, 20);
  // With no stop after them, facts sent while answering are never kept.
  t.Drain();
  EXPECT_EQ(t.r.Pending(), 0u);
  EXPECT_TRUE(t.sent.empty());
}

TEST(FactResender, PacedOnePerStepOnlyWhileTheLinkIsIdleAndTheServerAnswers) {
  Resender t;
  t.r.StateChanged(TServerState::Refused, 0);
  for (int i = 0; i < 3; ++i)
    t.r.Sent(CMD_ADDCIP13, "A;" + std::to_string(i), TServerState::Refused, 10);
  t.r.StateChanged(TServerState::Answering, 100);
  // With the link busy nothing goes, and the three kept facts stay queued.
  EXPECT_FALSE(t.r.Step(false)) << "the link has its own datagrams waiting";
  EXPECT_TRUE(t.r.Step(true));
  EXPECT_EQ(t.sent.size(), 1u);
  // Silence mid-drain holds the remaining two; they resume on the next answer, still in order.
  t.r.StateChanged(TServerState::Silent, 200);
  EXPECT_FALSE(t.r.Step(true)) << "silent again";
  t.r.StateChanged(TServerState::Answering, 300);
  EXPECT_TRUE(t.r.Step(true));
  EXPECT_TRUE(t.r.Step(true));
  EXPECT_FALSE(t.r.Step(true));
  EXPECT_EQ(t.sent, (std::vector<Sent>{
                        {CMD_ADDCIP13, "A;0"}, {CMD_ADDCIP13, "A;1"}, {CMD_ADDCIP13, "A;2"}}));
}

TEST(FactResender, TheSameFactKeptTwiceGoesOnce) {
  Resender t;
  t.r.StateChanged(TServerState::Silent, 0);
  t.r.Sent(CMD_ADDCIP13, "A;1", TServerState::Silent, 10);
  t.r.Sent(CMD_ADDCIP13, "A;2", TServerState::Silent, 20);
  // A repeated word and payload is kept once; the same payload under another word counts as a
  // separate fact.
  t.r.Sent(CMD_ADDCIP13, "A;1", TServerState::Silent, 30);
  t.r.Sent(CMD_ADDBARCODE, "A;1", TServerState::Silent, 40);
  t.r.StateChanged(TServerState::Answering, 100);
  t.Drain();
  EXPECT_EQ(t.sent, (std::vector<Sent>{
                        {CMD_ADDCIP13, "A;1"}, {CMD_ADDCIP13, "A;2"}, {CMD_ADDBARCODE, "A;1"}}));
}

TEST(FactResender, SwitchedOffKeepsNothing) {
  // Switched off, neither facts sent while answering nor those sent while refused are kept.
  Resender t(false);
  t.r.StateChanged(TServerState::Answering, 0);
  t.r.Sent(CMD_ADDCIP13, "A;1", TServerState::Answering, 10);
  t.r.StateChanged(TServerState::Refused, 20);
  t.r.Sent(CMD_ADDCIP13, "A;2", TServerState::Refused, 30);
  t.r.StateChanged(TServerState::Answering, 40);
  t.Drain();
  EXPECT_EQ(t.r.Pending(), 0u);
  EXPECT_TRUE(t.sent.empty());
}

}  // namespace
