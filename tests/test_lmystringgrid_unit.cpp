// Grid model: creation, cells, limits, read-only marks, titles, sizes and resynchronisation,
// selection, keyboard, mouse, painting, sorting and column widths, on the in-memory widget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

// Grids of the in-memory widget, with the reports captured.
class GridTest : public ReportCaptureTest {
 protected:
  // A grid of 4 columns (1 fixed) and 5 rows (1 fixed) titled a, b, c.
  void MakeGrid(int32_t cols = 4, int32_t rows = 5) {
    widget = std::make_unique<TMemoryStringGrid>(cols, rows, 1, 1);
    grid = std::make_unique<TMyStringGrid>(widget.get());
  }

  std::unique_ptr<TMemoryStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
};

using Reps = std::vector<std::string>;

TEST_F(GridTest, CreationSizesTablesNumbersLinesAndAppliesDefaults) {
  MakeGrid();
  EXPECT_EQ(grid->GetTableColCount(), 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(grid->GetTableRowCount(c), 5);
  EXPECT_EQ(grid->GetCell(0, 0), "");
  for (int r = 1; r < 5; ++r) EXPECT_EQ(grid->GetCell(0, r), std::to_string(r));
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clWhite);
  EXPECT_EQ(grid->GetCellFont(2, 2), widget->GetFont());
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 2), -1);
  EXPECT_FALSE(grid->GetCellReadOnly(2, 2));
  EXPECT_EQ(grid->GetCellAuthorizedChar(2, 2), "all");
  EXPECT_TRUE(grid->GetSensTri());
  EXPECT_EQ(grid->GetColTri(), 0);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(GridTest, WidgetWithoutEditingMakesEveryCellReadOnly) {
  widget = std::make_unique<TMemoryStringGrid>(3, 3, 1, 1);
  widget->SetEditingOption(false);
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetCell(1, 1, "x");
  EXPECT_EQ(grid->GetCell(1, 1), "");
  EXPECT_EQ(Reports(), Reps{"W:TMyStringGrid.SetCell:Trying to write in a read-only cell 1 1"});
}

TEST_F(GridTest, HandlersAreChainedAndGivenBackAtDestruction) {
  widget = std::make_unique<TMemoryStringGrid>(4, 5, 1, 1);
  int clicks = 0;
  std::vector<std::pair<int, int>> selects;
  widget->Events().OnClick = [&] { ++clicks; };
  widget->Events().OnSelectCell = [&](int32_t c, int32_t r, bool&) { selects.push_back({c, r}); };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  widget->Events().OnClick();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(widget->SelectCell(2, 3));
  EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{2, 3}}));
  grid.reset();
  widget->Events().OnClick();  // the widget's own handler again, no dangling wrapper
  EXPECT_EQ(clicks, 2);
}

TEST_F(GridTest, GetCellOutsideWarnsAndGivesEmptyText) {
  MakeGrid();
  struct Case {
    int col, row;
    std::string report;
  };
  const std::vector<Case> cases = {
      {-1, 0, "W:TMyStringGrid.GetCell: bad col row :  -1 0"},
      {4, 0, "W:TMyStringGrid.GetCell: bad col row :  4 0"},
      {1, 5, "W:TMyStringGrid.GetCell: bad col row :  1 5"},
  };
  for (const auto& k : cases) {
    ClearReports();
    EXPECT_EQ(grid->GetCell(k.col, k.row), "");
    EXPECT_EQ(Reports(), Reps{k.report});
  }
}

