// The link with a site key against a scripted back office that speaks the sealed envelope:
// every datagram leaves sealed, only the server's sealed datagrams are handled, forged,
// unsealed and replayed ones never reach the handler, the bare refusal shows "clé refusée"
// until the server seals again, and reports wait, none lost, while the key is refused.
// Also the station's key file: no file, an unusable one, and what the link does with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_seal.h"
#include "lcommunicator_unit.h"
#include "link_test_world.h"
#include "ltrace_unit.h"
#include "split_fields.h"

namespace fs = std::filesystem;

namespace {

using Reply = std::pair<std::string, std::string>;

const std::string kK1(64, 'a');
const std::string kK2 = std::string(62, '0') + "1f";
const std::string kBoSender = "b0b0b0b0b0b0b0b0";
// 2026-12-17 08:00 UTC: the wall clock of these tests.
constexpr int64_t kWallMs = 1797494400000;

void WriteKeyFile(const fs::path& P, const std::string& Text, mode_t Mode = 0640) {
  std::ofstream(P, std::ios::binary | std::ios::trunc) << Text;
  ::chmod(P.c_str(), Mode);
}

// A keyed back office: opens what it hears with its keys, answers sealed with the key the
// request came under, refuses what fails (not a replay), speaks confirmed delivery.
struct TSealedBackOffice {
  TSiteKeys Keys;
  TReplayGuard Replay;
  std::unique_ptr<TSealer> Sealer;
  bool Up = true;
  int Refusals = 0;
  int Opened = 0;
  std::map<std::string, std::string> Stored;  // STATION/NUMBER -> word;payload, once each
  std::vector<Reply> Plain;                   // plain requests heard (word, payload)
  std::set<std::string> Senders;              // SENDER of every datagram opened
  std::vector<std::string> Out;               // sealed datagrams to the station, in order
  std::map<std::string, TEnvelopeReassembly> Parts;

  // The back office (re)started with the keys of Text: a new epoch.
  void SetKeys(const std::string& Text) {
    std::string error;
    EXPECT_TRUE(Keys.Parse(Text, error)) << error;
    Sealer = std::make_unique<TSealer>(Keys, TAuthRole::BackOffice, kBoSender, ++Epoch);
  }
  int64_t Epoch = 76;

  void Send(const std::string& Id, const std::string& Payload, const TSiteKey* Key) {
    for (const std::string& d : EnvelopeDatagrams(Id, Payload))
      Out.push_back(*Sealer->Seal(d, kWallMs, Key));
  }

  void Hear(const std::string& Datagram) {
    if (!Up) return;
    const TOpened o = OpenDatagram(Keys, TAuthRole::Station, Datagram, kWallMs);
    if (o.Result != TOpenResult::Ok) {
      ++Refusals;
      Out.emplace_back(CONST_AUTH_REFUSAL);
      return;
    }
    if (!Replay.Accept(o.Header.Sender, o.Header.Epoch, o.Header.Seq)) return;
    ++Opened;
    Senders.insert(std::string(o.Header.Sender));
    std::string id, payload;
    if (JoinRequest(Parts, std::string(o.Inner), id, payload)) Handle(id, payload, o.Key);
  }

  void Handle(const std::string& Id, const std::string& Payload, const TSiteKey* Key) {
    if (Id == CONST_EXT_WORD) return Send(Id, CONST_EXT_CONFIRM, Key);
    const std::vector<std::string> f = SplitFields(Id, '/');
    if (f.size() == 1) {
      Plain.emplace_back(Id, Payload);
      if (!IsConfirmedFactWord(Id)) Send(Id, Id + ":" + Payload, Key);
      return;
    }
    if (f[0] == CONST_EXT_WORD) return Send(Id, CONST_EXT_CONFIRM, Key);
    if (IsConfirmedFactWord(f[0])) {
      Stored.emplace(f[1] + "/" + f[2], f[0] + ";" + Payload);
      return Send(Id, "OK", Key);
    }
    Send(Id, f[0] + ":" + Payload, Key);
  }
};

class SealTest : public TLinkTestWorld {
 protected:
  SealTest() : TLinkTestWorld("link_seal") {}
  void SetUp() override {
    TLinkTestWorld::SetUp();
    bo.SetKeys(kK1 + "\n");
  }

  // The station's sealing from a key file holding Text (none when Text is empty).
  std::shared_ptr<TLinkSealing> Sealing(const std::string& Text, mode_t Mode = 0640) {
    const fs::path key = dir / "site.key";
    fs::remove(key);
    if (!Text.empty()) WriteKeyFile(key, Text, Mode);
    return LoadStationSealing(key.string(), numbers ? numbers->Station() : "",
                              (dir / CONST_AUTH_EPOCH_FILE).string(), kWallMs);
  }

