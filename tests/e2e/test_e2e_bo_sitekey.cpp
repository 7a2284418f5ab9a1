// The back office program with a site key (--key-file), spoken to through raw sockets on
// loopback addresses of the allowed network: only datagrams sealed with the key are served,
// their replies come back sealed with the request's key, everything else changes nothing in
// the database and gets at most the bare refusal.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_backoffice.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "log_budget.h"
#include "loopback_udp.h"
#include "lsite_key_unit.h"
#include "qt_test_main.h"

namespace {

using e2e::TBackOffice;
using e2e::WaitFor;

constexpr const char* kStation = "0123456789abcdef";

int64_t WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A UDP socket bound to a loopback address, ephemeral port.
class TDeskSocket : public TLoopbackUdp {
 public:
  explicit TDeskSocket(const char* Address = "127.0.0.1") : TLoopbackUdp({.address = Address}) {}
  bool Send(uint16_t Port, const std::string& Text) { return SendText(Port, Text); }
  // The next datagram, waiting up to Ms.
  std::optional<std::string> Next(int Ms = 10000) { return TLoopbackUdp::Next(Ms); }
};

// A desk's sealing: its sender id, this run's epoch, its sequence numbers.
struct TDeskSeal {
  TDeskSeal(const TSiteKeys& Keys, std::string Sender = kStation, int64_t Epoch = 1000)
      : sealer(Keys, TAuthRole::Station, std::move(Sender), Epoch) {}
  std::string operator()(const std::string& Inner) { return *sealer.Seal(Inner, WallMs()); }
  TSealer sealer;
};

// Writes a key file of Keys (mode 0600) into Dir.
std::string WriteKeys(const QTemporaryDir& Dir, const TSiteKeys& Keys,
                      const std::string& Name = "site.key") {
  const std::string path = Dir.filePath(QString::fromStdString(Name)).toStdString();
  std::ofstream(path) << Keys.Format();
  chmod(path.c_str(), 0600);
  return path;
}

TSiteKeys NewKeys(std::vector<std::string> Untils = {""}) {
  TSiteKeys keys;
  for (const std::string& u : Untils) {
    TSiteKey k;
    EXPECT_TRUE(MakeSiteKey(NewSiteKeyBytes(), u, k));
    keys.Keys().push_back(k);
  }
  return keys;
}

// A reply opened with Keys as a station opens it: the inner datagram, or nullopt.
std::optional<std::string> OpenReply(const TSiteKeys& Keys, const std::optional<std::string>& D,
                                     std::string* KeyId = nullptr) {
  if (!D) return std::nullopt;
  const TOpened o = OpenDatagram(Keys, TAuthRole::BackOffice, *D, WallMs());
  if (o.Result != TOpenResult::Ok) return std::nullopt;
  if (KeyId) *KeyId = o.Key->Id;
  return std::string(o.Inner);
}

std::string Count(const TBackOffice& Bo, const std::string& Table) {
  const auto rows = Bo.QueryColumn("SELECT COUNT(*) FROM " + Table);
  return rows.empty() ? "?" : rows[0];
}

class KeyedBackOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = NewKeys();
    // Generated articles make the whole list long enough to travel in parts.
    ASSERT_TRUE(bo.Start(dir.path(), {"--key-file", QString::fromStdString(WriteKeys(dir, keys)),
                                      "--generate-articles", "600"}))
        << bo.Output();
  }
  // Asks with a sealed request on Port and returns the opened reply.
  std::optional<std::string> Ask(TDeskSocket& Desk, TDeskSeal& Seal, uint16_t Port,
                                 const std::string& Inner) {
    if (!Desk.Send(Port, Seal(Inner))) return std::nullopt;
    return OpenReply(keys, Desk.Next());
  }
  QTemporaryDir dir;
  TSiteKeys keys;
  TBackOffice bo;
};

