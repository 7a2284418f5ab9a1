// The back office's gate for the site key, without sockets: what passes, what is dropped and
// counted, when a refusal and a log line are due (per address, per server, at the edges of
// their periods), and the replay window moved only by verified datagrams. Also the line budget
// per sender address, and the sender id kept in the data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth_gate.h"
#include "log_budget.h"
#include "temp_dir.h"

namespace {

constexpr int64_t kWall = 1797000000000;  // 2026-12-11, before every key's day here
constexpr const char* kDesk = "0123456789abcdef";

TSiteKeys Keys(std::vector<std::string> Untils = {""}) {
  TSiteKeys k;
  for (const std::string& u : Untils) {
    TSiteKey key;
    EXPECT_TRUE(MakeSiteKey(NewSiteKeyBytes(), u, key));
    k.Keys().push_back(key);
  }
  return k;
}

struct TGateFixture {
  explicit TGateFixture(TSiteKeys K = Keys())
      : keys(K), gate(std::move(K), "00000000000000b0", 5) {}
  std::string Seal(const std::string& Inner, int64_t Seq, const TSiteKey* Key = nullptr,
                   TAuthRole Role = TAuthRole::Station, int64_t Epoch = 100) {
    return SealDatagram(Key ? *Key : keys.Keys()[0], Role, kDesk, Epoch, Seq, Inner);
  }
  TSiteKeys keys;
  TBoAuthGate gate;
};

TEST(BoAuthGate, SealedDatagramsPassWithTheirKeyAndTheRestIsDroppedForItsReason) {
  TGateFixture f(Keys({"", "2027-01-10"}));
  const TSiteKey& second = f.keys.Keys()[1];
  // Inner points into the datagram: it is kept while the result is read.
  const std::string sealed = f.Seal("INFOFACTURE;FA1", 1, &second);
  const TBoGateResult ok = f.gate.Check(sealed, "127.0.0.1", 1, kWall, 0);
  ASSERT_TRUE(ok.Pass);
  EXPECT_EQ(ok.Inner, "INFOFACTURE;FA1");
  EXPECT_EQ(ok.KeyId, second.Id) << "answered with the key it was sealed with";
  EXPECT_FALSE(ok.Refuse);
  EXPECT_TRUE(ok.LogLine.empty());

  std::string badCode = f.Seal("ARTICLESCAN;1", 2);
  badCode[60] = badCode[60] == 'a' ? 'b' : 'a';
  const TSiteKeys other = Keys();
  struct TCase {
    std::string Datagram;
    TBoGateDrop Why;
    std::string Line;
  };
  const std::vector<TCase> cases{
      {"ARTICLESCAN;3295450", TBoGateDrop::NotSealed, "not sealed"},
      {"TAVELOAUTH1;REFUSE", TBoGateDrop::NotSealed, "not sealed"},
      {"TAVELOAUTH1;s;1234", TBoGateDrop::Malformed, "malformed seal"},
      {f.Seal("ARTICLESCAN;1", 3, &other.Keys()[0]), TBoGateDrop::UnknownKey,
       "unknown or expired key"},
      {badCode, TBoGateDrop::BadMac, "wrong code"},
      {f.Seal("ARTICLESCAN;1", 4, nullptr, TAuthRole::BackOffice), TBoGateDrop::WrongRole,
       "sealed by a back office"},
      {f.Seal("INFOFACTURE;FA1", 1, &second), TBoGateDrop::Replay, "replayed"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each from its own address: its first drop is logged, and refused unless a replay.
    const std::string address = "10.0.0." + std::to_string(i + 1);
    const TBoGateResult r = f.gate.Check(cases[i].Datagram, address, 0, kWall, 0);
    EXPECT_FALSE(r.Pass) << i;
    EXPECT_EQ(r.Drop, cases[i].Why) << i;
    EXPECT_EQ(r.Refuse, cases[i].Why != TBoGateDrop::Replay) << i;
    EXPECT_NE(r.LogLine.find("dropped: " + cases[i].Line), std::string::npos) << r.LogLine;
    EXPECT_EQ(f.gate.Dropped(cases[i].Why),
              cases[i].Why == TBoGateDrop::NotSealed ? 1u + (i == 1) : 1u)
        << i;
  }
  EXPECT_EQ(f.gate.DroppedTotal(), cases.size());
  EXPECT_EQ(f.gate.Passed(), 1u);
}

// The old key during a rotation is accepted up to the end of its day (UTC), not a ms after.
TEST(BoAuthGate, AKeyIsAcceptedUpToTheEndOfItsDay) {
  TGateFixture f(Keys({"", "2027-01-10"}));
  const int64_t end = f.keys.Keys()[1].UntilEndMs;
  ASSERT_EQ(end, 1799625600000);  // 2027-01-11 00:00 UTC
  EXPECT_TRUE(f.gate.Check(f.Seal("A;1", 1, &f.keys.Keys()[1]), "a", 0, end - 1, 0).Pass);
  const TBoGateResult late = f.gate.Check(f.Seal("A;1", 2, &f.keys.Keys()[1]), "a", 0, end, 0);
  EXPECT_EQ(late.Drop, TBoGateDrop::UnknownKey);
  EXPECT_TRUE(f.gate.Check(f.Seal("A;1", 3), "a", 0, end, 0).Pass) << "the new key goes on";
  // Its replies too: a reply owed on the old key is not sealed once the key has ended.
  EXPECT_FALSE(f.gate.Seal("A;OK", f.keys.Keys()[1].Id, end - 1).empty());
  EXPECT_TRUE(f.gate.Seal("A;OK", f.keys.Keys()[1].Id, end).empty());
}

// A forged datagram with a high sequence number, a wrong code or another key must not move
// the sender's window: the desk's next genuine datagrams still pass.
TEST(BoAuthGate, OnlyVerifiedDatagramsMoveTheReplayWindow) {
  TGateFixture f;
  const TSiteKeys other = Keys();
  ASSERT_TRUE(f.gate.Check(f.Seal("A;1", 1), "a", 0, kWall, 0).Pass);
  std::string forged = f.Seal("A;1", 5000);
  forged[70] = forged[70] == 'a' ? 'b' : 'a';
  EXPECT_EQ(f.gate.Check(forged, "a", 0, kWall, 0).Drop, TBoGateDrop::BadMac);
  EXPECT_FALSE(f.gate.Check(f.Seal("A;1", 6000, &other.Keys()[0]), "a", 0, kWall, 0).Pass);
  // Had either moved the window to 5000 or 6000, 2 would be below it now.
  EXPECT_TRUE(f.gate.Check(f.Seal("A;1", 2), "a", 0, kWall, 0).Pass);
  // A higher epoch with the right code starts a new window.
  EXPECT_TRUE(
      f.gate.Check(f.Seal("A;1", 1, nullptr, TAuthRole::Station, 999), "b", 0, kWall, 0).Pass);
  // Epoch 999 is now the desk's: its run 100 is over, replays of it are refused.
  EXPECT_EQ(f.gate.Check(f.Seal("A;1", 3), "a", 0, kWall, 0).Drop, TBoGateDrop::Replay);
  EXPECT_TRUE(
      f.gate.Check(f.Seal("A;1", 2, nullptr, TAuthRole::Station, 999), "a", 0, kWall, 0).Pass);
  // Within the window, out of order, each once.
  for (int64_t seq : {10, 4, 3})
    EXPECT_TRUE(
        f.gate.Check(f.Seal("A;1", seq, nullptr, TAuthRole::Station, 999), "a", 0, kWall, 0).Pass)
        << seq;
  EXPECT_FALSE(
      f.gate.Check(f.Seal("A;1", 4, nullptr, TAuthRole::Station, 999), "a", 0, kWall, 0).Pass);
}

// Refusals: one a second per address and per server; log lines: one a minute per address,
// with the count of the datagrams dropped since the line before.
TEST(BoAuthGate, RefusalsAndLinesAreBoundedPerAddressAtTheEdgesOfTheirPeriods) {
  TGateFixture f;
  const auto check = [&](const std::string& Address, size_t Server, int64_t Mono) {
    return f.gate.Check("ARTICLESCAN;1", Address, Server, kWall, Mono);
  };
  TBoGateResult r = check("a", 0, 10000);
  EXPECT_TRUE(r.Refuse);
  EXPECT_FALSE(r.LogLine.empty());
  EXPECT_TRUE(check("a", 1, 10000).Refuse) << "another server's desk link is told too";
  EXPECT_TRUE(check("b", 0, 10000).Refuse) << "another address";
  EXPECT_FALSE(check("a", 0, 10999).Refuse);
  EXPECT_TRUE(check("a", 0, 11000).Refuse);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(check("a", 0, 20000 + i).LogLine.empty());
  r = check("a", 0, 69999);
  EXPECT_TRUE(r.LogLine.empty());
  r = check("a", 0, 70000);
  // Held in the minute: a's datagrams on both servers after the first line, 104 of them.
  EXPECT_NE(r.LogLine.find("; 104 more dropped from this address in the minute before"),
            std::string::npos)
      << r.LogLine;
  // An address gone quiet: its last minute's count is told once the minute is over.
  for (int i = 0; i < 7; ++i) check("a", 0, 70001 + i);
  EXPECT_TRUE(f.gate.QuietAddresses(129999).empty());
  const auto quiet = f.gate.QuietAddresses(130000);
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0], (std::pair<std::string, int64_t>{"a", 7}));
  EXPECT_EQ(f.gate.LogAddresses(), 0u) << "b's minute ended without a drop held: forgotten";
}

