#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lbarcode_unit.h"
#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

TDateTime DateOf(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>(
      (sys_days(year(y) / month(m) / day(d)) - sys_days(year(1899) / December / day(30))).count());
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
      {"0103400932999040172111001081303", "3400932999040", "81303", DateOf(2021, 11, 30)},
      {"01034009322429551721053110R018998", "3400932242955", "R018998", DateOf(2021, 5, 31)},
      // Lot identifier missing: no lot, the date still reads.
      {"01034009329545061722060511SX1241", "3400932954506", "", DateOf(2022, 6, 5)},
      // Positions 17-18 are not "17": no date; the lot is read at its place regardless.
      {"01034009329545061822060010SX1241", "3400932954506", "SX1241", 0},
      // A product number that is not a CIP13: no CIP13, the other fields still read.
      {"01012345678901281722060010LOT", "", "LOT", DateOf(2022, 6, 30)},
      // Lot "10" with nothing after it.
      {"0103400932954506172206001", "3400932954506", "", DateOf(2022, 6, 30)},
      {"01034009329545061722060010", "3400932954506", "", DateOf(2022, 6, 30)},
      // 20 characters: not a DataMatrix.
      {"34010615718001184309", "", "", 0},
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

// The day 00 is the month's last day, leap years by the Gregorian rule.
TEST_F(BarcodeTest, DayZeroIsTheLastDayOfTheMonth) {
  const struct {
    std::string yymm;
    TDateTime expiry;
  } cases[] = {
      {"2402", DateOf(2024, 2, 29)},  {"2302", DateOf(2023, 2, 28)}, {"0002", DateOf(2000, 2, 29)},
      {"9602", DateOf(2096, 2, 29)},  {"2401", DateOf(2024, 1, 31)}, {"2404", DateOf(2024, 4, 30)},
      {"9912", DateOf(2099, 12, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yymm);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption("010340093295450617" + c.yymm + "0010LOT"), c.expiry);
  }
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(BarcodeTest, BadDayZeroDateIsWarnedThenRefused) {
  EXPECT_EQ(bcm->GetPeremption("01034009329545061721130010LOT"), 0);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{
                             "---Warning---",
                             "TBarCodeManager.GetPeremption:Date a un mauvais format :  202113",
                             "",
                             "----------ERROR----------",
                             "erreur encodage date :  20211300",
                         }));
  trace.lines.clear();
  EXPECT_EQ(bcm->GetPeremption("010340093295450617210000"), 0);
  ASSERT_FALSE(trace.lines.empty());
  EXPECT_EQ(trace.lines[1], "TBarCodeManager.GetPeremption:Date a un mauvais format :  202100");
  // A day that is not 00 is left to the date conversion.
  box.texts.clear();
  EXPECT_EQ(bcm->GetPeremption("01034009329545061721023210LOT"), 0);
  EXPECT_EQ(box.texts, std::vector<std::string>{"erreur encodage date :  20210232"});
}

TEST_F(BarcodeTest, TruncatedDataMatrixDatesGiveNoDate) {
  // 23 characters: the date has only five digits; its day 0 is not completed.
  EXPECT_EQ(bcm->GetPeremption("01034009329545061722100"), 0);
  EXPECT_EQ(box.texts, std::vector<std::string>{"erreur encodage date :  2022100"});
  // 18 characters: "20" only.
  box.texts.clear();
  EXPECT_EQ(bcm->GetPeremption("010340093295450617"), 0);
  EXPECT_EQ(box.texts, std::vector<std::string>{"erreur encodage date :  20"});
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

// Every row of the independent vectors: the same CIP13, CIP7, expiry and lot.
TEST_F(BarcodeTest, DataMatrixVectors) {
  std::ifstream in(std::string(TAVELO_VECTORS_DIR) + "/datamatrix.tsv");
  ASSERT_TRUE(in) << "missing datamatrix.tsv";
  struct Row {
    std::string code, cip13, cip7, expiry, lot;
  };
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::istringstream fields(line);
    Row r;
    std::getline(fields, r.code, '\t');
    std::getline(fields, r.cip13, '\t');
    std::getline(fields, r.cip7, '\t');
    std::getline(fields, r.expiry, '\t');
    std::getline(fields, r.lot, '\t');
    rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 100u);

  std::string articles;
  for (const Row& r : rows) articles += r.cip7 + ";ARTICLE " + r.cip7 + ";;";
  articles.pop_back();
  Load(articles);

  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    const int y = std::stoi(r.expiry.substr(0, 4));
    const unsigned m = std::stoul(r.expiry.substr(5, 2));
    const unsigned d = std::stoul(r.expiry.substr(8, 2));
    EXPECT_EQ(bcm->GetCIPCode(r.code, false), r.cip7);
    EXPECT_EQ(bcm->GetCIP13(r.code), r.cip13);
    EXPECT_EQ(bcm->GetLot(r.code), r.lot);
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(r.code), DateOf(y, m, d));
  }
  EXPECT_TRUE(trace.lines.empty());
}

// Any bytes, any length: every operation answers without reading outside the text.
TEST_F(BarcodeTest, HostileTextsAreSafe) {
  Load("3295450;DOLIPRANE;5012345678900;");
  std::mt19937 rng(12345);
  const std::string prefixes[] = {
      "",    "010340", "0103400932954506", "01034009329545061722", "0103400932954506172206001",
      "340", "000000"};
  const std::string alphabet("0123456789017@,;\0\xff\xc3 A", 20);
  int checked = 0;
  Trace_Form = nullptr;  // reports are expected; keep the loop fast
  for (int i = 0; i < 3000; ++i) {
    std::string s = prefixes[i % 7];
    const size_t extra = rng() % 40;
    for (size_t k = 0; k < extra; ++k) s += alphabet[rng() % alphabet.size()];
    bcm->IsABarcode(s);
    bcm->IsACIP(s);
    bcm->GetCIPCode(s, i % 2 == 0);
    bcm->GetFactureCode(s);
    bcm->GetCIP13(s);
    bcm->GetLot(s);
    const TDateTime d = bcm->GetPeremption(s);
    EXPECT_TRUE(d == 0 || (d >= DateOf(2000, 1, 1) && d <= DateOf(2099, 12, 31))) << s;
    ++checked;
  }
  Trace_Form = &trace;
  EXPECT_EQ(checked, 3000);

  const std::string huge(1 << 20, '7');
  EXPECT_EQ(bcm->GetCIPCode(huge, false), "");
  EXPECT_EQ(bcm->GetLot("010340093295450617220600"
                        "10" +
                        huge),
            huge);
  EXPECT_EQ(bcm->GetFactureCode(huge), "");
}

}  // namespace
