// The link's confirmed delivery against a scripted back office (a fake that speaks the
// extension, or only the plain envelope) over a scripted network that loses, copies and
// reorders: negotiation, delivery by Id, facts sent again until confirmed and stored once,
// the outbox across a restart, send errors, silence, pacing; station numbers on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

namespace fs = std::filesystem;

namespace {

using Reply = std::pair<std::string, std::string>;

std::vector<std::string> Split(const std::string& S, char Sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = S.find(Sep, from);
    out.push_back(S.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

std::string ReadFile(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A back office over a network that may lose, copy and delay datagrams in both directions.
struct TFakeBackOffice {
  enum TMode { kSpeaks, kSaysNo, kPlainOnly };
  struct TStored {
    std::string Word, Payload, Time;
  };
  TMode Mode = kSpeaks;
  bool Confirms = true;  // answers facts (false: "database locked", nothing confirmed)
  bool Up = true;        // false: datagrams to it vanish (killed behind a router)
  // Network faults, each direction.
  double Loss = 0, Copy = 0;
  uint64_t MaxDelay = 1;  // ms; > 1 reorders
  std::mt19937 Rng{7};

  // What it saw and stored.
  int Negotiations = 0;
  std::map<std::string, int> FactsReceived;                // by Id, every copy
  std::map<std::string, TStored> Stored;                   // by STATION/NUMBER, once each
  std::vector<std::string> StoredOrder;                    // keys in the order stored
  std::vector<std::pair<std::string, std::string>> Plain;  // plain messages (word, payload)
  std::vector<std::pair<uint64_t, std::string>> Arrivals;  // tick, Id of each fact copy heard
  std::map<std::string, TEnvelopeReassembly> Parts;

  // What reads answer.
  std::function<std::string(const std::string& Word, const std::string& Payload)> Answer =
      [](const std::string& Word, const std::string& Payload) { return Word + ":" + Payload; };

  bool Chance(double P) { return P > 0 && std::uniform_real_distribution<double>(0, 1)(Rng) < P; }
  uint64_t Delay() { return 1 + Rng() % std::max<uint64_t>(1, MaxDelay); }

  // The datagrams on their way to the station: arrival tick, text.
  std::vector<std::pair<uint64_t, std::string>> ToStation;
  std::vector<std::pair<uint64_t, std::string>> ToServer;

  void Send(uint64_t Now, const std::string& Id, const std::string& Payload) {
    for (const std::string& d : EnvelopeDatagrams(Id, Payload)) {
      if (Chance(Loss)) continue;
      ToStation.emplace_back(Now + Delay(), d);
      if (Chance(Copy)) ToStation.emplace_back(Now + Delay(), d);
    }
  }

  void Hear(uint64_t Now, const std::string& Datagram) {
    if (!Up) return;
    std::string id, payload;
    if (JoinRequest(Parts, Datagram, id, payload)) Handle(Now, id, payload);
  }

  void Handle(uint64_t Now, const std::string& Id, const std::string& Payload) {
    if (Id == CONST_EXT_WORD) {
      ++Negotiations;
      if (Mode == kSpeaks) Send(Now, Id, "CONFIRM1");
      if (Mode == kSaysNo) Send(Now, Id, "");
      return;  // a plain back office ignores a word it does not know
    }
    const std::vector<std::string> f = Split(Id, '/');
    if (f.size() == 1 || Mode == kPlainOnly) {
      Plain.emplace_back(Id, Payload);
      if (!IsConfirmedFactWord(Id)) Send(Now, Id, Answer(Id, Payload));
      return;
    }
    if (f[0] == CONST_EXT_WORD) {
      Send(Now, Id, "CONFIRM1");
      return;
    }
    if (IsConfirmedFactWord(f[0])) {
      ASSERT_EQ(f.size(), 4u) << Id;
      ++FactsReceived[Id];
      Arrivals.emplace_back(Now, Id);
      if (!Confirms) return;
      const std::string key = f[1] + "/" + f[2];
      if (Stored.emplace(key, TStored{f[0], Payload, f[3]}).second) StoredOrder.push_back(key);
      Send(Now, Id, "OK");
      return;
    }
    Send(Now, Id, Answer(f[0], Payload));
  }

  int StoredCount(const std::string& Word) const {
    int n = 0;
    for (const auto& [k, s] : Stored) n += s.Word == Word;
    return n;
  }
};

class ConfirmTest : public TLinkTestWorld {
 protected:
  ConfirmTest() : TLinkTestWorld("link_confirm") {}
  fs::path Outbox() const { return dir / "outbox-articles.txt"; }
  // A new link (and new station numbers) over the same directory, as after a restart.
  // NewNumbers false: the numbers of the last link, without reading the disk again.
  TClientCommunicator& Make(bool Confirm = true, bool NewNumbers = true) {
    link.reset();
    comp.sent.clear();
    seen = 0;
    NewLink();
    link->EpochMs = [this] { return epoch + static_cast<int64_t>(clock.tick); };
    link->OnServerStateChange = [this](TServerState S) { states.push_back(S); };
    if (Confirm) {
      if (NewNumbers || !numbers) numbers = std::make_shared<TStationNumbers>(dir.string());
      link->EnableConfirmation(numbers, Outbox().string());
    }
    return *link;
  }
  // What the link sent goes on the network towards the back office.
  void Take() {
    for (; seen < comp.sent.size(); ++seen) {
      if (bo.Chance(bo.Loss)) continue;
      bo.ToServer.emplace_back(clock.tick + bo.Delay(), comp.sent[seen]);
      if (bo.Chance(bo.Copy)) bo.ToServer.emplace_back(clock.tick + bo.Delay(), comp.sent[seen]);
    }
  }
  void Exchange() override {
    Take();
    for (bool moved = true; moved;) {
      moved = false;
      for (auto* q : {&bo.ToServer, &bo.ToStation}) {
        for (size_t i = 0; i < q->size();) {
          if ((*q)[i].first > clock.tick) {
            ++i;
            continue;
          }
          const std::string d = std::move((*q)[i].second);
          q->erase(q->begin() + static_cast<std::ptrdiff_t>(i));
          if (q == &bo.ToServer)
            bo.Hear(clock.tick, d);
          else
            comp.Deliver(d);
          moved = true;
        }
      }
      Take();
    }
  }
  // Datagrams the link sent whose Id begins with Word ("Word;" or "Word/").
  std::vector<std::string> SentOf(const std::string& Word) const {
    std::vector<std::string> out;
    for (const std::string& s : comp.sent)
      if (s.rfind(Word + ";", 0) == 0 || s.rfind(Word + "/", 0) == 0) out.push_back(s);
    return out;
  }

  TFakeBackOffice bo;
  size_t seen = 0;
  int64_t epoch = 1765000000000;
  std::shared_ptr<TStationNumbers> numbers;
  std::vector<TServerState> states;
};

// --- Station numbers and outbox on disk ---

TEST_F(ConfirmTest, StationIdentityIsKeptAndNumbersNeverComeTwiceAcrossRestarts) {
  std::string station;
  std::set<uint64_t> used;
  for (int run = 0; run < 3; ++run) {
    TStationNumbers n(dir.string());
    ASSERT_TRUE(n.Ready()) << n.Fault();
    if (run == 0) station = n.Station();
    EXPECT_EQ(n.Station(), station);
    EXPECT_EQ(n.Station().size(), 16u);
    EXPECT_EQ(n.Station().find_first_not_of("0123456789abcdef"), std::string::npos);
    // Run 1 crosses a block boundary; each run "crashes" without saying what it used.
    const uint64_t count = run == 1 ? CONST_NUMBERS_BLOCK + 5 : 3;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t v = n.Next();
      EXPECT_GT(v, 0u);
      EXPECT_TRUE(used.insert(v).second) << "number " << v << " used twice";
    }
  }
  EXPECT_EQ(ReadFile(dir / CONST_STATION_ID_FILE), station + "\n");
}

TEST_F(ConfirmTest, NoNumbersWithoutAWritableDirectoryAndTheLinkStaysPlain) {
  TStationNumbers n((dir / "missing" / "deeper").string());
  EXPECT_FALSE(n.Ready());
  EXPECT_FALSE(n.Fault().empty());
  EXPECT_EQ(n.Next(), 0u);
  std::ofstream(dir / CONST_STATION_NUMBERS_FILE) << "12x\n";
  EXPECT_FALSE(TStationNumbers(dir.string()).Ready()) << "an unreadable reservation is not reused";
  Make(false);
  link->EnableConfirmation(std::make_shared<TStationNumbers>((dir / "missing").string()),
                           Outbox().string());
  EXPECT_EQ(link->Extension(), TLinkExtension::Off);
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(200);
  EXPECT_EQ(comp.sent, std::vector<std::string>{"ARTICLESCAN;3295450"});
}

TEST_F(ConfirmTest, OutboxKeepsUnconfirmedFactsDropsACutLineAndCompacts) {
  {
    TFactOutbox o(Outbox().string());
    o.Add({5, 111, "ADDCIP13", "a\tb\\c\nd"});
    o.Add({6, 222, "ARTICLESCAN", "3295450"});
    o.Add({7, 333, "ARTICLESCAN", "3295451"});
    ASSERT_TRUE(o.Sync());
    o.Confirmed(6);
    ASSERT_TRUE(o.Sync());
  }
  std::ofstream(Outbox(), std::ios::app) << "F\t8\t444\tARTICLESCAN\t32";  // a crash mid-line
  {
    TFactOutbox o(Outbox().string());
    ASSERT_EQ(o.Facts().size(), 2u);
    EXPECT_EQ(o.Facts().at(5).Payload, "a\tb\\c\nd");
    EXPECT_EQ(o.Facts().at(5).TimeMs, 111);
    EXPECT_EQ(o.Facts().at(7).Word, "ARTICLESCAN");
    // Reading compacted the file: the confirmed fact and the cut line are gone.
    const std::string text = ReadFile(Outbox());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    o.Add({9, 555, "ARTICLESCAN", "x"});
    ASSERT_TRUE(o.Sync());
    EXPECT_NE(ReadFile(Outbox()).find("F\t9\t555\tARTICLESCAN\tx\n"), std::string::npos)
        << "the new line does not join a cut one";
    // A day of confirmed facts: the file is rewritten with the waiting ones alone.
    for (uint64_t n = 100; n < 100 + 3 * CONST_OUTBOX_COMPACT_AFTER; ++n) {
      o.Add({n, 1, "ARTICLESCAN", "3295450"});
      if (n % 100 == 0) o.Sync();
      o.Confirmed(n);
    }
    o.Sync();
    EXPECT_GE(o.Compactions(), 2);
    EXPECT_LT(fs::file_size(Outbox()), 40u * (CONST_OUTBOX_COMPACT_AFTER + 10));
    EXPECT_EQ(o.Facts().size(), 3u);
  }
  TFactOutbox again(Outbox().string());
  EXPECT_EQ(again.Facts().size(), 3u);
}

// The two halves of a sync: once written, a fact survives the program being killed (another
// reader of the file sees it) although it is not yet on disk; the outbox stays dirty until then.
TEST_F(ConfirmTest, AnOutboxWrittenHoldsItsFactsForAReaderBeforeItIsOnDisk) {
  TFactOutbox o(Outbox().string());
  o.Add({5, 111, "ADDCIP13", "3295450;3400932954506"});
  ASSERT_TRUE(o.Write());
  EXPECT_EQ(TFactOutbox(Outbox().string()).Facts().size(), 1u);
  EXPECT_TRUE(o.Dirty()) << "written, not yet on disk";
  EXPECT_EQ(o.Syncs(), 0);
  ASSERT_TRUE(o.Flush());
  EXPECT_FALSE(o.Dirty());
  EXPECT_EQ(o.Syncs(), 1);
  EXPECT_TRUE(o.Flush()) << "nothing left to put on disk";
  EXPECT_EQ(o.Syncs(), 1);
}

// --- Negotiation ---

TEST_F(ConfirmTest, NegotiationYesNoOrLost) {
  struct Case {
    const char* name;
    TFakeBackOffice::TMode mode;
    bool lost;  // every datagram to the server vanishes
    TLinkExtension after;
    int asked;  // negotiations the server heard, or the link sent when lost
  };
  const Case cases[] = {
      {"yes", TFakeBackOffice::kSpeaks, false, TLinkExtension::Confirmed, 1},
      {"no", TFakeBackOffice::kSaysNo, false, TLinkExtension::Plain, 1},
      {"plain", TFakeBackOffice::kPlainOnly, false, TLinkExtension::Asking, 5},
      {"lost", TFakeBackOffice::kSpeaks, true, TLinkExtension::Asking, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bo = TFakeBackOffice();
    bo.Mode = c.mode;
    bo.Up = !c.lost;
    states.clear();
    Make();
    Run(120000);
    EXPECT_EQ(link->Extension(), c.after);
    // Asked at once, then after 3, 6, 12 and 24 s, then left.
    EXPECT_EQ(static_cast<int>(SentOf(CONST_EXT_WORD).size()), c.asked);
    if (!c.lost) {
      EXPECT_EQ(bo.Negotiations, c.asked);
    }
    for (TServerState s : states) EXPECT_NE(s, TServerState::Silent) << "never silent for it";
    // The plain envelope until yes; numbered after.
    link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
    Run(200);
    const std::string sent = SentOf(CMD_INFOFACTURE).at(0);
    EXPECT_EQ(sent.rfind("INFOFACTURE/", 0) == 0, c.after == TLinkExtension::Confirmed) << sent;
  }
}

TEST_F(ConfirmTest, AskedAgainWhenTheServerComesBack) {
  bo.Up = false;
  Make();
  Run(60000);
  ASSERT_EQ(SentOf(CONST_EXT_WORD).size(), 5u);
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(4000);  // no reply: silent
  EXPECT_EQ(link->ServerState(), TServerState::Silent);
  bo.Up = true;
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }, 120000));
  EXPECT_EQ(SentOf(CONST_EXT_WORD).size(), 6u);
}

// A station restarted beside a back office that confirmed before (its outbox is there) keeps
// its new facts until the server answers the offer: numbered after a yes, plain after a no;
// never plain while unanswered (a fact sent plain into an outage would be lost).
TEST_F(ConfirmTest, AfterARestartFactsWaitForTheAnswerWhenTheServerConfirmedBefore) {
  struct Case {
    const char* name;
    TFakeBackOffice::TMode mode;
    bool numbered;
  };
  for (const Case& c :
       {Case{"yes", TFakeBackOffice::kSpeaks, true}, Case{"no", TFakeBackOffice::kSaysNo, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    bo = TFakeBackOffice();
    Make();
    ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
    link->SendWithLengthManagement("3295449", CMD_ARTICLESCAN);
    ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }));
    link.reset();
    bo = TFakeBackOffice();
    bo.Mode = c.mode;
    bo.Up = false;  // down when the station starts again
    Make();
    EXPECT_TRUE(link->ConfirmsFacts());
    link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
    link->SendWithLengthManagement("3295450;LOT1;2028/11/30", CMD_ADDLOTETPEREMPTION);
    Run(20000);
    EXPECT_TRUE(SentOf(CMD_ARTICLESCAN).empty()) << "nothing sent before the answer";
    EXPECT_EQ(link->FactsWaiting(), 2u);
    EXPECT_NE(ReadFile(Outbox()).find("\tADDLOTETPEREMPTION\t3295450;LOT1;2028/11/30\n"),
              std::string::npos);
    bo.Up = true;
    ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 120000));
    Run(1000);
    if (c.numbered) {
      EXPECT_EQ(bo.Stored.size(), 2u);
      EXPECT_TRUE(bo.Plain.empty());
    } else {
      EXPECT_TRUE(bo.Stored.empty());
      EXPECT_EQ(bo.Plain, (std::vector<std::pair<std::string, std::string>>{
                              {CMD_ARTICLESCAN, "3295450"},
                              {CMD_ADDLOTETPEREMPTION, "3295450;LOT1;2028/11/30"}}));
      EXPECT_FALSE(link->ConfirmsFacts());
    }
  }
}