TEST(BoAuthGate, RepliesAreSealedByTheBackOfficeWithItsIdEpochAndNextNumbers) {
  TGateFixture f;
  const std::string id = f.keys.Keys()[0].Id;
  for (int64_t seq = 1; seq <= 2; ++seq) {
    const std::string sealed = f.gate.Seal("INFOFACTURE;FA1;...", id, kWall);
    const TOpened o = OpenDatagram(f.keys, TAuthRole::BackOffice, sealed, kWall);
    ASSERT_EQ(o.Result, TOpenResult::Ok);
    EXPECT_EQ(o.Inner, "INFOFACTURE;FA1;...");
    EXPECT_EQ(o.Header.Sender, "00000000000000b0");
    EXPECT_EQ(o.Header.Epoch, 5);
    EXPECT_EQ(o.Header.Seq, seq);
  }
  EXPECT_TRUE(f.gate.Seal("X;1", "00000000", kWall).empty()) << "a key the file does not hold";
  f.gate.SetKeys(Keys());
  EXPECT_TRUE(f.gate.Seal("X;1", id, kWall).empty()) << "a key the file no longer holds";
}

TEST(BoLineBudget, LinesPerAddressUpToTheBudgetThenOneCountAtTheNextWindow) {
  TBoLineBudget budget(3, 1000, 2);
  int64_t held = -1;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.Allow("a", 100 + i, held));
  EXPECT_EQ(held, 0);
  EXPECT_FALSE(budget.Allow("a", 200, held));
  EXPECT_FALSE(budget.Allow("a", 1099, held));
  EXPECT_TRUE(budget.Allow("b", 1099, held)) << "another address has its own budget";
  EXPECT_TRUE(budget.Allow("a", 1100, held));
  EXPECT_EQ(held, 2) << "told once, with the next line";
  EXPECT_TRUE(budget.Allow("a", 1101, held));
  EXPECT_EQ(held, 0);
  // An address gone quiet: its count is given by Expired once its window ends.
  for (int i = 0; i < 5; ++i) budget.Allow("b", 1200, held);
  EXPECT_TRUE(budget.Expired(2098).empty());
  const auto expired = budget.Expired(2100);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0], (std::pair<std::string, int64_t>{"b", 3}));
  EXPECT_EQ(budget.Addresses(), 0u) << "a's window ended too: forgotten";
}

