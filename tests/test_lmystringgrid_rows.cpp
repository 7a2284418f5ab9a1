// Grid rows, loading and finds: insertion and deletion with attributes (and the scrolling
// log of the results grid), clearing, loading with its size error, the finds, and the cost
// of a catalogue-sized grid.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

// Rows and finds fixture: MakeGrid builds a widget with one fixed column and one fixed row and
// writes the ';'-separated titles into row 0 after the fixed cell.
class RowsTest : public ReportCaptureTest {
 protected:
  void MakeGrid(int32_t cols, int32_t rows, const std::string& titles) {
    widget = std::make_unique<TMemoryStringGrid>(cols, rows, 1, 1);
    grid = std::make_unique<TMyStringGrid>(widget.get());
    grid->SetFixedCols(1);
    if (!titles.empty()) grid->SetTitles(titles);
  }
  // Only data rows, from 1 to RowCount - 1; the title row is left out.
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    for (int r = 1; r < grid->GetRowCount(); ++r) out.push_back(grid->GetCell(c, r));
    return out;
  }
  // Val1 is the column and Val2 the row, for example (1, 1) for the first code cell.
  static std::vector<std::pair<int, int>> Pairs(const TGridResultList& l) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < l.GetCount(); ++i) out.push_back({l.At(i)->Val1, l.At(i)->Val2});
    return out;
  }

  std::unique_ptr<TMemoryStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
};

using Reps = std::vector<std::string>;
using PairsV = std::vector<std::pair<int, int>>;

// ---- insertion and deletion ----

TEST_F(RowsTest, AppendingARowGivesDefaultFormatsAndRenumbers) {
  MakeGrid(4, 3, "a;b;c");
  grid->SetCellTextMaxLength(2, 2, 4);
  grid->SetCellFontSize(2, 2, 20);
  // Appending at RowCount is allowed. The new row 3 gets the line number "3", limit -1 and the
  // widget font rather than row 2's formats, and column 2's attribute table grows to 4 entries.
  grid->InsertEmptyLine(grid->GetRowCount(), false);
  EXPECT_EQ(grid->GetRowCount(), 4);
  EXPECT_EQ(grid->GetCell(0, 3), "3");
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 3), -1);
  EXPECT_EQ(grid->GetCellFont(2, 3), widget->GetFont());
  EXPECT_FALSE(grid->GetCellReadOnly(0, 3));  // default mark, even in the fixed column
  EXPECT_EQ(grid->GetTableRowCount(2), 4);
  EXPECT_TRUE(Reports().empty());

  // Valid positions run from 1 to RowCount (4 here): 0 is the title row and 5 lies past the end.
  // Both are reported and the count stays 4.
  grid->InsertEmptyLine(0, false);
  grid->InsertEmptyLine(5, false);
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.InsertEmptyLine: bad Row Position  0",
                             "E:TMyStringGrid.InsertEmptyLine: bad Row Position  5"}));
  EXPECT_EQ(grid->GetRowCount(), 4);
}

