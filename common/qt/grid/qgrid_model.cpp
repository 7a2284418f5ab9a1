/*
 * Shows Qt's view only the grid's non-fixed cells. Model row and column 0 are the first cell past
 * the fixed rows and columns, and every read or write adds the fixed counts before reaching the
 * grid. The model is flat: a valid parent has no rows or columns. Header data is empty, since the
 * grid's headers paint themselves.
 */
#include "qgrid_model.h"

#include <utility>

#include "qgrid_support.h"
#include "qgrid_widget.h"

using qgrid_detail::ToQString;
using qgrid_detail::ToStd;

TQGridModel::TQGridModel(TQStringGrid* grid) : QAbstractTableModel(grid), fGrid(grid) {}

int TQGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : fGrid->DataRows();
}
int TQGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : fGrid->DataCols();
}
QVariant TQGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return ToQString(
      fGrid->GetCells(index.column() + fGrid->fFixedCols, index.row() + fGrid->fFixedRows));
}
bool TQGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  const int32_t c = index.column() + fGrid->fFixedCols;
  const int32_t r = index.row() + fGrid->fFixedRows;
  if (!fGrid->InGrid(c, r)) return false;
  std::string text = ToStd(value.toString());
  std::string& cell = fGrid->fStore.At(c, r);
  // Only an actual change bumps the revision. Writing the same text still returns true.
  if (cell != text) {
    cell = std::move(text);
    ++fGrid->fRevision;
  }
  return true;
}
Qt::ItemFlags TQGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (fGrid->fEditing) f |= Qt::ItemIsEditable;
  return f;
}
