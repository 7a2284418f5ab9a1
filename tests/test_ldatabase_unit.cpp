/*
 * Tests loading semicolon-separated tables into TMyDatabase from files or string lists, reading
 * and writing cells, the error lines each misuse logs, the query modes with the order of their
 * results, and the typed index order. The fixture points Trace_Form at an in-memory view, so
 * Errors() can read back what the database logged. TearDown clears that pointer before the view is
 * destroyed. Rows runs Query and then reads QueryResults, so each check sees a single fresh query.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ldatabase_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

// Binary mode keeps CR, LF and CR LF exactly as written, and trunc drops any file left by an
// earlier run.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

class DatabaseTest : public ::testing::Test {
 protected:
  // The string manager must exist before any table loads, because the typed comparisons and the
  // later SM checks use it.
  void SetUp() override {
    EnsureStringManager();
    Trace_Form = &view;
  }
  void TearDown() override { Trace_Form = nullptr; }
  // The texts of the error lines, in order.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    // Stopping at size-1 keeps lines[i + 1] in range. An error marker on the very last line adds
    // nothing.
    for (size_t i = 0; i + 1 < view.lines.size(); ++i)
      if (view.lines[i] == "----------ERROR----------") out.push_back(view.lines[i + 1]);
    return out;
  }
  // Query fills the result list that QueryResults returns, so the two calls must run in this
  // order.
  std::vector<int32_t> Rows(TMyDatabase& db, const std::string& field, const std::string& val,
                            TQueryMode mode) {
    db.Query(field, val, mode);
    return db.QueryResults();
  }
  TMemoryTraceView view;
};

TEST_F(DatabaseTest, LoadsHeaderRowsMissingAndExtraFieldsAndLineBreaks) {
  // CR LF, LF and CR line ends; the last line has none.
  WriteFile("t1.db", "Code;Nom Pays\r\nFR;France\nx\rx;y;z\r\nl1\\nl2;\nlast;one");
  TMyDatabase db("t1.db");
  EXPECT_EQ(db.DataFieldCount(), 2);
  EXPECT_EQ(db.FieldName(1), "Nom Pays");
  // Five rows follow the header: "FR;France", "x", "x;y;z", "l1\nl2;" and "last;one". The final
  // line counts even though it has no line end.
  EXPECT_EQ(db.DataCountWithDeleted(), 5);
  EXPECT_EQ(db.DBGetString(1, 0), "France");
  EXPECT_EQ(db.DBGetString(0, 1), "x");
  // Row 1 has one value, so its missing second field reads as empty.
  EXPECT_EQ(db.DBGetString(1, 1), "");
  EXPECT_EQ(db.DBGetString(0, 2), "x");
  // Row 2's third value "z" has no header field, so only "x" and "y" are kept.
  EXPECT_EQ(db.DBGetString(1, 2), "y");
  // The two characters backslash and n in the file are stored as CR LF.
  EXPECT_EQ(db.DBGetString(0, 3), "l1\r\nl2");
  EXPECT_EQ(db.DBGetString(1, 4), "one");
  EXPECT_FALSE(db.IsDeleted(4));
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(db.FileName(), "t1.db");
}

TEST_F(DatabaseTest, MissingFileGivesEmptyTableAndFieldErrors) {
  TMyDatabase db("absent.db");
  EXPECT_EQ(db.DataFieldCount(), 0);
  EXPECT_EQ(db.DataCountWithDeleted(), 0);
  // A query on an unknown field logs the GetFieldPos error and leaves zero results, without
  // failing.
  db.Query("Nom Pays", "^FRANCE$", QMREGEXP);
  EXPECT_EQ(db.QueryGetResultCount(), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "LDatabase_Unit:TMyDatabase.Create : bad filename absent.db",
                          "TMyDatabase.GetFieldPos:impossible de trouver le champ Nom Pays"}));
}

TEST_F(DatabaseTest, EmptyBlankAndBinaryFilesNeverCrash) {
  WriteFile("empty.db", "");
  TMyDatabase empty("empty.db");
  EXPECT_EQ(empty.DataFieldCount(), 0);
  EXPECT_EQ(empty.DataCountWithDeleted(), 0);

  WriteFile("blank.db", "\n\n\n");  // empty header: no field, the rows have no value
  TMyDatabase blank("blank.db");
  EXPECT_EQ(blank.DataFieldCount(), 0);
  EXPECT_EQ(blank.DataCountWithDeleted(), 0);
  blank.Query("", "", QMEXACT);
  EXPECT_EQ(blank.QueryGetResultCount(), 0);

  std::string binary;
  // Deterministic noise with no header structure. The test only requires that loading and querying
  // return.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  WriteFile("binary.db", binary);
  TMyDatabase bin("binary.db");
  for (int mode = QMEXACT; mode <= QMISCONTAINED; ++mode)
    for (int32_t f = 0; f < bin.DataFieldCount(); ++f)
      bin.Query(bin.FieldName(f), std::string("\xff(\0[", 4), static_cast<TQueryMode>(mode));

  // A short file that would expand to millions of cells is refused whole.
  TMyDatabase wide;
  // Each line has 2000 separators, that is 2001 fields. With 1000 data rows that is 2,001,000
  // cells, and the whole load is refused.
  wide.LoadFromStringList(std::vector<std::string>(1001, std::string(2000, ';')));
  EXPECT_EQ(wide.DataFieldCount(), 0);
  EXPECT_EQ(wide.DataCountWithDeleted(), 0);
  EXPECT_EQ(Errors().back(), "LDatabase_Unit:TMyDatabase.LoadFromStringList : table trop grande");
}

TEST_F(DatabaseTest, CellAccessErrors) {
  TMyDatabase none;
  EXPECT_EQ(none.DBGetString(0, 0), "");
  EXPECT_FALSE(none.IsDeleted(0));

  TMyDatabase noRows;
  noRows.LoadFromStringList({"A;B"});
  // The header alone gives no row 0. Field 1 reports the unassigned row array, while field 2 fails
  // first on the field bound.
  EXPECT_EQ(noRows.DBGetString(1, 0), "");
  EXPECT_EQ(noRows.DBGetString(2, 0), "");

  TMyDatabase db;
  db.LoadFromStringList({"A;B", "1;2"});
  // Row 1 does not exist; the message carries the index as printed, with two spaces before it.
  EXPECT_EQ(db.DBGetString(0, 1), "");
  EXPECT_EQ(db.DBGetString(-1, 0), "");
  EXPECT_FALSE(db.IsDeleted(3));
  db.SetData(2, 0, "x");
  db.SetData(0, 1, "x");
  // The field is named "A", so "a" is not found, and -1 is returned with a logged error.
  EXPECT_EQ(db.GetFieldPos("a"), -1);  // names are case-sensitive
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "TMyDatabase.DBGetString: fDatas not assigned",
                          "TMyDatabase.IsDeleted:trying to acces a non assigned dynamic array",
                          "TMyDatabase.DBGetString: fDatas[1] not assigned",
                          "TMyDatabase.DBGetString: champ hors limites 2",
                          "TMyDatabase.DBGetString: index hors limites  1",
                          "TMyDatabase.DBGetString: champ hors limites -1",
                          "TMyDatabase.IsDeleted:Index 3 en dehors des limites du dynamic array",
                          "TMyDatabase.SetData: Bad Field / pos :  2 0",
                          "TMyDatabase.SetData: Bad Field / pos :  0 1",
                          "TMyDatabase.GetFieldPos:impossible de trouver le champ a"}));
}

TEST_F(DatabaseTest, QueryModes) {
  TMyDatabase db;
  db.LoadFromStringList({"V;N", "B;0", "ABC;1", "A;2", "AB;3", "XABY;4"});
  // Rows are 0 "B", 1 "ABC", 2 "A", 3 "AB", 4 "XABY". Results come in the index's value order (A,
  // AB, ABC), not in row order. Row 2, "A", which is itself a prefix of "AB", is expected too.
  EXPECT_EQ(Rows(db, "V", "AB", QMBEGINSBY), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(Rows(db, "V", "AB", QMEXACT), (std::vector<int32_t>{3}));
  EXPECT_EQ(Rows(db, "V", "ABD", QMEXACT), (std::vector<int32_t>{}));
  EXPECT_EQ(Rows(db, "V", "Z", QMBEGINSBY), (std::vector<int32_t>{}));
  EXPECT_EQ(Rows(db, "V", "^A", QMREGEXP), (std::vector<int32_t>{2, 3, 1}));
  // "B" is found in AB, ABC, B and XABY, listed in value order. Only "XABY" is left out of the
  // containment case below.
  EXPECT_EQ(Rows(db, "V", "B", QMCONTAINS), (std::vector<int32_t>{3, 1, 0, 4}));
  EXPECT_EQ(Rows(db, "V", "ZABC", QMISCONTAINED), (std::vector<int32_t>{2, 3, 1, 0}));
  // Every row, most alike first; equal scores: the entry later in the index first.
  const std::vector<int32_t> similar = Rows(db, "V", "AB", QMSIMILARITY);
  ASSERT_EQ(similar.size(), 5u);
  EXPECT_EQ(similar[0], 3);
  EXPECT_EQ(similar[1], 1);
  // The count is that of the last query.
  db.Query("V", "A", QMEXACT);
  EXPECT_EQ(db.QueryGetResultCount(), 1);
  EXPECT_EQ(db.QueryGetResult(0), 2);
  // An index past the result count gives -1.
  EXPECT_EQ(db.QueryGetResult(1), -1);
  // The query step alone leaves the results of the last Query.
  db._Query("V", "AB", QMBEGINSBY);
  EXPECT_EQ(db.QueryResults(), (std::vector<int32_t>{2}));
  EXPECT_TRUE(Errors().empty());
}

// A value loaded with "\n" holds CR LF; containment looks past the line break.
TEST_F(DatabaseTest, ContainmentSeesPastLineBreaksInValues) {
  TMyDatabase db;
  // The escaped "\n" becomes CR LF inside the single stored value.
  db.LoadFromStringList({"V", "ligne1\\nligne2", "autre"});
  EXPECT_EQ(Rows(db, "V", "ligne2", QMCONTAINS), (std::vector<int32_t>{0}));
  // The row matches only because each dot matches one of the two bytes CR and LF.
  EXPECT_EQ(Rows(db, "V", "1..l", QMCONTAINS), (std::vector<int32_t>{0}));
  EXPECT_EQ(Rows(db, "V", "avant\r\nligne1\r\nligne2 apres", QMISCONTAINED),
            (std::vector<int32_t>{0}));
  // "^" anchors only at the start of the value, not after the stored line break.
  EXPECT_EQ(Rows(db, "V", "^ligne2", QMREGEXP), (std::vector<int32_t>{}));  // the pattern as given
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DatabaseTest, IndexUsesTypedOrderAndFollowsChanges) {
  TMyDatabase db;
  db.LoadFromStringList({"N", "10", "9", "2,5", "abc", "-3"});
  std::vector<std::string> order;
  for (const TIndexEntry& e : *db.GetIndex(0)) order.push_back(e.Val1);
  // Numbers sort by value, with "2,5" read as a decimal comma, and text comes after all of them.
  EXPECT_EQ(order, (std::vector<std::string>{"-3", "2,5", "9", "10", "abc"}));
  EXPECT_EQ(Rows(db, "N", "10", QMEXACT), (std::vector<int32_t>{0}));
  // Row 1 changes from "9" to "11", so the next two queries see the new value and not the old one.
  db.SetData(0, 1, "11");  // the index is rebuilt by the next query
  EXPECT_EQ(Rows(db, "N", "11", QMEXACT), (std::vector<int32_t>{1}));
  EXPECT_EQ(Rows(db, "N", "9", QMEXACT), (std::vector<int32_t>{}));
}

TEST_F(DatabaseTest, SearchRangeErrorsAndBadPatterns) {
  TMyDatabase db;
  db.LoadFromStringList({"A;B"});
  db.Query("A", "x", QMEXACT);
  db.Query("B", "x", QMBEGINSBY);
  // A null index list returns an entry whose Val1 is -1 and logs the third message.
  EXPECT_EQ(db.DichotomicFind(nullptr, "x", 0, 0).Val1, -1);
  // On an empty table the range is start 0 and finish -1. The exact and begins-by queries log this
  // as invalid, while the pattern query stays silent.
  db.Query("A", "x", QMREGEXP);  // a pattern query on no rows: no message
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "TMyDatabase.DichotomicFindFirst:Paire Start / Finish non valide : 0,-1",
                          "TMyDatabase.DichotomicFindFirst:Paire Start / Finish non valide : 0,-1",
                          "TMyDatabase.DichotomicFindFirst:liste index non assignée"}));

  TMyDatabase rows;
  // Row 0 is 49 "a" followed by a "b". Against the nested "(a+)+$" this shape is known for heavy
  // backtracking.
  rows.LoadFromStringList({"V", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "(", "a+"});
  // A pattern that does not compile yields an empty result, not an exception.
  EXPECT_EQ(Rows(rows, "V", "(", QMREGEXP), (std::vector<int32_t>{}));        // does not compile
  EXPECT_EQ(Rows(rows, "V", "^(a+)+$", QMREGEXP), (std::vector<int32_t>{}));  // bounded work
  // Values taken as patterns: "(" never compiles, "a+" is contained in "xaay".
  EXPECT_EQ(Rows(rows, "V", "xaay", QMISCONTAINED), (std::vector<int32_t>{2}));
}

// The cached keys of the index must order exactly as the text utility's comparisons.
TEST_F(DatabaseTest, IndexKeysCompareAsTypedComparison) {
  // Numbers with a comma or point, leading zeros, slash dates, letter-and-digit codes, prefixes of
  // other values, long digit strings and UTF-8 text, so that each typed rule and the mixes between
  // them are met.
  const std::vector<std::string> values = {"",
                                           "0",
                                           "9",
                                           "10",
                                           "-3",
                                           "12,5",
                                           "12.5",
                                           "4,5",
                                           "5",
                                           "-0,25",
                                           "007",
                                           "01/02/2020",
                                           "31/01/2020",
                                           "00/00/2000",
                                           "AV999",
                                           "AV1000",
                                           "FA12345",
                                           "FA012345",
                                           "FA123456",
                                           "DE1234",
                                           "DE012345",
                                           "FA9999",
                                           "abc",
                                           "abd",
                                           "ab",
                                           "PARA",
                                           "PARACETAMOL 500",
                                           "123456789012345678",
                                           "-12345678901234567",
                                           "1234567890123456789",
                                           "\xc3\xa9t\xc3\xa9"};
  for (const std::string& a : values)
    for (const std::string& b : values) {
      // Each ordered pair is checked, including a value against itself, with keys built the way
      // the index caches them.
      const TValueKey ka(a), kb(b);
      // Only the sign is compared, since either function may return any magnitude.
      const auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
      EXPECT_EQ(sign(TValueKey::Compare(a, ka, b, kb)),
                sign(SM->CompareStringsWithTypeDetection(a, b)))
          << a << " / " << b;
      EXPECT_EQ(sign(TValueKey::CompareBeginsBy(a, ka, b, kb)),
                sign(SM->CompareStrWithBeginsBy(a, b)))
          << a << " / " << b;
    }
}

TEST_F(DatabaseTest, ExactQueriesFindEveryRowOfALargeTable) {
  std::vector<std::string> lines = {"Code;Nom;Prix"};
  for (int i = 0; i < 10000; ++i) {
    // 7919 shares no factor with 10000, so k runs through 0..9999 once each: i=1 gives 7919, i=2
    // gives 5838. Code and Nom are therefore unique, while k % 97 repeats.
    const int k = (i * 7919) % 10000;  // shuffled, with duplicates in the last field
    lines.push_back(std::to_string(k) + ";ART" + std::to_string(k) + " X;" +
                    std::to_string(k % 97) + ",5");
  }
  TMyDatabase db;
  db.LoadFromStringList(lines);
  ASSERT_EQ(db.DataCountWithDeleted(), 10000);
  std::vector<std::string> price(10000);
  for (int r = 0; r < 10000; ++r) price[r] = db.DBGetString(2, r);
  // Every 37th row: 271 rows sampled from the 10000.
  for (int i = 0; i < 10000; i += 37) {
    const std::string code = db.DBGetString(0, i);
    EXPECT_EQ(Rows(db, "Code", code, QMEXACT), (std::vector<int32_t>{i}));
    EXPECT_EQ(Rows(db, "Nom", "ART" + code + " X", QMEXACT), (std::vector<int32_t>{i}));
    std::vector<int32_t> prices = Rows(db, "Prix", price[i], QMEXACT);
    std::vector<int32_t> expected;
    for (int r = 0; r < 10000; ++r)
      if (price[r] == price[i]) expected.push_back(r);
    // Results come in index order, so they are sorted before being compared with the row-order
    // list.
    std::sort(prices.begin(), prices.end());
    EXPECT_EQ(prices, expected);
  }
  // "ART999 X" and the ten "ART999d X".
  EXPECT_EQ(Rows(db, "Nom", "ART999", QMBEGINSBY).size(), 11u);
  // Exactly ART120 X to ART129 X.
  EXPECT_EQ(Rows(db, "Nom", "^ART12[0-9] X$", QMREGEXP).size(), 10u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DatabaseTest, ReferenceTablesOfTheRepository) {
  for (const char* name : {"Pays.db", "PaysFCFA.db"}) {
    // TAVELO_SOURCE_DIR comes from the build. These tables are the stored data files themselves,
    // not written by the test.
    TMyDatabase db(std::string(TAVELO_SOURCE_DIR "/Data/") + name);
    ASSERT_GT(db.DataCountWithDeleted(), 0) << name;
    EXPECT_EQ(Rows(db, "Nom Pays", "^SENEGAL$", QMREGEXP).size(), 1u) << name;
    for (int32_t r = 0; r < db.DataCountWithDeleted(); ++r) {
      const std::string v = db.DBGetString(db.GetFieldPos("Nom Pays"), r);
      EXPECT_FALSE(v.empty());
      // Every stored name is found by an exact query, including "GUINEE-BISSAU", which the
      // typed order puts after "GUINEE EQUATORIALE", a prefix non-match of it.
      const std::vector<int32_t> exact = Rows(db, "Nom Pays", v, QMEXACT);
      EXPECT_NE(std::find(exact.begin(), exact.end(), r), exact.end()) << v;
      // Each stored country name is already in the form MyUpperCase gives.
      EXPECT_EQ(SM->MyUpperCase(v), v);
    }
  }
  for (const char* name : {"Psychotropes.db", "Stupefiants.db"}) {
    TMyDatabase db(std::string(TAVELO_SOURCE_DIR "/Data/") + name);
    ASSERT_GT(db.DataCountWithDeleted(), 0) << name;
    for (int32_t r = 0; r < db.DataCountWithDeleted(); ++r)
      EXPECT_TRUE(SM->IsACIP7(db.DBGetString(db.GetFieldPos("Cip"), r))) << name;
  }
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
