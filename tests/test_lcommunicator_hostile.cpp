// Server link under hostile replies: malformed envelopes for every command word, huge and
// binary datagrams, parts that never complete or would make memory grow, and two long replies
// with the same word and part count. The link delivers only well-formed replies to what it asked
// and keeps working.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "link_test_world.h"
#include "ltrace_unit.h"

namespace {

using Reply = std::pair<std::string, std::string>;

const std::vector<std::string> kWords{CMD_GRILLEARTICLESTAVELO, CMD_UPDATEGRILLEARTICLESTAVELO,
                                      CMD_ADDBARCODE,           CMD_ARTICLESCAN,
                                      CMD_ARTICLESCANSTOCK,     CMD_ADDCIP13,
                                      CMD_INFOFACTURE,          CMD_LISTEFACTURESPOURCONTROLESTOCK,
                                      CMD_ADDLOTETPEREMPTION,   CMD_FILTREFACTURESDEJAENREGISTREES};

const std::string kBinary("\x00\xff\x01\x7f\x80\r\n\t", 8);

// Replies as "Id (size) first bytes", to show a mismatch without printing 60 kB.
std::vector<std::string> Shown(const std::vector<Reply>& Replies) {
  std::vector<std::string> out;
  for (const Reply& r : Replies)
    out.push_back(r.first + " (" + std::to_string(r.second.size()) + ") " + r.second.substr(0, 24));
  return out;
}

std::string Text(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

class HostileLink : public TScriptedLinkTest {
 protected:
  void SetUp() override {
    TScriptedLinkTest::SetUp();
    Remake();
  }
  // A fresh link on the same component, with no reply recorded.
  void Remake() {
    link.reset();
    replies.clear();
    std::set<std::string> words(kWords.begin(), kWords.end());
    words.insert(kBinary);
    NewLink().SetReplyWords(words);
  }
  // Asks Word (once the word is quiet) and lets the request leave.
  void Ask(const std::string& Word) {
    clock.tick += CONST_REPLY_SETTLE_MS;
    comp.sent.clear();
    link->SendWithLengthManagement("FA37160", Word);
    SendTimer().Tick();
    ASSERT_EQ(comp.sent, std::vector<std::string>{Word + ";FA37160"});
  }
  void Feed(const std::vector<std::string>& Datagrams) {
    for (const std::string& d : Datagrams) comp.Deliver(d);
    SendTimer().Tick();
  }
  // The link, asking Word (or still asking it), delivers a long reply whole.
  void ExpectUsable(const std::string& Word) {
    replies.clear();
    if (!link->Awaits(Word)) Ask(Word);
    const std::string payload = Text(2 * CONST_MESSAGE_MAX_SIZE + 7, 'a');
    Feed(EnvelopeDatagrams(Word, payload));
    EXPECT_EQ(Shown(replies), Shown({{Word, payload}})) << Word;
    EXPECT_TRUE(replies.size() == 1 && replies[0].second == payload) << Word;
    EXPECT_FALSE(link->Awaits(Word));
  }
};

TEST_F(HostileLink, MalformedPartsOfEveryWordDeliverNothingAndTheLinkGoesOn) {
  for (const std::string& w : kWords) {
    replies.clear();
    Ask(w);
    Feed({w, "partiel", "partiel;", "partiel;;;", "partiel;x;2;" + w + ";a",
          "partiel;1;x;" + w + ";a", "partiel;1;0;" + w + ";a", "partiel;0;1;" + w + ";a",
          "partiel;2;1;" + w + ";a", "partiel;-1;2;" + w + ";a", "partiel;+1;2;" + w + ";a",
          "partiel; 1;2;" + w + ";a", "partiel;1;2 ;" + w + ";a", "partiel;1;0x2;" + w + ";a",
          "partiel;1;99999999999;" + w + ";a", "partiel;1;2147483647;" + w + ";a", "partiel;1",
          "partiel;1;2", kBinary});
    EXPECT_EQ(Shown(replies), std::vector<std::string>{}) << w;
    // Parts that never complete: a huge count, a part without its chunk.
    Feed({"partiel;1;3356;" + w + ";" + Text(100, 'k'), "partiel;1;2;" + w});
    EXPECT_EQ(Shown(replies), std::vector<std::string>{}) << w;
    ExpectUsable(w);
  }
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(HostileLink, WholeRepliesOfEveryWordArriveByteForByteWhateverTheirFields) {
  for (const std::string& w : kWords) {
    const std::vector<std::string> payloads{"",
                                            ";;;;;;;",
                                            "FA1",
                                            kBinary,
                                            std::string("a\0b;c", 5),
                                            "\xc3\xa9\xe2\x82\xac;%s%n",
                                            Text(65000, '!')};
    replies.clear();
    for (const std::string& p : payloads) {
      Ask(w);
      comp.Deliver(w + ";" + p);
    }
    std::vector<Reply> want;
    for (const std::string& p : payloads) want.emplace_back(w, p);
    EXPECT_EQ(Shown(replies), Shown(want)) << w;
    EXPECT_TRUE(replies == want) << w;
  }
  // An identifier the servers never use still comes as it is, when asked; no ";" never
  // delivers; an empty identifier is never asked.
  replies.clear();
  Ask(kBinary);
  Feed({";x", std::string(65000, 'W'), kBinary + ";x"});
  Ask(kBinary);
  Feed({"partiel;1;1;" + kBinary + ";y"});
  EXPECT_EQ(replies, (std::vector<Reply>{{kBinary, "x"}, {kBinary, "y"}}));
}

TEST_F(HostileLink, PartsThatWouldOutgrowTheBoundAreDroppedAndMemoryStaysBounded) {
  const std::string chunk(60000, 'z');
  int32_t most = 0;
  Ask(CMD_GRILLEARTICLESTAVELO);
  for (int32_t k = 1; k <= 1300; ++k) {
    comp.Deliver("partiel;" + std::to_string(k) + ";3000;" + CMD_GRILLEARTICLESTAVELO + ";" +
                 chunk);
    most = std::max(most, link->Reassembly(CMD_GRILLEARTICLESTAVELO)->Received());
  }
  EXPECT_TRUE(replies.empty());
  EXPECT_LE(static_cast<size_t>(most) * chunk.size(),
            CONST_MAX_REASSEMBLED_SIZE + 2 * chunk.size());
  ExpectUsable(CMD_GRILLEARTICLESTAVELO);
}

// A long reply that lost a part, then, asked again, another with the same word and part count:
// once the newer one brings a part whose slot holds a different piece, the older one is given
// up, so the newer one arrives whole and nothing mixes the two. (A part of the older one delayed
// past the wait and landing in a slot the newer one has not filled yet is not told apart:
// nothing in the envelope tells them apart.)
TEST_F(HostileLink, ANewerReplyWithTheSameWordReplacesALostOne) {
  const std::string w = CMD_UPDATEGRILLEARTICLESTAVELO;
  const std::string older = Text(2 * CONST_MESSAGE_MAX_SIZE + 5, 'A');
  const std::string newer = Text(2 * CONST_MESSAGE_MAX_SIZE + 5, 'a');
  const std::vector<std::string> o = EnvelopeDatagrams(w, older);
  const std::vector<std::string> n = EnvelopeDatagrams(w, newer);
  ASSERT_EQ(o.size(), 3u);
  struct Case {
    const char* name;
    std::vector<std::string> before, after;  // before and after the request is asked again
  };
  const std::vector<Case> cases{
      {"older lost its last part", {o[0], o[1]}, {n[0], n[1], n[2]}},
      {"older lost its first part", {o[1], o[2]}, {n[1], n[0], n[2]}},
      {"newer comes out of order", {o[0], o[2]}, {n[2], n[1], n[0]}},
      {"duplicates of the newer", {o[0]}, {n[0], n[0], n[1], n[1], n[2]}},
      {"older's part comes late, before the newer's own", {o[0]}, {o[1], n[1], n[0], n[2]}},
  };
  for (const Case& c : cases) {
    Remake();
    Ask(w);
    Feed(c.before);
    clock.tick += CONST_REPLY_WAIT_MS;
    Feed({});
    ASSERT_EQ(comp.sent.size(), 2u) << c.name << ": asked again";
    Feed(c.after);
    EXPECT_EQ(Shown(replies), Shown({{w, newer}})) << c.name;
    EXPECT_TRUE(replies.size() == 1 && replies[0].second == newer) << c.name;
    EXPECT_FALSE(link->Awaits(w)) << c.name;
  }
  // An identical part again is a duplicate, not a new reply.
  Remake();
  Ask(w);
  Feed({o[0], o[0], o[1], o[1], o[2], o[2]});
  EXPECT_TRUE(replies.size() == 1 && replies[0].second == older) << Shown(replies).size();
}

// Seeded random datagrams, half of them shaped like envelopes: nothing crashes, every delivered
// reply has an identifier without ";", and the link still works afterwards.
TEST_F(HostileLink, RandomDatagramsNeverBreakTheLink) {
  std::mt19937 rng(12345);
  Ask(CMD_INFOFACTURE);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const std::vector<std::string> fields{"partiel",       "1",  "2",     "3",    "0", "-1", "x", "",
                                        CMD_INFOFACTURE, "**", kBinary, "99999"};
  for (int i = 0; i < 6000; ++i) {
    std::string d;
    if (pick(2) == 0) {
      const uint32_t len = pick(8) == 0 ? pick(70000) : pick(64);
      for (uint32_t j = 0; j < len; ++j) d.push_back(static_cast<char>(rng()));
    } else {
      const uint32_t count = 1 + pick(6);
      for (uint32_t j = 0; j < count; ++j) {
        if (j) d.push_back(';');
        d += fields[pick(static_cast<uint32_t>(fields.size()))];
      }
    }
    comp.Deliver(d);
  }
  for (const Reply& r : replies) EXPECT_EQ(r.first.find(';'), std::string::npos);
  ExpectUsable(CMD_INFOFACTURE);
  EXPECT_TRUE(box.texts.empty());
}

}  // namespace
