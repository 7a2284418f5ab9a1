/*
 * Draws the grid's fixed rows and columns as Qt header sections. The horizontal header stacks
 * every fixed row under each data column, and the vertical one lays the fixed columns side by side
 * along each data row. Both draw through the grid's PaintCell with Fixed set. The size hint comes
 * from the grid's fixed counts, its row height and its stored column widths.
 */
#include "qgrid_header.h"

#include <QPainter>
#include <algorithm>

#include "qgrid_canvas.h"
#include "qgrid_widget.h"

TQGridHeader::TQGridHeader(Qt::Orientation o, TQStringGrid* grid)
    : QHeaderView(o, grid), fGrid(grid) {
  setSectionsClickable(false);
  setHighlightSections(false);
  setSectionsMovable(false);
  setMinimumSectionSize(0);
  setSectionResizeMode(QHeaderView::Fixed);
  viewport()->setMouseTracking(true);
}

QSize TQGridHeader::sizeHint() const {
  // The depth is the fixed rows stacked at the grid's row height. For example, 2 fixed rows of 24
  // pixels give 48.
  if (orientation() == Qt::Horizontal) return {length(), fGrid->fFixedRows * fGrid->fRowHeight};
  int w = 0;
  for (int32_t c = 0; c < fGrid->fFixedCols && c < fGrid->fStore.ColCount(); ++c)
    w += fGrid->fStore.ColWidth(c);
  return {w, length()};
}

void TQGridHeader::paintEvent(QPaintEvent* event) {
  QHeaderView::paintEvent(event);
  const int n = count();
  // This is the end of the last section in viewport coordinates. With no sections it is 0, so the
  // fill covers the whole viewport.
  const int end =
      n > 0 ? sectionViewportPosition(logicalIndex(n - 1)) + sectionSize(logicalIndex(n - 1)) : 0;
  QRect rest = viewport()->rect();
  if (orientation() == Qt::Horizontal) {
    rest.setLeft(std::max(0, end));
  } else {
    rest.setTop(std::max(0, end));
  }
  if (rest.isEmpty()) return;
  QPainter painter(viewport());
  painter.fillRect(rest, TColorToQColor(fGrid->fColor, fGrid->palette()));
}

void TQGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (orientation() == Qt::Horizontal) {
    // Sections count data columns only, so section 0 is the first column after the fixed ones.
    const int32_t c = logicalIndex + fGrid->fFixedCols;
    for (int32_t r = 0; r < fGrid->fFixedRows; ++r)
      fGrid->PaintCell(
          painter,
          QRect(rect.x(), rect.y() + r * fGrid->fRowHeight, rect.width(), fGrid->fRowHeight), c, r,
          true);
  } else {
    const int32_t r = logicalIndex + fGrid->fFixedRows;
    int x = rect.x();
    for (int32_t c = 0; c < fGrid->fFixedCols && c < fGrid->fStore.ColCount(); ++c) {
      fGrid->PaintCell(painter, QRect(x, rect.y(), fGrid->fStore.ColWidth(c), rect.height()), c, r,
                       true);
      x += fGrid->fStore.ColWidth(c);
    }
  }
}