TEST_F(RowsTest, InsertingWithFormatCopyRepeatsTheFormatsOfTheRowBelow) {
  MakeGrid(4, 6, "a;b;c");
  for (int r = 1; r < 6; ++r) grid->SetCell(2, r, "t" + std::to_string(r));
  grid->SetBackgroundColor(2, 3, clRed);
  grid->SetCellFontSize(2, 3, 20);
  grid->SetCellReadOnly(2, 3, true);
  grid->SetCellTextMaxLength(2, 3, 4);
  // With format copy, the new empty row 3 repeats the formats of the row below it (the old row 3,
  // now row 4). Texts shift down and line numbers are rewritten from 1 to 6, while row 5 (the old
  // row 4) keeps the default limit of -1.
  grid->InsertEmptyLine(3, true);
  EXPECT_EQ(Column(2), (std::vector<std::string>{"t1", "t2", "", "t3", "t4", "t5"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  for (int r : {3, 4}) {
    EXPECT_EQ(grid->GetBackgroundColor(2, r), clRed) << r;
    EXPECT_EQ(grid->GetCellFont(2, r).Size, 20) << r;
    EXPECT_TRUE(grid->GetCellReadOnly(2, r)) << r;
    EXPECT_EQ(grid->GetCellTextMaxLength(2, r), 4) << r;
  }
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 5), -1);

  // Without format copy, the new row 3 is plain; the formatted row moves to 4 and "t3" to 5.
  grid->InsertEmptyLine(3, false);
  EXPECT_EQ(grid->GetCellFont(2, 3), widget->GetFont());
  EXPECT_FALSE(grid->GetCellReadOnly(2, 3));
  EXPECT_EQ(grid->GetCellFont(2, 4).Size, 20);
  EXPECT_EQ(grid->GetCell(2, 5), "t3");
}

TEST_F(RowsTest, DeletingRowsMovesDataFormatsAndKeepsFixedColumns) {
  MakeGrid(4, 5, "a;b;c");
  for (int r = 1; r < 5; ++r) {
    grid->SetCell(1, r, "r" + std::to_string(r));
    grid->SetCellFontSize(1, r, 10 + r);
  }
  // Texts and fonts move up together: "r3" with size 13 lands on row 2, and line numbers become 1
  // to 3. The data column's table shrinks to 4 entries.
  grid->DeleteLine(2);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"r1", "r3", "r4"}));
  EXPECT_EQ(grid->GetCellFont(1, 2).Size, 13);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(grid->GetTableRowCount(1), 4);
  EXPECT_EQ(grid->GetTableRowCount(0), 5);  // fixed column, until the next resynchronisation

  // Valid positions are 1 to RowCount - 1 (1 to 3 here), so 0 and 4 are both reported.
  grid->DeleteLine(0);
  grid->DeleteLine(4);
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.DeleteLine: bad Row Position  0",
                             "E:TMyStringGrid.DeleteLine: bad Row Position  4"}));
  ClearReports();

  // Resynchronising after a deletion: the data column's missing entry gets the new-column
  // values, rows beyond the old count copy the first data row.
  grid->SetCellTextMaxLength(2, 1, 5);
  // Column 2's table covers rows 0 to 3 while column 0's still covers 0 to 4. Growing to 6 gives
  // row 4 the default limit -1, and row 5 copies row 1's limit of 5.
  grid->SetRowCount(6);
  EXPECT_EQ(grid->GetTableRowCount(0), 6);
  EXPECT_EQ(grid->GetTableRowCount(2), 6);
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 4), -1);
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 5), 5);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(RowsTest, DeletingTheOnlyDataRowLeavesTheTitleRow) {
  MakeGrid(4, 2, "a;b;c");
  // The last data row can be deleted: one row, the titles, remains, with no report.
  grid->DeleteLine(1);
  EXPECT_EQ(grid->GetRowCount(), 1);
  EXPECT_EQ(grid->GetCell(1, 0), "a");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(RowsTest, ResultsGridScrollsAsALogOf21LinesCheaply) {
  // The log shows title plus 21 lines. Each added line drops row 1, appends a row at the end and
  // fills and formats it, so the row count stays 22.
  MakeGrid(4, 22, "Voulus;Descriptif;Facture");
  auto addLine = [&](int n) {
    grid->DeleteLine(1);
    grid->InsertEmptyLine(grid->GetRowCount(), false);
    const int last = grid->GetRowCount() - 1;
    for (int c = 1; c <= 3; ++c)
      grid->SetCell(c, last, "L" + std::to_string(n) + "c" + std::to_string(c));
    for (int c = 1; c <= 3; ++c) {
      grid->SetCellFontSize(c, last, n % 2 ? 16 : 10);
      grid->SetCellTextColor(c, last, n % 2 ? clRed : clGreen);
    }
    grid->SetBackgroundColor(1, last, clYellow);
  };
  for (int n = 1; n <= 21; ++n) addLine(n);
  // The baseline is taken once the log is full; the next 39 lines must not measure any text.
  const int64_t measured = widget->MeasureCount();
  for (int n = 22; n <= 60; ++n) addLine(n);
  EXPECT_EQ(widget->MeasureCount(), measured);  // no resynchronisation per line

  EXPECT_EQ(grid->GetRowCount(), 22);
  for (int r = 1; r <= 21; ++r) {
    const int n = 39 + r;  // the last 21 lines, the newest last
    EXPECT_EQ(grid->GetCell(2, r), "L" + std::to_string(n) + "c2");
    EXPECT_EQ(grid->GetCellFont(2, r).Size, n % 2 ? 16 : 10);
    EXPECT_EQ(grid->GetCellFont(3, r).Color, n % 2 ? clRed : clGreen);
    EXPECT_EQ(grid->GetBackgroundColor(1, r), clYellow);
    EXPECT_EQ(grid->GetCell(0, r), std::to_string(r));
  }
  EXPECT_EQ(grid->GetRows(0), (std::vector<std::string>{"", "Voulus", "Descriptif", "Facture"}));
  EXPECT_TRUE(Reports().empty());

  // The station refreshes after each scan: the fixed columns' tables stay bounded.
  grid->Refresh();
  // Refresh brings the fixed column's table back to 22 entries and resets the yellow override to
  // white.
  EXPECT_EQ(grid->GetTableRowCount(0), 22);
  EXPECT_EQ(grid->GetBackgroundColor(1, 21), clWhite);
  EXPECT_EQ(grid->GetCellFont(3, 21).Color, clGreen);  // fonts survive a refresh
}

// Clear empties data texts but keeps the line numbers, the titles, font sizes and read-only marks.
TEST_F(RowsTest, ClearEmptiesDataCellsOnly) {
  MakeGrid(4, 3, "a;b;c");
  grid->SetCell(1, 1, "x");
  grid->SetCell(3, 2, "y");
  grid->SetCellFontSize(3, 2, 18);
  grid->SetCellReadOnly(3, 2, true);
  grid->Clear();
  EXPECT_EQ(grid->GetRows(1), (std::vector<std::string>{"1", "", "", ""}));
  EXPECT_EQ(grid->GetRows(2), (std::vector<std::string>{"2", "", "", ""}));
  EXPECT_EQ(grid->GetRows(0), (std::vector<std::string>{"", "a", "b", "c"}));
  EXPECT_EQ(grid->GetCellFont(3, 2).Size, 18);
  EXPECT_TRUE(grid->GetCellReadOnly(3, 2));
}

// ---- loading ----

TEST_F(RowsTest, LoadingFillsRowsOfDataColumnWidth) {
  MakeGrid(4, 5, "code;designation;code-barre");
  int rowsLoaded = 0;
  // Fields fill rows three at a time, one per data column, and the row count becomes titles plus
  // loaded rows (3), whatever it was before. The callback runs once per loaded row.
  grid->LoadLinesFromString("a;b;c;d;e;f", ';', [&] { ++rowsLoaded; });
  EXPECT_EQ(grid->GetRowCount(), 3);
  EXPECT_EQ(grid->GetRows(1), (std::vector<std::string>{"1", "a", "b", "c"}));
  EXPECT_EQ(grid->GetRows(2), (std::vector<std::string>{"2", "d", "e", "f"}));
  EXPECT_EQ(grid->GetRows(0), (std::vector<std::string>{"", "code", "designation", "code-barre"}));
  EXPECT_EQ(rowsLoaded, 2);

  // An empty text gives one data row of empty cells, with no size error.
  grid->LoadLinesFromString("", ';');
  EXPECT_EQ(grid->GetRowCount(), 2);
  EXPECT_EQ(grid->GetRows(1), (std::vector<std::string>{"1", "", "", ""}));

  grid->LoadLinesFromString("a;;c;;e;", ';');  // empty fields are fields
  EXPECT_EQ(grid->GetRows(2), (std::vector<std::string>{"2", "", "e", ""}));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(RowsTest, LoadingAWrongFieldCountReportsAndLeavesTheGridCleared) {
  MakeGrid(4, 5, "code;designation;code-barre");
  grid->LoadLinesFromString("a;b;c;d;e;f", ';');
  // "a;b;c;" has four fields, the last one empty. Four is not a multiple of 3, so the load is
  // refused with a report, and the 3 rows of the previous load stay with their data cells empty.
  grid->LoadLinesFromString("a;b;c;", ';');
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.LoadLinesFromString:  4  doit etre multiple de  3"});
  EXPECT_EQ(grid->GetRowCount(), 3);
  EXPECT_EQ(grid->GetRows(1), (std::vector<std::string>{"1", "", "", ""}));
  EXPECT_EQ(grid->GetRows(2), (std::vector<std::string>{"2", "", "", ""}));
}

TEST_F(RowsTest, LoadingOneDataColumnLoadsEveryField) {
  MakeGrid(2, 2, "code");
  int rowsLoaded = 0;
  // With one data column, each field becomes its own row and the callback runs three times.
  grid->LoadLinesFromString("x;y;z", ';', [&] { ++rowsLoaded; });
  EXPECT_EQ(Column(1), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(rowsLoaded, 3);
  grid->LoadLinesFromString("only", ';');
  EXPECT_EQ(Column(1), (std::vector<std::string>{"only"}));
}

TEST_F(RowsTest, LoadingIntoAGridWithoutDataColumnsReportsTheSizeError) {
  // A widget with only its fixed column has no data column: the report says "multiple de 0", and
  // the rows and line numbers are left as they were.
  widget = std::make_unique<TMemoryStringGrid>(1, 3, 1, 1);
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->LoadLinesFromString("a;b", ';');
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.LoadLinesFromString:  2  doit etre multiple de  0"});
  EXPECT_EQ(grid->GetRowCount(), 3);
  EXPECT_EQ(grid->GetCell(0, 2), "2");
}

// ---- finds ----

class FindTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    MakeGrid(4, 2, "code;designation;code-barre");
    // The trailing ';' adds an empty field, making 12 fields and 4 rows; row 4's barcode is empty.
    grid->LoadLinesFromString(
        "1234567;PARACETAMOL 500MG;3400912345678;"
        "1299999;PARACETAMOL 1000MG;x;"
        "3400000;DOLIPRANE 500;1234567;"
        "1200000;ASPIRINE;",
        ';');
    ClearReports();
  }
};

TEST_F(FindTest, FindFirstCellScansColumnsThenRows) {
  const TPairInteger none = grid->FindFirstCell("x9", "");
  EXPECT_EQ(none.Val1, -1);
  EXPECT_EQ(none.Val2, -1);
  // With no column name, "1234567" is found first in column 1 row 1, although it also fills (3,3);
  // naming "code-barre" limits the search to column 3.
  const TPairInteger first = grid->FindFirstCell("1234567", "");  // in (1,1) and (3,3)
  EXPECT_EQ(first.Val1, 1);
  EXPECT_EQ(first.Val2, 1);
  const TPairInteger named = grid->FindFirstCell("1234567", "code-barre");
  EXPECT_EQ(named.Val1, 3);
  EXPECT_EQ(named.Val2, 3);
  // "4" is only a line number, in column 0 row 4, and column 0 is not searched.
  EXPECT_EQ(grid->FindFirstCell("4", "").Val1, -1);  // line numbers are not searched
  EXPECT_TRUE(Reports().empty());

  // Column names match case-sensitively: "CODE" is unknown, which gives the column error, then a
  // GetCell warning at column -1, and the result -1.
  const TPairInteger unknown = grid->FindFirstCell("1234567", "CODE");
  EXPECT_EQ(unknown.Val1, -1);
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.GetColIndex : colonne n'existe pas : CODE",
                             "W:TMyStringGrid.GetCell: bad col row :  -1 1"}));
}

