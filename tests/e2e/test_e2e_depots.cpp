// Two depots, one PostgreSQL database, end to end: two back-office programs (depots "lyon" and
// "nantes") on one private cluster; the station program at a desk of Lyon (under Xvfb, scans
// typed through the X server) and a scripted station of Nantes sending numbered facts over UDP.
// PostgreSQL is stopped in the middle, scans go on, then it starts again. Every fact must then
// be stored exactly once (a fact sent again to the other depot's back office too), nothing
// confirmed while PostgreSQL was away, and `tavelo_backoffice recall` must name both depots.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bo_desk.h"
#include "e2e_backoffice.h"
#include "e2e_station_program.h"
#include "pg_cluster.h"
#include "xvfb/xvfb_main.h"

namespace {

using e2e::DataMatrix;
using e2e::kFollowed;
using e2e::WaitFor;
using tavelo::testpg::QueryRows;
using tavelo::testpg::QueryValue;
using tavelo::testpg::TPgCluster;

constexpr const char* kScriptedStation = "00000000000a0b0c";

// A station of its own words: numbered "ADDLOTETPEREMPTION" facts to one management server,
// each sent again every 300 ms until its "OK" comes back.
class TScriptedStation {
 public:
  // A lot of a followed invoice's article; its number is the next one.
  std::string AddLot(const e2e::TArticle& Article, const std::string& Lot) {
    const int64_t number = ++fNumber;
    const std::string id = std::string("ADDLOTETPEREMPTION/") + kScriptedStation + "/" +
                           std::to_string(number) + "/" + std::to_string(1781599927000 + number);
    fFacts[id] = std::string(Article.cip13) + ";PRODUIT;" + Lot + ";2030/12/31;" + Article.invoice;
    return id;
  }
  // Sends every unconfirmed fact (of Ids, or all) to Port and reads the confirmations.
  void Pump(uint16_t Port, const std::vector<std::string>& Ids = {}) {
    if (e2e::NowMs() >= fNextSend) {
      fNextSend = e2e::NowMs() + 300;
      for (const auto& [id, payload] : fFacts)
        if (!confirmed.count(id) && (Ids.empty() || Contains(Ids, id)))
          fSocket.Send(Port, id, payload);
    }
    while (const auto reply = fSocket.Next(0)) {
      if (reply->size() > 3 && reply->compare(reply->size() - 3, 3, ";OK") == 0)
        confirmed.insert(reply->substr(0, reply->size() - 3));
    }
  }
  bool AllConfirmed() const { return confirmed.size() == fFacts.size(); }
  // Forgets the confirmations of Ids (to send them again somewhere else).
  void Unconfirm(const std::vector<std::string>& Ids) {
    for (const std::string& id : Ids) confirmed.erase(id);
  }
  size_t Facts() const { return fFacts.size(); }

  std::set<std::string> confirmed;

 private:
  static bool Contains(const std::vector<std::string>& Ids, const std::string& Id) {
    return std::find(Ids.begin(), Ids.end(), Id) != Ids.end();
  }
  TDesk fSocket;  // a station's socket (bo_desk.h)
  int64_t fNumber = 0;
  int64_t fNextSend = 0;
  std::map<std::string, std::string> fFacts;
};

// Runs the back-office program for a question; its standard output and exit code.
int Ask(const QStringList& Args, std::string& Out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromUtf8(TAVELO_BACKOFFICE_BIN), Args);
  if (!p.waitForFinished(30000)) {
    p.kill();
    p.waitForFinished(2000);
    return -1;
  }
  Out = p.readAll().toStdString();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class DepotsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_FALSE(std::string(TAVELO_STATION_BIN).empty());
    cluster = std::make_unique<TPgCluster>();
    database = QString::fromStdString(cluster->ConnInfo());
    desk = std::make_unique<e2e::TStationProgram>(tmp.filePath("desk"), display);
  }
  void TearDown() override {
    desk.reset();
    for (e2e::TBackOffice* bo : {&lyon, &nantes})
      if (bo->Running()) bo->Stop();
  }

  bool StartBackOffice(e2e::TBackOffice& Bo, const QString& Depot) {
    return Bo.Start(tmp.filePath(Depot), {"--database", database, "--depot", Depot, "--samples",
                                          QString(TAVELO_SOURCE_DIR) + "/backoffice/samples"});
  }

  std::string Sql(const std::string& Text) { return QueryValue(cluster->ConnInfo(), Text); }

  // Every lot the desk journaled is stored once, and so is every scan.
  bool DeskStored() {
    if (desk->WaitingInOutboxes() != 0) return false;
    std::set<std::string> lots;
    for (const TJournalEntry& e : desk->Journal())
      if (e.Word == "ADDLOTETPEREMPTION") lots.insert(e2e::Field(e.Payload, 2));
    for (const auto& row : QueryRows(cluster->ConnInfo(), "SELECT lot FROM lots"))
      lots.erase(row[0]);
    return lots.empty();
  }

  QTemporaryDir tmp;
  std::unique_ptr<TPgCluster> cluster;
  QString database;
  e2e::TBackOffice lyon, nantes;
  std::unique_ptr<e2e::TStationProgram> desk;
  TScriptedStation scripted;

 public:
  static std::string display;
};
std::string DepotsE2E::display;