TEST_F(GridTest, SetCellAppliesLengthLimit) {
  MakeGrid();
  grid->SetCellTextMaxLength(1, 1, 3);
  grid->SetCell(1, 1, "abcdef");
  EXPECT_EQ(grid->GetCell(1, 1), "abc");
  grid->SetCellTextMaxLength(1, 2, 0);
  grid->SetCell(1, 2, "abcdef");
  EXPECT_EQ(grid->GetCell(1, 2), "");
  grid->SetCell(1, 3, "abcdef");
  EXPECT_EQ(grid->GetCell(1, 3), "abcdef");
  grid->SetAuthorityCell(1, 1, "wxyz");  // the limit holds for authority writes too
  EXPECT_EQ(grid->GetCell(1, 1), "wxy");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(GridTest, ReadOnlyCellRefusesSetCellButNotAuthorityWrite) {
  MakeGrid();
  grid->SetCell(2, 3, "before");
  grid->SetCellReadOnly(2, 3, true);
  grid->SetCell(2, 3, "after");
  EXPECT_EQ(grid->GetCell(2, 3), "before");
  EXPECT_EQ(Reports(), Reps{"W:TMyStringGrid.SetCell:Trying to write in a read-only cell 2 3"});
  ClearReports();
  grid->SetAuthorityCell(2, 3, "after");
  EXPECT_EQ(grid->GetCell(2, 3), "after");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(GridTest, WritesOutsideTheGridAreReported) {
  MakeGrid();
  grid->SetCell(7, 1, "x");
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.SetCell:bad col row :  7 1"});
  ClearReports();
  grid->SetAuthorityCell(9, 1, "x");
  EXPECT_EQ(Reports(), (Reps{"E:le numero de colonne 9 doit etre compris entre 0 et 3",
                             "E:TMyStringGrid.InitColors: Bad Params  9 1",
                             "E:TMyStringGrid.ExecuteColorconstraints: Bad Params Col  9"}));
  ClearReports();
  EXPECT_FALSE(grid->CheckBornes(-1, 5, true));
  EXPECT_EQ(Reports(), (Reps{"E:le numero de colonne -1 doit etre compris entre 0 et 3",
                             "E:le numero de ligne 5 doit etre compris entre 0 et 4"}));
  ClearReports();
  EXPECT_FALSE(grid->CheckBornes(-1, 5, false));
  EXPECT_TRUE(grid->CheckBornes(3, 4, true));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(GridTest, TitlesNameDataColumnsOnlyWhenCountMatches) {
  MakeGrid();
  grid->SetTitles("a;b");
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.setTitles : donnees de titre pas a la bonne taille"});
  EXPECT_EQ(grid->GetCell(1, 0), "");
  ClearReports();
  grid->SetTitles("a;b;c");
  EXPECT_EQ(grid->GetRows(0), (std::vector<std::string>{"", "a", "b", "c"}));
  EXPECT_EQ(grid->GetColIndex("b"), 2);
  EXPECT_EQ(grid->GetColIndex(""), 0);  // the fixed column bears the empty name
  EXPECT_TRUE(Reports().empty());
  grid->SetColName(4, "z");
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.SetColName: trying to access a bad col"});
}

TEST_F(GridTest, ColumnNameLookupsReportUnknownNamesTwice) {
  MakeGrid();
  grid->SetTitles("code;designation;code-barre");
  grid->SetCellFromColName("designation", 2, "PARA");
  EXPECT_EQ(grid->GetCell(2, 2), "PARA");
  EXPECT_EQ(grid->GetCellFromColName("designation", 2), "PARA");
  grid->SetAuthorityCellFromColName("code", 1, "1234567");
  EXPECT_EQ(grid->GetCell(1, 1), "1234567");
  EXPECT_TRUE(Reports().empty());

  EXPECT_EQ(grid->GetCellFromColName("Code", 2), "");
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.GetColIndex : colonne n'existe pas : Code",
                             "W:TMyStringGrid.GetCell: bad col row :  -1 2"}));
  ClearReports();
  grid->SetCellFromColName("zz", 2, "x");
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.GetColIndex : colonne n'existe pas : zz",
                             "E:TMyStringGrid.SetCell:bad col row :  -1 2"}));
}

TEST_F(GridTest, SetRowCountKeepsADataRowAndResynchronisesOnlyOnChange) {
  MakeGrid();
  grid->SetRowCount(1);
  EXPECT_EQ(Reports(),
            Reps{"E:TMyStringGrid.SetRowCount : impossible de supprimer la premiere ligne"});
  EXPECT_EQ(grid->GetRowCount(), 5);
  grid->SetBackgroundColor(2, 2, clRed);
  grid->SetRowCount(5);  // same count: no resynchronisation
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clRed);
  grid->SetRowCount(6);
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clWhite);
  EXPECT_EQ(grid->GetCell(0, 5), "5");
}

