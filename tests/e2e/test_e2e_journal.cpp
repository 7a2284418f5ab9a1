// The desk journal and the facts sent again, against the real back office on loopback: the
// back office records a repeated fact once; the resend tool sends the journal's reports of a
// time range and of chosen words; a station whose back office stops and comes back loses no
// lot and shows the state; a station started before its back office turns usable by itself;
// with a site key, the resend tool seals what it sends, or sends nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTime>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station_fixture.h"
#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "ljournal_unit.h"
#include "lsite_key_unit.h"
#include "qserver_status_panel.h"
#include "qt_test_main.h"
#include "tavelo_unit.h"

#ifndef TAVELO_RESEND_BIN
#define TAVELO_RESEND_BIN ""
#endif

namespace {

const QDate kExpiry = QDate::currentDate().addYears(2);
const std::string kExpiryText = kExpiry.toString("yyyy/MM/dd").toStdString();

std::string DataMatrix(const std::string& Lot) {
  return ",0103400932954506" + std::string("17") + kExpiry.toString("yyMMdd").toStdString() + "10" +
         Lot;
}

std::string LotPayload(const std::string& Lot) {
  return "3295450;PARACETAMOL ARROW 1G CPR B/8;" + Lot + ";" + kExpiryText + ";FA37160";
}

class JournalE2E : public e2e::TStationTest {
 protected:
  void SetUp() override {
    e2e::TStationTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& f : std::filesystem::directory_iterator("."))
      if (f.path().filename().string().rfind("journal-", 0) == 0) std::filesystem::remove(f.path());
    ASSERT_TRUE(StartBackOffice()) << bo.Output();
    e2e::CopyReferenceTables();
    e2e::WriteStationSettings(bo);
  }

  // The back office on its data; again on the same ports once it has run.
  bool StartBackOffice() {
    if (!bo.articles) return e2e::StartWithSamples(bo, tmp, e2e::kMairieAndHallesInStock);
    const QStringList ports{"--articles-port", QString::number(bo.articles),
                            "--gestion-port",  QString::number(bo.gestion),
                            "--compta-port",   QString::number(bo.compta)};
    return bo.Start(
        tmp.filePath("bo"),
        QStringList{"--bind", "127.0.0.1", "--samples", tmp.filePath("samples")} + ports);
  }

  void StartStation() {
    Trace_Form = &trace;
    form = std::make_unique<TTavelo_Form>();
  }
  bool Usable(int TimeoutMs = 10000) {
    return e2e::WaitFor([&] { return !form->IsFormColorRed(); }, TimeoutMs);
  }
  void Scan(const std::string& Text) {
    form->BarCode_Edit->setText(QString::fromStdString(Text));
    char key = 13;
    form->BarCode_EditKeyPress(form->BarCode_Edit, key);
  }
  void FollowMairie() {
    Scan("37160");
    ASSERT_TRUE(e2e::WaitFor([&] { return form->FollowedFactures->GetCount() == 1; }))
        << bo.Output();
  }
  int LotRows(const std::string& Lot) const {
    return static_cast<int>(bo.Query("SELECT id FROM lots WHERE lot = ?1", {Lot}).size());
  }
  TServerState State(TServer S) const { return form->ServerStatus.State(S); }
};

// --- the reference back office and a repeated fact ---

TEST_F(JournalE2E, BackOfficeRecordsARepeatedBarcodeOrCip13Once) {
  e2e::TLink articles(bo.articles);
  for (int i = 0; i < 2; ++i) {
    articles.Send(CMD_ADDBARCODE, "3295450;BC123456");
    articles.Send(CMD_ADDCIP13, "3226880;3400932268801");
  }
  ASSERT_TRUE(e2e::WaitFor([&] { return articles.Queued() == 0; }));
  ASSERT_TRUE(e2e::WaitFor([&] {
    return bo.Query("SELECT times FROM article_cip13 WHERE code = '3226880'") ==
           std::vector<std::vector<std::string>>{{"2"}};
  })) << bo.Output();
  EXPECT_EQ(bo.QueryColumn("SELECT barcode FROM barcode_changes WHERE code = '3295450'"),
            std::vector<std::string>{"BC123456"});
  EXPECT_EQ(bo.QueryColumn("SELECT barcodes FROM articles WHERE code = '3295450'"),
            std::vector<std::string>{"3400932954506 BC123456"});
  EXPECT_EQ(bo.Query("SELECT cip13 FROM article_cip13 WHERE code = '3226880'").size(), 1u);
}