  // A new link with the station's key file holding KeyText ("" : no key).
  TClientCommunicator& Make(const std::string& KeyText, bool Confirm = true) {
    link.reset();
    comp.sent.clear();
    seen = 0;
    NewLink();
    link->EpochMs = [] { return kWallMs; };
    link->OnServerStateChange = [this](TServerState S) { states.push_back(S); };
    numbers = std::make_shared<TStationNumbers>(dir.string());
    sealing = Sealing(KeyText);
    link->EnableSiteKey(sealing);
    if (Confirm) link->EnableConfirmation(numbers, (dir / "outbox-articles.txt").string());
    return *link;
  }
  // What the link sent goes to the back office; what it answers comes back.
  void Exchange() override {
    for (bool moved = true; moved;) {
      moved = false;
      for (; seen < comp.sent.size(); ++seen) bo.Hear(comp.sent[seen]);
      while (!bo.Out.empty()) {
        const std::string d = bo.Out.front();
        bo.Out.erase(bo.Out.begin());
        comp.Deliver(d);
        moved = true;
      }
      moved = moved || seen < comp.sent.size();
    }
  }
  // Every datagram the link sent opens with the station's keys as a station's, sealed by
  // this station; none went unsealed.
  void ExpectAllSealed(const std::string& KeyText) {
    TSiteKeys keys;
    std::string error;
    ASSERT_TRUE(keys.Parse(KeyText, error)) << error;
    int64_t lastSeq = 0;
    for (const std::string& s : comp.sent) {
      const TOpened o = OpenDatagram(keys, TAuthRole::Station, s, kWallMs);
      ASSERT_EQ(o.Result, TOpenResult::Ok) << s.substr(0, 80);
      EXPECT_EQ(o.Header.Sender, numbers->Station());
      EXPECT_GT(o.Header.Seq, lastSeq) << "sequence numbers grow";
      lastSeq = o.Header.Seq;
    }
  }
  // A datagram sealed by a back office with Key (another sender, a fresh sequence).
  std::string Forge(const std::string& KeyHex, const std::string& Inner,
                    TAuthRole Role = TAuthRole::BackOffice) {
    TSiteKeys keys;
    std::string error;
    EXPECT_TRUE(keys.Parse(KeyHex + "\n", error)) << error;
    return SealDatagram(keys.Keys()[0], Role, "f0f0f0f0f0f0f0f0", 5, ++forgedSeq, Inner);
  }

  TSealedBackOffice bo;
  size_t seen = 0;
  std::shared_ptr<TStationNumbers> numbers;
  std::shared_ptr<TLinkSealing> sealing;
  std::vector<TServerState> states;
  int64_t forgedSeq = 0;
};

// --- The key file ---

TEST_F(SealTest, NoFileMeansNoKeyAndAnUnusableFileIsNeverNoKey) {
  numbers = std::make_shared<TStationNumbers>(dir.string());
  EXPECT_EQ(Sealing(""), nullptr) << "no file: no key";
  EXPECT_EQ(LoadStationSealing((dir / "missing" / "site.key").string(), "", "", kWallMs), nullptr);
  EXPECT_EQ(LoadStationSealing("", "", "", kWallMs), nullptr);
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
  } unusable[] = {
      {"bad text", "not a key\n", 0640},
      {"others may read it", kK1 + "\n", 0644},
      {"others may write it", kK1 + "\n", 0642},
      {"every key past its day", kK1 + " until 2026-12-16\n", 0640},
  };
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<TLinkSealing> s = Sealing(c.text, c.mode);
    ASSERT_NE(s, nullptr) << "a file that is there is never read as no key";
    EXPECT_FALSE(s->Fault.empty());
    EXPECT_EQ(s->Sealer, nullptr);
  }
  // A directory where the file should be cannot be read as a key file either.
  fs::create_directories(dir / "adir");
  const auto d = LoadStationSealing((dir / "adir").string(), "", "", kWallMs);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->Fault.empty());
  // A good one, the last day still valid: the station seals with its own id and an epoch kept.
  const std::shared_ptr<TLinkSealing> good = Sealing(kK1 + " until 2026-12-17\n");
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(good->Fault.empty()) << good->Fault;
  ASSERT_NE(good->Sealer, nullptr);
  const std::string sealed = *good->Sealer->Seal("A;b", kWallMs);  // the views point into it
  const TOpened o = OpenDatagram(good->Keys, TAuthRole::Station, sealed, kWallMs);
  ASSERT_EQ(o.Result, TOpenResult::Ok);
  EXPECT_EQ(o.Header.Sender, numbers->Station());
  std::ifstream epochFile(dir / CONST_AUTH_EPOCH_FILE);
  int64_t kept = 0;
  epochFile >> kept;
  EXPECT_EQ(o.Header.Epoch, kept);
  EXPECT_GE(kept, kWallMs / 1000);
  // Without a station id of its own, a random one for the run.
  const auto anonymous = LoadStationSealing((dir / "site.key").string(), "not-an-id",
                                            (dir / CONST_AUTH_EPOCH_FILE).string(), kWallMs);
  const std::string sealedAnonymous = *anonymous->Sealer->Seal("A;b", kWallMs);
  const TOpened a = OpenDatagram(anonymous->Keys, TAuthRole::Station, sealedAnonymous, kWallMs);
  EXPECT_TRUE(IsAuthSender(std::string(a.Header.Sender)));
  EXPECT_GT(a.Header.Epoch, o.Header.Epoch) << "a later run, a higher epoch";
}

