// The reference back office as a real process on loopback ephemeral ports, spoken to through
// the station's own link (TClientCommunicator over the Qt UDP component) or a raw socket, with
// its database file read directly to check what it recorded.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e_backoffice.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "lcommunicator_unit.h"
#include "loopback_udp.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "qudp_component.h"
#include "split_fields.h"
#include "udp_stamped.h"

namespace {

using e2e::TBackOffice;
using e2e::TLink;
using e2e::WaitFor;

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Weighted modulo-11 key of the station's CIP test.
bool ValidCip7(const std::string& c) {
  if (c.size() != 7 || !AllDigits(c)) return false;
  int s = 0;
  for (int i = 0; i < 6; ++i) s += (i + 2) * (c[i] - '0');
  return (s % 11) % 10 == c[6] - '0';
}

bool IsDdMmYyyy(const std::string& s) {
  return s.size() == 10 && s[2] == '/' && s[5] == '/' && AllDigits(s.substr(0, 2)) &&
         AllDigits(s.substr(3, 2)) && AllDigits(s.substr(6, 4));
}

// The station's real-number pattern, without the ',' variant.
bool IsDecimal(const std::string& s) {
  const size_t dot = s.find('.');
  const std::string ip = s.substr(0, dot);
  if (!AllDigits(ip) || (ip.size() > 1 && ip[0] == '0')) return false;
  return dot == std::string::npos || AllDigits(s.substr(dot + 1));
}

bool HasToken(const std::string& barcodes, const std::string& b) {
  std::string padded = " " + barcodes + " ";
  return padded.find(" " + b + " ") != std::string::npos;
}

// Catalogue rows of a "GRILLEARTICLESTAVELO" payload by code: designation and barcodes.
std::map<std::string, std::pair<std::string, std::string>> Catalogue(const std::string& Payload,
                                                                     size_t* Rows = nullptr) {
  const std::vector<std::string> f = SplitFields(Payload);
  EXPECT_EQ(f.size() % 3, 0u);
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 2 < f.size(); i += 3) out[f[i]] = {f[i + 1], f[i + 2]};
  if (Rows) *Rows = f.size() / 3;
  return out;
}

// One back office for all the tests of a suite, started with Suite::Args().
template <typename Suite>
class SharedBackOffice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir();
    bo = new TBackOffice();
    ASSERT_TRUE(bo->Start(dir->path(), Suite::Args()))
        << "back office did not start: " << TAVELO_BACKOFFICE_BIN;
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(bo->Stop(), 0);
    delete bo;
    delete dir;
    bo = nullptr;
    dir = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(bo, nullptr);
    ASSERT_TRUE(bo->Running());
  }

  static inline QTemporaryDir* dir = nullptr;
  static inline TBackOffice* bo = nullptr;
};

// The back office seeded from the shipped samples.
class BackOfficeSamples : public SharedBackOffice<BackOfficeSamples> {
 public:
  static QStringList Args() { return {}; }
};

TEST_F(BackOfficeSamples, ArticleListGivesEveryArticleInThreeFields) {
  TLink articles(bo->articles);
  const std::optional<std::string> list = articles.Ask(CMD_GRILLEARTICLESTAVELO, "");
  ASSERT_TRUE(list.has_value());
  size_t rows = 0;
  const auto cat = Catalogue(*list, &rows);
  EXPECT_GE(rows, 200u);
  EXPECT_EQ(cat.size(), rows) << "article codes are unique";
  // The articles behind the diagnostic product scans.
  for (const char* code :
       {"3295450", "3274241", "3226880", "3003330", "3224295", "3299904", "3273112", "6157180",
        "3526547", "3517904", "3529422", "3164245", "3355293"})
    EXPECT_TRUE(cat.count(code)) << code;
  EXPECT_TRUE(HasToken(cat.at("3517904").second, "3400935179040"));
  EXPECT_TRUE(HasToken(cat.at("3529422").second, "3400935294220"));
  EXPECT_TRUE(HasToken(cat.at("3164245").second, "3400931642450"));
  const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -.'%/+*(),";
  for (const auto& [code, row] : cat) {
    // 3003330 is read from a real package and keeps its code as printed.
    if (code != "3003330") {
      EXPECT_TRUE(ValidCip7(code)) << code;
    }
    EXPECT_FALSE(row.first.empty()) << code;
    EXPECT_EQ(row.first.find_first_not_of(allowed), std::string::npos) << row.first;
  }
}

