// TMyStringGrid presentation: background colours and fonts, cell painting, the widget
// event handlers with the selection bookkeeping, sorting by a column and column widths.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"

// Orders by the cell text alone and ignores the row number in Val2. TrierColonne's stable sort
// treats a negative result as "comes before", so rows with equal texts keep their old relative
// order.
int32_t ComparePairsStringInt(const TPairOfStringInt& Item1, const TPairOfStringInt& Item2) {
  return SM->CompareStringsWithTypeDetection(Item1.Val1, Item2.Val1);
}

// ---- background colours and fonts ----

void TMyStringGrid::InitColors(int32_t ACol, int32_t ARow) {
  // While SetActivationTraitements has the colour flag off, as during TrierColonne's rewrite, this
  // reset does nothing at all. The out-of-table error below is skipped too.
  if (!fUpdateColorsFlag) return;
  if (InTables(ACol, ARow)) {
    fGridBackColor[ACol].Set(static_cast<size_t>(ARow), fDefaultBackColor);
    return;
  }
  M->Error("TMyStringGrid.InitColors: Bad Params ", ACol, ARow);
}

// Resets every cell of every column to the default colour, so no cell keeps a non-default colour
// and the dirty flag can be cleared.
void TMyStringGrid::InitColors() {
  if (!fUpdateColorsFlag) return;
  for (auto& col : fGridBackColor) col.Fill(fDefaultBackColor);
  fBackColorsDirty = false;
}

void TMyStringGrid::SetBackgroundColor(int32_t ACol, int32_t ARow, TColor AColor) {
  // Both the data-area bounds and InTables must hold, so fixed rows and fixed columns cannot be
  // coloured through this method.
  if (ACol >= GetFixedCols() && ACol <= GetColCount() - 1 && ARow >= GetFixedRows() &&
      ARow <= GetRowCount() - 1 && InTables(ACol, ARow)) {
    fGridBackColor[ACol].Set(static_cast<size_t>(ARow), AColor);
    // Only a non-default colour marks the table dirty. Setting a cell back to the default never
    // clears the flag; only the full InitColors does.
    if (AColor != fDefaultBackColor) fBackColorsDirty = true;
    return;
  }
  M->Error("TMyStringGrid.SetBackGroundColor : Erreur de coordonnees grid");
}

void TMyStringGrid::SetCellTextColor(int32_t ACol, int32_t ARow, TColor AColor) {
  if (!InTables(ACol, ARow)) return;
  // Reads a copy of the cell's font, changes one field and writes the whole font back with Set, so
  // the other two fields keep their values.
  TGridCellFont font = fGridFont[ACol][ARow];
  font.Color = AColor;
  fGridFont[ACol].Set(static_cast<size_t>(ARow), font);
}

void TMyStringGrid::SetCellFontSize(int32_t ACol, int32_t ARow, int32_t ASize) {
  if (!InTables(ACol, ARow)) return;
  TGridCellFont font = fGridFont[ACol][ARow];
  font.Size = ASize;
  fGridFont[ACol].Set(static_cast<size_t>(ARow), font);
}

void TMyStringGrid::SetCellFontStyle(int32_t ACol, int32_t ARow, TFontStyles AStyle) {
  if (!InTables(ACol, ARow)) return;
  TGridCellFont font = fGridFont[ACol][ARow];
  font.Style = AStyle;
  fGridFont[ACol].Set(static_cast<size_t>(ARow), font);
}

// Only Color, Size and Style are copied; any other field of DestFont is left as it was.
void TMyStringGrid::CopyFont(const TGridCellFont& SourceFont, TGridCellFont& DestFont) {
  DestFont.Color = SourceFont.Color;
  DestFont.Size = SourceFont.Size;
  DestFont.Style = SourceFont.Style;
}

// ---- painting ----

