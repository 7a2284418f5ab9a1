// Recognisers, conversions, typed comparisons and Distance of SM.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <string>
#include <vector>

#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

using Lines = std::vector<std::string>;

Lines WarningLines(const std::string& text) {
  return {"---Warning---", text};
}
Lines ErrorLines(const std::string& text) {
  return {"", "----------ERROR----------", text};
}

// Captures the trace and fixes the decimal separator (the station runs with ',').
class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = SM->GetDecimalSeparator();
    SM->SetDecimalSeparator(',');
    Trace_Form = &view;
    SetMessageBox(&box);
  }
  void TearDown() override {
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
    SM->SetDecimalSeparator(saved);
  }
  char saved = ',';
  TMemoryTraceView view;
  TRecordingMessageBox box;
};

// TDateTime of a calendar day (days since 1899-12-30).
constexpr double k31Dec2020 = 44196;
constexpr double k5Mar2021 = 44260;

using Recogniser = bool (TStringManager::*)(const std::string&) const;
struct RecogniserCase {
  const char* name;
  Recogniser fn;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

TEST_F(ValuesTest, RecognisersAcceptWholeTextsOfTheirKindOnly) {
  const std::vector<RecogniserCase> cases = {
      {"IsAReal",
       &TStringManager::IsAReal,
       {"0", "0,5", "-0.25", "12", "-12,5", "10.01"},
       {"-0", "00", "+1", ".5", "1.", "1,2,3", "", "1e5", "12\n"}},
      {"IsAInteger",
       &TStringManager::IsAInteger,
       {"0", "-7", "123", "-12345678901234567", "123456789012345678"},
       {"-0", "007", "+5", "1.0", "1234567890123456789", "-123456789012345678", "", "1\n"}},
      {"IsAIntegerSerie", &TStringManager::IsAIntegerSerie, {"007", "0"}, {"", "-1", "1 2"}},
      {"IsADate",
       &TStringManager::IsADate,
       {"31/12/2020", "39/19/1000"},
       {"1/2/2020", "31/12/20", "31-12-2020", "31/12/2020\n"}},
      {"IsAnEmailAddress",
       &TStringManager::IsAnEmailAddress,
       {"jean.dupont@pharma-sud.fr", "a_b@xy.info"},
       {"Jean@pharma.fr", "a@b.fr", "a@bc.francs", "abc.fr"}},
      {"IsATelephoneNumber",
       &TStringManager::IsATelephoneNumber,
       {"+33 1 23 45 67 89", "01.23.45.67.89", "123456"},
       {"12345", "01-23-45-67-89", "+ab1234567"}},
      {"IsACIP7",
       &TStringManager::IsACIP7,
       {"1234562", " 1234562 ", "\t1234562\r"},
       {"1234563", "123456", "12345620"}},
      {"IsACIP13", &TStringManager::IsACIP13, {"3400930000005"}, {"3400930000006", "340093000000"}},
      {"IsACIP", &TStringManager::IsACIP, {"1234562", "3400930000005"}, {"12345", "", "abcdefg"}},
      {"IsAFactureNumber",
       &TStringManager::IsAFactureNumber,
       {"FA12345"},
       {"FA01234", "FA123456", "fa12345"}},
      {"IsAFactureFANumber",
       &TStringManager::IsAFactureFANumber,
       {"FA012345"},
       {"FA01234", "FA112345"}},
      {"IsAFactureScissionNumber",
       &TStringManager::IsAFactureScissionNumber,
       {"FA123456", "FA0123456", "FA012345"},
       {"FA12345", "FA01234567"}},
      {"IsAAvoirNumber", &TStringManager::IsAAvoirNumber, {"AV123", "AV1234"}, {"AV12", "AV12345"}},
      {"IsADevisNumber",
       &TStringManager::IsADevisNumber,
       {"DE1234", "DE12345"},
       {"DE123", "DE123456"}},
      {"IsADevisDENumber",
       &TStringManager::IsADevisDENumber,
       {"DE012345"},
       {"DE12345", "DE0123456"}},
      {"IsABoolean",
       &TStringManager::IsABoolean,
       {"true", "false"},
       {"True", "FALSE", "truefalse", ""}},
      {"IsACorrectSocieteName",
       &TStringManager::IsACorrectSocieteName,
       {"PHARMACIE DU PONT", "A.B-C'9"},
       {"ABC", "Pharmacie", "PHARMACIE É"}},
      {"IsACorrectContactName",
       &TStringManager::IsACorrectContactName,
       {"JEAN DUPONT", "ABCD9"},
       {"1ABC", "ABC", "Jean"}},
      {"IsACorrectIdCEE",
       &TStringManager::IsACorrectIdCEE,
       {"FR12345678901"},
       {"FR1234567890", "fr12345678901"}},
      {"IsAEcheance",
       &TStringManager::IsAEcheance,
       {"comptant", "30jours"},
       {"Comptant", "60jours", ""}},
  };
  for (const auto& c : cases) {
    for (const auto& text : c.accepted) EXPECT_TRUE((SM->*c.fn)(text)) << c.name << " " << text;
    for (const auto& text : c.refused) EXPECT_FALSE((SM->*c.fn)(text)) << c.name << " " << text;
  }
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ValuesTest, RegexMatchTakesThePatternFirstAndMatchesAnywhere) {
  EXPECT_TRUE(SM->RegexMatch("PARA", "DOLIPRANE PARACETAMOL"));
  EXPECT_FALSE(SM->RegexMatch("^PARA", "DOLIPRANE PARACETAMOL"));
  EXPECT_FALSE(SM->RegexMatch("DOLIPRANE", "PARA"));
  EXPECT_FALSE(SM->RegexMatch("a$", "a\n"));
  EXPECT_FALSE(SM->RegexMatch("(unclosed", "(unclosed"));
}

TEST_F(ValuesTest, MyStrToFloatReadsBothSeparatorsUnderEitherLocale) {
  for (char sep : {',', '.'}) {
    SM->SetDecimalSeparator(sep);
    EXPECT_EQ(SM->GetDecimalSeparator(), sep);
    EXPECT_DOUBLE_EQ(SM->MyStrToFloat("12,5"), 12.5);
    EXPECT_DOUBLE_EQ(SM->MyStrToFloat("12.5"), 12.5);
    EXPECT_DOUBLE_EQ(SM->MyStrToFloat("-0,25"), -0.25);
    EXPECT_DOUBLE_EQ(SM->MyStrToFloat("7"), 7);
    // Reals beyond a double are still reals: the nearest representable magnitude.
    EXPECT_EQ(SM->MyStrToFloat("-1" + std::string(400, '0')), -DBL_MAX);
    EXPECT_EQ(SM->MyStrToFloat("0," + std::string(400, '0') + "1"), 0.0);
  }
  EXPECT_TRUE(view.lines.empty());
  SM->SetDecimalSeparator('x');  // ignored
  EXPECT_EQ(SM->GetDecimalSeparator(), '.');
}

TEST_F(ValuesTest, MyStrToFloatFailuresReportTheConvertedText) {
  struct Case {
    char sep;
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {',', "abc", "abc"}, {',', "1.2.3", "1,2,3"}, {'.', "1,2,3", "1.2.3"}, {',', "", ""}};
  for (const auto& c : cases) {
    SM->SetDecimalSeparator(c.sep);
    view.lines.clear();
    EXPECT_EQ(SM->MyStrToFloat(c.text), 0.0) << c.text;
    EXPECT_EQ(view.lines,
              ErrorLines("TStringManager.MyStrToFloat : " + c.shown + " is not a real"));
  }
}

TEST_F(ValuesTest, MyStrToIntRefusesNonIntegersAndValuesBeyond32Bits) {
  EXPECT_EQ(SM->MyStrToInt("123"), 123);
  EXPECT_EQ(SM->MyStrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(SM->MyStrToInt("2147483647"), INT32_MAX);
  EXPECT_TRUE(view.lines.empty());
  for (const std::string text :
       {"", "12a", "007", "2147483648", "-2147483649", "123456789012345678"}) {
    view.lines.clear();
    EXPECT_EQ(SM->MyStrToInt(text), 0) << text;
    EXPECT_EQ(view.lines,
              WarningLines("TStringManager.MyStrToInt : " + text + " is not an integer"));
  }
}

TEST_F(ValuesTest, SeparatorSwaps) {
  EXPECT_EQ(SM->TransformePointEnVirgule("1.2.3"), "1,2,3");
  EXPECT_EQ(SM->TransformeVirguleEnPoint("1,2,3"), "1.2.3");
  EXPECT_EQ(SM->TransformeVirguleEnPoint(""), "");
}

TEST_F(ValuesTest, FormatRealStringRoundsHalfToEvenWithTheAskedSeparator) {
  struct Case {
    char locale;
    std::string text;
    char sep;
    int32_t nbDec;
    std::string result;
  };
  const std::vector<Case> cases = {
      {',', "12.3456", ',', 2, "12,35"},
      {',', "12,345", ',', 2, "12,34"},
      {',', "12,3", ',', 2, "12,3"},
      {',', "abc", ',', 2, "abc"},
      {',', "12", ',', 2, "12"},
      {',', "12,00001", ',', 2, "12"},
      {',', "-0,001", ',', 2, "0"},
      {',', "0,00001234", ',', 7, "0,0000123"},
      {',', "12,3456", '.', 2, "12.35"},
      {'.', "12,3456", '.', 2, "12.35"},
      {'.', "12.3456", ',', 2, "12,35"},
      {'.', "2,5", ',', 0, "2"},
      {',', "12,3456", ' ', 2, "12,3456"},
      {',', "1,5", ',', 400, "1,5"},
      {',', "123456789012345,25", ',', 1, "123456789012345"},
      // From 16 integer digits on: the 15-significant-digit general form, with its exponent.
      {',', "1234567890123456,5", ',', 0, "1,23456789012346e+15"},
      {',', "-1234567890123456,5", ',', 0, "-1,23456789012346e+15"},
      {',', "1000000000000000,25", '.', 1, "1e+15"},
      {',', "123456789012345678,25", ',', 1, "1,23456789012346e+17"},
  };
  for (const auto& c : cases) {
    SM->SetDecimalSeparator(c.locale);
    EXPECT_EQ(SM->FormatRealString(c.text, c.sep, c.nbDec), c.result)
        << c.locale << " " << c.text << " " << c.sep << " " << c.nbDec;
  }
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ValuesTest, MyStrToDateReadsTheFormatWords) {
  struct Case {
    std::string text, format;
    double date;
  };
  const std::vector<Case> cases = {
      {"31/12/2020", "jj/mm/aaaa", k31Dec2020}, {"20201231", "aaaammjj", k31Dec2020},
      {"2021/03/05", "aaaa/mm/jj", k5Mar2021},  {"29/02/2020", "jj/mm/aaaa", 43890},
      {"30/12/1899", "jj/mm/aaaa", 0},          {"01/01/1900", "jj/mm/aaaa", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->MyStrToDate(c.text, c.format), c.date) << c.text << " " << c.format;
  }
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ValuesTest, MyStrToDateFailuresGiveZeroAndTheEncodingError) {
  for (const std::string text : {"00/12/2020", "31/02/2020", "29/02/2021", "32/01/2020",
                                 "01/13/2020", "ab/cd/efgh", "", "01/01/0000", "1/1/2020"}) {
    view.lines.clear();
    EXPECT_EQ(SM->MyStrToDate(text, "jj/mm/aaaa"), 0.0) << text;
    EXPECT_EQ(view.lines, ErrorLines(TMessenger::Join("erreur encodage date : ", text))) << text;
  }
}

TEST_F(ValuesTest, MyDateToStrWritesTheFormatWords) {
  EXPECT_EQ(SM->MyDateToStr(k5Mar2021, "aaaa/mm/jj"), "2021/03/05");
  EXPECT_EQ(SM->MyDateToStr(k5Mar2021, "jj/mm/aaaa"), "05/03/2021");
  EXPECT_EQ(SM->MyDateToStr(k5Mar2021 + 0.75, "aaaammjj"), "20210305");
  EXPECT_EQ(SM->MyDateToStr(0, "jj/mm/aaaa"), "30/12/1899");
  EXPECT_EQ(SM->MyDateToStr(-693593, "aaaa-mm-jj"), "1-01-01");
  EXPECT_EQ(SM->MyDateToStr(1e300, "jj/mm/aaaa"), "");
  for (const std::string text : {"01/01/2000", "28/02/1900", "31/12/9999"}) {
    EXPECT_EQ(SM->MyDateToStr(SM->MyStrToDate(text, "jj/mm/aaaa"), "jj/mm/aaaa"), text);
  }
}

TEST_F(ValuesTest, MyUpperCaseFoldsFrenchLetters) {
  struct Case {
    std::string text, result;
  };
  const std::vector<Case> cases = {
      {"p\xc3\xa2t\xc3\xa9 cr\xc3\xa8me", "PATE CREME"},  // pâté crème
      {"c\xc5\x93ur", "COEUR"},                           // cœur
      {"\xc3\xa0\xc3\xa4\xc3\xab\xc3\x8b\xc3\xac\xc3\xae\xc3\xaf\xc3\x8f", "AAEEIIII"},
      {"\xc3\xb4\xc3\xb6\xc3\xb9\xc3\xbb\xc3\xbc\xc3\xbf\xc3\xa7", "OOUUUYC"},
      {"Abc-12 XY", "ABC-12 XY"},
      {"a\xc3", "A\xc3"},
      {"\xc5\x92z", "\xc5\x92Z"},  // Œ is not folded: 197 then 146 copied
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SM->MyUpperCase(c.text), c.result) << c.text;
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ValuesTest, MyUpperCaseWarnsOnAnUnknownLetterAndKeepsItsBytes) {
  EXPECT_EQ(SM->MyUpperCase("\xc3\x89t\xc3\xa9 \xc3\xb1"), "\xc3\x89TE \xc3\xb1");  // Été ñ
  const std::string text = "TStringManager.MyUpperCase: caractere non reconnu, ord = ";
  Lines expected = WarningLines(text + " 137");
  for (const auto& line : WarningLines(text + " 177")) expected.push_back(line);
  EXPECT_EQ(view.lines, expected);
}

TEST_F(ValuesTest, CompareStringsWithTypeDetectionComparesByKind) {
  // Texts compared as bytes give the first byte difference, or the length difference.
  constexpr int32_t kAnyMagnitude = INT32_MIN;
  struct Case {
    std::string a, b;
    int32_t sign;
    int32_t exact = kAnyMagnitude;
  };
  const std::vector<Case> cases = {
      {"9", "10", -1},
      {"10,5", "9", 1},
      {"5", "4,5", 1},
      {"4.5", "4,5", 0},
      {"-12345678901234567", "-12345678901234566", -1},
      {"01/02/2020", "31/01/2020", 1},
      {"AV999", "AV1000", -1},
      {"DE1234", "DE12345", -1},
      {"FA012345", "FA012344", 1},
      {"FA10000", "FA9999", -1},
      {"abc", "abd", -1, -1},
      {"x", "x", 0},
      {"10", "abc", -1},
      {"", "A", -1, -1},
      {"ab", "a", 1, 1},
      {"ab", "abcd", -1, -2},
      {"\xc3\xa9", "z", 1, 195 - 'z'},
  };
  for (const auto& c : cases) {
    const int32_t r = SM->CompareStringsWithTypeDetection(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    if (c.exact != kAnyMagnitude) {
      EXPECT_EQ(r, c.exact) << c.a << " vs " << c.b;
    }
  }
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(ValuesTest, ComparingAnImpossibleDateReportsItAndCountsItAsZero) {
  EXPECT_LT(SM->CompareStringsWithTypeDetection("00/00/2000", "01/01/1900"), 0);
  EXPECT_EQ(view.lines, ErrorLines("erreur encodage date :  00/00/2000"));
}

TEST_F(ValuesTest, CompareStrWithBeginsByTreatsAPrefixAsEqual) {
  EXPECT_EQ(SM->CompareStrWithBeginsBy("PARA", "PARACETAMOL 500"), 0);
  EXPECT_EQ(SM->CompareStrWithBeginsBy("PARACETAMOL 500", "PARA"), 0);
  EXPECT_LT(SM->CompareStrWithBeginsBy("", "A"), 0);
  EXPECT_GT(SM->CompareStrWithBeginsBy("10", "9"), 0);
  EXPECT_LT(SM->CompareStrWithBeginsBy("ABC", "ABD"), 0);
}

TEST_F(ValuesTest, DistanceScoresTheGreedyCommonSubsequence) {
  struct Case {
    std::string a, b;
    double score;
  };
  const std::vector<Case> cases = {
      {"", "", 100},
      {"abc", "abc", 100},
      {"abc", "xyz", 0},
      {"abc", "", 0},
      {"abcd", "abxd", 75},
      {"ab", "ba", 50},
      // The greedy choice is not the longest common subsequence, and depends on the order.
      {"abac", "bacab", 400.0 / 9},
      {"bacab", "abac", 600.0 / 9},
      {"DOLIPRANE", "DAFALGAN", 800.0 / 17},
      {"PARACETAMOL", "PARACETAMOL 500", 2200.0 / 26},
      {"aab", "aba", 400.0 / 6},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(SM->Distance(c.a, c.b), c.score) << c.a << " / " << c.b;
  }
}

// The greedy passes written the plain way: every pair of candidates looked at.
double PlainDistance(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return 100;
  auto conflict = [](const TLink& s, const TLink& t) {
    return (s.A <= t.A && s.B >= t.B) || (s.A >= t.A && s.B <= t.B);
  };
  std::vector<TLink> c;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j)
      if (a[i] == b[j]) c.emplace_back(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1));
  int chosen = 0;
  while (!c.empty()) {
    for (TLink& s : c)
      for (const TLink& t : c) s.NbCross += conflict(s, t) ? 1 : 0;
    size_t best = 0;
    for (size_t k = 1; k < c.size(); ++k)
      if (c[k].NbCross < c[best].NbCross) best = k;
    const TLink p = c[best];
    ++chosen;
    std::erase_if(c, [&](const TLink& t) { return conflict(p, t); });
  }
  return chosen * 200.0 / static_cast<double>(a.size() + b.size());
}

TEST(Distance, MatchesThePlainGreedyPassesOnRandomTexts) {
  std::mt19937 gen(20240611);
  for (int round = 0; round < 400; ++round) {
    const std::string alphabet = round % 2 ? "ab" : "abcdE ";
    std::uniform_int_distribution<size_t> len(0, 14), letter(0, alphabet.size() - 1);
    std::string a(len(gen), ' '), b(len(gen), ' ');
    for (char& ch : a) ch = alphabet[letter(gen)];
    for (char& ch : b) ch = alphabet[letter(gen)];
    ASSERT_DOUBLE_EQ(SM->Distance(a, b), PlainDistance(a, b)) << a << " / " << b;
  }
}

TEST(Distance, StaysQuickOnLongTexts) {
  const std::string same(120, 'a');
  EXPECT_DOUBLE_EQ(SM->Distance(same, same), 100);
  EXPECT_DOUBLE_EQ(SM->Distance(std::string(5000, 'a'), std::string(5000, 'a')), 0);
  EXPECT_DOUBLE_EQ(SM->Distance("a", std::string(2000000, 'a')), 0);
}

}  // namespace
