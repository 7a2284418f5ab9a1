// The desk's reports over real links and scripted sockets: a report is journaled with its
// server's state and on disk before its datagram leaves, one sync per send turn and none
// without a write; other requests are not journaled; kept facts go again, journaled as such,
// when the server answers; the states reach the status; a journal fault is said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "ldesk_reports_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDay = 46372;  // 2026-12-16

std::vector<TJournalEntry> Read(const fs::path& P) {
  std::vector<TJournalEntry> out;
  std::ifstream in(P);
  for (std::string l; std::getline(in, l);) {
    TJournalEntry e;
    EXPECT_TRUE(ParseJournalLine(l, e)) << l;
    out.push_back(e);
  }
  return out;
}

class DeskReports : public ClockedReportCaptureTest {
 protected:
  void SetUp() override {
    ClockedReportCaptureTest::SetUp();
    clock.now = kDay + 0.375;
    clock.tick = 100000;
    for (size_t i = 0; i < 3; ++i)
      links[i] = std::make_unique<TClientCommunicator>(
          &comps[i], "127.0.0.1", 4001 + i, [](const std::string&, const std::string&) {}, "");
  }
  void TearDown() override {
    desk.reset();
    for (auto& l : links) l.reset();
    ClockedReportCaptureTest::TearDown();
  }
  // Confirmed delivery off: these servers speak the plain envelope (see the last tests).
  void Make(bool Resend = true, bool Confirm = false) {
    TDeskReportsSettings s;
    s.JournalDirectory = dir.string();
    s.ResendFacts = Resend;
    s.ConfirmDelivery = Confirm;
    desk = std::make_unique<TDeskReports>(
        TDeskReports::TLinks{links[0].get(), links[1].get(), links[2].get()}, &status, s);
  }
  TClientCommunicator& Link(TServer S) { return *links[static_cast<size_t>(S)]; }
  TScriptedUdpComponent& Comp(TServer S) { return comps[static_cast<size_t>(S)]; }
  void Turn(TServer S) { static_cast<TManualTimer*>(Link(S).SendTimer())->Tick(); }
  void ResendTick() { static_cast<TManualTimer*>(desk->ResendTimer())->Tick(); }
  // The link raises a new state, as it does when it hears or misses its server.
  void Raise(TServer S, TServerState State) { Link(S).OnServerStateChange(State); }
  fs::path Today() const { return dir / "journal-2026-12-16.txt"; }

  TTempDir temp{"desk_reports"};
  const fs::path dir = temp.Path();
  std::array<TScriptedUdpComponent, 3> comps;
  std::array<std::unique_ptr<TClientCommunicator>, 3> links;
  TServerStatus status;
  std::unique_ptr<TDeskReports> desk;
};

TEST_F(DeskReports, AReportIsOnDiskBeforeItsDatagramLeaves) {
  Make();
  Raise(TServer::Articles, TServerState::Answering);
  // What is on disk at the moment each datagram is handed to the socket.
  std::vector<size_t> onDisk;
  std::vector<int64_t> syncs;
  Link(TServer::Articles).OnBeforeSend = [&, before = Link(TServer::Articles).OnBeforeSend] {
    before();
    onDisk.push_back(Read(Today()).size());
    syncs.push_back(desk->Journal().Syncs());
    EXPECT_FALSE(desk->Journal().Dirty());
  };
  desk->Send(TServer::Articles, "3295450", CMD_ARTICLESCAN);
  desk->Send(TServer::Articles, "3295450;3400932954506", CMD_ADDCIP13);
  desk->Send(TServer::Articles, "", CMD_UPDATEGRILLEARTICLESTAVELO);
  EXPECT_TRUE(Comp(TServer::Articles).sent.empty());
  for (int i = 0; i < 4; ++i) Turn(TServer::Articles);
  EXPECT_EQ(Comp(TServer::Articles).sent,
            (std::vector<std::string>{"ARTICLESCAN;3295450", "ADDCIP13;3295450;3400932954506",
                                      "UPDATEGRILLEARTICLESTAVELO;"}));
  EXPECT_EQ(onDisk, (std::vector<size_t>{2, 2, 2}));
  // One sync for the first turn; the later turns had nothing new to put on disk.
  EXPECT_EQ(syncs, (std::vector<int64_t>{1, 1, 1}));
  const std::vector<TJournalEntry> j = Read(Today());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].Server, "articles");
  EXPECT_EQ(j[0].Word, "ARTICLESCAN");
  EXPECT_EQ(j[0].Payload, "3295450");
  EXPECT_EQ(j[0].State, "répond");
  EXPECT_FALSE(j[0].Resent);
  EXPECT_EQ(j[1].Word, "ADDCIP13");
}