namespace {
// Each component scaled by Num/Den, kept within 0..255; system colours are left alone.
TColor ScaleColor(TColor c, int32_t Num, int32_t Den) {
  // System colours, clNone and clDefault are returned unchanged rather than split into bytes.
  if (IsSystemColor(c) || c == clNone || c == clDefault) return c;
  TColor out = 0;
  // Shifts 0, 8 and 16 scale the three low bytes; the top byte of the result stays zero. Example
  // with 7/10: 0x40 gives 44, 0x80 gives 89 and 0xC0 gives 134. With 12/10, a byte of 250 gives
  // 300, which is clamped to 255.
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t comp = static_cast<int32_t>((c >> shift) & 0xFF) * Num / Den;
    out |= static_cast<TColor>(std::min(comp, 255)) << shift;
  }
  return out;
}

// Folds one cell width into a column's widest width and how many cells have it.
void CountWidth(int32_t W, int32_t& MaxWidth, int32_t& MaxCount) {
  // Example: widths 5, 8, 8 and 3 folded in turn give MaxWidth 8 with MaxCount 2. A later cell of
  // 9 resets the count to 1.
  if (W > MaxWidth) {
    MaxWidth = W;
    MaxCount = 1;
  } else if (W == MaxWidth) {
    ++MaxCount;
  }
}
}  // namespace

void TMyStringGrid::OnDrawCell(int32_t ACol, int32_t ARow, const TGridRect& Rect,
                               TGridDrawState State, IGridCanvas& Canvas) {
  // The text is read before the table checks. On a bad column or row only an error is reported and
  // nothing is painted, yet the saved handler still runs.
  const std::string s = GetCell(ACol, ARow);
  if (fGridBackColor.empty()) {
    M->Error("TMyStringGrid.OnDrawCell: fGridBackColor not assigned");
  } else if (ACol < 0 || ACol >= static_cast<int32_t>(fGridBackColor.size())) {
    M->Error("TMyStringGrid.OnDrawCell: bad Col ", ACol);
  } else if (ARow < 0 || ARow >= static_cast<int32_t>(fGridBackColor[ACol].size())) {
    M->Error("TMyStringGrid.OnDrawCell: bad Row ", ARow);
  } else {
    // A normal cell uses its own background and text colour. A fixed cell takes fGridFixedColor
    // and the grid font's colour, but still keeps the cell's own size and style.
    TColor brush = fGridBackColor[ACol][ARow];
    const TGridCellFont& cellFont = fGridFont[ACol][ARow];
    TColor textColor = cellFont.Color;
    if (State.Fixed) {
      brush = fGridFixedColor;
      textColor = fGrid->GetFont().Color;
    }
    if (State.Selected) {
      // Darker mode keeps the cell's colour but scales the brush to 70% and the text to 120%,
      // clamped per byte. Otherwise the selected background is drawn with white text.
      if (fSelectedColorIsDarker) {
        brush = ScaleColor(brush, 7, 10);
        textColor = ScaleColor(textColor, 12, 10);
      } else {
        brush = fGridSelectedBackgroundColor;
        textColor = clWhite;
      }
    }
    Canvas.SetBrushColor(brush);
    Canvas.FillRect(Rect);
    DrawCentredText(Canvas, Rect, {textColor, cellFont.Size, cellFont.Style}, s);
  }
  // The saved handler is called after this painting, so anything it draws lands on top.
  if (fSaved.OnDrawCell) fSaved.OnDrawCell(ACol, ARow, Rect, State, Canvas);
}

// ---- selection bookkeeping and change notification ----

void TMyStringGrid::SetActivationTraitements(bool Value) {
  // All five flags move together. TrierColonne turns them off while it rewrites every cell, so
  // change callbacks, colour resets, old-value capture and select handling stay quiet until it
  // turns them back on.
  fOnChangeFlag = fUpdateColorsFlag = fMettreAJourFlag = Value;
  fUpdateOldCellVal = fActivationSelectCell = Value;
}

