// Server link: envelope, send turns and timers, receiving and reassembly, request times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "ltrace_unit.h"

namespace {

using Reply = std::pair<std::string, std::string>;

std::string Payload(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace_Form = &trace;
    SetMessageBox(&box);
    SetClock(&clock);
    clock.tick = 1000;
  }
  void TearDown() override {
    link.reset();
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
    SetClock(nullptr);
  }
  TClientCommunicator& Make(const std::string& timesFile = "") {
    link = std::make_unique<TClientCommunicator>(
        &comp, "127.0.0.1", 4001,
        [this](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); },
        timesFile);
    return *link;
  }
  TManualTimer& SendTimer() { return *static_cast<TManualTimer*>(link->SendTimer()); }
  TManualTimer& ConnexionTimer() { return *static_cast<TManualTimer*>(link->ConnexionTimer()); }
  // Time passes until a reply held for parts that came out of order is delivered.
  void HoldExpires() {
    clock.tick += CONST_REASSEMBLY_HOLD_MS;
    SendTimer().Tick();
  }
  bool TraceHas(const std::string& line) const {
    return std::find(trace.lines.begin(), trace.lines.end(), line) != trace.lines.end();
  }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
  TSettableClock clock;
  TScriptedUdpComponent comp;
  std::vector<Reply> replies;
  std::unique_ptr<TClientCommunicator> link;
};

// --- Envelope ---

TEST(Envelope, SplitsAboveTheLimitOnly) {
  struct Case {
    size_t len;
    std::vector<std::string> heads;  // each datagram: its text without the chunk
    std::vector<size_t> chunks;
  };
  const std::vector<Case> cases = {
      {0, {"X;"}, {0}},
      {20000, {"X;"}, {20000}},
      {20001, {"partiel;1;2;X;", "partiel;2;2;X;"}, {20000, 1}},
      {40000, {"partiel;1;3;X;", "partiel;2;3;X;", "partiel;3;3;X;"}, {20000, 20000, 0}},
  };
  for (const Case& c : cases) {
    const std::string p = Payload(c.len);
    const auto d = EnvelopeDatagrams("X", p);
    ASSERT_EQ(d.size(), c.heads.size()) << c.len;
    size_t at = 0;
    for (size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d[i], c.heads[i] + p.substr(at, c.chunks[i])) << c.len << " part " << i;
      at += c.chunks[i];
    }
    EXPECT_EQ(EnvelopePartCount(c.len), c.len > 20000 ? static_cast<int32_t>(d.size()) : 1);
  }
  EXPECT_EQ(EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, ""),
            std::vector<std::string>{"GRILLEARTICLESTAVELO;"});
}

TEST(Envelope, ParsesDatagramKinds) {
  auto w = ParseDatagram("ABC;x;y");
  EXPECT_EQ(w.Kind, TDatagramKind::Whole);
  EXPECT_EQ(w.Id, "ABC");
  EXPECT_EQ(w.Payload, "x;y");
  EXPECT_EQ(ParseDatagram("ABC").Kind, TDatagramKind::NoSeparator);
  EXPECT_EQ(ParseDatagram("").Kind, TDatagramKind::NoSeparator);
  auto p1 = ParseDatagram("partiel;1;2;ID;ch;unk");
  EXPECT_EQ(p1.Kind, TDatagramKind::Part);
  EXPECT_EQ(p1.Piece, "ID;ch;unk");
  EXPECT_EQ(p1.Payload, "ch;unk");
  auto p2 = ParseDatagram("partiel;2;2;ID;ch;unk");
  EXPECT_EQ(p2.Piece, "ch;unk");
  EXPECT_EQ(p2.Id, "ID");
  EXPECT_EQ(p2.Number, 2);
  EXPECT_EQ(p2.Count, 2);
  // Missing chunk and missing identifier are still parts, with empty texts.
  EXPECT_EQ(ParseDatagram("partiel;2;2;ID").Piece, "");
  EXPECT_EQ(ParseDatagram("partiel;1;2").Piece, "");
}

