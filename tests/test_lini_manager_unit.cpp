/*
 * Tests the ini reader. SM's Ini line functions class single lines and cut them into section, key
 * and value. TIniManager builds its sections from a file or a list of lines. Get and GetInt answer
 * lookups and trace what is wrong when a file, section, key or integer is missing or bad. The
 * fixture points Trace_Form at an in-memory view before each test and clears it after, so every
 * traced line can be compared as a list.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lini_manager_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // EnsureStringManager runs before anything uses SM. Trace_Form is reset in TearDown because
    // the view it points to is destroyed with the fixture.
    EnsureStringManager();
    Trace_Form = &view;
  }
  void TearDown() override { Trace_Form = nullptr; }
  TMemoryTraceView view;
};

// A line's type and its extractions are independent. A section line such as "[a=b]" still yields a
// key and a value at its '=', a comment still yields its parts, and an error line can still yield
// a section.
TEST_F(IniTest, LineKindsAndExtraction) {
  struct Case {
    const char* line;
    const char* type;
    const char* section;
    const char* key;
    const char* value;
  };
  // Spaces are skipped before a bracket but a tab is not, so "\t[general]" is an error line. The
  // value ends at a second '=', so "k=a=b" gives "a", while a ';' after the value stays in it.
  const Case cases[] = {
      {"[general]", "section", "general", "", ""},
      {"  [ general ]  ", "section", " general ", "", ""},
      {"[a=b]", "section", "a=b", "[a", "b]"},
      {"[]", "section", "", "", ""},
      {"; a=b", "comment", "", "; a", "b"},
      {"'[x]", "comment", "x", "", ""},
      {"   ", "comment", "", "", ""},
      {"", "comment", "", "", ""},
      {"\t[general]", "error", "general", "", ""},
      {"  key  =  value  ", "keyvalue", "", "  key  ", "  value  "},
      {"k=a=b", "keyvalue", "", "k", "a"},
      {"key=value ; note", "keyvalue", "", "key", "value ; note"},
      {"=value", "keyvalue", "", "", "value"},
      {"key=", "keyvalue", "", "key", ""},
      {"plain text", "error", "", "", ""},
      {"\t[g]=x", "keyvalue", "g", "\t[g]", "x"},
      {"[open", "error", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SM->IniLineGetType(c.line), c.type) << c.line;
    EXPECT_EQ(SM->IniLineGetSection(c.line), c.section) << c.line;
    EXPECT_EQ(SM->IniLineGetKey(c.line), c.key) << c.line;
    EXPECT_EQ(SM->IniLineGetValue(c.line), c.value) << c.line;
  }
}

TEST_F(IniTest, ParsesSectionsPairsAndDropsWhatIsNotAPair) {
  // The file mixes CRLF, LF and a lone CR as line ends. A pair before any section is dropped, and
  // the padded header gives the section "general".
  WriteFile("a.ini",
            "orphan=1\r\n"
            "[ general ]\r\n"
            "  key  =  value  \r\n"
            "note=value ; note\n"
            "k=a=b\r"
            "empty=\n"
            "=novalue\n"
            "just text\n"
            "; comment=1\n"
            "Port=1\n"
            "Port=2\n"
            "\t[other]\n"
            "after=tab\n"
            "[]\n"
            "lost=1\n"
            "[Articles]\n"
            "x=1");
  TIniManager ini("a.ini");
  // Only two sections are built: neither the "[]" header nor the tab header starts one. The later
  // section is listed first.
  ASSERT_EQ(ini.SectionCount(), 2);
  EXPECT_EQ(ini.SectionAt(0)->Section, "Articles");
  EXPECT_EQ(ini.SectionAt(1)->Section, "general");
  EXPECT_EQ(ini.Get("general", "key"), "value");
  EXPECT_EQ(ini.Get("general", "note"), "value ; note");
  EXPECT_EQ(ini.Get("general", "k"), "a");
  EXPECT_EQ(ini.Get("general", "Port"), "2");
  EXPECT_EQ(ini.Get("general", "after"), "tab");  // the tab header is an error line
  // The five pairs are key, note, k, Port and after. So the second Port line replaced the first
  // instead of adding a pair, and the lines empty=, =novalue, plain text and the comment added
  // none.
  EXPECT_EQ(ini.SectionAt(1)->KeyList->GetCount(), 5);
  // Loading traced nothing, because dropped lines are silent; only Get on an absent key warns, as
  // the next checks show.
  EXPECT_TRUE(view.lines.empty());
  EXPECT_EQ(ini.Get("general", "empty"), "");
  // "lost" sat under the empty header, so it is not in general and the lookup warns.
  EXPECT_EQ(ini.Get("general", "lost"), "");
  EXPECT_EQ(view.lines,
            (std::vector<std::string>{
                "---Warning---", "TListOfPairOfStrings.getValue: parametre n'existe pas : empty",
                "---Warning---", "TListOfPairOfStrings.getValue: parametre n'existe pas : lost"}));
}

TEST_F(IniTest, RepeatedSectionsAndNameMatching) {
  const std::vector<std::string> lines = {"[general]", "a=1", "b=1", "[general]", "a=2"};
  TIniManager twice("absent-on-purpose.ini");
  // The second [general] header starts a new section that hides the first.
  twice.AnalyseStrings(&lines);
  EXPECT_EQ(twice.Get("general", "a"), "2");
  view.lines.clear();
  EXPECT_EQ(twice.Get("general", "b"), "");  // the earlier section is hidden, not merged
  // A missing key in a found section traces two lines, the warning header and its text.
  EXPECT_EQ(view.lines.size(), 2u);

  const std::vector<std::string> upper = {"[General]", "a=1"};
  TIniManager g("absent-on-purpose.ini");
  g.AnalyseStrings(upper);  // by reference
  view.lines.clear();
  EXPECT_EQ(g.Get("general", "a"), "");   // the search stops past the end: silent
  EXPECT_EQ(g.Get("GENERAL", "a"), "1");  // the search stops on it; names agree lower-cased
  EXPECT_EQ(g.Get("General", "A"), "");   // keys are case-sensitive (warning)
  EXPECT_EQ(view.lines.size(), 2u);
}

// Only plain decimal text within 32 bits is accepted, and -2147483648 passes. A '+' sign, a
// leading zero, "-0" and trailing letters are refused, and a value beyond 32 bits gets a message
// giving the range.
TEST_F(IniTest, GetIntAcceptsOnly32BitIntegers) {
  const std::vector<std::string> lines = {"[s]",       "ok=41001",       "neg=-2147483648",
                                          "abc=12abc", "plus=+5",        "lead=007",
                                          "mz=-0",     "big=2147483648", "huge=-99999999999999999"};
  TIniManager ini("absent-on-purpose.ini");
  ini.AnalyseStrings(&lines);
  view.lines.clear();
  EXPECT_EQ(ini.GetInt("s", "ok"), 41001);
  EXPECT_EQ(ini.GetInt("s", "neg"), INT32_MIN);
  EXPECT_TRUE(view.lines.empty());
  // The reader's text, then what it found and what it expected.
  const struct {
    const char* key;
    const char* finding;
  } bad[] = {
      {"abc", "[s] abc=\"12abc\", un nombre entier est attendu"},
      {"plus", "[s] plus=\"+5\", un nombre entier est attendu"},
      {"lead", "[s] lead=\"007\", un nombre entier est attendu"},
      {"mz", "[s] mz=\"-0\", un nombre entier est attendu"},
      {"big", "[s] big=\"2147483648\", un nombre entier de -2147483648 à 2147483647 est attendu"},
      {"huge",
       "[s] huge=\"-99999999999999999\", un nombre entier de -2147483648 à 2147483647 est "
       "attendu"},
      {"absent", "clé absent absente de [s], un nombre entier est attendu"},
  };
  for (const auto& c : bad) {
    view.lines.clear();
    // Each refusal returns 0 and traces an ERROR header, then the reader's text followed by the
    // file name and the finding in parentheses.
    EXPECT_EQ(ini.GetInt("s", c.key), 0) << c.key;
    const std::string error = std::string("Ini_Manager_Unit:TIniManager:GetInt:Can't Find s ") +
                              c.key + " (absent-on-purpose.ini : " + c.finding + ")";
    EXPECT_EQ(view.lines.back(), error);
    EXPECT_EQ(view.lines[view.lines.size() - 2], "----------ERROR----------");
  }
  view.lines.clear();
  // A missing section is reported as such, not as a missing key.
  EXPECT_EQ(ini.GetInt("other", "ok"), 0);
  EXPECT_EQ(view.lines.back(),
            "Ini_Manager_Unit:TIniManager:GetInt:Can't Find other ok (absent-on-purpose.ini : "
            "section [other] absente, un nombre entier est attendu)");
}

TEST_F(IniTest, MissingEmptyAndUnreadableFiles) {
  // The constructor traces the bad file name itself. Get on the empty manager stays silent, while
  // GetInt still reports the absent section; each error comes after an empty line and the ERROR
  // header.
  TIniManager missing("nowhere.ini");
  EXPECT_EQ(missing.SectionCount(), 0);
  EXPECT_EQ(missing.Get("general", "x"), "");
  EXPECT_EQ(missing.GetInt("general", "x"), 0);
  EXPECT_EQ(view.lines,
            (std::vector<std::string>{"", "----------ERROR----------",
                                      "Ini_Manager_Unit:LoadFromFile:Bad filename : nowhere.ini",
                                      "", "----------ERROR----------",
                                      "Ini_Manager_Unit:TIniManager:GetInt:Can't Find general x "
                                      "(nowhere.ini : section [general] absente, un nombre "
                                      "entier est attendu)"}));
  view.lines.clear();

  // Only the empty file, the directory and the null list passed to AnalyseStrings trace errors;
  // the blank file of two line ends is silent.
  WriteFile("empty.ini", "");
  TIniManager empty("empty.ini");
  WriteFile("blank.ini", "\n\n");
  TIniManager blank("blank.ini");
  TIniManager directory(".");
  empty.AnalyseStrings(nullptr);
  EXPECT_EQ(
      view.lines,
      (std::vector<std::string>{
          "", "----------ERROR----------", "Ini_Manager_Unit:LoadFromFile:Fichier ini vide", "",
          "----------ERROR----------", "Ini_Manager_Unit:LoadFromFile:Bad filename : .", "",
          "----------ERROR----------", "TIniManager.AnalyseStrings: parametre Lignes vide"}));

  // After the pair come 4096 bytes computed from the index. The file must load, and the value read
  // for k must still begin with v.
  std::string binary = "[g]\nk=v\n";
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  WriteFile("binary.ini", binary);
  TIniManager bin("binary.ini");
  EXPECT_EQ(bin.Get("g", "k").substr(0, 1), "v");
}

// Get on a manager that lost its section list reports it.
TEST_F(IniTest, NoSectionListIsReported) {
  struct Broken : TIniManager {
    // The derived class can reach the protected list and resets it after the base constructor has
    // built it.
    Broken() : TIniManager("nowhere.ini") { fSectionList.reset(); }
  } broken;
  view.lines.clear();
  EXPECT_EQ(broken.Get("general", "x"), "");
  EXPECT_EQ(view.lines,
            (std::vector<std::string>{"", "----------ERROR----------",
                                      "Ini_Manager_Unit:TIniManager.Get:Pas de sections"}));
}

TEST_F(IniTest, StationSettingsFileIsValid) {
  // Reads the settings file kept in the source tree. Each port must parse to a positive integer,
  // each address must be non-empty, and the view must stay empty, so any trace from these lookups
  // fails the test.
  TIniManager ini(TAVELO_SOURCE_DIR "/Data/Parametres.ini");
  for (const char* key : {"ArticlesServerPort", "GestionServerPort", "ComptaServerPort"})
    EXPECT_GT(ini.GetInt("general", key), 0) << key;
  for (const char* key : {"ArticlesServerIP", "GestionServerIP", "ComptaServerIP"})
    EXPECT_FALSE(ini.Get("general", key).empty()) << key;
  EXPECT_TRUE(view.lines.empty());
}

}  // namespace