void TMyStringGrid::SetOldCellVal(const std::string& Value) {
  // fOldCellVal holds the text of the cell at the moment it was entered; OnSelectCell compares
  // against it when the cell is left.
  if (fUpdateOldCellVal) fOldCellVal = Value;
}

void TMyStringGrid::OnChange(int32_t Col, int32_t Row, const std::string& OldVal) {
  // The callback runs first, then the cell's colour is reset and its colour constraints are
  // applied again, so a constraint sees the new text.
  if (!fOnChangeFlag) return;
  if (fCallbackOnChange) fCallbackOnChange(Col, Row, OldVal);
  InitColors(Col, Row);
  ExecuteColorConstraints(Col, Row);
}

void TMyStringGrid::OnSelectCell(int32_t ACol, int32_t ARow, bool& CanSelect) {
  if (!fActivationSelectCell) return;
  // With row selection on, the target is always taken as the first data column. Moving only within
  // a row then compares equal to the current cell only when the current column is that first data
  // column.
  if (fGrid->GetRowSelectOption()) ACol = GetFixedCols();
  // GetCol and GetRow still give the cell being left, because this runs before the move.
  const int32_t col = GetCol();
  const int32_t row = GetRow();
  if (ACol != col || ARow != row) {
    InitColors(ACol, ARow);
    ExecuteColorConstraints(ACol, ARow);
    // The cell being left fires OnChange only when its text now differs from what was saved on
    // entry.
    if (CheckBornes(col, row, false)) {
      const std::string old = fOldCellVal;
      if (GetCell(col, row) != old) OnChange(col, row, old);
    }
    fGrid->SetEditorMode(false);
    // The editor is closed, and editing is enabled or disabled to match the read-only state of the
    // target cell.
    if (GetCellReadOnly(ACol, ARow)) {
      fGrid->SetEditingOption(false);
    } else {
      fGrid->SetEditingOption(true);
      fGrid->SetEditorMode(false);
    }
    // Saves the target's text so the next move can detect an edit made there.
    SetOldCellVal(GetCell(ACol, ARow));
  }
  // The saved handler receives ACol as replaced above when row selection is on.
  if (fSaved.OnSelectCell) fSaved.OnSelectCell(ACol, ARow, CanSelect);
}

// ---- keyboard ----

void TMyStringGrid::OnKeyDown(uint16_t& Key, TShiftState Shift) {
  // The ranges 48..57, 65..90 and 97..122 are the ASCII digit, upper-case and lower-case letter
  // codes; space also counts as typing.
  const bool printable = Key == VK_SPACE || (Key >= 48 && Key <= 57) || (Key >= 65 && Key <= 90) ||
                         (Key >= 97 && Key <= 122);
  // Typing on an editable cell that is not in edit mode empties the cell and opens the editor, so
  // the key replaces the old text. Alt and Ctrl combinations are excluded.
  if (printable && (Shift & (ssAlt | ssCtrl)) == 0 && fGrid->GetEditingOption() &&
      !fGrid->GetEditorMode()) {
    SetCell(GetCol(), GetRow(), std::string());
    fGrid->SetEditorMode(true);
  }
  if (fSaved.OnKeyDown) fSaved.OnKeyDown(Key, Shift);
}

void TMyStringGrid::OnKeyPress(char& Key) {
  const std::string allowed = GetCellAuthorizedChar(GetCol(), GetRow());
  // "all" lets any character through. Otherwise a character for which MyStrPos returns 0 in the
  // allowed set becomes '\0', which drops the key press before the saved handler sees it.
  if (allowed != "all" && SM->MyStrPos(std::string(1, Key), allowed) == 0) Key = '\0';
  if (fSaved.OnKeyPress) fSaved.OnKeyPress(Key);
}