TEST_F(BackOfficeSamples, InvoicesLoadInTheStationLayoutAndUnknownOnesDoNot) {
  TLink articles(bo->articles);
  TLink gestion(bo->gestion);
  const auto cat = Catalogue(articles.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or(""));
  ASSERT_FALSE(cat.empty());
  // All requests queued at once: the link sends the next one as each reply arrives, and the
  // server answers in order.
  for (int n = 37160; n <= 37180; ++n) gestion.Send(CMD_INFOFACTURE, "FA" + std::to_string(n));
  for (int n = 37160; n <= 37180; ++n) {
    const std::string number = "FA" + std::to_string(n);
    const std::optional<std::string> text = gestion.Reply(CMD_INFOFACTURE);
    ASSERT_TRUE(text.has_value()) << number;
    const std::vector<std::string> f = SplitFields(*text);
    ASSERT_GE(f.size(), 10u) << *text;
    ASSERT_EQ((f.size() - 5) % 5, 0u) << *text;
    EXPECT_EQ(f[0], number);
    EXPECT_TRUE(IsDdMmYyyy(f[1])) << f[1];
    EXPECT_FALSE(f[3].empty());
    EXPECT_TRUE(AllDigits(f[4])) << f[4];
    for (size_t i = 5; i < f.size(); i += 5) {
      ASSERT_TRUE(cat.count(f[i])) << number << " line article " << f[i];
      EXPECT_EQ(f[i + 1], cat.at(f[i]).first);
      EXPECT_TRUE(AllDigits(f[i + 2]) && f[i + 2][0] != '0') << f[i + 2];
      EXPECT_TRUE(IsDecimal(f[i + 3])) << f[i + 3];
    }
  }
  // Unknown or hostile numbers: five fields with an empty date, which no station loads.
  const std::vector<std::string> bad{"FA99999", "FA1;01/01/2020;C;S;0", ""};
  for (const std::string& b : bad) gestion.Send(CMD_INFOFACTURE, b);
  for (const std::string& b : bad) {
    const std::optional<std::string> text = gestion.Reply(CMD_INFOFACTURE);
    ASSERT_TRUE(text.has_value()) << b;
    const std::vector<std::string> f = SplitFields(*text);
    ASSERT_EQ(f.size(), 5u) << *text;
    EXPECT_EQ(f[1], "") << *text;
  }
}

TEST_F(BackOfficeSamples, StockInvoicesAreListedThenFilteredByAccounting) {
  TLink gestion(bo->gestion);
  TLink compta(bo->compta);
  const std::optional<std::string> list =
      gestion.Ask(CMD_LISTEFACTURESPOURCONTROLESTOCK, CMD_LISTEFACTURESPOURCONTROLESTOCK);
  ASSERT_TRUE(list.has_value());
  const std::vector<std::string> all = SplitFields(*list);
  ASSERT_FALSE(all.empty());
  std::set<std::string> recorded;
  for (const auto& row : bo->Query("SELECT number FROM recorded_invoices")) recorded.insert(row[0]);

  const std::optional<std::string> filtered = compta.Ask(CMD_FILTREFACTURESDEJAENREGISTREES, *list);
  ASSERT_TRUE(filtered.has_value());
  std::vector<std::string> expected;
  for (const std::string& n : all)
    if (!recorded.count(n)) expected.push_back(n);
  EXPECT_EQ(SplitFields(*filtered), expected);
  EXPECT_LT(expected.size(), all.size()) << "the samples hold stock invoices already recorded";
  ASSERT_FALSE(expected.empty());
  for (const std::string& n : expected) gestion.Send(CMD_INFOFACTURE, n);
  for (const std::string& n : expected) {
    const std::optional<std::string> text = gestion.Reply(CMD_INFOFACTURE);
    ASSERT_TRUE(text.has_value());
    const std::vector<std::string> f = SplitFields(*text);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0], n);
    EXPECT_TRUE(f.size() >= 10 && IsDdMmYyyy(f[1])) << *text;
  }
  // Fields that are not recorded numbers pass through untouched, in order.
  const std::string first = *recorded.begin();
  EXPECT_EQ(compta.Ask(CMD_FILTREFACTURESDEJAENREGISTREES, "FA12345;;" + first + ";xx;FA12345"),
            std::optional<std::string>("FA12345;;xx;FA12345"));
}

TEST_F(BackOfficeSamples, TaughtBarcodeComesBackInUpdatesAndTheList) {
  TLink articles(bo->articles);
  articles.Send(CMD_ADDBARCODE, "3274241;2000000012345");
  articles.Send(CMD_ADDBARCODE, "3274241;2000000012345");  // taught twice: kept once
  articles.Send(CMD_ADDBARCODE, "9999999;2000000099999");  // no such article
  articles.Send(CMD_ADDBARCODE, "3226880;20000 00012");    // a space would split it
  const std::optional<std::string> updates = articles.Ask(CMD_UPDATEGRILLEARTICLESTAVELO, "");
  ASSERT_TRUE(updates.has_value());
  const std::vector<std::string> pairs = SplitFields(*updates);
  ASSERT_EQ(pairs.size() % 2, 0u);
  std::map<std::string, std::string> byCode;
  for (size_t i = 0; i < pairs.size(); i += 2) byCode[pairs[i]] = pairs[i + 1];
  ASSERT_TRUE(byCode.count("3274241")) << *updates;
  EXPECT_TRUE(HasToken(byCode["3274241"], "2000000012345"));
  EXPECT_TRUE(HasToken(byCode["3274241"], "3400932742417")) << "earlier barcodes stay";
  const std::string& b = byCode["3274241"];
  EXPECT_EQ(b.find("2000000012345"), b.rfind("2000000012345"));
  EXPECT_FALSE(byCode.count("9999999"));
  EXPECT_FALSE(byCode.count("3226880"));

  WaitFor([] { return false; }, 1100);  // the list is rebuilt at most once a second
  const auto cat = Catalogue(articles.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or(""));
  ASSERT_TRUE(cat.count("3274241"));
  EXPECT_EQ(cat.at("3274241").second, b);
  EXPECT_EQ(bo->Query("SELECT barcode FROM barcode_changes WHERE code = ?1", {"3274241"}).size(),
            1u);
}