TEST(Envelope, RejectsUnusablePartNumbers) {
  const std::string tooMany = std::to_string(CONST_MAX_PART_COUNT + 1);
  for (const std::string& t :
       {std::string("partiel"), std::string("partiel;"), std::string("partiel;1"),
        std::string("partiel;a;2;X;c"), std::string("partiel;1;b;X;c"),
        std::string("partiel;;2;X;c"), std::string("partiel;1;;X;c"),
        std::string("partiel;-1;2;X;c"), std::string("partiel;+1;2;X;c"),
        std::string("partiel;1;2 ;X;c"), std::string("partiel;0;2;X;c"),
        std::string("partiel;3;2;X;c"), std::string("partiel;1;0;X;c"),
        std::string("partiel;1;99999999999999999999;X;c"), std::string("partiel;1;999999999;X;c"),
        "partiel;1;" + tooMany + ";X;c", std::string("partiel;1;0x10;X;c")}) {
    EXPECT_EQ(ParseDatagram(t).Kind, TDatagramKind::BadPart) << t;
  }
  EXPECT_EQ(ParseDatagram("partiel;1;" + std::to_string(CONST_MAX_PART_COUNT) + ";X;c").Kind,
            TDatagramKind::Part);
}

TEST(Envelope, ReassemblesShuffledPartsToTheWholeMessage) {
  const std::string p = Payload(300 * 20000 + 123);
  auto d = EnvelopeDatagrams("GRILLEARTICLESTAVELO", p);
  ASSERT_EQ(d.size(), 301u);
  std::mt19937 rng(7);
  std::shuffle(d.begin(), d.end(), rng);
  TEnvelopeReassembly r;
  std::string whole;
  for (size_t i = 0; i < d.size(); ++i) {
    const auto res = r.Add(ParseDatagram(d[i]), whole);
    ASSERT_EQ(res, i + 1 < d.size() ? TEnvelopeReassembly::TResult::Pending
                                    : TEnvelopeReassembly::TResult::Complete);
  }
  EXPECT_EQ(whole, "GRILLEARTICLESTAVELO;" + p);
  EXPECT_FALSE(r.Pending());
}

// --- Queue and send turns ---

TEST_F(LinkTest, CreationConnectsAndSetsTimers) {
  Make();
  EXPECT_EQ(comp.connectCalls, 1);
  EXPECT_EQ(comp.address, "127.0.0.1");
  EXPECT_EQ(comp.port, 4001);
  EXPECT_EQ(link->SendTimer()->Interval(), 100);
  EXPECT_EQ(link->ConnexionTimer()->Interval(), 1000);
  EXPECT_TRUE(link->SendTimer()->Enabled());
  EXPECT_TRUE(link->ConnexionTimer()->Enabled());
  EXPECT_TRUE(box.texts.empty());
  EXPECT_TRUE(link->CurReqId().empty());
}

TEST_F(LinkTest, ShortRequestLeavesAtNextTickOnePerTurnInOrder) {
  Make();
  link->SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  link->SendWithLengthManagement(CMD_LISTEFACTURESPOURCONTROLESTOCK,
                                 CMD_LISTEFACTURESPOURCONTROLESTOCK);
  EXPECT_TRUE(comp.sent.empty()) << "nothing leaves during the call";
  ASSERT_EQ(link->SendBuffer().size(), 2u);

  SendTimer().Tick();
  EXPECT_EQ(comp.sent, std::vector<std::string>{"GRILLEARTICLESTAVELO;"});
  EXPECT_EQ(trace.labels[0], "taille buffer : 2");
  EXPECT_EQ(link->CurReqId(), "GRILLEARTICLESTAVELO");

  SendTimer().Tick();
  ASSERT_EQ(comp.sent.size(), 2u);
  EXPECT_EQ(comp.sent[1], "LISTEFACTURESPOURCONTROLESTOCK;LISTEFACTURESPOURCONTROLESTOCK");
  EXPECT_TRUE(link->SendBuffer().empty());
  SendTimer().Tick();
  EXPECT_EQ(comp.sendCalls, 2) << "an empty queue sends nothing";
  EXPECT_EQ(trace.labels[0], "taille buffer : 0");

  EXPECT_TRUE(TraceHas("Envoi Requete ID GRILLEARTICLESTAVELO Message"));
  EXPECT_EQ(trace.labels[1], "LISTEFACTURESPOURCONTROLESTOCK");
}

TEST_F(LinkTest, LongRequestLeavesPartByPartAsQueued) {
  Make();
  const std::string p = Payload(40000);
  link->SendWithLengthManagement(p, "X");
  ASSERT_EQ(comp.sent.size(), 3u);
  EXPECT_EQ(comp.sent, EnvelopeDatagrams("X", p));
  EXPECT_EQ(comp.sent[2], "partiel;3;3;X;");
  EXPECT_EQ(link->CurReqId(), "partiel");
  EXPECT_TRUE(link->SendBuffer().empty());
}