void TMyStringGrid::OnKeyUp(uint16_t& Key, TShiftState Shift) {
  fLastKeyPressedCell = {GetCol(), GetRow()};
  if (fSaved.OnKeyUp) fSaved.OnKeyUp(Key, Shift);
}

// ---- mouse ----

void TMyStringGrid::OnMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  int32_t c = -1;
  int32_t r = -1;
  // c and r start at -1, and the bounds and InTables checks come before the fGridHints lookup, so
  // a point outside the cells leaves the hint unchanged.
  fGrid->MouseToCell(X, Y, c, r);
  if (c >= 0 && c < GetColCount() && r >= 0 && r < GetRowCount() && InTables(c, r))
    fGrid->SetHint(fGridHints[c][r]);
  if (fSaved.OnMouseMove) fSaved.OnMouseMove(Shift, X, Y);
}

void TMyStringGrid::OnMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  int32_t i = -1;
  int32_t j = -1;
  fGrid->MouseToCell(X, Y, i, j);
  // A title cell of a data column: sort, reversing on a second click of the same title.
  if (j >= 0 && j < GetFixedRows() && i >= GetFixedCols()) {
    // A second click on the same title flips the direction. The first click on another title keeps
    // the current direction; for example, clicking column 3 and then column 3 again sorts one way
    // and then the other.
    if (fColTri == i) fSensTri = !fSensTri;
    fColTri = i;
    TrierColonne(i);
  }
  if (fSaved.OnMouseUp) fSaved.OnMouseUp(Button, Shift, X, Y);
}

void TMyStringGrid::OnDblClick() {
  int32_t x = 0;
  int32_t y = 0;
  // No coordinates arrive with a double click, so the cursor position is read and mapped to a
  // cell. The saved handler runs only for data cells; double clicks on fixed cells or outside are
  // dropped.
  fGrid->GetCursorClientPos(x, y);
  int32_t c = -1;
  int32_t r = -1;
  fGrid->MouseToCell(x, y, c, r);
  if (c >= GetFixedCols() && c <= GetColCount() - 1 && r >= GetFixedRows() &&
      r <= GetRowCount() - 1) {
    if (fSaved.OnDblClick) fSaved.OnDblClick();
  }
}

void TMyStringGrid::OnExit() {
  InitColors(GetCol(), GetRow());
  ExecuteColorConstraints(GetCol(), GetRow());
  if (fSaved.OnExit) fSaved.OnExit();
}

void TMyStringGrid::OnClick() {
  if (fSaved.OnClick) fSaved.OnClick();
}

void TMyStringGrid::OnEnter() {
  if (fSaved.OnEnter) fSaved.OnEnter();
}

void TMyStringGrid::OnGetEditText(int32_t ACol, int32_t ARow, std::string& Value) {
  if (fSaved.OnGetEditText) fSaved.OnGetEditText(ACol, ARow, Value);
}

void TMyStringGrid::OnSetEditText(int32_t ACol, int32_t ARow, const std::string& Value) {
  // The editor has changed the cell's text: its width and line number are to be checked.
  NoteCellWrite(ACol, ARow);
  if (fSaved.OnSetEditText) fSaved.OnSetEditText(ACol, ARow, Value);
}

void TMyStringGrid::OnMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (fSaved.OnMouseDown) fSaved.OnMouseDown(Button, Shift, X, Y);
}

void TMyStringGrid::OnMouseWheelDown(TShiftState Shift, int32_t X, int32_t Y, bool& Handled) {
  if (fSaved.OnMouseWheelDown) fSaved.OnMouseWheelDown(Shift, X, Y, Handled);
}

void TMyStringGrid::OnMouseWheelUp(TShiftState Shift, int32_t X, int32_t Y, bool& Handled) {
  if (fSaved.OnMouseWheelUp) fSaved.OnMouseWheelUp(Shift, X, Y, Handled);
}

// ---- sorting ----