// --- Sealed exchange ---

TEST_F(SealTest, EverythingLeavesSealedAndTheSealedRepliesAreHandledAsToday) {
  Make(kK1 + "\n");
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }, 5000));
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  link->SendWithLengthManagement("3295450;LOT1;2028/11/30", CMD_ADDLOTETPEREMPTION);
  // A long request travels in parts, each sealed.
  const std::string longPayload(CONST_MESSAGE_MAX_SIZE * 2 + 7, 'x');
  link->SendWithLengthManagement(longPayload, CMD_GRILLEARTICLESTAVELO);
  ASSERT_TRUE(RunUntil([&] { return replies.size() == 2 && link->FactsWaiting() == 0; }, 20000));
  EXPECT_EQ(replies, (std::vector<Reply>{
                         {CMD_INFOFACTURE, "INFOFACTURE:FA50001"},
                         {CMD_GRILLEARTICLESTAVELO, "GRILLEARTICLESTAVELO:" + longPayload}}));
  EXPECT_EQ(bo.Stored.size(), 2u);
  EXPECT_EQ(link->AuthDropped(), 0);
  ExpectAllSealed(kK1 + "\n");
  // Nothing the back office refused, and the plain request went unnumbered beside it.
  EXPECT_EQ(bo.Refusals, 0);
  EXPECT_GE(comp.sent.size(), 7u);
}

TEST_F(SealTest, ALinkWithoutAKeyIsTheLinkOfToday) {
  Make("", false);
  EXPECT_FALSE(link->Sealed());
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(200);
  EXPECT_EQ(comp.sent, std::vector<std::string>{"INFOFACTURE;FA50001"});
  comp.Deliver("INFOFACTURE;FA50001 reply");
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA50001 reply"}}));
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
}

// The largest datagram the envelope makes, sealed, still fits one UDP datagram and the
// receive buffers of both ends (64 KiB).
TEST_F(SealTest, TheLargestSealedPartFitsADatagram) {
  Make(kK1 + "\n", false);
  const std::string payload(CONST_MESSAGE_MAX_SIZE * 3, 'y');
  // The longest identifier a station gives a numbered fact.
  const std::string id = "ADDLOTETPEREMPTION/0123456789abcdef/18446744073709551615/9999999999999";
  const std::vector<std::string> parts = EnvelopeDatagrams(id, payload);
  ASSERT_EQ(parts.size(), 4u);
  for (const std::string& p : parts) {
    const std::string sealed = *sealing->Sealer->Seal(p, kWallMs);
    EXPECT_LE(sealed.size(), p.size() + CONST_AUTH_OVERHEAD);
    EXPECT_LE(sealed.size(), 65507u) << "the most a UDP datagram over IPv4 carries";
  }
}

// --- What the link refuses to believe ---