// Each way in without the key, from its own address of the allowed network (loopback): the
// teaching that moved DICLOFENAC's barcode to LEVOTHYROXINE, scans and lots, plain and numbered,
// and sealed ones that do not verify. None teaches, records or counts anything, and each gets
// the bare refusal and nothing else; a desk with the key is served meanwhile.
TEST_F(KeyedBackOffice, DatagramsWithoutTheKeyChangeNothingAndGetOnlyTheRefusal) {
  const TSiteKeys other = NewKeys();
  TDeskSeal wrongKey(other, "00000000000000aa");
  TDeskSeal right(keys, "00000000000000bb");
  std::string badCode = right("ARTICLESCAN;3295450");
  badCode[badCode.size() - 12] = badCode[badCode.size() - 12] == '1' ? '2' : '1';
  TSealer backOffice(keys, TAuthRole::BackOffice, "00000000000000cc", 1);
  const std::string numbered = "ARTICLESCAN/" + std::string(kStation) + "/1/1772600767890";
  struct TCase {
    std::string Name;
    bool Gestion;
    std::string Datagram;
  };
  const std::vector<TCase> cases{
      {"plain teaching", false, EnvelopeWhole(CMD_ADDBARCODE, "3273112;3401355021509")},
      {"plain scan", false, EnvelopeWhole(CMD_ARTICLESCAN, "3295450")},
      {"plain lot", true,
       EnvelopeWhole(CMD_ADDLOTETPEREMPTION, "3400932999040;AMLODIPINE;81303;2030/11/30;FA37161")},
      {"numbered scan", false, numbered + ";3295450"},
      {"numbered teaching", false,
       "ADDBARCODE/" + std::string(kStation) + "/2/1772600767890;3273112;3401355021509"},
      {"in parts", false, "partiel;1;2;ARTICLESCAN;32954"},
      {"wrong key", false, wrongKey("ADDBARCODE;3273112;3401355021509")},
      {"wrong code", false, badCode},
      {"a back office's seal", false, *backOffice.Seal("ARTICLESCAN;3295450", WallMs())},
      {"malformed seal", false, "TAVELOAUTH1;s;zz;ARTICLESCAN;3295450"},
  };
  std::vector<std::unique_ptr<TDeskSocket>> senders;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string address = "127.0.0." + std::to_string(10 + i);
    senders.push_back(std::make_unique<TDeskSocket>(address.c_str()));
    ASSERT_TRUE(senders.back()->bound);
    // Three times: one refusal a second per address, not one per datagram.
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(
          senders.back()->Send(cases[i].Gestion ? bo.gestion : bo.articles, cases[i].Datagram));
  }
  // A desk with the key, after them: served, so everything before it was handled.
  TDeskSocket desk;
  TDeskSeal seal(keys);
  const auto updates =
      Ask(desk, seal, bo.articles, CMD_UPDATEGRILLEARTICLESTAVELO + std::string(";"));
  ASSERT_TRUE(updates) << bo.Output();
  EXPECT_EQ(updates->rfind(std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";", 0), 0u);
  const auto lots =
      Ask(desk, seal, bo.gestion, CMD_LISTEFACTURESPOURCONTROLESTOCK + std::string(";"));
  ASSERT_TRUE(lots) << bo.Output();

  for (size_t i = 0; i < cases.size(); ++i) {
    // The refusals left while the datagrams were read, before the desk was served: all here.
    std::vector<std::string> got;
    for (auto d = senders[i]->Next(2000); d; d = senders[i]->Next(0)) got.push_back(*d);
    ASSERT_FALSE(got.empty()) << cases[i].Name;
    // One a second: one here, unless the three were read over a second apart (a loaded host).
    EXPECT_LE(got.size(), 3u) << cases[i].Name;
    for (const std::string& d : got)
      EXPECT_EQ(d, std::string(CONST_AUTH_REFUSAL)) << cases[i].Name << ": " << d.substr(0, 60);
  }
  EXPECT_EQ(Count(bo, "barcode_changes"), "0");
  EXPECT_EQ(Count(bo, "article_scans"), "0");
  EXPECT_EQ(Count(bo, "lots"), "0");
  EXPECT_EQ(Count(bo, "facts"), "0");
  EXPECT_EQ(bo.QueryColumn("SELECT barcodes FROM articles WHERE code = '3550215'"),
            std::vector<std::string>{"3400935502155 3401355021509"});
  // One line per address (three datagrams each), with the reason.
  std::string log;
  ASSERT_TRUE(WaitFor([&] {
    log = bo.Output();
    return log.find("127.0.0." + std::to_string(10 + cases.size() - 1) + ":") != std::string::npos;
  })) << log;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string address = "127.0.0." + std::to_string(10 + i) + ":";
    const size_t at = log.find(address);
    ASSERT_NE(at, std::string::npos) << cases[i].Name << "\n" << log;
    EXPECT_NE(log.find("dropped: ", at), std::string::npos);
    EXPECT_EQ(log.find(address, at + 1), std::string::npos) << cases[i].Name << "\n" << log;
  }
  EXPECT_NE(log.find("dropped: not sealed"), std::string::npos) << log;
  EXPECT_NE(log.find("dropped: wrong code"), std::string::npos) << log;
  EXPECT_NE(log.find("dropped: unknown or expired key"), std::string::npos) << log;
}