TEST_F(JournalE2E, BackOfficeRecordsARepeatedLotOnce) {
  e2e::TLink gestion(bo.gestion);
  for (int i = 0; i < 2; ++i) gestion.Send(CMD_ADDLOTETPEREMPTION, LotPayload("TWICE"));
  ASSERT_TRUE(e2e::WaitFor([&] { return gestion.Queued() == 0 && LotRows("TWICE") > 0; }));
  QTest::qWait(500);
  EXPECT_EQ(LotRows("TWICE"), 1);
}

// --- the resend tool ---

TEST_F(JournalE2E, ResendToolSendsTheChosenRangeAndWordsToTheServer) {
  ASSERT_STRNE(TAVELO_RESEND_BIN, "");
  const TDateTime day = std::floor(Clock().Now()) - 1;  // yesterday: the station writes today
  const double ms = 1.0 / 86400000.0;
  const TDateTime at = day + 10.0 / 24;  // 10:00
  {
    TDeskJournal j(".", 1000);
    j.Record({at - ms, "gestion", CMD_ADDLOTETPEREMPTION, "muet", false, LotPayload("EARLY")});
    j.Record({at, "gestion", CMD_ADDLOTETPEREMPTION, "muet", false, LotPayload("FIRST")});
    j.Record({at + 60 * ms, "gestion", CMD_ARTICLESCAN, "muet", false, "3295450"});
    j.Record({at + 90 * ms, "gestion", CMD_ADDLOTETPEREMPTION, "muet", true, LotPayload("AGAIN")});
    j.Record({at + 120 * ms, "articles", CMD_ADDLOTETPEREMPTION, "muet", false, LotPayload("ART")});
    j.Record(
        {at + 1000 * ms, "gestion", CMD_ADDLOTETPEREMPTION, "muet", false, LotPayload("LAST")});
    j.Record(
        {at + 1001 * ms, "gestion", CMD_ADDLOTETPEREMPTION, "muet", false, LotPayload("LATE")});
  }
  const QString date = QString::fromStdString(JournalTimeText(day).substr(0, 10));
  QProcess tool;
  tool.start(TAVELO_RESEND_BIN, {"--server", "gestion", "--from", date + " 10:00:00.000", "--to",
                                 date + " 10:00:01.000", "--address", "127.0.0.1", "--port",
                                 QString::number(bo.gestion), "--pace-ms", "5"});
  ASSERT_TRUE(tool.waitForFinished(20000));
  const std::string out = tool.readAllStandardOutput().toStdString();
  EXPECT_EQ(tool.exitCode(), 0) << out << tool.readAllStandardError().toStdString();
  EXPECT_NE(
      out.find("2 report(s) handed to the network for 127.0.0.1:" + std::to_string(bo.gestion)),
      std::string::npos)
      << out;
  ASSERT_TRUE(e2e::WaitFor([&] { return LotRows("FIRST") + LotRows("LAST") == 2; })) << bo.Output();
  QTest::qWait(300);
  for (const char* lot : {"EARLY", "AGAIN", "ART", "LATE"}) EXPECT_EQ(LotRows(lot), 0) << lot;
  EXPECT_EQ(LotRows("FIRST"), 1);
  EXPECT_EQ(LotRows("LAST"), 1);

  // Counted scans go only when named; a dry run sends nothing.
  QProcess dry;
  dry.start(TAVELO_RESEND_BIN, {"--server", "gestion", "--from", date, "--to", date, "--words",
                                "ARTICLESCAN,ADDLOTETPEREMPTION", "--with-resent", "--dry-run"});
  ASSERT_TRUE(dry.waitForFinished(20000));
  const std::string listed = dry.readAllStandardOutput().toStdString();
  EXPECT_NE(listed.find("6 report(s) selected"), std::string::npos) << listed;
  EXPECT_NE(listed.find("ARTICLESCAN;3295450"), std::string::npos) << listed;
  QTest::qWait(300);
  EXPECT_EQ(LotRows("EARLY"), 0);

  QProcess bad;
  bad.start(TAVELO_RESEND_BIN,
            {"--server", "gestion", "--from", date, "--to", date, "--words", "INFOFACTURE"});
  ASSERT_TRUE(bad.waitForFinished(20000));
  EXPECT_EQ(bad.exitCode(), 2);

  // A port nothing listens on: the refusal is said, nothing is claimed sent.
  quint16 closedPort = 0;
  {
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    closedPort = probe.localPort();
  }
  QProcess refused;
  refused.start(TAVELO_RESEND_BIN, {"--server", "gestion", "--from", date + " 10:00:00.000", "--to",
                                    date + " 10:00:00.000", "--address", "127.0.0.1", "--port",
                                    QString::number(closedPort), "--pace-ms", "5"});
  ASSERT_TRUE(refused.waitForFinished(20000));
  const std::string refusedOut = refused.readAllStandardOutput().toStdString();
  const std::string refusedErr = refused.readAllStandardError().toStdString();
  EXPECT_EQ(refused.exitCode(), 1) << refusedOut << refusedErr;
  EXPECT_NE(refusedErr.find("refused the reports: nothing listens on that port"), std::string::npos)
      << refusedErr;
  EXPECT_EQ(refusedOut.find("report(s) handed"), std::string::npos) << refusedOut;
  EXPECT_EQ(refusedOut.find("sent"), std::string::npos) << refusedOut;
}

