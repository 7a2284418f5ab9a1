// Server link: envelope, send turns and timers, receiving and reassembly, request times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "link_test_world.h"
#include "ltrace_unit.h"
#include "two_replies_net.h"

namespace {

using Reply = std::pair<std::string, std::string>;

std::string Payload(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class LinkTest : public TScriptedLinkTest {
 protected:
  void SetUp() override {
    TScriptedLinkTest::SetUp();
    clock.tick = 1000;
  }
  TClientCommunicator& Make(const std::string& timesFile = "") {
    std::set<std::string> words = DefaultReplyWords();
    words.insert({"ABC", "ID", "INFO", "addcip13", "beta", "BIG"});
    NewLink(timesFile).SetReplyWords(words);
    return *link;
  }
  // Queues a request and lets the send timer hand it over.
  void Ask(const std::string& Word, const std::string& Msg = "") {
    link->SendWithLengthManagement(Msg, Word);
    SendTimer().Tick();
  }
  TManualTimer& ConnexionTimer() { return *static_cast<TManualTimer*>(link->ConnexionTimer()); }
  bool TraceHas(const std::string& line) const {
    return std::find(trace.lines.begin(), trace.lines.end(), line) != trace.lines.end();
  }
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

// A part number is a number: "01" is part 1 and its slot keeps the identifier, so the message
// rebuilt from it names its own word.
TEST(Envelope, PartNumbersWithLeadingZerosAreNumbers) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{"partiel;01;2;INFOFACTURE;abc", "partiel;2;2;INFOFACTURE;def"},
                        Case{"partiel;001;02;INFOFACTURE;abc", "partiel;0002;2;INFOFACTURE;def"},
                        Case{"partiel;1;2;INFOFACTURE;abc", "partiel;02;2;INFOFACTURE;def"}}) {
    EXPECT_EQ(ParseDatagram(c.first).Piece, "INFOFACTURE;abc") << c.first;
    EXPECT_EQ(ParseDatagram(c.second).Piece, "def") << c.second;
    TEnvelopeReassembly r;
    std::string whole;
    EXPECT_EQ(r.Add(std::string(c.second), whole), TEnvelopeReassembly::TResult::Pending);
    EXPECT_EQ(r.Add(std::string(c.first), whole), TEnvelopeReassembly::TResult::Complete);
    EXPECT_EQ(whole, "INFOFACTURE;abcdef") << c.first;
  }
}