TEST_F(DeskReports, EveryReportWordIsJournaledAndNoRequest) {
  Make();
  struct Case {
    TServer server;
    const char* word;
    bool journaled;
  };
  const Case cases[] = {
      {TServer::Articles, CMD_ARTICLESCAN, true},
      {TServer::Articles, CMD_ARTICLESCANSTOCK, true},
      {TServer::Articles, CMD_ADDCIP13, true},
      {TServer::Articles, CMD_ADDBARCODE, true},
      {TServer::Gestion, CMD_ADDLOTETPEREMPTION, true},
      {TServer::Gestion, CMD_INFOFACTURE, false},
      {TServer::Articles, CMD_GRILLEARTICLESTAVELO, false},
      {TServer::Compta, CMD_FILTREFACTURESDEJAENREGISTREES, false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    desk->Send(&Link(c.server), "p", c.word);
    EXPECT_EQ(Link(c.server).SendBuffer().back(), std::string(c.word) + ";p");
    if (c.journaled) expected.push_back(std::string(ServerName(c.server)) + " " + c.word);
  }
  ASSERT_TRUE(desk->Journal().Sync());
  std::vector<std::string> got;
  for (const TJournalEntry& e : Read(Today())) got.push_back(e.Server + " " + e.Word);
  EXPECT_EQ(got, expected);
}

TEST_F(DeskReports, StatesReachTheStatusAndTheJournal) {
  Make();
  EXPECT_EQ(status.Line(TServer::Gestion), "gestion : pas encore entendu");
  desk->Send(TServer::Gestion, "a", CMD_ADDLOTETPEREMPTION);
  Raise(TServer::Gestion, TServerState::Refused);
  EXPECT_EQ(status.State(TServer::Gestion), TServerState::Refused);
  EXPECT_EQ(status.State(TServer::Articles), TServerState::NotHeard);
  desk->Send(TServer::Gestion, "b", CMD_ADDLOTETPEREMPTION);
  Raise(TServer::Gestion, TServerState::Silent);
  desk->Send(TServer::Gestion, "c", CMD_ADDLOTETPEREMPTION);
  ASSERT_TRUE(desk->Journal().Sync());
  std::vector<std::string> states;
  for (const TJournalEntry& e : Read(Today())) states.push_back(e.State);
  EXPECT_EQ(states, (std::vector<std::string>{"pas encore entendu", "refusé", "muet"}));
}

TEST_F(DeskReports, FactsMissedGoAgainWhenTheServerAnswersJournaledAsSentAgain) {
  Make();
  Raise(TServer::Gestion, TServerState::Answering);
  Raise(TServer::Articles, TServerState::Answering);
  desk->Send(TServer::Gestion, "L1", CMD_ADDLOTETPEREMPTION);  // before it was noticed
  clock.tick += 2000;
  Raise(TServer::Gestion, TServerState::Refused);
  desk->Send(TServer::Gestion, "L2", CMD_ADDLOTETPEREMPTION);
  desk->Send(TServer::Articles, "A", CMD_ARTICLESCAN);  // the other server answers
  for (int i = 0; i < 3; ++i) Turn(TServer::Gestion);
  ResendTick();
  EXPECT_EQ(Link(TServer::Gestion).SendBuffer().size(), 0u) << "nothing while refused";
  Raise(TServer::Gestion, TServerState::Answering);
  ResendTick();
  EXPECT_EQ(Link(TServer::Gestion).SendBuffer(),
            (std::deque<std::string>{"ADDLOTETPEREMPTION;L1"}));
  ResendTick();
  EXPECT_EQ(Link(TServer::Gestion).SendBuffer().size(), 1u) << "paced: the link is not idle yet";
  Turn(TServer::Gestion);
  ResendTick();
  Turn(TServer::Gestion);
  ResendTick();
  EXPECT_EQ(Link(TServer::Gestion).SendBuffer().size(), 0u);
  // The probe of the refused server went between the two reports.
  EXPECT_EQ(
      Comp(TServer::Gestion).sent,
      (std::vector<std::string>{
          "ADDLOTETPEREMPTION;L1", "LISTEFACTURESPOURCONTROLESTOCK;LISTEFACTURESPOURCONTROLESTOCK",
          "ADDLOTETPEREMPTION;L2", "ADDLOTETPEREMPTION;L1", "ADDLOTETPEREMPTION;L2"}));
  ASSERT_TRUE(desk->Journal().Sync());
  std::vector<std::string> journal;
  for (const TJournalEntry& e : Read(Today()))
    journal.push_back(e.Word + " " + e.Payload + (e.Resent ? " renvoi " : " envoi ") + e.State);
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "ADDLOTETPEREMPTION L1 envoi répond", "ADDLOTETPEREMPTION L2 envoi refusé",
                         "ARTICLESCAN A envoi répond", "ADDLOTETPEREMPTION L1 renvoi répond",
                         "ADDLOTETPEREMPTION L2 renvoi répond"}));
}

