#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "date_of.h"
#include "lbarcode_unit.h"
#include "lclock_unit.h"
#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"
#include "vector_files.h"

namespace {

// "<GS>" written for the group separator, as the vector files do.
std::string WithSeparators(const std::string& Text) {
  return VectorText(Text);
}

// An article grid like the station's ("code", "designation", "code-barre") and a decoder
// over it; the trace and the boxes are captured.
class BarcodeTest : public ReportCaptureTest {
 protected:
  void SetUp() override {
    EnsureStringManager();
    ReportCaptureTest::SetUp();
    grid = std::make_unique<TMyStringGrid>(&widget);
    grid->SetTitles("code;designation;code-barre");
    bcm = std::make_unique<TBarCodeManager>(grid.get());
  }
  void TearDown() override {
    bcm.reset();
    grid.reset();
    ReportCaptureTest::TearDown();
  }
  void Load(const std::string& rows) {
    grid->LoadLinesFromString(rows, ';');
    bcm->ArticlesLoaded = true;
    trace.lines.clear();
    box.texts.clear();
  }
  std::vector<std::string> History() const { return bcm->HistoriqueCodesBarres.Items(); }
  std::vector<std::string> Unknown() const { return bcm->CodesBarresInconnus.Items(); }

  TMemoryStringGrid widget{4, 2, 1, 1};
  std::unique_ptr<TMyStringGrid> grid;
  std::unique_ptr<TBarCodeManager> bcm;
};

TEST_F(BarcodeTest, ScannerPrefixAndLength) {
  const struct {
    std::string text;
    bool barcode;
  } cases[] = {
      {"@123456", true},  {",123456", true}, {"@12345", false}, {"1234567", false},
      {"#123456", false}, {"", false},       {"@", false},      {",0103400932954506172206", true},
      {" @12345", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcm->IsABarcode(c.text), c.barcode) << c.text;
  }
  EXPECT_TRUE(bcm->IsABarcode(std::string("@\0\0\0\0\0\0", 7)));
}

TEST_F(BarcodeTest, InvoiceBarcodes) {
  const struct {
    std::string text;
    std::string code;  // "" when not an invoice barcode
  } cases[] = {
      {"000000371600", "37160"}, {"000000999999", "99999"},
      {"000000100000", "10000"}, {"000000071600", ""},
      {"00000037160", ""},       {"0000003716000", ""},
      {"100000371600", ""},      {"00000037160a", ""},
      {"000000371600\n", ""},    {"", ""},
      {"FA37160", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bcm->IsAFactureCode(c.text), !c.code.empty());
    EXPECT_EQ(bcm->GetFactureCode(c.text), c.code);
  }
  // Invoice barcodes are not articles and leave the history alone.
  Load("3716000;A;");
  EXPECT_FALSE(bcm->IsACIP("000000371600"));
  EXPECT_TRUE(History().empty());
}

TEST_F(BarcodeTest, DataMatrixFields) {
  const struct {
    std::string text;
    std::string cip13;
    std::string lot;
    TDateTime expiry;
  } cases[] = {
      {"01034009329545061722060010SX1241", "3400932954506", "SX1241", DateOf(2022, 6, 30)},
      {"010340093274241717201200101800098", "3400932742417", "1800098", DateOf(2020, 12, 31)},
      // The fixed layout's lot runs to the end, though "81303" could also be lot "81" and a
      // count (AI 30) of 3, and "R018998" lot "R018" and internal data (AI 99) "8".
      {"0103400932999040172111001081303", "3400932999040", "81303", DateOf(2021, 11, 30)},
      {"01034009322429551721053110R018998", "3400932242955", "R018998", DateOf(2021, 5, 31)},
      // A serial (AI 21) whose separator was lost could hide in the lot: no lot; the expiry
      // before it stands. With the "21" as the lot's last two characters, no serial can follow.
      {"010340093295450617220630101024C1521123456789012", "3400932954506", "", DateOf(2022, 6, 30)},
      {"01034009329545061722063010N0121SNN01", "3400932954506", "", DateOf(2022, 6, 30)},
      {"01034009329545061722063010N01A21", "3400932954506", "N01A21", DateOf(2022, 6, 30)},
      {"01034009329545061722063010N0121A", "3400932954506", "", DateOf(2022, 6, 30)},
      // 20 characters of lot read to the end; 21 cannot be one lot.
      {"01034009329545061722063010ABCDEFGHIJ0123456789", "3400932954506", "ABCDEFGHIJ0123456789",
       DateOf(2022, 6, 30)},
      // "11" (a production date) with letters: not GS1, nothing but the CIP13 is trusted.
      {"01034009329545061722060511SX1241", "3400932954506", "", 0},
      // Lot identifier missing: no lot, the date still reads.
      {"01034009329545061722060511240101", "3400932954506", "", DateOf(2022, 6, 5)},
      // Positions 17-18 are "18", which GS1 does not assign: nothing but the CIP13.
      {"01034009329545061822060010SX1241", "3400932954506", "", 0},
      // A product number that is not a CIP13: no CIP13, the other fields still read.
      {"01012345678901281722060010LOT", "", "LOT", DateOf(2022, 6, 30)},
      // A field cut short after the expiry: nothing but the CIP13 is trusted.
      {"0103400932954506172206001", "3400932954506", "", 0},
      // A lot identifier with nothing after it: no lot; the expiry before it is certain.
      {"01034009329545061722060010", "3400932954506", "", DateOf(2022, 6, 30)},
      // 20 characters: not a DataMatrix.
      {"34010615718001184309", "", "", 0},
      // Not a drug pack's code, with "10" at positions 25 and 26 and a separator after: no lot.
      {"ABCDEFGHIJKLMNOPQRSTUVWX10L\x1dX", "", "", 0},
      {"0103400932954506", "", "", 0},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bcm->GetCIP13(c.text), c.cip13);
    EXPECT_EQ(bcm->GetLot(c.text), c.lot);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(c.text), c.expiry);
  }
  EXPECT_TRUE(box.texts.empty());
}

