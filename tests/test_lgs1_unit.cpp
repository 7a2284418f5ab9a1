#include <gtest/gtest.h>

#include <string>

#include "lgs1_unit.h"

namespace {

const std::string GS(1, CONST_GS1_GROUP_SEPARATOR);
// A French drug's product number: "0" + CIP13.
const std::string PN = "03400932954506";

struct Expected {
  std::string product, expiry, lot, serial;
  TGS1Doubt doubt = TGS1Doubt::None;
};

void ExpectReading(const std::string& Text, const Expected& E) {
  SCOPED_TRACE(Text);
  const TGS1ElementStrings r = ReadGS1ElementStrings(Text);
  EXPECT_EQ(r.ProductNumber, E.product);
  EXPECT_EQ(r.Expiry, E.expiry);
  EXPECT_EQ(r.Lot, E.lot);
  EXPECT_EQ(r.Serial, E.serial);
  EXPECT_EQ(r.Doubt, E.doubt);
}

TEST(GS1ElementStrings, FieldsInAnyOrderWithSeparators) {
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

TEST(GS1ElementStrings, OtherAIsAreSkippedByLengthOrEndTheReading) {
  const struct {
    const char* what;
    std::string text;
    Expected e;
  } cases[] = {
      {"SSCC, production date, weight (4-digit AI), variant, location",
       "00123456789012345678" + std::string("11240101") + "3103000123" + "2007" +
           "4101234567890123" + "01" + PN + "17280630" + "10L",
       {PN, "280630", "L", ""}},
      {"an unknown AI keeps what was read",
       "01" + PN + "10L" + GS + "99XYZ" + GS + "21S",
       {PN, "", "L", ""}},
      {"a three-digit AI this reader does not know",
       "01" + PN + "240ABC" + GS + "17280630",
       {PN, "", "", ""}},
      {"letters where an AI should be", "01" + PN + "AB17280630", {PN, "", "", ""}},
      {"one character left", "01" + PN + "1", {PN, "", "", ""}},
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
      {"the product number inside the lot is not read",
       "17240331" + std::string("101V3Y") + "01" + PN + "21KFL",
       {"", "", "", "", lost}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

TEST(GS1ElementStrings, MalformedFieldsKeepOnlyTheProductNumber) {
  const auto bad = TGS1Doubt::Malformed;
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
      {"two expiry dates", "01" + PN + "17280630" + "17280631" + "10L", {PN, "", "", "", bad}},
      {"two product numbers", "01" + PN + "17280630" + "0103400935259653", {"", "", "", "", bad}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReading(c.text, c.e);
  }
}

TEST(GS1ElementStrings, SymbologyPrefixesPredefinedLengthsAndCip13) {
  for (const char* p : {"]d2", "]C1", "]Q3", "]e0"})
    EXPECT_EQ(GS1SymbologyPrefixLength(std::string(p) + "01" + PN), 3u) << p;
  for (const char* p : {"]d1", "]d", "]", "", "d2]", "01]d2"})
    EXPECT_EQ(GS1SymbologyPrefixLength(p), 0u) << p;

  const struct {
    const char* ai;
    size_t length;
  } lengths[] = {{"00", 20},
                 {"01", 16},
                 {"02", 16},
                 {"03", 16},
                 {"04", 18},
                 {"11", 8},
                 {"17", 8},
                 {"19", 8},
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
  for (const auto& l : lengths) EXPECT_EQ(GS1PredefinedLength(l.ai[0], l.ai[1]), l.length) << l.ai;

  EXPECT_EQ(GS1CIP13(PN), "3400932954506");
  EXPECT_EQ(GS1CIP13("03401932954506"), "");
  EXPECT_EQ(GS1CIP13("13400932954506"), "");
  EXPECT_EQ(GS1CIP13("0340093295450"), "");
  EXPECT_EQ(GS1CIP13(""), "");
}

}  // namespace