TEST_F(LinkTest, RefusedHeadStaysWholeUntilTheTransportTakesIt) {
  Make();
  comp.script = {TScriptedUdpComponent::kRefuse, TScriptedUdpComponent::kRefuse,
                 TScriptedUdpComponent::kRefuse};
  const std::string p = Payload(20001);
  link->SendWithLengthManagement(p, "X");  // both parts refused as queued
  EXPECT_TRUE(comp.sent.empty());
  ASSERT_EQ(link->SendBuffer().size(), 2u);
  SendTimer().Tick();  // refused again
  EXPECT_EQ(link->SendBuffer().size(), 2u);
  comp.RaiseCanSend();  // the can-send event is a turn
  ASSERT_EQ(comp.sent.size(), 1u);
  EXPECT_EQ(comp.sent[0].substr(0, 14), "partiel;1;2;X;");
  SendTimer().Tick();
  ASSERT_EQ(comp.sent.size(), 2u);
  EXPECT_EQ(comp.sent[1], "partiel;2;2;X;" + p.substr(20000));
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(LinkTest, EmptyIdGetsTenRandomCapitalsButTraceShowsItEmpty) {
  Make();
  link->SendWithLengthManagement("hello", "");
  EXPECT_TRUE(TraceHas("Envoi Requete ID Message hello"));
  EXPECT_EQ(trace.labels[1], "");
  ASSERT_EQ(link->SendBuffer().size(), 1u);
  const std::string& e = link->SendBuffer().front();
  ASSERT_EQ(e.size(), 16u);
  EXPECT_EQ(e.substr(10), ";hello");
  for (char c : e.substr(0, 10)) EXPECT_TRUE(c >= 'A' && c <= 'Y') << c;
}

TEST_F(LinkTest, IdWithSemicolonIsReportedAndStillQueued) {
  Make();
  link->SendWithLengthManagement("m", "A;B");
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0],
            "TClientCommunicator.SendWithLengthManagement : Id ne doit pas contenir de point "
            "virgule");
  EXPECT_EQ(link->SendBuffer().front(), "A;B;m");
}

// A head whose hand-over fails is reported once and dropped; the next entry goes next turn.
TEST_F(LinkTest, FailingHeadIsReportedOnceAndDropped) {
  for (auto failure : {TScriptedUdpComponent::kThrow, TScriptedUdpComponent::kFail}) {
    box.texts.clear();
    comp.sent.clear();
    Make();
    comp.script = {failure, failure};
    link->SendWithLengthManagement("a", "BAD");
    link->SendWithLengthManagement("b", "GOOD");
    SendTimer().Tick();
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_EQ(box.texts[0], "echec a envoi de  BAD;a");
    EXPECT_EQ(link->SendBuffer().size(), 1u);
    SendTimer().Tick();  // GOOD fails too: reported and dropped, no box for BAD again
    for (int i = 0; i < 20; ++i) SendTimer().Tick();
    EXPECT_EQ(box.texts.size(), 2u);
    EXPECT_EQ(box.texts[1], "echec a envoi de  GOOD;b");
    EXPECT_TRUE(link->SendBuffer().empty());
    link->SendWithLengthManagement("c", "NEXT");
    SendTimer().Tick();
    EXPECT_EQ(comp.sent, std::vector<std::string>{"NEXT;c"}) << "link keeps working";
  }
}

TEST_F(LinkTest, ConnectionFailureIsReportedAndWatchdogReconnectsSilently) {
  comp.connectResult = false;
  Make();
  ASSERT_EQ(box.texts, std::vector<std::string>{"error on connection"});
  EXPECT_FALSE(link->IsConnected());
  ConnexionTimer().Tick();
  EXPECT_EQ(comp.connectCalls, 2);
  EXPECT_EQ(box.texts.size(), 1u) << "retries report nothing";
  comp.connectResult = true;
  ConnexionTimer().Tick();
  EXPECT_TRUE(link->IsConnected());
  ConnexionTimer().Tick();
  EXPECT_EQ(comp.connectCalls, 3) << "no reconnection while connected";
}

// --- Receiving ---

TEST_F(LinkTest, WholeRepliesAreSplitAtTheFirstSemicolon) {
  Make();
  for (const char* d : {"ABC;x;y", "ABC;", "ABC", "", ";z"}) comp.Deliver(d);
  EXPECT_EQ(replies, (std::vector<Reply>{{"ABC", "x;y"}, {"ABC", ""}, {"", "z"}}));
  comp.DeliverFromStranger("ABC;stranger");
  EXPECT_EQ(replies.size(), 3u);
}