// A back office that speaks only the plain envelope works with the station as today: plain
// requests, replies by word, facts plain and not kept once the offer is given up. Facts made
// while the offer is still unanswered wait for its end (asked at 0, 3, 9, 21 and 45 s, given up
// 24 s later), then go plain, in their order; from then on facts go plain at once.
TEST_F(ConfirmTest, APlainBackOfficeStillWorksAsToday) {
  bo.Mode = TFakeBackOffice::kPlainOnly;
  Make();
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  link->SendWithLengthManagement("3295450;3400932954506", CMD_ADDCIP13);
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(2000);
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "INFOFACTURE:FA50001"}}));
  EXPECT_EQ(bo.Plain,
            (std::vector<std::pair<std::string, std::string>>{{CMD_INFOFACTURE, "FA50001"}}));
  EXPECT_EQ(link->FactsWaiting(), 2u) << "held while the offer is unanswered";
  Run(66000);
  EXPECT_EQ(bo.Plain.size(), 1u) << "still held before the last wait ends";
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 5000));
  Run(500);
  EXPECT_EQ(link->Extension(), TLinkExtension::Plain);
  link->SendWithLengthManagement("3295451", CMD_ARTICLESCAN);
  Run(500);
  EXPECT_EQ(bo.Plain, (std::vector<std::pair<std::string, std::string>>{
                          {CMD_INFOFACTURE, "FA50001"},
                          {CMD_ADDCIP13, "3295450;3400932954506"},
                          {CMD_ARTICLESCAN, "3295450"},
                          {CMD_ARTICLESCAN, "3295451"}}));
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  Run(60000);
  EXPECT_EQ(bo.Plain.size(), 4u) << "facts are not sent again on a plain link";
}