TEST_F(GridTest, RowCountChangeWithoutColumnsReportsEveryLineNumber) {
  widget = std::make_unique<TMemoryStringGrid>(1, 3, 1, 1);
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetColCount(0);
  ClearReports();
  grid->SetRowCount(4);  // the numbering of rows 1 to 3 has no column 0 to write
  Reps expected;
  for (int r = 1; r < 4; ++r) {
    expected.push_back("E:le numero de colonne 0 doit etre compris entre 0 et -1");
    expected.push_back("E:TMyStringGrid.InitColors: Bad Params  0 " + std::to_string(r));
    expected.push_back("E:TMyStringGrid.ExecuteColorconstraints: Bad Params Col  0");
  }
  EXPECT_EQ(Reports(), expected);
}

TEST_F(GridTest, ResynchronisationGivesNewRowsTheFormatsOfTheFirstDataRow) {
  MakeGrid();
  grid->SetCellTextMaxLength(2, 1, 3);
  grid->SetCellAuthorizedChar(2, 1, "0123456789");
  grid->SetCellReadOnly(3, 1, true);
  grid->SetCellFontSize(2, 1, 20);
  grid->SetCellTextMaxLength(2, 4, 7);
  grid->SetRowCount(8);
  for (int r = 5; r < 8; ++r) {
    EXPECT_EQ(grid->GetCellTextMaxLength(2, r), 3) << r;
    EXPECT_EQ(grid->GetCellAuthorizedChar(2, r), "0123456789") << r;
    EXPECT_TRUE(grid->GetCellReadOnly(3, r)) << r;
    EXPECT_EQ(grid->GetCellFont(2, r), widget->GetFont()) << r;  // fonts are not copied
  }
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 2), -1);  // existing rows keep theirs
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 4), 7);
  grid->SetRowCount(3);
  EXPECT_EQ(grid->GetTableRowCount(2), 3);
  grid->SetRowCount(6);
  EXPECT_EQ(grid->GetCellTextMaxLength(2, 4), 3);  // dropped rows come back as new rows
}

TEST_F(GridTest, ResynchronisationGivesNewColumnsTheirOwnValues) {
  MakeGrid();
  grid->SetTitles("a;b;c");
  grid->SetCellTextMaxLength(3, 1, 3);
  widget->SetEditingOption(false);
  grid->SetColCount(6);
  EXPECT_EQ(grid->GetTableColCount(), 6);
  for (int r = 0; r < 5; ++r) {
    EXPECT_TRUE(grid->GetCellReadOnly(4, r));
    EXPECT_TRUE(grid->GetCellReadOnly(5, r));
    EXPECT_EQ(grid->GetCellTextMaxLength(4, r), -1);
    EXPECT_FALSE(grid->GetCellReadOnly(3, r));  // old columns keep their marks
  }
  EXPECT_EQ(grid->GetColName(3), "c");
  EXPECT_EQ(grid->GetColName(5), "");
  grid->SetColCount(3);
  EXPECT_EQ(grid->GetTableColCount(), 3);
  EXPECT_EQ(grid->GetColIndex("b"), 2);
  ClearReports();
  EXPECT_EQ(grid->GetColIndex("c"), -1);
}

TEST_F(GridTest, SetFixedColsMarksFixedColumnsReadOnly) {
  MakeGrid();
  grid->SetFixedCols(2);
  EXPECT_EQ(grid->GetFixedCols(), 2);
  for (int r = 0; r < 5; ++r) {
    EXPECT_TRUE(grid->GetCellReadOnly(0, r));
    EXPECT_TRUE(grid->GetCellReadOnly(1, r));
    EXPECT_FALSE(grid->GetCellReadOnly(2, r));
  }
}

