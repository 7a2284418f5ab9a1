// Confirmed delivery end to end: the station program (its own process, on a private X display
// under openbox, scans typed through the X server) and the back office program, with a faulty
// network of our own between them on all three servers. The back office is killed and started
// again, the station is killed right after a burst of scans and started again in the same
// directory; then every report the desk journaled must be in the database, each lot once, each
// counted scan once, and each lot must name the followed invoices that hold its article (an
// invoice reply handed to the wrong request would show there).
// TAVELO_E2E_CONFIRM_SCALE=N makes the bursts N times longer; TAVELO_E2E_CONFIRM_FIGURES=1
// also measures the time to confirm at 0 %, 1 % and 20 % loss (TAVELO_E2E_CONFIRM_LOSS=N: at
// N % only). Each case prints a "[figures]" line.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_backoffice.h"
#include "e2e_station_program.h"
#include "ljournal_unit.h"
#include "udp_proxy.h"
#include "xvfb/xvfb_main.h"

namespace {

using e2e::WaitFor;

using e2e::DataMatrix;
using e2e::Field;
using e2e::kFollowed;
using e2e::NowMs;
using e2e::TArticle;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  return v && *v ? std::max(1, std::atoi(v)) : Default;
}

// When each numbered fact first went towards the server and when its "OK" first reached the
// station, as the proxies saw them.
struct TConfirmClock {
  std::mutex m;
  std::map<std::string, int64_t> sent, confirmed;

