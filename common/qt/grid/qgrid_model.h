// The table model of the string grid widget: data cells only (the fixed rows and columns are
// the headers'), read straight from the grid's column store. Editable when the grid's editing
// option is on. The grid announces its size changes through the Begin/End pairs.
#pragma once
#include <QAbstractTableModel>

class TQStringGrid;

class TQGridModel : public QAbstractTableModel {
 public:
  explicit TQGridModel(TQStringGrid* grid);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int, Qt::Orientation, int) const override { return {}; }
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void BeginInsertRows(int first, int last) { beginInsertRows({}, first, last); }
  void EndInsertRows() { endInsertRows(); }
  void BeginRemoveRows(int first, int last) { beginRemoveRows({}, first, last); }
  void EndRemoveRows() { endRemoveRows(); }
  void BeginInsertColumns(int first, int last) { beginInsertColumns({}, first, last); }
  void EndInsertColumns() { endInsertColumns(); }
  void BeginRemoveColumns(int first, int last) { beginRemoveColumns({}, first, last); }
  void EndRemoveColumns() { endRemoveColumns(); }

 private:
  TQStringGrid* fGrid;
};