// A fact sealed with the key is stored and confirmed with a sealed "OK"; the reply to a read
// is sealed too, whole or in parts, each part on its own.
TEST_F(KeyedBackOffice, SealedRequestsAreServedAndAnsweredSealed) {
  TDeskSocket desk;
  TDeskSeal seal(keys);
  const std::string fact = "ARTICLESCAN/" + std::string(kStation) + "/7/1772600767890";
  EXPECT_EQ(Ask(desk, seal, bo.articles, fact + ";3295450"), fact + ";OK") << bo.Output();
  EXPECT_EQ(bo.QueryColumn("SELECT code FROM article_scans"), std::vector<std::string>{"3295450"});
  const auto invoice = Ask(desk, seal, bo.gestion, std::string(CMD_INFOFACTURE) + ";FA37160");
  ASSERT_TRUE(invoice);
  EXPECT_EQ(invoice->rfind(std::string(CMD_INFOFACTURE) + ";FA37160;", 0), 0u) << *invoice;

  // The whole list travels in parts: every part sealed, reassembled as ever.
  ASSERT_TRUE(desk.Send(bo.articles, seal(std::string(CMD_GRILLEARTICLESTAVELO) + ";")));
  TEnvelopeReassembly parts;
  std::string whole;
  int received = 0;
  while (true) {
    const std::optional<std::string> inner = OpenReply(keys, desk.Next());
    ASSERT_TRUE(inner) << "part " << received + 1 << " missing or not sealed";
    ++received;
    const TDatagram d = ParseDatagram(*inner);
    if (d.Kind == TDatagramKind::Whole) break;
    ASSERT_EQ(d.Kind, TDatagramKind::Part);
    if (parts.Add(d, whole) == TEnvelopeReassembly::TResult::Complete) break;
  }
  EXPECT_GT(received, 1);
  EXPECT_NE(whole.find("3550215;DICLOFENAC ARROW"), std::string::npos);
}

// Captured and sent again: a plain scan (counted at each copy when not sealed) and a read.
// The copy records nothing and gets no second answer, and no refusal: the request after it is
// answered first.
TEST_F(KeyedBackOffice, AReplayedDatagramRecordsNothingAndGetsNoAnswer) {
  TDeskSocket desk;
  TDeskSeal seal(keys);
  const std::string scan = seal(std::string(CMD_ARTICLESCAN) + ";3295450");
  const std::string read = seal(std::string(CMD_INFOFACTURE) + ";FA37160");
  ASSERT_TRUE(desk.Send(bo.articles, scan));
  ASSERT_TRUE(desk.Send(bo.gestion, read));
  const auto first = OpenReply(keys, desk.Next());
  ASSERT_TRUE(first) << bo.Output();
  ASSERT_TRUE(WaitFor([&] { return Count(bo, "article_scans") == "1"; }));

  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(desk.Send(bo.articles, scan));
    ASSERT_TRUE(desk.Send(bo.gestion, read));
  }
  // The next fresh requests on both servers are answered first: nothing came of the copies.
  const std::string probe = std::string(CMD_INFOFACTURE) + ";FA99999";
  EXPECT_EQ(Ask(desk, seal, bo.gestion, probe), probe + ";;;FACTURE INCONNUE;0");
  const auto updates =
      Ask(desk, seal, bo.articles, CMD_UPDATEGRILLEARTICLESTAVELO + std::string(";"));
  ASSERT_TRUE(updates);
  EXPECT_EQ(updates->rfind(CMD_UPDATEGRILLEARTICLESTAVELO, 0), 0u) << *updates;
  EXPECT_EQ(Count(bo, "article_scans"), "1");
  EXPECT_FALSE(desk.Next(0));
  EXPECT_TRUE(WaitFor([&] { return bo.Output().find("dropped: replayed") != std::string::npos; }))
      << bo.Output();
}