// At a station's first start, a fact made before the offer is answered waits for the answer:
// sent into a loss or an outage as a plain fact it would be lost for good.
TEST_F(ConfirmTest, AtAFirstStartFactsWaitForTheOffersAnswer) {
  bo.Up = false;
  Make();
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(20000);
  EXPECT_TRUE(SentOf(CMD_ARTICLESCAN).empty()) << "nothing plain before the answer";
  EXPECT_EQ(link->FactsWaiting(), 1u);
  bo.Up = true;
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 120000));
  EXPECT_EQ(bo.Stored.size(), 1u);
  EXPECT_TRUE(bo.Plain.empty());
}

// --- Numbered requests and their replies ---

TEST_F(ConfirmTest, RepliesGoToTheRequestTheyNameWithThePlainWord) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.MaxDelay = 1;
  // Two of one word at once: both leave without waiting for the first reply.
  std::vector<std::string> ids;
  bo.Answer = [](const std::string&, const std::string& P) { return "text of " + P; };
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  link->SendWithLengthManagement("FA50002", CMD_INFOFACTURE);
  EXPECT_TRUE(link->Awaits(CMD_INFOFACTURE));
  EXPECT_EQ(link->Unanswered(CMD_INFOFACTURE), (std::vector<std::string>{"FA50001", "FA50002"}));
  bo.Up = false;
  Run(200);
  ASSERT_EQ(SentOf(CMD_INFOFACTURE).size(), 2u);
  for (const std::string& s : SentOf(CMD_INFOFACTURE)) ids.push_back(s.substr(0, s.find(';')));
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(Split(ids[0], '/').size(), 3u);
  EXPECT_EQ(Split(ids[0], '/')[1], numbers->Station());
  // Answered in the other order, one twice, plus strays: each reaches its request once.
  comp.Deliver(ids[1] + ";text of FA50002");
  comp.Deliver(ids[1] + ";text of FA50002");
  comp.Deliver("INFOFACTURE/" + numbers->Station() + "/999999;stray");
  comp.Deliver("INFOFACTURE/0123456789abcdef/" + Split(ids[0], '/')[2] + ";other station");
  comp.Deliver("ADDCIP13/" + numbers->Station() + "/" + Split(ids[0], '/')[2] + "/1;OK");
  comp.Deliver(ids[0] + ";text of FA50001");
  comp.Deliver(ids[0] + ";text of FA50001");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "text of FA50002"},
                                         {CMD_INFOFACTURE, "text of FA50001"}}));
  EXPECT_FALSE(link->Awaits(CMD_INFOFACTURE));
}

