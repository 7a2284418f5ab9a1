#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "lsite_key_unit.h"

namespace {

constexpr int64_t kDayMs = 86400000;
// 2027-01-31 00:00 UTC.
constexpr int64_t kJan31Ms = int64_t{20849} * kDayMs;

const std::string kHexA(64, 'a');
const std::string kHexB = std::string(62, '0') + "1f";

TSiteKeys Keys(const std::string& Text) {
  TSiteKeys k;
  std::string error;
  EXPECT_TRUE(k.Parse(Text, error)) << error;
  return k;
}

TEST(SiteKeyFile, ReadsKeysWithTheirLastDay) {
  const TSiteKeys k = Keys("# comment\n\n" + kHexB + "\n  " + kHexA + "  until 2027-01-31\r\n");
  ASSERT_EQ(k.Keys().size(), 2u);
  EXPECT_EQ(k.Keys()[0].Bytes[31], 0x1f);
  EXPECT_EQ(k.Keys()[0].Bytes[30], 0x00);
  EXPECT_EQ(k.Keys()[1].UntilText, "2027-01-31");
  // Accepted to the last ms of the day, refused from the next one.
  EXPECT_NE(k.Find(k.Keys()[1].Id, kJan31Ms + kDayMs - 1), nullptr);
  EXPECT_EQ(k.Find(k.Keys()[1].Id, kJan31Ms + kDayMs), nullptr);
  EXPECT_EQ(k.Find(k.Keys()[0].Id, kJan31Ms + 1000 * kDayMs), &k.Keys()[0]);
  // The text written back reads the same.
  const TSiteKeys again = Keys(k.Format());
  ASSERT_EQ(again.Keys().size(), 2u);
  EXPECT_EQ(again.Keys()[1].Id, k.Keys()[1].Id);
  EXPECT_EQ(again.Keys()[1].UntilEndMs, k.Keys()[1].UntilEndMs);
}

TEST(SiteKeyFile, TheSendKeyIsTheFirstStillValid) {
  const TSiteKeys k = Keys(kHexA + " until 2027-01-31\n" + kHexB + "\n");
  EXPECT_EQ(k.SendKey(kJan31Ms), &k.Keys()[0]);
  EXPECT_EQ(k.SendKey(kJan31Ms + kDayMs), &k.Keys()[1]);
  const TSiteKeys old = Keys(kHexA + " until 2027-01-31\n");
  EXPECT_EQ(old.SendKey(kJan31Ms + kDayMs), nullptr);
}

TEST(SiteKeyFile, RefusesWhatIsNotAKeyFile) {
  const struct {
    std::string Text;
    std::string Why;
  } cases[] = {
      {"", "no key"},
      {"# only a comment\n", "no key"},
      {kHexA.substr(1) + "\n", "line 1"},
      {kHexA + "0\n", "line 1"},
      {"#\n" + std::string(63, 'a') + "g\n", "line 2"},
      {kHexA + " until 2027-02-29\n", "not a day"},
      {kHexA + " until 2027-13-01\n", "not a day"},
      {kHexA + " until\n", "line 1"},
      {kHexA + " after 2027-01-01\n", "line 1"},
      {kHexA + "\n" + kHexA + "\n" + kHexA + "\n" + kHexA + "\n" + kHexB + "\n", "more than 4"},
  };
  for (const auto& c : cases) {
    TSiteKeys k;
    std::string error;
    EXPECT_FALSE(k.Parse(c.Text, error)) << c.Text;
    EXPECT_NE(error.find(c.Why), std::string::npos) << c.Text << " -> " << error;
    EXPECT_TRUE(k.Empty());
  }
  TSiteKeys leap;
  std::string error;
  EXPECT_TRUE(leap.Parse(kHexA + " until 2028-02-29\n", error)) << error;
}

TEST(SiteKeyFile, RefusesAFileOthersMayRead) {
  const std::string path = "site-key-test.key";
  std::ofstream(path) << kHexA << "\n";
  TSiteKeys k;
  std::string error;
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_FALSE(k.Load(path, error));
  EXPECT_NE(error.find("others"), std::string::npos) << error;
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(k.Load(path, error)) << error;
  EXPECT_FALSE(k.Load("no-such.key", error));
  std::remove(path.c_str());
}

TEST(SiteKeyId, NamesTheKeyWithoutShowingIt) {
  const TSiteKeys k = Keys(kHexA + "\n" + kHexB + "\n");
  EXPECT_EQ(k.Keys()[0].Id.size(), 8u);
  EXPECT_NE(k.Keys()[0].Id, k.Keys()[1].Id);
  EXPECT_NE(kHexA.find(k.Keys()[0].Id), 0u);
  EXPECT_NE(NewSiteKeyBytes(), NewSiteKeyBytes());
}

const std::string kSender = "0123456789abcdef";

TEST(SealedDatagram, OpensWhatItSealed) {
  const TSiteKeys k = Keys(kHexA + "\n");
  const std::string inner = "INFOFACTURE/0123456789abcdef/7;FA37160;with;semicolons";
  const std::string d = SealDatagram(k.Keys()[0], TAuthRole::Station, kSender, 5, 9, inner);
  EXPECT_EQ(d.rfind("TAVELOAUTH1;s;" + k.Keys()[0].Id + ";" + kSender + ";5;9;", 0), 0u) << d;
  EXPECT_LE(d.size(), inner.size() + CONST_AUTH_OVERHEAD);
  const TOpened o = OpenDatagram(k, TAuthRole::Station, d, kJan31Ms);
  ASSERT_EQ(o.Result, TOpenResult::Ok);
  EXPECT_EQ(o.Inner, inner);
  EXPECT_EQ(o.Header.Sender, kSender);
  EXPECT_EQ(o.Header.Epoch, 5);
  EXPECT_EQ(o.Header.Seq, 9);
  EXPECT_EQ(o.Key, &k.Keys()[0]);
}

TEST(SealedDatagram, DropsEverythingItCannotVerify) {
  const TSiteKeys k = Keys(kHexA + "\n" + kHexB + " until 2027-01-31\n");
  const std::string inner = "ADDBARCODE/0123456789abcdef/3/1700000000000;3273112,3401355021509";
  const std::string good = SealDatagram(k.Keys()[0], TAuthRole::Station, kSender, 5, 9, inner);
  const std::string head = "TAVELOAUTH1;s;" + k.Keys()[0].Id + ";" + kSender + ";";
  const std::string mac = good.substr(head.size() + 4, 64);
  auto flip = [&](size_t At) {
    std::string d = good;
    d[At] = d[At] == '1' ? '2' : '1';
    return d;
  };
  const struct {
    std::string Datagram;
    TOpenResult Expected;
    int64_t NowMs;
    TAuthRole Receiver = TAuthRole::Station;
  } cases[] = {
      {"ADDBARCODE;3273112,3401355021509", TOpenResult::NotSealed, kJan31Ms},
      {"TAVELOAUTH1", TOpenResult::NotSealed, kJan31Ms},
      {"TAVELOAUTH1X;s", TOpenResult::NotSealed, kJan31Ms},
      {"TAVELOAUTH1;REFUSE", TOpenResult::Refusal, kJan31Ms},
      {head + "5;9;" + mac + ";", TOpenResult::Malformed, kJan31Ms},  // nothing inside
      {head + "5;9;" + mac, TOpenResult::Malformed, kJan31Ms},
      {head + "05;9;" + mac + ";" + inner, TOpenResult::Malformed, kJan31Ms},
      {head + "5;0;" + mac + ";" + inner, TOpenResult::Malformed, kJan31Ms},
      {head + "5;9223372036854775808;" + mac + ";" + inner, TOpenResult::Malformed, kJan31Ms},
      {head + "5;9;" + mac.substr(1) + ";" + inner, TOpenResult::Malformed, kJan31Ms},
      {"TAVELOAUTH1;x;" + good.substr(14), TOpenResult::Malformed, kJan31Ms},
      {"TAVELOAUTH1;s;" + k.Keys()[0].Id + ";0123456789ABCDEF;" + good.substr(head.size()),
       TOpenResult::Malformed, kJan31Ms},
      {flip(good.size() - 1), TOpenResult::BadMac, kJan31Ms},           // the inner datagram
      {flip(head.size() + 2), TOpenResult::BadMac, kJan31Ms},           // the sequence number
      {flip(head.size() - 2), TOpenResult::BadMac, kJan31Ms},           // the sender
      {flip(head.size() + 4 + 63), TOpenResult::BadMac, kJan31Ms},      // the code's last digit
      {good, TOpenResult::WrongRole, kJan31Ms, TAuthRole::BackOffice},  // a station's, to a station
      {SealDatagram(k.Keys()[1], TAuthRole::Station, kSender, 5, 9, inner), TOpenResult::Ok,
       kJan31Ms},
      {SealDatagram(k.Keys()[1], TAuthRole::Station, kSender, 5, 9, inner), TOpenResult::UnknownKey,
       kJan31Ms + kDayMs},  // the old key, past its day
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenDatagram(k, c.Receiver, c.Datagram, c.NowMs).Result, c.Expected)
        << c.Datagram.substr(0, 120);
  }
  // A key the receiver does not hold.
  const TSiteKeys stranger = Keys(std::string(64, '7') + "\n");
  EXPECT_EQ(OpenDatagram(k, TAuthRole::Station,
                         SealDatagram(stranger.Keys()[0], TAuthRole::Station, kSender, 5, 9, inner),
                         kJan31Ms)
                .Result,
            TOpenResult::UnknownKey);
}