TEST_F(FindTest, BeginsByAppendsInRowOrderAfterExistingItems) {
  TGridResultList found;
  found.Add(std::make_unique<TPairOfIntInt>(9, 9));
  // Results are added after the existing (9,9). "12" begins codes on rows 1, 2 and 4; row 3 holds
  // "3400000".
  grid->FindCellsBeginsBy("12", &found, "code");
  EXPECT_EQ(Pairs(found), (PairsV{{9, 9}, {1, 1}, {1, 2}, {1, 4}}));

  TGridResultList all;
  // Results go column by column: "3400000" at (1,3) comes before "3400912345678" at (3,1).
  grid->FindCellsBeginsBy("34", &all, "");  // every data column, column by column
  EXPECT_EQ(Pairs(all), (PairsV{{1, 3}, {3, 1}}));
  TGridResultList none;
  // An empty prefix matches nothing.
  grid->FindCellsBeginsBy("", &none, 1);
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(FindTest, ContainsMatchesTextsAndEveryWord) {
  TGridResultList found;
  // "500" lies in rows 1 and 3; "PARACETAMOL 1000MG" does not contain it.
  grid->FindCellsContains("500", &found, "designation");
  EXPECT_EQ(Pairs(found), (PairsV{{2, 1}, {2, 3}}));

  const std::vector<std::string> words = {"PARA", "500"};
  TGridResultList byWords;
  // Every word must be present: row 3 has "500" but not "PARA", so only row 1 is found.
  grid->FindCellsContains(words, &byWords, "designation");
  EXPECT_EQ(Pairs(byWords), (PairsV{{2, 1}}));

  TStringList list;
  list.Add("MG");
  list.Add("PARACETAMOL");
  TGridResultList byList;
  grid->FindCellsContains(list, &byList, 2);
  EXPECT_EQ(Pairs(byList), (PairsV{{2, 1}, {2, 2}}));

  TGridResultList none;
  grid->FindCellsContains(std::vector<std::string>{}, &none, "designation");
  grid->FindCellsContains(std::string(), &none, "");
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_TRUE(Reports().empty());
}

// With no result list and no column name, the error is reported once for each of the three data
// columns; each overload has its own message, kept as it stands.
TEST_F(FindTest, MissingResultListIsReportedOncePerSearchedColumn) {
  grid->FindCellsContains("PARA", nullptr, "");
  EXPECT_EQ(Reports(), Reps(3,
                            "E:TMyStringGrid.FindCellsContains: Il faut définir la liste Resultats "
                            "(AddToResultList)"));
  ClearReports();
  grid->FindCellsBeginsBy("12", nullptr, "code");
  EXPECT_EQ(Reports(), Reps{"E:Il faudt définir la liste résultats"});
  ClearReports();
  grid->FindCellsContains(std::vector<std::string>{"A"}, nullptr, 2);
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.FindCellsContains: Penser à définir la liste "
                            "Resultats (AddToResultList)"});
}