TEST_F(LinkTest, ReceiveEventEndsWithASendTurn) {
  Make();
  link->SendWithLengthManagement("p", "Q");
  comp.Deliver("ABC;x");
  EXPECT_EQ(comp.sent, std::vector<std::string>{"Q;p"});
}

// A part that came before a lower-numbered one may be left over from an earlier reply: the
// reply is held a moment for its own late part, then delivered as it is.
TEST_F(LinkTest, PartsOutOfOrderDeliverOnceWithTheIdOfPartOne) {
  Make();
  comp.Deliver("partiel;2;2;IGNORED;world");
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(link->Reassembly().Pending());
  comp.Deliver("ABC;whole");  // a whole reply meanwhile is delivered, the reassembly waits
  EXPECT_TRUE(link->Reassembly().Pending());
  comp.Deliver("partiel;2;2;IGNORED;world");  // duplicate
  comp.Deliver("partiel;1;2;IGNORED;hello ");
  EXPECT_EQ(replies, (std::vector<Reply>{{"ABC", "whole"}}));
  EXPECT_TRUE(link->Reassembly().Held());
  clock.tick += CONST_REASSEMBLY_HOLD_MS - 1;
  SendTimer().Tick();
  EXPECT_EQ(replies.size(), 1u);
  HoldExpires();
  comp.Deliver("partiel;2;2;IGNORED;world");  // a late copy changes nothing
  HoldExpires();
  EXPECT_EQ(replies, (std::vector<Reply>{{"ABC", "whole"}, {"IGNORED", "hello world"}}));
  EXPECT_FALSE(link->Reassembly().Pending());
}

// A part of the previous reply overtaken by the next reply's first part: without care it joins
// the next reply, whose own last part then joins the one after, and so on for every reply.
TEST_F(LinkTest, ALatePartOfOneReplyJoinsNoOtherReply) {
  Make();
  for (const char* d : {"partiel;1;3;L;A1 ", "partiel;2;3;L;A2 ", "partiel;1;3;L;B1 ",
                        "partiel;3;3;L;A3", "partiel;2;3;L;B2 ", "partiel;3;3;L;B3",
                        "partiel;1;3;L;C1 ", "partiel;2;3;L;C2 ", "partiel;3;3;L;C3"})
    comp.Deliver(d);
  EXPECT_EQ(replies, (std::vector<Reply>{{"L", "B1 B2 B3"}, {"L", "C1 C2 C3"}}));
  // The held reply goes as it is when the next reply begins, or when its time is up.
  replies.clear();
  for (const char* d : {"partiel;3;3;L;D3", "partiel;1;3;L;D1 ", "partiel;2;3;L;D2 ",
                        "partiel;1;2;L;E1 ", "partiel;2;2;L;E2"})
    comp.Deliver(d);
  EXPECT_EQ(replies, (std::vector<Reply>{{"L", "D1 D2 D3"}, {"L", "E1 E2"}}));
  comp.Deliver("partiel;2;2;M;F2");
  comp.Deliver("partiel;1;2;M;F1 ");
  EXPECT_EQ(replies.size(), 2u);
  // A datagram that arrives once the hold is over delivers it first, timer or not.
  comp.Deliver("partiel;1;2;M;F1 ", clock.tick + CONST_REASSEMBLY_HOLD_MS);
  EXPECT_EQ(replies.back(), (Reply{"M", "F1 F2"}));
  EXPECT_FALSE(link->Reassembly().Pending());
}

TEST_F(LinkTest, PlaceholderLookingChunkStillCompletes) {
  Make();
  comp.Deliver("partiel;2;3;ID;**");
  comp.Deliver("partiel;3;3;ID;c");
  comp.Deliver("partiel;1;3;ID;a");
  HoldExpires();
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "a**c"}}));
}

TEST_F(LinkTest, PartOfAnotherReplyStartsANewReassembly) {
  Make();
  comp.Deliver("partiel;1;2;OLD;old-1 ");
  comp.Deliver("partiel;2;2;NEW;new-2");  // other identifier: no mixing
  comp.Deliver("partiel;1;2;NEW;new-1 ");
  comp.Deliver("partiel;1;3;NEW;x");  // same identifier, other count: new again
  comp.Deliver("partiel;2;3;NEW;y");
  comp.Deliver("partiel;3;3;NEW;z");
  EXPECT_EQ(replies, (std::vector<Reply>{{"NEW", "new-1 new-2"}, {"NEW", "xyz"}}));
}