  void See(int Dir, bool Delivered, const std::string& Data) {
    const size_t semi = Data.find(';');
    if (semi == std::string::npos || Data.rfind("partiel;", 0) == 0) return;
    const std::string id = Data.substr(0, semi);
    if (std::count(id.begin(), id.end(), '/') != 3) return;  // facts only
    std::lock_guard<std::mutex> lock(m);
    if (Dir == 0 && !Delivered)
      sent.emplace(id, NowMs());
    else if (Dir == 1 && Delivered && Data.compare(semi, std::string::npos, ";OK") == 0)
      confirmed.emplace(id, NowMs());
  }
  // Times to confirm of the facts confirmed, in milliseconds, sorted.
  std::vector<int64_t> Times() {
    std::lock_guard<std::mutex> lock(m);
    std::vector<int64_t> out;
    for (const auto& [id, at] : confirmed) {
      auto it = sent.find(id);
      if (it != sent.end()) out.push_back(at - it->second);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

int64_t Percentile(const std::vector<int64_t>& Sorted, double P) {
  if (Sorted.empty()) return -1;
  const size_t i = std::min(Sorted.size() - 1, static_cast<size_t>(P * (Sorted.size() - 1) + 0.5));
  return Sorted[i];
}

class ConfirmedDeliveryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_FALSE(std::string(TAVELO_STATION_BIN).empty());
    stationDir = tmp.filePath("station");
    desk = std::make_unique<e2e::TStationProgram>(stationDir, display);
    boData = tmp.filePath("bo");
  }
  void TearDown() override {
    KillStation();
    for (auto& p : proxies) p->Stop();
    if (bo.Running()) bo.Stop();
  }

  bool StartBackOffice(bool SamePorts) {
    QStringList extra{"--bind", "127.0.0.1", "--samples",
                      QString(TAVELO_SOURCE_DIR) + "/backoffice/samples"};
    if (SamePorts)
      extra += {"--articles-port",         QString::number(ports[0]), "--gestion-port",
                QString::number(ports[1]), "--compta-port",           QString::number(ports[2])};
    if (!bo.Start(boData, extra)) return false;
    ports = {bo.articles, bo.gestion, bo.compta};
    return true;
  }

  void StartProxies(const TUdpFaults& Faults, uint32_t Seed) {
    for (size_t i = 0; i < 3; ++i) {
      TUdpFaultProxy::TOptions o;
      o.ServerPort = ports[i];
      o.Seed = Seed + static_cast<uint32_t>(i);
      o.ToServer = Faults;
      o.ToClient = Faults;
      o.MaxLifetimeMs = 3600 * 1000;
      o.MaxDatagrams = 100000000;
      o.OnDatagram = [this](int Dir, bool Delivered, const std::string& Data) {
        clock.See(Dir, Delivered, Data);
      };
      auto p = std::make_unique<TUdpFaultProxy>();
      std::string error;
      ASSERT_TRUE(p->Start(o, error)) << error;
      proxies.push_back(std::move(p));
    }
  }

  // The station's ./Data/ naming the proxies.
  void WriteStationData() {
    std::vector<uint16_t> at;
    for (const auto& p : proxies) at.push_back(p->Port());
    desk->WriteData(at);
  }
  void StartStation() { desk->Start(); }
  void KillStation() {
    if (desk) desk->Kill();
  }
  void Type(const std::vector<std::string>& Scans) { desk->Type(Scans); }
  std::vector<TJournalEntry> Journal() const { return desk->Journal(); }
  int JournaledScans() const { return desk->JournaledScans(); }
  int WaitingInOutboxes() const { return desk->WaitingInOutboxes(); }
  void FollowInvoices() { desk->FollowInvoices(); }
  static std::vector<std::string> Burst(const std::string& Tag, int Count, int Plain) {
    return e2e::TStationProgram::Burst(Tag, Count, Plain);
  }

  // Every journaled fact stored: lots and scans present as journaled, nothing waiting.
  bool AllStored() const {
    if (WaitingInOutboxes() != 0) return false;
    std::map<std::string, int> scans;
    std::set<std::string> lots;
    for (const TJournalEntry& e : Journal()) {
      if (e.Word == "ARTICLESCAN" || e.Word == "ARTICLESCANSTOCK") ++scans[e.Payload];
      if (e.Word == "ADDLOTETPEREMPTION") lots.insert(Field(e.Payload, 2));
    }
    for (const auto& row : bo.Query("SELECT code, count(*) FROM article_scans GROUP BY code"))
      scans[row[0]] -= std::stoi(row[1]);
    for (const auto& [code, n] : scans)
      if (n > 0) return false;
    for (const std::string& lot : bo.QueryColumn("SELECT lot FROM lots")) lots.erase(lot);
    return lots.empty();
  }

  // The checks of the proof, and its figures printed.
  void CheckStoredOnce(const std::string& Name) {
    std::map<std::string, int> journaledScans;
    std::map<std::string, std::string> journaledLots;  // lot -> payload
    int facts = 0;
    for (const TJournalEntry& e : Journal()) {
      ++facts;
      if (e.Word == "ARTICLESCAN" || e.Word == "ARTICLESCANSTOCK") ++journaledScans[e.Payload];
      if (e.Word == "ADDLOTETPEREMPTION") {
        EXPECT_TRUE(journaledLots.emplace(Field(e.Payload, 2), e.Payload).second)
            << "a lot journaled twice as new: " << e.Payload;
      }
    }
    // Each counted scan once.
    std::map<std::string, int> storedScans;
    int scanRows = 0;
    for (const auto& row : bo.Query("SELECT code, count(*) FROM article_scans GROUP BY code")) {
      storedScans[row[0]] = std::stoi(row[1]);
      scanRows += std::stoi(row[1]);
    }
    int journaledScanCount = 0;
    for (const auto& [code, n] : journaledScans) journaledScanCount += n;
    EXPECT_EQ(storedScans, journaledScans);
    // Each lot once, naming exactly the followed invoices that hold its article.
    std::map<std::string, std::string> invoiceOf;
    for (const TArticle& a : kFollowed) invoiceOf[a.cip13] = a.invoice;  // lots name the CIP13
    int lotRows = 0, lostLots = 0, doubledLots = 0;
    for (const auto& [lot, payload] : journaledLots) {
      const auto rows = bo.Query("SELECT code, factures FROM lots WHERE lot = ?", {lot});
      if (rows.empty()) ++lostLots;
      if (rows.size() > 1) ++doubledLots;
      for (const auto& row : rows) {
        EXPECT_EQ(row[1], invoiceOf[row[0]]) << "lot " << lot << " of " << row[0];
      }
    }
    lotRows = std::stoi(bo.QueryColumn("SELECT count(*) FROM lots").at(0));
    EXPECT_EQ(lostLots, 0);
    EXPECT_EQ(doubledLots, 0);
    EXPECT_EQ(lotRows, static_cast<int>(journaledLots.size()));
    const int factRows = std::stoi(bo.QueryColumn("SELECT count(*) FROM facts").at(0));
    // What the numbered facts do not hold went plain (before the server's yes).
    std::map<std::pair<std::string, std::string>, int> numbered;
    for (const auto& row : bo.Query("SELECT word, payload FROM facts"))
      ++numbered[{row[0], row[1]}];
    for (const TJournalEntry& e : Journal())
      if (numbered[{e.Word, e.Payload}]-- <= 0)
        std::cout << "[figures] not numbered: " << e.Word << " " << e.Payload << " at "
                  << JournalTimeText(e.At) << " (" << e.State << ")" << std::endl;
    const std::vector<int64_t> times = clock.Times();
    TUdpProxyCounts up, down;
    const auto add = [](TUdpProxyCounts& To, const TUdpProxyCounts& C) {
      To.Received += C.Received;
      To.Dropped += C.Dropped;
      To.Duplicated += C.Duplicated;
    };
    for (const auto& p : proxies) {
      add(up, p->ToServer());
      add(down, p->ToClient());
    }
    std::cout << "[figures] " << Name << ": facts journaled " << facts << " (lots "
              << journaledLots.size() << ", counted scans " << journaledScanCount
              << "); stored: lots " << lotRows << ", scan rows " << scanRows << ", numbered facts "
              << factRows << "; lots lost " << lostLots << ", doubled " << doubledLots
              << "; time to confirm ms p50 " << Percentile(times, 0.5) << " p99 "
              << Percentile(times, 0.99) << " max " << (times.empty() ? -1 : times.back()) << " ("
              << times.size() << " facts); datagrams to servers " << up.Received << " dropped "
              << up.Dropped << " duplicated " << up.Duplicated << ", to station " << down.Received
              << " dropped " << down.Dropped << " duplicated " << down.Duplicated << std::endl;
  }

  QTemporaryDir tmp;
  QString stationDir, boData;
  e2e::TBackOffice bo;
  std::vector<uint16_t> ports{0, 0, 0};
  std::vector<std::unique_ptr<TUdpFaultProxy>> proxies;
  std::unique_ptr<e2e::TStationProgram> desk;
  TConfirmClock clock;

 public:
  static std::string display;
};
std::string ConfirmedDeliveryE2E::display;

TEST_F(ConfirmedDeliveryE2E, NothingLostThroughLossDuplicatesReorderingAndKills) {
  const int scale = EnvInt("TAVELO_E2E_CONFIRM_SCALE", 1);
  ASSERT_TRUE(StartBackOffice(false)) << bo.Output();
  TUdpFaults faults;
  faults.Drop = 0.20;
  faults.Duplicate = 0.10;
  faults.Reorder = 0.10;
  faults.Delay = 0.10;
  StartProxies(faults, 25);
  WriteStationData();
  StartStation();
  if (HasFatalFailure()) return;
  FollowInvoices();
  if (HasFatalFailure()) return;

  // A burst with every server there.
  int expected = JournaledScans();
  std::vector<std::string> a = Burst("LA", 16 * scale, 2 * scale);
  Type(a);
  expected += static_cast<int>(a.size());
  ASSERT_TRUE(WaitFor([&] { return JournaledScans() >= expected; }, 60000 * scale));

  // The back office killed; scans go on; it comes back on the same ports.
  bo.Stop(SIGKILL);
  std::vector<std::string> b = Burst("LB", 12 * scale, 2 * scale);
  Type(b);
  expected += static_cast<int>(b.size());
  ASSERT_TRUE(WaitFor([&] { return JournaledScans() >= expected; }, 60000 * scale));
  ASSERT_TRUE(StartBackOffice(true)) << bo.Output();

  // The station killed right after a burst, then started again in the same directory.
  Type(Burst("LC", 12 * scale, 2 * scale));
  KillStation();
  StartStation();
  if (HasFatalFailure()) return;

  EXPECT_TRUE(WaitFor([&] { return AllStored(); }, 120000 * scale))
      << "waiting in the outboxes: " << WaitingInOutboxes();
  CheckStoredOnce("20 % loss, 10 % duplicates, reordering, both kills");
}

// The time to confirm at a few loss rates, without kills (TAVELO_E2E_CONFIRM_FIGURES=1).
TEST_F(ConfirmedDeliveryE2E, TimeToConfirmFigures) {
  if (!std::getenv("TAVELO_E2E_CONFIRM_FIGURES")) GTEST_SKIP() << "TAVELO_E2E_CONFIRM_FIGURES";
  const int scale = EnvInt("TAVELO_E2E_CONFIRM_SCALE", 5);
  const char* only = std::getenv("TAVELO_E2E_CONFIRM_LOSS");  // one rate, in percent
  for (const double loss : {0.0, 0.01, 0.20}) {
    if (only && *only && std::atoi(only) != static_cast<int>(loss * 100)) continue;
    SCOPED_TRACE(loss);
    TearDown();
    proxies.clear();
    clock.sent.clear();
    clock.confirmed.clear();
    desk.reset();
    QDir(stationDir).removeRecursively();
    QDir(boData).removeRecursively();
    desk = std::make_unique<e2e::TStationProgram>(stationDir, display);
    ASSERT_TRUE(StartBackOffice(false)) << bo.Output();
    TUdpFaults faults;
    faults.Drop = loss;
    StartProxies(faults, 7);
    WriteStationData();
    StartStation();
    if (HasFatalFailure()) return;
    FollowInvoices();
    if (HasFatalFailure()) return;
    Type(Burst("T", 20 * scale, 2 * scale));
    ASSERT_TRUE(WaitFor([&] { return AllStored(); }, 120000 * scale));
    CheckStoredOnce(std::to_string(static_cast<int>(loss * 100)) + " % loss");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsBesideXvfb(argc, argv, "test_e2e_confirmed", ConfirmedDeliveryE2E::display);
}