TEST_F(GridTest, SetRowClampsWithWarningAndRaisesNoChange) {
  std::vector<std::string> changes;
  widget = std::make_unique<TMemoryStringGrid>(4, 5, 1, 1);
  grid = std::make_unique<TMyStringGrid>(
      widget.get(), [&](int32_t c, int32_t r, const std::string& old) {
        changes.push_back(std::to_string(c) + "," + std::to_string(r) + "," + old);
      });
  grid->SetRow(2);
  EXPECT_EQ(grid->GetRow(), 2);
  grid->SetRow(99);
  EXPECT_EQ(Reports(), Reps{"W:TMyStringGrid.SetRow : Bad new Row :  99"});
  EXPECT_EQ(grid->GetRow(), 4);

  // An operator edit, then a move by the user: notified with the text from before.
  grid->SetCell(1, 4, "old");
  grid->SetRow(3);
  grid->SetRow(4);
  widget->SetCells(1, 4, "edited");
  EXPECT_TRUE(widget->SelectCell(2, 4));
  EXPECT_EQ(changes, std::vector<std::string>{"1,4,old"});
  // A programmatic move after an edit raises nothing.
  widget->SetCells(2, 4, "edited too");
  grid->SetRow(2);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(GridTest, SelectionFollowsReadOnlyMarksAndRowSelection) {
  MakeGrid();
  grid->SetCellReadOnly(2, 2, true);
  EXPECT_TRUE(widget->SelectCell(2, 2));
  EXPECT_FALSE(widget->GetEditingOption());
  widget->SetEditorMode(true);
  EXPECT_TRUE(widget->SelectCell(3, 2));
  EXPECT_TRUE(widget->GetEditingOption());
  EXPECT_FALSE(widget->GetEditorMode());
  EXPECT_EQ(grid->GetOldCellVal(), "");

  widget->SetRowSelectOption(true);
  int chainedCol = -1;
  grid.reset();
  widget->Events().OnSelectCell = [&](int32_t c, int32_t, bool&) { chainedCol = c; };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  widget->SelectCell(3, 3);
  EXPECT_EQ(chainedCol, 1);  // whole-row selection: the first data column
}

TEST_F(GridTest, KeyDownStartsEditingOnPrintableKeys) {
  MakeGrid();
  int chained = 0;
  grid.reset();
  widget->Events().OnKeyDown = [&](uint16_t&, TShiftState) { ++chained; };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  widget->SelectCell(2, 2);
  grid->SetCell(2, 2, "content");
  struct Case {
    uint16_t key;
    TShiftState shift;
    bool editorBefore;
    bool emptied;
  };
  const std::vector<Case> cases = {
      {VK_A, 0, false, true},     {VK_SPACE, 0, false, true},   {VK_0 + 7, 0, false, true},
      {VK_F1, 0, false, true},    {VK_A, ssCtrl, false, false}, {VK_A, ssAlt, false, false},
      {VK_LEFT, 0, false, false}, {VK_A, 0, true, false},       {VK_A, ssShift, false, true},
  };
  for (const auto& k : cases) {
    grid->SetCell(2, 2, "content");
    widget->SetEditorMode(k.editorBefore);
    uint16_t key = k.key;
    widget->Events().OnKeyDown(key, k.shift);
    EXPECT_EQ(grid->GetCell(2, 2), k.emptied ? "" : "content") << k.key << " " << k.shift;
    EXPECT_EQ(widget->GetEditorMode(), k.emptied || k.editorBefore) << k.key;
  }
  EXPECT_EQ(chained, static_cast<int>(cases.size()));
  grid->SetCell(2, 2, "content");
  widget->SetEditingOption(false);
  widget->SetEditorMode(false);
  uint16_t key = VK_A;
  widget->Events().OnKeyDown(key, 0);
  EXPECT_EQ(grid->GetCell(2, 2), "content");
}

TEST_F(GridTest, KeyPressDropsCharactersOutsideTheAuthorisedSet) {
  MakeGrid();
  char chainedKey = '?';
  grid.reset();
  widget->Events().OnKeyPress = [&](char& k) { chainedKey = k; };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  widget->SelectCell(2, 2);
  grid->SetCellAuthorizedChar(2, 2, "0123456789");
  char key = 'x';
  widget->Events().OnKeyPress(key);
  EXPECT_EQ(key, '\0');
  EXPECT_EQ(chainedKey, '\0');
  key = '7';
  widget->Events().OnKeyPress(key);
  EXPECT_EQ(chainedKey, '7');
  widget->SelectCell(3, 2);  // "all"
  key = 'x';
  widget->Events().OnKeyPress(key);
  EXPECT_EQ(key, 'x');
  uint16_t up = VK_A;
  widget->Events().OnKeyUp(up, 0);
  EXPECT_EQ(grid->GetLastKeyPressedCell().Val1, 3);
  EXPECT_EQ(grid->GetLastKeyPressedCell().Val2, 2);
}

TEST_F(GridTest, DoubleClickChainsOnlyOnDataCells) {
  MakeGrid();
  int chained = 0;
  grid.reset();
  widget->Events().OnDblClick = [&] { ++chained; };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetAutoSizeFlag(false);
  for (int c = 0; c < 4; ++c) widget->SetColWidth(c, 50);
  widget->cursorX = 10;  // fixed column
  widget->cursorY = 30;
  widget->Events().OnDblClick();
  EXPECT_EQ(chained, 0);
  widget->cursorX = 60;  // data cell (1, 1)
  widget->Events().OnDblClick();
  EXPECT_EQ(chained, 1);
  widget->cursorX = 500;  // no cell
  widget->Events().OnDblClick();
  EXPECT_EQ(chained, 1);
}

TEST_F(GridTest, PaintingColoursDataSelectedAndFixedCells) {
  MakeGrid();
  widget->SetFont({clMaroon, 9, 0});
  grid.reset();
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetAutoSizeFlag(false);
  for (int c = 0; c < 4; ++c) widget->SetColWidth(c, 64);
  grid->SetCell(2, 3, "abc");
  grid->SetCellFontSize(2, 3, 14);
  grid->SetCellFontStyle(2, 3, fsBold);
  grid->SetCellTextColor(2, 3, clGreen);
  TRecordingGridCanvas canvas;
  using K = TRecordingGridCanvas::TOpKind;

  widget->PaintCell(2, 3, canvas);  // a data cell, not selected
  const auto* fill = canvas.Last(K::Fill);
  const auto* text = canvas.Last(K::Text);
  ASSERT_TRUE(fill && text);
  EXPECT_EQ(fill->Color, clWhite);
  EXPECT_EQ(fill->Rect, (TGridRect{128, 72, 192, 96}));
  EXPECT_EQ(text->Text, "abc");
  EXPECT_EQ(text->Color, clGreen);
  EXPECT_EQ(text->Size, 14);
  EXPECT_EQ(text->Style, fsBold);
  EXPECT_EQ(text->X, (128 + 192 - 21) / 2);  // centred, 7 pixels a byte
  EXPECT_EQ(text->Y, (72 + 96 - 13) / 2);

  widget->SelectCell(2, 3);
  canvas.ops.clear();
  widget->PaintCell(2, 3, canvas);
  EXPECT_EQ(canvas.Last(K::Fill)->Color, clNavy);
  EXPECT_EQ(canvas.Last(K::Text)->Color, clWhite);

  canvas.ops.clear();
  widget->PaintCell(0, 3, canvas);  // fixed cell: button face, the widget's text colour
  EXPECT_EQ(canvas.Last(K::Fill)->Color, clBtnFace);
  EXPECT_EQ(canvas.Last(K::Text)->Color, clMaroon);
  EXPECT_EQ(canvas.Last(K::Text)->Text, "3");

  grid->SetSelectedColorIsDarker(true);
  grid->SetBackgroundColor(2, 3, 0x00A0B0C8);
  grid->SetCellTextColor(2, 3, 0x00FF6410);
  canvas.ops.clear();
  widget->PaintCell(2, 3, canvas);
  EXPECT_EQ(canvas.Last(K::Fill)->Color, 0x00707B8Cu);  // 7/10 of each component
  EXPECT_EQ(canvas.Last(K::Text)->Color, 0x00FF7813u);  // 12/10, capped at 255
}

TEST_F(GridTest, PaintingWithStaleTablesReportsAndStillChains) {
  MakeGrid();
  int chained = 0;
  grid.reset();
  widget->Events().OnDrawCell = [&](int32_t, int32_t, const TGridRect&, TGridDrawState,
                                    IGridCanvas&) { ++chained; };
  grid = std::make_unique<TMyStringGrid>(widget.get());
  widget->SetRowCount(8);  // behind the wrapper's back
  TRecordingGridCanvas canvas;
  widget->PaintCell(1, 7, canvas);
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.OnDrawCell: bad Row  7"});
  EXPECT_EQ(chained, 1);
  EXPECT_TRUE(canvas.ops.empty());
  ClearReports();
  grid->OnDrawCell(9, 1, {}, {}, canvas);
  EXPECT_EQ(Reports(), (Reps{"W:TMyStringGrid.GetCell: bad col row :  9 1",
                             "E:TMyStringGrid.OnDrawCell: bad Col  9"}));
  EXPECT_EQ(chained, 2);
}

// ---- sorting ----

class SortTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    widget = std::make_unique<TMemoryStringGrid>(4, 5, 1, 1);
    widget->SetHeight(24 * 10);
    grid = std::make_unique<TMyStringGrid>(widget.get());
    grid->SetAutoSizeFlag(false);
    for (int c = 0; c < 4; ++c) widget->SetColWidth(c, 50);
    grid->SetTitles("n;t;d");
    const char* rows[4][3] = {{"10", "abc", "01/02/2020"},
                              {"9", "abd", "31/01/2020"},
                              {"abc", "ab", "15/03/2019"},
                              {"100", "b", "01/01/2021"}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) grid->SetCell(c + 1, r + 1, rows[r][c]);
  }
  std::vector<std::string> Column(int c) const {
    std::vector<std::string> out;
    for (int r = 1; r < grid->GetRowCount(); ++r) out.push_back(grid->GetCell(c, r));
    return out;
  }
  void ClickTitle(int c) { widget->Events().OnMouseUp(TMouseButton::mbLeft, 0, c * 50 + 5, 5); }
};

