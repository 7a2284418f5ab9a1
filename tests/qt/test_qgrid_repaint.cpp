// The grid's immediate repaint draws its cells (data, fixed row, fixed column) before it
// returns: a colour set just before it reaches the screen even when nothing else is pending.
#include <gtest/gtest.h>

#include <QTest>
#include <set>
#include <utility>

#include "qgrid_widget.h"
#include "qt_test_main.h"

namespace {

TEST(QGridRepaint, DrawsEveryShownCellBeforeReturning) {
  TQStringGrid grid;
  grid.resize(400, 200);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  QTest::qWait(20);  // every pending paint done: the grid is clean

  std::set<std::pair<int32_t, int32_t>> drawn;
  grid.Events().OnDrawCell = [&](int32_t c, int32_t r, const TGridRect&, TGridDrawState,
                                 IGridCanvas&) {
    drawn.insert({c, r});
  };
  grid.Repaint();
  for (const auto& cell : {std::pair{1, 1}, std::pair{4, 4}, std::pair{2, 0}, std::pair{0, 3}})
    EXPECT_EQ(drawn.count(cell), 1u) << cell.first << "," << cell.second;

  // Hidden, it only schedules: nothing is drawn on the spot.
  grid.hide();
  drawn.clear();
  grid.Repaint();
  EXPECT_TRUE(drawn.empty());
}

}  // namespace

TAVELO_QT_TEST_MAIN()