TEST_F(BackOfficeSamples, ScansCip13AndLotsAreRecordedInTheDatabase) {
  TLink articles(bo->articles);
  TLink gestion(bo->gestion);
  articles.Send(CMD_ARTICLESCAN, "3295450");
  articles.Send(CMD_ARTICLESCANSTOCK, "3226880");
  articles.Send(CMD_ADDCIP13, "3299904;3400932999040");
  articles.Send(CMD_ADDCIP13, "3299904;3400932999040");
  articles.Send(CMD_ADDCIP13, "3299904;34009");  // not a CIP13: ignored
  gestion.Send(CMD_ADDLOTETPEREMPTION,
               "3400932999040;AMLODIPINE ZENTIVA 5MG GELU B/30;81303;2021/11/30;FA37161;FA37162");
  gestion.Send(CMD_ADDLOTETPEREMPTION, "3400932999040;AMLODIPINE;LOT2;2021/11/30;");  // no invoice
  gestion.Send(CMD_ADDLOTETPEREMPTION, "3400932999040;AMLODIPINE;LOT3;30/11/2021;FA37161");
  // Each server handles its datagrams in order: a reply means the records before it are in.
  ASSERT_TRUE(articles.Ask(CMD_UPDATEGRILLEARTICLESTAVELO, "").has_value());
  ASSERT_TRUE(gestion.Ask(CMD_LISTEFACTURESPOURCONTROLESTOCK, "").has_value());

  const auto scans = bo->Query("SELECT code, word FROM article_scans ORDER BY id");
  const std::vector<std::vector<std::string>> wantScans{{"3295450", CMD_ARTICLESCAN},
                                                        {"3226880", CMD_ARTICLESCANSTOCK}};
  EXPECT_EQ(scans, wantScans);
  const std::vector<std::vector<std::string>> wantCip13{{"3299904", "3400932999040", "2"}};
  EXPECT_EQ(bo->Query("SELECT code, cip13, times FROM article_cip13"), wantCip13);
  const auto lots = bo->Query("SELECT id, code, designation, lot, peremption, factures FROM lots");
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_EQ(lots[0][1], "3400932999040");
  EXPECT_EQ(lots[0][2], "AMLODIPINE ZENTIVA 5MG GELU B/30");
  EXPECT_EQ(lots[0][3], "81303");
  EXPECT_EQ(lots[0][4], "2021/11/30");
  EXPECT_EQ(lots[0][5], "FA37161;FA37162");
  const std::vector<std::vector<std::string>> wantInvoices{{"FA37161"}, {"FA37162"}};
  EXPECT_EQ(
      bo->Query("SELECT number FROM lot_invoices WHERE lot_id = ?1 ORDER BY number", {lots[0][0]}),
      wantInvoices);
}

TEST_F(BackOfficeSamples, MalformedDatagramsGetNoReplyAndServingGoesOn) {
  QUdpSocket raw;
  ASSERT_TRUE(raw.bind(QHostAddress(QHostAddress::LocalHost), 0));
  std::vector<std::string> received;
  QObject::connect(&raw, &QUdpSocket::readyRead, [&] {
    while (raw.hasPendingDatagrams())
      received.push_back(raw.receiveDatagram().data().toStdString());
  });
  auto send = [&](uint16_t port, const std::string& text) {
    raw.writeDatagram(text.data(), static_cast<qint64>(text.size()),
                      QHostAddress(QHostAddress::LocalHost), port);
  };
  const std::string binary("\x00\xff\x01;\x02", 5);
  for (const std::string& bad :
       {std::string(), std::string("garbage"), std::string("partiel"),
        std::string("partiel;1;0;GRILLEARTICLESTAVELO;"), std::string("partiel;a;b;c;d"),
        std::string("partiel;3;2;GRILLEARTICLESTAVELO;x"),
        std::string("partiel;1;999999999;GRILLEARTICLESTAVELO;x"), std::string("NOSUCHWORD;x"),
        std::string(CMD_INFOFACTURE) + ";FA37160", std::string(60000, 'A'), binary})
    send(bo->articles, bad);
  send(bo->gestion, std::string(CMD_GRILLEARTICLESTAVELO) + ";");
  send(bo->compta, "partiel;1;2;FILTREFACTURESDEJAENREGISTREES;FA37140");  // never completed
  send(bo->articles, std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";");
  ASSERT_TRUE(WaitFor([&] { return !received.empty(); }, 5000));
  WaitFor([] { return false; }, 300);  // anything else would have come by now
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].rfind(std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";", 0), 0u);
  EXPECT_TRUE(bo->Running());
}