TEST_F(DepotsE2E, EveryFactOnceThroughAnEngineRestartAndARecallNamingBothDepots) {
  ASSERT_TRUE(StartBackOffice(lyon, "lyon")) << lyon.Output();
  ASSERT_TRUE(StartBackOffice(nantes, "nantes")) << nantes.Output();
  // Seeded once for both: the catalogue is shared.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM articles"), "300");
  desk->WriteData({lyon.articles, lyon.gestion, lyon.compta});
  desk->Start();
  if (HasFatalFailure()) return;
  desk->FollowInvoices();
  if (HasFatalFailure()) return;

  // Both depots at work; lot SHARED went out of both.
  std::vector<std::string> burst = e2e::TStationProgram::Burst("LY", 6, 1);
  burst.push_back(DataMatrix(kFollowed[0], "SHARED"));
  desk->Type(burst);
  std::vector<std::string> early;
  for (int i = 0; i < 4; ++i)
    early.push_back(scripted.AddLot(kFollowed[i], "NA" + std::to_string(i)));
  early.push_back(scripted.AddLot(kFollowed[4], "SHARED"));
  ASSERT_TRUE(WaitFor(
      [&] {
        scripted.Pump(nantes.gestion);
        return scripted.AllConfirmed() && DeskStored();
      },
      30000))
      << "confirmed " << scripted.confirmed.size() << " of " << scripted.Facts()
      << ", waiting at the desk " << desk->WaitingInOutboxes();

  // PostgreSQL goes away; both depots go on receiving.
  cluster->Stop();
  desk->Type(e2e::TStationProgram::Burst("LZ", 5, 1));
  for (int i = 0; i < 3; ++i) scripted.AddLot(kFollowed[5 + i], "NB" + std::to_string(i));
  // The servers say so (the database cannot be read from here either: exit status 3).
  std::string status;
  ASSERT_TRUE(WaitFor(
      [&] {
        scripted.Pump(nantes.gestion);
        return Ask({"status", "--data", tmp.filePath("nantes"), "--database", database}, status) ==
                   3 &&
               status.find("store        postgresql unreachable since") != std::string::npos;
      },
      20000))
      << status;
  EXPECT_NE(status.find("depot        nantes\n"), std::string::npos) << status;
  // Nothing confirmed that was not stored.
  EXPECT_EQ(scripted.confirmed.size(), early.size());
  // The burst's facts wait in the desk's outboxes (once the station has read the keys).
  EXPECT_TRUE(WaitFor(
      [&] {
        scripted.Pump(nantes.gestion);
        return desk->WaitingInOutboxes() > 0;
      },
      20000));

  cluster->Start();
  ASSERT_TRUE(WaitFor(
      [&] {
        scripted.Pump(nantes.gestion);
        return scripted.AllConfirmed() && DeskStored();
      },
      45000))
      << "confirmed " << scripted.confirmed.size() << " of " << scripted.Facts()
      << ", waiting at the desk " << desk->WaitingInOutboxes() << "\n"
      << nantes.Output();
  EXPECT_EQ(Ask({"status", "--data", tmp.filePath("nantes"), "--database", database}, status), 0)
      << status;
  EXPECT_NE(status.find("store        postgresql up\n"), std::string::npos) << status;

  // Nantes's first facts sent again, to Lyon's back office this time (a standby's place):
  // confirmed, stored nothing more.
  scripted.Unconfirm(early);
  ASSERT_TRUE(WaitFor(
      [&] {
        scripted.Pump(lyon.gestion, early);
        return scripted.AllConfirmed();
      },
      15000));

  // Every lot once, of the depot that received it first.
  std::map<std::string, int> journaled;
  for (const TJournalEntry& e : desk->Journal())
    if (e.Word == "ADDLOTETPEREMPTION") ++journaled[e2e::Field(e.Payload, 2)];
  for (const auto& row : QueryRows(cluster->ConnInfo(),
                                   "SELECT lot, depot, COUNT(*) FROM lots GROUP BY lot, depot")) {
    if (row[0] == "SHARED") continue;
    const bool ofNantes = row[0].rfind("NA", 0) == 0 || row[0].rfind("NB", 0) == 0;
    EXPECT_EQ(row[1], ofNantes ? "nantes" : "lyon") << row[0];
    EXPECT_EQ(row[2], "1") << row[0] << " stored " << row[2] << " times";
    if (!ofNantes) {
      EXPECT_EQ(journaled[row[0]], 1) << row[0];
    }
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM lots WHERE depot = 'nantes'"),
            std::to_string(scripted.Facts()));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM lots WHERE depot = 'lyon'"),
            std::to_string(journaled.size()));
  EXPECT_EQ(Sql(std::string("SELECT COUNT(*) || ' ' || MIN(depot) || ' ' || MAX(depot) FROM facts "
                            "WHERE station = '") +
                kScriptedStation + "'"),
            std::to_string(scripted.Facts()) + " nantes nantes");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM article_scans"), std::to_string(desk->JournaledScans()));

  // The recall names both depots.
  std::string recall;
  ASSERT_EQ(Ask({"recall", "SHARED", "--database", database}, recall), 0) << recall;
  EXPECT_NE(recall.find("\nlyon    "), std::string::npos) << recall;
  EXPECT_NE(recall.find("\nnantes  "), std::string::npos) << recall;
  EXPECT_NE(recall.find("2 row(s), 2 depot(s), 2 invoice(s), 2 customer(s)"), std::string::npos)
      << recall;
  std::cout << "[figures] depots: desk lots " << journaled.size() << ", scans "
            << desk->JournaledScans() << "; scripted lots " << scripted.Facts() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsBesideXvfb(argc, argv, "test_e2e_depots", DepotsE2E::display);
}
