#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

// The shared test vectors; TAVELO_VECTORS_DIR in the environment points elsewhere (a work
// tree whose parent holds no copy of them).
std::string VectorsDir() {
  const char* dir = std::getenv("TAVELO_VECTORS_DIR");
  return dir && *dir ? dir : TAVELO_VECTORS_DIR;
}

// The tab-separated rows of a vector file, without its header line.
std::vector<std::vector<std::string>> ReadVectors(const std::string& Name) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(VectorsDir() + "/" + Name);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    // A last empty field leaves no trace in getline.
    if (line.back() == '\t') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// "<GS>" written for the group separator, as the vector files do.
std::string WithSeparators(std::string Text) {
  for (size_t p = Text.find("<GS>"); p != std::string::npos; p = Text.find("<GS>", p))
    Text.replace(p, 4, 1, CONST_GS1_GROUP_SEPARATOR);
  return Text;
}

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
      // "11" (a production date) with letters: not GS1, nothing but the CIP13 is trusted.
      {"01034009329545061722060511SX1241", "3400932954506", "", 0},
      // Lot identifier missing: no lot, the date still reads.
      {"01034009329545061722060511240101", "3400932954506", "", DateOf(2022, 6, 5)},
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
  // 23 characters: the date has only five digits, a field cut short: no date, and the
  // reason is told rather than a conversion error.
  EXPECT_EQ(bcm->GetPeremption("01034009329545061722100"), 0);
  EXPECT_EQ(bcm->LotDoubt("01034009329545061722100"), TGS1Doubt::Malformed);
  EXPECT_EQ(bcm->GetCIP13("01034009329545061722100"), "3400932954506");
  EXPECT_TRUE(box.texts.empty());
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
  std::ifstream in(VectorsDir() + "/datamatrix.tsv");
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

// Every "gs1" row of the serialised-pack vectors gives its CIP13, article code, expiry, lot
// and serial; no "ambiguous" row (separators lost) gives a lot, expiry or serial, and those
// that begin with AI 01 still give the article.
TEST_F(BarcodeTest, SerialisedPackVectors) {
  const auto rows = ReadVectors("datamatrix-gs1.tsv");
  ASSERT_GE(rows.size(), 300u) << "missing datamatrix-gs1.tsv";
  std::string articles;
  for (const auto& r : rows) articles += r.at(3) + ";ARTICLE " + r.at(3) + ";;";
  articles.pop_back();
  Load(articles);

  int read = 0;
  int refused = 0;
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
      EXPECT_EQ(bcm->GetLot(text), r[5]);
      EXPECT_EQ(bcm->GetSerial(text), r[6]);
      EXPECT_EQ(bcm->LotDoubt(text), TGS1Doubt::None);
      ++read;
    } else {
      ASSERT_EQ(kind, "ambiguous");
      EXPECT_EQ(bcm->LotDoubt(text), TGS1Doubt::SeparatorLost);
      EXPECT_EQ(bcm->GetLot(text), "");
      EXPECT_EQ(bcm->GetSerial(text), "");
      EXPECT_EQ(bcm->GetPeremption(text), 0);
      const std::string bare = text.rfind("]d2", 0) == 0 ? text.substr(3) : text;
      if (bare.rfind("01", 0) == 0) {
        EXPECT_EQ(bcm->GetCIP13(text), cip13);
        EXPECT_EQ(bcm->GetCIPCode(text, false), cip7);
      } else {
        EXPECT_EQ(bcm->GetCIP13(text), "");
      }
      ++refused;
    }
  }
  EXPECT_GT(read, 150);
  EXPECT_GT(refused, 100);
  EXPECT_TRUE(trace.lines.empty());
}

// The fixed layout keeps its answers, a lot with "21" in it included; a lot part over 20
// characters is a lot and a serial run together: nothing but the article is read.
TEST_F(BarcodeTest, FixedLayoutLotsUpToTwentyCharacters) {
  Load("3295450;DOLIPRANE;");
  const std::string head = "01034009329545061722060010";
  const struct {
    std::string lot;
    bool read;
  } cases[] = {
      {"SX1241", true},
      {"LOT4221ABC", true},  // "LOT42", GS, "21ABC" with the separator dropped: undetectable
      {"ABCDEFGHIJKLMNOPQRST", true},
      {"ABCDEFGHIJKLMNOPQRSTU", false},
      {"LOT4221SERIAL0123456789", false},
  };
  for (const auto& c : cases) {
    const std::string text = head + c.lot;
    SCOPED_TRACE(text);
    EXPECT_EQ(bcm->GetCIP13(text), "3400932954506");
    EXPECT_EQ(bcm->GetCIPCode(text, false), "3295450");
    EXPECT_EQ(bcm->GetLot(text), c.read ? c.lot : "");
    EXPECT_DOUBLE_EQ(bcm->GetPeremption(text), c.read ? DateOf(2022, 6, 30) : 0);
    EXPECT_EQ(bcm->GetSerial(text), "");
    EXPECT_EQ(bcm->LotDoubt(text), c.read ? TGS1Doubt::None : TGS1Doubt::SeparatorLost);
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
       "3400932954506", "", "", DateOf(2022, 6, 30), TGS1Doubt::None},
      {"NUL bytes in a lot", std::string("01034009329545061722060010A\0B", 29), "3295450",
       "3400932954506", std::string("A\0B", 3), "", DateOf(2022, 6, 30), TGS1Doubt::None},
      {"a ';' in a lot", "01034009329545061722060010A;B", "3295450", "3400932954506", "A;B", "",
       DateOf(2022, 6, 30), TGS1Doubt::None},
      {"bytes 0xFF in an element string", "0103400932954506" + GS + "10\xff\xff", "3295450",
       "3400932954506", "\xff\xff", "", 0, TGS1Doubt::None},
      {"separators only", GS + GS + GS, "", "", "", "", 0, TGS1Doubt::None},
      {"an identifier and nothing", "]d2", "", "", "", "", 0, TGS1Doubt::None},
      {"the product number cut short", "]d20103400932954", "", "", "", "", 0, TGS1Doubt::Malformed},
      {"a barcode cell's text with a separator", "50123" + GS, "", "", "", "", 0, TGS1Doubt::None},
      {"a megabyte of digits", huge, "", "", "", "", 0, TGS1Doubt::None},
      {"a megabyte lot in the fixed layout", "01034009329545061722060010" + huge, "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::SeparatorLost},
      {"a megabyte lot after a separator", "0103400932954506" + GS + "10" + huge, "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::Malformed},
      {"a megabyte of fixed fields", "0103400932954506" + std::string(8 * 100000, '1'), "3295450",
       "3400932954506", "", "", 0, TGS1Doubt::None},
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
    const TDateTime d = bcm->GetPeremption(s);
    EXPECT_TRUE(d == 0 || (d >= DateOf(2000, 1, 1) && d <= DateOf(2099, 12, 31)));
    if (bcm->LotDoubt(s) != TGS1Doubt::None) {
      EXPECT_EQ(lot, "");
      EXPECT_EQ(serial, "");
      EXPECT_EQ(d, 0);
    }
  }
  Trace_Form = &trace;
}

}  // namespace