void TMyStringGrid::TrierColonne(int32_t ThatCol) {
  TrierColonne(ThatCol, ComparePairsStringInt);
}

void TMyStringGrid::TrierColonne(int32_t ThatCol, const TPairStringIntCompare& Func) {
  // Fixed columns pass this check and can be sorted on; only indexes outside 0..ColCount-1 are
  // refused.
  if (ThatCol < 0 || ThatCol > GetColCount() - 1) {
    M->Error("TMyStringGrid.TrierColonne: bad col : ", ThatCol);
    fGrid->Repaint();
    return;
  }
  ForgetWidths();  // every data cell is written back: measure afresh at the next AutoSize
  const int32_t fixedCols = GetFixedCols();
  const int32_t fixedRows = GetFixedRows();
  const int32_t cols = GetColCount();
  const int32_t rows = GetRowCount();
  const int32_t dataCols = std::max(0, cols - fixedCols);
  const int32_t dataRows = std::max(0, rows - fixedRows);

  // The selected row's texts, to find it again after the sort.
  std::vector<std::string> selected;
  selected.reserve(dataCols);
  // The current row's texts in every data column identify it after the sort. The offset from the
  // top row lets the same scroll position be restored.
  for (int32_t c = fixedCols; c < cols; ++c) selected.push_back(fGrid->GetCells(c, GetRow()));
  const int32_t rowMoinsTopRow = GetRow() - GetTopRow();

  SetActivationTraitements(false);

  std::vector<TPairOfStringInt> items(dataRows);
  for (int32_t i = 0; i < dataRows; ++i) {
    items[i].Val1 = GetCell(ThatCol, fixedRows + i);
    items[i].Val2 = fixedRows + i;
  }
  // A merge sort stays within bounds even when the order is not consistent.
  std::stable_sort(items.begin(), items.end(),
                   [&Func](const TPairOfStringInt& a, const TPairOfStringInt& b) {
                     // Without a comparison function every pair compares equal, so the stable sort
                     // keeps the rows in their current order.
                     return Func ? Func(a, b) < 0 : false;
                   });

  // Scratch copy of the data texts in the new order: [column][data row].
  std::vector<std::vector<std::string>> scratch(dataCols, std::vector<std::string>(dataRows));
  for (int32_t i = 0; i < dataRows; ++i) {
    // With fSensTri true the sorted order is kept; otherwise it is mirrored, so with 4 data rows
    // the first item goes to slot 3. Mirroring also reverses the order of equal texts.
    const int32_t dest = fSensTri ? i : dataRows - 1 - i;
    for (int32_t c = 0; c < dataCols; ++c)
      scratch[c][dest] = fGrid->GetCells(fixedCols + c, items[i].Val2);
  }
  items.clear();
  // All data texts are copied out first and written back afterwards. Writing in place would
  // overwrite source rows that later items still need to read.
  for (int32_t c = 0; c < dataCols; ++c)
    for (int32_t r = 0; r < dataRows; ++r)
      SetAuthorityCell(fixedCols + c, fixedRows + r, scratch[c][r]);
  scratch.clear();

  // Select again the row(s) that hold the texts selected before; the last one wins.
  for (int32_t r = fixedRows; r < rows; ++r) {
    bool same = true;
    for (int32_t c = 0; c < dataCols && same; ++c)
      same = fGrid->GetCells(fixedCols + c, r) == selected[c];
    if (same) SetRow(r);
  }
  // Restores the offset, then clamps between the first data row and RowCount minus the visible
  // rows. Example: row 40 with offset 5 gives 35; with 50 rows and 20 visible it becomes 30.
  SetTopRow(std::min(std::max(GetRow() - rowMoinsTopRow, fixedRows),
                     GetRowCount() - fGrid->GetVisibleRowCount()));
  NumeroterLignes();

  SetActivationTraitements(true);
  // After the handlers are back on, every colour is reset and every constraint is applied again,
  // because the colours did not move with the texts.
  InitColors();
  ExecuteColorConstraints();
  fGrid->Repaint();
}