TEST_F(LinkTest, AReplyWhoseFirstPartIsNumberedZeroOneReachesItsRequest) {
  Make();
  Ask(CMD_INFOFACTURE, "FA50001");
  comp.Deliver("partiel;01;2;INFOFACTURE;FA50001;");
  comp.Deliver("partiel;2;2;INFOFACTURE;lines");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA50001;lines"}}));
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

// The request's own length decides: at most 20000 characters travel whole, one more splits.
// The expected datagrams are written out here, not built by the envelope functions.
TEST_F(LinkTest, RequestsAroundTheLimitLeaveWholeOrInParts) {
  struct Case {
    size_t len;
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> datagrams;  // head, chunk
  };
  const std::vector<Case> cases = {
      {19999, {{"X;", {0, 19999}}}},
      {20000, {{"X;", {0, 20000}}}},
      {20001, {{"partiel;1;2;X;", {0, 20000}}, {"partiel;2;2;X;", {20000, 1}}}},
      {39999, {{"partiel;1;2;X;", {0, 20000}}, {"partiel;2;2;X;", {20000, 19999}}}},
      {40000,
       {{"partiel;1;3;X;", {0, 20000}},
        {"partiel;2;3;X;", {20000, 20000}},
        {"partiel;3;3;X;", {40000, 0}}}},
  };
  for (const Case& c : cases) {
    comp.sent.clear();
    Make();
    const std::string p = Payload(c.len);
    link->SendWithLengthManagement(p, "X");
    for (int i = 0; i < 4; ++i) SendTimer().Tick();
    ASSERT_EQ(comp.sent.size(), c.datagrams.size()) << c.len;
    for (size_t i = 0; i < c.datagrams.size(); ++i) {
      const auto& [head, chunk] = c.datagrams[i];
      EXPECT_TRUE(comp.sent[i] == head + p.substr(chunk.first, chunk.second))
          << c.len << " datagram " << i;
    }
  }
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

// A head whose hand-over fails is reported once and kept whole for the next turn: a fact is
// never dropped for a send error. One box a run of failures; a new run gets a new box.
TEST_F(LinkTest, FailingHeadIsReportedOnceAndKeptForTheNextTurn) {
  for (auto failure : {TScriptedUdpComponent::kThrow, TScriptedUdpComponent::kFail}) {
    box.texts.clear();
    comp.sent.clear();
    Make();
    comp.script = {failure, failure, failure};
    link->SendWithLengthManagement("3295450", CMD_ADDCIP13);
    link->SendWithLengthManagement("b", "GOOD");
    SendTimer().Tick();
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_EQ(box.texts[0], "echec a envoi de  ADDCIP13;3295450");
    EXPECT_EQ(link->SendBuffer().size(), 2u) << "the fact stays at the head";
    EXPECT_EQ(link->ServerState(), TServerState::Silent) << "the server cannot be reached";
    SendTimer().Tick();
    SendTimer().Tick();  // two more failures: no box
    EXPECT_EQ(box.texts.size(), 1u);
    EXPECT_TRUE(comp.sent.empty());
    SendTimer().Tick();
    SendTimer().Tick();
    EXPECT_EQ(comp.sent, (std::vector<std::string>{"ADDCIP13;3295450", "GOOD;b"}))
        << "sent once the transport takes it, in order";
    comp.script = {failure};
    link->SendWithLengthManagement("c", "NEXT");
    SendTimer().Tick();
    EXPECT_EQ(box.texts.size(), 2u) << "a new run of failures is said again";
    SendTimer().Tick();
    EXPECT_EQ(comp.sent.back(), "NEXT;c");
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
  const std::vector<std::pair<std::string, std::vector<Reply>>> cases = {
      {"ABC;x;y", {{"ABC", "x;y"}}}, {"ABC;", {{"ABC", ""}}}, {"ABC", {}}};
  for (const auto& [datagram, expected] : cases) {
    replies.clear();
    clock.tick += CONST_REPLY_SETTLE_MS;
    if (!link->Awaits("ABC")) Ask("ABC");
    comp.DeliverFromStranger("ABC;stranger");
    comp.Deliver(datagram);
    EXPECT_EQ(replies, expected) << datagram;
  }
}

TEST_F(LinkTest, ReceiveEventEndsWithASendTurn) {
  Make();
  link->SendWithLengthManagement("p", "Q");
  comp.Deliver("ABC;x");
  EXPECT_EQ(comp.sent, std::vector<std::string>{"Q;p"});
}

// Nothing asked, nothing delivered: a reply of a word no request awaits, whole or in parts, or
// of a word that expects no reply. Each word is traced once; the server still answered.
TEST_F(LinkTest, RepliesNoRequestAwaitsAreNeverDelivered) {
  Make();
  for (const char* d :
       {"INFOFACTURE;FA50001;x", "INFOFACTURE;FA50001;x", "partiel;1;1;GRILLEARTICLESTAVELO;a",
        "partiel;2;2;UPDATEGRILLEARTICLESTAVELO;b", "partiel;1;2;UPDATEGRILLEARTICLESTAVELO;a",
        "ARTICLESCAN;x", "ARTICLESCAN;y"})
    comp.Deliver(d);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  for (const char* word : {CMD_INFOFACTURE, CMD_UPDATEGRILLEARTICLESTAVELO, CMD_ARTICLESCAN})
    EXPECT_EQ(
        std::count(trace.lines.begin(), trace.lines.end(),
                   std::string("TClientCommunicator.OnRe : reponse non demandee ignoree ") + word),
        1)
        << word;
  // Asked once the leftovers stopped, the reply is its own: no leftover part joins it.
  clock.tick += CONST_REPLY_SETTLE_MS;
  Ask(CMD_UPDATEGRILLEARTICLESTAVELO);
  ASSERT_EQ(comp.sent, std::vector<std::string>{"UPDATEGRILLEARTICLESTAVELO;"});
  comp.Deliver("partiel;2;2;UPDATEGRILLEARTICLESTAVELO;B");
  EXPECT_TRUE(replies.empty());
  comp.Deliver("partiel;1;2;UPDATEGRILLEARTICLESTAVELO;A");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_UPDATEGRILLEARTICLESTAVELO, "AB"}}));
}

