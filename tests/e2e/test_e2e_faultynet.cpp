// The station's links against the real back office through a faulty network (drops,
// duplicates, reordering, delays at 5 %, 20 % and 50 % each way; a link asks again what went
// unanswered), and the back office under
// malformed datagrams and a flood from several local senders. Successive long replies differ
// in every part (a barcode taught near the top of the article list shifts all that follows;
// every accounting list is new), so a reply joined from the parts of two shows.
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
#include <chrono>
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

#include "e2e_backoffice.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "loopback_udp.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "qudp_component.h"
#include "udp_proxy.h"

namespace {

using e2e::TBackOffice;
using e2e::TLink;
using e2e::WaitFor;

void Pump(int Ms) {
  WaitFor([] { return false; }, Ms);
}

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
  int64_t grilles = 0;         // article lists delivered as the server sent them
  int64_t wholeAfterLoss = 0;  // article lists delivered after a part of an earlier one was lost
  int64_t factures = 0;        // invoice texts delivered
  int64_t filtres = 0;         // accounting lists delivered
  int64_t corrupted = 0;       // a delivered reply the server never sent
  int64_t serverMixed = 0;     // a reply the server sent for a request it got mixed up
  // Joined from the parts of two replies with the same word and part count, one of which had a
  // part lost or overtaken by the other's: the envelope carries nothing that tells them apart.
  int64_t linkMixed = 0;
  int64_t unexplainedMixed = 0;  // joined from two replies that both came whole and in order
  int64_t requests = 0;
};