// A late part of an old reply never completes the next reply of its word, even when that
// reply lost the very same part.
TEST_F(ConfirmTest, ALatePartOfAnOldReplyNeverCompletesANewOne) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Up = false;
  const std::string body(CONST_MESSAGE_MAX_SIZE, 'x');
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(200);
  const std::string id1 =
      SentOf(CMD_INFOFACTURE).back().substr(0, SentOf(CMD_INFOFACTURE).back().find(';'));
  const auto old = EnvelopeDatagrams(id1, "FA50001;" + body + "1");
  comp.Deliver(old[0]);
  comp.Deliver(old[1]);
  ASSERT_EQ(replies.size(), 1u);
  link->SendWithLengthManagement("FA50002", CMD_INFOFACTURE);
  Run(200);
  const std::string last = SentOf(CMD_INFOFACTURE).back();
  const std::string id2 = last.substr(0, last.find(';'));
  const auto next = EnvelopeDatagrams(id2, "FA50002;" + body + "2");
  comp.Deliver(next[0]);  // its part 2 is lost
  comp.Deliver(old[1]);   // a late copy of the old reply's part 2
  comp.Deliver(old[0]);
  EXPECT_EQ(replies.size(), 1u) << "nothing completed from the old reply's parts";
  comp.Deliver(next[1]);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].second, "FA50002;" + body + "2");
}

