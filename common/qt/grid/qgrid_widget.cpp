/*
 * Implements the string grid on a QTableView. Cell text and column widths live in fStore, the
 * model exposes only the non-fixed cells, and the two headers paint the fixed ones through
 * PaintCell. The widget keeps its own current cell (fCol, fRow) in grid coordinates and mirrors it
 * into Qt's current index through SyncCurrent; fSyncing marks those moves so that currentChanged
 * does not treat them as the user's. Each size change follows one order: close the editor with
 * commit, set fSyncing, bracket the store change with the model's Begin/End pair or a reset, then
 * clamp the current cell, refresh the headers and resync. Handlers are raised through Fire, so an
 * exception in one is reported and goes no further.
 */
#include "qgrid_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "ltrace_unit.h"
#include "qgrid_delegate.h"
#include "qgrid_header.h"
#include "qgrid_model.h"
#include "qgrid_support.h"

using qgrid_detail::Fire;
using qgrid_detail::ToQString;

namespace {

constexpr int32_t CONST_QGRID_DEFAULT_COL_WIDTH = 64;
constexpr int32_t CONST_QGRID_TEXT_MARGIN = 2;

}  // namespace

TQStringGrid::TQStringGrid(QWidget* parent) : QTableView(parent) {
  fModel = new TQGridModel(this);
  fDelegate = new TQGridDelegate(this);
  fTopHeader = new TQGridHeader(Qt::Horizontal, this);
  fLeftHeader = new TQGridHeader(Qt::Vertical, this);
  setHorizontalHeader(fTopHeader);
  setVerticalHeader(fLeftHeader);
  setModel(fModel);
  setItemDelegate(fDelegate);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setTabKeyNavigation(false);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  // Editing stays off until SetEditingOption sets the triggers.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  viewport()->setMouseTracking(true);
  fTopHeader->setDefaultSectionSize(CONST_QGRID_DEFAULT_COL_WIDTH);
  fLeftHeader->setDefaultSectionSize(fRowHeight);
  // The viewport, both header viewports and the corner button all send their events to
  // eventFilter, so any part of the grid reaches the same handlers.
  viewport()->installEventFilter(this);
  fTopHeader->viewport()->installEventFilter(this);
  fLeftHeader->viewport()->installEventFilter(this);
  // The corner button is the view's direct child button and may be absent. It covers the cells
  // where fixed rows and fixed columns cross, so UpdateCell repaints it for those cells.
  fCorner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (fCorner) {
    fCorner->installEventFilter(this);
    fCorner->setMouseTracking(true);
  }
  // This canvas has no painter and serves GetCanvas for measuring. It is reset to the current font
  // on each call there.
  fMeasureCanvas = std::make_unique<TQGridCanvas>(nullptr, font(), FontPointSize(), palette());
  fFocusConnection =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Entering and leaving are judged over the widget and all its descendants, so moving focus
        // into the in-place editor raises neither OnEnter nor OnExit.
        auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
        const bool was = inside(old), is = inside(now);
        if (!was && is) Fire(fEvents.OnEnter);
        if (was && !is) Fire(fEvents.OnExit);
        // PaintCell reads focus when it draws, so the current cell's focus state follows this
        // repaint.
        if (was != is) viewport()->update();
      });

  // A new string grid: 5 × 5 cells, one fixed row and one fixed column, as the toolkit's.
  SetColCount(5);
  // Counts come before fixed counts, since SetFixedCols and SetFixedRows clamp to the count minus
  // one; with 0 columns a fixed count stays 0.
  SetRowCount(5);
  SetFixedCols(1);
  SetFixedRows(1);
}

TQStringGrid::~TQStringGrid() {
  // Nothing is raised while the widget comes apart.
  disconnect(fFocusConnection);
  // The handlers are replaced by a default-constructed set before the child widgets are destroyed.
  fEvents = TStringGridEvents();
  fEditor = nullptr;
}

// --- cells ------------------------------------------------------------------------------------