TEST_F(LinkTest, ADuplicatedShortReplyIsDeliveredOnce) {
  Make();
  Ask(CMD_INFOFACTURE, "FA37140");
  comp.Deliver("INFOFACTURE;FA37140;text");
  comp.Deliver("INFOFACTURE;FA37140;text");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA37140;text"}}));
}

// One request of a word awaits its reply at a time; the next leaves once it is answered and
// its word was quiet a moment, in the order asked. Words without a reply are not held.
TEST_F(LinkTest, RequestsOfOneWordWaitForThePreviousReply) {
  Make();
  for (const char* n : {"FA50001", "FA50002", "FA50003"})
    link->SendWithLengthManagement(n, CMD_INFOFACTURE);
  link->SendWithLengthManagement("0123456", CMD_ARTICLESCAN);
  for (int i = 0; i < 3; ++i) SendTimer().Tick();
  EXPECT_EQ(comp.sent, (std::vector<std::string>{"INFOFACTURE;FA50001", "ARTICLESCAN;0123456"}));
  EXPECT_EQ(link->WaitingRequests(CMD_INFOFACTURE), 2u);
  EXPECT_EQ(link->Unanswered(CMD_INFOFACTURE),
            (std::vector<std::string>{"FA50001", "FA50002", "FA50003"}));
  comp.Deliver("INFOFACTURE;FA50001;one");
  clock.tick += CONST_REPLY_SETTLE_MS - 1;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.size(), 2u) << "not before its word was quiet";
  clock.tick += 1;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.back(), "INFOFACTURE;FA50002");
  comp.Deliver("INFOFACTURE;FA50002;two");
  clock.tick += CONST_REPLY_SETTLE_MS;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.back(), "INFOFACTURE;FA50003");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA50001;one"},
                                         {CMD_INFOFACTURE, "FA50002;two"}}));
  EXPECT_EQ(link->WaitingRequests(CMD_INFOFACTURE), 0u);
  EXPECT_EQ(link->Unanswered(CMD_INFOFACTURE), std::vector<std::string>{"FA50003"});
}

// Unanswered, a request is asked again after the wait, then each wait twice the last, up to a
// minute; the server is silent meanwhile and answering again at its reply.
TEST_F(LinkTest, UnansweredRequestIsAskedAgainWithAGrowingWait) {
  Make();
  std::vector<TServerState> states;
  link->OnServerStateChange = [&](TServerState s) { states.push_back(s); };
  Ask(CMD_GRILLEARTICLESTAVELO);
  uint64_t sentAt = clock.tick;
  size_t n = 1;
  for (uint64_t w : {3000, 6000, 12000, 24000, 48000, 60000, 60000}) {
    clock.tick = sentAt + w - 1;
    SendTimer().Tick();
    EXPECT_EQ(comp.sent.size(), n) << "not before " << w;
    clock.tick = sentAt + w;
    SendTimer().Tick();
    ASSERT_EQ(comp.sent.size(), n + 1) << "after " << w;
    EXPECT_EQ(comp.sent.back(), "GRILLEARTICLESTAVELO;");
    sentAt = clock.tick;
    ++n;
  }
  EXPECT_EQ(states, std::vector<TServerState>{TServerState::Silent});
  EXPECT_TRUE(TraceHas(
      "TClientCommunicator : pas de reponse a GRILLEARTICLESTAVELO apres 3000 ms, nouvelle "
      "demande"));
  comp.Deliver("GRILLEARTICLESTAVELO;list");
  EXPECT_EQ(states, (std::vector<TServerState>{TServerState::Silent, TServerState::Answering}));
  EXPECT_EQ(replies.size(), 1u);
  clock.tick += 2 * CONST_REPLY_WAIT_MAX_MS;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.size(), n) << "answered: not asked again";
  // The next request of the word starts again from the shortest wait.
  link->SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  SendTimer().Tick();
  clock.tick += CONST_REPLY_WAIT_MS;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.size(), n + 2);
}