// A back office with a site key: the tool seals with the key file it is given, under a sender
// of its own for each run (two runs in a row are both served); without the key, with another
// one or with a file it cannot use, nothing is recorded and it says why (exit status 1).
TEST_F(JournalE2E, ResendToolSealsWithTheSiteKeyOrSendsNothing) {
  ASSERT_STRNE(TAVELO_RESEND_BIN, "");
  auto keyFile = [&](const std::string& Name, mode_t Mode) {
    TSiteKeys keys;
    TSiteKey k;
    EXPECT_TRUE(MakeSiteKey(NewSiteKeyBytes(), "", k));
    keys.Keys().push_back(k);
    const std::string path = tmp.filePath(QString::fromStdString(Name)).toStdString();
    std::ofstream(path) << keys.Format();
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(Mode));
    return path;
  };
  const std::string siteKey = keyFile("site.key", 0600);
  e2e::TBackOffice keyed;
  ASSERT_TRUE(keyed.Start(tmp.filePath("bo-keyed"),
                          {"--bind", "127.0.0.1", "--samples", tmp.filePath("samples"),
                           "--key-file", QString::fromStdString(siteKey)}))
      << keyed.Output();
  const TDateTime day = std::floor(Clock().Now()) - 1;
  const double ms = 1.0 / 86400000.0;
  const TDateTime at = day + 10.0 / 24;
  {
    TDeskJournal j(".", 1000);
    for (int i = 0; i < 6; ++i)
      j.Record({at + i * 1000 * ms, i == 1 ? "compta" : "gestion", CMD_ADDLOTETPEREMPTION, "muet",
                false, LotPayload("KEY" + std::to_string(i))});
  }
  const QString date = QString::fromStdString(JournalTimeText(day).substr(0, 10));
  auto lots = [&](int From, int To) {
    int n = 0;
    for (int i = From; i <= To; ++i)
      n += static_cast<int>(
          keyed.Query("SELECT id FROM lots WHERE lot = ?1", {"KEY" + std::to_string(i)}).size());
    return n;
  };
  // Sends the report of second I with KeyFile; exit status, and what it wrote. The report of
  // second 1 goes to the compta server: the refusal comes at most once a second per address
  // and server, and the one before went to gestion.
  auto resend = [&](int I, const std::string& KeyFile, std::string& Said) {
    const bool compta = I == 1;
    // The half-second on each side of the report's time.
    const auto around = [&](int Ms) {
      return date + " " + QTime(10, 0).addMSecs(I * 1000 + Ms).toString("hh:mm:ss.zzz");
    };
    QProcess tool;
    tool.start(
        TAVELO_RESEND_BIN,
        {"--server", compta ? "compta" : "gestion", "--from", around(-500), "--to", around(500),
         "--address", "127.0.0.1", "--port", QString::number(compta ? keyed.compta : keyed.gestion),
         "--pace-ms", "5", "--key-file", QString::fromStdString(KeyFile)});
    EXPECT_TRUE(tool.waitForFinished(20000));
    Said = tool.readAllStandardOutput().toStdString() + tool.readAllStandardError().toStdString();
    return tool.exitCode();
  };
  struct Case {
    const char* name;
    std::string key;
    const char* says;
  };
  const Case refused[] = {
      {"no key", tmp.filePath("none.key").toStdString(), "refused the site key"},
      {"another key", keyFile("other.key", 0640), "refused the site key"},
      {"a file open to all", keyFile("open.key", 0644), "cannot be used, nothing sent"},
  };
  int i = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string said;
    EXPECT_EQ(resend(i, c.key, said), 1) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    ++i;
  }
  for (; i < 5; ++i) {
    std::string said;
    EXPECT_EQ(resend(i, siteKey, said), 0) << said;
  }
  ASSERT_TRUE(e2e::WaitFor([&] { return lots(3, 4) == 2; })) << keyed.Output();
  EXPECT_EQ(lots(0, 2), 0) << keyed.Output();
  keyed.Stop();
}