TEST(ReplayWindow, AcceptsEachSequenceNumberOnceWithinTheWindow) {
  TReplayWindow w;
  EXPECT_TRUE(w.Accept(3, 2000));
  EXPECT_FALSE(w.Accept(3, 2000));
  EXPECT_TRUE(w.Accept(3, 2000 - 1023));  // the oldest the window holds
  EXPECT_FALSE(w.Accept(3, 2000 - 1023));
  EXPECT_FALSE(w.Accept(3, 2000 - 1024));  // below it
  EXPECT_FALSE(w.Accept(3, 0));
  EXPECT_FALSE(w.Accept(2, 5000));  // an earlier run
  // Moving up keeps what was seen at every shift width.
  for (int64_t step : {1, 63, 64, 65, 130, 1023}) {
    TReplayWindow v;
    ASSERT_TRUE(v.Accept(1, 100));
    ASSERT_TRUE(v.Accept(1, 99));
    ASSERT_TRUE(v.Accept(1, 100 + step));
    EXPECT_FALSE(v.Accept(1, 100)) << step;
    EXPECT_FALSE(v.Accept(1, 99)) << step;
    EXPECT_EQ(v.Accept(1, 98), step + 2 < 1024) << step;  // unseen: accepted while inside
    EXPECT_FALSE(v.Accept(1, 100 + step)) << step;
  }
  TReplayWindow far;
  ASSERT_TRUE(far.Accept(1, 10));
  ASSERT_TRUE(far.Accept(1, 10 + 5000));
  EXPECT_FALSE(far.Accept(1, 10));
  EXPECT_TRUE(far.Accept(1, 5009));
  // A new run starts a new window, where the old numbers are new again.
  EXPECT_TRUE(far.Accept(2, 10));
  EXPECT_FALSE(far.Accept(2, 10));
  EXPECT_TRUE(far.Accept(2, 9));
}