void TQStringGrid::SetCellsView(int32_t ACol, int32_t ARow, std::string_view Value) {
  // When Set returns false, there is no revision, no editor update and no repaint.
  if (!fStore.Set(ACol, ARow, Value)) return;
  ++fRevision;
  const std::string& cell = fStore.At(ACol, ARow);
  // An open editor on this cell shows the new text. The blocker stops setText from emitting the
  // editor's signals, so this write does not come back as an edit.
  if (fEditor && ACol == fEditCol && ARow == fEditRow) {
    const QSignalBlocker block(fEditor.data());
    fEditor->setText(ToQString(cell));
  }
  UpdateCell(ACol, ARow);
}

// Marks the cell for repainting, when it is on screen.
void TQStringGrid::UpdateCell(int32_t ACol, int32_t ARow) {
  if (!isVisible()) return;
  // There are four regions: the corner (fixed row and fixed column), the top header (fixed row),
  // the left header (fixed column), and otherwise a data cell in the viewport.
  if (ACol < fFixedCols && ARow < fFixedRows) {
    if (fCorner) fCorner->update();
  } else if (ARow < fFixedRows) {
    fTopHeader->viewport()->update();
  } else if (ACol < fFixedCols) {
    const int top = GetTopRow();
    // Rows from the top row to top plus the visible count are checked, one more than fully fit, so
    // the partly shown last row counts too. For example, with top 3 and 10 visible, rows 3 to 13
    // are checked.
    if (ARow >= top && ARow <= top + GetVisibleRowCount()) fLeftHeader->viewport()->update();
  } else {
    const int top = GetTopRow();
    if (ARow < top || ARow > top + GetVisibleRowCount()) return;
    const QRect r = visualRect(IndexOf(ACol, ARow));
    if (!r.isEmpty()) viewport()->update(r);
  }
}

// --- sizes ------------------------------------------------------------------------------------

void TQStringGrid::SetColCount(int32_t Value) {
  // Negative counts become 0.
  Value = std::max(0, Value);
  if (Value == fStore.ColCount()) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  // Fixed columns must leave at least one column. For example, 3 fixed and a new count of 2 give 1
  // fixed; a count of 0 gives 0.
  const int32_t newFixed = std::min(fFixedCols, std::max(0, Value - 1));
  ++fRevision;
  // The store and the fixed count change together inside the model's bracket, so the view never
  // sees an old count with a new one.
  auto resizeStore = [&] {
    fStore.SetColCount(Value, CONST_QGRID_DEFAULT_COL_WIDTH);
    fFixedCols = newFixed;
  };
  const int32_t oldData = DataCols();
  const int32_t newData = Value - newFixed;
  // A moved fixed count shifts every model index, so only a reset describes it. Otherwise columns
  // come or go at the end: 5 columns with 1 fixed, grown to 8, insert model columns 4 to 6.
  if (newFixed != fFixedCols) {
    fModel->BeginReset();
    resizeStore();
    fModel->EndReset();
  } else if (newData > oldData) {
    fModel->BeginInsertColumns(oldData, newData - 1);
    resizeStore();
    fModel->EndInsertColumns();
  } else {
    // Equal counts returned early, so this branch only shrinks. For example, 5 to 3 with 1 fixed
    // removes model columns 2 and 3.
    fModel->BeginRemoveColumns(newData, oldData - 1);
    resizeStore();
    fModel->EndRemoveColumns();
  }
  // Clamping first gives SyncCurrent a cell inside the new size.
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  // fSyncing is restored rather than cleared, so a nested call leaves an outer one still syncing.
  fSyncing = wasSyncing;
}

void TQStringGrid::SetRowCount(int32_t Value) {
  Value = std::max(0, Value);
  if (Value == fStore.RowCount()) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  const int32_t newFixed = std::min(fFixedRows, std::max(0, Value - 1));
  ++fRevision;
  auto resizeStore = [&] {
    fStore.SetRowCount(Value);
    fFixedRows = newFixed;
  };
  const int32_t oldData = DataRows();
  const int32_t newData = Value - newFixed;
  // The same brackets as SetColCount, applied to rows.
  if (newFixed != fFixedRows) {
    fModel->BeginReset();
    resizeStore();
    fModel->EndReset();
  } else if (newData > oldData) {
    fModel->BeginInsertRows(oldData, newData - 1);
    resizeStore();
    fModel->EndInsertRows();
  } else {
    fModel->BeginRemoveRows(newData, oldData - 1);
    resizeStore();
    fModel->EndRemoveRows();
  }
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  fSyncing = wasSyncing;
}