// During a rotation the file holds the new key first and the old one until a day: a desk on
// either is served, and answered with the key it sealed with.
TEST(KeyedBackOfficeRotation, DesksOnTheOldAndTheNewKeyAreEachAnsweredWithTheirOwn) {
  QTemporaryDir dir;
  const TSiteKeys both = NewKeys({"", "2999-12-31"});
  TSiteKeys oldOnly, newOnly;
  oldOnly.Keys().push_back(both.Keys()[1]);
  newOnly.Keys().push_back(both.Keys()[0]);
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path(), {"--key-file", QString::fromStdString(WriteKeys(dir, both))}));
  TDeskSocket oldDesk, newDesk;
  TDeskSeal oldSeal(oldOnly, "00000000000000a1"), newSeal(newOnly, "00000000000000a2");
  const std::string ask = std::string(CMD_INFOFACTURE) + ";FA99999";
  for (auto [desk, seal, keys] :
       {std::tuple{&oldDesk, &oldSeal, &oldOnly}, std::tuple{&newDesk, &newSeal, &newOnly}}) {
    ASSERT_TRUE(desk->Send(bo.gestion, (*seal)(ask)));
    std::string keyId;
    EXPECT_EQ(OpenReply(*keys, desk->Next(), &keyId), ask + ";;;FACTURE INCONNUE;0");
    EXPECT_EQ(keyId, keys->Keys()[0].Id);
  }
}

// The key file read again on SIGHUP: a key added is accepted at once; a file made unusable
// leaves the keys before in use.
TEST(KeyedBackOfficeReload, SighupReadsTheKeyFileAgain) {
  QTemporaryDir dir;
  const TSiteKeys first = NewKeys();
  const std::string path = WriteKeys(dir, first);
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path(), {"--key-file", QString::fromStdString(path)}));
  TSiteKeys second = NewKeys();
  TDeskSocket desk;
  TDeskSeal seal(second);
  const std::string ask = std::string(CMD_INFOFACTURE) + ";FA99999";
  ASSERT_TRUE(desk.Send(bo.gestion, seal(ask)));
  EXPECT_EQ(desk.Next(), std::string(CONST_AUTH_REFUSAL));

  TSiteKeys rotated = second;
  TSiteKey old = first.Keys()[0];
  ASSERT_TRUE(MakeSiteKey(old.Bytes, "2999-12-31", old));
  rotated.Keys().push_back(old);
  WriteKeys(dir, rotated);
  ::kill(static_cast<pid_t>(bo.Pid()), SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return bo.Output().find("site key read again") != std::string::npos; }))
      << bo.Output();
  ASSERT_TRUE(desk.Send(bo.gestion, seal(ask)));
  EXPECT_EQ(OpenReply(second, desk.Next()), ask + ";;;FACTURE INCONNUE;0");

  std::ofstream(path) << "not a key\n";
  ::kill(static_cast<pid_t>(bo.Pid()), SIGHUP);
  ASSERT_TRUE(WaitFor([&] {
    return bo.Output().find("site key not read again") != std::string::npos;
  })) << bo.Output();
  ASSERT_TRUE(desk.Send(bo.gestion, seal(ask)));
  EXPECT_EQ(OpenReply(second, desk.Next()), ask + ";;;FACTURE INCONNUE;0");
  EXPECT_TRUE(bo.Running());
}