TEST(ReplayGuard, KeepsOneWindowPerSenderAndForgetsTheLeastRecent) {
  TReplayGuard g(2);
  EXPECT_TRUE(g.Accept("a", 1, 1));
  EXPECT_TRUE(g.Accept("b", 1, 1));
  EXPECT_FALSE(g.Accept("a", 1, 1));
  EXPECT_TRUE(g.Accept("a", 1, 2));  // a used last: b goes when c comes
  EXPECT_TRUE(g.Accept("c", 1, 1));
  EXPECT_EQ(g.Senders(), 2u);
  EXPECT_FALSE(g.Accept("a", 1, 2));
  EXPECT_TRUE(g.Accept("b", 1, 1));  // forgotten, so new again
}

TEST(SealerTest, NumbersItsDatagramsAndSealsWithTheSendKey) {
  const TSiteKeys k = Keys(kHexA + " until 2027-01-31\n" + kHexB + "\n");
  TSealer s(k, TAuthRole::BackOffice, kSender, 42);
  const auto first = s.Seal("X;1", kJan31Ms);
  const auto second = s.Seal("X;2", kJan31Ms + kDayMs);
  ASSERT_TRUE(first && second);
  const TOpened a = OpenDatagram(k, TAuthRole::BackOffice, *first, kJan31Ms);
  const TOpened b = OpenDatagram(k, TAuthRole::BackOffice, *second, kJan31Ms + kDayMs);
  ASSERT_EQ(a.Result, TOpenResult::Ok);
  ASSERT_EQ(b.Result, TOpenResult::Ok);
  EXPECT_EQ(a.Header.Seq, 1);
  EXPECT_EQ(b.Header.Seq, 2);
  EXPECT_EQ(a.Header.Epoch, 42);
  EXPECT_EQ(a.Key, &k.Keys()[0]);
  EXPECT_EQ(b.Key, &k.Keys()[1]);  // the first is past its day
  // Answering with the key a request used.
  const auto third = s.Seal("X;3", kJan31Ms, &k.Keys()[1]);
  EXPECT_EQ(OpenDatagram(k, TAuthRole::BackOffice, *third, kJan31Ms).Key, &k.Keys()[1]);
  const TSiteKeys old = Keys(kHexA + " until 2027-01-31\n");
  TSealer none(old, TAuthRole::Station, kSender, 1);
  EXPECT_FALSE(none.Seal("X;1", kJan31Ms + kDayMs));
}