TEST_F(FindTest, UnknownColumnNameSearchesEveryDataColumnAfterItsError) {
  TGridResultList found;
  // After the unknown-name error, every data column is searched: (3,1) matches because
  // "3400912345678" contains "1234567".
  grid->FindCellsContains("1234567", &found, "nope");
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.GetColIndex : colonne n'existe pas : nope"});
  EXPECT_EQ(Pairs(found), (PairsV{{1, 1}, {3, 1}, {3, 3}}));
  ClearReports();
  // Column 7 gives one warning, for row 1 only, and nothing is reported for the other rows.
  grid->FindCellsBeginsBy("1", &found, 7);  // a column index outside the grid: one report
  EXPECT_EQ(Reports(), Reps{"W:TMyStringGrid.GetCell: bad col row :  7 1"});
}

// ---- row-count changes: only the rows added or removed are worked on ----

// A widget that does not count its text changes: only the editor's notifications tell the
// wrapper about texts it did not write.
class TUncountedStringGrid : public TMemoryStringGrid {
 public:
  using TMemoryStringGrid::TMemoryStringGrid;
  // A constant revision of 0 means this widget never signals a text change.
  uint64_t GetTextRevision() const override { return 0; }
};

// Two wrappers fed the same operations; their row-count changes go through SetRowCount on
// the first and through the widget plus a full MettreAJour on the second.
class UpkeepTest : public RowsTest, public ::testing::WithParamInterface<bool> {
 protected:
  struct Side {
    std::unique_ptr<TMemoryStringGrid> widget;
    std::unique_ptr<TMyStringGrid> grid;
  };
  using Edit = std::function<void(TMemoryStringGrid&, TMyStringGrid&)>;
  struct Step {
    const char* what;
    Edit edit;
    int32_t rowDelta;    // then SetRowCount(RowCount + rowDelta) when not 0
    bool behindTheBack;  // changes texts without telling the wrapper
  };

