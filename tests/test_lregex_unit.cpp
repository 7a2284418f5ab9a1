/*
 * Exercises RegexMatches and RegexEscape. Matches are case-sensitive and honour anchors, and a
 * pattern that fails to compile matches nothing. Escaped text matches only itself, a pattern with
 * nested repetition gives false on a subject it cannot match, and 200 distinct patterns in a row
 * each still match correctly.
 */
#include <gtest/gtest.h>

#include "lregex_unit.h"

namespace {

TEST(Regex, AnchorsAndCase) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool want;
  };
  const Case cases[] = {
      {"^[0-9]{7}$", "3295450", true},
      {"^[0-9]{7}$", "3295450\n", false},
      {"^[0-9]{7}$", "32954500", false},
      {"abc", "xxABCxx", false},
      {"abc", "xxabcxx", true},
      {"^$", "", true},
      {"(", "(", false},  // does not compile: matches nothing
  };
  for (const auto& c : cases) EXPECT_EQ(RegexMatches(c.pattern, c.subject), c.want) << c.pattern;
}

TEST(Regex, EscapedTextMatchesOnlyItself) {
  for (const std::string text : {"A.B", "(x)*", "^$", "C\\D", "[FR]", "a|b", "1+1?"}) {
    const std::string pattern = "^" + RegexEscape(text) + "$";
    EXPECT_TRUE(RegexMatches(pattern, text)) << text;
    EXPECT_FALSE(RegexMatches(pattern, text + "x")) << text;
  }
  EXPECT_FALSE(RegexMatches("^" + RegexEscape("A.B") + "$", "AxB"));
}

TEST(Regex, CatastrophicPatternGivesNoMatchInsteadOfHanging) {
  // Sixty-four a's followed by b make the nested quantifier try exponentially many splits before
  // failing.
  const std::string subject(64, 'a');
  EXPECT_FALSE(RegexMatches("^(a+)+$", subject + "b"));
}

TEST(Regex, CacheKeepsManyPatternsCorrect) {
  for (int i = 0; i < 200; ++i) {
    const std::string p = "^" + std::to_string(i) + "$";
    EXPECT_TRUE(RegexMatches(p, std::to_string(i)));
    EXPECT_FALSE(RegexMatches(p, std::to_string(i + 1000)));
  }
}

}  // namespace