TEST_F(BackOfficeSamples, LongRequestAndReplyTravelInParts) {
  TLink compta(bo->compta);
  std::string request, expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = "FA" + std::to_string(10000 + i);
    request += n + ";";
    expected += n + ";";
  }
  request += "FA37140;FA37143;FA99998";  // the first two are recorded in the samples
  expected += "FA99998";
  ASSERT_GT(request.size(), static_cast<size_t>(CONST_MESSAGE_MAX_SIZE));
  ASSERT_GT(expected.size(), static_cast<size_t>(CONST_MESSAGE_MAX_SIZE));
  EXPECT_EQ(compta.Ask(CMD_FILTREFACTURESDEJAENREGISTREES, request),
            std::optional<std::string>(expected));
}

// A catalogue of 100,000 generated articles: the list arrives whole through the station's link
// and the management server keeps answering while it goes out.
TEST(BackOfficeLarge, HundredThousandArticleListArrivesWhole) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path(), {"--generate-articles", "100000"}));
  TLink articles(bo.articles);
  TLink gestion(bo.gestion);
  std::vector<std::string> order;
  QElapsedTimer t;
  t.start();
  articles.Send(CMD_GRILLEARTICLESTAVELO, "");
  gestion.Send(CMD_INFOFACTURE, "FA37170");
  ASSERT_TRUE(WaitFor(
      [&] {
        for (TLink* l : {&articles, &gestion})
          for (const auto& r : l->replies)
            if (std::find(order.begin(), order.end(), r.first) == order.end())
              order.push_back(r.first);
        return order.size() == 2;
      },
      60000));
  const qint64 elapsed = t.elapsed();
  const std::vector<std::string> wantOrder{CMD_INFOFACTURE, CMD_GRILLEARTICLESTAVELO};
  EXPECT_EQ(order, wantOrder) << "the invoice waits for no part of the long list";
  const std::string list = articles.Reply(CMD_GRILLEARTICLESTAVELO, 0).value_or("");
  EXPECT_GT(list.size(), size_t{5000000});
  size_t rows = 0;
  const auto cat = Catalogue(list, &rows);
  EXPECT_EQ(rows, 100300u);
  EXPECT_EQ(cat.size(), rows);
  size_t badKeys = 0;
  for (const auto& [code, row] : cat)
    if (code != "3003330" && !ValidCip7(code)) ++badKeys;
  EXPECT_EQ(badKeys, 0u);
  ::testing::Test::RecordProperty("list_bytes", static_cast<int>(list.size()));
  ::testing::Test::RecordProperty("list_ms", static_cast<int>(elapsed));
  EXPECT_EQ(bo.Stop(), 0);
  EXPECT_NE(bo.log.find("GRILLEARTICLESTAVELO"), std::string::npos);
}

// Data survive a restart, the samples go in once, and both stop signals end it cleanly.
TEST(BackOfficeLifecycle, RestartKeepsDataAndStopsCleanly) {
  QTemporaryDir dir;
  {
    TBackOffice bo;
    ASSERT_TRUE(bo.Start(dir.path()));
    TLink articles(bo.articles);
    articles.Send(CMD_ADDBARCODE, "3295450;2000000054321");
    ASSERT_TRUE(articles.Ask(CMD_UPDATEGRILLEARTICLESTAVELO, "").has_value());
    EXPECT_EQ(bo.Stop(SIGINT), 0);
    EXPECT_NE(bo.log.find("STOPPED"), std::string::npos);
    EXPECT_NE(bo.errors.find("seeded"), std::string::npos);
  }
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  TLink articles(bo.articles);
  const auto cat = Catalogue(articles.Ask(CMD_GRILLEARTICLESTAVELO, "").value_or(""));
  ASSERT_TRUE(cat.count("3295450"));
  EXPECT_TRUE(HasToken(cat.at("3295450").second, "2000000054321"));
  EXPECT_EQ(bo.Stop(SIGTERM), 0);
  EXPECT_EQ(bo.errors.find("seeded"), std::string::npos) << "samples go in only once";
}

// A plain UDP socket on a loopback address (any 127.x.y.z), with a large receive buffer so
// that a test reading many of them loses nothing.
class TRawSocket : public TLoopbackUdp {
 public:
  explicit TRawSocket(const char* Address = "127.0.0.1")
      : TLoopbackUdp({.address = Address,
                      .nonBlocking = true,
                      .receiveBuffer = 4 * 1024 * 1024,
                      .receiveStamps = true}) {}

  bool Send(uint16_t Port, const std::string& Word, const std::string& Payload = "") {
    return SendText(Port, EnvelopeWhole(Word, Payload));
  }
  // Every datagram waiting now.
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    for (auto& [at, text] : DrainStamped()) out.push_back(std::move(text));
    return out;
  }
  // The same with the time each reached the socket (ns, the kernel's receive timestamp): the
  // order of arrival across sockets, whenever the test gets round to reading them.
  std::vector<std::pair<int64_t, std::string>> DrainStamped() {
    std::vector<std::pair<int64_t, std::string>> out;
    std::string buf;
    int64_t at = 0;
    while (ReceiveStamped(Fd(), buf, at)) out.emplace_back(at, buf);
    return out;
  }
};