// The table of the plain link, numbered: two invoice replies of two parts each, each part
// lost, delivered once or twice, in order or swapped, with a late copy of a part of the
// first; the two replies sharing part 1 or not. Whatever happens, each request gets its own
// reply once, whole; lost parts are asked again.
TEST_F(ConfirmTest, TwoNumberedRepliesUnderEveryInterleavingArriveOnceWhole) {
  using two_replies::TReplyFaults;
  const std::string filler(CONST_MESSAGE_MAX_SIZE, 'f');
  int scenarios = 0, wrong = 0;
  two_replies::ForEachScenario(
      [&](bool shared, const TReplyFaults& f1, const TReplyFaults& f2, int lateCopy) {
        ++scenarios;
        replies.clear();
        bo = TFakeBackOffice();
        Make(true, false);
        if (!RunUntil([&] { return link->Extended(); })) {
          ++wrong;
          return;
        }
        bo.Up = false;  // the test plays the back office's replies below
        auto text = [&](int n) { return two_replies::InvoiceText(shared, n, filler); };
        two_replies::TNet net;
        std::map<std::string, int> asked;
        size_t served = seen;
        auto serve = [&] {
          for (; served < comp.sent.size(); ++served) {
            const std::string& s = comp.sent[served];
            if (s.rfind("INFOFACTURE/", 0) != 0) continue;
            const std::string id = s.substr(0, s.find(';'));
            const int n = s.back() - '0';
            net.Reply(clock.tick, EnvelopeDatagrams(id, text(n)), asked[id]++ > 0, n == 1 ? f1 : f2,
                      n == 1 ? lateCopy : 0);
          }
        };
        link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
        link->SendWithLengthManagement("FA50002", CMD_INFOFACTURE);
        net.Run(
            clock.tick, [&] { SendTimer().Tick(); }, [&](const std::string& d) { comp.Deliver(d); },
            serve, [&] { return replies.size() >= 2; });
        std::vector<Reply> got = replies;
        std::sort(got.begin(), got.end());
        const std::vector<Reply> expected{{CMD_INFOFACTURE, text(1)}, {CMD_INFOFACTURE, text(2)}};
        if (got != expected && ++wrong <= 3)
          ADD_FAILURE() << "scenario " << scenarios << ": " << replies.size() << " replies";
      });
  EXPECT_EQ(scenarios, 1944);
  EXPECT_EQ(wrong, 0) << "of " << scenarios << " scenarios";
}