// A reply that lost parts while others came: the server answers, so it is asked again after the
// shortest wait each time, and stays answering.
TEST_F(LinkTest, AReplyMissingPartsIsAskedAgainAfterTheShortestWait) {
  Make();
  Ask(CMD_GRILLEARTICLESTAVELO);
  const auto parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, Payload(3 * 20000));
  for (size_t k : {0u, 1u}) {  // part k + 2 never comes
    comp.Deliver(parts[k]);
    const uint64_t from = clock.tick;
    clock.tick = from + CONST_REPLY_WAIT_MS - 1;
    SendTimer().Tick();
    EXPECT_EQ(comp.sent.size(), k + 1);
    clock.tick = from + CONST_REPLY_WAIT_MS;
    SendTimer().Tick();
    EXPECT_EQ(comp.sent.size(), k + 2) << "asked again";
  }
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  comp.Deliver(parts[3]);
  comp.Deliver(parts[2]);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].second == Payload(3 * 20000)) << "kept parts joined the later ones";
}

// The wait counts from the request's last datagram: one the transport keeps refusing is not
// an unanswered request yet.
TEST_F(LinkTest, TheWaitStartsWhenTheRequestLeaves) {
  Make();
  comp.script.assign(40, TScriptedUdpComponent::kRefuse);
  link->SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  for (int i = 0; i < 40; ++i) {
    clock.tick += 100;
    SendTimer().Tick();
  }
  ASSERT_EQ(comp.sent.size(), 0u);
  EXPECT_EQ(link->SendBuffer().size(), 1u) << "refused, not asked twice";
  SendTimer().Tick();
  ASSERT_EQ(comp.sent.size(), 1u);
  clock.tick += CONST_REPLY_WAIT_MS - 1;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.size(), 1u);
  EXPECT_EQ(link->ServerState(), TServerState::NotHeard);
}

// The system's port-unreachable report makes the server refused; asking again does not hide
// it as silent; its reply makes it answering.
TEST_F(LinkTest, RefusedByTheSystemUntilTheServerAnswers) {
  Make();
  std::vector<TServerState> states;
  link->OnServerStateChange = [&](TServerState s) { states.push_back(s); };
  Ask(CMD_GRILLEARTICLESTAVELO);
  comp.RaiseRefused();
  EXPECT_EQ(link->ServerState(), TServerState::Refused);
  clock.tick += CONST_REPLY_WAIT_MS;
  SendTimer().Tick();
  EXPECT_EQ(comp.sent.size(), 2u) << "asked again";
  comp.Deliver("GRILLEARTICLESTAVELO;x");
  EXPECT_EQ(states, (std::vector<TServerState>{TServerState::Refused, TServerState::Answering}));
}