// Waits up to Ms for any of the sockets to become readable.
void PollAny(const std::vector<TRawSocket*>& Sockets, int Ms) {
  std::vector<pollfd> fds;
  for (TRawSocket* s : Sockets) fds.push_back(pollfd{s->Fd(), POLLIN, 0});
  poll(fds.data(), fds.size(), Ms);
}

// The parts of long replies received by one socket: which part numbers came, how often.
struct TPartsSeen {
  std::map<int32_t, int> times;   // part number -> datagrams received
  int32_t count = 0;              // parts of the reply
  int32_t highest = 0;            // highest part number received
  std::vector<int64_t> arrivals;  // receive timestamps of the parts (ns)
  void Add(const std::string& Datagram, int64_t At = 0) {
    const TDatagram d = ParseDatagram(Datagram);
    if (d.Kind != TDatagramKind::Part) return;
    arrivals.push_back(At);
    ++times[d.Number];
    count = d.Count;
    highest = std::max(highest, d.Number);
  }
  // Every part exactly once: one whole reply, no second one.
  bool OneWhole() const {
    if (count == 0 || times.size() != static_cast<size_t>(count)) return false;
    return std::all_of(times.begin(), times.end(), [](const auto& t) { return t.second == 1; });
  }
};

// The back office with a catalogue whose list (about 1.5 MB, 75 parts) is larger than what
// one sender may be owed beyond the reply going out to it (1 MB).
class BackOfficeFairness : public SharedBackOffice<BackOfficeFairness> {
 public:
  static QStringList Args() { return {"--generate-articles", "25000"}; }
};

// 40 senders (40 hosts: addresses 127.0.0.2 to 127.0.0.41) ask for the article list five
// times each, then one more sender asks for the barcode updates (one datagram). Served first
// come first served, that reply would wait for 40 lists (over 3,000 datagrams); served in turn,
// it waits for about one datagram per sender.
TEST_F(BackOfficeFairness, ListFloodDoesNotHoldBackAnotherSendersReply) {
  std::vector<std::unique_ptr<TRawSocket>> flood;
  std::vector<TRawSocket*> all;
  std::vector<std::string> hosts;
  for (int i = 0; i < 40; ++i) hosts.push_back("127.0.0." + std::to_string(2 + i));
  for (int i = 0; i < 40; ++i) {
    flood.push_back(std::make_unique<TRawSocket>(hosts[static_cast<size_t>(i)].c_str()));
    ASSERT_TRUE(flood.back()->bound);
    all.push_back(flood.back().get());
  }
  TRawSocket victim;
  ASSERT_TRUE(victim.bound);
  all.push_back(&victim);
  for (int round = 0; round < 5; ++round)
    for (auto& f : flood) ASSERT_TRUE(f->Send(bo->articles, CMD_GRILLEARTICLESTAVELO));
  ASSERT_TRUE(victim.Send(bo->articles, CMD_UPDATEGRILLEARTICLESTAVELO));

  std::vector<TPartsSeen> seen(flood.size());
  auto readFlood = [&] {
    for (size_t i = 0; i < flood.size(); ++i)
      for (const auto& [at, d] : flood[i]->DrainStamped()) seen[i].Add(d, at);
  };
  int64_t victimAt = -1;  // when the victim's reply reached its socket
  QElapsedTimer t;
  t.start();
  while (victimAt < 0 && t.elapsed() < 60000) {
    PollAny(all, 100);
    readFlood();
    for (const auto& [at, d] : victim.DrainStamped())
      if (d.rfind(std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";", 0) == 0) victimAt = at;
  }
  ASSERT_GE(victimAt, 0) << "the barcode updates never came";

  // Each flood sender gets its list once, whole: the four requests made while it was owed
  // that list get nothing.
  t.restart();
  QElapsedTimer quiet;
  quiet.start();
  while (t.elapsed() < 60000 && quiet.elapsed() < 1000) {
    PollAny(all, 100);
    const size_t before =
        std::accumulate(seen.begin(), seen.end(), size_t{0},
                        [](size_t n, const TPartsSeen& s) { return n + s.times.size(); });
    readFlood();
    const size_t after =
        std::accumulate(seen.begin(), seen.end(), size_t{0},
                        [](size_t n, const TPartsSeen& s) { return n + s.times.size(); });
    if (after != before) quiet.restart();
  }
  // Flood parts that reached their sockets before the victim's reply reached its own.
  int64_t floodPartsAhead = 0;
  for (const TPartsSeen& s : seen)
    floodPartsAhead += std::count_if(s.arrivals.begin(), s.arrivals.end(),
                                     [&](int64_t at) { return at <= victimAt; });
  EXPECT_LE(floodPartsAhead, 400) << "flood parts sent before the one-datagram reply";
  std::cout << "flood parts ahead of the one-datagram reply: " << floodPartsAhead << std::endl;
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GT(seen[i].count, 60) << "sender " << i;
    EXPECT_TRUE(seen[i].OneWhole()) << "sender " << i << ": " << seen[i].times.size() << " of "
                                    << seen[i].count << " parts, highest " << seen[i].highest;
  }
}

