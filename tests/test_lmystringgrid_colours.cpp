// Grid colours: background resets and overrides, per-cell setters outside the tables,
// colour constraints (value rules, external functions, fixed cells, the update flag) and
// the hint they give.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

// Each test starts from a 4-column by 5-row widget (columns 0 to 3, rows 0 to 4), where the tests
// treat column 0 and row 0 as fixed.
class ColoursTest : public ReportCaptureTest {
 protected:
  void SetUp() override {
    ReportCaptureTest::SetUp();
    // The wrapper keeps the widget's raw pointer, so the widget must outlive it; TearDown destroys
    // the wrapper first, before the base teardown.
    widget = std::make_unique<TMemoryStringGrid>(4, 5, 1, 1);
    grid = std::make_unique<TMyStringGrid>(widget.get());
    // With autosize off and every column 50 wide, column edges stay at known x positions: column 2
    // spans x 100 to 149, which the mouse-move checks rely on.
    grid->SetAutoSizeFlag(false);
    for (int c = 0; c < 4; ++c) widget->SetColWidth(c, 50);
  }
  void TearDown() override {
    grid.reset();
    ReportCaptureTest::TearDown();
  }
  // A value rule: when the cell's text satisfies t, the cell takes colour c and contributes hint
  // to the cell's hint.
  static TQuadrupletTypeSimpleColorHintContrainte Rule(TTypesSimples t, TColor c,
                                                       const std::string& hint) {
    TQuadrupletTypeSimpleColorHintContrainte k;
    k.TheTypeSimple = t;
    k.TheColor = c;
    k.TheHint = hint;
    return k;
  }
  // Colour and hint are left at their defaults; the callback alone decides the colour, and the
  // hint stays empty.
  static TQuadrupletTypeSimpleColorHintContrainte External(TExternalColorConstraint f) {
    TQuadrupletTypeSimpleColorHintContrainte k;
    k.TheTypeSimple = tsSpecificColorByExternalFunction;
    k.TheCallbackExternalColorConstraint = std::move(f);
    return k;
  }

  std::unique_ptr<TMemoryStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
};

using Reps = std::vector<std::string>;

TEST_F(ColoursTest, BackgroundOverrideLastsUntilTheCellsNextReset) {
  grid->SetBackgroundColor(2, 3, clRed);
  TRecordingGridCanvas canvas;
  widget->PaintCell(2, 3, canvas);
  EXPECT_EQ(canvas.Last(TRecordingGridCanvas::TOpKind::Fill)->Color, clRed);
  // Refresh drops the override, so the next paint fills with the default white; clearing the
  // recorded ops makes Last see only that new fill.
  grid->Refresh();
  canvas.ops.clear();
  widget->PaintCell(2, 3, canvas);
  EXPECT_EQ(canvas.Last(TRecordingGridCanvas::TOpKind::Fill)->Color, clWhite);

  grid->SetBackgroundColor(2, 3, clRed);
  grid->SetCell(2, 3, "x");  // a write resets the cell
  EXPECT_EQ(grid->GetBackgroundColor(2, 3), clWhite);
  grid->SetBackgroundColor(2, 3, clRed);
  widget->SelectCell(2, 3);  // entering it too
  EXPECT_EQ(grid->GetBackgroundColor(2, 3), clWhite);
  grid->SetBackgroundColor(2, 3, clRed);
  widget->Events().OnExit();  // and leaving the widget
  EXPECT_EQ(grid->GetBackgroundColor(2, 3), clWhite);
  grid->SetBackGroundColor(2, 4, clBlue);  // the other spelling callers use
  EXPECT_EQ(grid->GetBackgroundColor(2, 4), clBlue);
  // Overrides, resets and both spellings of the setter report nothing.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ColoursTest, BackgroundOfAFixedOrOutsideCellIsRefused) {
  // The fixed column, the title row, one column past the last and one row past the last each give
  // the same single error; reports are cleared on each pass so each case is checked alone.
  for (auto [c, r] : std::vector<std::pair<int, int>>{{0, 3}, {2, 0}, {4, 1}, {1, 5}}) {
    ClearReports();
    grid->SetBackgroundColor(c, r, clRed);
    EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.SetBackGroundColor : Erreur de coordonnees grid"});
  }
  EXPECT_EQ(grid->GetBackgroundColor(0, 3), clWhite);
  ClearReports();
  // A 9 by 9 size is larger than the 4 by 5 widget, and the report repeats both numbers.
  grid->InitColors(9, 9);
  EXPECT_EQ(Reports(), Reps{"E:TMyStringGrid.InitColors: Bad Params  9 9"});
}