// Parts that keep coming keep the request from being asked again, however long the whole
// reply takes; a silence as long as the wait does not.
TEST_F(LinkTest, ReplyTricklingInSlowerThanAnyWindowStillArrivesOnce) {
  const std::string p = Payload(4 * 20000 + 7);
  const auto parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, p);
  ASSERT_EQ(parts.size(), 5u);
  for (const uint64_t gap : {CONST_REPLY_WAIT_MS - 1, CONST_REPLY_WAIT_MS}) {
    comp.sent.clear();
    replies.clear();
    Make();
    Ask(CMD_GRILLEARTICLESTAVELO);
    for (const std::string& d : parts) {
      clock.tick += gap;
      SendTimer().Tick();
      comp.Deliver(d);
    }
    // At the full wait the request is asked again once (the next wait is longer); the parts
    // that follow make the reply, and the second asking's reply is not delivered again.
    EXPECT_EQ(comp.sent.size(), gap < CONST_REPLY_WAIT_MS ? 1u : 2u) << gap;
    ASSERT_EQ(replies.size(), 1u) << gap;
    EXPECT_TRUE(replies[0].second == p);
    for (const std::string& d : parts) comp.Deliver(d);
    EXPECT_EQ(replies.size(), 1u) << gap;
  }
}

// The update list past one datagram, taught twice with its first part unchanged: each reply
// arrives whole, every time.
TEST_F(LinkTest, UpdateListsSharingTheirFirstPartEachArrive) {
  Make();
  const std::string common = Payload(20000);
  for (const char* tail : {"0001;A", "0001;A|B", "0001;A|B|C"}) {
    clock.tick += CONST_REPLY_SETTLE_MS;
    Ask(CMD_UPDATEGRILLEARTICLESTAVELO);
    for (const std::string& d : EnvelopeDatagrams(CMD_UPDATEGRILLEARTICLESTAVELO, common + tail))
      comp.Deliver(d);
    ASSERT_FALSE(replies.empty()) << tail;
    EXPECT_TRUE(replies.back().second == common + tail) << tail;
  }
  EXPECT_EQ(replies.size(), 3u);
}

// Every way the network may treat two invoice replies of two parts each, asked one after the
// other: each part lost, delivered, or delivered twice; the parts in order or swapped; a late
// copy of a part of the first reply; the two replies differing in both parts or sharing part 1.
// The network copies and reorders within the link's settle time. Whatever happens, the handler
// gets each invoice once, whole, in the order asked.
TEST_F(LinkTest, TwoRepliesOfOneWordUnderEveryInterleavingArriveOnceWholeInOrder) {
  using two_replies::TReplyFaults;
  const std::string filler = Payload(20000);
  int scenarios = 0, wrong = 0;
  two_replies::ForEachScenario(
      [&](bool shared, const TReplyFaults& f1, const TReplyFaults& f2, int lateCopy) {
        ++scenarios;
        comp.sent.clear();
        replies.clear();
        Make();
        auto text = [&](int n) { return two_replies::InvoiceText(shared, n, filler); };
        two_replies::TNet net;
        std::vector<int> asked(3, 0);
        size_t served = 0;
        auto serve = [&] {
          for (; served < comp.sent.size(); ++served) {
            const int n = comp.sent[served].back() - '0';
            // Asked again: the network behaves.
            net.Reply(clock.tick, EnvelopeDatagrams(CMD_INFOFACTURE, text(n)), asked[n]++ > 0,
                      n == 1 ? f1 : f2, n == 1 ? lateCopy : 0);
          }
        };
        link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
        link->SendWithLengthManagement("FA50002", CMD_INFOFACTURE);
        net.Run(
            clock.tick, [&] { SendTimer().Tick(); }, [&](const std::string& d) { comp.Deliver(d); },
            serve, [&] { return replies.size() >= 2; });
        const std::vector<Reply> expected{{CMD_INFOFACTURE, text(1)}, {CMD_INFOFACTURE, text(2)}};
        if (replies != expected && ++wrong <= 3)
          ADD_FAILURE() << "scenario " << scenarios << ": " << replies.size() << " replies";
      });
  EXPECT_EQ(wrong, 0) << "of " << scenarios << " scenarios";
}

