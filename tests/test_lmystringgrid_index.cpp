// Column lookups of a large grid answer exactly as the walk from the top: the finds and the
// decoder on a grid of more than CONST_MIN_INDEXED_ROWS rows, once indexed, then after each
// kind of change (a write through the wrapper, a write behind its back, rows inserted and
// deleted, a reload, a sort, the fixed rows changed), and over a widget that does not count
// its changes (never indexed).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lbarcode_unit.h"
#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

class TUncountedStringGrid : public TMemoryStringGrid {
 public:
  using TMemoryStringGrid::TMemoryStringGrid;
  uint64_t GetTextRevision() const override { return 0; }
};

// Every text over "abc" of 0 to 3 letters: equal texts, prefixes of each other, and texts
// that occur across the end of one cell and the start of the next.
std::vector<std::string> Probes() {
  std::vector<std::string> out{""};
  for (size_t from = 0; from < out.size() && out.size() < 40; ++from)
    for (char ch : std::string("abc"))
      if (out[from].size() < 3) out.push_back(out[from] + ch);
  return out;
}

class IndexTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    EnsureStringManager();
    Trace_Form = &trace;
    SetMessageBox(&box);
    widget = GetParam() ? std::make_unique<TMemoryStringGrid>(4, 2, 1, 1)
                        : std::make_unique<TUncountedStringGrid>(4, 2, 1, 1);
    grid = std::make_unique<TMyStringGrid>(widget.get());
    grid->SetFixedCols(1);
    grid->SetTitles("code;designation;code-barre");
    Load(1500, 1);
  }
  void TearDown() override {
    grid.reset();
    widget.reset();
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }

  std::string RandomText() {
    std::string s(rng() % 5, 'a');
    for (char& ch : s) ch = static_cast<char>('a' + rng() % 3);
    return s;
  }
  void Load(int32_t Rows, unsigned Seed) {
    rng.seed(Seed);
    std::string text;
    for (int32_t i = 0; i < Rows * 3; ++i) text += (i ? ";" : "") + RandomText();
    grid->LoadLinesFromString(text, ';');
  }

  // The walk, cell by cell through GetCell, with the text utility's own tests.
  int32_t WalkFirst(int32_t c, const std::string& v) const {
    for (int32_t r = grid->GetFixedRows(); r < grid->GetRowCount(); ++r)
      if (grid->GetCell(c, r) == v) return r;
    return -1;
  }
  std::vector<int32_t> WalkBegins(int32_t c, const std::string& v) const {
    std::vector<int32_t> out;
    for (int32_t r = grid->GetFixedRows(); r < grid->GetRowCount(); ++r)
      if (SM->BeginsBy(grid->GetCell(c, r), v)) out.push_back(r);
    return out;
  }
  std::vector<int32_t> WalkContains(int32_t c, const std::string& v, int32_t max) const {
    std::vector<int32_t> out;
    for (int32_t r = grid->GetFixedRows(); r < grid->GetRowCount(); ++r)
      if (SM->MyStrPos(v, grid->GetCell(c, r)) != 0 &&
          (max < 0 || static_cast<int32_t>(out.size()) < max))
        out.push_back(r);
    return out;
  }
  static std::vector<int32_t> Rows(const TGridResultList& l) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < l.GetCount(); ++i) out.push_back(l.At(i)->Val2);
    return out;
  }

  // Every probe on every data column, twice: the second pass is answered by the index when
  // the widget counts its changes.
  void ExpectWalkAnswers(const std::string& After) {
    SCOPED_TRACE(After);
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t c = 1; c < grid->GetColCount(); ++c) {
        const std::string name = grid->GetColName(c);
        for (const std::string& v : Probes()) {
          SCOPED_TRACE("column " + name + ", probe \"" + v + "\"");
          ASSERT_EQ(grid->FirstRowEqual(c, v), WalkFirst(c, v));
          ASSERT_EQ(grid->RowsBeginningWith(c, v), WalkBegins(c, v));
          ASSERT_EQ(grid->RowsContaining(c, v, -1), WalkContains(c, v, -1));
          ASSERT_EQ(grid->RowsContaining(c, v, 2), WalkContains(c, v, 2));
          const TPairInteger first = grid->FindFirstCell(v, name);
          ASSERT_EQ(first.Val2, WalkFirst(c, v));
          TGridResultList begins, contains;
          grid->FindCellsBeginsBy(v, &begins, name);
          grid->FindCellsContains(v, &contains, name);
          ASSERT_EQ(Rows(begins), WalkBegins(c, v));
          ASSERT_EQ(Rows(contains), WalkContains(c, v, -1));
        }
      }
    }
    for (int32_t c = 1; c < grid->GetColCount(); ++c)
      EXPECT_EQ(grid->HasColumnIndex(c), GetParam()) << "column " << c;
  }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
  std::unique_ptr<TMemoryStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
  std::mt19937 rng;
};