// Same identifier and size: only the time since the last part tells two replies apart.
TEST_F(LinkTest, StaleReassemblyIsDroppedBeforeItMixesWithTheNextReply) {
  Make();
  comp.Deliver("partiel;2;2;SAME;old-2");  // part 1 of this reply is lost
  clock.tick += CONST_REASSEMBLY_STALE_MS + 1;
  comp.Deliver("partiel;1;2;SAME;new-1 ");
  EXPECT_TRUE(replies.empty());
  clock.tick += CONST_REASSEMBLY_STALE_MS;  // close parts of one reply still join
  comp.Deliver("partiel;2;2;SAME;new-2");
  EXPECT_EQ(replies, (std::vector<Reply>{{"SAME", "new-1 new-2"}}));
}

// A network duplicate of a part that was already delivered must not start a reply that the
// next reply's parts would complete.
TEST_F(LinkTest, ADuplicateOfADeliveredPartNeverMakesAReply) {
  Make();
  comp.Deliver("partiel;1;2;UPD;old-1 ");
  comp.Deliver("partiel;2;2;UPD;old-2");
  comp.Deliver("partiel;2;2;UPD;old-2");  // the network's copy
  clock.tick += 500;
  comp.Deliver("partiel;1;2;UPD;new-1 ");
  EXPECT_EQ(replies, (std::vector<Reply>{{"UPD", "old-1 old-2"}}));
  comp.Deliver("partiel;1;2;UPD;new-1 ");  // copies right behind their original
  comp.Deliver("partiel;2;2;UPD;new-2");
  comp.Deliver("partiel;2;2;UPD;new-2");
  EXPECT_EQ(replies, (std::vector<Reply>{{"UPD", "old-1 old-2"}, {"UPD", "new-1 new-2"}}));
}

// What a duplicate must not block: the same reply sent again, in any order, and a next reply
// that shares parts with the last one.
TEST_F(LinkTest, RepliesThatRepeatPartsOfTheLastOneStillArrive) {
  Make();
  const std::vector<std::string> first{"partiel;1;3;L;a-", "partiel;2;3;L;b-", "partiel;3;3;L;c"};
  for (const std::string& d : first) comp.Deliver(d);
  clock.tick += 300;
  for (const std::string& d : {first[2], first[0], first[1]}) comp.Deliver(d);
  clock.tick += 300;
  for (const char* d : {"partiel;1;3;L;A-", "partiel;2;3;L;b-", "partiel;3;3;L;c"}) comp.Deliver(d);
  EXPECT_EQ(replies, (std::vector<Reply>{{"L", "a-b-c"}, {"L", "a-b-c"}, {"L", "A-b-c"}}));
}

// A part's age counts from its arrival: a window that read late loses nothing that arrived
// close together, and parts that arrived far apart still do not join.
TEST_F(LinkTest, StalenessIsJudgedByArrivalNotByReading) {
  Make();
  comp.Deliver("partiel;1;3;ID;a", clock.tick);
  const uint64_t arrived = clock.tick + 10;
  clock.tick += CONST_REASSEMBLY_STALE_MS + 500;  // the window was busy
  comp.Deliver("partiel;2;3;ID;b", arrived);
  comp.Deliver("partiel;3;3;ID;c", arrived + 1);
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "abc"}}));

  comp.Deliver("partiel;2;2;ID;old-2", clock.tick);  // its part 1 is lost
  comp.Deliver("partiel;1;2;ID;new-1 ", clock.tick + CONST_REASSEMBLY_STALE_MS + 1);
  EXPECT_EQ(replies.size(), 1u);
  comp.Deliver("partiel;2;2;ID;new-2", clock.tick + CONST_REASSEMBLY_STALE_MS + 2);
  EXPECT_EQ(replies.back(), (Reply{"ID", "new-1 new-2"}));
}