// ---- column widths ----

int32_t TMyStringGrid::MeasuredWidth(std::string_view Text) {
  // Most cells of a column repeat short texts; measure each distinct text once per font.
  constexpr size_t kMaxCachedTexts = 1 << 16;
  constexpr size_t kMaxCachedLength = 256;
  // fEmptyTextWidth below zero means "not yet measured"; WidthCacheFontUnchanged sets it back to
  // -1 when the font changes.
  if (Text.empty()) {
    if (fEmptyTextWidth < 0) fEmptyTextWidth = fGrid->TextWidth(std::string());
    return fEmptyTextWidth;
  }
  // Texts longer than 256 characters are always measured directly and never cached.
  if (Text.size() > kMaxCachedLength) return fGrid->TextWidth(std::string(Text));
  const auto it = fWidthCache.find(Text);
  if (it != fWidthCache.end()) return it->second;
  const int32_t w = fGrid->TextWidth(std::string(Text));
  // Once 65536 texts are cached, new ones are measured and not stored, while the stored ones are
  // still looked up.
  if (fWidthCache.size() < kMaxCachedTexts) fWidthCache.emplace(Text, w);
  return w;
}

int32_t TMyStringGrid::CellWidth(int32_t Col, int32_t Row, std::string& Scratch) {
  const std::string_view text = CellText(Col, Row, Scratch);
  // In column 0, a cell whose text is exactly its row number, such as "12" in row 12, uses a
  // per-row cache. The vector grows with -1 marking rows not yet measured.
  if (Col == 0 && Row > 0) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, Row);
    if (ec == std::errc() && text == std::string_view(digits, static_cast<size_t>(end - digits))) {
      const size_t r = static_cast<size_t>(Row);
      if (fLineNumberWidths.size() <= r) fLineNumberWidths.resize(r + 1, -1);
      int32_t& w = fLineNumberWidths[r];
      if (w < 0) w = fGrid->TextWidth(std::string(text));
      return w;
    }
  }
  return MeasuredWidth(text);
}

bool TMyStringGrid::WidthCacheFontUnchanged() {
  // The cached widths hold for one font: a probe text notices a change of face too.
  const TGridCellFont font = fGrid->GetFont();
  // Comparing the font fields alone may miss a change of face; the probe width catches that case.
  // On any difference, all three caches and the tracked widths are dropped.
  const int32_t probe = fGrid->TextWidth("Wg0");
  if (font == fWidthCacheFont && probe == fWidthCacheProbe) return true;
  fWidthCache.clear();
  fEmptyTextWidth = -1;
  fLineNumberWidths.clear();
  fWidthCacheFont = font;
  fWidthCacheProbe = probe;
  ForgetWidths();
  return false;
}

void TMyStringGrid::AutoSize() {
  if (!fAutoSizeFlag) return;
  CheckWidgetRevision();
  // The result is ignored; the call is made so that a font change clears the caches before
  // measuring.
  WidthCacheFontUnchanged();
  const int32_t cols = GetColCount();
  const int32_t rows = std::max(0, GetRowCount());
  if (cols <= 0) {
    ForgetWidths();
    return;
  }

  // Every cell is measured; the widths are kept so that later row-count changes measure
  // only the cells they add or that were written since.
  fCellWidth.resize(cols);
  // Every column restarts from max -1 and count 0, so earlier tracked state has no effect.
  fColMaxWidth.assign(cols, -1);
  fColMaxCount.assign(cols, 0);
  fPendingWidths.clear();
  // Each column gets at least CONST_COLON_MIN_SIZE, or its widest cell if wider.
  std::vector<int64_t> tailles(cols, CONST_COLON_MIN_SIZE);
  std::string scratch;
  for (int32_t c = 0; c < cols; ++c) {
    std::vector<int32_t>& widths = fCellWidth[c];
    widths.resize(rows);
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t w = CellWidth(c, r, scratch);
      widths[r] = w;
      CountWidth(w, fColMaxWidth[c], fColMaxCount[c]);
    }
    tailles[c] = std::max<int64_t>(tailles[c], fColMaxWidth[c]);
  }
  fWidthsValid = true;
  ApplyColumnWidths(tailles);
}

