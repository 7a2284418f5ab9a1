#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ldatabase_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace fs = std::filesystem;

namespace {

class RulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The reference tables are read from ./Data, as at the station.
    fs::create_directories("Data");
    for (const char* name : {"Pays.db", "PaysFCFA.db", "Psychotropes.db", "Stupefiants.db"})
      fs::copy_file(fs::path(TAVELO_SOURCE_DIR) / "Data" / name, fs::path("Data") / name,
                    fs::copy_options::overwrite_existing);
  }
  void SetUp() override {
    EnsureStringManager();
    SM->SetDecimalSeparator(',');
    ReleaseValueRuleTables();
    Trace_Form = &view;
  }
  void TearDown() override {
    Trace_Form = nullptr;
    ReleaseValueRuleTables();
  }
  TMemoryTraceView view;
};

struct Case {
  const char* value;
  TTypesSimples rule;
  bool holds;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(SM->CheckType(c.value, c.rule), c.holds)
        << "\"" << c.value << "\" rule " << static_cast<int>(c.rule);
}

TEST_F(RulesTest, EmptinessTrimmingAndIntegers) {
  ExpectCases({
      {"   ", tsEmpty, true},
      {"", tsNotEmpty, false},
      {"x", tsNotEmpty, true},
      {" 12 ", tsInteger, true},
      {"\t12", tsInteger, false},
      {"", tsNotInteger, true},
      {"0", tsPositiveInteger, true},
      {"0", tsStrictlyPositiveInteger, false},
      {"7", tsStrictlyPositiveInteger, true},
      {"0", tsNegativeInteger, true},
      {"-3", tsNegativeInteger, true},
      {"3", tsNegativeInteger, false},
      {"", tsIntegerOrEmpty, true},
      {"1,5", tsIntegerOrEmpty, false},
      {"0042", tsIntegerSerie, true},
      {"-1", tsNotIntegerSerie, true},
      {"", tsNotIntegerNotEmpty, false},
      {"a", tsNotIntegerNotEmpty, true},
      {"", tsNegativeIntegerOrEmpty, true},
      {"4", tsNegativeIntegerOrEmpty, false},
      {"0042", tsClientCode, true},
      {"42", tsClientCode, false},
      {"00421", tsClientCode, false},
      {"", tsClientCodeOrEmpty, true},
      {"", tsNotClientCodeNotEmpty, false},
      {"42", tsNotClientCode, true},
      {"true", tsBoolean, true},
      {"True", tsBoolean, false},
      {"", tsUndefined, false},
      {"", tsDefault, true},
      {"", tsString, true},
  });
}