// A sender owed a long reply still gets its short replies; a second long reply is refused
// until the first has gone, then served again. Paced at one part per 20 ms, so that the
// list is still going out (1.5 s) when the sender asks again.
TEST(BackOfficeOwed, ASenderOwedAListGetsShortRepliesButNotASecondList) {
  QTemporaryDir dir;
  TBackOffice boSlow;
  TBackOffice* bo = &boSlow;
  ASSERT_TRUE(bo->Start(
      dir.path(), {"--generate-articles", "25000", "--pace-bytes", "16384", "--pace-ms", "20"}));
  TRawSocket station;
  ASSERT_TRUE(station.bound);
  ASSERT_TRUE(station.Send(bo->articles, CMD_GRILLEARTICLESTAVELO));
  TPartsSeen list;
  bool updates = false, asked = false;
  QElapsedTimer t;
  t.start();
  QElapsedTimer quiet;
  quiet.start();
  while (t.elapsed() < 30000 && quiet.elapsed() < 1000) {
    PollAny({&station}, 100);
    for (const std::string& d : station.Drain()) {
      quiet.restart();
      list.Add(d);
      updates = updates || d.rfind(std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";", 0) == 0;
    }
    if (!asked && list.highest > 0) {  // the list is going out: ask again, and something short
      asked = true;
      ASSERT_TRUE(station.Send(bo->articles, CMD_GRILLEARTICLESTAVELO));
      ASSERT_TRUE(station.Send(bo->articles, CMD_GRILLEARTICLESTAVELO));
      ASSERT_TRUE(station.Send(bo->articles, CMD_UPDATEGRILLEARTICLESTAVELO));
    }
  }
  ASSERT_TRUE(asked);
  EXPECT_TRUE(list.OneWhole()) << list.times.size() << " of " << list.count << " parts";
  EXPECT_TRUE(updates) << "the short reply waits for nobody";
  EXPECT_TRUE(WaitFor(
      [&] { return bo->Output().find("bytes already owed to this address") != std::string::npos; },
      5000))
      << "the second list is refused for what the sender is owed";

  // Owed nothing now: the list is served again.
  ASSERT_TRUE(station.Send(bo->articles, CMD_GRILLEARTICLESTAVELO));
  TPartsSeen again;
  t.restart();
  while (t.elapsed() < 30000 && !again.OneWhole()) {
    PollAny({&station}, 100);
    for (const std::string& d : station.Drain()) again.Add(d);
  }
  EXPECT_TRUE(again.OneWhole()) << again.times.size() << " of " << again.count << " parts";
}

// Only the allowed networks are answered: with --allow-only 127.0.0.1 a sender on 127.0.0.2 gets no
// reply and records nothing, while a sender on 127.0.0.1 is served.
TEST(BackOfficeAllow, SendersOutsideTheAllowedNetworksGetNothingAndRecordNothing) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path(), {"--allow-only", "10.0.0.0/8,127.0.0.1"}));
  TRawSocket outsider("127.0.0.2"), insider("127.0.0.1");
  ASSERT_TRUE(outsider.bound);
  ASSERT_TRUE(insider.bound);
  for (TRawSocket* s : {&outsider, &insider}) {
    const std::string tag = s == &outsider ? "3295450" : "3226880";
    ASSERT_TRUE(s->Send(bo.articles, CMD_ARTICLESCAN, tag));
    ASSERT_TRUE(s->Send(bo.articles, CMD_GRILLEARTICLESTAVELO));
    ASSERT_TRUE(s->Send(bo.gestion, CMD_INFOFACTURE, "FA37160"));
    ASSERT_TRUE(s->Send(bo.compta, CMD_FILTREFACTURESDEJAENREGISTREES, "FA37140;FA99999"));
  }
  std::vector<std::string> in, out;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000 && in.size() < 3) {
    PollAny({&outsider, &insider}, 100);
    for (std::string& d : insider.Drain()) in.push_back(std::move(d));
  }
  WaitFor([] { return false; }, 300);  // anything for the outsider would have come by now
  out = outsider.Drain();
  EXPECT_EQ(in.size(), 3u);
  EXPECT_TRUE(out.empty()) << out.size() << " datagrams, the first: " << out.front().substr(0, 40);
  const std::vector<std::vector<std::string>> scans{{"3226880"}};
  EXPECT_EQ(bo.Query("SELECT code FROM article_scans"), scans);
  const std::string log = bo.Output();
  EXPECT_NE(log.find("answering senders of 10.0.0.0/8,127.0.0.1/32"), std::string::npos) << log;
  const size_t refused = log.find("127.0.0.2:");
  ASSERT_NE(refused, std::string::npos) << log;
  EXPECT_NE(log.find("refused", refused), std::string::npos);
  EXPECT_EQ(log.find("127.0.0.2:", refused + 1), std::string::npos)
      << "one line per refused address, not per datagram";
}

