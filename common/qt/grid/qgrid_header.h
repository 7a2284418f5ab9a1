// The headers of the string grid widget: the top one shows the fixed rows, the left one the
// fixed columns, each section painted as cells by the grid. Fixed-size sections, not
// clickable, movable or highlighted.
#pragma once
#include <QHeaderView>

class TQStringGrid;

class TQGridHeader : public QHeaderView {
 public:
  TQGridHeader(Qt::Orientation o, TQStringGrid* grid);

  // The view lays its headers out by their depth only (the height of the top one, the width
  // of the left one); along the sections the hint is their length, without measuring the
  // sections' contents as QHeaderView does each time a row comes or goes.
  QSize sizeHint() const override;

 protected:
  // Past the last section the grid's own background shows, as under the last row.
  void paintEvent(QPaintEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

 private:
  TQStringGrid* fGrid;
};