class FaultyNetwork : public ::testing::Test {
 protected:
  static constexpr uint32_t kSeed = 20240531;
  static constexpr int kPhaseMs = 30000;
  static constexpr int kMinPhaseMs = 2000;

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Samples plus 500 generated articles: the list goes in three parts.
    ASSERT_TRUE(bo.Start(dir.path(), {"--generate-articles", "500"}))
        << "back office did not start: " << TAVELO_BACKOFFICE_BIN;
  }

  // The replies over a clean path, to compare with.
  void FetchExpected() {
    TLink a(bo.articles), g(bo.gestion), c(bo.compta);
    const std::string list = a.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or("");
    ASSERT_GT(list.size(), static_cast<size_t>(2 * CONST_MESSAGE_MAX_SIZE));
    ASSERT_LT(list.size(), static_cast<size_t>(3 * CONST_MESSAGE_MAX_SIZE));
    taughtArticle = list.substr(0, list.find(';'));
    ASSERT_FALSE(taughtArticle.empty());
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

  // What a delivered reply is, measured against what the server sent through Proxy.
  enum class TOrigin { Whole, Mixed, Corrupted };
  static TOrigin Origin(const TUdpFaultProxy& Proxy, const std::string& Id,
                        const std::string& Payload) {
    if (Proxy.ServerSent(Id, Payload)) return TOrigin::Whole;
    const int32_t n = EnvelopePartCount(Payload.size());
    if (n == 1) return TOrigin::Corrupted;
    for (int32_t k = 1; k <= n; ++k) {
      const size_t from = static_cast<size_t>(k - 1) * CONST_MESSAGE_MAX_SIZE;
      const std::string chunk =
          from < Payload.size() ? Payload.substr(from, CONST_MESSAGE_MAX_SIZE) : std::string();
      if (!Proxy.ServerSentChunk(Id, k, n, chunk)) return TOrigin::Corrupted;
    }
    // Every part was sent by the server, but not all for the same message.
    return TOrigin::Mixed;
  }

  // True when one of the server's messages that lent a part to this reply had a part lost,
  // held back or delayed: a part that may come after the next reply's, or never.
  static bool LostOrOvertaken(const TUdpFaultProxy& Proxy, const std::string& Id,
                              const std::string& Payload) {
    const int32_t n = EnvelopePartCount(Payload.size());
    for (int32_t k = 1; k <= n; ++k) {
      const size_t from = static_cast<size_t>(k - 1) * CONST_MESSAGE_MAX_SIZE;
      const std::string chunk =
          from < Payload.size() ? Payload.substr(from, CONST_MESSAGE_MAX_SIZE) : std::string();
      if (Proxy.ChunkOfDisturbedMessage(Id, k, n, chunk)) return true;
    }
    return false;
  }

  // A reply joined from two: counted when the network explains it, a failure otherwise.
  static void Mixed(TPhase& P, const TUdpFaultProxy& Proxy, const std::string& Id,
                    const std::string& Payload) {
    if (LostOrOvertaken(Proxy, Id, Payload)) {
      ++P.linkMixed;
      return;
    }
    ++P.unexplainedMixed;
    ADD_FAILURE() << Id << " reply of " << Payload.size()
                  << " bytes joined from two replies that came whole and in order";
  }

  // Checks every reply delivered since the last call and counts it in P.
  void Check(TPhase& P, int64_t& DroppedPartsSeen) {
    for (auto& [id, msg] : articles->replies) {
      const TOrigin o =
          id == CMD_GRILLEARTICLESTAVELO ? Origin(*proxies[0], id, msg) : TOrigin::Corrupted;
      if (o == TOrigin::Whole) {
        ++P.grilles;
        const int64_t dropped = proxies[0]->ToClient().DroppedParts;
        if (dropped > DroppedPartsSeen) ++P.wholeAfterLoss;
        DroppedPartsSeen = dropped;
      } else if (o == TOrigin::Mixed) {
        Mixed(P, *proxies[0], id, msg);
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
      const TOrigin o = id == CMD_FILTREFACTURESDEJAENREGISTREES ? Origin(*proxies[2], id, msg)
                                                                 : TOrigin::Corrupted;
      if (o == TOrigin::Corrupted) {
        ++P.corrupted;
        ADD_FAILURE() << "accounting reply " << id << " of " << msg.size()
                      << " bytes holds a part the server never sent";
      } else if (o == TOrigin::Mixed) {
        Mixed(P, *proxies[2], id, msg);
      } else if (sentLists.count(msg)) {
        ++P.filtres;
      } else {
        ++P.serverMixed;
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
      // As a station does, a request of a word goes when the previous one was answered.
      if (lastList.elapsed() >= 50 && articles->Idle(CMD_GRILLEARTICLESTAVELO)) {
        // The list changes from its first part on before it is asked again.
        articles->Send(CMD_ADDBARCODE, taughtArticle + ";TAUGHT" + std::to_string(++taught));
        articles->Send(CMD_GRILLEARTICLESTAVELO, "");
        ++p.requests;
        lastList.restart();
      }
      if (lastFacture.elapsed() >= 30 && gestion->Idle(CMD_INFOFACTURE)) {
        gestion->Send(CMD_INFOFACTURE, numbers[static_cast<size_t>(p.requests) % numbers.size()]);
        ++p.requests;
        lastFacture.restart();
      }
      if (lastFilter.elapsed() >= 100 && compta->Idle(CMD_FILTREFACTURESDEJAENREGISTREES)) {
        const std::string list = FilterList(++filterCount);
        sentLists.insert(list);
        compta->Send(CMD_FILTREFACTURESDEJAENREGISTREES, list);
        ++p.requests;
        lastFilter.restart();
      }
      Check(p, droppedParts);
      if (t.elapsed() >= kMinPhaseMs && p.grilles >= 3 && p.wholeAfterLoss >= 1 &&
          p.factures >= 5 && p.filtres >= 2)
        break;
    }
    Pump(300);  // what is on its way
    Check(p, droppedParts);
    return p;
  }

  QTemporaryDir dir;
  TBackOffice bo;
  std::string taughtArticle;  // the first article of the list, taught a new barcode each time
  int taught = 0;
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
  // TAVELO_FAULTYNET_SEED replays another fault pattern.
  uint32_t seed = static_cast<uint32_t>(qEnvironmentVariableIntValue("TAVELO_FAULTYNET_SEED"));
  if (seed == 0) seed = kSeed;
  std::cout << "fault seed " << seed << std::endl;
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
              << p.grilles + p.factures + p.filtres + p.serverMixed + p.linkMixed
              << " (article lists " << p.grilles << ", of which after a lost part "
              << p.wholeAfterLoss << "; invoices " << p.factures << "; accounting lists "
              << p.filtres << ", mixed by the server " << p.serverMixed
              << "; joined from two replies, one with a part lost or overtaken " << p.linkMixed
              << ", without " << p.unexplainedMixed << "); corrupted: " << p.corrupted << std::endl;
    EXPECT_EQ(p.corrupted, 0) << pct << " %";
    EXPECT_EQ(p.unexplainedMixed, 0) << pct << " %";
    EXPECT_GT(d.Dropped, 0) << pct << " %";
    EXPECT_GT(d.Duplicated, 0) << pct << " %";
    EXPECT_GT(d.Reordered, 0) << pct << " %";
    // Up to 20 % each way, replies keep coming; at 50 % a request may sit in a long wait
    // before it is asked again (up to a minute), which the healed network below must end.
    if (rate <= 0.2) {
      EXPECT_GE(p.grilles, 1) << pct << " %: no article list arrived whole";
      EXPECT_GE(p.wholeAfterLoss, 1) << pct << " %: a lost part blocked the next list";
      EXPECT_GE(p.factures, 5) << pct << " %: requests stopped flowing";
      EXPECT_GE(p.filtres, 1) << pct << " %";
    }
  }

  // The network heals: every request still waiting is asked again and answered, then the
  // first request of each link is answered whole.
  for (auto& px : proxies) px->SetFaults({}, {});
  EXPECT_TRUE(WaitFor(
      [&] {
        return articles->Idle(CMD_GRILLEARTICLESTAVELO) && gestion->Idle(CMD_INFOFACTURE) &&
               compta->Idle(CMD_FILTREFACTURESDEJAENREGISTREES);
      },
      2 * CONST_REPLY_WAIT_MAX_MS))
      << "a request was never answered once the network healed";
  Pump(300);
  articles->replies.clear();
  gestion->replies.clear();
  compta->replies.clear();
  const std::string barcode = "TAUGHT" + std::to_string(++taught);
  articles->Send(CMD_ADDBARCODE, taughtArticle + ";" + barcode);
  Pump(1100);  // the back office rebuilds its list at most once a second
  const std::string list = articles->Ask(CMD_GRILLEARTICLESTAVELO, "").value_or("");
  EXPECT_EQ(Origin(*proxies[0], CMD_GRILLEARTICLESTAVELO, list), TOrigin::Whole);
  EXPECT_TRUE(list.find(" " + barcode + ";") != std::string::npos ||
              list.find(";" + barcode + ";") != std::string::npos)
      << "the barcode just taught is in the list";
  EXPECT_TRUE(expectedFactures.count(gestion->Ask(CMD_INFOFACTURE, numbers[3]).value_or("")));
  EXPECT_EQ(compta->Ask(CMD_FILTREFACTURESDEJAENREGISTREES, "R0N1;FA12345"),
            std::optional<std::string>("R0N1;FA12345"));
  // A long request or reply may still meet a part that the other end kept from before the
  // network healed, with the same word and part count, and be joined with it (see linkMixed);
  // the parts delivered are still only ones the server sent.
  int whole = 0;
  std::vector<std::string> mixed;
  for (int i = 0; i < 3; ++i) {
    const std::string list = FilterList(++filterCount);
    const std::optional<std::string> r = compta->Ask(CMD_FILTREFACTURESDEJAENREGISTREES, list);
    if (r == std::optional<std::string>(list))
      ++whole;
    else if (r)
      mixed.push_back(Origin(*proxies[2], CMD_FILTREFACTURESDEJAENREGISTREES, *r) == TOrigin::Whole
                          ? "by the server"
                      : Origin(*proxies[2], CMD_FILTREFACTURESDEJAENREGISTREES, *r) ==
                              TOrigin::Mixed
                          ? "by the link"
                          : "CORRUPTED");
    else
      mixed.push_back("no reply");
  }
  for (const std::string& m : mixed) EXPECT_NE(m, "CORRUPTED");
  std::cout << "after the network healed: long accounting lists whole " << whole << " of 3";
  for (const std::string& m : mixed) std::cout << "; mixed " << m;
  std::cout << std::endl;
  EXPECT_TRUE(bo.Running());
  articles.reset();
  gestion.reset();
  compta.reset();
  for (auto& px : proxies) px->Stop();
  EXPECT_EQ(bo.Stop(), 0);
}

// A plain socket on loopback that sends datagrams and forgets them.
class TRawSender : public TLoopbackUdp {
 public:
  TRawSender() : TLoopbackUdp({.nonBlocking = true}) {}
  // True when the stack took it.
  bool Send(uint16_t Port, const std::string& Text) { return SendText(Port, Text, MSG_DONTWAIT); }
};

// What the back office must shrug off: every command word with missing, extra, huge, binary
// or hostile fields, broken envelopes, and long requests that never complete.
std::vector<std::string> HostileDatagrams() {
  const std::string binary("\x00\xff\x01;\x02\x7f\x80", 7);
  const std::vector<std::string> words{
      CMD_GRILLEARTICLESTAVELO, CMD_UPDATEGRILLEARTICLESTAVELO,
      CMD_ADDBARCODE,           CMD_ARTICLESCAN,
      CMD_ARTICLESCANSTOCK,     CMD_ADDCIP13,
      CMD_INFOFACTURE,          CMD_LISTEFACTURESPOURCONTROLESTOCK,
      CMD_ADDLOTETPEREMPTION,   CMD_FILTREFACTURESDEJAENREGISTREES};
  std::vector<std::string> out{
      std::string(),
      "garbage",
      "partiel",
      "partiel;;;",
      "partiel;1;0;ADDBARCODE;x",
      "partiel;a;b;c;d",
      "partiel;-1;2;ARTICLESCAN;x",
      "partiel;3;2;GRILLEARTICLESTAVELO;x",
      "partiel;1;999999999;GRILLEARTICLESTAVELO;x",
      "partiel;1;256;FILTREFACTURESDEJAENREGISTREES;" + std::string(20000, 'F'),  // never completed
      std::string(60000, 'A'),
      binary};
  for (const std::string& w : words) {
    out.push_back(w);
    out.push_back(w + ";;;;;;;;");
    out.push_back(w + ";" + std::string(60000, '9'));
    out.push_back(w + ";" + binary);
    out.push_back(w + ";3295450;" + binary);
    out.push_back(w + ";3295450;" + std::string(5000, '3'));
    out.push_back(w + ";3295450;2000 000");
    out.push_back(w + ";%s%n%x;\xc3\xa9\xe2\x82\xac");
    out.push_back(binary + w + ";FA37160");
  }
  return out;
}

TEST(BackOfficeHostile, MalformedDatagramsAndAFloodLeaveItServingAndItsDatabaseSound) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path())) << "back office did not start: " << TAVELO_BACKOFFICE_BIN;
  TLink articles(bo.articles), gestion(bo.gestion);
  const std::string list = articles.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or("");
  const std::string facture = gestion.Ask(CMD_INFOFACTURE, "FA37160").value_or("");
  ASSERT_FALSE(list.empty());
  ASSERT_EQ(facture.rfind("FA37160;", 0), 0u);
  const std::vector<std::string> articlesBefore = bo.QueryColumn("SELECT count(*) FROM articles");

  // Text that would change an SQL statement built by hand is stored as it is.
  gestion.Send(
      CMD_ADDLOTETPEREMPTION,
      "3400932999040;X' || (SELECT count(*) FROM articles) || ' --;L'1;2024/01/31;FA37160");
  ASSERT_TRUE(gestion.Ask(CMD_LISTEFACTURESPOURCONTROLESTOCK, "").has_value());
  EXPECT_EQ(bo.QueryColumn("SELECT lot FROM lots WHERE designation = "
                           "'X'' || (SELECT count(*) FROM articles) || '' --'"),
            std::vector<std::string>{"L'1"});

  // Four threads of twelve senders each: more senders than the servers hold requests for.
  const std::vector<std::string> hostile = HostileDatagrams();
  const std::vector<uint16_t> ports{bo.articles, bo.gestion, bo.compta};
  std::atomic<int64_t> sent{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<TRawSender>> senders;
      for (int s = 0; s < 12; ++s) senders.push_back(std::make_unique<TRawSender>());
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < 3000 && !stop; ++i) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) break;
        const std::string& text = hostile[static_cast<size_t>(i * 7 + t) % hostile.size()];
        if (senders[static_cast<size_t>(i) % senders.size()]->Send(
                ports[static_cast<size_t>(i + t) % ports.size()], text))
          ++sent;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Meanwhile a station keeps asking; some requests may drown, the answers that come are right.
  int answered = 0, wrong = 0;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 6000) {
    gestion.Send(CMD_INFOFACTURE, "FA37160");
    if (std::optional<std::string> r = gestion.Reply(CMD_INFOFACTURE, 100)) {
      ++answered;
      if (*r != facture) ++wrong;
    }
    Pump(10);
  }
  stop = true;
  for (std::thread& th : threads) th.join();
  std::cout << "flood: " << sent << " hostile datagrams from 48 senders; " << answered
            << " invoice requests answered meanwhile" << std::endl;
  EXPECT_GT(sent.load(), 1000);
  EXPECT_GT(answered, 0);
  EXPECT_EQ(wrong, 0);

  // Still serving, and nothing hostile went into the catalogue.
  ASSERT_TRUE(bo.Running());
  gestion.replies.clear();
  EXPECT_EQ(gestion.Ask(CMD_INFOFACTURE, "FA37160"), std::optional<std::string>(facture));
  EXPECT_EQ(articles.Ask(CMD_GRILLEARTICLESTAVELO, ""), std::optional<std::string>(list));
  EXPECT_EQ(bo.QueryColumn("SELECT count(*) FROM articles"), articlesBefore);
  for (const char* table : {"article_scans", "barcode_changes"})
    EXPECT_EQ(bo.QueryColumn(std::string("SELECT count(*) FROM ") + table +
                             " WHERE code GLOB '*[^ -~]*' OR code = ''"),
              std::vector<std::string>{"0"})
        << table << ": no empty code, no control byte";
  EXPECT_EQ(bo.Stop(), 0);
  EXPECT_EQ(bo.QueryColumn("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(bo.QueryColumn("PRAGMA foreign_key_check"), std::vector<std::string>{});
}

}  // namespace

TAVELO_QT_TEST_MAIN()