// Integer texts beyond 32 bits are integers to the recogniser but have no 32-bit value:
// the comparing rules refuse them, silently, as GetInt and MyStrToInt do.
TEST_F(RulesTest, IntegersBeyond32BitsAreNotCompared) {
  ExpectCases({
      {"99999999999", tsInteger, true},
      {"99999999999", tsPositiveInteger, false},
      {"99999999999", tsStrictlyPositiveInteger, false},
      {"-99999999999", tsNegativeInteger, false},
      {"2147483647", tsStrictlyPositiveInteger, true},
      {"-2147483648", tsNegativeInteger, true},
  });
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(RulesTest, Reals) {
  ExpectCases({
      {"12,5", tsPseudoReal, true},
      {"12", tsPseudoReal, true},
      {"12,", tsPseudoReal, true},
      {"12.", tsPseudoReal, false},
      {",", tsPseudoReal, false},
      {"", tsPseudoRealOrEmpty, true},
      {"0", tsZeroOrEmpty, true},
      {"", tsZeroOrEmpty, true},
      {"0,0", tsZeroOrEmpty, false},
      {"0,0", tsNotZero, true},
      {"", tsNotZero, true},
      {"0", tsNotZero, false},
      {"1", tsRealBetterThanOne, true},
      {"1,5", tsRealBetterThanOne, true},
      {"0,99", tsRealBetterThanOne, false},
      {"0,99", tsRealNotBetterThanOne, true},
      {"abc", tsRealNotBetterThanOne, true},
      {"0", tsPositiveReal, true},
      {"-0,5", tsPositiveReal, false},
      {"", tsPositiveRealOrEmpty, true},
      {"0", tsStrictlyPositiveReal, false},
      {"0.1", tsStrictlyPositiveReal, true},
      {"0", tsNegativeReal, true},
      {"0", tsStrictlyNegativeReal, false},
      {"-2.5", tsStrictlyNegativeReal, true},
      {"abc", tsNegativeRealOrNotReal, true},
      {"3", tsNegativeRealOrNotReal, false},
      {"abc", tsReal, false},
      {"abc", tsNotReal, true},
  });
  SM->SetDecimalSeparator('.');
  ExpectCases({{"12.", tsPseudoReal, true}, {"12,", tsPseudoReal, false}});
}

TEST_F(RulesTest, CodesNumbersNamesAndFormats) {
  ExpectCases({
      {"1234562", tsCIP, true},
      {"1234563", tsCIP, false},
      {"3400930000005", tsCIP, true},
      {"", tsNotCIP, true},
      {"1234562", tsPara, true},
      {"3400930000005", tsPara, false},
      {"abc", tsPara, false},
      {"", tsNotCIPNotEmpty, false},
      {"x", tsNotCIPNotEmpty, true},
      {"FA12345", tsFactureNumber, true},
      {"FA012345", tsFactureAllTypesNumber, true},
      {"FA123456", tsFactureAllTypesNumber, true},
      {"FA01234", tsFactureAllTypesNumber, false},
      {"FA012345", tsFactureFANumber, true},
      {"FA0123456", tsFactureScissionNumber, true},
      {"FA123456", tsFactureFANumberOrFactureScissionNumber, true},
      {"", tsNotFactureNumberAtAllOrEmpty, true},
      {"FA12345", tsNotFactureNumberAtAllOrEmpty, false},
      {"", tsNotFactureNumberNotEmpty, false},
      {"DE1234", tsDevisNumber, true},
      {"DE012345", tsDevisDENumber, true},
      {"x", tsNotDevisNumberNotEmpty, true},
      {"AV123", tsAvoirNumber, true},
      {"AV12", tsNotAvoirNumberNotEmpty, true},
      {"PHARMACIE DU PORT", tsSocieteName, true},
      {"Pharma", tsNotSocieteName, true},
      {"", tsNotSocieteNameNotEmpty, false},
      {"JEAN DUPONT", tsContactName, true},
      {"", tsNotContactNameOrEmpty, true},
      {"X1", tsNotContactName, true},
      {"FR12345678901", tsIdCEE, true},
      {"", tsIdCEEOrEmpty, true},
      {"FR1", tsNotIdCEE, true},
      {"", tsNotIdCEENotEmpty, false},
      {"31/12/2020", tsDate, true},
      {"1/2/2020", tsNotDate, true},
      {"comptant", tsEcheance, true},
      {"Comptant", tsEcheance, false},
      {"0123456789abc", tsBarcode, true},
      {"012345678901", tsBarcode, false},
      {"06 12 34 56 78", tsPhoneNumberOrEmpty, true},
      {"", tsNotPhoneNumberNotEmpty, false},
      {"abc", tsNotPhoneNumber, true},
      {"a.b@exemple.fr", tsEmailOrEmpty, true},
      {"A@B.FR", tsNotEmailNotEmpty, true},
  });
}

TEST_F(RulesTest, DesignationAndPrice) {
  ExpectCases({
      {"PARACETAMOL 500MG CPR", tsDesignationCorrecte, true},
      {"SERUM PHY. (10X5ML)", tsDesignationCorrecte, true},
      {"Paracetamol", tsDesignationCorrecte, false},
      {"A  B", tsDesignationCorrecte, false},
      {"CR\xc3\x88ME", tsDesignationCorrecte, false},
      {"", tsDesignationCorrecte, false},
      {"  A%/-+*(),'  ", tsDesignationCorrecte, true},
      {std::string(53, 'A').c_str(), tsDesignationCorrecte, true},
      {std::string(54, 'A').c_str(), tsDesignationCorrecte, false},
      {"12", tsPrixCorrect, true},
      {"12,5", tsPrixCorrect, true},
      {"12,50", tsPrixCorrect, true},
      {"12.50", tsPrixCorrect, false},
      {"12,505", tsPrixCorrect, false},
      {"1,100", tsPrixCorrect, false},
      {"0", tsPrixCorrect, false},
      {"-3", tsPrixCorrect, false},
      {"", tsPrixCorrect, false},
  });
}

TEST_F(RulesTest, ReferenceTablesMatchValuesLiterally) {
  ExpectCases({
      {"france", tsCountryName, true},
      {" FRANCE ", tsCountryName, true},
      {"FrAnCe", tsCountryName, true},
      {"FRANC", tsCountryName, false},
      {"cote d'ivoire", tsCountryName, true},
      {"", tsCountryNameOrEmpty, true},
      {"", tsNotCountryName, true},
      {"ATLANTIDE", tsNotCountryNameNotEmpty, true},
      {"senegal", tsPaysWithFCFA, true},
      {"france", tsPaysWithFCFA, false},
      {"3123453", tsPsychotrope, true},
      {"3123453", tsCIPNotPsy, false},
      {"1234562", tsCIPNotPsy, true},
      {"3123453", tsNotCIPOrPsy, true},
      {"1234562", tsNotCIPOrPsy, false},
      {"3123453", tsNotCIPNotEmptyOrPsy, true},
      {"3186407", tsStupefiant, true},
      {"3123453", tsStupefiant, false},
      {"", tsStupefiantOrEmpty, true},
      // A typed value is never taken as a pattern.
      {"FRAN.E", tsCountryName, false},
      {".*", tsCountryName, false},
      {"FRANCE|X", tsCountryName, false},
      {"FRANCE$|^X", tsCountryName, false},
      {"31234.3", tsPsychotrope, false},
      {"[0-9]+", tsStupefiant, false},
      {"(", tsCountryName, false},
      {"(a+)+$", tsPaysWithFCFA, false},
  });
  EXPECT_TRUE(view.lines.empty());
  ASSERT_NE(GlobDBPays, nullptr);
  ASSERT_NE(GlobDBStupefiants, nullptr);
  // Each table is loaded once and kept.
  TMyDatabase* pays = GlobDBPays;
  SM->CheckType("italie", tsCountryName);
  EXPECT_EQ(GlobDBPays, pays);
}

TEST_F(RulesTest, MissingTableFindsNothing) {
  const fs::path here = fs::current_path();
  fs::create_directories("nodata");
  fs::current_path("nodata");
  const bool holds = SM->CheckType("FRANCE", tsCountryName);
  const bool notHolds = SM->CheckType("FRANCE", tsNotCountryName);
  fs::current_path(here);
  EXPECT_FALSE(holds);
  EXPECT_TRUE(notHolds);
  ASSERT_GE(view.lines.size(), 3u);
  EXPECT_EQ(view.lines[2], "LDatabase_Unit:TMyDatabase.Create : bad filename ./Data/Pays.db");
}

TEST_F(RulesTest, ExternalFunctionRuleAndHostileValues) {
  EXPECT_FALSE(SM->CheckType("x", tsSpecificColorByExternalFunction));
  EXPECT_EQ(view.lines, (std::vector<std::string>{
                            "TMyStringGrid.CheckType: Analyse de ce type pas encore implémentée"}));
  // Junk holds exactly the rules of what it is not (and the always-true ones); a run of
  // 100,000 nines is a digit string, a real and a price, but beyond the integers.
  const std::set<int32_t> junk{2,  3,  5,  7,  9,  15, 16, 27, 28, 29, 31, 32, 34, 37, 38, 41,
                               42, 45, 47, 49, 50, 54, 61, 62, 64, 67, 69, 70, 72, 73, 76, 77};
  const std::set<int32_t> nines{2,  3,  5,  6,  9,  14, 16, 18, 19, 20, 21, 22,
                                23, 27, 30, 34, 37, 38, 41, 42, 45, 47, 49, 50,
                                54, 61, 62, 64, 67, 68, 72, 73, 76, 77, 82};
  // ".*" finds no country (it is matched literally) but is a well-formed designation.
  std::set<int32_t> junkDesignation = junk;
  junkDesignation.insert(tsDesignationCorrecte);
  const std::vector<std::pair<std::string, std::set<int32_t>>> cases{
      {std::string("\0\xff(", 3), junk},
      {std::string(100000, '9'), nines},
      {"\\", junk},
      {"^$", junk},
      {std::string(5000, '('), junk},
      {".*", junkDesignation},
  };
  for (const auto& [value, holds] : cases) {
    view.lines.clear();
    std::set<int32_t> held;
    for (int32_t rule = 0; rule < CONST_NB_TYPES_SIMPLES; ++rule)
      if (SM->CheckType(value, static_cast<TTypesSimples>(rule))) held.insert(rule);
    EXPECT_EQ(held, holds) << value.substr(0, 10);
    // Nothing reported but the external-function rule's notice.
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{
                  "TMyStringGrid.CheckType: Analyse de ce type pas encore implémentée"}))
        << value.substr(0, 10);
  }
  EXPECT_FALSE(SM->CheckType("x", static_cast<TTypesSimples>(83)));
  EXPECT_FALSE(SM->CheckType("x", static_cast<TTypesSimples>(-1)));
}

// A process that checked a rule reading a table ends cleanly: the tables are released once.
TEST_F(RulesTest, ProcessEndsCleanlyAfterARuleReadTheTables) {
  // A fresh process (this program run again), so that it ends as the station does.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const TTypesSimples rule :
       {tsCountryName, tsCountryNameOrEmpty, tsNotCountryNameNotEmpty, tsNotCountryName,
        tsPaysWithFCFA, tsCIPNotPsy, tsNotCIPOrPsy, tsPsychotrope, tsStupefiant,
        tsStupefiantOrEmpty, tsNotCIPNotEmptyOrPsy}) {
    EXPECT_EXIT(
        {
          const bool checked = SM->CheckType("3123453", rule);  // a psychotropic drug
          (void)checked;
          std::exit(
              GlobDBPays || GlobDBPaysWithFCFA || GlobDBPsychotropes || GlobDBStupefiants ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << rule;
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