// A forged INFOFACTURE reply in the server's name, in every form, never reaches the handler
// nor moves the link's state; the server's own sealed reply does.
TEST_F(SealTest, ForgedUnsealedAndReplayedRepliesAreNeverDelivered) {
  bo.Up = false;  // this test answers for the server
  Make(kK1 + "\n", false);
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(200);
  ASSERT_TRUE(link->Awaits(CMD_INFOFACTURE));
  // A genuine sealed reply to an earlier request, captured for a replay.
  bo.Out.clear();
  bo.Send("INFOFACTURE", "FA49999;old", bo.Keys.SendKey(kWallMs));
  const std::string captured = bo.Out.back();
  bo.Out.clear();
  comp.Deliver(captured);
  ASSERT_EQ(replies.size(), 1u) << "the genuine reply is delivered";
  replies.clear();
  link->SendWithLengthManagement("FA50002", CMD_INFOFACTURE);
  Run(300);  // past the settle time: the request leaves and awaits its reply
  ASSERT_TRUE(link->Awaits(CMD_INFOFACTURE));
  std::string tampered = Forge(kK1, "INFOFACTURE;FA50002;forged");
  tampered[tampered.size() - 1] = 'X';  // the inner text changed after sealing
  std::string badMac = Forge(kK1, "INFOFACTURE;FA50002;forged");
  char& macDigit = badMac[badMac.find(";INFOFACTURE") - 1];
  macDigit = macDigit == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string datagram;
  } forged[] = {
      {"unsealed", "INFOFACTURE;FA50002;forged"},
      {"unsealed part", "partiel;1;1;INFOFACTURE;FA50002;forged"},
      {"another key", Forge(kK2, "INFOFACTURE;FA50002;forged")},
      {"sealed as a station", Forge(kK1, "INFOFACTURE;FA50002;forged", TAuthRole::Station)},
      {"inner text changed", tampered},
      {"wrong code", badMac},
      {"marker only", "TAVELOAUTH1;b;x"},
      {"replay", captured},
  };
  const int64_t before = link->AuthDropped();
  int n = 0;
  for (const auto& f : forged) {
    SCOPED_TRACE(f.name);
    comp.Deliver(f.datagram);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(link->AuthDropped(), before + ++n);
    EXPECT_TRUE(link->Awaits(CMD_INFOFACTURE)) << "the request still awaits its reply";
  }
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
  bo.Send("INFOFACTURE", "FA50002;genuine", bo.Keys.SendKey(kWallMs));
  Exchange();
  EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA50002;genuine"}}));
}

// A flood of forged datagrams is traced once a minute per source, with the count.
TEST_F(SealTest, DroppedDatagramsAreTracedOnceAMinuteWithTheCount) {
  Make(kK1 + "\n", false);
  auto dropLines = [&] {
    int n = 0;
    for (const std::string& l : trace.lines) n += l.find("non scelle par le serveur") != l.npos;
    return n;
  };
  for (int i = 0; i < 500; ++i) comp.Deliver("INFOFACTURE;FA5000" + std::to_string(i));
  EXPECT_EQ(dropLines(), 1);
  clock.tick += 59000;
  comp.Deliver("INFOFACTURE;x");
  EXPECT_EQ(dropLines(), 1) << "still within the minute";
  clock.tick += 1001;
  comp.Deliver("INFOFACTURE;y");
  ASSERT_EQ(dropLines(), 2);
  EXPECT_NE(trace.lines.back().find("500"), std::string::npos) << trace.lines.back();
  EXPECT_EQ(link->AuthDropped(), 502);
  EXPECT_TRUE(replies.empty());
}

// --- The refusal ---

TEST_F(SealTest, TheRefusalShowsKeyRefusedUntilTheServerSealsAgain) {
  struct Case {
    const char* name;
    std::string stationKey;  // "" : a station without a key
    bool forgedBack;         // an unsealed datagram after the refusal: must not end it
  };
  for (const Case& c : {Case{"keyed", kK2 + "\n", true}, Case{"unkeyed", "", false}}) {
    SCOPED_TRACE(c.name);
    states.clear();
    bo.Out.clear();
    Make(c.stationKey, false);
    link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
    Run(200);
    comp.Deliver(std::string(CONST_AUTH_REFUSAL));
    bo.Up = false;  // one refusal, then nothing
    EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
    EXPECT_STREQ(ServerStateText(link->ServerState()), "clé refusée");
    EXPECT_TRUE(replies.empty());
    // Unanswered requests do not turn it into "muet": the key is what is wrong.
    Run(30000);
    EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
    if (c.forgedBack) {
      comp.Deliver("INFOFACTURE;FA50001;forged");
      comp.Deliver(Forge(kK1, "INFOFACTURE;FA50001;forged"));
      EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
      EXPECT_TRUE(replies.empty());
    }
    // The server's next datagram (sealed with a key of ours when we have one).
    if (c.stationKey.empty()) {
      comp.Deliver("INFOFACTURE;FA50001;answer");
    } else {
      bo.SetKeys(kK2 + "\n");
      bo.Send("INFOFACTURE", "FA50001;answer", nullptr);
      Exchange();
    }
    EXPECT_EQ(link->ServerState(), TServerState::Answering);
    EXPECT_EQ(replies, (std::vector<Reply>{{CMD_INFOFACTURE, "FA50001;answer"}}));
    EXPECT_EQ(states,
              (std::vector<TServerState>{TServerState::KeyRefused, TServerState::Answering}));
    replies.clear();
    bo.Up = true;
    bo.SetKeys(kK1 + "\n");
  }
}

