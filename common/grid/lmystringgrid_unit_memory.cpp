// The in-memory string grid and the recording canvas.
#include <algorithm>

#include "lmystringgrid_unit.h"

// --- recording canvas ------------------------------------------------------------------------

void TRecordingGridCanvas::SetBrushColor(TColor Color) {
  BrushColor = Color;
  // Later FillRect calls record the brush colour held at that moment.
  ops.push_back({TOpKind::Brush, {}, Color, 0, 0, 0, 0, {}});
}

void TRecordingGridCanvas::FillRect(const TGridRect& Rect) {
  ops.push_back({TOpKind::Fill, Rect, BrushColor, 0, 0, 0, 0, {}});
}

void TRecordingGridCanvas::SetFontColor(TColor Color) {
  Font.Color = Color;
  ops.push_back({TOpKind::FontColor, {}, Color, 0, 0, 0, 0, {}});
}

void TRecordingGridCanvas::SetFontSize(int32_t Size) {
  Font.Size = Size;
  ops.push_back({TOpKind::FontSize, {}, 0, 0, 0, Size, 0, {}});
}

void TRecordingGridCanvas::SetFontStyle(TFontStyles Style) {
  Font.Style = Style;
  ops.push_back({TOpKind::FontStyle, {}, 0, 0, 0, 0, Style, {}});
}

int32_t TRecordingGridCanvas::TextWidth(const std::string& Text) {
  // Width is CharWidth per byte, not per character, so a multi-byte UTF-8 letter counts more than
  // once. The size is capped at 2^24 before the cast to int32_t.
  return CharWidth * static_cast<int32_t>(std::min<size_t>(Text.size(), 1u << 24));
}

int32_t TRecordingGridCanvas::TextHeight(const std::string&) {
  return CharHeight;
}

void TRecordingGridCanvas::TextRect(const TGridRect& Rect, int32_t X, int32_t Y,
                                    const std::string& Text) {
  // The text operation keeps the font colour, size and style that are current when it is called.
  ops.push_back({TOpKind::Text, Rect, Font.Color, X, Y, Font.Size, Font.Style, Text});
}

const TRecordingGridCanvas::TOp* TRecordingGridCanvas::Last(TOpKind Kind) const {
  // Scans from the newest operation, so it returns the latest one of that kind, or nullptr if
  // there is none.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it)
    if (it->Kind == Kind) return &*it;
  return nullptr;
}

// --- memory grid -----------------------------------------------------------------------------

TMemoryStringGrid::TMemoryStringGrid(int32_t ColCount, int32_t RowCount, int32_t FixedCols,
                                     int32_t FixedRows) {
  // The counts are set before the fixed counts because SetFixedCols and SetFixedRows clamp to
  // them; the other order would clamp the fixed counts to 0.
  SetColCount(ColCount);
  SetRowCount(RowCount);
  SetFixedCols(FixedCols);
  SetFixedRows(FixedRows);
  // The current cell starts at the first non-fixed cell, kept inside the grid. With 3 columns and
  // 5 fixed, the fixed count becomes 3 and fCol = min(3, 2) = 2.
  fCol = std::min(fFixedCols, std::max(0, GetColCount() - 1));
  fRow = std::min(fFixedRows, std::max(0, GetRowCount() - 1));
  fTopRow = fFixedRows;
}

void TMemoryStringGrid::SetCellsView(int32_t ACol, int32_t ARow, std::string_view Value) {
  ++fCellWriteCount;
  // Every write is counted, but the revision moves only when the store reports a change.
  if (fStore.Set(ACol, ARow, Value)) ++fRevision;
}

void TMemoryStringGrid::SetColCount(int32_t Value) {
  Value = std::max(0, Value);
  // The count is compared before the store is resized, so setting the same count leaves the
  // revision alone.
  if (Value != GetColCount()) ++fRevision;
  fStore.SetColCount(Value, DefaultColWidth);
  fFixedCols = std::min(fFixedCols, Value);
  ClampCurrent();
}

void TMemoryStringGrid::SetRowCount(int32_t Value) {
  Value = std::max(0, Value);
  if (Value != GetRowCount()) ++fRevision;
  fStore.SetRowCount(Value);
  fFixedRows = std::min(fFixedRows, Value);
  ClampCurrent();
}

void TMemoryStringGrid::SetFixedCols(int32_t Value) {
  fFixedCols = std::clamp(Value, 0, GetColCount());
}

void TMemoryStringGrid::SetFixedRows(int32_t Value) {
  fFixedRows = std::clamp(Value, 0, GetRowCount());
  fTopRow = std::max(fTopRow, fFixedRows);
}

void TMemoryStringGrid::ClampCurrent() {
  fCol = std::clamp(fCol, 0, std::max(0, GetColCount() - 1));
  fRow = std::clamp(fRow, 0, std::max(0, GetRowCount() - 1));
  // The upper bound is never below fFixedRows, so std::clamp always gets a valid range. With 2
  // fixed rows and 1 row, fTopRow becomes 2.
  fTopRow = std::clamp(fTopRow, fFixedRows, std::max(fFixedRows, GetRowCount() - 1));
}