// Random datagrams that look numbered (this station's and another's Ids, other numbers, other
// words, parts of every shape, confirmations of the wrong Id) never reach the handler, never
// confirm a fact they do not name, and leave the link answering its own requests.
TEST_F(ConfirmTest, ForgedNumberedDatagramsDeliverNothingAndConfirmNothing) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Up = false;
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(300);
  std::string request, fact;
  for (const std::string& d : comp.sent) {
    if (d.rfind("INFOFACTURE/", 0) == 0) request = d.substr(0, d.find(';'));
    if (d.rfind("ARTICLESCAN/", 0) == 0) fact = d.substr(0, d.find(';'));
  }
  ASSERT_FALSE(request.empty());
  ASSERT_FALSE(fact.empty());
  const std::vector<std::string> f = Split(fact, '/');
  const std::string st = numbers->Station();
  const std::vector<std::string> ids = {
      "INFOFACTURE/" + st + "/" + f[2],  // a request's word on the fact's number
      "ARTICLESCAN/" + st + "/" + f[2],  // the fact's Id without its time
      "ARTICLESCAN/" + st + "/" + f[2] + "/1",
      "ARTICLESCANSTOCK/" + st + "/" + f[2] + "/" + f[3],
      "ARTICLESCAN/0000000000000000/" + f[2] + "/" + f[3],
      request + "/9",
      request.substr(0, request.size() - 1),
      "INFOFACTURE/" + st + "/",
      "INFOFACTURE//" + Split(request, '/')[2],
      "INFOFACTURE/" + st + "/99999999999999999999999",
      "INFOFACTURE/" + st + "/-1",
      "/",
      "//",
      "TAVELOEXT/" + st + "/1"};
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const std::string& id = ids[rng() % ids.size()];
    const int n = 1 + static_cast<int>(rng() % 3);
    const int k = 1 + static_cast<int>(rng() % 4);
    switch (rng() % 3) {
      case 0:
        comp.Deliver(id + ";OK");
        break;
      case 1:
        comp.Deliver(id + ";text");
        break;
      default:
        comp.Deliver("partiel;" + std::to_string(k) + ";" + std::to_string(n) + ";" + id + ";x");
    }
  }
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(link->FactsWaiting(), 1u);
  const std::string body(CONST_MESSAGE_MAX_SIZE + 10, 'b');
  for (const std::string& d : EnvelopeDatagrams(request, body)) comp.Deliver(d);
  comp.Deliver(fact + ";OK");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].first, CMD_INFOFACTURE);
  EXPECT_TRUE(replies[0].second == body) << replies[0].second.size() << " bytes";
  EXPECT_EQ(link->FactsWaiting(), 0u);
}

// --- Facts ---

TEST_F(ConfirmTest, AFactIsOnDiskBeforeItLeavesAndSentAgainWithBackOffUntilConfirmed) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Up = false;
  // Each datagram as it leaves: the tick, the text, whether the fact was on disk then.
  struct TLeft {
    uint64_t At;
    std::string Text;
    bool OnDisk;
  };
  std::vector<TLeft> left;
  link->OnBeforeSend = [&] {
    const std::string head = link->SendBuffer().front();
    if (head.rfind("ADDCIP13/", 0) != 0) return;
    left.push_back(
        {clock.tick, head,
         ReadFile(Outbox()).find("\tADDCIP13\t3295450;3400932954506\n") != std::string::npos});
  };
  const uint64_t t0 = clock.tick;
  link->SendWithLengthManagement("3295450;3400932954506", CMD_ADDCIP13);
  EXPECT_EQ(link->FactsWaiting(), 1u);
  EXPECT_EQ(link->OldestFactTimeMs(), epoch + static_cast<int64_t>(t0));
  Run(400000);
  ASSERT_GE(left.size(), 10u);
  EXPECT_TRUE(left[0].OnDisk) << "synced before the first datagram left";
  // One Id for every copy: word, station, number, the scan's time.
  const std::string id = left[0].Text.substr(0, left[0].Text.find(';'));
  const std::vector<std::string> f = Split(id, '/');
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[1], numbers->Station());
  EXPECT_EQ(f[3], std::to_string(epoch + static_cast<int64_t>(t0)));
  for (const TLeft& l : left) EXPECT_EQ(l.Text, id + ";3295450;3400932954506");
  // The waits: 2 s doubling, times [1, 1.5), at most 60 s; the send timer's 100 ms late at most.
  uint64_t base = CONST_FACT_RESEND_MS;
  bool varied = false;
  for (size_t i = 1; i < left.size(); ++i) {
    const uint64_t wait = left[i].At - left[i - 1].At;
    const uint64_t low = std::min(base, CONST_FACT_RESEND_MAX_MS);
    EXPECT_GE(wait, low) << "copy " << i;
    EXPECT_LE(wait, std::min(base * 3 / 2, CONST_FACT_RESEND_MAX_MS) + 100) << "copy " << i;
    varied = varied || wait > low + 100;
    base = std::min(base * 2, CONST_FACT_RESEND_MAX_MS);
  }
  EXPECT_TRUE(varied) << "the waits are drawn at random";
  // The server comes back: the fact is confirmed at its next copy and then never sent again.
  bo.Up = true;
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 120000));
  EXPECT_EQ(bo.Stored.size(), 1u);
  const size_t copies = left.size();
  Run(200000);
  EXPECT_EQ(left.size(), copies);
  EXPECT_EQ(link->OldestFactTimeMs(), 0);
}

