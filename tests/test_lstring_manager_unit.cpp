// Delimited fields, text operations, the string list and the global SM.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "lstring_manager_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

// Captures the trace so that the exact reports can be checked.
using StringManagerTest = ReportCaptureTest;

const Lines kWarningNotEnoughFields = {"---Warning---",
                                       "TStringManager.DeleteField : not enough fields"};

TEST(StringManagerGlobal, SmExistsBeforeAnyCallerAndUsesTheUsualSeparator) {
  ASSERT_NE(SM, nullptr);
  EXPECT_EQ(EnsureStringManager(), SM);
  EXPECT_EQ(CONST_USUAL_LIST_SEPARATOR, ';');
}

int gReleaseCalls = 0;
void CountRelease() {
  ++gReleaseCalls;
}

TEST(StringManagerGlobal, ConstructionBecomesSmAndDestructionRunsReleaseHooksOnce) {
  TStringManager* const saved = SM;
  gReleaseCalls = 0;
  {
    TStringManager other;
    EXPECT_EQ(SM, &other);
    TStringManager::AddReleaseHook(&CountRelease);
    TStringManager::AddReleaseHook(&CountRelease);  // registered once
  }
  EXPECT_EQ(gReleaseCalls, 1);
  // SM goes back to the instance that is still alive, never to a released one.
  EXPECT_EQ(SM, saved);
  auto first = std::make_unique<TStringManager>();
  auto second = std::make_unique<TStringManager>();
  first.reset();
  EXPECT_EQ(SM, second.get());
  second.reset();
  EXPECT_EQ(SM, saved);
  EXPECT_EQ(SM->GetField("a;b", 2, ';'), "b");
  SM = saved;
}

// Makes the named locale available: as installed, or compiled from the system's locale
// sources into a directory of its own under Dir, added to LOCPATH (a new search path, since
// the C library remembers the names it failed to find on a path). False when neither works.
bool ProvideLocale(const std::string& Name, const std::string& Dir) {
  auto available = [&] {
    locale_t probe = newlocale(LC_NUMERIC_MASK, Name.c_str(), static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) return false;
    freelocale(probe);
    return true;
  };
  if (available()) return true;
  const std::string place = Dir + "/" + Name;
  const std::string command = "mkdir -p " + place + " && localedef -i " +
                              Name.substr(0, Name.find('.')) + " -f UTF-8 " + place + "/" + Name +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  const char* path = std::getenv("LOCPATH");
  setenv("LOCPATH", (path && *path ? std::string(path) + ":" + place : place).c_str(), 1);
  return available();
}