TEST(AuthEpoch, GrowsAtEachStartAndWithTheClock) {
  const std::string path = "auth-epoch-test.txt";
  std::remove(path.c_str());
  std::string error;
  const int64_t first = ReserveAuthEpoch(path, 1000, error);
  const int64_t second = ReserveAuthEpoch(path, 1000, error);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(ReserveAuthEpoch(path, 5'000'000, error), 5000);
  EXPECT_EQ(ReserveAuthEpoch(path, 1000, error), 5001);  // a clock set back
  EXPECT_TRUE(error.empty()) << error;
  std::remove(path.c_str());
  EXPECT_EQ(ReserveAuthEpoch("no-such-dir/epoch", 7'000'000, error), 7000);
  EXPECT_FALSE(error.empty());
}

TEST(PerSourceLimit, OneAMinutePerSourceWithTheCountHeld) {
  TPerSourceLimit l(60000, 2);
  int64_t held = -1;
  EXPECT_TRUE(l.Allow("10.0.0.5", 0, held));
  EXPECT_EQ(held, 0);
  EXPECT_FALSE(l.Allow("10.0.0.5", 1, held));
  EXPECT_FALSE(l.Allow("10.0.0.5", 59999, held));
  EXPECT_TRUE(l.Allow("10.0.0.6", 59999, held));  // another source is its own
  EXPECT_TRUE(l.Allow("10.0.0.5", 60000, held));
  EXPECT_EQ(held, 2);
  EXPECT_FALSE(l.Allow("10.0.0.5", 60001, held));
  // A third source when full: the quiet one goes, the busy one keeps its minute.
  EXPECT_TRUE(l.Allow("10.0.0.7", 119999, held));
  EXPECT_FALSE(l.Allow("10.0.0.5", 119999, held));
  EXPECT_TRUE(l.Allow("10.0.0.6", 119999, held));  // forgotten, so new again
  EXPECT_EQ(held, 0);
}

}  // namespace