  void SetUp() override {
    RowsTest::SetUp();
    for (Side* s : {&inc, &full}) {
      s->widget = GetParam() ? std::make_unique<TMemoryStringGrid>(4, 2, 1, 1)
                             : std::make_unique<TUncountedStringGrid>(4, 2, 1, 1);
      // Both sides get the same width and titles, so widths computed from the texts can be
      // compared.
      s->widget->SetWidth(900);
      s->grid = std::make_unique<TMyStringGrid>(s->widget.get());
      s->grid->SetFixedCols(1);
      s->grid->SetTitles("Idx;Code;Designation");
    }
  }
  // The target count comes from inc's count before either side changes, so both sides reach the
  // same number of rows.
  void Apply(const Step& step) {
    for (Side* s : {&inc, &full}) step.edit(*s->widget, *s->grid);
    if (step.rowDelta == 0) return;
    const int32_t rows = inc.grid->GetRowCount() + step.rowDelta;
    inc.grid->SetRowCount(rows);
    full.widget->SetRowCount(rows);
    full.grid->MettreAJour();
  }
  // The first difference in texts, column widths, attributes or selection state.
  std::string Difference() const {
    const TMyStringGrid& a = *inc.grid;
    const TMyStringGrid& b = *full.grid;
    if (a.GetRowCount() != b.GetRowCount()) return "row count";
    for (int32_t r = 0; r < a.GetRowCount(); ++r)
      if (a.GetRows(r) != b.GetRows(r)) return "texts of row " + std::to_string(r);
    for (int32_t c = 0; c < a.GetColCount(); ++c)
      if (inc.widget->GetColWidth(c) != full.widget->GetColWidth(c))
        return "width of column " + std::to_string(c) + ": " +
               std::to_string(inc.widget->GetColWidth(c)) + " / " +
               std::to_string(full.widget->GetColWidth(c));
    if (a.GetOldCellVal() != b.GetOldCellVal()) return "old cell value";
    // An empty string means no difference was found in texts, widths, old cell value or
    // attributes.
    return a.FirstAttributeDifference(b);
  }

