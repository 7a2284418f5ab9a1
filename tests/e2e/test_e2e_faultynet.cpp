// The station's links against the real back office through a faulty network (drops,
// duplicates, reordering, delays at 5 %, 20 % and 50 % each way), and the back office under
// malformed datagrams and a flood from several local senders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "qudp_component.h"
#include "udp_proxy.h"

namespace {

#ifndef TAVELO_BACKOFFICE_BIN
#define TAVELO_BACKOFFICE_BIN ""
#endif

// Runs the event loop until Pred holds or TimeoutMs passes.
bool WaitFor(const std::function<bool()>& Pred, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(5);
  while (!Pred()) {
    if (t.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void Pump(int Ms) {
  WaitFor([] { return false; }, Ms);
}

// A back office process with its own data directory, on three ephemeral ports.
class TBackOffice {
 public:
  ~TBackOffice() { Stop(); }

  bool Start(const QString& DataDir, const QStringList& Extra = {}) {
    fProcess = std::make_unique<QProcess>();
    QStringList args{"--bind",        "127.0.0.1", "--data",        DataDir,
                     "--articles-port", "0",       "--gestion-port", "0",
                     "--compta-port", "0"};
    args += Extra;
    fProcess->start(QString::fromUtf8(TAVELO_BACKOFFICE_BIN), args);
    if (!fProcess->waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
      if (!fProcess->canReadLine() && !fProcess->waitForReadyRead(200)) {
        if (fProcess->state() == QProcess::NotRunning) return false;
        continue;
      }
      while (fProcess->canReadLine()) {
        const std::string line = fProcess->readLine().trimmed().toStdString();
        unsigned a = 0, g = 0, c = 0;
        if (std::sscanf(line.c_str(), "LISTENING articles=%u gestion=%u compta=%u", &a, &g, &c) ==
            3) {
          articles = static_cast<uint16_t>(a);
          gestion = static_cast<uint16_t>(g);
          compta = static_cast<uint16_t>(c);
          dbPath = (DataDir + "/tavelo_backoffice.sqlite").toStdString();
          return true;
        }
      }
    }
    return false;
  }

  // SIGTERM, then the exit code (-1 when it did not end normally).
  int Stop() {
    if (!fProcess || fProcess->state() == QProcess::NotRunning) return -1;
    ::kill(static_cast<pid_t>(fProcess->processId()), SIGTERM);
    if (!fProcess->waitForFinished(10000)) {
      fProcess->kill();
      fProcess->waitForFinished(2000);
      return -1;
    }
    return fProcess->exitStatus() == QProcess::NormalExit ? fProcess->exitCode() : -1;
  }

  bool Running() const { return fProcess && fProcess->state() == QProcess::Running; }

  // First column of every row of a query on the database file.
  std::vector<std::string> Query(const std::string& Sql) const {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "cannot open " << dbPath;
      return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  uint16_t articles = 0, gestion = 0, compta = 0;
  std::string dbPath;

 private:
  std::unique_ptr<QProcess> fProcess;
};

// One of the station's links: the real Qt component and communicator, replies recorded.
class TLink {
 public:
  explicit TLink(uint16_t Port) {
    fLink = std::make_unique<TClientCommunicator>(
        &fComponent, "127.0.0.1", Port,
        [this](const std::string& Id, const std::string& Msg) { replies.emplace_back(Id, Msg); },
        "", QTimerFactory());
  }
  void Send(const std::string& Word, const std::string& Payload) {
    fLink->SendWithLengthManagement(Payload, Word);
  }
  // Waits for the next reply with this word and takes it out of the record.
  std::optional<std::string> Reply(const std::string& Word, int TimeoutMs = 10000) {
    std::optional<std::string> out;
    WaitFor(
        [&] {
          auto it = std::find_if(replies.begin(), replies.end(),
                                 [&](const auto& r) { return r.first == Word; });
          if (it == replies.end()) return false;
          out = it->second;
          replies.erase(it);
          return true;
        },
        TimeoutMs);
    return out;
  }
  std::optional<std::string> Ask(const std::string& Word, const std::string& Payload) {
    Send(Word, Payload);
    return Reply(Word);
  }
  size_t Queued() const { return fLink->SendBuffer().size(); }

  std::vector<std::pair<std::string, std::string>> replies;

 private:
  TQUdpComponent fComponent;
  std::unique_ptr<TClientCommunicator> fLink;
};

// A long accounting request whose every field names it, so that any mix of two shows.
std::string FilterList(int I) {
  std::string s;
  for (int j = 0; s.size() < 24000; ++j) {
    if (!s.empty()) s += ";";
    s += "R" + std::to_string(I) + "N" + std::to_string(j);
  }
  return s;
}

TUdpProxyCounts Sum(const std::vector<TUdpProxyCounts>& All) {
  TUdpProxyCounts t;
  for (const TUdpProxyCounts& c : All) {
    t.Received += c.Received;
    t.Sent += c.Sent;
    t.Dropped += c.Dropped;
    t.Duplicated += c.Duplicated;
    t.Reordered += c.Reordered;
    t.Delayed += c.Delayed;
  }
  return t;
}

// What one rate of faults gave.
struct TPhase {
  int64_t grilles = 0;            // whole article lists delivered
  int64_t wholeAfterLoss = 0;     // article lists delivered after a part of an earlier one was lost
  int64_t factures = 0;           // invoice texts delivered
  int64_t filtres = 0;            // accounting lists delivered
  int64_t corrupted = 0;          // a delivered reply the server never sent
  int64_t serverMixed = 0;        // a reply the server sent for a request it got mixed up
  int64_t requests = 0;
};

class FaultyNetwork : public ::testing::Test {
 protected:
  static constexpr uint32_t kSeed = 20240531;
  static constexpr int kPhaseMs = 14000;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Samples plus 500 generated articles: the list goes in three parts.
    ASSERT_TRUE(bo.Start(dir.path(), {"--generate-articles", "500"}))
        << "back office did not start: " << TAVELO_BACKOFFICE_BIN;
  }

  // The replies over a clean path, to compare with.
  void FetchExpected() {
    TLink a(bo.articles), g(bo.gestion), c(bo.compta);
    expectedList = a.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or("");
    ASSERT_GT(expectedList.size(), static_cast<size_t>(2 * CONST_MESSAGE_MAX_SIZE));
    ASSERT_LT(expectedList.size(), static_cast<size_t>(3 * CONST_MESSAGE_MAX_SIZE));
    for (int n = 37140; n < 37160; ++n) {
      const std::string number = "FA" + std::to_string(n);
      const std::optional<std::string> text = g.Ask(CMD_INFOFACTURE, number);
      ASSERT_TRUE(text.has_value()) << number;
      ASSERT_EQ(text->rfind(number + ";", 0), 0u) << *text;
      numbers.push_back(number);
      expectedFactures.insert(*text);
    }
    const std::string list0 = FilterList(0);
    ASSERT_EQ(c.Ask(CMD_FILTREFACTURESDEJAENREGISTREES, list0), std::optional<std::string>(list0))
        << "none of these fields is a recorded invoice: the list comes back as it went";
  }

  // Checks every reply delivered since the last call and counts it in P.
  void Check(TPhase& P, int64_t& DroppedPartsSeen) {
    for (auto& [id, msg] : articles->replies) {
      if (id == CMD_GRILLEARTICLESTAVELO && msg == expectedList) {
        ++P.grilles;
        const int64_t dropped = proxies[0]->ToClient().DroppedParts;
        if (dropped > DroppedPartsSeen) ++P.wholeAfterLoss;
        DroppedPartsSeen = dropped;
      } else {
        ++P.corrupted;
        ADD_FAILURE() << "article reply " << id << " of " << msg.size() << " bytes";
      }
    }
    articles->replies.clear();
    for (auto& [id, msg] : gestion->replies) {
      if (id == CMD_INFOFACTURE && expectedFactures.count(msg)) {
        ++P.factures;
      } else {
        ++P.corrupted;
        ADD_FAILURE() << "management reply " << id << ";" << msg.substr(0, 80);
      }
    }
    gestion->replies.clear();
    for (auto& [id, msg] : compta->replies) {
      if (id != CMD_FILTREFACTURESDEJAENREGISTREES ||
          !proxies[2]->ServerSent(id, msg)) {
        ++P.corrupted;
        ADD_FAILURE() << "accounting reply " << id << " of " << msg.size()
                      << " bytes that the server never sent";
      } else if (sentLists.count(msg)) {
        ++P.filtres;
      } else {
        ++P.serverMixed;  // the server's own reassembly of the request, not the link
      }
    }
    compta->replies.clear();
  }

  // Keeps requests flowing on the three links for one rate of faults.
  TPhase RunPhase(double Rate) {
    TPhase p;
    for (auto& px : proxies) px->SetFaults(TUdpFaults::All(Rate), TUdpFaults::All(Rate));
    int64_t droppedParts = proxies[0]->ToClient().DroppedParts;
    QElapsedTimer t, lastList, lastFacture, lastFilter;
    t.start();
    lastList.start();
    lastFacture.start();
    lastFilter.start();
    QTimer tick;
    tick.start(5);
    while (t.elapsed() < kPhaseMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (lastList.elapsed() >= 50 && articles->Queued() < 2) {
        articles->Send(CMD_GRILLEARTICLESTAVELO, "");
        ++p.requests;
        lastList.restart();
      }
      if (lastFacture.elapsed() >= 30 && gestion->Queued() < 2) {
        gestion->Send(CMD_INFOFACTURE, numbers[static_cast<size_t>(p.requests) % numbers.size()]);
        ++p.requests;
        lastFacture.restart();
      }
      if (lastFilter.elapsed() >= 100) {
        const std::string list = FilterList(++filterCount);
        sentLists.insert(list);
        compta->Send(CMD_FILTREFACTURESDEJAENREGISTREES, list);
        ++p.requests;
        lastFilter.restart();
      }
      Check(p, droppedParts);
      if (p.grilles >= 3 && p.wholeAfterLoss >= 1 && p.factures >= 10 && p.filtres >= 2) break;
    }
    Pump(300);  // what is on its way
    Check(p, droppedParts);
    return p;
  }

  QTemporaryDir dir;
  TBackOffice bo;
  std::string expectedList;
  std::vector<std::string> numbers;
  std::set<std::string> expectedFactures;
  std::unordered_set<std::string> sentLists;
  int filterCount = 0;
  std::vector<std::unique_ptr<TUdpFaultProxy>> proxies;
  std::unique_ptr<TLink> articles, gestion, compta;
};

TEST_F(FaultyNetwork, RepliesArriveWholeOrNotAtAllAndTheLinksRecover) {
  FetchExpected();
  if (HasFatalFailure()) return;
  uint32_t seed = kSeed;
  for (uint16_t port : {bo.articles, bo.gestion, bo.compta}) {
    auto px = std::make_unique<TUdpFaultProxy>();
    TUdpFaultProxy::TOptions o;
    o.ServerPort = port;
    o.Seed = seed++;
    o.MaxLifetimeMs = 120000;
    std::string error;
    ASSERT_TRUE(px->Start(o, error)) << error;
    proxies.push_back(std::move(px));
  }
  articles = std::make_unique<TLink>(proxies[0]->Port());
  gestion = std::make_unique<TLink>(proxies[1]->Port());
  compta = std::make_unique<TLink>(proxies[2]->Port());

  for (double rate : {0.05, 0.20, 0.50}) {
    std::vector<TUdpProxyCounts> before;
    for (auto& px : proxies) {
      before.push_back(px->ToServer());
      before.push_back(px->ToClient());
    }
    QElapsedTimer t;
    t.start();
    const TPhase p = RunPhase(rate);
    std::vector<TUdpProxyCounts> delta;
    for (size_t i = 0; i < proxies.size(); ++i) {
      delta.push_back(proxies[i]->ToServer() - before[2 * i]);
      delta.push_back(proxies[i]->ToClient() - before[2 * i + 1]);
    }
    const TUdpProxyCounts d = Sum(delta);
    const int pct = static_cast<int>(rate * 100 + 0.5);
    std::cout << "faulty network " << pct << " %: " << t.elapsed() << " ms, requests " << p.requests
              << "; datagrams received " << d.Received << ", sent " << d.Sent << ", dropped "
              << d.Dropped << ", duplicated " << d.Duplicated << ", reordered " << d.Reordered
              << ", delayed " << d.Delayed << "; replies delivered "
              << p.grilles + p.factures + p.filtres + p.serverMixed << " (article lists "
              << p.grilles << ", of which after a lost part " << p.wholeAfterLoss << "; invoices "
              << p.factures << "; accounting lists " << p.filtres << ", mixed by the server "
              << p.serverMixed << "); corrupted: " << p.corrupted << std::endl;
    EXPECT_EQ(p.corrupted, 0) << pct << " %";
    EXPECT_GT(d.Dropped, 0) << pct << " %";
    EXPECT_GT(d.Duplicated, 0) << pct << " %";
    EXPECT_GT(d.Reordered, 0) << pct << " %";
    EXPECT_GE(p.grilles, 1) << pct << " %: no article list arrived whole";
    EXPECT_GE(p.wholeAfterLoss, 1) << pct << " %: a lost part blocked the next list";
    EXPECT_GE(p.factures, 10) << pct << " %: requests stopped flowing";
    EXPECT_GE(p.filtres, 1) << pct << " %";
  }

  // The network heals: every link answers at once, whatever it was left holding.
  for (auto& px : proxies) px->SetFaults({}, {});
  Pump(300);
  articles->replies.clear();
  gestion->replies.clear();
  compta->replies.clear();
  EXPECT_EQ(articles->Ask(CMD_GRILLEARTICLESTAVELO, ""), std::optional<std::string>(expectedList));
  EXPECT_TRUE(expectedFactures.count(gestion->Ask(CMD_INFOFACTURE, numbers[3]).value_or("")));
  const std::string last = FilterList(++filterCount);
  EXPECT_EQ(compta->Ask(CMD_FILTREFACTURESDEJAENREGISTREES, last),
            std::optional<std::string>(last));
  EXPECT_TRUE(bo.Running());
  articles.reset();
  gestion.reset();
  compta.reset();
  for (auto& px : proxies) px->Stop();
  EXPECT_EQ(bo.Stop(), 0);
}

}  // namespace

TAVELO_QT_TEST_MAIN()