// The day 00 is the month's last day, leap years by the Gregorian rule; a two-digit year is
// placed by GS1's window around the current year (the clock's).
TEST_F(BarcodeTest, DayZeroIsTheLastDayOfTheMonth) {
  TSettableClock clock;
  clock.now = DateOf(2026, 12, 16) + 0.5;
  SetClock(&clock);
  const struct {
    std::string yymm;
    TDateTime expiry;
  } cases[] = {
      {"2402", DateOf(2024, 2, 29)},  {"2302", DateOf(2023, 2, 28)},
      {"0002", DateOf(2000, 2, 29)},  {"9602", DateOf(1996, 2, 29)},
      {"2401", DateOf(2024, 1, 31)},  {"2404", DateOf(2024, 4, 30)},
      {"9912", DateOf(1999, 12, 31)}, {"7612", DateOf(2076, 12, 31)},
      {"7712", DateOf(1977, 12, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yymm);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption("010340093295450617" + c.yymm + "0010LOT"), c.expiry);
  }
  // Fifty years on, "00" is the next century's: 2100 has no 29 February.
  clock.now = DateOf(2050, 1, 1);
  EXPECT_DOUBLE_EQ(bcm->GetPeremption("01034009329545061700020010LOT"), DateOf(2100, 2, 28));
  EXPECT_DOUBLE_EQ(bcm->GetPeremption("01034009329545061799123110LOT"), DateOf(2099, 12, 31));
  SetClock(nullptr);
  EXPECT_TRUE(trace.lines.empty());
}