TEST_F(LinkTest, PlaceholderLookingChunkStillCompletes) {
  Make();
  Ask("ID");
  comp.Deliver("partiel;2;3;ID;**");
  comp.Deliver("partiel;3;3;ID;c");
  comp.Deliver("partiel;1;3;ID;a");
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "a**c"}}));
}

// Within one request's reply, a part of another count, or a part whose slot holds a different
// piece, belongs to another sending of the reply: the reassembly starts again from it.
TEST_F(LinkTest, PartOfAnotherSendingStartsANewReassembly) {
  Make();
  Ask("ID");
  comp.Deliver("partiel;1;2;ID;old-1 ");
  comp.Deliver("partiel;1;3;ID;x");  // other count
  comp.Deliver("partiel;2;3;ID;y");
  comp.Deliver("partiel;2;3;ID;Y");  // other piece in slot 2
  comp.Deliver("partiel;1;3;ID;X");
  EXPECT_TRUE(replies.empty());
  comp.Deliver("partiel;3;3;ID;Z");
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "XYZ"}}));
}

TEST_F(LinkTest, UnusablePartsDeliverNothingAndKeepThePendingReply) {
  Make();
  Ask("ID");
  comp.Deliver("partiel;1;2;ID;a");
  for (const char* bad :
       {"partiel;x;2;ID;b", "partiel;2;0;ID;b", "partiel;0;2;ID;b", "partiel;3;2;ID;b",
        "partiel;1;2000000000;ID;b", "partiel;2;-2;ID;b", "partiel", "partiel;2"})
    comp.Deliver(bad);
  EXPECT_TRUE(replies.empty());
  ASSERT_NE(link->Reassembly("ID"), nullptr);
  EXPECT_EQ(link->Reassembly("ID")->Count(), 2);
  comp.Deliver("partiel;2;2;ID;b");
  EXPECT_EQ(replies, (std::vector<Reply>{{"ID", "ab"}}));
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(LinkTest, HandlerThatThrowsIsReportedAndLinkGoesOn) {
  link = std::make_unique<TClientCommunicator>(
      &comp, "127.0.0.1", 4001,
      [](const std::string&, const std::string&) { throw std::runtime_error("boom"); }, "");
  link->SendWithLengthManagement("", CMD_INFOFACTURE);
  SendTimer().Tick();
  comp.Deliver("INFOFACTURE;x");
  ASSERT_EQ(box.texts.size(), 1u);
  EXPECT_EQ(box.texts[0], "TClientCommunicator.OnRe : echec du traitement de  INFOFACTURE boom");
  EXPECT_FALSE(link->Awaits(CMD_INFOFACTURE)) << "answered all the same";
  link->SendWithLengthManagement("p", "Q");
  comp.Deliver("ABC;y");
  EXPECT_EQ(comp.sent.back(), "Q;p");
}

TEST_F(LinkTest, DestroyedLinkNoLongerHearsTheComponent) {
  Make();
  link.reset();
  EXPECT_FALSE(comp.OnReceive);
  EXPECT_FALSE(comp.OnCanSend);
  EXPECT_FALSE(comp.OnRefused);
  comp.Deliver("ABC;x");
  EXPECT_TRUE(replies.empty());
}

// Its speed is measured by bench/bench_link (Link_Reassemble_300parts).
TEST_F(LinkTest, LargeReplyOfThreeHundredPartsArrivesWhole) {
  Make();
  Ask(CMD_GRILLEARTICLESTAVELO);
  const std::string p = Payload(300 * 20000 - 5);
  const auto parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, p);
  ASSERT_EQ(parts.size(), 300u);
  for (const std::string& d : parts) comp.Deliver(d);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, CMD_GRILLEARTICLESTAVELO);
  EXPECT_TRUE(replies[0].second == p);
  EXPECT_FALSE(link->Awaits(CMD_GRILLEARTICLESTAVELO));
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

  clock.tick += CONST_REPLY_SETTLE_MS;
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
