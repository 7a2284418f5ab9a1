// The string grid of the station's windows: a QTableView over per-column text storage,
// implementing IStringGridWidget. Fixed rows and columns are drawn in the view's headers;
// every cell, fixed or not, is painted by the widget's default drawing and then by the
// OnDrawCell handler on an IGridCanvas. The sixteen events are raised from Qt's events.
// Create it as a child of a window and give its IStringGridWidget to a TMyStringGrid:
//   auto* g = new TQStringGrid(form);  auto wrapper = std::make_unique<TMyStringGrid>(g, nullptr);
// A new grid has 5 x 5 cells, one fixed row and column, columns 64 and rows 24 pixels, cell
// editing off: turn editing on (SetEditingOption) before creating the wrapper, which marks
// every cell read-only when it is off. The selection is the current cell (or its row).
// The wrapper must be destroyed before the widget.
#pragma once
#include <QEvent>
#include <QPointer>
#include <QTableView>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lgrid_stored_widget.h"
#include "lmystringgrid_widget.h"
#include "qgrid_canvas.h"

class QLineEdit;
class TQGridModel;
class TQGridDelegate;
class TQGridHeader;

class TQStringGrid : public QTableView, public TStoredStringGrid {
  Q_OBJECT
 public:
  explicit TQStringGrid(QWidget* parent = nullptr);
  ~TQStringGrid() override;

  // --- IStringGridWidget ---
  void SetCellsView(int32_t ACol, int32_t ARow, std::string_view Value) override;

  void SetColCount(int32_t Value) override;
  void SetRowCount(int32_t Value) override;
  void SetFixedCols(int32_t Value) override;
  void SetFixedRows(int32_t Value) override;

  void SetCol(int32_t Value) override;
  void SetRow(int32_t Value) override;
  int32_t GetTopRow() const override;
  void SetTopRow(int32_t Value) override;
  int32_t GetVisibleRowCount() const override;

  void InsertRow(int32_t Index) override;
  void DeleteRow(int32_t Index) override;

  bool GetEditorMode() const override;
  void SetEditorMode(bool Value) override;
  bool GetEditingOption() const override { return fEditing; }
  void SetEditingOption(bool Value) override;
  bool GetRowSelectOption() const override { return fRowSelect; }

  int32_t GetLeft() const override { return x(); }
  void SetLeft(int32_t Value) override { move(Value, y()); }
  int32_t GetTop() const override { return y(); }
  void SetTop(int32_t Value) override { move(x(), Value); }
  int32_t GetWidth() const override { return width(); }
  void SetWidth(int32_t Value) override { resize(std::max(0, Value), height()); }
  int32_t GetHeight() const override { return height(); }
  void SetHeight(int32_t Value) override { resize(width(), std::max(0, Value)); }
  int32_t GetColWidth(int32_t ACol) const override;
  void SetColWidth(int32_t ACol, int32_t Value) override;

  TGridCellFont GetFont() const override;
  int32_t TextWidth(const std::string& Text) const override;
  int32_t TextHeight(const std::string& Text) const override;
  IGridCanvas& GetCanvas() override;

  void MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const override;
  void GetCursorClientPos(int32_t& X, int32_t& Y) const override;
  void Repaint() override;
  void SetHint(const std::string& Value) override { fHint = Value; }
  std::string GetHint() const override { return fHint; }

  // --- settings of the Qt grid, outside the seam ---
  void SetRowSelectOption(bool Value);
  int32_t GetDefaultRowHeight() const { return fRowHeight; }
  void SetDefaultRowHeight(int32_t Value);
  // Client area: the view inside its frame (headers included).
  int32_t GetClientWidth() const { return contentsRect().width(); }
  int32_t GetClientHeight() const { return contentsRect().height(); }
  // Digit strings measured by their length, when the font proves every digit one advance
  // wide and no pair of digits kerned (the same widths as shaping them, without the
  // shaping); on by default, off measures every text by shaping.
  void SetDigitShortcut(bool Value);
  bool GetDigitShortcut() const { return fDigitShortcut; }
  // Whether the widget's font proves the digit widths (measuring them when not yet done).
  bool DigitWidthsProven() const;
  // Whether the hint is shown at all.
  void SetShowHint(bool Value) { fShowHint = Value; }
  bool GetShowHint() const { return fShowHint; }
  // The colour of the widget's font (GetFont().Color) and of its empty cells.
  void SetFontColor(TColor Value);
  void SetColor(TColor Value);
  TColor GetColor() const { return fColor; }
  // The rectangle of a cell in client coordinates, grid lines excluded (outside the visible
  // area for a cell scrolled out of view; empty for a cell outside the grid).
  QRect CellRect(int32_t ACol, int32_t ARow) const;
  // The in-place editor while it is open, else null.
  QLineEdit* Editor() const;

