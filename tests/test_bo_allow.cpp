// The networks the back office answers: parsing with clear errors, matching of IPv4, IPv6 and
// IPv4 seen through an IPv6 socket, and the default list of a bound address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "allow.h"

namespace {

// Parses Text and records a non-fatal failure, with the parser's error, if it is refused; the
// network is returned either way, so a failed case still goes on to compare its text.
TBoNetwork Net(const std::string& Text) {
  TBoNetwork n;
  std::string error;
  EXPECT_TRUE(BoParseNetwork(Text, n, error)) << Text << ": " << error;
  return n;
}

TEST(BoAllow, NetworksParseToTheirCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"192.168.1.0/24", "192.168.1.0/24"},
      {"192.168.1.77/24", "192.168.1.0/24"},
      {"10.0.0.7", "10.0.0.7/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"10.1.2.3/9", "10.0.0.0/9"},
      {"fd00:1:2::5/48", "fd00:1:2::/48"},
      {"::1", "::1/128"},
      {"::ffff:10.2.3.4/120", "10.2.3.0/24"},
      {"::ffff:10.2.3.4/96", "0.0.0.0/0"},
      {"10.0.0.0/08", "10.0.0.0/8"},
  };
  for (const auto& [text, canonical] : cases) EXPECT_EQ(BoNetworkText(Net(text)), canonical);
}

// Each bad list is added to a list that already holds 127.0.0.1. The Add must fail, its error must
// name the bad entry, and the list must still hold only that first network.
TEST(BoAllow, BadListsAreRefusedWholeWithTheBadEntryNamed) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "empty network"},
      {"10.0.0.0/8,", "empty network"},
      {"10.0.0.0/8,,127.0.0.1", "empty network"},
      {"localhost", "\"localhost\" is not an IPv4 or IPv6 address"},
      {"10.0.0.0/8,192.168.1", "\"192.168.1\" is not an IPv4 or IPv6 address"},
      {"10.0.0.0/33", "\"33\" is not a prefix length of 0 to 32"},
      {"10.0.0.0/", "\"\" is not a prefix length of 0 to 32"},
      {"10.0.0.0/-1", "\"-1\" is not a prefix length"},
      {"10.0.0.0/8x", "\"8x\" is not a prefix length"},
      {"10.0.0.0/ 8", "\" 8\" is not a prefix length"},
      {"fd00::/129", "\"129\" is not a prefix length of 0 to 128"},
      {"10.0.0.0 /8", "\"10.0.0.0 \" is not an IPv4 or IPv6 address"},
      {"10.0.0.0/-0", "\"-0\" is not a prefix length"},
      {"10.0.0.0/+8", "\"+8\" is not a prefix length"},
      {"10.0.0.0/0008", "\"0008\" is not a prefix length"},
      {"::ffff:1.2.3.4/64", "a v4-mapped network needs a prefix of 96 to 128, not 64"},
      {"::ffff:1.2.3.4/95", "not 95"},
  };
  for (const auto& [text, message] : cases) {
    TBoAllowList list;
    std::string error;
    ASSERT_TRUE(list.Add("127.0.0.1", error)) << error;
    EXPECT_FALSE(list.Add(text, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << text << " -> " << error;
    EXPECT_EQ(list.Networks().size(), 1u) << text << ": nothing of a bad list is added";
  }
}

TEST(BoAllow, SendersMatchOnlyTheirNetworks) {
  TBoAllowList list;
  std::string error;
  // Two Add calls add up, so all four networks of both calls apply together.
  ASSERT_TRUE(list.Add("192.168.1.0/24,10.0.0.7,fd00:1::/32", error)) << error;
  ASSERT_TRUE(list.Add("172.16.0.0/12", error)) << error;
  const std::vector<std::pair<std::string, bool>> cases{
      {"192.168.1.0", true},      {"192.168.1.255", true}, {"192.168.0.255", false},
      {"192.168.2.1", false},     {"10.0.0.7", true},      {"10.0.0.8", false},
      {"172.31.255.1", true},     {"172.32.0.1", false},   {"fd00:1:ffff::9", true},
      {"fd00:2::1", false},       {"127.0.0.1", false},    {"::1", false},
      {"::ffff:10.0.0.7", true},                       // IPv4 through an IPv6 socket
      {"::ffff:10.0.0.6", false}, {"::a00:7", false},  // IPv4-compatible is not IPv4
      {"not an address", false},
  };
  for (const auto& [sender, allowed] : cases) EXPECT_EQ(list.Allows(sender), allowed) << sender;

  // The socket address form, as the server receives it.
  sockaddr_storage s{};
  // The zeroed sockaddr_storage is filled as an IPv4 socket address, as a receiving socket would
  // report a sender.
  auto& v4 = reinterpret_cast<sockaddr_in&>(s);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(5000);
  inet_pton(AF_INET, "192.168.1.9", &v4.sin_addr);
  EXPECT_TRUE(list.Allows(s));
  inet_pton(AF_INET, "192.168.9.1", &v4.sin_addr);
  EXPECT_FALSE(list.Allows(s));
  // A family other than IPv4 or IPv6 is never allowed, even with an allowed address left in its
  // bytes.
  s.ss_family = AF_UNIX;
  EXPECT_FALSE(list.Allows(s));
  EXPECT_FALSE(TBoAllowList().Allows("127.0.0.1")) << "an empty list answers nobody";
}

// Every prefix length of both families against a computation of its own: the sender with bit i
// (from the most significant) of the network's address flipped is inside exactly when i lies at
// or past the prefix.
TEST(BoAllow, EveryPrefixLengthMatchesItsReference) {
  // For IPv4, inet_ntop reads only the first four bytes, so the same bytes serve both families.
  const uint8_t base[16] = {0xfd, 0x12, 0x9a, 0x5c, 0x33, 0xe1, 0x07, 0x80,
                            0x41, 0xbe, 0x2f, 0x6d, 0xc4, 0x58, 0x19, 0xa7};
  for (const int family : {AF_INET, AF_INET6}) {
    const int bits = family == AF_INET ? 32 : 128;
    char text[INET6_ADDRSTRLEN];
    inet_ntop(family, base, text, sizeof text);
    int wrong = 0;
    for (int prefix = 0; prefix <= bits; ++prefix) {
      TBoAllowList list;
      std::string error;
      ASSERT_TRUE(list.Add(std::string(text) + "/" + std::to_string(prefix), error)) << error;
      // Each bit is flipped in turn. For prefix 24, flipping bit 23 moves the sender outside the
      // network and flipping bit 24 keeps it inside; i of -1 leaves the address as it is, which
      // always matches.
      for (int i = -1; i < bits; ++i) {  // -1: the network's own address
        uint8_t sender[16];
        std::memcpy(sender, base, sizeof sender);
        // Bit i lies in byte i / 8, and 0x80 >> (i % 8) picks it counting from the most
        // significant bit of that byte.
        if (i >= 0) sender[i / 8] ^= static_cast<uint8_t>(0x80 >> (i % 8));
        char s[INET6_ADDRSTRLEN];
        inet_ntop(family, sender, s, sizeof s);
        const bool reference = i < 0 || i >= prefix;
        // Every mismatch is counted, but only the first five are reported, so one broken rule does
        // not flood the output.
        if (list.Allows(s) != reference && ++wrong <= 5)
          ADD_FAILURE() << text << "/" << prefix << " and " << s << ": expected " << reference;
      }
    }
    EXPECT_EQ(wrong, 0) << bits << " bits";
  }
}

// Bound to "::", IPv4 senders arrive v4-mapped: the IPv4 networks apply to them by their IPv4
// address, and an IPv6 network that covers the mapped form ("::/0") takes them in too.
TEST(BoAllow, ADualStackSocketAppliesBothFamiliesToMappedSenders) {
  struct Case {
    std::string list, sender;
    bool allowed;
  };
  // A plain IPv4 sender never matches ::/0, and fd00::/8 does not match a v4-mapped sender, so the
  // two families stay apart except through the mapped form.
  const std::vector<Case> cases{
      {"::/0", "::ffff:192.0.2.9", true},
      {"::/0", "fd00::9", true},
      {"::/0", "192.0.2.9", false},
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},
      {"192.0.2.0/24", "::ffff:192.0.3.9", false},
      {"::ffff:0:0/96", "::ffff:198.51.100.1", true},
      {"::ffff:0:0/96", "fd00::1", false},
      {"fd00::/8", "::ffff:192.0.2.9", false},
  };
  for (const Case& c : cases) {
    TBoAllowList list;
    std::string error;
    ASSERT_TRUE(list.Add(c.list, error)) << error;
    EXPECT_EQ(list.Allows(c.sender), c.allowed) << c.list << " " << c.sender;
  }
}