// Two hundred scans and lots through a network that loses 20 % and copies 10 % each way and
// reorders: every fact is stored exactly once, with its own time, and the outbox empties.
TEST_F(ConfirmTest, FactsUnderLossCopiesAndReorderAreStoredExactlyOnce) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Loss = 0.2;
  bo.Copy = 0.1;
  bo.MaxDelay = 300;
  std::vector<std::pair<std::string, std::string>> made;
  for (int i = 0; i < 200; ++i) {
    const bool lot = i % 2 == 0;
    const std::string word = lot ? CMD_ADDLOTETPEREMPTION : CMD_ARTICLESCAN;
    const std::string payload =
        std::to_string(3295450 + i / 2) + (lot ? ";LOT" + std::to_string(i) : "");
    link->SendWithLengthManagement(payload, word);
    made.emplace_back(word, payload);
    Run(50);
  }
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }));
  ASSERT_EQ(bo.Stored.size(), 200u);
  int copies = 0;
  for (const auto& [id, n] : bo.FactsReceived) copies += n;
  EXPECT_GT(copies, 200) << "copies and re-sends reached the server";
  std::multiset<std::pair<std::string, std::string>> stored, expected(made.begin(), made.end());
  for (const auto& [k, v] : bo.Stored) stored.emplace(v.Word, v.Payload);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(bo.StoredCount(CMD_ARTICLESCAN), 100) << "counted scans counted once";
  Run(1000);
  link.reset();
  EXPECT_TRUE(TFactOutbox(Outbox().string()).Facts().empty());
}

// The station stops (crash) with facts unconfirmed; new link objects over the same directory
// send them again once the server says yes, in order, with their first number and time.
TEST_F(ConfirmTest, UnconfirmedFactsSurviveARestartAndGoAgainInOrderWithTheirTime) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Up = false;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    link->SendWithLengthManagement(std::to_string(3295450 + i), CMD_ARTICLESCAN);
    Run(300);
    ids.push_back(comp.sent.back().substr(0, comp.sent.back().find(';')));
  }
  // The link is dropped without a word (its destructor only syncs what it already had).
  link.reset();
  numbers.reset();
  clock.tick += 3600000;
  bo.Up = true;
  bo.Confirms = false;
  bo.Stored.clear();
  Make();
  EXPECT_EQ(link->FactsWaiting(), 5u) << "held from the outbox";
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  Run(2000);
  std::vector<std::string> again;
  for (const auto& [at, id] : bo.Arrivals)
    if (std::find(again.begin(), again.end(), id) == again.end()) again.push_back(id);
  EXPECT_EQ(again, ids) << "same Ids (number and time), oldest first";
  // New facts are numbered above the old ones.
  link->SendWithLengthManagement("3295499", CMD_ARTICLESCAN);
  Run(1000);
  std::string fresh;
  for (const std::string& s : SentOf(CMD_ARTICLESCAN))
    if (s.size() > 8 && s.substr(s.size() - 8) == ";3295499") fresh = s;
  ASSERT_FALSE(fresh.empty());
  EXPECT_GT(std::stoull(Split(fresh, '/')[2]), std::stoull(Split(ids.back(), '/')[2]));
  bo.Confirms = true;
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }));
  EXPECT_EQ(bo.Stored.size(), 6u);
  for (const std::string& id : ids)
    EXPECT_EQ(bo.Stored.at(Split(id, '/')[1] + "/" + Split(id, '/')[2]).Time, Split(id, '/')[3]);
}

TEST_F(ConfirmTest, ASendErrorKeepsTheFact) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  comp.script = {TScriptedUdpComponent::kFail, TScriptedUdpComponent::kThrow};
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 10000));
  EXPECT_EQ(bo.Stored.size(), 1u);
  EXPECT_EQ(box.texts.size(), 1u) << "one box for the run of failures";
}