// An impossible date is no date: a warning in the trace, never a box in the scanner's way,
// never a conversion to the date 0.
TEST_F(BarcodeTest, ImpossibleDatesAreWarnedWithoutABox) {
  const struct {
    std::string text, yymmdd;
  } cases[] = {
      {"01034009329545061721130010LOT", "211300"},
      {"010340093295450617210000", "210000"},
      {"01034009329545061721023210LOT", "210232"},
      {"01034009329545061721063110LOT", "210631"},
      {"]d201034009329545061799123210LOT", "991232"},
      // Another shape, with "17" at positions 17 and 18.
      {"ABCDEFGHIJKLMNOP17211300", "211300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    trace.lines.clear();
    EXPECT_EQ(bcm->GetPeremption(c.text), 0);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{
                               "---Warning---",
                               "TBarCodeManager.GetPeremption:Date impossible :  " + c.yymmdd}));
    EXPECT_EQ(bcm->GetLot(c.text), "");
  }
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(BarcodeTest, TruncatedDataMatrixDatesGiveNoDate) {
  // 23 characters: the date has only five digits, a field cut short: no date, and the
  // reason is told rather than a conversion error.
  EXPECT_EQ(bcm->GetPeremption("01034009329545061722100"), 0);
  EXPECT_EQ(bcm->LotDoubt("01034009329545061722100"), TGS1Doubt::Malformed);
  EXPECT_EQ(bcm->GetCIP13("01034009329545061722100"), "3400932954506");
  // 18 characters: "17" and nothing after it.
  EXPECT_EQ(bcm->GetPeremption("010340093295450617"), 0);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(BarcodeTest, ArticleCodeFromEveryShape) {
  Load(
      "3295450;DOLIPRANE 500MG;;"
      "3400935265470;ARTICLE EN CIP13;;"
      "3526547;SMECTA;;"
      "6157180;BIAFINE;;"
      "1234567;VOGALENE;5012345678900 4006381333931;"
      "7654321;GAVISCON;4006381333931 abcDEF;"
      "3295450;DOUBLON;;"
      "3400961571807;CIP13 BELOW ITS CIP7;");
  const struct {
    const char* what;
    std::string text;
    std::string code;
  } cases[] = {
      {"CIP7", "3295450", "3295450"},
      {"CIP7 unknown", "3295451", ""},
      {"CIP13 found whole", "3400935265470", "3400935265470"},
      {"CIP13 by positions 6-12", "3400935265471", "3526547"},
      {"CIP13 whole wins over a CIP7 row above it", "3400961571807", "3400961571807"},
      {"13 characters without 340", "3410935265471", ""},
      {"16 characters", "X3295450ABCDEFGH", "3295450"},
      {"20 characters", "34010615718001184309", "6157180"},
      {"DataMatrix", "01034009329545061722060010SX1241", "3295450"},
      {"DataMatrix without 010340", "01134009329545061722060010SX1241", ""},
      {"barcode cell, whole", "5012345678900", "1234567"},
      {"barcode cell, part", "50123", "1234567"},
      {"barcode cell, case respected", "abcDEF", "7654321"},
      {"barcode cell, case differs", "ABCDEF", ""},
      {"barcode in two rows", "4006381333931", ""},
      {"designation is not a barcode", "SMECTA", ""},
      {"empty", "", ""},
      {"title row is not data", "code", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bcm->GetCIPCode(c.text, false), c.code);
    EXPECT_EQ(bcm->IsACIP(c.text), !c.code.empty());
  }
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(Unknown().empty());
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(BarcodeTest, HistoryAndUnrecognisedList) {
  Load("3295450;DOLIPRANE;");
  EXPECT_EQ(bcm->GetCIPCode("X", true), "");
  EXPECT_EQ(bcm->GetCIPCode("X", true), "");
  EXPECT_EQ(Unknown(), std::vector<std::string>{"X"});
  EXPECT_EQ(History(), std::vector<std::string>{"X"});

  EXPECT_EQ(bcm->GetCIPCode("3295450", true), "3295450");
  EXPECT_EQ(bcm->GetCIPCode("X", true), "");
  EXPECT_EQ(History(), (std::vector<std::string>{"X", "3295450", "X"}));
  EXPECT_EQ(Unknown(), std::vector<std::string>{"X"});

  // IsACIP and recording off change nothing.
  EXPECT_FALSE(bcm->IsACIP("Y"));
  EXPECT_EQ(bcm->GetCIPCode("Z", false), "");
  EXPECT_EQ(History().size(), 3u);
  EXPECT_EQ(Unknown().size(), 1u);

  // The unrecognised list is sorted in byte order, exact, without duplicates.
  for (const char* s : {"b", "a", "B", "a", "0"}) bcm->GetCIPCode(s, true);
  EXPECT_EQ(Unknown(), (std::vector<std::string>{"0", "B", "X", "a", "b"}));
  EXPECT_EQ(History(), (std::vector<std::string>{"X", "3295450", "X", "b", "a", "B", "a", "0"}));
}

// Only a code unknown while the article list is loaded can be taught: before the list it is
// only not found yet, and a code recognised later leaves the list for good.
TEST_F(BarcodeTest, UnrecognisedOnlyWhileTheListIsLoadedAndUntilRecognised) {
  EXPECT_EQ(bcm->GetCIPCode("3401374498504", true), "");
  EXPECT_EQ(bcm->GetCIPCode("999", true), "");
  EXPECT_TRUE(Unknown().empty());
  EXPECT_EQ(History(), (std::vector<std::string>{"3401374498504", "999"}));

  Load("1374498;DOMPERIDONE;3401374498504;3273112;LEVOTHYROXINE;3400932731121");
  EXPECT_EQ(bcm->GetCIPCode("999", true), "");
  EXPECT_EQ(bcm->GetCIPCode("555", true), "");
  EXPECT_EQ(Unknown(), (std::vector<std::string>{"555", "999"}));
  EXPECT_EQ(bcm->GetCIPCode("3401374498504", true), "1374498");
  EXPECT_EQ(Unknown(), (std::vector<std::string>{"555", "999"}));
  // The list gains 555's barcode: recognised, it leaves the list.
  Load("1374498;DOMPERIDONE;3401374498504 555;3273112;LEVOTHYROXINE;3400932731121");
  EXPECT_FALSE(bcm->IsACIP("999"));
  EXPECT_EQ(Unknown(), (std::vector<std::string>{"555", "999"}));  // looking is no recording
  EXPECT_EQ(bcm->GetCIPCode("555", true), "1374498");
  EXPECT_EQ(Unknown(), std::vector<std::string>{"999"});
}

TEST_F(BarcodeTest, HistoryKeepsItsLatestEntries) {
  for (int i = 0; i < CONST_HISTORIQUE_MAX_ENTRIES + 5; ++i)
    bcm->GetCIPCode(std::to_string(i), true);
  const std::vector<std::string> h = History();
  ASSERT_EQ(h.size(), static_cast<size_t>(CONST_HISTORIQUE_MAX_ENTRIES));
  EXPECT_EQ(h.front(), "5");
  EXPECT_EQ(h.back(), std::to_string(CONST_HISTORIQUE_MAX_ENTRIES + 4));
}

TEST_F(BarcodeTest, WithoutGridNothingIsFound) {
  TBarCodeManager alone(nullptr);
  alone.ArticlesLoaded = true;
  EXPECT_EQ(alone.GetCIPCode("3295450", true), "");
  EXPECT_EQ(alone.CodesBarresInconnus.Items(), std::vector<std::string>{"3295450"});
  EXPECT_EQ(alone.GetCIP13("01034009329545061722060010SX1241"), "3400932954506");
}

TEST_F(BarcodeTest, GlobalInstanceIsClearedWithItsObject) {
  EXPECT_EQ(BCM, nullptr);
  {
    auto owned = std::make_unique<TBarCodeManager>(grid.get());
    BCM = owned.get();
  }
  EXPECT_EQ(BCM, nullptr);
}

// Every row of the independent vectors: the same CIP13, CIP7, expiry and lot, also where the
// fixed layout's lot could be read as a shorter lot followed by another AI.
TEST_F(BarcodeTest, DataMatrixVectors) {
  const auto rows = ReadVectors("datamatrix.tsv");
  ASSERT_EQ(rows.size(), 100u) << "missing tests/vectors/datamatrix.tsv";
  std::string articles;
  for (const auto& r : rows) articles += r.at(2) + ";ARTICLE " + r.at(2) + ";;";
  articles.pop_back();
  Load(articles);

  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    const std::string& code = r[0];
    SCOPED_TRACE(code);
    const int y = std::stoi(r[3].substr(0, 4));
    const unsigned m = std::stoul(r[3].substr(5, 2));
    const unsigned d = std::stoul(r[3].substr(8, 2));
    EXPECT_EQ(bcm->GetCIPCode(code, false), r[2]);
    EXPECT_EQ(bcm->GetCIP13(code), r[1]);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(code), DateOf(y, m, d));
    EXPECT_EQ(bcm->GetLot(code), r[4]);
    EXPECT_EQ(bcm->LotDoubt(code), TGS1Doubt::None);
  }
  EXPECT_TRUE(trace.lines.empty());
}