TEST_F(ColoursTest, PerCellSettersOutsideTheTablesAreIgnored) {
  const TGridCellFont font = grid->GetCellFont(1, 1);
  // Negative and too-large indices on each axis: unlike SetBackgroundColor, these setters drop the
  // call without any report.
  for (auto [c, r] : std::vector<std::pair<int, int>>{{-1, 1}, {4, 1}, {1, -1}, {1, 5}, {99, 99}}) {
    grid->SetCellTextColor(c, r, clRed);
    grid->SetCellFontSize(c, r, 30);
    grid->SetCellFontStyle(c, r, fsItalic);
    grid->SetCellReadOnly(c, r, true);
    grid->SetCellTextMaxLength(c, r, 1);
    grid->SetCellAuthorizedChar(c, r, "0");
    grid->AddColorConstraint(c, r, Rule(tsNotEmpty, clRed, "h"));
  }
  grid->SetReadOnly(-1, true);
  grid->SetReadOnly(4, true);
  // "abc" is stored in full, so neither the read-only mark, the length limit of 1 nor the
  // authorised character "0" reached (1,1).
  grid->SetCell(1, 1, "abc");
  EXPECT_EQ(grid->GetCell(1, 1), "abc");
  EXPECT_EQ(grid->GetCellFont(1, 1), font);
  EXPECT_EQ(grid->GetBackgroundColor(1, 1), clWhite);
  EXPECT_TRUE(Reports().empty());

  // The same setters inside the tables take effect.
  grid->SetCellTextColor(1, 1, clRed);
  grid->SetCellFontSize(1, 1, 30);
  grid->SetCellFontStyle(1, 1, fsItalic | fsUnderline);
  EXPECT_EQ(grid->GetCellFont(1, 1), (TGridCellFont{clRed, 30, fsItalic | fsUnderline}));
  // SetReadOnly marks a whole column, including the fixed title row 0.
  grid->SetReadOnly(2, true);
  for (int r = 0; r < 5; ++r) EXPECT_TRUE(grid->GetCellReadOnly(2, r));
}

// Each rule that holds sets the colour in turn, so the last one wins, and their hints are joined
// with "-": for "12", tsInteger gives red and h1, tsEmpty fails, tsNotEmpty gives blue and h2,
// ending in blue and "h1-h2".
TEST_F(ColoursTest, MatchingConstraintsColourInOrderAndJoinHints) {
  grid->AddColorConstraint(2, 2, Rule(tsInteger, clRed, "h1"));
  grid->AddColorConstraint(2, 2, Rule(tsEmpty, clGreen, "never"));
  grid->AddColorConstraint(2, 2, Rule(tsNotEmpty, clBlue, "h2"));
  grid->SetCell(2, 2, "12");
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clBlue);
  EXPECT_EQ(grid->GetCellHint(2, 2), "h1-h2");

  grid->SetCell(2, 2, "abc");  // only the second rule that holds now
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clBlue);
  EXPECT_EQ(grid->GetCellHint(2, 2), "h2");
  // Only tsEmpty holds for an empty text, so the cell turns green with the hint "never" despite
  // its name.
  grid->SetCell(2, 2, "");
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clGreen);
  EXPECT_EQ(grid->GetCellHint(2, 2), "never");

  // The pointer resting on the cell shows its hint.
  grid->SetCell(2, 2, "12");
  // x = 105 falls in column 2 and y = 53 in row 2 with rows 24 high; x = 155 falls in column 3,
  // which has no rules, so the hint is empty.
  widget->Events().OnMouseMove(0, 2 * 50 + 5, 2 * 24 + 5);
  EXPECT_EQ(widget->GetHint(), "h1-h2");
  widget->Events().OnMouseMove(0, 3 * 50 + 5, 2 * 24 + 5);
  EXPECT_EQ(widget->GetHint(), "");
}

TEST_F(ColoursTest, ExternalFunctionChoosesTheColourOrLeavesIt) {
  std::vector<std::pair<int, int>> calls;
  TColor answer = clNone;
  // The callback receives the cell's column and row; returning clNone leaves the current colour as
  // it is.
  grid->AddColorConstraint(3, 4, External([&](int32_t c, int32_t r) {
                             calls.push_back({c, r});
                             return answer;
                           }));
  // The write resets the colour to white, then calls the callback once with (3, 4).
  grid->SetCell(3, 4, "x");
  EXPECT_EQ(grid->GetBackgroundColor(3, 4), clWhite);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 4}}));
  answer = clAqua;
  // Evaluation runs again without a write, so the callback's new answer applies.
  grid->ExecuteColorConstraints(3, 4);
  EXPECT_EQ(grid->GetBackgroundColor(3, 4), clAqua);
  EXPECT_EQ(grid->GetCellHint(3, 4), "");
  answer = clNone;
  grid->ExecuteColorConstraints(3, 4);  // no reset first: the colour stays
  EXPECT_EQ(grid->GetBackgroundColor(3, 4), clAqua);
  EXPECT_TRUE(Reports().empty());  // CheckType is never asked about external rules
}