// The default decimal separator comes from the environment's numeric locale; with none
// configured ("C") the station's ',' is used.
TEST(StringManagerGlobal, DecimalSeparatorDefaultsFromTheEnvironment) {
  TStringManager* const saved = SM;
  const char* old = std::getenv("LC_ALL");
  const std::string oldValue = old ? old : "";
  const char* oldPath = std::getenv("LOCPATH");
  const std::string oldPathValue = oldPath ? oldPath : "";
  TTempDir locales("tavelo-locales");
  ASSERT_FALSE(locales.Path().empty());
  const std::string dir = locales.Path().string();
  // A locale that writes "." is what shows that the environment is read at all.
  const std::vector<std::pair<std::string, char>> cases = {
      {"C", ','}, {"POSIX", ','}, {"C.UTF-8", ','}, {"fr_FR.UTF-8", ','}, {"en_US.UTF-8", '.'}};
#if defined(__SANITIZE_ADDRESS__)
  // With LOCPATH set, the C library keeps the search path of the locales it loads for good.
  __lsan::ScopedDisabler keptByTheCLibrary;
#endif
  for (const auto& [name, sep] : cases) {
    ASSERT_TRUE(ProvideLocale(name, dir)) << name << ": the locales package is needed";
    setenv("LC_ALL", name.c_str(), 1);
    TStringManager sm;
    EXPECT_EQ(sm.GetDecimalSeparator(), sep) << name;
  }
  if (old) {
    setenv("LC_ALL", oldValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  if (oldPath) {
    setenv("LOCPATH", oldPathValue.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  SM = saved;
}

struct FieldCase {
  std::string line;
  int32_t count;
  std::vector<std::string> fields;  // fields 1..count
};

TEST(Fields, CountAndGetFieldFollowTheSeparators) {
  const std::vector<FieldCase> cases = {
      {"", 0, {}},
      {"a", 1, {"a"}},
      {";", 2, {"", ""}},
      {"a;;", 3, {"a", "", ""}},
      {";x", 2, {"", "x"}},
      {"a;b;c", 3, {"a", "b", "c"}},
      {"ab;;cd;", 4, {"ab", "", "cd", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SM->FieldCount(c.line, ';'), c.count);
    for (int32_t i = 1; i <= c.count; ++i) EXPECT_EQ(SM->GetField(c.line, i, ';'), c.fields[i - 1]);
    EXPECT_EQ(SM->GetField(c.line, 0, ';'), "");
    EXPECT_EQ(SM->GetField(c.line, -1, ';'), "");
    EXPECT_EQ(SM->GetField(c.line, c.count + 1, ';'), "");
  }
  EXPECT_EQ(SM->GetField("a b", 2, ' '), "b");
}

TEST(Fields, FieldPosFindsTheFirstEqualFieldCaseSensitively) {
  struct Case {
    std::string pattern, line;
    int32_t pos;
  };
  const std::vector<Case> cases = {
      {"b", "a;b;b", 2}, {"", "a;;b", 2}, {"B", "a;b", 0},  {"a", "", 0},
      {"", "", 0},       {"", "a;", 2},   {"ab", "a;b", 0}, {"c", "a;b;c", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->FieldPos(c.pattern, c.line, ';'), c.pos) << c.pattern << " in " << c.line;
  }
}

TEST(Fields, FieldsToStringListGroupsFieldsPerItem) {
  struct Case {
    std::string text;
    int32_t perItem;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {"a;b;c;d;e", 2, {"a;b", "c;d", "e"}},
      {"a;b;c;d;e", 1, {"a", "b", "c", "d", "e"}},
      {"a;b;c;d;e", 0, {"a", "b", "c", "d", "e"}},
      {"a;b;c;d", 2, {"a;b", "c;d"}},
      {"a;b;c;d", 3, {"a;b;c", "d"}},
      {"a;b;", 1, {"a", "b", ""}},
      {";", 1, {"", ""}},
      {"", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.perItem));
    std::vector<std::string> v = {"old"};
    SM->FieldsToStringList(c.text, ';', &v, c.perItem);
    EXPECT_EQ(v, c.items);
    TStringList list;
    list.Add("old");
    SM->FieldsToStringList(c.text, ';', list, c.perItem);  // by reference
    EXPECT_EQ(list.Items(), c.items);
  }
}

TEST(Fields, FieldsToStringListAppliesTheRulesOfASortedList) {
  TStringList list(true, TDuplicates::dupIgnore);
  SM->FieldsToStringList("c;a;C;b;a", ';', &list, 1);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StringManagerTest, FieldsToStringListWithoutAListReportsAnError) {
  SM->FieldsToStringList("a;b", ';', static_cast<TStringList*>(nullptr), 1);
  SM->FieldsToStringList("a;b", ';', static_cast<std::vector<std::string>*>(nullptr), 1);
  SM->FieldsToStringList("a;b", ';', nullptr);  // a plain nullptr picks no list kind
  const std::string text = "TStringManager.FieldsToStringList:CREE LE STRINGLIST ABRUTI !! ";
  Lines expected;
  for (int i = 0; i < 3; ++i)
    for (const std::string& line : {std::string(), std::string("----------ERROR----------"), text})
      expected.push_back(line);
  EXPECT_EQ(trace.lines, expected);
  EXPECT_EQ(box.texts, (Lines{text, text, text}));
}

TEST(Fields, StringListToFieldsJoinsWithoutOuterSeparators) {
  EXPECT_EQ(SM->StringListToFields(std::vector<std::string>{}, ';'), "");
  EXPECT_EQ(SM->StringListToFields(std::vector<std::string>{""}, ';'), "");
  EXPECT_EQ(SM->StringListToFields(std::vector<std::string>{"", ""}, ';'), ";");
  EXPECT_EQ(SM->StringListToFields(std::vector<std::string>{"a", "b", "c"}, '|'), "a|b|c");
  TStringList list;
  list.Add("x");
  list.Add("y");
  EXPECT_EQ(SM->StringListToFields(list, ';'), "x;y");
}

TEST_F(StringManagerTest, DeleteFieldRemovesOneFieldAndOneSeparator) {
  struct Case {
    std::string line;
    int32_t pos;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"a;b;c", 1, "b;c"}, {"a;b;c", 2, "a;c"},
      {"a;b;c", 3, "a;b"}, {"a", 1, ""},
      {"a;b;", 3, "a;b"},  {";", 1, ""},
      {";", 2, ""},        {"aa;bbb;c;dd", 3, "aa;bbb;dd"},
      {"a;;c", 2, "a;c"},  {";b;", 2, ";"},
      {"x;y", 1, "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->DeleteField(c.line, c.pos, ';'), c.result) << c.line << " - " << c.pos;
  }
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(StringManagerTest, DeleteFieldOutOfRangeGivesEmptyTextAndWarns) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"a;b", 3}, {"a;b", 0}, {"a;b", -1}, {"", 1}};
  for (const auto& [line, pos] : cases) {
    trace.lines.clear();
    EXPECT_EQ(SM->DeleteField(line, pos, ';'), "") << line << " - " << pos;
    EXPECT_EQ(trace.lines, kWarningNotEnoughFields);
  }
}

TEST(Fields, FieldsSupprimerDoublonsKeepsTheFirstOfEachCaseInsensitiveValueSorted) {
  EXPECT_EQ(SM->FieldsSupprimerDoublons("b;a;B;a", ';'), "a;b");
  EXPECT_EQ(SM->FieldsSupprimerDoublons("B;a;b", ';'), "a;B");
  EXPECT_EQ(SM->FieldsSupprimerDoublons("b;;a", ';'), ";a;b");
  EXPECT_EQ(SM->FieldsSupprimerDoublons("", ';'), "");
  EXPECT_EQ(SM->FieldsSupprimerDoublons("FA10;FA9;FA10", ';'), "FA10;FA9");
}

TEST(TextOps, MyStrPosAndMyStrPosN) {
  EXPECT_EQ(SM->MyStrPos("", "abc"), 0);
  EXPECT_EQ(SM->MyStrPos("abcd", "abc"), 0);
  EXPECT_EQ(SM->MyStrPos("a", ""), 0);
  EXPECT_EQ(SM->MyStrPos("bc", "abcbc"), 2);
  EXPECT_EQ(SM->MyStrPos("abc", "abc"), 1);
  struct Case {
    std::string sought, text;
    int32_t nth, pos;
  };
  const std::vector<Case> cases = {
      {"a", "banana", 3, 6}, {"a", "banana", 1, 2},  {"a", "banana", 4, 0}, {"aa", "aaa", 2, 2},
      {"a", "banana", 0, 0}, {"a", "banana", -1, 0}, {"", "banana", 1, 0},  {"x", "", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->MyStrPosN(c.sought, c.text, c.nth), c.pos) << c.sought << " " << c.nth;
  }
}

TEST(TextOps, MyStrCopyTakesAnInclusiveRangeClippedToTheText) {
  struct Case {
    std::string source;
    int32_t from, to;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"abcdef", 2, 4, "bcd"}, {"abcdef", 0, 2, "ab"}, {"abcdef", 5, 99, "ef"},
      {"abcdef", 4, 3, ""},    {"abcdef", 7, 9, ""},   {"abc", 1, 0, ""},
      {"abc", -5, 1, "a"},     {"", 1, 5, ""},         {"abc", INT32_MIN, INT32_MAX, "abc"},
      {"abc", 3, 3, "c"},      {"abc", -3, -1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->MyStrCopy(c.source, c.from, c.to), c.result)
        << c.source << " " << c.from << ".." << c.to;
  }
}

TEST(TextOps, MyReplaceReplacesLeftToRightWithoutRescanning) {
  struct Case {
    std::string source, what, with, result;
  };
  const std::vector<Case> cases = {
      {"aaa", "aa", "b", "ba"}, {"banana", "a", "aa", "baanaanaa"}, {"abc", "", "x", "abc"},
      {"abc", "abc", "", ""},   {"a.b.c", ".", ",", "a,b,c"},       {"", "a", "b", ""},
      {"xyz", "q", "r", "xyz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SM->MyReplace(c.source, c.what, c.with), c.result) << c.source;
  }
  EXPECT_EQ(SM->SlashNToCR("a\\nb"), "a\r\nb");
  EXPECT_EQ(SM->SlashNToCR("\\n\\\\n"), "\r\n\\\r\n");
  EXPECT_EQ(SM->SlashNToCR("a\\b"), "a\\b");
}

TEST(TextOps, TrimInvertPrefixSuffixTruncateFilter) {
  EXPECT_EQ(SM->MonTrim("  a b  ", ' '), "a b");
  EXPECT_EQ(SM->MonTrim("   ", ' '), "");
  EXPECT_EQ(SM->MonTrim(";;a;b;", ';'), "a;b");
  EXPECT_EQ(SM->MonTrim("\ta ", ' '), "\ta");
  EXPECT_EQ(SM->InvertString("abc"), "cba");
  EXPECT_EQ(SM->InvertString(""), "");

  EXPECT_FALSE(SM->BeginsBy("abc", ""));
  EXPECT_FALSE(SM->BeginsBy("", ""));
  EXPECT_FALSE(SM->BeginsBy("ab", "abc"));
  EXPECT_TRUE(SM->BeginsBy("abc", "ab"));
  EXPECT_TRUE(SM->BeginsBy("abc", "abc"));
  EXPECT_FALSE(SM->BeginsBy("abc", "b"));
  EXPECT_TRUE(SM->EndsBy("abc", "bc"));
  EXPECT_FALSE(SM->EndsBy("abc", "ab"));
  EXPECT_FALSE(SM->EndsBy("", "a"));
  EXPECT_FALSE(SM->EndsBy("bc", "abc"));

  EXPECT_EQ(SM->TruncateString("abcdef", 3, "..."), "abc...");
  EXPECT_EQ(SM->TruncateString("abc", 3, "..."), "abc");
  EXPECT_EQ(SM->TruncateString("abc", 0, "+"), "+");
  EXPECT_EQ(SM->TruncateString("abc", -2, "+"), "+");

  EXPECT_EQ(SM->FilterOutCharacters("A-1 b", "ABC-"), "A-");
  EXPECT_EQ(SM->FilterOutCharacters("abc", ""), "");
  EXPECT_EQ(SM->FilterOutCharacters("\xc3\xa9t\xc3\xa9", "\xc3t"), "\xc3t\xc3");
}

TEST(StringList, SortedListFindsAndInsertsInCaseInsensitiveOrder) {
  TStringList list;
  list.Sorted = true;
  for (const char* s : {"b", "A", "c", "a"}) list.Add(s);
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"A", "a", "b", "c"}));
  int32_t index = -1;
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(list.IndexOf("C"), 3);
  EXPECT_EQ(list.IndexOf("z"), -1);
  list.Delete(0);
  list.Delete(10);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), "a");
  EXPECT_EQ(list.Get(3), "");

  TStringList plain;
  plain.Add("x");
  plain.Insert(0, "w");
  plain.Insert(5, "bad");
  plain.Put(1, "y");
  EXPECT_EQ(plain.Items(), (std::vector<std::string>{"w", "y"}));
  EXPECT_EQ(CompareTextIgnoreCase("abc", "ABD"), -1);
  EXPECT_EQ(CompareTextIgnoreCase("ABC", "abc"), 0);
  EXPECT_EQ(CompareTextIgnoreCase("ab", "a"), 1);
}

}  // namespace