// A key file asked for and unusable stops the start with the reason: the back office never
// runs without the key it was told to use.
TEST(KeyedBackOfficeStart, AnUnusableKeyFileStopsTheStartWithTheReason) {
  QTemporaryDir dir;
  const std::string good = WriteKeys(dir, NewKeys(), "good.key");
  const std::string open = WriteKeys(dir, NewKeys(), "open.key");
  chmod(open.c_str(), 0644);
  const std::string bad = dir.filePath("bad.key").toStdString();
  std::ofstream(bad) << "0123\n";
  chmod(bad.c_str(), 0600);
  const std::string expired = WriteKeys(dir, NewKeys({"2020-01-01"}), "expired.key");
  const std::vector<std::pair<std::string, std::string>> cases{
      {dir.filePath("missing.key").toStdString(), "No such file"},
      {open, "others may read or write it"},
      {bad, "line 1: expected a key of 64 hexadecimal digits"},
      {expired, "past its day"},
  };
  for (const auto& [file, why] : cases) {
    QProcess p;
    p.start(QString::fromUtf8(TAVELO_BACKOFFICE_BIN),
            {"--data", dir.filePath("data"), "--articles-port", "0", "--gestion-port", "0",
             "--compta-port", "0", "--key-file", QString::fromStdString(file)});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1) << file;
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_NE(err.find(why), std::string::npos) << err;
    EXPECT_EQ(p.readAllStandardOutput().toStdString().find("LISTENING"), std::string::npos);
  }
  // The good one starts, with its sender id and epoch kept in the data directory.
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.filePath("data"), {"--key-file", QString::fromStdString(good)}));
  bo.Stop();
  std::ifstream id(dir.filePath("data/backoffice-id").toStdString());
  std::string sender;
  std::getline(id, sender);
  EXPECT_EQ(sender.size(), 16u);
  std::ifstream epoch(dir.filePath("data/auth-epoch").toStdString());
  int64_t e = 0;
  epoch >> e;
  EXPECT_GE(e, WallMs() / 1000 - 600);
}

// Without a key, as with one: a host that sends hundreds of requests, served or malformed,
// writes a bounded number of lines (the budget of a minute), while every request is still
// served and recorded, and another desk's lines are all there.
TEST(BackOfficeLogFlood, LinesAboutOneAddressAreBoundedAndNothingElseIsLost) {
  QTemporaryDir dir;
  TBackOffice bo;
  ASSERT_TRUE(bo.Start(dir.path()));
  TDeskSocket flood("127.0.0.2"), desk("127.0.0.1");
  constexpr int kEach = 300;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(flood.Send(bo.articles, EnvelopeWhole(CMD_ARTICLESCAN, "3295450")));
    ASSERT_TRUE(flood.Send(bo.articles, "INFOFACTURE/not-numbered;FA1"));
    ASSERT_TRUE(flood.Send(bo.articles, "no separator"));
    if (i % 50 == 0) usleep(2000);  // let it read
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(desk.Send(bo.articles, EnvelopeWhole(CMD_UPDATEGRILLEARTICLESTAVELO, "")));
    ASSERT_TRUE(desk.Next());
  }
  ASSERT_TRUE(WaitFor([&] { return Count(bo, "article_scans") == std::to_string(kEach); }))
      << Count(bo, "article_scans");
  bo.Stop();
  size_t floodLines = 0, deskLines = 0;
  std::istringstream lines(bo.log);
  for (std::string line; std::getline(lines, line);) {
    floodLines += line.find(" 127.0.0.2:") != std::string::npos;
    deskLines += line.find(" 127.0.0.1:") != std::string::npos;
  }
  EXPECT_LE(floodLines, static_cast<size_t>(CONST_BO_LOG_LINES_PER_ADDRESS) + 1) << bo.log;
  EXPECT_GE(floodLines, static_cast<size_t>(CONST_BO_LOG_LINES_PER_ADDRESS));
  EXPECT_EQ(deskLines, 3u);
}

}  // namespace

TAVELO_QT_TEST_MAIN()