// Facts wait and nothing is confirmed: silent 5 s after the oldest left, whatever else the
// server answers; probed with a numbered request of the extension; answering again when
// confirmations come back.
TEST_F(ConfirmTest, SilentWhenFactsWaitUnconfirmedForFiveSeconds) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  bo.Confirms = false;
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(100);
  const uint64_t left = clock.tick;
  ASSERT_TRUE(RunUntil([&] { return link->ServerState() == TServerState::Silent; }, 20000));
  states.clear();
  EXPECT_GE(clock.tick, left + CONST_CONFIRM_SILENT_MS - 100);
  EXPECT_LE(clock.tick, left + CONST_CONFIRM_SILENT_MS + 200);
  Run(200);
  ASSERT_FALSE(SentOf(CONST_EXT_WORD).empty());
  bool numberedProbe = false;
  for (const std::string& s : SentOf(CONST_EXT_WORD))
    numberedProbe = numberedProbe || s.rfind("TAVELOEXT/" + numbers->Station() + "/", 0) == 0;
  EXPECT_TRUE(numberedProbe);
  EXPECT_TRUE(replies.empty()) << "the probe's reply is the link's own";
  // The server answers what it is asked but stores nothing: still silent, probed now and then.
  const size_t offers = SentOf(CONST_EXT_WORD).size();
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(30000);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_EQ(link->ServerState(), TServerState::Silent);
  EXPECT_LE(SentOf(CONST_EXT_WORD).size(), offers + 10) << "no probe a tick";
  for (TServerState s : states) EXPECT_NE(s, TServerState::Answering) << "no flapping";
  states.clear();
  bo.Confirms = true;
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 120000));
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
}

// A long outage: the facts kept go again at most ten a second, oldest first.
TEST_F(ConfirmTest, FactsSentAgainArePacedOldestFirst) {
  Make();
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }));
  bo.Up = false;
  for (int i = 0; i < 100; ++i)
    link->SendWithLengthManagement(std::to_string(3295450 + i), CMD_ARTICLESCAN);
  Run(300000);  // one datagram a send turn; then each fact goes again at its back-off
  bo.Up = true;
  bo.Arrivals.clear();
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);  // the server answers: it is back
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 120000));
  ASSERT_EQ(bo.Stored.size(), 100u);
  std::map<uint64_t, int> perSecond;
  for (const auto& [at, id] : bo.Arrivals) ++perSecond[at / 1000];
  for (const auto& [sec, n] : perSecond) EXPECT_LE(n, 10) << "second " << sec;
  EXPECT_GE(perSecond.size(), 10u) << "a hundred facts take ten seconds or more";
  for (size_t i = 1; i < bo.StoredOrder.size(); ++i)
    EXPECT_LT(std::stoull(Split(bo.StoredOrder[i - 1], '/')[1]),
              std::stoull(Split(bo.StoredOrder[i], '/')[1]))
        << "oldest first";
}

}  // namespace

// The tab-separated fields of the outbox and of the journal: one escaping, the journal's with
// the other control bytes as "\xHH".
TEST(TabEscaped, BothWritersAndReaders) {
  struct Case {
    std::string Text;
    std::string Plain;  // the outbox's field
    std::string Hex;    // the journal's field
  };
  const Case cases[] = {
      {"", "", ""},
      {"a;b", "a;b", "a;b"},
      {"\\\t\n\r", "\\\\\\t\\n\\r", "\\\\\\t\\n\\r"},
      {std::string("\x01x\x7F\x1F", 4), std::string("\x01x\x7F\x1F", 4), "\\x01x\\x7F\\x1F"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},  // UTF-8 stays as it is
  };
  for (const Case& c : cases) {
    std::string plain = "<", hex = "<";
    AppendTabEscaped(c.Text, plain);
    AppendTabEscaped(c.Text, hex, true);
    EXPECT_EQ(plain, "<" + c.Plain);
    EXPECT_EQ(hex, "<" + c.Hex);
    std::string back;
    EXPECT_TRUE(ReadTabEscaped(c.Plain, back));
    EXPECT_EQ(back, c.Text);
    EXPECT_TRUE(ReadTabEscaped(c.Hex, back, true));
    EXPECT_EQ(back, c.Text);
  }
  std::string out;
  EXPECT_FALSE(ReadTabEscaped("\\x41", out));  // the outbox knows no "\x"
  EXPECT_TRUE(ReadTabEscaped("\\x41", out, true));
  EXPECT_EQ(out, "A");
  for (const char* bad : {"a\\", "\\q", "\\x4", "\\x4G", "\\x"}) {
    EXPECT_FALSE(ReadTabEscaped(bad, out, true)) << bad;
    EXPECT_FALSE(ReadTabEscaped(bad, out)) << bad;
  }
}
