// The item delegate of the string grid widget: every data cell is painted by the grid (its
// default drawing, then its OnDrawCell handler); the in-place editor is a frameless line edit
// whose text the cell follows as the operator types.
#pragma once
#include <QStyledItemDelegate>

class TQStringGrid;

class TQGridDelegate : public QStyledItemDelegate {
 public:
  explicit TQGridDelegate(TQStringGrid* grid);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex&) const override;

 private:
  TQStringGrid* fGrid;
};