bool TMemoryStringGrid::MoveTo(int32_t ACol, int32_t ARow) {
  if (!fStore.Contains(ACol, ARow)) return false;
  bool canSelect = true;
  // The handler can veto the move by clearing canSelect; a vetoed move leaves the current cell and
  // fTopRow unchanged.
  if (fEvents.OnSelectCell) fEvents.OnSelectCell(ACol, ARow, canSelect);
  if (!canSelect) return false;
  fCol = ACol;
  fRow = ARow;
  // Keep the current row in view.
  const int32_t capacity =
      std::max(1, (fHeight - fFixedRows * DefaultRowHeight) / std::max(1, DefaultRowHeight));
  // Fixed rows never scroll, so selecting one keeps fTopRow.
  if (fRow >= fFixedRows) {
    if (fRow < fTopRow) fTopRow = fRow;
    if (fRow >= fTopRow + capacity) fTopRow = fRow - capacity + 1;
  }
  return true;
}

void TMemoryStringGrid::SetCol(int32_t Value) {
  // The move happens only when the column differs, so OnSelectCell is not raised for the current
  // column; SelectCell always calls MoveTo.
  if (Value != fCol) MoveTo(Value, fRow);
}

void TMemoryStringGrid::SetRow(int32_t Value) {
  if (Value != fRow) MoveTo(fCol, Value);
}

bool TMemoryStringGrid::SelectCell(int32_t ACol, int32_t ARow) {
  return MoveTo(ACol, ARow);
}

void TMemoryStringGrid::SetTopRow(int32_t Value) {
  fTopRow = std::clamp(Value, fFixedRows, std::max(fFixedRows, GetRowCount() - 1));
}

int32_t TMemoryStringGrid::GetVisibleRowCount() const {
  const int32_t capacity =
      std::max(0, (fHeight - fFixedRows * DefaultRowHeight) / std::max(1, DefaultRowHeight));
  // Unlike MoveTo, capacity may be 0 here, and only rows from fTopRow to the last one are counted.
  return std::max(0, std::min(capacity, GetRowCount() - fTopRow));
}

void TMemoryStringGrid::InsertRow(int32_t Index) {
  if (fStore.InsertRow(Index)) ++fRevision;
}

void TMemoryStringGrid::DeleteRow(int32_t Index) {
  if (!fStore.DeleteRow(Index)) return;
  ++fRevision;
  fFixedRows = std::min(fFixedRows, GetRowCount());
  ClampCurrent();
}

int32_t TMemoryStringGrid::GetColWidth(int32_t ACol) const {
  return fStore.ColWidth(ACol);
}

void TMemoryStringGrid::SetColWidth(int32_t ACol, int32_t Value) {
  fStore.SetColWidth(ACol, Value);
}

int32_t TMemoryStringGrid::TextWidth(const std::string& Text) const {
  ++fMeasureCount;
  return CharWidth * static_cast<int32_t>(std::min<size_t>(Text.size(), 1u << 24));
}

int32_t TMemoryStringGrid::TextHeight(const std::string&) const {
  return CharHeight;
}

TGridRect TMemoryStringGrid::CellRect(int32_t ACol, int32_t ARow) const {
  TGridRect r;
  if (!fStore.Contains(ACol, ARow)) return r;
  for (int32_t c = 0; c < ACol; ++c) r.Left += fStore.ColWidth(c);
  r.Right = r.Left + fStore.ColWidth(ACol);
  // Rows below the fixed ones shift by fTopRow; columns never scroll. With 1 fixed row, top row 5
  // and height 20, row 7 has visual row 3 and Top 60; rows scrolled above fTopRow get a negative
  // Top.
  const int32_t visualRow = ARow < fFixedRows ? ARow : fFixedRows + (ARow - fTopRow);
  r.Top = visualRow * DefaultRowHeight;
  r.Bottom = r.Top + DefaultRowHeight;
  return r;
}

void TMemoryStringGrid::MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const {
  ACol = -1;
  ARow = -1;
  if (X < 0 || Y < 0 || DefaultRowHeight <= 0) return;
  int32_t c = -1;
  int32_t left = 0;
  for (int32_t i = 0; i < GetColCount(); ++i) {
    if (X >= left && X < left + fStore.ColWidth(i)) {
      c = i;
      break;
    }
    left += fStore.ColWidth(i);
  }
  const int32_t visualRow = Y / DefaultRowHeight;
  // Reverses CellRect: Y 65 gives visual row 3, which is row 7 with top row 5.
  int32_t r = visualRow < fFixedRows ? visualRow : fTopRow + (visualRow - fFixedRows);
  if (r >= GetRowCount()) r = -1;
  if (c < 0 || r < 0) return;
  ACol = c;
  ARow = r;
}

void TMemoryStringGrid::GetCursorClientPos(int32_t& X, int32_t& Y) const {
  X = cursorX;
  Y = cursorY;
}

void TMemoryStringGrid::PaintCell(int32_t ACol, int32_t ARow, IGridCanvas& Canvas) {
  TGridDrawState state;
  // Fixed cells are never marked selected. With fRowSelect the whole current row is selected, but
  // only the current cell is focused; without an OnDrawCell handler nothing is drawn.
  state.Fixed = ACol < fFixedCols || ARow < fFixedRows;
  const bool current = ARow == fRow && (fRowSelect || ACol == fCol);
  state.Selected = current && !state.Fixed;
  state.Focused = ACol == fCol && ARow == fRow;
  if (fEvents.OnDrawCell) fEvents.OnDrawCell(ACol, ARow, CellRect(ACol, ARow), state, Canvas);
}