TEST_F(DeskReports, ResendingSwitchedOff) {
  Make(false);
  Raise(TServer::Gestion, TServerState::Refused);
  desk->Send(TServer::Gestion, "L2", CMD_ADDLOTETPEREMPTION);
  Turn(TServer::Gestion);  // the probe
  Turn(TServer::Gestion);
  Raise(TServer::Gestion, TServerState::Answering);
  ResendTick();
  EXPECT_EQ(Link(TServer::Gestion).SendBuffer().size(), 0u);
  EXPECT_EQ(Read(Today()).size(), 1u) << "journaled all the same";
}

TEST_F(DeskReports, AJournalFaultIsSaidOnceAndScanningGoesOn) {
  fs::create_symlink("/dev/full", Today());
  Make();
  for (int i = 0; i < 3; ++i) desk->Send(TServer::Articles, "A", CMD_ARTICLESCAN);
  for (int i = 0; i < 3; ++i) Turn(TServer::Articles);
  EXPECT_EQ(Comp(TServer::Articles).sent.size(), 3u) << "the reports leave all the same";
  EXPECT_EQ(std::count(trace.lines.begin(), trace.lines.end(), "---Warning---"), 1);
  EXPECT_EQ(status.JournalFault(), "Journal : écriture impossible");
  EXPECT_TRUE(box.texts.empty()) << "no box stops the operator";
}

