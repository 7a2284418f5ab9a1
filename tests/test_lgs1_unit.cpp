/*
 * Tests the GS1 element string reader, which splits a scanned text into application identifiers
 * (AIs). It returns the product number, the expiry as YYMMDD, the lot and the serial, with a
 * TGS1Doubt saying why values were dropped. Case tables go through ExpectReading, and further
 * tests cover the helpers beside it: symbology prefixes, fixed AI lengths, the CIP13 in a product
 * number, the two-digit year window, date and lot checks, the count of possible readings, and the
 * rows of a vector file. When a text can be split more than one way, the lot and serial are
 * withheld.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "lgs1_unit.h"
#include "vector_files.h"

namespace {

// The year the readings are made in: two-digit years 77 to 99 are then 1977 to 1999.
constexpr int kYear = 2026;

// A one-character string, so the group separator can be joined into test texts with +.
const std::string GS(1, CONST_GS1_GROUP_SEPARATOR);
// A French drug's product number: "0" + CIP13.
const std::string PN = "03400932954506";

// Fields left out of a brace list stay empty and Doubt stays None, so {PN, "", "", "", bad} means
// only the product number survives.
struct Expected {
  std::string product, expiry, lot, serial;
  TGS1Doubt doubt = TGS1Doubt::None;
};

// Reads Text with kYear as the current year and checks all five outputs, naming the text in any
// failure.
void ExpectReading(const std::string& Text, const Expected& E) {
  SCOPED_TRACE(Text);
  const TGS1ElementStrings r = ReadGS1ElementStrings(Text, kYear);
  EXPECT_EQ(r.ProductNumber, E.product);
  EXPECT_EQ(r.Expiry, E.expiry);
  EXPECT_EQ(r.Lot, E.lot);
  EXPECT_EQ(r.Serial, E.serial);
  EXPECT_EQ(r.Doubt, E.doubt);
}

TEST(GS1ElementStrings, FieldsInAnyOrderWithSeparators) {
  // Variable AIs such as 10 (lot) and 21 (serial) end at a separator or at the end of the text,
  // while 01 and 17 have fixed lengths and need no separator. A lot of 20 characters is accepted
  // whole, AI digits inside a lot stay in it, and a repeated AI is accepted when both values
  // agree.
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"the usual order",
       "01" + PN + "17280630" + "10LOT42" + GS + "21ABC",
       {PN, "280630", "LOT42", "ABC"}},
      {"serial first",
       "01" + PN + "21ABC" + GS + "17280600" + "10LOT42",
       {PN, "280600", "LOT42", "ABC"}},
      {"expiry and lot before the product",
       "17280630" + std::string("10L1") + GS + "01" + PN,
       {PN, "280630", "L1", ""}},
      {"a separator at the start and after a fixed field",
       GS + "01" + PN + GS + "10L" + GS,
       {PN, "", "L", ""}},
      {"twenty characters",
       "01" + PN + "10ABCDEFGHIJKLMNOPQRST" + GS + "21S",
       {PN, "", "ABCDEFGHIJKLMNOPQRST", "S"}},
      {"a lot full of AIs is still one lot",
       "01" + PN + "1017280630211" + GS + "21X",
       {PN, "", "17280630211", "X"}},
      {"the same AI twice with one value", "10A" + GS + "10A" + GS + "01" + PN, {PN, "", "A", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

TEST(GS1ElementStrings, OtherAIsAreSkippedByTheirRules) {
  const auto bad = TGS1Doubt::Malformed;
  // Fixed-length AIs are skipped by their length, for example 00 over 20 characters and 3103 over
  // 10. Variable ones such as 99 and 240 run to the next separator. Letters where an AI is
  // expected, an unassigned AI, a decimal place past 5 or one stray character give Malformed, and
  // only the product number is kept.
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"SSCC, production date, weight (4-digit AI), variant, location",
       "00123456789012345678" + std::string("11240101") + "3103000123" + "2007" +
           "4101234567890123" + "01" + PN + "17280630" + "10L",
       {PN, "280630", "L", ""}},
      {"company-internal data between lot and serial",
       "01" + PN + "10L" + GS + "99XYZ" + GS + "21S",
       {PN, "", "L", "S"}},
      {"an additional product id (three-digit AI)",
       "01" + PN + "240ABC" + GS + "17280630",
       {PN, "280630", "", ""}},
      {"a national reimbursement number last",
       "01" + PN + "10L" + GS + "7113400932954506",
       {PN, "", "L", ""}},
      {"letters where an AI should be", "01" + PN + "AB17280630", {PN, "", "", "", bad}},
      {"an AI that GS1 does not assign", "01" + PN + "10L" + GS + "2312", {PN, "", "", "", bad}},
      {"a measure with a decimal place past 5", "01" + PN + "3106000123", {PN, "", "", "", bad}},
      {"one character left", "01" + PN + "1", {PN, "", "", "", bad}},
      {"empty", "", {}},
      {"separators only", GS + GS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

// Without any separator the last variable field runs to the end; it is kept only when no
// other split of the text reads as well.
TEST(GS1ElementStrings, WithoutSeparatorsOnlyOneWayToReadIsKept) {
  const auto lost = TGS1Doubt::SeparatorLost;
  // Worked case: "10LOT4221ABC" reads as lot "LOT42" plus serial "ABC", or as one lot
  // "LOT4221ABC". Two readings exist, so both lot and serial are withheld, while an expiry read
  // before them is kept. "LOTX21SERIAL0123456789" is 22 characters, past the lot limit of 20, so
  // only the split at "21" remains and both values are read. A lot that could swallow "01" and PN
  // leaves even the product number empty.
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"the variable field last",
       "01" + PN + "17220800" + "21DJAGLKT9TU6",
       {PN, "220800", "", "DJAGLKT9TU6"}},
      {"fixed fields only", "17220800" + std::string("01") + PN, {PN, "220800", "", ""}},
      {"serial, expiry and lot run together",
       "01" + PN + "21QB6" + "17370700" + "10DDABU",
       {PN, "", "", "", lost}},
      {"lot and serial run together", "01" + PN + "10LOT42" + "21ABC", {PN, "", "", "", lost}},
      {"a variable field over 20 characters",
       "01" + PN + "10ABCDEFGHIJKLMNOPQRSTU",
       {PN, "", "", "", lost}},
      {"the product number inside the lot is not read; the expiry before it is certain",
       "17240331" + std::string("101V3Y") + "01" + PN + "21KFL",
       {"", "240331", "", "", lost}},
      {"the expiry before the variable fields is certain",
       "01" + PN + "17280630" + "10LOT42" + "21ABC",
       {PN, "280630", "", "", lost}},
      {"lot and serial within 20 characters",
       "01" + PN + "1024C1521123456789012",
       {PN, "", "", "", lost}},
      {"internal data glued to the lot",
       "01" + PN + "17280630" + "10A0991XYZ",
       {PN, "280630", "", "", lost}},
      {"a reimbursement number glued to the lot",
       "01" + PN + "10A10710ABC123",
       {PN, "", "", "", lost}},
      {"an NDC glued to the lot", "01" + PN + "10A1171500123456789", {PN, "", "", "", lost}},
      {"a serial and no lot", "01" + PN + "17280630" + "21SER", {PN, "280630", "", "SER"}},
      {"a lot over 20 characters splits one way only: lot and serial",
       "01" + PN + "17280630" + "10LOTX21SERIAL0123456789",
       {PN, "280630", "LOTX", "SERIAL0123456789"}},
      {"a CPV (AI 22) hidden in it is another split",
       "01" + PN + "10LOT4221SERIAL0123456789",
       {PN, "", "", "", lost}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

TEST(GS1ElementStrings, MalformedFieldsKeepOnlyTheProductNumber) {
  const auto bad = TGS1Doubt::Malformed;
  // Any wrong field gives Malformed and drops the expiry, lot and serial. The product number stays
  // unless it is wrong itself or given twice with different values. An empty lot, a lot over 20
  // characters, or two different lots or dates all count as wrong.
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"an expiry cut short", "01" + PN + "10L" + GS + "172806", {PN, "", "", "", bad}},
      {"an expiry with letters", "01" + PN + "1728AB30" + "10L", {PN, "", "", "", bad}},
      {"a product number with letters",
       "0103400932A54506" + std::string("17280630"),
       {"", "", "", "", bad}},
      {"a lot over 20 characters between separators",
       "01" + PN + "10ABCDEFGHIJKLMNOPQRSTU" + GS + "17280630",
       {PN, "", "", "", bad}},
      {"an empty lot between separators", "01" + PN + "10" + GS + "21S", {PN, "", "", "", bad}},
      {"two lots", "01" + PN + "10A" + GS + "10B", {PN, "", "", "", bad}},
      {"two expiry dates", "01" + PN + "17280630" + "17280629" + "10L", {PN, "", "", "", bad}},
      {"two product numbers", "01" + PN + "17280630" + "0103400935259653", {"", "", "", "", bad}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

TEST(GS1ElementStrings, SymbologyPrefixesPredefinedLengthsAndCip13) {
  // These prefixes count as 3 characters only at the start of the text. "]d1", cut-short prefixes
  // and a prefix found later in the text give 0.
  for (const char* p : {"]d2", "]C1", "]Q3", "]e0"})
    EXPECT_EQ(GS1SymbologyPrefixLength(std::string(p) + "01" + PN), 3u) << p;
  for (const char* p : {"]d1", "]d", "]", "", "d2]", "01]d2"})
    EXPECT_EQ(GS1SymbologyPrefixLength(p), 0u) << p;

  // Lengths include the two AI digits, so "01" is 16: two digits plus the 14 characters of PN. A 0
  // means the AI has no fixed length, is not assigned, or does not start with two digits.
  const struct {
    const char* ai;
    size_t length;
  } lengths[] = {{"00", 20},
                 {"01", 16},
                 {"02", 16},
                 {"03", 16},
                 {"03", 16},
                 {"04", 0},  // reserved, not assigned
                 {"11", 8},
                 {"16", 8},
                 {"17", 8},
                 {"14", 0},
                 {"19", 0},
                 {"20", 4},
                 {"31", 10},
                 {"36", 10},
                 {"41", 16},
                 {"10", 0},
                 {"21", 0},
                 {"05", 0},
                 {"22", 0},
                 {"30", 0},
                 {"37", 0},
                 {"40", 0},
                 {"42", 0},
                 {"90", 0},
                 {"1A", 0},
                 {"\x1d"
                  "1",
                  0}};
  // Each AI is looked up by its first two characters. The last entry is written as two literals,
  // "\x1d" and "1", because "\x1d1" would be read as a single hex escape.
  for (const auto& l : lengths) EXPECT_EQ(GS1PredefinedLength(l.ai[0], l.ai[1]), l.length) << l.ai;

  // Of these inputs only PN yields a CIP13, its last 13 characters. The others give "", among them
  // a 13-character text and one that starts with "1".
  EXPECT_EQ(GS1CIP13(PN), "3400932954506");
  EXPECT_EQ(GS1CIP13("03401932954506"), "");
  EXPECT_EQ(GS1CIP13("13400932954506"), "");
  EXPECT_EQ(GS1CIP13("0340093295450"), "");
  EXPECT_EQ(GS1CIP13(""), "");
}

// Impossible expiry dates are refused, never read or sent; the product number stays. A lot the
// payloads cannot carry is refused whole, the expiry kept.
TEST(GS1ElementStrings, ImpossibleDatesAndUncarriableLotsAreRefused) {
  // A failed date check gives BadDate and drops the lot and serial too. Day 00 passes as the
  // month's last day, and 29 February passes in 2028 but not in 2027. A lot holding ";", a tab or
  // a control character gives LotNotCarried, and the expiry is kept wherever it sits.
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"month 13",
       "01" + PN + "17261323" + "10L" + GS + "21S",
       {PN, "", "", "", TGS1Doubt::BadDate}},
      {"month 00", "01" + PN + "17260012" + "10L", {PN, "", "", "", TGS1Doubt::BadDate}},
      {"June 31",
       "01" + PN + "17280631" + "10L" + GS + "21S",
       {PN, "", "", "", TGS1Doubt::BadDate}},
      {"29 February of a common year",
       "01" + PN + "17270229" + "10L" + GS,
       {PN, "", "", "", TGS1Doubt::BadDate}},
      {"29 February of a leap year", "01" + PN + "17280229" + "10L" + GS, {PN, "280229", "L", ""}},
      {"day 00 of any month", "01" + PN + "17270200" + "10L" + GS, {PN, "270200", "L", ""}},
      {"a lot with \";\"",
       "01" + PN + "17280630" + "10LOT;9" + GS + "21S",
       {PN, "280630", "", "", TGS1Doubt::LotNotCarried}},
      {"a lot with a tab",
       "01" + PN + "17280630" + "10LOT\t9" + GS + "21S",
       {PN, "280630", "", "", TGS1Doubt::LotNotCarried}},
      {"a lot with a control character, the expiry after it",
       "01" + PN + "10A\x01" + "B" + GS + "17280630",
       {PN, "280630", "", "", TGS1Doubt::LotNotCarried}},
      {"a lot with \";\" without separators",
       "01" + PN + "17280630" + "10LOT;9",
       {PN, "280630", "", "", TGS1Doubt::LotNotCarried}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
  // The refused six digits are still returned in RefusedExpiry, while Expiry stays empty.
  EXPECT_EQ(ReadGS1ElementStrings("01" + PN + "17261323" + "10L", kYear).RefusedExpiry, "261323");
}

// GS1's two-digit years: the century that puts the year from 49 years before to 50 after the
// current one.
TEST(GS1ElementStrings, TwoDigitYearsFollowTheGs1Window) {
  const struct {
    // Worked window: in 2026, 76 gives 2076, which is 50 years after, but 2077 would be 51 after,
    // so 77 gives 1977. In 2050, 00 as 2000 would be 50 years before, so it gives 2100.
    int yy, current, full;
  } cases[] = {{26, 2026, 2026}, {76, 2026, 2076}, {77, 2026, 1977}, {99, 2026, 1999},
               {0, 2026, 2000},  {0, 2049, 2000},  {0, 2050, 2100},  {99, 2050, 2099},
               {49, 2099, 2149}, {50, 2099, 2050}, {98, 2001, 1998}, {51, 2001, 2051}};
  for (const auto& c : cases)
    EXPECT_EQ(GS1FullYear(c.yy, c.current), c.full) << c.yy << " in " << c.current;
  // Leap years follow the century: 2000 was one, 2100 is not.
  EXPECT_TRUE(GS1DateValid("000229", 2026, false));
  // In 2060, 00 means 2100, which is no leap year, so 29 February fails. The third argument allows
  // day 00, as "991200" shows.
  EXPECT_FALSE(GS1DateValid("000229", 2060, false));
  EXPECT_TRUE(GS1DateValid("991231", 2026, false));
  EXPECT_FALSE(GS1DateValid("991200", 2026, false));
  EXPECT_TRUE(GS1DateValid("991200", 2026, true));
  for (const char* bad : {"991232", "990001", "991301", "9912", "99123A", ""})
    EXPECT_FALSE(GS1DateValid(bad, 2026, true)) << bad;
}

// A four-digit year (AI 7250, a date of birth) is that year, the century's leap rule
// included, whatever the current year.
TEST(GS1ElementStrings, FourDigitYearsAreThatYear) {
  // AI 7250 carries an eight-digit YYYYMMDD. The same verdict is expected in 2026, 2050 and 2099,
  // since no window applies: 19000229 and 21000229 fail by the century rule, while 20000229
  // passes.
  const std::string head = "01" + PN + "17261231" + "10L" + "\x1d" + "7250";
  const struct {
    const char* date;
    bool valid;
  } cases[] = {{"20000229", true},  {"19000229", false}, {"21000229", false},
               {"19960229", true},  {"20240230", false}, {"20001231", true},
               {"19991301", false}, {"20000100", false}, {"18000101", true}};
  for (int year : {kYear, 2050, 2099})
    for (const auto& c : cases)
      EXPECT_EQ(ReadGS1ElementStrings(head + c.date, year).Doubt == TGS1Doubt::None, c.valid)
          << c.date << " in " << year;
}

// The characters of a lot: GS1's set 82 is what a group separator stand-in must avoid; ";"
// is allowed by GS1 yet the payloads cannot carry it.
TEST(GS1ElementStrings, LotCharacters) {
  // These are characters GS1 permits in a lot, ";" among them.
  for (char c : std::string("!\"%&'()*+,-./0123456789:;<=>?ABCXYZ_abcxyz"))
    EXPECT_TRUE(GS1AllowsInLot(c)) << c;
  // The explicit 17 is the number of characters listed. Failures print the character as an
  // integer, since several are not printable.
  for (char c : std::string(" #$@[\\]^`{|}~\t\x1d\x7f\xa7", 17))
    EXPECT_FALSE(GS1AllowsInLot(c)) << static_cast<int>(c);
  // GS1LotCarriable is stricter than GS1AllowsInLot: ";", a tab, a newline and control characters
  // are refused, and an empty lot passes.
  EXPECT_TRUE(GS1LotCarriable("AB-12./_"));
  EXPECT_TRUE(GS1LotCarriable(""));
  for (const char* bad : {"A;B", "A\tB", "A\x01", "\x7f", "A\nB"})
    EXPECT_FALSE(GS1LotCarriable(bad));
}

// A stand-in for the group separator must never be a character a lot, a prefix or a code
// can hold: "-" would cut "LOT-9" to "LOT".
TEST(GS1ElementStrings, GroupSeparatorStandIns) {
  // The two flags carry the toolkit's view of the character. With true and false, the first set
  // passes, and every character a lot, prefix or code can hold is refused. A true third flag
  // refuses even é and A, and the separator itself, a tab and a space are refused as well.
  for (char32_t c : std::u32string(U"#$[\\^`{|}~\u00a7\u00a3\u00b5"))
    EXPECT_TRUE(GS1SeparatorStandInAllowed(c, true, false)) << static_cast<uint32_t>(c);
  for (char32_t c : std::u32string(U"-./_;:!\"%&'()*+<=>?@,]"))
    EXPECT_FALSE(GS1SeparatorStandInAllowed(c, true, false)) << static_cast<uint32_t>(c);
  // What the toolkit calls a letter, a digit, a space or not printable.
  EXPECT_FALSE(GS1SeparatorStandInAllowed(U'\u00e9', true, true));
  EXPECT_FALSE(GS1SeparatorStandInAllowed(U'A', true, true));
  EXPECT_FALSE(GS1SeparatorStandInAllowed(U'\x1d', false, false));
  EXPECT_FALSE(GS1SeparatorStandInAllowed(U'\t', true, false));
  EXPECT_FALSE(GS1SeparatorStandInAllowed(U' ', true, false));
}

// The ISO date of a YYMMDD read (day 00: the month's last day).
std::string Iso(const std::string& YYMMDD) {
  // An empty input gives "", so an expiry that was not read compares equal to an empty column.
  if (YYMMDD.empty()) return "";
  using namespace std::chrono;
  const int y = GS1FullYear(std::stoi(YYMMDD.substr(0, 2)), kYear);
  const auto m = static_cast<unsigned>(std::stoi(YYMMDD.substr(2, 2)));
  unsigned d = static_cast<unsigned>(std::stoi(YYMMDD.substr(4, 2)));
  // Day 00 becomes the month's last day, so "280600" gives 2028-06-30 and "280200" gives
  // 2028-02-29.
  if (d == 0) d = static_cast<unsigned>(year_month_day_last(year(y) / month(m) / last).day());
  char buf[32];
  // The % 100 keeps month and day to two digits in the format.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m % 100, d % 100);
  return buf;
}

// Every row of the vectors of packs with other AIs, read by independent parsers: the same
// values, no lot or serial from a text that splits more than one way (its expiry only when
// every split agrees), the one split of a "lost-unique" text, refusals of impossible dates
// and of lots the payloads cannot carry.
TEST(GS1ElementStrings, PacksWithOtherAIsVectors) {
  const auto rows = ReadVectors("datamatrix-gs1-ais.tsv");
  // 290 is a floor; the kinds counted below total 30 + 120 + 105 + 15 + 24 = 294.
  ASSERT_GE(rows.size(), 290u) << "missing tests/vectors/datamatrix-gs1-ais.tsv";
  std::map<std::string, int> kinds;
  int read = 0;
  int expiryDropped = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 8u);
    const std::string& kind = r[0];
    // VectorText turns column 1 into the scanned text. Column 2 is the CIP13, so the product
    // number is "0" followed by it, and columns 4 to 6 are the ISO expiry, the lot and the serial.
    const std::string text = VectorText(r[1]);
    SCOPED_TRACE(kind + " " + r[1] + " (" + r[7] + ")");
    const TGS1ElementStrings g = ReadGS1ElementStrings(text, kYear);
    EXPECT_EQ(g.ProductNumber, "0" + r[2]);
    // Whether the text holds a group separator; the lost kinds must hold none.
    const bool separated = text.find(CONST_GS1_GROUP_SEPARATOR) != std::string::npos;
    if (kind == "gs1") {
      EXPECT_EQ(g.Doubt, TGS1Doubt::None);
      EXPECT_EQ(Iso(g.Expiry), r[4]);
      EXPECT_EQ(g.Lot, r[5]);
      EXPECT_EQ(g.Serial, r[6]);
    } else if (kind == "lost-unique") {
      // Read in full, or refused whole by a stricter reading (AIs given twice count).
      ASSERT_FALSE(separated);
      EXPECT_EQ(Iso(g.Expiry), r[4]);
      if (g.Doubt == TGS1Doubt::None) {
        EXPECT_EQ(g.Lot, r[5]);
        EXPECT_EQ(g.Serial, r[6]);
        // A text read in full must allow exactly one reading.
        EXPECT_EQ(GS1CountReadings(text, kYear), 1);
        ++read;
      } else {
        EXPECT_EQ(g.Doubt, TGS1Doubt::SeparatorLost);
        EXPECT_EQ(g.Lot + g.Serial, "");
      }
    } else if (kind == "lost-ambiguous") {
      ASSERT_FALSE(separated);
      EXPECT_EQ(g.Doubt, TGS1Doubt::SeparatorLost);
      // Every ambiguous row has exactly two readings.
      EXPECT_EQ(GS1CountReadings(text, kYear), 2);
      // An expiry not certain is never reported; a certain one is, unless a split that
      // gives an AI twice puts it in doubt.
      if (r[4].empty() || !g.Expiry.empty()) {
        EXPECT_EQ(Iso(g.Expiry), r[4]);
      } else {
        ++expiryDropped;
      }
      EXPECT_EQ(g.Lot, "");
      EXPECT_EQ(g.Serial, "");
    } else if (kind == "bad-date") {
      EXPECT_EQ(g.Doubt, TGS1Doubt::BadDate);
      EXPECT_EQ(g.Expiry, "");
      EXPECT_EQ(g.Lot, "");
      EXPECT_EQ(g.Serial, "");
      EXPECT_EQ(g.RefusedExpiry.size(), 6u);
    } else {
      ASSERT_EQ(kind, "lot-not-carried");
      EXPECT_EQ(g.Doubt, TGS1Doubt::LotNotCarried);
      EXPECT_EQ(Iso(g.Expiry), r[4]);
      EXPECT_EQ(g.Lot, "");
      EXPECT_EQ(g.Serial, "");
    }
    ++kinds[kind];
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"bad-date", 30},
                                               {"gs1", 120},
                                               {"lost-ambiguous", 105},
                                               {"lost-unique", 15},
                                               {"lot-not-carried", 24}}));
  // At least 14 of the 15 lost-unique rows are read in full, and at most one ambiguous row loses
  // an expiry it was certain of.
  EXPECT_GE(read, 14);
  EXPECT_LE(expiryDropped, 1);
}

// Texts whose splits would take long to walk are refused quickly, never read.
TEST(GS1ElementStrings, ManySplitsAreRefusedNotWalkedForever) {
  std::string text = "01" + PN;
  // Sixty groups follow the product number; since i % 9 + 1 runs from 1 to 9, they cycle from
  // "9110" to "9910". Each group can be read as a new AI or as part of the value before it, so the
  // text splits in very many ways.
  for (int i = 0; i < 60; ++i) text += "9" + std::to_string(1 + i % 9) + "10";
  const TGS1ElementStrings r = ReadGS1ElementStrings(text, kYear);
  EXPECT_EQ(r.Doubt, TGS1Doubt::SeparatorLost);
  EXPECT_EQ(r.ProductNumber, PN);
  EXPECT_EQ(r.Lot, "");
  // The count is 2 here, the same as for the ambiguous vector rows.
  EXPECT_EQ(GS1CountReadings(text, kYear), 2);
}

}  // namespace