TEST_F(SortTest, TitleClicksSortByTypeDetectedOrderBothWays) {
  ClickTitle(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"9", "10", "100", "abc"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"abd", "abc", "b", "ab"}));  // rows move whole
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
  ClickTitle(1);
  EXPECT_FALSE(grid->GetSensTri());
  EXPECT_EQ(Column(1), (std::vector<std::string>{"abc", "100", "10", "9"}));
  ClickTitle(3);  // another title keeps the direction: dates, latest first
  EXPECT_EQ(grid->GetColTri(), 3);
  EXPECT_EQ(Column(3),
            (std::vector<std::string>{"01/01/2021", "01/02/2020", "31/01/2020", "15/03/2019"}));
  ClickTitle(0);  // the fixed column's title does not sort
  EXPECT_EQ(grid->GetColTri(), 3);
  widget->Events().OnMouseUp(TMouseButton::mbLeft, 0, 60, 30);  // a data cell does not sort
  EXPECT_EQ(grid->GetColTri(), 3);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(SortTest, SortRestoresSelectionAndLeavesFormatsInPlace) {
  grid->SetRow(1);  // the row "10"
  grid->SetCellFontSize(1, 1, 20);
  grid->SetBackgroundColor(2, 1, clRed);
  grid->TrierColonne(1);
  EXPECT_EQ(grid->GetRow(), 2);  // "10" is now second
  EXPECT_EQ(grid->GetCell(1, grid->GetRow()), "10");
  EXPECT_EQ(grid->GetCellFont(1, 1).Size, 20);  // fonts stay with the positions
  EXPECT_EQ(grid->GetCellFont(1, 2), widget->GetFont());
  EXPECT_EQ(grid->GetBackgroundColor(2, 1), clWhite);  // backgrounds reset
  EXPECT_GE(widget->repaintCount, 1);
}