void TMyStringGrid::ForgetWidths() {
  // Once widths are invalid, the next AutoSizeFromTrackedWidths falls back to a full AutoSize.
  fWidthsValid = false;
  fPendingWidths.clear();
}

void TMyStringGrid::QueueWidth(int32_t Col, int32_t Row) {
  fPendingWidths.emplace_back(Col, Row);
  // Writes without any AutoSize in between: measuring everything later is cheaper.
  const size_t cells = fCellWidth.size() * (fCellWidth.empty() ? 0 : fCellWidth[0].size());
  // Example: 10 columns by 100 rows is 1000 cells, so more than 3024 queued writes discard the
  // tracking.
  if (fPendingWidths.size() > 2 * cells + 1024) ForgetWidths();
}

void TMyStringGrid::TrackRowCountChange(int32_t OldRows, int32_t NewRows) {
  // fNumberedRows may not exceed the new row count.
  if (fNumberedRows > NewRows) fNumberedRows = std::max(0, NewRows);
  if (!fWidthsValid) return;
  const size_t oldRows = static_cast<size_t>(std::max(0, OldRows));
  const size_t newRows = static_cast<size_t>(std::max(0, NewRows));
  // The kept widths must match the current column count and the old row count. Otherwise the
  // tracking is dropped rather than patched.
  if (fCellWidth.size() != static_cast<size_t>(std::max(0, GetColCount()))) {
    ForgetWidths();
    return;
  }
  for (const auto& widths : fCellWidth) {
    if (widths.size() != oldRows) {
      ForgetWidths();
      return;
    }
  }
  for (size_t c = 0; c < fCellWidth.size(); ++c) {
    std::vector<int32_t>& widths = fCellWidth[c];
    // Removed cells leave the count of the widest; added cells are measured later.
    for (size_t r = newRows; r < oldRows; ++r)
      if (widths[r] >= 0 && widths[r] == fColMaxWidth[c]) --fColMaxCount[c];
    // Capacity at least doubles, so adding rows one at a time does not reallocate on every change.
    if (newRows > widths.capacity()) widths.reserve(std::max(newRows, 2 * widths.capacity()));
    widths.resize(newRows, -1);
  }
  // The fWidthsValid test stops the queueing once QueueWidth has given up on the tracking.
  for (size_t r = oldRows; r < newRows && fWidthsValid; ++r)
    for (size_t c = 0; c < fCellWidth.size() && fWidthsValid; ++c)
      QueueWidth(static_cast<int32_t>(c), static_cast<int32_t>(r));
}