void TQStringGrid::SetFixedCols(int32_t Value) {
  // The fixed count is at most the count minus one, leaving one non-fixed column; with 0 or 1
  // columns it is 0.
  Value = std::clamp(Value, 0, std::max(0, fStore.ColCount() - 1));
  if (Value == fFixedCols) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  // Every model index shifts by the change, so the model is reset.
  fModel->BeginReset();
  fFixedCols = Value;
  fModel->EndReset();
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  fSyncing = wasSyncing;
}

void TQStringGrid::SetFixedRows(int32_t Value) {
  Value = std::clamp(Value, 0, std::max(0, fStore.RowCount() - 1));
  if (Value == fFixedRows) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  fModel->BeginReset();
  fFixedRows = Value;
  fModel->EndReset();
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  fSyncing = wasSyncing;
}

void TQStringGrid::InsertRow(int32_t Index) {
  // An index equal to the row count appends.
  if (Index < 0 || Index > fStore.RowCount()) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  auto insert = [&] {
    fStore.InsertRow(Index);
    ++fRevision;
  };
  // A row at or after the fixed rows is one model row. A row inside the fixed rows pushes the last
  // fixed row's text into the data, which shifts every data row, so the model is reset.
  if (Index >= fFixedRows) {
    fModel->BeginInsertRows(Index - fFixedRows, Index - fFixedRows);
    insert();
    fModel->EndInsertRows();
  } else {
    fModel->BeginReset();
    insert();
    fModel->EndReset();
  }
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  fSyncing = wasSyncing;
}

void TQStringGrid::DeleteRow(int32_t Index) {
  if (Index < 0 || Index >= fStore.RowCount()) return;
  CloseEditorNow(true);
  const bool wasSyncing = std::exchange(fSyncing, true);
  auto erase = [&] {
    fStore.DeleteRow(Index);
    ++fRevision;
  };
  if (Index >= fFixedRows) {
    fModel->BeginRemoveRows(Index - fFixedRows, Index - fFixedRows);
    erase();
    fModel->EndRemoveRows();
  } else {
    fModel->BeginReset();
    erase();
    // The fixed count only drops when no data row would remain. For example, 2 rows with 1 fixed,
    // after deleting row 0, leave 1 row and 0 fixed.
    fFixedRows = std::min(fFixedRows, std::max(0, fStore.RowCount() - 1));
    fModel->EndReset();
  }
  ClampCurrent();
  UpdateHeaders();
  SyncCurrent();
  fSyncing = wasSyncing;
}

// --- current cell and scrolling ---------------------------------------------------------------

QModelIndex TQStringGrid::IndexOf(int32_t ACol, int32_t ARow) const {
  // Fixed cells and cells outside the grid have no model index; callers test isValid.
  if (ACol < fFixedCols || ARow < fFixedRows || !InGrid(ACol, ARow)) return {};
  return fModel->index(ARow - fFixedRows, ACol - fFixedCols);
}

void TQStringGrid::ClampCurrent() {
  // On an empty axis the count minus one falls below the fixed count and the coordinate becomes 0.
  // Otherwise it runs from the first non-fixed index to the last: with fixed 1 and count 5, fRow 9
  // becomes 4.
  auto clamp = [](int32_t v, int32_t lo, int32_t count) {
    if (count - 1 < lo) return std::max(0, count - 1);
    return std::clamp(v, lo, count - 1);
  };
  fCol = clamp(fCol, fFixedCols, fStore.ColCount());
  fRow = clamp(fRow, fFixedRows, fStore.RowCount());
}