TEST_F(SortTest, SortOfABadColumnReportsAndRepaints) {
  const int before = widget->repaintCount;
  grid->TrierColonne(4);
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.TrierColonne: bad col :  4"});
  EXPECT_EQ(widget->repaintCount, before + 1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"10", "9", "abc", "100"}));
}

TEST_F(SortTest, SortWithACustomOrderAndInconsistentComparisonStaysSafe) {
  grid->TrierColonne(2, [](const TPairOfStringInt& a, const TPairOfStringInt& b) {
    return static_cast<int32_t>(a.Val1.size()) - static_cast<int32_t>(b.Val1.size());
  });
  // Shortest first; rows of equal length keep their order; rows move whole.
  EXPECT_EQ(Column(2), (std::vector<std::string>{"b", "ab", "abc", "abd"}));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"100", "abc", "10", "9"}));
  EXPECT_EQ(Column(3),
            (std::vector<std::string>{"01/01/2021", "15/03/2019", "01/02/2020", "31/01/2020"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
  // An order that contradicts itself puts the rows in some order, but every row stays whole
  // and none is lost or doubled.
  auto rows = [&] {
    std::vector<std::string> out;
    for (int r = 1; r < grid->GetRowCount(); ++r)
      out.push_back(grid->GetCell(1, r) + "|" + grid->GetCell(2, r) + "|" + grid->GetCell(3, r));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = rows();
  for (const int32_t answer : {-1, 1}) {
    grid->TrierColonne(
        2, [answer](const TPairOfStringInt&, const TPairOfStringInt&) { return answer; });
    EXPECT_EQ(rows(), before) << answer;
    EXPECT_EQ(grid->GetRowCount(), 5);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
  }
  EXPECT_EQ(before, (std::vector<std::string>{"100|b|01/01/2021", "10|abc|01/02/2020",
                                              "9|abd|31/01/2020", "abc|ab|15/03/2019"}));
}

// ---- column widths ----

TEST_F(GridTest, AutoSizeSharesTheFreeWidthInProportion) {
  widget = std::make_unique<TMemoryStringGrid>(3, 2, 1, 1);
  widget->CharWidth = 1;
  widget->SetWidth(500);
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetAutoSizeFlag(false);
  grid->SetCell(1, 1, std::string(100, 'x'));
  grid->SetCell(2, 1, std::string(100, 'y'));
  grid->SetAutoSizeFlag(true);
  grid->AutoSize();
  EXPECT_EQ(widget->GetColWidth(0), 53);
  EXPECT_EQ(widget->GetColWidth(1), 215);
  EXPECT_EQ(widget->GetColWidth(2), 217);

  // A scroll bar takes 15 pixels: 500 - 225 - 15 - 12 - 3 = 245 to share.
  widget->SetHeight(24);
  grid->AutoSize();
  EXPECT_EQ(widget->GetColWidth(0), 25 + 27);
  EXPECT_EQ(widget->GetColWidth(1), 100 + 108);
  EXPECT_EQ(widget->GetColWidth(2), 500 - 15 - 12 - 3 - 52 - 208);

  // Wider content than the widget: content widths.
  grid->SetWidth(100);
  EXPECT_EQ(widget->GetColWidth(0), 25);
  EXPECT_EQ(widget->GetColWidth(1), 100);
  EXPECT_EQ(widget->GetColWidth(2), 100);
}

TEST_F(GridTest, AutoSizeMeasuresEachDistinctTextOnce) {
  MakeGrid(4, 200);
  for (int r = 1; r < 200; ++r) grid->SetCell(1, r, "same text");
  const int64_t before = widget->MeasureCount();
  grid->AutoSize();
  const int64_t first = widget->MeasureCount() - before;
  EXPECT_LE(first, 3);  // the probe and "same text"; the others were measured at creation
  grid->AutoSize();
  EXPECT_EQ(widget->MeasureCount() - before, first + 1);  // only the probe
  widget->SetFont({clBlack, 12, 0});                      // another font: measured again
  grid->AutoSize();
  EXPECT_GT(widget->MeasureCount() - before, first + 200);
}

TEST_F(GridTest, FillingRowByRowMeasuresOnlyNewTexts) {
  MakeGrid(4, 2);
  grid->SetTitles("Idx;Code;Designation");
  const int64_t before = widget->MeasureCount();
  constexpr int kRows = 300;
  for (int i = 0; i < kRows; ++i) {
    const int r = grid->GetRowCount() - 1;
    grid->SetCellFromColName("Idx", r, std::to_string(i + 1));
    grid->SetCellFromColName("Code", r, "C" + std::to_string(i));
    grid->SetCellFromColName("Designation", r, "D" + std::to_string(i));
    grid->SetRowCount(grid->GetRowCount() + 1);
  }
  // Each resynchronisation measures the probe and the few texts it has not seen.
  EXPECT_LE(widget->MeasureCount() - before, 6 * kRows);
  EXPECT_EQ(grid->GetCell(2, kRows), "C299");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(GridTest, RefreshResynchronisesAndRepaints) {
  MakeGrid();
  grid->SetBackgroundColor(2, 2, clRed);
  const int before = widget->repaintCount;
  grid->Refresh();
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clWhite);
  EXPECT_EQ(widget->repaintCount, before + 1);
}

}  // namespace