// The back office rotated its key; this station is still on the old one. Its facts wait in
// the outbox, go again paced on their back-off, sealed every time, and are all stored once
// when the server takes the station's key again.
TEST_F(SealTest, ReportsWaitWhileTheKeyIsRefusedAndAllGoOnceTheKeysAgree) {
  Make(kK1 + "\n");
  ASSERT_TRUE(RunUntil([&] { return link->Extended(); }, 5000));
  bo.SetKeys(kK2 + "\n");  // restarted with the new key only
  bo.Replay = TReplayGuard();
  const int facts = 30;
  for (int i = 0; i < facts; ++i)
    link->SendWithLengthManagement(std::to_string(3295400 + i), CMD_ARTICLESCAN);
  Run(1000);
  EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
  const size_t sentBefore = comp.sent.size();
  Run(120000);
  EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
  EXPECT_EQ(link->FactsWaiting(), static_cast<size_t>(facts)) << "none lost, none dropped";
  EXPECT_TRUE(bo.Stored.empty());
  // Paced: at most one fact a 100 ms tick, and on back-off each (2 s doubling to 60 s), not
  // one every tick for two minutes.
  const size_t resent = comp.sent.size() - sentBefore;
  EXPECT_GT(resent, static_cast<size_t>(facts)) << "they do go again";
  EXPECT_LT(resent, static_cast<size_t>(facts) * 8);
  ExpectAllSealed(kK1 + "\n");
  // The back office takes both keys again (the rotation's second step came late).
  bo.SetKeys(kK2 + "\n" + kK1 + " until 2026-12-31\n");
  // The first datagram it seals (a probe, or a fact sent again on its back-off) makes every
  // fact due at once: they follow paced, one a tick, not each at the end of its back-off.
  ASSERT_TRUE(RunUntil([&] { return !bo.Stored.empty(); }, 90000));
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, facts * 100 + 2000));
  EXPECT_EQ(bo.Stored.size(), static_cast<size_t>(facts)) << "every fact stored, once";
  EXPECT_EQ(link->ServerState(), TServerState::Answering);
}

// A key file that cannot be used: the link sends nothing at all, shows "clé refusée" at once,
// and keeps its facts (in the outbox) and requests for when it has a good key.
TEST_F(SealTest, AnUnusableKeyLetsNothingLeave) {
  Make("not a key\n");
  ASSERT_TRUE(link->Sealed());
  EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  link->SendWithLengthManagement("3295450;3400932954506", CMD_ADDCIP13);
  // A long request: its parts are queued, none leaves.
  link->SendWithLengthManagement(std::string(CONST_MESSAGE_MAX_SIZE + 1, 'z'),
                                 CMD_GRILLEARTICLESTAVELO);
  Run(120000);
  EXPECT_TRUE(comp.sent.empty()) << comp.sent.front();
  EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
  EXPECT_EQ(link->FactsWaiting(), 2u);
  EXPECT_LE(link->SendBuffer().size(), 16u) << "what waits does not pile up";
  int warnings = 0;
  for (const std::string& l : trace.lines) warnings += l.find("cle du site") != l.npos;
  EXPECT_EQ(warnings, 1) << "said once, not at every turn";
  // Restarted with a good key: the fact kept in the outbox goes, sealed.
  Make(kK1 + "\n");
  ASSERT_TRUE(RunUntil([&] { return link->FactsWaiting() == 0; }, 10000));
  EXPECT_EQ(bo.Stored.size(), 2u);
  ExpectAllSealed(kK1 + "\n");
}

// Keys whose last day passes while the station runs: from then on nothing leaves.
TEST_F(SealTest, NothingLeavesOnceTheLastKeysDayIsPast) {
  Make(kK1 + " until 2026-12-17\n", false);
  int64_t wall = kWallMs;
  link->EpochMs = [&wall] { return wall; };
  link->SendWithLengthManagement("FA50001", CMD_INFOFACTURE);
  Run(200);
  ASSERT_EQ(comp.sent.size(), 1u);
  wall += 86400000;  // the next day
  link->SendWithLengthManagement("3295450", CMD_ARTICLESCAN);
  Run(5000);
  EXPECT_EQ(comp.sent.size(), 1u) << comp.sent.back();
  EXPECT_EQ(link->ServerState(), TServerState::KeyRefused);
}

}  // namespace