TEST(BoLineBudget, BoundedInAddressesKeepingThoseWithCountsLongest) {
  TBoLineBudget budget(1, 60000, 2);
  int64_t held = 0;
  budget.Allow("a", 0, held);
  budget.Allow("a", 1, held);  // held 1
  budget.Allow("b", 2, held);
  EXPECT_TRUE(budget.Allow("c", 3, held));
  EXPECT_EQ(budget.Addresses(), 2u);
  EXPECT_FALSE(budget.Allow("a", 4, held)) << "a, with a count held, was kept";
}

TEST(BoSenderId, DrawnOnceThenKeptInTheDataDirectory) {
  TTempDir temp("bo_sender");
  const std::filesystem::path dir = temp.Path();
  std::string id, again, error;
  ASSERT_TRUE(BoLoadSenderId(dir.string(), id, error)) << error;
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_TRUE(BoLoadSenderId(dir.string(), again, error));
  EXPECT_EQ(again, id);
  std::ofstream(dir / CONST_BO_SENDER_ID_FILENAME) << "0123456789ABCDEF\n";
  EXPECT_FALSE(BoLoadSenderId(dir.string(), again, error));
  EXPECT_NE(error.find("not 16 lower-case hexadecimal digits"), std::string::npos) << error;
}

}  // namespace