// Column rules are kept as one list per row of the column and move with inserted and deleted rows.
TEST_F(ColoursTest, ColumnConstraintsFollowRowsButNotSorts) {
  grid->AddColColorConstraint(1, Rule(tsInteger, clRed, "n"));
  grid->SetCell(1, 1, "5");
  grid->SetCell(1, 2, "abc");
  EXPECT_EQ(grid->GetBackgroundColor(1, 1), clRed);
  EXPECT_EQ(grid->GetBackgroundColor(1, 2), clWhite);
  grid->InsertEmptyLine(1, false);  // the new row has no constraint; the others move down
  EXPECT_EQ(grid->GetColorConstraintCount(1, 1), 0);
  EXPECT_EQ(grid->GetColorConstraintCount(1, 2), 1);
  grid->DeleteLine(1);
  EXPECT_EQ(grid->GetColorConstraintCount(1, 1), 1);

  grid->TrierColonne(1);  // "5" before "abc": texts move, the lists stay
  EXPECT_EQ(grid->GetColorConstraintCount(1, 1), 1);
  // Clears every column's lists: (1,1) then holds no rule.
  grid->InitColColorConstraints();
  EXPECT_EQ(grid->GetColorConstraintCount(1, 1), 0);
}

TEST_F(ColoursTest, FixedCellsAndTheUpdateFlagStopTheEvaluation) {
  // A rule on a fixed cell is not applied: colour and hint stay at their defaults.
  grid->AddColorConstraint(0, 2, Rule(tsNotEmpty, clRed, "fixed"));
  grid->ExecuteColorConstraints(0, 2);
  EXPECT_EQ(grid->GetBackgroundColor(0, 2), clWhite);
  EXPECT_EQ(grid->GetCellHint(0, 2), "");

  grid->AddColorConstraint(2, 2, Rule(tsEmpty, clRed, "e"));
  // Turning the treatments off stops both the per-cell and the whole-grid evaluation; turning them
  // on and evaluating the whole grid applies the stored rule, because the empty (2,2) satisfies
  // tsEmpty.
  grid->SetActivationTraitements(false);
  grid->ExecuteColorConstraints(2, 2);
  grid->ExecuteColorConstraints();
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clWhite);
  grid->SetActivationTraitements(true);
  grid->ExecuteColorConstraints();
  EXPECT_EQ(grid->GetBackgroundColor(2, 2), clRed);
  EXPECT_EQ(grid->GetCellHint(2, 2), "e");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(ColoursTest, EvaluationOutsideTheTablesIsReported) {
  // The one-argument form takes a column index; each message is kept as it stands, including its
  // capitalisation.
  grid->ExecuteColorConstraints(9);
  grid->ExecuteColorConstraints(-1, 1);
  grid->ExecuteColorConstraints(1, 99);
  EXPECT_EQ(Reports(), (Reps{"E:TMyStringGrid.ExecuteColorconstraints: Bad Params col  9",
                             "E:TMyStringGrid.ExecuteColorconstraints: Bad Params Col  -1",
                             "E:TMyStringGrid.ExecuteColorconstraints: Bad Params Row  99"}));
}

TEST_F(ColoursTest, ChangeNotificationRecoloursTheCell) {
  std::vector<std::string> seen;
  // The first wrapper is destroyed before a second one, with a change callback, is built over the
  // same widget.
  grid.reset();
  grid = std::make_unique<TMyStringGrid>(
      widget.get(), [&](int32_t c, int32_t r, const std::string& old) {
        seen.push_back(std::to_string(c) + "," + std::to_string(r) + "," + old);
      });
  grid->AddColorConstraint(1, 1, Rule(tsNotEmpty, clRed, "h"));
  grid->SetBackgroundColor(1, 1, clGreen);
  // OnChange passes column, row and old text to the callback, drops the green override and runs
  // the rules again; the empty cell fails tsNotEmpty, so the cell ends white.
  grid->OnChange(1, 1, "old");
  EXPECT_EQ(seen, std::vector<std::string>{"1,1,old"});
  EXPECT_EQ(grid->GetBackgroundColor(1, 1), clWhite);  // reset; the empty cell fails the rule
  grid->SetActivationTraitements(false);
  // With the treatments off, OnChange does not call the callback.
  grid->OnChange(1, 1, "old");
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