TEST(BoAllow, DefaultIsLoopbackAndTheBoundAddresssNetwork) {
  const std::vector<TBoNetwork> interfaces{Net("127.0.0.1/8"), Net("192.168.1.20/24"),
                                           Net("10.8.0.5/16"), Net("::1/128"),
                                           Net("fd00:1:2::20/64")};
  struct TCase {
    std::string bind;
    std::string text;
  };
  const std::vector<TCase> cases{
      {"127.0.0.1", "127.0.0.0/8,::1/128"},
      {"192.168.1.20", "127.0.0.0/8,::1/128,192.168.1.0/24"},
      {"10.8.0.5", "127.0.0.0/8,::1/128,10.8.0.0/16"},
      {"192.168.7.7", "127.0.0.0/8,::1/128"},  // no interface holds it
      {"0.0.0.0", "127.0.0.0/8,::1/128,192.168.1.0/24,10.8.0.0/16"},
      {"::", "127.0.0.0/8,::1/128,192.168.1.0/24,10.8.0.0/16,fd00:1:2::/64"},
      {"fd00:1:2::20", "127.0.0.0/8,::1/128,fd00:1:2::/64"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(BoDefaultAllowList(c.bind, interfaces).Text(), c.text) << c.bind;

  const TBoAllowList lan = BoDefaultAllowList("192.168.1.20", interfaces);
  EXPECT_TRUE(lan.Allows("192.168.1.31"));
  EXPECT_TRUE(lan.Allows("127.0.0.2"));
  EXPECT_FALSE(lan.Allows("10.8.0.9")) << "another interface's network";
  EXPECT_FALSE(lan.Allows("8.8.8.8"));
}

}  // namespace