  // Paints cell (ACol, ARow) into Rect: default drawing, then OnDrawCell (used by the
  // delegate and the headers).
  void PaintCell(QPainter* Painter, const QRect& Rect, int32_t ACol, int32_t ARow, bool Fixed);

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class TQGridModel;
  friend class TQGridDelegate;
  friend class TQGridHeader;

  int32_t DataRows() const { return std::max(0, fStore.RowCount() - fFixedRows); }
  int32_t DataCols() const { return std::max(0, fStore.ColCount() - fFixedCols); }
  bool InGrid(int32_t ACol, int32_t ARow) const {
    return ACol >= 0 && ACol < fStore.ColCount() && ARow >= 0 && ARow < fStore.RowCount();
  }
  QModelIndex IndexOf(int32_t ACol, int32_t ARow) const;
  // Moves the current cell after OnSelectCell allowed it; returns whether it moved.
  bool MoveCurrent(int32_t ACol, int32_t ARow);
  // Puts Qt's current index on (fCol, fRow) without raising any event.
  void SyncCurrent();
  // Keeps the current cell inside the grid after a size change.
  void ClampCurrent();
  void UpdateHeaders();
  void CloseEditorNow(bool Commit);
  void OpenEditor(const QString* Replacement);
  void UpdateCell(int32_t ACol, int32_t ARow);
  int32_t FontPointSize() const;
  QPoint ToClient(const QWidget* from, const QPoint& pos) const;

  // Raisers of the key and mouse events; each returns false when the event is swallowed.
  bool RaiseKeyDown(QKeyEvent* event, uint16_t& key);
  bool RaiseKeyPress(QKeyEvent* event, QString& text);
  void RaiseKeyUp(QKeyEvent* event);
  void RaiseMouse(QEvent::Type type, QMouseEvent* event, const QPoint& client);
  bool RaiseWheel(QWheelEvent* event, const QPoint& client);
  void ShowHintAt(const QPoint& globalPos);

  int32_t fRowHeight = 24;
  bool fEditing = false;
  bool fRowSelect = false;
  bool fShowHint = true;
  TColor fColor = clWindow;
  TColor fFontColor = clWindowText;
  std::string fHint;

  bool fSyncing = false;      // Qt's current index is being moved by the widget itself
  bool fPressInside = false;  // a left press started in the widget (for OnClick)
  std::string fEditStartText;
  std::optional<QString> fPendingText;  // text that replaces the cell when the editor opens
  int32_t fEditCol = -1;
  int32_t fEditRow = -1;
  QPointer<QLineEdit> fEditor;

  TQGridModel* fModel = nullptr;
  TQGridDelegate* fDelegate = nullptr;
  TQGridHeader* fTopHeader = nullptr;
  TQGridHeader* fLeftHeader = nullptr;
  QWidget* fCorner = nullptr;
  std::unique_ptr<TQGridCanvas> fMeasureCanvas;
  QMetaObject::Connection fFocusConnection;
  mutable std::unique_ptr<QFontMetrics> fMetrics;
  // Width of a digit string by its length in the widget's font (index 1 .. kMaxDigitRun):
  // empty until a digit string is measured, one entry (no widths) when the font does not
  // prove them.
  static constexpr size_t kMaxDigitRun = 24;
  void ProveDigitWidths() const;
  bool fDigitShortcut = true;
  mutable std::vector<int32_t> fDigitWidths;
};

// Windows virtual-key code of a Qt key event (0 when the key has none).
uint16_t QtKeyToVirtualKey(int key, Qt::KeyboardModifiers modifiers);