// Every "gs1" row of the serialised-pack vectors gives its CIP13, article code, expiry, lot
// and serial; no "ambiguous" row (separators lost) gives a lot, expiry or serial, and those
// that begin with AI 01 still give the article.
TEST_F(BarcodeTest, SerialisedPackVectors) {
  const auto rows = ReadVectors("datamatrix-gs1.tsv");
  ASSERT_GE(rows.size(), 300u) << "missing tests/vectors/datamatrix-gs1.tsv";
  std::string articles;
  for (const auto& r : rows) articles += r.at(3) + ";ARTICLE " + r.at(3) + ";;";
  articles.pop_back();
  Load(articles);

  int read = 0;
  int refused = 0;
  int readOneWay = 0;
  int expiryKept = 0;
  int unseparatedRefused = 0;
  std::vector<std::string> previous;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 7u);
    const std::string& kind = r[0];
    const std::string text = WithSeparators(r[1]);
    SCOPED_TRACE(kind + " " + r[1]);
    const std::string& cip13 = r[2];
    const std::string& cip7 = r[3];
    const TDateTime expiry = DateOf(std::stoi(r[4].substr(0, 4)), std::stoul(r[4].substr(5, 2)),
                                    std::stoul(r[4].substr(8, 2)));
    if (kind == "gs1") {
      EXPECT_EQ(bcm->GetCIP13(text), cip13);
      EXPECT_EQ(bcm->GetCIPCode(text, false), cip7);
      EXPECT_DOUBLE_EQ(bcm->GetPeremption(text), expiry);
      // Without any separator in it, a text whose one variable field splits another way too
      // cannot be told from one whose separator was lost: its lot or serial is refused.
      const bool separated = text.find(CONST_GS1_GROUP_SEPARATOR) != std::string::npos;
      if (!separated && bcm->LotDoubt(text) != TGS1Doubt::None) {
        EXPECT_EQ(bcm->LotDoubt(text), TGS1Doubt::SeparatorLost);
        EXPECT_EQ(GS1CountReadings(text.substr(GS1SymbologyPrefixLength(text)), 2026), 2);
        EXPECT_EQ(bcm->GetLot(text) + bcm->GetSerial(text), "");
        ++unseparatedRefused;
      } else {
        EXPECT_EQ(bcm->GetLot(text), r[5]);
        EXPECT_EQ(bcm->GetSerial(text), r[6]);
        EXPECT_EQ(bcm->LotDoubt(text), TGS1Doubt::None);
        ++read;
      }
    } else {
      // The "gs1" row above with its separators lost: what is read is that row's, or nothing.
      ASSERT_EQ(kind, "ambiguous");
      ASSERT_FALSE(previous.empty());
      const TDateTime date = bcm->GetPeremption(text);
      if (date != 0) {
        EXPECT_DOUBLE_EQ(
            date, DateOf(std::stoi(previous[4].substr(0, 4)), std::stoul(previous[4].substr(5, 2)),
                         std::stoul(previous[4].substr(8, 2))));
        ++expiryKept;
      }
      if (bcm->LotDoubt(text) == TGS1Doubt::None) {
        EXPECT_EQ(bcm->GetLot(text), previous[5]);
        EXPECT_EQ(bcm->GetSerial(text), previous[6]);
        ++readOneWay;
      } else {
        EXPECT_EQ(bcm->LotDoubt(text), TGS1Doubt::SeparatorLost);
        EXPECT_EQ(bcm->GetLot(text), "");
        EXPECT_EQ(bcm->GetSerial(text), "");
        ++refused;
      }
      const std::string bare = text.rfind("]d2", 0) == 0 ? text.substr(3) : text;
      if (bare.rfind("01", 0) == 0) {
        EXPECT_EQ(bcm->GetCIP13(text), cip13);
        EXPECT_EQ(bcm->GetCIPCode(text, false), cip7);
      } else if (!bcm->GetCIP13(text).empty()) {
        EXPECT_EQ(bcm->GetCIP13(text), cip13);
      }
    }
    if (kind == "gs1") previous = r;
  }
  std::cout << read << " read, " << unseparatedRefused << " without separators refused, " << refused
            << " refused, " << readOneWay << " read the one way they split, " << expiryKept
            << " with a certain expiry\n";
  EXPECT_GT(read, 150);
  EXPECT_GT(refused, 100);
  EXPECT_TRUE(trace.lines.empty());
}

