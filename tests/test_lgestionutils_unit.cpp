/*
 * Tests TFacture, which loads an invoice from one ";"-separated text. The header names fill the
 * invoice's code, date, client and port in order, and the fields left over are cut into lines,
 * each as long as the line names, that fill TFactureLine items. Each test runs on FactureTest, so
 * messages shown to the user land in box.texts, traced output lands in trace.lines, and "now" is
 * the fixed clock value. The cases pin down the result flag, the messages and their order, which
 * values survive a failed conversion, and lookups by line code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "date_of.h"
#include "lclock_unit.h"
#include "lgestionutils_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

using namespace std::string_literals;

// kHeader and kLines both hold five names, so kHead alone is header only and each further five
// fields make one line.
const char* const kHeader = "code;date;client;societe;port";
// "onsenfout" is a name the loader accepts and skips: the values under it ("ignored", "x") reach
// no field and raise no message.
const char* const kLines = "code;designation;quantite;prix_unit;onsenfout";
const char* const kHead = "FA12345;31/12/2020;C042;PHARMACIE DU PONT;15";

// Captures the trace and the modal boxes; the clock is fixed so "now" is known.
class FactureTest : public ClockedReportCaptureTest {
 protected:
  void SetUp() override {
    // With "," as the decimal separator, "1,85" reads as 1.85.
    EnsureStringManager()->SetDecimalSeparator(',');
    ClockedReportCaptureTest::SetUp();
    // This is the date a new TFacture takes, and the value a failed date conversion leaves in
    // place.
    clock.now = 45000.25;
  }
};

// A new invoice has empty texts, port 0, no line and FactureDate equal to the clock, and
// FindFirstLineCIP finds nothing.
TEST_F(FactureTest, NewInvoiceIsEmptyAndDatedNow) {
  TFacture f;
  EXPECT_EQ(f.FactureCode, "");
  EXPECT_DOUBLE_EQ(f.FactureDate, 45000.25);
  EXPECT_EQ(f.FacturePort, 0);
  EXPECT_EQ(f.ClientCode, "");
  EXPECT_EQ(f.ClientSociete, "");
  EXPECT_EQ(f.FactureLines.GetCount(), 0);
  EXPECT_EQ(f.FindFirstLineCIP(""), -1);

  TFactureLine l;
  EXPECT_EQ(l.Code, "");
  EXPECT_EQ(l.Designation, "");
  EXPECT_EQ(l.Quantite, 0);
  EXPECT_EQ(l.PrixUnitaire, 0.0);
  EXPECT_EQ(l.PoidsUnitaire, 0.0);
}

TEST_F(FactureTest, LoadsHeaderAndLinesInOrder) {
  TFacture f;
  // Fifteen fields: five for the header and two lines of five. "2.5" still loads as 2.5 beside the
  // set ",", and the negative quantity -3 is kept.
  const std::string datas = std::string(kHead) +
                            ";3295450;DOLIPRANE 500MG;12;1,85;ignored"
                            ";3400932;SMECTA;-3;2.5;x";
  EXPECT_TRUE(f.LoadFromString(datas, kHeader, kLines));
  EXPECT_EQ(f.FactureCode, "FA12345");
  EXPECT_DOUBLE_EQ(f.FactureDate, DateOf(2020, 12, 31));
  EXPECT_EQ(f.ClientCode, "C042");
  EXPECT_EQ(f.ClientSociete, "PHARMACIE DU PONT");
  EXPECT_EQ(f.FacturePort, 15);
  ASSERT_EQ(f.FactureLines.GetCount(), 2);
  const TFactureLine* a = f.FactureLines.GetItem(0);
  const TFactureLine* b = f.FactureLines.GetItem(1);
  EXPECT_EQ(a->Code, "3295450");
  EXPECT_EQ(a->Designation, "DOLIPRANE 500MG");
  EXPECT_EQ(a->Quantite, 12);
  EXPECT_DOUBLE_EQ(a->PrixUnitaire, 1.85);
  // No line name maps to the unit weight, so it keeps its default of 0.
  EXPECT_EQ(a->PoidsUnitaire, 0.0);
  EXPECT_EQ(b->Code, "3400932");
  EXPECT_EQ(b->Quantite, -3);
  EXPECT_DOUBLE_EQ(b->PrixUnitaire, 2.5);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(FactureTest, HeaderOnlyGivesNoLine) {
  TFacture f;
  // With exactly the five header fields, the load succeeds with no line and no message.
  EXPECT_TRUE(f.LoadFromString(kHead, kHeader, kLines));
  EXPECT_EQ(f.FactureLines.GetCount(), 0);
  EXPECT_EQ(f.FacturePort, 15);
  EXPECT_TRUE(box.texts.empty());
}

TEST_F(FactureTest, UnitWeightAndSkippedFieldsInAnyStructure) {
  TFacture f;
  // Names may come in any order and number. "onsenfout" skips the first header field and "code"
  // takes FA1, then the three line fields make one line whose weight "0,5" reads as 0.5.
  EXPECT_TRUE(f.LoadFromString("onsenfout-value;FA1;7;0,5;2", "onsenfout;code",
                               "quantite;poids_unit;onsenfout"));
  EXPECT_EQ(f.FactureCode, "FA1");
  ASSERT_EQ(f.FactureLines.GetCount(), 1);
  EXPECT_EQ(f.FactureLines.At(0)->Quantite, 7);
  EXPECT_DOUBLE_EQ(f.FactureLines.At(0)->PoidsUnitaire, 0.5);
}

// Each case: the data text, the expected result, the boxes shown in order, lines loaded.
struct LoadCase {
  const char* name;
  std::string datas;
  bool result;
  std::vector<std::string> errors;
  // The number of lines expected after the load, even when it returns false.
  int32_t lines;
  int32_t quantity;  // of the first line, when there is one
  // The price of the first line, when there is one.
  double price;
};

TEST_F(FactureTest, LoadResultsAndMessages) {
  const std::string size = "TFacture.LoadFromString: Datas pas a la bonne taille";
  // A text with fewer than five fields shows this message and then the size message, while an
  // empty text shows only this one.
  const std::string small = "TFacture.LoadFromString: Datas est trop petit";
  // Worked counts: kHead plus one field is 6 fields, and 6 - 5 = 1 is no multiple of 5, so the
  // size message is shown and no line loads. "separators only" is ten empty fields, five for the
  // header and one line, so that line loads with 0 and 0 even though the result is false.
  const std::vector<LoadCase> cases = {
      {"seven extra fields", std::string(kHead) + ";1;2;3;4;5;6;7", false, {size}, 0, 0, 0},
      {"one extra field", std::string(kHead) + ";1", false, {size}, 0, 0, 0},
      {"four fields", "FA12345;31/12/2020;C042;PHARMA", false, {small, size}, 0, 0, 0},
      {"empty text", "", false, {small}, 0, 0, 0},
      {"bad quantity is zero", std::string(kHead) + ";1;D;douze;1;x", true, {}, 1, 0, 1},
      {"quantity beyond 32 bits is zero",
       std::string(kHead) + ";1;D;99999999999;1;x",
       true,
       {},
       1,
       0,
       1},
      {"quantity at the 32-bit limit",
       std::string(kHead) + ";1;D;-2147483648;1;x",
       true,
       {},
       1,
       INT32_MIN,
       1},
      {"bad price is zero", std::string(kHead) + ";1;D;5;1,2,3;x", true, {}, 1, 5, 0},
      {"port not an integer", "FA1;31/12/2020;C;S;1,5", false, {}, 0, 0, 0},
      {"port beyond 32 bits", "FA1;31/12/2020;C;S;3000000000", true, {}, 0, 0, 0},
      {"date of bad shape", "FA1;1/2/2020;C;S;0", false, {}, 0, 0, 0},
      {"separators only", ";;;;;;;;;", false, {}, 1, 0, 0},
  };
  // Each case starts from a new TFacture and cleared boxes, so messages from earlier cases are not
  // counted.
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    box.texts.clear();
    TFacture f;
    EXPECT_EQ(f.LoadFromString(c.datas, kHeader, kLines), c.result);
    EXPECT_EQ(box.texts, c.errors);
    EXPECT_EQ(f.FactureLines.GetCount(), c.lines);
    if (f.FactureLines.GetCount() > 0) {
      EXPECT_EQ(f.FactureLines.At(0)->Quantite, c.quantity);
      EXPECT_DOUBLE_EQ(f.FactureLines.At(0)->PrixUnitaire, c.price);
    }
  }
}

// An integer field beyond 32 bits passes the integer test: it loads as 0, with the report of
// the integer conversion, and the invoice is kept.
TEST_F(FactureTest, IntegersBeyond32BitsLoadAsZeroWithTheirReport) {
  struct Case {
    std::string port, quantity;
    int32_t portValue, quantityValue;
    std::vector<std::string> warnings;
  };
  // Builds the text the trace must carry after a "---Warning---" banner, one for each overflowing
  // field, header first. A port of "1,5" fails the whole load, but an overflowing port loads as 0
  // and the result stays true.
  auto report = [](const std::string& text) {
    return "TStringManager.MyStrToInt : " + text + " is not an integer";
  };
  const std::vector<Case> cases = {
      {"3000000000", "2", 0, 2, {report("3000000000")}},
      {"-2147483649", "2", 0, 2, {report("-2147483649")}},
      {"999999999999999999", "2", 0, 2, {report("999999999999999999")}},
      {"2147483647", "-2147483648", INT32_MAX, INT32_MIN, {}},
      {"15", "99999999999", 15, 0, {report("99999999999")}},
      {"3000000000", "-3000000000", 0, 0, {report("3000000000"), report("-3000000000")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " / " + c.quantity);
    trace.lines.clear();
    box.texts.clear();
    TFacture f;
    // The port starts at 9, so a loaded 0 shows the overflowing port was written rather than left
    // alone.
    f.FacturePort = 9;
    EXPECT_TRUE(f.LoadFromString(
        "FA1;01/02/2024;C;S;" + c.port + ";3295450;D;" + c.quantity + ";2,10;x", kHeader, kLines));
    EXPECT_EQ(f.FactureCode, "FA1");
    EXPECT_DOUBLE_EQ(f.FactureDate, DateOf(2024, 2, 1));
    EXPECT_EQ(f.FacturePort, c.portValue);
    ASSERT_EQ(f.FactureLines.GetCount(), 1);
    EXPECT_EQ(f.FactureLines.At(0)->Quantite, c.quantityValue);
    std::vector<std::string> warnings;
    // Keeps the line after each warning banner; i + 1 < size stays in range when the banner is
    // last and does not underflow on an empty trace.
    for (size_t i = 0; i + 1 < trace.lines.size(); ++i)
      if (trace.lines[i] == "---Warning---") warnings.push_back(trace.lines[i + 1]);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_TRUE(box.texts.empty());
  }
}

TEST_F(FactureTest, FailedTestsLeaveValuesUnchangedAndHeaderStaysLoaded) {
  TFacture f;
  f.FacturePort = 9;
  // "32-12-2020" fails the date and "abc" fails the port, so the date keeps the clock value and
  // the port keeps 9, while the texts around them still load. The sixth field cannot make a full
  // line, so no line is added.
  EXPECT_FALSE(f.LoadFromString("FA7;32-12-2020;C;S;abc;1", kHeader, kLines));
  EXPECT_EQ(f.FactureCode, "FA7");
  EXPECT_DOUBLE_EQ(f.FactureDate, 45000.25);
  EXPECT_EQ(f.FacturePort, 9);
  EXPECT_EQ(f.ClientSociete, "S");
  EXPECT_EQ(f.FactureLines.GetCount(), 0);

  // Missing header values read as empty texts.
  TFacture g;
  // Only two of the five header fields are present: the result is false, yet the code and date
  // still load.
  EXPECT_FALSE(g.LoadFromString("FA8;01/02/2021", kHeader, kLines));
  EXPECT_EQ(g.FactureCode, "FA8");
  EXPECT_DOUBLE_EQ(g.FactureDate, DateOf(2021, 2, 1));
  EXPECT_EQ(g.ClientCode, "");
}

TEST_F(FactureTest, UnknownNamesAreReportedAndSkipped) {
  TFacture f;
  // Five fields: two for the header, where "remise" is unknown, and three for the line. Each
  // unknown name gets one box message, header first, and its value ("x", "oops") is dropped while
  // the load still returns true.
  EXPECT_TRUE(f.LoadFromString("FA1;x;3295450;oops;4", "code;remise", "code;couleur;quantite"));
  EXPECT_EQ(box.texts,
            (std::vector<std::string>{"TFacture.LoadFromString: champ non reconnu remise",
                                      "TFacture.LoadFromString: champ non reconnu couleur"}));
  ASSERT_EQ(f.FactureLines.GetCount(), 1);
  EXPECT_EQ(f.FactureLines.At(0)->Code, "3295450");
  // This line structure has no "designation" name, so the field stays empty.
  EXPECT_EQ(f.FactureLines.At(0)->Designation, "");
  EXPECT_EQ(f.FactureLines.At(0)->Quantite, 4);
  // The trace holds the banner and the exact text.
  ASSERT_GE(trace.lines.size(), 2u);
  EXPECT_EQ(trace.lines.back(), "TFacture.LoadFromString: champ non reconnu couleur");
  EXPECT_EQ(trace.lines[trace.lines.size() - 2], "----------ERROR----------");
}

TEST_F(FactureTest, NoLineNamesRefusesLeftoverFields) {
  TFacture f;
  // An empty line structure accepts the header fields alone, and any extra field fails with the
  // size message.
  EXPECT_TRUE(f.LoadFromString(kHead, kHeader, ""));
  EXPECT_TRUE(box.texts.empty());
  TFacture g;
  EXPECT_FALSE(g.LoadFromString(std::string(kHead) + ";1", kHeader, ""));
  EXPECT_EQ(box.texts,
            std::vector<std::string>{"TFacture.LoadFromString: Datas pas a la bonne taille"});
  EXPECT_EQ(g.FactureLines.GetCount(), 0);
}

TEST_F(FactureTest, FindFirstLineCIP) {
  TFacture f;
  // Four lines are loaded. "3295450" appears twice and the first index, 1, is returned; matching
  // is exact, so another case, a prefix or an empty code gives -1.
  ASSERT_TRUE(f.LoadFromString(
      std::string(kHead) + ";1111111;A;1;1;x;3295450;B;2;1;x;3295450;C;3;1;x;abc;D;4;1;x", kHeader,
      kLines));
  EXPECT_EQ(f.FindFirstLineCIP("1111111"), 0);
  EXPECT_EQ(f.FindFirstLineCIP("3295450"), 1);
  EXPECT_EQ(f.FindFirstLineCIP("abc"), 3);
  EXPECT_EQ(f.FindFirstLineCIP("ABC"), -1);
  EXPECT_EQ(f.FindFirstLineCIP("329545"), -1);
  EXPECT_EQ(f.FindFirstLineCIP(""), -1);
}

TEST_F(FactureTest, LargeAndHostileTextsLoadSafely) {
  // 50,000 lines load in one pass.
  std::string datas = kHead;
  // Codes run from 1000000 to 1049999, so the last line, index 49999, has code "1049999".
  for (int i = 0; i < 50000; ++i) datas += ";" + std::to_string(1000000 + i) + ";D;1;1,5;x";
  TFacture f;
  EXPECT_TRUE(f.LoadFromString(datas, kHeader, kLines));
  ASSERT_EQ(f.FactureLines.GetCount(), 50000);
  EXPECT_EQ(f.FindFirstLineCIP("1049999"), 49999);

  // Arbitrary bytes, embedded NULs included, are stored as they are.
  const std::string odd = "FA\0\xff;31/12/2020;\x01\x02;\xc3;0;\0;\xe9\xe9;1;1;"s;
  TFacture g;
  EXPECT_TRUE(g.LoadFromString(odd, kHeader, kLines));
  EXPECT_EQ(g.FactureCode, std::string("FA\0\xff", 4));
  ASSERT_EQ(g.FactureLines.GetCount(), 1);
  EXPECT_EQ(g.FactureLines.At(0)->Code, std::string("\0", 1));
}

}  // namespace
