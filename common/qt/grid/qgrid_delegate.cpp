/*
 * Maps the Qt view's model indexes to the grid's cell coordinates by adding the fixed column and
 * row counts, and lets the grid paint each cell. createEditor records the editor, its cell and the
 * text at the start on the grid, then copies every text change into the grid's store.
 * setEditorData fills the editor from a pending text if the grid holds one, otherwise from the
 * cell after OnGetEditText.
 */
#include "qgrid_delegate.h"

#include <QLineEdit>

#include "qgrid_support.h"
#include "qgrid_widget.h"

using qgrid_detail::Fire;
using qgrid_detail::ToQString;
using qgrid_detail::ToStd;

TQGridDelegate::TQGridDelegate(TQStringGrid* grid) : QStyledItemDelegate(grid), fGrid(grid) {}

void TQGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  // Model indexes count only the non-fixed cells. With one fixed column and one fixed row, index
  // (0,0) is cell (1,1).
  fGrid->PaintCell(painter, option.rect, index.column() + fGrid->fFixedCols,
                   index.row() + fGrid->fFixedRows, false);
}

QWidget* TQGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                      const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);  // owned by the view's viewport
  editor->setFrame(false);
  editor->setFont(fGrid->font());
  const int32_t c = index.column() + fGrid->fFixedCols;
  const int32_t r = index.row() + fGrid->fFixedRows;
  fGrid->fEditor = editor;
  fGrid->fEditCol = c;
  fGrid->fEditRow = r;
  // Taken before any typing, because the connection below rewrites the cell on each keystroke.
  fGrid->fEditStartText = fGrid->GetCells(c, r);
  // The cell follows the editor as the operator types.
  QObject::connect(editor, &QLineEdit::textChanged, fGrid, [g = fGrid, c, r](const QString& t) {
    // The cell may have left the grid since the editor opened. When Set returns false, neither the
    // revision nor OnSetEditText is touched.
    if (!g->InGrid(c, r)) return;
    const std::string v = ToStd(t);
    if (!g->fStore.Set(c, r, v)) return;
    ++g->fRevision;
    Fire(g->Events().OnSetEditText, c, r, v);
  });
  return editor;
}

void TQGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line) return;
  const int32_t c = index.column() + fGrid->fFixedCols;
  const int32_t r = index.row() + fGrid->fFixedRows;
  // OnGetEditText may change value before it is shown, but a pending text takes precedence and is
  // used only once.
  std::string value = fGrid->GetCells(c, r);
  Fire(fGrid->Events().OnGetEditText, c, r, value);
  if (fGrid->fPendingText) {
    line->setText(*fGrid->fPendingText);
    fGrid->fPendingText.reset();
  } else {
    line->setText(ToQString(value));
  }
  // Installed again so that the grid sees the editor's keys before the delegate does.
  editor->installEventFilter(fGrid);
}

void TQGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                  const QModelIndex& index) const {
  if (auto* line = qobject_cast<QLineEdit*>(editor)) model->setData(index, line->text());
}

void TQGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex&) const {
  editor->setGeometry(option.rect);
}