  Side inc, full;
};

TEST_P(UpkeepTest, RowCountChangesMatchAFullResynchronisation) {
  // Writes the index, code and designation into the last row through the column names.
  auto fillLast = [](const std::string& code, const std::string& designation) -> Edit {
    return [=](TMemoryStringGrid&, TMyStringGrid& g) {
      const int32_t r = g.GetRowCount() - 1;
      g.SetCellFromColName("Idx", r, std::to_string(r));
      g.SetCellFromColName("Code", r, code);
      g.SetCellFromColName("Designation", r, designation);
    };
  };
  auto none = [](TMemoryStringGrid&, TMyStringGrid&) {};
  std::vector<Step> steps;
  for (int i = 0; i < 30; ++i)
    steps.push_back({"fill the last row, add one",
                     fillLast("C" + std::to_string(i * 37), "D" + std::string(i % 7, 'x')), 1,
                     false});
  const std::vector<Step> more = {
      {"formats of the first data row reach new rows",
       [](TMemoryStringGrid&, TMyStringGrid& g) {
         // Formats set on row 1 must reach the 5 rows added after it.
         g.SetCellTextMaxLength(1, 1, 3);
         g.SetCellReadOnly(2, 1, true);
         g.SetCellAuthorizedChar(3, 1, "0123456789");
         g.SetCellFontSize(2, 1, 20);
       },
       5, false},
      {"a background override is reset",
       [](TMemoryStringGrid&, TMyStringGrid& g) { g.SetBackgroundColor(2, 3, clRed); }, 1, false},
      {"a limit on a line number",
       [](TMemoryStringGrid&, TMyStringGrid& g) { g.SetCellTextMaxLength(0, 12, 1); }, 2, false},
      {"a line number overwritten",
       [](TMemoryStringGrid&, TMyStringGrid& g) { g.SetAuthorityCell(0, 5, "x"); }, 1, false},
      {"the widest text removed", fillLast("W", std::string(60, 'w')), 1, false},
      {"three rows removed", none, -3, false},
      {"texts changed on the widget",
       [](TMemoryStringGrid& w, TMyStringGrid&) {
         // On the uncounted widget this step is skipped: nothing tells the wrapper about these
         // texts.
         w.SetCells(0, 7, "y");
         w.SetCells(2, 9, std::string(80, 'z'));
       },
       1, true},
      {"an operator edit",
       [](TMemoryStringGrid& w, TMyStringGrid&) {
         const std::string text(90, 'e');
         w.SetCells(3, 4, text);
         // The edit notification tells the wrapper about the new text, so this step also runs on
         // the uncounted widget.
         w.Events().OnSetEditText(3, 4, text);
       },
       1, false},
      {"many rows added", none, 100, false},
      {"most of them removed", none, -90, false},
      {"a row deleted", [](TMemoryStringGrid&, TMyStringGrid& g) { g.DeleteLine(2); }, 2, false},
      {"a row inserted with formats",
       [](TMemoryStringGrid&, TMyStringGrid& g) { g.InsertEmptyLine(3, true); }, 1, false},
      {"another default background",
       [](TMemoryStringGrid&, TMyStringGrid& g) { g.SetDefaultBackColor(clYellow); }, 1, false},
      {"a colour constraint",
       [](TMemoryStringGrid&, TMyStringGrid& g) {
         TQuadrupletTypeSimpleColorHintContrainte k;
         k.TheTypeSimple = tsNotEmpty;
         k.TheColor = clRed;
         k.TheHint = "h";
         g.AddColColorConstraint(2, k);
       },
       3, false},
      {"shrunk to one data row", none, 0, false},
  };
  steps.insert(steps.end(), more.begin(), more.end());
  steps.back().rowDelta = 2 - inc.grid->GetRowCount();  // set below, once the count is known

  ASSERT_EQ(Difference(), "");
  // Every step but the last runs here; the last step's delta is worked out once the final count is
  // known.
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i].behindTheBack && !GetParam()) continue;
    Apply(steps[i]);
    ASSERT_EQ(Difference(), "") << "step " << i << ": " << steps[i].what;
  }
  steps.back().rowDelta = 2 - inc.grid->GetRowCount();
  Apply(steps.back());
  EXPECT_EQ(Difference(), "");
  EXPECT_EQ(inc.grid->GetRowCount(), 2);
  // The read-only mark copied to the new rows refused one write on each side.
  EXPECT_EQ(Reports(), Reps(2, "W:TMyStringGrid.SetCell:Trying to write in a read-only cell 2 40"));
}