// --- the station, its back office stopped and back ---

TEST_F(JournalE2E, LotsScannedWhileTheBackOfficeIsDownReachItOnceWhenItIsBack) {
  StartStation();
  ASSERT_TRUE(Usable()) << bo.Output();
  ASSERT_TRUE(e2e::WaitFor([&] { return form->StockFactures->GetCount() == 1; })) << bo.Output();
  FollowMairie();
  Scan(",3400932954506");  // a pack without a lot
  ASSERT_TRUE(e2e::WaitFor([&] {
    return State(TServer::Articles) == TServerState::Answering &&
           State(TServer::Gestion) == TServerState::Answering;
  }));

  ASSERT_EQ(bo.Stop(), 0);
  QElapsedTimer sinceStop;
  sinceStop.start();
  const std::vector<std::string> lots = {"DOWN1", "DOWN2", "DOWN3"};
  for (const std::string& lot : lots) Scan(DataMatrix(lot));
  ASSERT_TRUE(e2e::WaitFor([&] {
    return State(TServer::Gestion) == TServerState::Refused ||
           State(TServer::Gestion) == TServerState::Silent;
  }));
  EXPECT_LE(sinceStop.elapsed(), 3000);
  // The state, then the reports waiting for the server's confirmation.
  const QString shown = form->ServerStatus_Panel->ServerLabel(TServer::Gestion)->text();
  EXPECT_TRUE(shown.startsWith("gestion\nrefusé\n") || shown.startsWith("gestion\nmuet\n"))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(" en attente depuis ")) << shown.toStdString();
  for (const std::string& lot : lots) Scan(DataMatrix(lot + "B"));

  QTest::qWait(1000);
  ASSERT_TRUE(StartBackOffice()) << bo.Output();
  ASSERT_TRUE(
      e2e::WaitFor([&] { return State(TServer::Gestion) == TServerState::Answering; }, 90000))
      << bo.Output();
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        for (const std::string& lot : lots)
          if (LotRows(lot) == 0 || LotRows(lot + "B") == 0) return false;
        return true;
      },
      30000))
      << bo.Output();
  QTest::qWait(1500);  // nothing more comes
  for (const std::string& lot : lots) {
    EXPECT_EQ(LotRows(lot), 1) << lot;
    EXPECT_EQ(LotRows(lot + "B"), 1) << lot;
  }
  // The back office confirms: the journal holds each lot once, the link sent it again from
  // its outbox (the desk's outage re-send is for back offices that do not confirm).
  const std::vector<TJournalEntry> sent = SelectJournalEntries(
      ".", std::floor(Clock().Now()), Clock().Now() + 1, "gestion", {CMD_ADDLOTETPEREMPTION}, true);
  EXPECT_EQ(sent.size(), 2 * lots.size());
  EXPECT_EQ(
      std::count_if(sent.begin(), sent.end(), [](const TJournalEntry& e) { return e.Resent; }), 0);
}

TEST_F(JournalE2E, AStationStartedBeforeItsBackOfficeTurnsUsableByItself) {
  ASSERT_EQ(bo.Stop(), 0);
  StartStation();
  QTest::qWait(5000);
  EXPECT_TRUE(form->IsFormColorRed());
  EXPECT_TRUE(form->ArticlesWait_Label->isVisible());
  EXPECT_TRUE(form->ArticlesWait_Label->text().startsWith("Liste des articles pas encore reçue"));
  ASSERT_TRUE(StartBackOffice()) << bo.Output();
  ASSERT_TRUE(Usable(90000)) << bo.Output();
  EXPECT_FALSE(form->ArticlesWait_Label->isVisible());
  EXPECT_EQ(State(TServer::Articles), TServerState::Answering);
  ASSERT_TRUE(e2e::WaitFor([&] { return form->StockFactures->GetCount() == 1; }, 90000))
      << bo.Output();
  FollowMairie();
}

}  // namespace

TAVELO_QT_TEST_MAIN()