// The fixed layout keeps its answers, a lot with "21" in it included; a lot part over 20
// characters is a lot and a serial run together: nothing but the article is read. A scanner
// that sends the symbology identifier ("]d2") reads the same pack the same way.
TEST_F(BarcodeTest, FixedLayoutLotsUpToTwentyCharacters) {
  Load("3295450;DOLIPRANE;");
  const std::string head = "01034009329545061722060010";
  const struct {
    std::string lot;
    bool read;
  } cases[] = {
      {"SX1241", true},
      {"IQXATOR65969", true},
      // "LOT42", GS, "21ABC" with the separator dropped: two ways to read it, no lot.
      {"LOT4221ABC", false},
      {"ABCDEFGHIJKLMNOPQRST", true},
      {"ABCDEFGHIJKLMNOPQRSTU", false},
      {"LOT4221SERIAL0123456789", false},
  };
  for (const auto& c : cases)
    for (const std::string identifier : {"", "]d2"}) {
      const std::string text = identifier + head + c.lot;
      SCOPED_TRACE(text);
      EXPECT_EQ(bcm->GetCIP13(text), "3400932954506");
      EXPECT_EQ(bcm->GetCIPCode(text, false), "3295450");
      EXPECT_EQ(bcm->GetLot(text), c.read ? c.lot : "");
      // The expiry comes before the variable field: certain either way.
      EXPECT_DOUBLE_EQ(bcm->GetPeremption(text), DateOf(2022, 6, 30));
      EXPECT_EQ(bcm->GetSerial(text), "");
      EXPECT_EQ(bcm->LotDoubt(text), c.read ? TGS1Doubt::None : TGS1Doubt::SeparatorLost);
    }
  // A pack as two scanners send it.
  for (const std::string text :
       {"]d201034009338219991722041810IQXATOR65969", "01034009338219991722041810IQXATOR65969"}) {
    EXPECT_EQ(bcm->GetLot(text), "IQXATOR65969") << text;
    EXPECT_EQ(bcm->GetCIP13(text), "3400933821999") << text;
  }
}