INSTANTIATE_TEST_SUITE_P(Widgets, UpkeepTest, ::testing::Bool());

// Grows from 2 rows to 4002, one row at a time, each row filled before it is added, then shrinks
// back to 2 one row at a time.
TEST_F(RowsTest, GrowingAndShrinkingRowByRowCostsTheRowsChanged) {
  MakeGrid(4, 2, "Idx;Code;Designation");
  constexpr int kRows = 4000;
  const int64_t writes = widget->CellWriteCount();
  const int64_t measures = widget->MeasureCount();
  for (int i = 0; i < kRows; ++i) {
    const int r = grid->GetRowCount() - 1;
    grid->SetCellFromColName("Idx", r, std::to_string(i + 1));
    grid->SetCellFromColName("Code", r, "C" + std::to_string(i));
    grid->SetCellFromColName("Designation", r, "D" + std::to_string(i));
    grid->SetRowCount(grid->GetRowCount() + 1);
  }
  while (grid->GetRowCount() > 2) grid->SetRowCount(grid->GetRowCount() - 1);
  // Three cells and one line number a row; each text measured about once.
  EXPECT_LE(widget->CellWriteCount() - writes, 5 * kRows);
  EXPECT_LE(widget->MeasureCount() - measures, 12 * kRows);
  // Row 1 keeps line number "1", then Idx "1", "C0" and "D0".
  EXPECT_EQ(grid->GetRows(1), (std::vector<std::string>{"1", "1", "C0", "D0"}));
  EXPECT_TRUE(Reports().empty());
}