TEST_P(IndexTest, LookupsGiveTheWalksRowsBeforeAndAfterEveryKindOfChange) {
  ASSERT_GE(grid->GetRowCount() - 1, TMyStringGrid::CONST_MIN_INDEXED_ROWS);
  ExpectWalkAnswers("load");

  grid->SetCell(2, 700, "zz");
  grid->SetAuthorityCell(3, 5, "cab");
  ExpectWalkAnswers("writes through the wrapper");
  widget->SetCells(1, 3, "zz");
  widget->SetCells(3, 900, "");
  ExpectWalkAnswers("writes behind the wrapper's back");
  grid->InsertEmptyLine(2, false);
  grid->DeleteLine(40);
  grid->SetRowCount(grid->GetRowCount() + 30);
  ExpectWalkAnswers("rows inserted, deleted and added");
  Load(1300, 2);
  ExpectWalkAnswers("reload");
  grid->TrierColonne(2);
  ExpectWalkAnswers("sort");
  widget->SetFixedRows(3);
  ExpectWalkAnswers("more fixed rows");
  EXPECT_TRUE(box.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(CountedAndUncountedWidgets, IndexTest, ::testing::Bool());

// The decoder over an indexed grid: the same article codes as its steps walked one by one,
// and no stale answer after a reload or a barcode update.
TEST(IndexedDecoder, AnswersFollowTheGridThroughReloadAndUpdate) {
  EnsureStringManager();
  TMemoryTraceView trace;
  Trace_Form = &trace;
  TMemoryStringGrid widget(4, 2, 1, 1);
  TMyStringGrid grid(&widget);
  grid.SetFixedCols(1);
  grid.SetTitles("code;designation;code-barre");
  TBarCodeManager bcm(&grid);

  // Codes 3000000 + i; article i has the barcodes "34009" + code + "1" and, for every tenth
  // article, "EAN" + i; article 1500 repeats the code of article 7.
  auto load = [&](int32_t Shift) {
    std::string text;
    for (int32_t i = 0; i < 2000; ++i) {
      const std::string code = std::to_string(3000000 + (i == 1500 ? 7 : i + Shift));
      text += (i ? ";" : "") + code + ";ARTICLE " + std::to_string(i) + ";34009" + code + "1" +
              (i % 10 == 0 ? " EAN" + std::to_string(i) : "");
    }
    grid.LoadLinesFromString(text, ';');
  };
  load(0);
  struct Case {
    std::string scan, article;
  };
  const std::vector<Case> cases = {
      {"3000007", "3000007"},                         // a code, first row from the top
      {"3400930001231", "3000123"},                   // CIP13 carrying a code
      {"x3000042xxxxxxxx", "3000042"},                // 16 characters: positions 2 to 8
      {"010340093001999172512311012345", "3001999"},  // DataMatrix
      {"EAN250", "3000250"},                          // in exactly one barcode cell
      {"EAN12", ""},    // in several barcode cells (EAN120, EAN1200, ...)
      {"EAN1999", ""},  // in none
  };
  for (int round = 0; round < 3; ++round)
    for (const Case& k : cases) EXPECT_EQ(bcm.GetCIPCode(k.scan, false), k.article) << k.scan;
  EXPECT_TRUE(grid.HasColumnIndex(grid.GetColIndex("code")));
  EXPECT_TRUE(grid.HasColumnIndex(grid.GetColIndex("code-barre")));

  grid.SetAuthorityCellFromColName("code-barre", 121, "EAN250");
  EXPECT_EQ(bcm.GetCIPCode("EAN250", false), "") << "now in two barcode cells";
  load(5000);
  EXPECT_EQ(bcm.GetCIPCode("3000007", false), "3000007") << "row 1501 still holds it";
  EXPECT_EQ(bcm.GetCIPCode("3000123", false), "");
  EXPECT_EQ(bcm.GetCIPCode("3005123", false), "3005123");
  EXPECT_EQ(bcm.GetCIPCode("EAN250", false), "3005250");
  Trace_Form = nullptr;
}

}  // namespace