// Texts that are not the fixed layout are read as GS1 element strings: with a separator, a
// symbology identifier, or AIs in another order.
TEST_F(BarcodeTest, ElementStringsBeyondTheFixedLayout) {
  Load("3295450;DOLIPRANE;");
  const std::string GS(1, CONST_GS1_GROUP_SEPARATOR);
  const struct {
    const char* what;
    std::string text;
    std::string lot, serial;
    TDateTime expiry;
  } cases[] = {
      {"lot then serial", "0103400932954506172806301" + std::string("0LOT42") + GS + "21ABC",
       "LOT42", "ABC", DateOf(2028, 6, 30)},
      {"serial first", "0103400932954506" + std::string("21ABC") + GS + "1728060010LOT42", "LOT42",
       "ABC", DateOf(2028, 6, 30)},
      {"DataMatrix identifier", "]d201034009329545061722060010SX1241", "SX1241", "",
       DateOf(2022, 6, 30)},
      {"GS1-128 identifier", "]C101034009329545061722060010SX1241", "SX1241", "",
       DateOf(2022, 6, 30)},
      {"QR identifier", "]Q30103400932954506" + std::string("10L") + GS + "17220600", "L", "",
       DateOf(2022, 6, 30)},
      {"DataBar identifier", "]e001034009329545061722060021S1", "", "S1", DateOf(2022, 6, 30)},
      {"the expiry first", "1722060001034009329545061" + std::string("0L1"), "L1", "",
       DateOf(2022, 6, 30)},
      {"a separator scanned first", GS + "01034009329545061722060010SX1241", "SX1241", "",
       DateOf(2022, 6, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bcm->GetCIP13(c.text), "3400932954506");
    EXPECT_EQ(bcm->GetCIPCode(c.text, false), "3295450");
    EXPECT_EQ(bcm->GetLot(c.text), c.lot);
    EXPECT_EQ(bcm->GetSerial(c.text), c.serial);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(c.text), c.expiry);
    EXPECT_EQ(bcm->LotDoubt(c.text), TGS1Doubt::None);
  }
  // A foreign product number: no CIP13, no article by it; the fields still read.
  const std::string foreign = "0104012345678901" + std::string("10L") + GS + "17220600";
  EXPECT_EQ(bcm->GetCIP13(foreign), "");
  EXPECT_EQ(bcm->GetCIPCode(foreign, false), "");
  EXPECT_EQ(bcm->GetLot(foreign), "L");
  // An unknown identifier is not one of these.
  EXPECT_EQ(bcm->GetCIP13("]X901034009329545061722060010SX1241"), "");
  EXPECT_TRUE(trace.lines.empty());
}