// The site key file: none there changes nothing; a good one seals the three links with the
// station's id; one that cannot be used is said once in a box, every server shows
// "clé refusée", nothing leaves, and the reports are journaled all the same.
TEST_F(DeskReports, TheSiteKeyFileSealsTheLinksOrStopsThemWhenUnusable) {
  const fs::path key = dir / "site.key";
  const std::string goodKey = "# site\n" + std::string(64, 'c') + "\n";
  struct Case {
    const char* name;
    const char* text;  // null: no file
    bool usable;
  };
  for (const Case& c : {Case{"no file", nullptr, true}, Case{"good", goodKey.c_str(), true},
                        Case{"bad", "xyz\n", false}}) {
    SCOPED_TRACE(c.name);
    desk.reset();
    box.texts.clear();
    for (size_t i = 0; i < 3; ++i) {
      comps[i].sent.clear();
      links[i] = std::make_unique<TClientCommunicator>(
          &comps[i], "127.0.0.1", 4001 + i, [](const std::string&, const std::string&) {}, "");
    }
    fs::remove(key);
    if (c.text) {
      std::ofstream(key) << c.text;
      fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    TDeskReportsSettings s;
    s.JournalDirectory = dir.string();
    s.SiteKeyPath = key.string();
    desk = std::make_unique<TDeskReports>(
        TDeskReports::TLinks{links[0].get(), links[1].get(), links[2].get()}, &status, s);
    EXPECT_EQ(desk->Sealing() != nullptr, c.text != nullptr);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(links[i]->Sealed(), c.text != nullptr);
    desk->Send(TServer::Gestion, "3295450;LOT1;2028/11/30;FA1", CMD_ADDLOTETPEREMPTION);
    desk->Send(TServer::Gestion, "FA1", CMD_INFOFACTURE);
    for (int t = 0; t < 5; ++t) Turn(TServer::Gestion);
    ASSERT_TRUE(desk->Journal().Sync());
    EXPECT_FALSE(Read(Today()).empty()) << "the report is journaled";
    if (c.usable) {
      EXPECT_TRUE(box.texts.empty());
      ASSERT_FALSE(Comp(TServer::Gestion).sent.empty());
      EXPECT_EQ(Comp(TServer::Gestion).sent[0].rfind("TAVELOAUTH1;s;", 0) == 0, c.text != nullptr)
          << Comp(TServer::Gestion).sent[0];
      continue;
    }
    ASSERT_EQ(box.texts.size(), 1u);
    EXPECT_NE(box.texts[0].find("Clé du site inutilisable"), std::string::npos) << box.texts[0];
    EXPECT_NE(box.texts[0].find("administrateur"), std::string::npos);
    for (TServer sv : {TServer::Articles, TServer::Gestion, TServer::Compta})
      EXPECT_EQ(status.Line(sv).rfind(std::string(ServerName(sv)) + " : clé refusée", 0), 0u)
          << status.Line(sv);
    EXPECT_TRUE(Comp(TServer::Gestion).sent.empty());
    EXPECT_EQ(Read(Today()).back().State, "clé refusée");
  }
}

TEST_F(DeskReports, AServerThatStoppedAnsweringIsProbedOnceUntilItsReply) {
  Make();
  struct Case {
    TServer server;
    TServerState down;
    const char* datagram;
  };
  const Case cases[] = {
      {TServer::Articles, TServerState::Refused, "UPDATEGRILLEARTICLESTAVELO;"},
      {TServer::Gestion, TServerState::Silent,
       "LISTEFACTURESPOURCONTROLESTOCK;LISTEFACTURESPOURCONTROLESTOCK"},
      {TServer::Compta, TServerState::Refused, "FILTREFACTURESDEJAENREGISTREES;"},
  };
  for (const Case& c : cases) {
    const std::string word = ProbeRequest(c.server).second;
    EXPECT_FALSE(desk->TakeProbeReply(c.server, word)) << "no probe yet";
    Raise(c.server, TServerState::Answering);
    EXPECT_TRUE(Link(c.server).SendBuffer().empty());
    Raise(c.server, c.down);
    Raise(c.server, TServerState::Silent);
    Raise(c.server, TServerState::Refused);
    EXPECT_EQ(Link(c.server).SendBuffer(), (std::deque<std::string>{c.datagram})) << "once";
    EXPECT_FALSE(desk->TakeProbeReply(c.server, CMD_INFOFACTURE));
    Raise(c.server, TServerState::Answering);
    EXPECT_TRUE(desk->TakeProbeReply(c.server, word));
    EXPECT_FALSE(desk->TakeProbeReply(c.server, word)) << "the next reply is the window's";
    Raise(c.server, c.down);
    // Probed again at the next outage: queued behind the first, which still awaits its reply.
    EXPECT_EQ(Link(c.server).SendBuffer().size() + Link(c.server).WaitingRequests(word), 2u);
  }
}

// Confirmed delivery offered to every server: one that says yes keeps its facts in its outbox
// (not in the plain resender), is probed by its link (not with a plain word) and shows its
// reports waiting for confirmation; one that does not answer is served as before.
TEST_F(DeskReports, AServerThatConfirmsShowsItsWaitingReportsAndNeedsNoPlainResending) {
  Make(true, true);
  ASSERT_EQ(Link(TServer::Articles).Extension(), TLinkExtension::Asking);
  EXPECT_EQ(Link(TServer::Articles).SendBuffer(), (std::deque<std::string>{"TAVELOEXT;CONFIRM1"}));
  EXPECT_TRUE(fs::exists(dir / CONST_STATION_ID_FILE));
  Turn(TServer::Articles);
  Comp(TServer::Articles).Deliver("TAVELOEXT;CONFIRM1");
  ASSERT_TRUE(Link(TServer::Articles).Extended());
  // The management server answers the offer without the feature: a plain server.
  Turn(TServer::Gestion);
  Comp(TServer::Gestion).Deliver("TAVELOEXT;");
  ASSERT_EQ(Link(TServer::Gestion).Extension(), TLinkExtension::Plain);
  Link(TServer::Articles).EpochMs = [] {
    return int64_t{1765973071000};
  };  // 2026-12-17 12:04:31 UTC
  for (TServer s : {TServer::Articles, TServer::Gestion}) {
    Raise(s, TServerState::Silent);
    desk->Send(s, "3295450;3400932954506", CMD_ADDCIP13);
    ResendTick();
  }
  // The plain server: its fact kept by the desk to be sent again, its probe a plain word.
  EXPECT_EQ(desk->Resender(TServer::Gestion).Pending(), 1u);
  EXPECT_TRUE(desk->Probing(TServer::Gestion));
  // The confirming server: nothing for the desk's resender, no plain probe, one report waiting.
  EXPECT_EQ(desk->Resender(TServer::Articles).Pending(), 0u);
  EXPECT_FALSE(desk->Probing(TServer::Articles));
  EXPECT_EQ(status.Waiting(TServer::Articles), 1u);
  EXPECT_EQ(status.Waiting(TServer::Gestion), 0u);
  EXPECT_NE(status.Line(TServer::Articles).find(", 1 en attente depuis "), std::string::npos)
      << status.Line(TServer::Articles);
  Turn(TServer::Articles);
  const std::string fact = Comp(TServer::Articles).sent.back();
  ASSERT_EQ(fact.rfind("ADDCIP13/", 0), 0u) << fact;
  EXPECT_EQ(Read(Today()).size(), 2u) << "journaled as before";
  Comp(TServer::Articles).Deliver(fact.substr(0, fact.find(';')) + ";OK");
  EXPECT_EQ(status.Waiting(TServer::Articles), 0u);
  EXPECT_EQ(status.Line(TServer::Articles).find("en attente"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "outbox-articles.txt"));
}

// One scan makes facts for two servers; the first link to send puts the journal on disk. At
// that moment the other link's fact must be in its outbox too, or a crash before that link's
// turn would leave a journaled fact that no outbox keeps, never sent.
TEST_F(DeskReports, TheJournalNeverHoldsAFactThatNoOutboxKeeps) {
  Make(true, true);
  for (TServer s : {TServer::Articles, TServer::Gestion}) {
    Turn(s);
    Comp(s).Deliver("TAVELOEXT;CONFIRM1");
    ASSERT_TRUE(Link(s).Extended());
  }
  desk->Send(TServer::Articles, "3295450;3400932954506", CMD_ADDCIP13);
  desk->Send(TServer::Gestion, "3400932954506;DOLIPRANE;L1;2027/06/30;FA37160",
             CMD_ADDLOTETPEREMPTION);
  Turn(TServer::Articles);
  ASSERT_EQ(Read(Today()).size(), 2u) << "the journal synced at the first send";
  std::ifstream in(dir / "outbox-gestion.txt");
  const std::string gestion((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(gestion.find("\tADDLOTETPEREMPTION\t3400932954506;DOLIPRANE;L1;"), std::string::npos)
      << gestion;
}

// The other way round: facts held in an outbox while the offer waits for its answer are put on
// disk by the send timer without any datagram leaving; the journal goes with them.
TEST_F(DeskReports, AnOutboxPutOnDiskWithoutASendHasItsFactsJournaled) {
  Make(true, true);
  ASSERT_EQ(Link(TServer::Articles).Extension(), TLinkExtension::Asking);
  Turn(TServer::Articles);  // the offer leaves; no answer yet
  desk->Send(TServer::Articles, "3295450;3400932954506", CMD_ADDCIP13);
  const size_t sent = Comp(TServer::Articles).sent.size();
  Turn(TServer::Articles);
  EXPECT_EQ(Comp(TServer::Articles).sent.size(), sent) << "held until the offer's answer";
  std::ifstream in(dir / "outbox-articles.txt");
  const std::string outbox((std::istreambuf_iterator<char>(in)), {});
  ASSERT_NE(outbox.find("\tADDCIP13\t3295450;3400932954506"), std::string::npos) << outbox;
  EXPECT_EQ(Read(Today()).size(), 1u);
}

TEST(DeskReportsSettings, ReadFromOptionalValues) {
  struct Case {
    const char* days;
    const char* resend;
    int32_t wantDays;
    bool wantResend;
    bool warned;
  };
  const Case cases[] = {
      {"", "", 90, true, false},       {"30", "off", 30, false, false},
      {" 1 ", "non", 1, false, false}, {"0", "oui", 90, true, true},
      {"-5", "1", 90, true, true},     {"abc", "", 90, true, true},
      {"9999999", "", 90, true, true},
  };
  for (const Case& c : cases) {
    std::string warning;
    const TDeskReportsSettings s = ReadDeskReportsSettings(c.days, c.resend, &warning);
    EXPECT_EQ(s.JournalDays, c.wantDays) << c.days;
    EXPECT_EQ(s.ResendFacts, c.wantResend) << c.resend;
    EXPECT_EQ(!warning.empty(), c.warned) << c.days;
  }
}

}  // namespace