void TMyStringGrid::AutoSizeFromTrackedWidths() {
  if (!fAutoSizeFlag) return;
  CheckWidgetRevision();
  const int32_t cols = GetColCount();
  const size_t rows = static_cast<size_t>(std::max(0, GetRowCount()));
  // WidthCacheFontUnchanged is reached only when the widths are valid. Any mismatch in shape or
  // font falls back to a full AutoSize.
  bool usable = fWidthsValid && WidthCacheFontUnchanged() && cols > 0 &&
                fCellWidth.size() == static_cast<size_t>(cols);
  for (size_t c = 0; usable && c < fCellWidth.size(); ++c) usable = fCellWidth[c].size() == rows;
  if (!usable) {
    AutoSize();
    return;
  }
  // Cells changed since the last measure: the old width leaves the count, the new one enters.
  std::string scratch;
  for (const auto& [c, r] : fPendingWidths) {
    if (c < 0 || c >= cols || r < 0 || static_cast<size_t>(r) >= rows) continue;
    int32_t& width = fCellWidth[c][r];
    // Example: column max 80 with count 1, and the cell changes from 80 to 60. The count drops to
    // 0 and 60 does not raise it, so the loop below rescans for the new widest.
    if (width >= 0 && width == fColMaxWidth[c]) --fColMaxCount[c];
    width = CellWidth(c, r, scratch);
    CountWidth(width, fColMaxWidth[c], fColMaxCount[c]);
  }
  fPendingWidths.clear();
  std::vector<int64_t> tailles(cols, CONST_COLON_MIN_SIZE);
  for (int32_t c = 0; c < cols; ++c) {
    if (fColMaxCount[c] <= 0) {
      // The widest cell went: find the widest among the widths kept.
      fColMaxWidth[c] = -1;
      fColMaxCount[c] = 0;
      for (const int32_t w : fCellWidth[c]) CountWidth(w, fColMaxWidth[c], fColMaxCount[c]);
    }
    tailles[c] = std::max<int64_t>(tailles[c], fColMaxWidth[c]);
  }
  ApplyColumnWidths(tailles);
}

void TMyStringGrid::ApplyColumnWidths(std::vector<int64_t>& tailles) {
  const int32_t cols = static_cast<int32_t>(tailles.size());
  const int32_t rows = GetRowCount();
  if (cols <= 0) return;
  // One scrollbar width is reserved when the rows exceed the visible rows plus the fixed rows.
  const int32_t ascenseur = rows > fGrid->GetVisibleRowCount() + GetFixedRows() ? 1 : 0;

  auto reste = [&](int64_t& sum) {
    sum = 0;
    for (int64_t t : tailles) sum += t;
    return static_cast<int64_t>(GetWidth()) - sum - ascenseur * CONST_ASCENSEUR_WIDTH_PIXEL -
           CONST_EPAISSEUR_BORDURE_DROITE_ET_GAUCHE - cols * CONST_EPAISSEUR_LIGNE_INTER_COLONNES;
  };
  int64_t sum = 0;
  int64_t resteARepartir = reste(sum);
  // Only a surplus is shared out, in proportion to each width; a shortfall leaves the widths as
  // they are. Example: 100 and 300 with 200 to spare gain 50 and 150.
  if (resteARepartir > 0) {
    for (int64_t& t : tailles)
      t += static_cast<int64_t>(std::trunc(static_cast<double>(t) / static_cast<double>(sum) *
                                           static_cast<double>(resteARepartir)));
    resteARepartir = reste(sum);
    // Truncation leaves a few pixels unassigned, and they go to the last column.
    if (resteARepartir > 0)
      tailles[cols - 1] =
          std::max<int64_t>(CONST_COLON_MIN_SIZE, tailles[cols - 1] + resteARepartir);
  }
  for (int32_t c = 0; c < cols; ++c)
    fGrid->SetColWidth(c, static_cast<int32_t>(std::min<int64_t>(tailles[c], INT32_MAX)));
}

void DrawCentredText(IGridCanvas& Canvas, const TGridRect& Rect, const TGridCellFont& Font,
                     const std::string& Text) {
  Canvas.SetFontColor(Font.Color);
  Canvas.SetFontSize(Font.Size);
  Canvas.SetFontStyle(Font.Style);
  // Example: Left 10, Right 110 and a text width of 40 give x = 40, centring the text in the
  // rectangle.
  const double x = (static_cast<double>(Rect.Left) + Rect.Right - Canvas.TextWidth(Text)) * 0.5;
  const double y = (static_cast<double>(Rect.Top) + Rect.Bottom - Canvas.TextHeight(Text)) * 0.5;
  Canvas.TextRect(Rect, static_cast<int32_t>(std::trunc(x)), static_cast<int32_t>(std::trunc(y)),
                  Text);
}