TEST(BackOfficeAllow, BadNetworksStopItWithAClearMessage) {
  const std::vector<std::pair<QString, std::string>> cases{
      {"192.168.1.0/33", "\"33\" is not a prefix length of 0 to 32"},
      {"127.0.0.1,lan", "\"lan\" is not an IPv4 or IPv6 address"},
      {"", "empty network"},
      {"10.0.0.0/-0", "\"-0\" is not a prefix length"},
      {"::ffff:1.2.3.4/64", "a v4-mapped network needs a prefix of 96 to 128"},
  };
  for (const auto& [value, message] : cases) {
    QTemporaryDir dir;
    QProcess p;
    p.start(QString::fromUtf8(TAVELO_BACKOFFICE_BIN),
            {"--data", dir.path(), "--articles-port", "0", "--allow", value});
    ASSERT_TRUE(p.waitForFinished(10000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 2) << value.toStdString();
    EXPECT_NE(err.find("--allow: "), std::string::npos) << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
}

// --- One desk must not harm the others ---

// The station's own link on 127.0.0.1 gets the whole article list (asked again if need be).
void ExpectListServed(TBackOffice& Bo, size_t MinRows) {
  TLink station(Bo.articles);
  const std::optional<std::string> list = station.Ask(CMD_GRILLEARTICLESTAVELO, "", 30000);
  ASSERT_TRUE(list.has_value()) << "the station did not get its list";
  size_t rows = 0;
  Catalogue(*list, &rows);
  EXPECT_GE(rows, MinRows);
}

// 300 ports of one host ask for the article list (25,000 articles, 75 parts): the host is
// owed one list as one sender, and a station's list is not spread among 300 others.
TEST(BackOfficeHostile, ManyPortsOfOneHostCountAsOneSender) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path(), {"--generate-articles", "25000"}));
  std::vector<std::unique_ptr<TRawSocket>> ports;
  for (int i = 0; i < 300; ++i) {
    ports.push_back(std::make_unique<TRawSocket>("127.0.0.2"));
    ASSERT_TRUE(ports.back()->bound);
  }
  for (auto& p : ports) p->Send(bo.articles, CMD_GRILLEARTICLESTAVELO);
  QElapsedTimer t;
  t.start();
  ExpectListServed(bo, 25000);
  EXPECT_LT(t.elapsed(), 10000) << "the station's list took this long, ms";
  const std::string log = bo.Output();
  EXPECT_NE(log.find("127.0.0.2"), std::string::npos);
  EXPECT_NE(log.find("bytes already owed to this address"), std::string::npos);
}

// Requests in parts that never finish, from 48 ports of one host, one port after the other
// (100 of 256 parts of 60,000 bytes each): what the back office keeps of them is bounded per
// address, and a station is served meanwhile.
TEST(BackOfficeHostile, RequestsInPartsThatNeverFinishStayBounded) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  std::vector<std::unique_ptr<TRawSocket>> ports;
  for (int i = 0; i < 48; ++i) ports.push_back(std::make_unique<TRawSocket>("127.0.0.2"));
  const std::string chunk(60000, 'h');
  for (auto& p : ports)
    for (int k = 1; k <= 100; ++k) {
      p->SendText(bo.articles, "partiel;" + std::to_string(k) + ";256;" + CMD_GRILLEARTICLESTAVELO +
                                   ";" + chunk);
      if (k % 20 == 0) usleep(15000);  // let it read
    }
  ExpectListServed(bo, 10);
  std::ifstream status("/proc/" + std::to_string(bo.Pid()) + "/status");
  int64_t peakKb = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peakKb = std::stoll(line.substr(6));
  ASSERT_GT(peakKb, 0);
  std::cout << "peak resident memory: " << peakKb << " kB" << std::endl;
  EXPECT_LT(peakKb, 48 * 1024) << "peak resident memory, kB";
  const std::string log = bo.Output();
  EXPECT_NE(log.find("abandoned: request in parts (too many"), std::string::npos)
      << log.substr(0, 3000);
}