TEST_F(LinkTest, UnusablePartsDeliverNothingAndKeepThePendingReply) {
  Make();
  comp.Deliver("partiel;1;2;ID;a");
  for (const char* bad :
       {"partiel;x;2;ID;b", "partiel;2;0;ID;b", "partiel;0;2;ID;b", "partiel;3;2;ID;b",
        "partiel;1;2000000000;ID;b", "partiel;2;-2;ID;b", "partiel", "partiel;2"})
    comp.Deliver(bad);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(link->Reassembly().Count(), 2);
  comp.Deliver("partiel;2;2;ID;b");
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "ab"}}));
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(LinkTest, ReassembledTextWithoutSemicolonIsDropped) {
  Make();
  comp.Deliver("partiel;2;2;;x");
  comp.Deliver("partiel;1;2");  // part 1 without identifier and chunk: "" + "x"
  HoldExpires();
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(link->Reassembly().Pending());
}

TEST_F(LinkTest, HandlerThatThrowsIsReportedAndLinkGoesOn) {
  link = std::make_unique<TClientCommunicator>(
      &comp, "127.0.0.1", 4001,
      [](const std::string&, const std::string&) { throw std::runtime_error("boom"); }, "");
  comp.Deliver("ABC;x");
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], "TClientCommunicator.OnRe : echec du traitement de  ABC boom");
  link->SendWithLengthManagement("p", "Q");
  comp.Deliver("ABC;y");
  EXPECT_EQ(comp.sent, std::vector<std::string>{"Q;p"});
}

TEST_F(LinkTest, DestroyedLinkNoLongerHearsTheComponent) {
  Make();
  link.reset();
  EXPECT_FALSE(comp.OnReceive);
  EXPECT_FALSE(comp.OnCanSend);
  comp.Deliver("ABC;x");
  EXPECT_TRUE(replies.empty());
}

// Its speed is measured by bench/bench_link (Link_Reassemble_300parts).
TEST_F(LinkTest, LargeReplyOfThreeHundredPartsArrivesWhole) {
  Make();
  const std::string p = Payload(300 * 20000 - 5);
  const auto parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, p);
  ASSERT_EQ(parts.size(), 300u);
  for (const std::string& d : parts) comp.Deliver(d);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, CMD_GRILLEARTICLESTAVELO);
  EXPECT_TRUE(replies[0].second == p);
  EXPECT_FALSE(link->Reassembly().Pending());
}

// --- Request times ---

TEST_F(LinkTest, RequestTimesRecordTheLastExchangeOfTheSentId) {
  Make();
  link->SendWithLengthManagement("", "INFOFACTURE");
  clock.tick = 5000;
  SendTimer().Tick();
  clock.tick = 5042;
  comp.Deliver("INFOFACTURE;text");
  EXPECT_EQ(link->RequestTimes(), std::vector<std::string>{"INFOFACTURE;42"});

  link->SendWithLengthManagement("", "INFOFACTURE");
  SendTimer().Tick();
  clock.tick += 7;
  comp.Deliver("INFOFACTURE;text");
  EXPECT_EQ(link->RequestTimes(), std::vector<std::string>{"INFOFACTURE;7"}) << "replaced";

  // A line that only starts like the identifier is another request's: kept.
  link->SendWithLengthManagement("", "INFO");
  link->SendWithLengthManagement("", "addcip13");
  SendTimer().Tick();
  comp.Deliver("INFO;x");
  SendTimer().Tick();
  comp.Deliver("INFO;late");  // another entry was sent meanwhile: not timed
  comp.Deliver("addcip13;x");
  EXPECT_EQ(link->RequestTimes(),
            (std::vector<std::string>{"addcip13;0", "INFO;0", "INFOFACTURE;7"}));
}

TEST_F(LinkTest, LongRequestsAreNotTimed) {
  Make();
  link->SendWithLengthManagement(Payload(20001), "BIG");
  comp.Deliver("BIG;ok");
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_TRUE(link->RequestTimes().empty());
}

TEST_F(LinkTest, RequestTimesFileIsLoadedSortedAndWrittenBack) {
  const std::string file = "request_times_test.txt";
  {
    std::ofstream out(file, std::ios::trunc);
    // Lines end at LF, CR LF or CR alone.
    out << "ZED;5\nalpha;3\r\nBeta;4\rBeta-X;6\n";
  }
  Make(file);
  EXPECT_EQ(link->RequestTimes(),
            (std::vector<std::string>{"alpha;3", "Beta-X;6", "Beta;4", "ZED;5"}));
  // "Beta-X;6" sorts before "Beta;4": the line replaced is the one of "beta" itself.
  link->SendWithLengthManagement("", "beta");
  SendTimer().Tick();
  clock.tick += 9;
  comp.Deliver("beta;");
  link.reset();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha;3", "Beta-X;6", "beta;9", "ZED;5"}));
  std::remove(file.c_str());
}

}  // namespace
