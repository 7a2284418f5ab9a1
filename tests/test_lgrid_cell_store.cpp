/*
 * Tests TGridCellStore, a grid of texts addressed by column then row, with a width for each
 * column. Set, SetColWidth, InsertRow and DeleteRow return false when the position is out of range
 * or nothing changes. Reads out of range give "", nullptr, 0 or an empty row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lgrid_cell_store.h"

namespace {

TEST(GridCellStore, CellsAtTheBoundsOfTheGrid) {
  TGridCellStore s;
  s.SetColCount(2, 50);
  s.SetRowCount(3);
  EXPECT_TRUE(s.Set(1, 2, "last"));
  // Set returns true only when the text actually changes.
  EXPECT_FALSE(s.Set(1, 2, "last"));  // unchanged
  struct Case {
    int32_t Col, Row;
    bool Inside;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1, 2, true}, Case{2, 0, false}, Case{0, 3, false},
                        Case{-1, 0, false}, Case{0, -1, false}}) {
    EXPECT_EQ(s.Contains(c.Col, c.Row), c.Inside) << c.Col << "," << c.Row;
    EXPECT_EQ(s.Peek(c.Col, c.Row) != nullptr, c.Inside);
    EXPECT_EQ(s.Set(c.Col, c.Row, "x"), c.Inside);
    EXPECT_EQ(s.Get(c.Col, c.Row), c.Inside ? "x" : "");
  }
  EXPECT_EQ(s.RowTexts(2), (std::vector<std::string>{"", "x"}));
  EXPECT_TRUE(s.RowTexts(3).empty());
  EXPECT_TRUE(s.RowTexts(-1).empty());
}

TEST(GridCellStore, RowsAndColumnsComeAndGo) {
  TGridCellStore s;
  s.SetColCount(2, 40);
  s.SetRowCount(2);
  s.Set(0, 0, "a");
  s.Set(0, 1, "b");
  EXPECT_FALSE(s.InsertRow(3));
  EXPECT_FALSE(s.InsertRow(-1));
  // Insertion is allowed at 0 through RowCount, so 2 appends to two rows; inserting at 0 then
  // moves "a" and "b" down one row.
  EXPECT_TRUE(s.InsertRow(2));  // at the end
  EXPECT_TRUE(s.InsertRow(0));  // at the start
  EXPECT_EQ(s.RowCount(), 4);
  EXPECT_EQ(s.Get(0, 1), "a");
  EXPECT_EQ(s.Get(0, 2), "b");
  EXPECT_EQ(s.Get(0, 3), "");
  EXPECT_FALSE(s.DeleteRow(4));
  EXPECT_TRUE(s.DeleteRow(1));
  EXPECT_EQ(s.Get(0, 1), "b");
  EXPECT_EQ(s.RowCount(), 3);
  // A new column is empty on every row and has the width given.
  s.SetColCount(3, 70);
  EXPECT_EQ(s.Get(2, 2), "");
  EXPECT_EQ(s.ColWidth(0), 40);
  EXPECT_EQ(s.ColWidth(2), 70);
  EXPECT_EQ(s.ColWidth(3), 0);
  EXPECT_TRUE(s.SetColWidth(2, 80));
  EXPECT_FALSE(s.SetColWidth(2, 80));
  EXPECT_FALSE(s.SetColWidth(3, 80));
  EXPECT_EQ(s.ColWidth(2), 80);
  // Negative counts clamp to zero.
  s.SetColCount(-1, 10);
  EXPECT_EQ(s.ColCount(), 0);
  s.SetRowCount(-5);
  EXPECT_EQ(s.RowCount(), 0);
}

}  // namespace