void TQStringGrid::SyncCurrent() {
  const bool wasSyncing = std::exchange(fSyncing, true);
  const QModelIndex idx = IndexOf(fCol, fRow);
  // fSyncing makes the resulting currentChanged go straight to Qt without raising OnSelectCell.
  if (idx.isValid() && idx != currentIndex()) {
    selectionModel()->setCurrentIndex(
        idx, QItemSelectionModel::ClearAndSelect |
                 (fRowSelect ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
  }
  // This repaint happens even when the index did not move, because PaintCell reads fCol and fRow
  // directly.
  viewport()->update();
  fSyncing = wasSyncing;
}

bool TQStringGrid::MoveCurrent(int32_t ACol, int32_t ARow) {
  if (ACol == fCol && ARow == fRow) return true;
  bool canSelect = true;
  // OnSelectCell may clear canSelect to veto. A fixed or outside target is refused as well, and
  // the current cell stays.
  Fire(fEvents.OnSelectCell, ACol, ARow, canSelect);
  if (canSelect && IndexOf(ACol, ARow).isValid()) {
    fCol = ACol;
    fRow = ARow;
  }
  // This resync runs in both cases. When Qt moved its index first and the move was refused, it
  // puts Qt's index back on the kept cell.
  SyncCurrent();
  const QModelIndex idx = IndexOf(fCol, fRow);
  if (idx.isValid()) scrollTo(idx);
  return fCol == ACol && fRow == ARow;
}

void TQStringGrid::SetCol(int32_t Value) {
  if (DataCols() == 0 || DataRows() == 0) return;
  // The value is clamped to the non-fixed columns: 0 with 1 fixed column becomes 1.
  MoveCurrent(std::clamp(Value, fFixedCols, fStore.ColCount() - 1), fRow);
}

void TQStringGrid::SetRow(int32_t Value) {
  if (DataCols() == 0 || DataRows() == 0) return;
  MoveCurrent(fCol, std::clamp(Value, fFixedRows, fStore.RowCount() - 1));
}

void TQStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Moves made by SyncCurrent, and an invalid index, go straight to Qt.
  if (fSyncing || !current.isValid()) {
    QTableView::currentChanged(current, previous);
    return;
  }
  const int32_t c = current.column() + fFixedCols;
  const int32_t r = current.row() + fFixedRows;
  // A user's move runs through MoveCurrent; a refused move never reaches the base handler.
  if (MoveCurrent(c, r)) QTableView::currentChanged(current, previous);
}

int32_t TQStringGrid::GetTopRow() const {
  // Scrolling is per item, so the bar's value counts data rows. For example, 1 fixed row and value
  // 3 give top row 4.
  return fFixedRows + verticalScrollBar()->value();
}

void TQStringGrid::SetTopRow(int32_t Value) {
  if (Value < fFixedRows || Value >= fStore.RowCount()) return;
  // Pending layout runs first, so the scroll bar's range covers the current rows before setValue.
  executeDelayedItemsLayout();
  verticalScrollBar()->setValue(Value - fFixedRows);
}

int32_t TQStringGrid::GetVisibleRowCount() const {
  if (fRowHeight <= 0) return 0;
  // The usable height is the widget height minus the frame on both sides, the fixed rows and a
  // shown horizontal bar. Dividing by the row height counts only whole rows.
  int h = height() - 2 * frameWidth() - (fFixedRows > 0 ? fFixedRows * fRowHeight : 0);
  if (horizontalScrollBar()->isVisibleTo(this)) h -= horizontalScrollBar()->height();
  const int32_t fit = std::max(0, h / fRowHeight);
  // The result is capped by the rows from the top row to the end: 20 rows with top row 15 give at
  // most 5.
  return std::max(0, std::min(fit, fStore.RowCount() - GetTopRow()));
}

// --- editor and options -----------------------------------------------------------------------

QLineEdit* TQStringGrid::Editor() const {
  return fEditor.data();
}

bool TQStringGrid::GetEditorMode() const {
  return !fEditor.isNull();
}

void TQStringGrid::SetEditorMode(bool Value) {
  if (Value) {
    // With the editing option off, true does nothing.
    if (fEditing && !fEditor) OpenEditor(nullptr);
  } else {
    CloseEditorNow(true);
  }
}

void TQStringGrid::OpenEditor(const QString* Replacement) {
  const QModelIndex idx = IndexOf(fCol, fRow);
  if (!idx.isValid() || !fEditing) return;
  // The replacement text is held only across the edit call, so a later open starts from the cell's
  // own text.
  if (Replacement) fPendingText = *Replacement;
  scrollTo(idx);
  // AllEditTriggers lets edit() open the editor whatever the view's own trigger set is.
  edit(idx, QAbstractItemView::AllEditTriggers, nullptr);
  fPendingText.reset();
  // After a replacement the cursor goes to the end of the text, with nothing selected.
  if (fEditor && Replacement) fEditor->end(false);
}

void TQStringGrid::CloseEditorNow(bool Commit) {
  if (!fEditor) return;
  QLineEdit* editor = fEditor.data();
  // commitData passes the editor's text to the model through the delegate before the editor is
  // closed. Without Commit, the typing is dropped.
  if (Commit) commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TQStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  if (editor == fEditor.data()) {
    // Escape gives the cell back the text it had when the editor opened.
    if (hint == QAbstractItemDelegate::RevertModelCache && InGrid(fEditCol, fEditRow) &&
        fStore.At(fEditCol, fEditRow) != fEditStartText) {
      // This writes the store directly, bypassing setData, then reports the restored text through
      // OnSetEditText.
      fStore.At(fEditCol, fEditRow) = fEditStartText;
      ++fRevision;
      Fire(fEvents.OnSetEditText, fEditCol, fEditRow, fEditStartText);
    }
    editor->removeEventFilter(this);
    fEditor = nullptr;
    fEditCol = fEditRow = -1;
  }
  // Editors other than fEditor pass straight to Qt.
  QTableView::closeEditor(editor, hint);
  viewport()->update();
}

void TQStringGrid::SetEditingOption(bool Value) {
  if (Value == fEditing) return;
  fEditing = Value;
  // Turning editing off commits and closes an open editor first.
  if (!Value) CloseEditorNow(true);
  setEditTriggers(Value ? (QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed)
                        : QAbstractItemView::NoEditTriggers);
}

void TQStringGrid::SetRowSelectOption(bool Value) {
  fRowSelect = Value;
  setSelectionBehavior(Value ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  viewport()->update();
}

// --- geometry and fonts -----------------------------------------------------------------------

int32_t TQStringGrid::GetColWidth(int32_t ACol) const {
  return fStore.ColWidth(ACol);
}

void TQStringGrid::SetColWidth(int32_t ACol, int32_t Value) {
  if (ACol < 0 || ACol >= fStore.ColCount()) return;
  // Widths are clamped to 0..100000. When the store's SetColWidth returns false, the headers are
  // left alone.
  if (!fStore.SetColWidth(ACol, std::clamp(Value, 0, 100000))) return;
  // The stored value is read back, so the header gets exactly what the store kept.
  Value = fStore.ColWidth(ACol);
  if (ACol >= fFixedCols) {
    // A data column is one top-header section. A fixed column changes the left header's depth
    // instead, which UpdateHeaders recomputes through its size hint.
    fTopHeader->resizeSection(ACol - fFixedCols, Value);
  } else {
    UpdateHeaders();
  }
}

void TQStringGrid::SetDefaultRowHeight(int32_t Value) {
  Value = std::clamp(Value, 1, 10000);
  if (Value == fRowHeight) return;
  fRowHeight = Value;
  fLeftHeader->setDefaultSectionSize(Value);
  UpdateHeaders();
}

void TQStringGrid::UpdateHeaders() {
  // A header with no fixed rows or columns to show is hidden.
  fTopHeader->setVisible(fFixedRows > 0);
  fLeftHeader->setVisible(fFixedCols > 0);
  // Each data column's stored width is copied to its section; only sections that differ are
  // resized.
  for (int32_t c = fFixedCols; c < fStore.ColCount(); ++c)
    if (fTopHeader->sectionSize(c - fFixedCols) != fStore.ColWidth(c))
      fTopHeader->resizeSection(c - fFixedCols, fStore.ColWidth(c));
  // updateGeometry makes the layout ask the headers' sizeHint again, and updateGeometries places
  // headers and viewport at the new depths.
  fTopHeader->updateGeometry();
  fLeftHeader->updateGeometry();
  updateGeometries();
  viewport()->update();
  fTopHeader->viewport()->update();
  fLeftHeader->viewport()->update();
  if (fCorner) fCorner->update();
}

void TQStringGrid::SetFontColor(TColor Value) {
  fFontColor = Value;
  viewport()->update();
}

void TQStringGrid::SetColor(TColor Value) {
  fColor = Value;
  viewport()->update();
}

int32_t TQStringGrid::FontPointSize() const {
  const QFont f = font();
  if (f.pointSize() > 0) return f.pointSize();
  // A pixel-sized font has no point size, so pixels are converted at 96 per inch: 16 pixels give
  // 12 points, and the result is at least 1.
  return std::max(1, static_cast<int32_t>(f.pixelSize() * 72 / 96));
}

TGridCellFont TQStringGrid::GetFont() const {
  const QFont f = font();
  TGridCellFont r;
  r.Color = fFontColor;
  r.Size = FontPointSize();
  r.Style = static_cast<TFontStyles>((f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) |
                                     (f.underline() ? fsUnderline : 0) |
                                     (f.strikeOut() ? fsStrikeOut : 0));
  return r;
}

int32_t TQStringGrid::TextWidth(const std::string& Text) const {
  if (Text.empty()) return 0;
  if (!fMetrics) fMetrics = std::make_unique<QFontMetrics>(font());
  // Only texts of 1 to kMaxDigitRun characters, all ASCII digits, try the shortcut.
  if (fDigitShortcut && Text.size() <= kMaxDigitRun &&
      std::all_of(Text.begin(), Text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    if (fDigitWidths.empty()) ProveDigitWidths();
    // A failed proof leaves one entry, so this test fails and the text is shaped. After a passing
    // proof, "123" returns the width stored for length 3.
    if (fDigitWidths.size() > Text.size()) return fDigitWidths[Text.size()];
  }
  return fMetrics->horizontalAdvance(ToQString(Text));
}

void TQStringGrid::ProveDigitWidths() const {
  // A text's width is its glyphs' advances summed, plus the kerning of each pair, rounded.
  // When the ten digits have one advance and no pair of digits is kerned, every digit string
  // of n digits sums to the same advance, so it is as wide as any other of that length:
  // the widths of one string per length, measured here, answer for all of them.
  fDigitWidths.assign(1, 0);
  const QFontMetricsF exact(font());
  const qreal advance = exact.horizontalAdvance(QLatin1Char('0'));
  if (advance <= 0) return;
  QString pair(2, QLatin1Char('0'));
  for (char a = '0'; a <= '9'; ++a) {
    // Floating advances are compared exactly, so a digit that differs by a fraction fails the
    // proof.
    if (exact.horizontalAdvance(QLatin1Char(a)) != advance) return;
    for (char b = '0'; b <= '9'; ++b) {
      pair[0] = QLatin1Char(a);
      pair[1] = QLatin1Char(b);
      if (exact.horizontalAdvance(pair) != 2 * advance) return;
    }
  }
  std::vector<int32_t> widths(1, 0);
  QString run;
  for (size_t n = 1; n <= kMaxDigitRun; ++n) {
    // The sample run mixes digits (7, 74, 741, 7418, ...), one string per length.
    run.append(QLatin1Char(static_cast<char>('0' + (n * 7) % 10)));
    // These are the rounded integer widths that TextWidth would otherwise return. fMetrics already
    // exists, since both callers create it first.
    widths.push_back(fMetrics->horizontalAdvance(run));
  }
  fDigitWidths = std::move(widths);
}

void TQStringGrid::SetDigitShortcut(bool Value) {
  fDigitShortcut = Value;
}

bool TQStringGrid::DigitWidthsProven() const {
  if (!fMetrics) fMetrics = std::make_unique<QFontMetrics>(font());
  if (fDigitWidths.empty()) ProveDigitWidths();
  // More than the single zero entry means the proof passed.
  return fDigitWidths.size() > 1;
}

int32_t TQStringGrid::TextHeight(const std::string&) const {
  if (!fMetrics) fMetrics = std::make_unique<QFontMetrics>(font());
  return fMetrics->height();
}

IGridCanvas& TQStringGrid::GetCanvas() {
  // The canvas is reset on each call, so text is measured in the current font.
  fMeasureCanvas->Reset(font(), FontPointSize());
  return *fMeasureCanvas;
}

void TQStringGrid::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // A new font drops the cached metrics and the digit proof; both are rebuilt on the next
    // measure.
    fMetrics.reset();
    fDigitWidths.clear();
    UpdateHeaders();
  }
  QTableView::changeEvent(event);
}

// --- painting ---------------------------------------------------------------------------------

void TQStringGrid::PaintCell(QPainter* Painter, const QRect& Rect, int32_t ACol, int32_t ARow,
                             bool Fixed) {
  QRect rect = Rect;
  const QPalette pal = palette();
  Painter->save();
  if (Fixed) {
    // Fixed cells carry their own grid lines, on the right and at the bottom.
    Painter->setPen(pal.color(QPalette::Mid));
    Painter->drawLine(rect.topRight(), rect.bottomRight());
    Painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    // The cell's area shrinks by the line pixel, so the text and OnDrawCell do not paint over the
    // grid lines.
    rect.adjust(0, 0, -1, -1);
  }
  Painter->setClipRect(rect, Qt::IntersectClip);

  TGridDrawState state;
  // A cell inside the fixed rows or columns counts as fixed even when Fixed is false.
  state.Fixed = Fixed || ACol < fFixedCols || ARow < fFixedRows;
  // In row-select mode every non-fixed cell of the current row is selected; otherwise only the
  // current cell is.
  state.Selected = !state.Fixed && ARow == fRow && (fRowSelect || ACol == fCol);
  // Focus inside the in-place editor still counts, so the cell keeps its focused state while
  // edited.
  const bool focusWithin = hasFocus() || (fEditor && fEditor->hasFocus());
  state.Focused = ACol == fCol && ARow == fRow && focusWithin;

  // Default drawing: background by state, text at the top left.
  const TColor back = state.Fixed ? clBtnFace : state.Selected ? clHighlight : fColor;
  const TColor fore = state.Selected ? clHighlightText : fFontColor;
  TQGridCanvas canvas(Painter, font(), FontPointSize(), pal);
  canvas.SetBrushColor(back);
  canvas.SetFontColor(fore);
  // The right and bottom edges are exclusive here: QRect's inclusive edge plus one.
  const TGridRect r{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
  canvas.TextRect(r, r.Left + CONST_QGRID_TEXT_MARGIN, r.Top + CONST_QGRID_TEXT_MARGIN,
                  GetCells(ACol, ARow));
  // OnDrawCell runs after the default drawing, on the same painter and clip, so it can draw over
  // it.
  Fire(fEvents.OnDrawCell, ACol, ARow, r, state, static_cast<IGridCanvas&>(canvas));
  Painter->restore();
}

void TQStringGrid::Repaint() {
  if (!isVisible()) {
    // A hidden widget only schedules an update.
    update();
    return;
  }
  // The cells are painted by the viewport and the headers' viewports, children of the frame:
  // repainting the frame alone leaves them as they were last painted.
  repaint();
  viewport()->repaint();
  if (fTopHeader->isVisible()) fTopHeader->viewport()->repaint();
  if (fLeftHeader->isVisible()) fLeftHeader->viewport()->repaint();
  if (fCorner && fCorner->isVisible()) fCorner->repaint();
}

// --- points and cells -------------------------------------------------------------------------

QPoint TQStringGrid::ToClient(const QWidget* from, const QPoint& pos) const {
  return from == this ? pos : from->mapTo(this, pos);
}

void TQStringGrid::MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const {
  ACol = -1;
  ARow = -1;
  const QPoint p(X, Y);
  const QRect vp = viewport()->geometry();
  const QRect top = fTopHeader->isVisibleTo(this) ? fTopHeader->geometry() : QRect();
  const QRect left = fLeftHeader->isVisibleTo(this) ? fLeftHeader->geometry() : QRect();
  // This walks the fixed column widths from the left. With widths 40 and 30, x 50 gives column 1;
  // past their sum it gives -1.
  auto fixedColAt = [this](int x) {
    for (int32_t c = 0; c < fFixedCols; ++c) {
      if (x < fStore.ColWidth(c)) return c;
      x -= fStore.ColWidth(c);
    }
    return -1;
  };
  auto fixedRowAt = [this](int y) {
    // Fixed rows share fRowHeight. With height 24, y 30 gives row 1, which counts only with at
    // least 2 fixed rows.
    const int32_t r = fRowHeight > 0 ? y / fRowHeight : -1;
    return r >= 0 && r < fFixedRows ? r : -1;
  };
  int32_t c = -1, r = -1;
  if (vp.contains(p)) {
    // columnAt and rowAt take viewport coordinates and return model indices, or -1 past the last.
    const int mc = columnAt(X - vp.x());
    const int mr = rowAt(Y - vp.y());
    if (mc >= 0) c = mc + fFixedCols;
    if (mr >= 0) r = mr + fFixedRows;
  } else if (top.contains(p)) {
    // The top header lines up with the viewport horizontally, so the viewport's columnAt gives its
    // column.
    const int mc = columnAt(X - vp.x());
    if (mc >= 0) c = mc + fFixedCols;
    r = fixedRowAt(Y - top.y());
  } else if (left.contains(p)) {
    c = fixedColAt(X - left.x());
    const int mr = rowAt(Y - vp.y());
    if (mr >= 0) r = mr + fFixedRows;
  } else if (!top.isNull() && !left.isNull() &&
             QRect(left.x(), top.y(), left.width(), top.height()).contains(p)) {
    // The corner is the left header's x and width crossed with the top header's y and height,
    // tested only when both headers show.
    c = fixedColAt(X - left.x());
    r = fixedRowAt(Y - top.y());
  }
  // A point outside every region, or beyond the grid, leaves both at -1.
  if (c >= 0 && r >= 0 && InGrid(c, r)) {
    ACol = c;
    ARow = r;
  }
}

QRect TQStringGrid::CellRect(int32_t ACol, int32_t ARow) const {
  if (!InGrid(ACol, ARow)) return {};
  const QRect vp = viewport()->geometry();
  int x = 0, w = 0, y = 0, h = 0;
  if (ACol < fFixedCols) {
    x = fLeftHeader->geometry().x();
    // A fixed column's x adds the widths of the fixed columns before it to the left header's edge.
    for (int32_t c = 0; c < ACol; ++c) x += fStore.ColWidth(c);
    w = fStore.ColWidth(ACol);
  } else {
    const int mc = ACol - fFixedCols;
    x = vp.x() + columnViewportPosition(mc);
    w = columnWidth(mc);
  }
  if (ARow < fFixedRows) {
    y = fTopHeader->geometry().y() + ARow * fRowHeight;
    h = fRowHeight;
  } else {
    const int mr = ARow - fFixedRows;
    y = vp.y() + rowViewportPosition(mr);
    h = rowHeight(mr);
  }
  // A cell one pixel or less wide or high has no area left after its grid line.
  if (w <= 1 || h <= 1) return {};
  return QRect(x, y, w - 1, h - 1);  // the last pixel of each way is the grid line
}

void TQStringGrid::GetCursorClientPos(int32_t& X, int32_t& Y) const {
  const QPoint p = mapFromGlobal(QCursor::pos());
  X = p.x();
  Y = p.y();
}