// ---- a catalogue-sized grid ----

TEST_F(RowsTest, CatalogueOfAHundredThousandArticlesLoadsAndSearchesLinearly) {
  MakeGrid(4, 2, "code;designation;code-barre");
  constexpr int kRows = 100000;
  std::string text;
  text.reserve(kRows * 40);
  for (int i = 0; i < kRows; ++i) {
    text += "C" + std::to_string(i) + ";DESIGNATION " + std::to_string(i) + ";BC" +
            std::to_string(i % 1000) + ";";
  }
  // Dropping the last ';' leaves 300000 fields, a multiple of 3; kept, it would add an empty field
  // and the load would be refused.
  text.pop_back();
  const int64_t before = widget->MeasureCount();
  grid->LoadLinesFromString(text, ';');
  ASSERT_TRUE(Reports().empty());
  ASSERT_EQ(grid->GetRowCount(), kRows + 1);
  EXPECT_EQ(grid->GetRows(kRows), (std::vector<std::string>{std::to_string(kRows), "C99999",
                                                            "DESIGNATION 99999", "BC999"}));
  // 4 columns times 100001 rows: the load measures each cell at most once.
  const int64_t cells = 4LL * (kRows + 1);
  EXPECT_LE(widget->MeasureCount() - before, cells);

  const TPairInteger p = grid->FindFirstCell("C99999", "code");
  EXPECT_EQ(p.Val2, kRows);
  TGridResultList found;
  // "C9999" begins "C9999" and "C99990" to "C99999": 11 cells.
  grid->FindCellsBeginsBy("C9999", &found, "code");
  EXPECT_EQ(found.GetCount(), 11);
  TGridResultList words;
  // Among the numbers 0 to 99999, only 12345 contains "12345"; it sits on row 12346.
  grid->FindCellsContains(std::vector<std::string>{"DESIGNATION", "12345"}, &words, "designation");
  EXPECT_EQ(Pairs(words), (PairsV{{2, 12346}}));

  // Reloading over the full grid and measuring again stay linear too.
  const int64_t beforeAutoSize = widget->MeasureCount();
  // Reloading over the full grid and then sizing it still measure at most once per cell.
  grid->LoadLinesFromString(text, ';');
  grid->AutoSize();
  EXPECT_LE(widget->MeasureCount() - beforeAutoSize, cells);
  // Row 1000 holds article 999, whose barcode is "BC" + 999 % 1000.
  EXPECT_EQ(grid->GetCell(3, 1000), "BC999");
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