// What "ADDBARCODE" takes: a barcode the station could have taught, 16 at most an article (the
// oldest goes), and the last teaching wins when two articles are taught the same barcode.
TEST(BackOfficeHostile, TeachingTakesOnlyTeachableBarcodesAndTheLastOneWins) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  const std::vector<std::string> codes =
      bo.QueryColumn("SELECT code FROM articles ORDER BY position LIMIT 3");
  ASSERT_EQ(codes.size(), 3u);
  const std::string a = codes[0], b = codes[1], c = codes[2];
  auto barcodes = [&](const std::string& Code) {
    const auto rows = bo.Query("SELECT barcodes FROM articles WHERE code = ?1", {Code});
    return rows.empty() ? std::string("?") : rows[0][0];
  };
  TRawSocket desk;
  struct Case {
    std::string barcode;
    bool taken;
  };
  const std::vector<Case> cases{
      {"12345", false},
      {"123456", true},
      {std::string(48, 'K'), true},
      {std::string(49, 'L'), false},
      {"ABC DEF1", false},
      {"ABC\x01"
       "DEF1",
       false},
      {"ABC\xc3\xa9"
       "DEF",
       false},
      {"A;BCDEF1", false},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(desk.Send(bo.articles, CMD_ADDBARCODE, a + ";" + k.barcode));
    WaitFor([&] { return HasToken(barcodes(a), k.barcode); }, k.taken ? 5000 : 300);
    EXPECT_EQ(HasToken(barcodes(a), k.barcode), k.taken) << k.barcode;
  }
  // Taught to b after a: it moves.
  ASSERT_TRUE(desk.Send(bo.articles, CMD_ADDBARCODE, b + ";123456"));
  ASSERT_TRUE(WaitFor([&] { return HasToken(barcodes(b), "123456"); }, 5000));
  EXPECT_FALSE(HasToken(barcodes(a), "123456")) << barcodes(a);
  // 17 taught to c: the first one goes.
  std::string all;
  for (int i = 1; i <= 17; ++i) {
    ASSERT_TRUE(desk.Send(bo.articles, CMD_ADDBARCODE, c + ";CODE" + std::to_string(100 + i)));
    WaitFor([&] { return HasToken(barcodes(c), "CODE" + std::to_string(100 + i)); }, 5000);
  }
  const std::string kept = barcodes(c);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), ' '), 15) << kept;
  EXPECT_FALSE(HasToken(barcodes(c), "CODE101"));
  EXPECT_TRUE(HasToken(barcodes(c), "CODE117"));
  // The update list carries the article that lost the barcode, and the list follows.
  TLink station(bo.articles);
  const std::optional<std::string> updates = station.Ask(CMD_UPDATEGRILLEARTICLESTAVELO, "");
  ASSERT_TRUE(updates.has_value());
  const std::vector<std::string> f = SplitFields(*updates);
  std::map<std::string, std::string> pairs;
  for (size_t i = 0; i + 1 < f.size(); i += 2) pairs[f[i]] = f[i + 1];
  ASSERT_TRUE(pairs.count(a));
  EXPECT_FALSE(HasToken(pairs[a], "123456"));
  EXPECT_TRUE(HasToken(pairs[b], "123456"));
  WaitFor([] { return false; }, 1100);  // the list is rebuilt once a second at most
  const std::optional<std::string> list = station.Ask(CMD_GRILLEARTICLESTAVELO, "");
  ASSERT_TRUE(list.has_value());
  const auto catalogue = Catalogue(*list);
  EXPECT_TRUE(HasToken(catalogue.at(b).second, "123456"));
  EXPECT_FALSE(HasToken(catalogue.at(a).second, "123456"));
  const std::string log = bo.Output();
  EXPECT_NE(log.find("barcode 123456 added to " + b + ", moved from " + a), std::string::npos);
  EXPECT_NE(log.find("oldest barcode CODE101 dropped"), std::string::npos);
  EXPECT_NE(log.find("rejected: barcode of 5 bytes"), std::string::npos);
}

// --- Nothing it was sent is lost while it runs ---

// Reports sent in a burst, then SIGTERM at once: every one already received is recorded.
TEST(BackOfficeLosesNothing, StopRecordsWhatIsAlreadyQueued) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  TRawSocket desk;
  constexpr int kReports = 3000;
  for (int i = 0; i < kReports; ++i)
    ASSERT_TRUE(desk.Send(bo.articles, CMD_ARTICLESCAN, "3295450"));
  EXPECT_EQ(bo.Stop(), 0);
  EXPECT_EQ(bo.QueryColumn("SELECT COUNT(*) FROM article_scans"),
            std::vector<std::string>{std::to_string(kReports)});
}

// Another process holds the database's write lock for 3 s: the reports wait and are all
// recorded once it lets go, in order, the reason is in the log, and the list is served
// meanwhile.
TEST(BackOfficeLosesNothing, ALockedDatabaseDelaysReportsAndLosesNone) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  sqlite3* admin = nullptr;
  ASSERT_EQ(sqlite3_open(bo.dbPath.c_str(), &admin), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(admin, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  TRawSocket desk;
  constexpr int kReports = 300;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < kReports; ++i)
    ASSERT_TRUE(desk.Send(bo.articles, CMD_ARTICLESCAN, std::to_string(1000000 + i)));
  ExpectListServed(bo, 10);
  EXPECT_LT(t.elapsed(), 3000) << "the list waited for the lock";
  WaitFor([&] { return t.elapsed() >= 3000; }, 5000);
  ASSERT_EQ(sqlite3_exec(admin, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(admin);
  ASSERT_TRUE(WaitFor(
      [&] {
        return bo.QueryColumn("SELECT COUNT(*) FROM article_scans") ==
               std::vector<std::string>{std::to_string(kReports)};
      },
      10000))
      << bo.QueryColumn("SELECT COUNT(*) FROM article_scans")[0] << " of " << kReports << "\n"
      << bo.Output().substr(0, 2000);
  const std::vector<std::string> order =
      bo.QueryColumn("SELECT code FROM article_scans ORDER BY id");
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "recorded in the order sent";
  const std::string log = bo.Output();
  EXPECT_NE(log.find("database locked: cannot record the scan of 1000000: database is locked"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_TRUE(WaitFor(
      [&] { return bo.Output().find("database available again") != std::string::npos; }, 3000));
}

}  // namespace

TAVELO_QT_TEST_MAIN()
