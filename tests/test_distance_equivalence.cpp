// SM->Distance gives, to the last bit, the score of the plain greedy passes, on random
// pairs of texts of 0 to 60 bytes drawn from alphabets of different densities.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "distance_reference.h"
#include "lstring_manager_unit.h"

namespace {

struct TAlphabet {
  const char* name;
  std::string bytes;  // empty: any byte 0..255
  int weight;         // pairs drawn from it, per thousand
};

std::string RandomText(std::mt19937& gen, const std::string& alphabet, size_t length) {
  std::string text(length, '\0');
  if (alphabet.empty()) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : text) c = static_cast<char>(byte(gen));
  } else {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (char& c : text) c = alphabet[pick(gen)];
  }
  return text;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    }
  }
  return out;
}

TEST(DistanceEquivalence, SameScoreAsThePlainGreedyPasses) {
  EnsureStringManager();
  // Few symbols: many candidate links and many ties; designation bytes: the usual case;
  // any byte: signed/unsigned and NUL bytes, few links.
  // The reference costs the square of the number of links per pass: dense pairs are few.
  const TAlphabet alphabets[] = {
      {"dense", "ABCDE ", 20},
      {"two letters", "ab", 2},
      {"designation", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-/", 678},
      {"any byte", "", 300},
  };
  std::mt19937 gen(20261216);
  std::uniform_int_distribution<size_t> length(0, 60);
  std::uniform_int_distribution<int> perMille(0, 999);
  constexpr int kPairs = 100000;
  int mismatches = 0;
  for (int n = 0; n < kPairs && mismatches < 5; ++n) {
    int draw = perMille(gen);
    const TAlphabet* alphabet = &alphabets[0];
    for (const TAlphabet& a : alphabets) {
      if (draw < a.weight) {
        alphabet = &a;
        break;
      }
      draw -= a.weight;
    }
    const std::string a = RandomText(gen, alphabet->bytes, length(gen));
    const std::string b = RandomText(gen, alphabet->bytes, length(gen));
    const double expected = distance_reference::LiteralDistance(a, b);
    const double got = SM->Distance(a, b);
    if (got != expected) {
      ++mismatches;
      ADD_FAILURE() << "pair " << n << " (" << alphabet->name << "): \"" << Printable(a)
                    << "\" / \"" << Printable(b) << "\" gives " << got << ", expected " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