// Hostile texts, each with what every operation must answer.
TEST_F(BarcodeTest, HostileTextsAreSafe) {
  Load("3295450;DOLIPRANE;5012345678900");
  const std::string GS(1, CONST_GS1_GROUP_SEPARATOR);
  const std::string huge(1 << 20, '7');
  const struct {
    const char* what;
    std::string text;
    std::string code, cip13, lot, serial;
    TDateTime expiry;
    TGS1Doubt doubt;
  } cases[] = {
      {"NUL bytes in a DataMatrix", std::string("0103400932954506172206001\0\0", 28), "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::Malformed},
      {"NUL bytes in a lot", std::string("01034009329545061722060010A\0B", 29), "3295450",
       "3400932954506", "", "", DateOf(2022, 6, 30), TGS1Doubt::LotNotCarried},
      {"a ';' in a lot", "01034009329545061722060010A;B", "3295450", "3400932954506", "", "",
       DateOf(2022, 6, 30), TGS1Doubt::LotNotCarried},
      {"bytes 0xFF in an element string", "0103400932954506" + GS + "10\xff\xff", "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::Malformed},
      {"separators only", GS + GS + GS, "", "", "", "", 0, TGS1Doubt::None},
      {"an identifier and nothing", "]d2", "", "", "", "", 0, TGS1Doubt::None},
      {"the product number cut short", "]d20103400932954", "", "", "", "", 0, TGS1Doubt::Malformed},
      {"a barcode cell's text with a separator", "50123" + GS, "", "", "", "", 0, TGS1Doubt::None},
      {"a megabyte of digits", huge, "", "", "", "", 0, TGS1Doubt::None},
      {"a megabyte lot in the fixed layout", "01034009329545061722060010" + huge, "3295450",
       "3400932954506", "", "", DateOf(2022, 6, 30), TGS1Doubt::SeparatorLost},
      {"a megabyte lot after a separator", "0103400932954506" + GS + "10" + huge, "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::Malformed},
      {"a megabyte of fixed fields", "0103400932954506" + std::string(8 * 100000, '1'), "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::SeparatorLost},
      {"a megabyte of fixed fields after a separator",
       "0103400932954506" + GS + std::string(8 * 100000, '1'), "3295450", "3400932954506", "", "",
       0, TGS1Doubt::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bcm->GetCIPCode(c.text, false), c.code);
    EXPECT_EQ(bcm->GetCIP13(c.text), c.cip13);
    EXPECT_EQ(bcm->GetLot(c.text), c.lot);
    EXPECT_EQ(bcm->GetSerial(c.text), c.serial);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(c.text), c.expiry);
    EXPECT_EQ(bcm->LotDoubt(c.text), c.doubt);
    EXPECT_FALSE(bcm->IsAFactureCode(c.text));
  }
  EXPECT_TRUE(History().empty());
  EXPECT_TRUE(box.texts.empty());
}

// Random texts around the shapes: every answer keeps to what such an answer can be.
TEST_F(BarcodeTest, RandomTextsGiveWellFormedAnswers) {
  Load("3295450;DOLIPRANE;5012345678900");
  std::mt19937 rng(12345);
  const std::string prefixes[] = {"",
                                  "010340",
                                  "0103400932954506",
                                  "01034009329545061722",
                                  "0103400932954506172206001",
                                  "]d20103400932954506",
                                  "340",
                                  "000000"};
  const std::string alphabet("0123456789017@,;\0\xff\xc3 A\x1d]d2", 24);
  Trace_Form = nullptr;  // reports are expected; keep the loop fast
  for (int i = 0; i < 3000; ++i) {
    std::string s = prefixes[i % 8];
    const size_t extra = rng() % 40;
    for (size_t k = 0; k < extra; ++k) s += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(bcm->IsABarcode(s), s.size() >= 7 && (s[0] == '@' || s[0] == ','));
    const std::string code = bcm->GetCIPCode(s, i % 2 == 0);
    EXPECT_TRUE(code.empty() || code == "3295450");
    EXPECT_EQ(bcm->IsACIP(s), !code.empty());
    const std::string invoice = bcm->GetFactureCode(s);
    EXPECT_EQ(bcm->IsAFactureCode(s), !invoice.empty());
    if (!invoice.empty()) {
      EXPECT_EQ(invoice, s.substr(6, 5));
    }
    const std::string cip13 = bcm->GetCIP13(s);
    if (!cip13.empty()) {
      EXPECT_EQ(cip13.size(), 13u);
      EXPECT_EQ(cip13.rfind("340", 0), 0u);
      EXPECT_NE(s.find(cip13), std::string::npos);
    }
    const std::string lot = bcm->GetLot(s);
    const std::string serial = bcm->GetSerial(s);
    EXPECT_NE(s.find(lot), std::string::npos);
    EXPECT_NE(s.find(serial), std::string::npos);
    EXPECT_LE(serial.size(), CONST_GS1_VARIABLE_FIELD_MAX);
    EXPECT_TRUE(GS1LotCarriable(lot)) << lot;
    const TDateTime d = bcm->GetPeremption(s);
    // Two-digit years fall within 49 years before and 50 after the current one.
    EXPECT_TRUE(d == 0 || (d >= DateOf(1950, 1, 1) && d <= DateOf(2150, 12, 31)));
    const TGS1Doubt doubt = bcm->LotDoubt(s);
    if (doubt != TGS1Doubt::None) {
      EXPECT_EQ(lot, "");
      EXPECT_EQ(serial, "");
    }
    if (doubt == TGS1Doubt::Malformed || doubt == TGS1Doubt::BadDate) {
      EXPECT_EQ(d, 0);
    }
  }
  Trace_Form = &trace;
}

}  // namespace
