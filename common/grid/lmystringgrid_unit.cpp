// TMyStringGrid: creation, resynchronisation of the attribute tables, cell reads and
// writes, column names, sizes, selection and line numbers.
#include "lmystringgrid_unit.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "ldatabase_unit.h"
#include "lmystringgrid_unit_index.h"
#include "ltrace_unit.h"

namespace {

// Resizes one table to Cols x Rows. Entries of new columns, and entries a column never had
// below the old row count, get NewColValue; rows added below the old row count copy the
// column's entry at FixedRows (when that entry existed before).
template <typename T>
void ResyncTable(std::vector<TAttributeColumn<T>>& Table, TAttributeStorage Storage, int32_t Cols,
                 int32_t Rows, int32_t FixedRows, const T& NewColValue, bool CopyFirstDataRow) {
  const size_t oldX = Table.size();
  // The old row count is read from column 0 alone. Another column shorter than it gets NewColValue
  // up to that count before any copy of the first data row.
  const size_t oldY = oldX > 0 ? Table[0].size() : 0;
  const size_t rows = static_cast<size_t>(std::max(0, Rows));
  const size_t fixedRows = static_cast<size_t>(std::max(0, FixedRows));
  // Added columns start empty in the wrapper's storage kind, and removed ones are dropped from the
  // right. The loop below then treats every added column as having had no rows.
  Table.resize(static_cast<size_t>(std::max(0, Cols)), TAttributeColumn<T>(Storage));
  for (size_t c = 0; c < Table.size(); ++c) {
    TAttributeColumn<T>& col = Table[c];
    const size_t oldLen = c < oldX ? col.size() : 0;
    // A column at least as long as wanted is only cut, or left as it is. No model row is involved.
    if (oldLen >= rows) {
      col.Resize(rows, NewColValue);
      continue;
    }
    // The first data row, row FixedRows, is copied only when the column already had it. Example: 3
    // columns of 5 rows with 1 fixed row, resized to 4 by 8: columns 0 to 2 give rows 5 to 7 the
    // value of their row 1, and column 3 gets NewColValue in all 8 rows.
    const bool copy = CopyFirstDataRow && fixedRows < oldLen;
    // The model is copy-initialised as a value of its own before the column is resized.
    const T model = copy ? col[fixedRows] : NewColValue;
    // Rows below the old row count of column 0 that this column never had, then the new rows.
    col.Resize(std::min(std::max(oldLen, oldY), rows), NewColValue);
    // Rows from the padded length up to Rows take the model, so new rows repeat the first data
    // row.
    col.Resize(rows, model);
  }
}

}  // namespace

TMyStringGrid::TMyStringGrid(IStringGridWidget* AGrid, TOnChangeEvent OnChangeProc,
                             TAttributeStorage Storage)
    : fGrid(AGrid), fStorage(Storage) {
  // The messenger M and the string manager SM are made ready first. The first resynchronisation,
  // run from Initialisation, can already report through M and cut texts through SM.
  EnsureMessenger();
  EnsureStringManager();
  Initialisation(std::move(OnChangeProc));
}

TMyStringGrid::~TMyStringGrid() {
  // Puts back the handlers the widget had before this wrapper, so the widget stops calling lambdas
  // that hold this object's address.
  RestoreHandlers();
}

void TMyStringGrid::Initialisation(TOnChangeEvent OnChangeProc) {
  InstallHandlers();
  fCallbackOnChange = std::move(OnChangeProc);

  // Every behaviour flag starts on except the darker-selection one. fMettreAJourFlag must be on
  // here, or the MettreAJour below would return at once and leave the tables unsized.
  fNumerotationFlag = fAutoSizeFlag = fOnChangeFlag = fUpdateColorsFlag = true;
  fMettreAJourFlag = fUpdateOldCellVal = fActivationSelectCell = fSensTri = true;
  fSelectedColorIsDarker = false;
  fColTri = 0;
  fOldCellVal.clear();
  fLastKeyPressedCell = {0, 0};

  fDefaultBackColor = CONST_DEFAULT_BACKGROUND_COLOR;
  fDefaultTextMaxLength = CONST_DEFAULT_TEXT_MAX_LENGTH;
  fDefaultMaxDecimalDigits = CONST_DEFAULT_MAX_DECIMAL_DIGIT;
  fDefaultReadOnly = CONST_DEFAULT_READ_ONLY;
  fDefaultHiddenChars = CONST_DEFAULT_HIDDEN_CHARS;
  fDefaultAuthorizedChar = CONST_DEFAULT_AUTHORIZED_CHAR;
  fDefaultTextValue = CONST_DEFAULT_TEXT_VALUE;
  fDefaultMaxValue = CONST_DEFAULT_MAX_VALUE;
  fDefaultMinValue = CONST_DEFAULT_MIN_VALUE;
  fDefaultHint = CONST_DEFAULT_HINT;
  fGridSelectedBackgroundColor = CONST_DEFAULT_SELECTED_BACKGROUND_COLOR;
  fGridFixedColor = CONST_DEFAULT_FIXED_COLOR;

  // Colours and column colour constraints are set up before MettreAJour, which sizes every table
  // to the widget, numbers the rows and applies the colours.
  InitColors();
  InitColColorConstraints();
  MettreAJour();
}

void TMyStringGrid::InstallHandlers() {
  TStringGridEvents& e = fGrid->Events();
  // The widget's handlers are saved whole before any is replaced, and RestoreHandlers puts this
  // copy back. Each new handler only forwards to this wrapper's method of the same name.
  fSaved = e;
  e.OnClick = [this] { OnClick(); };
  e.OnDblClick = [this] { OnDblClick(); };
  e.OnDrawCell = [this](int32_t c, int32_t r, const TGridRect& rect, TGridDrawState s,
                        IGridCanvas& canvas) { OnDrawCell(c, r, rect, s, canvas); };
  e.OnEnter = [this] { OnEnter(); };
  e.OnExit = [this] { OnExit(); };
  e.OnGetEditText = [this](int32_t c, int32_t r, std::string& v) { OnGetEditText(c, r, v); };
  e.OnSetEditText = [this](int32_t c, int32_t r, const std::string& v) { OnSetEditText(c, r, v); };
  e.OnKeyDown = [this](uint16_t& k, TShiftState s) { OnKeyDown(k, s); };
  e.OnKeyPress = [this](char& k) { OnKeyPress(k); };
  e.OnKeyUp = [this](uint16_t& k, TShiftState s) { OnKeyUp(k, s); };
  e.OnMouseDown = [this](TMouseButton b, TShiftState s, int32_t x, int32_t y) {
    OnMouseDown(b, s, x, y);
  };
  e.OnMouseMove = [this](TShiftState s, int32_t x, int32_t y) { OnMouseMove(s, x, y); };
  e.OnMouseUp = [this](TMouseButton b, TShiftState s, int32_t x, int32_t y) {
    OnMouseUp(b, s, x, y);
  };
  e.OnMouseWheelDown = [this](TShiftState s, int32_t x, int32_t y, bool& h) {
    OnMouseWheelDown(s, x, y, h);
  };
  e.OnMouseWheelUp = [this](TShiftState s, int32_t x, int32_t y, bool& h) {
    OnMouseWheelUp(s, x, y, h);
  };
  e.OnSelectCell = [this](int32_t c, int32_t r, bool& can) { OnSelectCell(c, r, can); };
}

void TMyStringGrid::RestoreHandlers() {
  // Assigns the whole event set, so any handler installed on the widget after this wrapper's is
  // dropped as well.
  fGrid->Events() = fSaved;
}

// ---- helpers ----

bool TMyStringGrid::InTables(int32_t ACol, int32_t ARow) const {
  // Bounds come from the background table, which each resync gives the same shape as the others.
  // Until the next resync this can differ from the widget's size, and attribute reads outside it
  // fall back to defaults.
  return ACol >= 0 && ACol < static_cast<int32_t>(fGridBackColor.size()) && ARow >= 0 &&
         ARow < static_cast<int32_t>(fGridBackColor[ACol].size());
}

bool TMyStringGrid::IsFixedCell(int32_t ACol, int32_t ARow) const {
  // A cell counts as fixed when either its column or its row lies in the fixed band.
  return ACol < GetFixedCols() || ARow < GetFixedRows();
}

int32_t TMyStringGrid::GetTableRowCount(int32_t ACol) const {
  if (ACol < 0 || ACol >= GetTableColCount()) return 0;
  return static_cast<int32_t>(fGridBackColor[ACol].size());
}

int64_t TMyStringGrid::GetTableStoredEntries(int32_t ACol) const {
  if (ACol < 0 || ACol >= GetTableColCount()) return 0;
  const size_t c = static_cast<size_t>(ACol);
  // Takes one count per attribute table of the column (twelve, column names aside), then sums them
  // in 64 bits.
  const size_t runs[] = {
      fGridBackColor[c].Runs(),        fGridFont[c].Runs(),
      fGridTextMaxLength[c].Runs(),    fGridMaxDecimalDigits[c].Runs(),
      fGridReadOnly[c].Runs(),         fGridHiddenChars[c].Runs(),
      fGridAuthorizedChar[c].Runs(),   fGridDefaultValue[c].Runs(),
      fGridMaxValue[c].Runs(),         fGridMinValue[c].Runs(),
      fGridColorConstraints[c].Runs(), fGridHints[c].Runs(),
  };
  int64_t sum = 0;
  for (const size_t n : runs) sum += static_cast<int64_t>(n);
  return sum;
}

std::string TMyStringGrid::LimitedText(int32_t Col, int32_t Row, const std::string& Value) const {
  if (!InTables(Col, Row)) return Value;
  // A limit of -1 means no limit. SetCellTextMaxLength turns anything below -1 into -1.
  const int32_t limit = fGridTextMaxLength[Col][Row];
  // Example: limit 3 and a 5-character text give SM->MyStrCopy(Value, 1, 3), while a 3-character
  // text comes back unchanged. The size is compared as a signed 64-bit number.
  if (limit != -1 && limit < static_cast<int64_t>(Value.size()))
    return SM->MyStrCopy(Value, 1, limit);
  return Value;
}

std::string_view TMyStringGrid::LimitedText(int32_t Col, int32_t Row, std::string_view Value,
                                            std::string& Scratch) const {
  if (!InTables(Col, Row)) return Value;
  const int32_t limit = fGridTextMaxLength[Col][Row];
  if (limit != -1 && limit < static_cast<int64_t>(Value.size())) {
    // The cut text lives in the caller's Scratch, so the view holds only while Scratch is neither
    // changed nor destroyed. An uncut text comes back as the caller's own view, with no copy.
    Scratch = SM->MyStrCopy(std::string(Value), 1, limit);
    return Scratch;
  }
  return Value;
}

std::string_view TMyStringGrid::CellText(int32_t Col, int32_t Row, std::string& Scratch) const {
  // The widget's storage is read in place when it offers it. Only otherwise is the text copied
  // into Scratch, which must then outlive the returned view.
  if (const std::string* text = fGrid->PeekCells(Col, Row)) return *text;
  Scratch = fGrid->GetCells(Col, Row);
  return Scratch;
}

// ---- resynchronisation ----

void TMyStringGrid::MettreAJour() {
  Resynchronise(0);
}

bool TMyStringGrid::TablesMatch(int32_t Cols, int32_t Rows) const {
  // Every table changes shape with the others: the background table stands for all.
  if (Cols < 0 || fGridBackColor.size() != static_cast<size_t>(Cols) ||
      fColNames.size() != static_cast<size_t>(Cols))
    return false;
  // Negative Rows count as 0 rows, as ResyncTable sizes them.
  for (const auto& col : fGridBackColor)
    if (col.size() != static_cast<size_t>(std::max(0, Rows))) return false;
  return true;
}

void TMyStringGrid::Resynchronise(int32_t FromRow) {
  // With fMettreAJourFlag off nothing is resized. The tables can then lag behind the widget, and
  // InTables limits which cells attribute reads and writes reach.
  if (!fMettreAJourFlag) return;
  // Runs before anything is read. If the widget's texts were changed by someone else, the
  // line-number mark and tracked widths are dropped, and the incremental path below relies on
  // that.
  CheckWidgetRevision();
  const int32_t cols = GetColCount();
  const int32_t rows = GetRowCount();
  const int32_t fr = GetFixedRows();
  // The widget's current font and editing option give the values of new cells. With editing off,
  // new cells are read-only (1).
  const TGridCellFont font = fGrid->GetFont();
  const uint8_t readOnly = fGrid->GetEditingOption() ? 0 : 1;

  ResyncTable(fGridBackColor, fStorage, cols, rows, fr, fDefaultBackColor, true);
  // Fonts are not copied from the first data row: new rows get the widget's font.
  ResyncTable(fGridFont, fStorage, cols, rows, fr, font, false);
  ResyncTable(fGridTextMaxLength, fStorage, cols, rows, fr, int32_t{-1}, true);
  ResyncTable(fGridMaxDecimalDigits, fStorage, cols, rows, fr, int32_t{-1}, true);
  ResyncTable(fGridReadOnly, fStorage, cols, rows, fr, readOnly, true);
  ResyncTable(fGridHiddenChars, fStorage, cols, rows, fr, uint8_t{0}, true);
  ResyncTable(fGridAuthorizedChar, fStorage, cols, rows, fr, fDefaultAuthorizedChar, true);
  ResyncTable(fGridDefaultValue, fStorage, cols, rows, fr, std::string(), true);
  ResyncTable(fGridMaxValue, fStorage, cols, rows, fr, 0.0, true);
  ResyncTable(fGridMinValue, fStorage, cols, rows, fr, 0.0, true);
  ResyncTable(fGridColorConstraints, fStorage, cols, rows, fr, TColorConstraintList(), true);
  ResyncTable(fGridHints, fStorage, cols, rows, fr, fDefaultHint, true);
  // Column names are resized like the tables: new names are empty, and a shrink drops the last
  // ones.
  fColNames.resize(static_cast<size_t>(std::max(0, cols)));

  // A FromRow of 0 or below asks for the full pass over every row.
  if (FromRow <= 0) {
    NumeroterLignes();
    InitColors();
    ExecuteColorConstraints();
    AutoSize();
    return;
  }
  // The rows kept already hold their numbers (up to fNumberedRows), default backgrounds
  // (unless fBackColorsDirty) and, without any constraint, default hints: only the rows
  // from FromRow on need the work, in the same order as the full pass.
  NumberRowsFrom(std::max(1, fNumberedRows));
  // A changed default background (fBackColorsDirty), or constraints in use, send every cell
  // through InitColors, as the full pass does.
  if (fBackColorsDirty || fConstraintsUsed) {
    InitColors();
  } else if (fUpdateColorsFlag) {
    // Otherwise only the rows from FromRow to each column's end get the default background.
    for (auto& col : fGridBackColor)
      col.Assign(static_cast<size_t>(FromRow), col.size(), fDefaultBackColor);
  }
  if (fConstraintsUsed) {
    ExecuteColorConstraints();
  } else if (fUpdateColorsFlag) {
    // Without any constraint the evaluation only gives each data cell the default hint.
    ResetDataHints(0, cols, FromRow, rows);
  }
  AutoSizeFromTrackedWidths();
}

void TMyStringGrid::Refresh() {
  MettreAJour();
  fGrid->Repaint();
}

// ---- cells ----

std::string TMyStringGrid::GetCell(int32_t Col, int32_t Row) const {
  // Bounds are those of the widget, not of the attribute tables. Out of range, the caller gets an
  // empty text and M gets a warning.
  if (Col >= 0 && Col < GetColCount() && Row >= 0 && Row < GetRowCount())
    return fGrid->GetCells(Col, Row);
  M->Warning("TMyStringGrid.GetCell: bad col row : ", Col, Row);
  return std::string();
}

void TMyStringGrid::SetCell(int32_t Col, int32_t Row, const std::string& Value) {
  if (Col < 0 || Col >= GetColCount() || Row < 0 || Row >= GetRowCount()) {
    M->Error("TMyStringGrid.SetCell:bad col row : ", Col, Row);
    return;
  }
  // The text is cut to the cell's maximum length before the read-only test. A read-only cell is
  // then left untouched, with a warning.
  const std::string text = LimitedText(Col, Row, Value);
  // Read-only is only known inside the tables, so a cell the tables do not reach yet is written.
  if (InTables(Col, Row) && fGridReadOnly[Col][Row]) {
    M->Warning("TMyStringGrid.SetCell:Trying to write in a read-only cell " + std::to_string(Col) +
               " " + std::to_string(Row));
    return;
  }
  // The revision is checked before the write, not after. Checked afterwards, this wrapper's own
  // change would look foreign and wipe the line-number mark and the widths.
  NoteCellWrite(Col, Row);
  fGrid->SetCells(Col, Row, text);
  // Records the revision this write produced, so the next check sees no foreign change.
  NoteWidgetRevision();
  // Only the written cell gets its colour reset and its constraints run again.
  InitColors(Col, Row);
  ExecuteColorConstraints(Col, Row);
}

void TMyStringGrid::SetAuthorityCell(int32_t Col, int32_t Row, const std::string& Value) {
  SetAuthorityCellView(Col, Row, Value);
}

void TMyStringGrid::SetAuthorityCellView(int32_t Col, int32_t Row, std::string_view Value) {
  // Held false for the whole write, then set to true afterwards whatever it was before.
  fUpdateOldCellVal = false;
  // An authority write skips the read-only test. Bad coordinates are reported through M and
  // nothing is written, yet the colour steps below still run with those coordinates.
  if (CheckBornes(Col, Row, true)) {
    NoteCellWrite(Col, Row);
    std::string scratch;
    fGrid->SetCellsView(Col, Row, LimitedText(Col, Row, Value, scratch));
    NoteWidgetRevision();
  }
  InitColors(Col, Row);
  ExecuteColorConstraints(Col, Row);
  fUpdateOldCellVal = true;
}

// Bulk writes need run storage, no constraint, and tables of the widget's shape. EndBulk's
// unchecked indexing relies on that last condition.
bool TMyStringGrid::CanWriteInBulk() const {
  // The per-cell storage keeps the cell-by-cell writes too: it is the reference.
  return fStorage == TAttributeStorage::Runs && !fConstraintsUsed &&
         TablesMatch(GetColCount(), GetRowCount());
}

void TMyStringGrid::BeginBulk() {
  // The revision is checked once for the whole batch. WriteInBulk never checks it, and EndBulk
  // records it at the end.
  CheckWidgetRevision();
}

void TMyStringGrid::WriteInBulk(int32_t Col, int32_t Row, std::string_view Value) {
  // No revision check: only this writer changes the widget.
  NoteCellWritten(Col, Row);
  // No read-only test, colour reset or constraint run per cell: EndBulk handles the colours of the
  // whole range at once.
  std::string scratch;
  fGrid->SetCellsView(Col, Row, LimitedText(Col, Row, Value, scratch));
}

void TMyStringGrid::EndBulk(int32_t FromCol, int32_t ToCol, int32_t FromRow, int32_t ToRow) {
  // The revision after all of the batch's writes is recorded here, once.
  NoteWidgetRevision();
  fUpdateOldCellVal = true;
  // Ranges are half-open: columns FromCol to ToCol-1 and rows FromRow to ToRow-1. An empty row
  // range, or colour updates turned off, leaves backgrounds and hints as they were.
  if (!fUpdateColorsFlag || FromRow >= ToRow) return;
  // Each write resets its cell's background and, without constraints, a data cell's hint.
  for (int32_t c = FromCol; c < ToCol; ++c)
    fGridBackColor[static_cast<size_t>(c)].Assign(static_cast<size_t>(FromRow),
                                                  static_cast<size_t>(ToRow), fDefaultBackColor);
  ResetDataHints(FromCol, ToCol, FromRow, ToRow);
}

void TMyStringGrid::ResetDataHints(int32_t FromCol, int32_t ToCol, int32_t FromRow, int32_t ToRow) {
  // Fixed rows and fixed columns keep their hints. Example: with 1 fixed row and 1 fixed column,
  // FromCol 0, ToCol 3, FromRow 0 and ToRow 5 reset columns 1 and 2 in rows 1 to 4.
  const size_t from = static_cast<size_t>(std::max(FromRow, GetFixedRows()));
  for (int32_t c = std::max(FromCol, GetFixedCols()); c < ToCol; ++c)
    fGridHints[static_cast<size_t>(c)].Assign(from, static_cast<size_t>(ToRow), fDefaultHint);
}

bool TMyStringGrid::CheckBornes(int32_t ACol, int32_t ARow, bool ShowAlertIfNotGood) const {
  bool good = true;
  // With no column, or no row, the last index is -1, so every coordinate fails. Both tests always
  // run, so a bad column and a bad row each get their own message.
  const int32_t lastCol = GetColCount() - 1;
  const int32_t lastRow = GetRowCount() - 1;
  if (ACol < 0 || ACol > lastCol) {
    good = false;
    if (ShowAlertIfNotGood)
      M->Error("le numero de colonne", ACol, "doit etre compris entre 0 et", lastCol);
  }
  if (ARow < 0 || ARow > lastRow) {
    good = false;
    if (ShowAlertIfNotGood)
      M->Error("le numero de ligne", ARow, "doit etre compris entre 0 et", lastRow);
  }
  return good;
}

void TMyStringGrid::SetReadOnly(int32_t ACol, bool ReadOnlyOrNotReadOnly) {
  // Bounded by the read-only table, not by the widget. The whole column is set, fixed rows
  // included.
  if (ACol < 0 || ACol >= static_cast<int32_t>(fGridReadOnly.size())) return;
  fGridReadOnly[ACol].Fill(ReadOnlyOrNotReadOnly ? 1 : 0);
}

// ---- column names ----

void TMyStringGrid::SetTitles(const std::string& TheTitres) {
  // Titles cover only the non-fixed columns: with 1 fixed column and 4 columns, the text must have
  // 3 fields. Any other count refuses the whole text with an error.
  const int32_t n = SM->FieldCount(TheTitres, ';');
  // After a resync, fColNames has one entry per widget column, so it stands for the column count.
  if (static_cast<int64_t>(n) + GetFixedCols() != static_cast<int64_t>(fColNames.size())) {
    M->Error("TMyStringGrid.setTitles : donnees de titre pas a la bonne taille");
    return;
  }
  std::vector<std::string> titles;
  SM->FieldsToStringList(TheTitres, ';', &titles, 1);
  const int32_t fixedCols = GetFixedCols();
  // Stops at the shorter of the counted fields and the filled list, so the loop never reads past
  // the list.
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(titles.size()); ++i)
    SetColName(fixedCols + i, titles[i]);
}

void TMyStringGrid::SetColName(int32_t Col, const std::string& Value) {
  if (Col < 0 || Col >= static_cast<int32_t>(fColNames.size())) {
    M->Error("TMyStringGrid.SetColName: trying to access a bad col");
    return;
  }
  // The name and the text of row 0 are set together. Row 0 is written as an authority write, so a
  // read-only title cell still changes.
  fColNames[Col] = Value;
  SetAuthorityCell(Col, 0, Value);
}

std::string TMyStringGrid::GetColName(int32_t Col) const {
  if (Col < 0 || Col >= static_cast<int32_t>(fColNames.size())) return std::string();
  return fColNames[Col];
}

int32_t TMyStringGrid::FindColIndex(const std::string& AColName) const {
  // When names repeat, the first column with that name wins. Unnamed columns hold empty names, so
  // an empty AColName finds the first of them.
  for (size_t i = 0; i < fColNames.size(); ++i)
    if (fColNames[i] == AColName) return static_cast<int32_t>(i);
  return -1;
}

int32_t TMyStringGrid::GetColIndex(const std::string& AColName) const {
  // A missing name gives -1 after an error. The FromColName methods pass it on: GetCell then warns
  // and returns an empty text, and both setters report a bad column again.
  const int32_t c = FindColIndex(AColName);
  if (c == -1) M->Error("TMyStringGrid.GetColIndex : colonne n'existe pas : " + AColName);
  return c;
}

std::string TMyStringGrid::GetCellFromColName(const std::string& Col, int32_t Row) const {
  return GetCell(GetColIndex(Col), Row);
}

void TMyStringGrid::SetCellFromColName(const std::string& Col, int32_t Row,
                                       const std::string& Value) {
  SetCell(GetColIndex(Col), Row, Value);
}

void TMyStringGrid::SetAuthorityCellFromColName(const std::string& Col, int32_t Row,
                                                const std::string& Value) {
  SetAuthorityCell(GetColIndex(Col), Row, Value);
}

// ---- sizes and selection ----

void TMyStringGrid::MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const {
  fGrid->MouseToCell(X, Y, ACol, ARow);
}

void TMyStringGrid::SetWidth(int32_t Value) {
  fGrid->SetWidth(Value);
  AutoSize();
}

void TMyStringGrid::SetHeight(int32_t Value) {
  fGrid->SetHeight(Value);
  AutoSize();
}

void TMyStringGrid::SetRowCount(int32_t Value) {
  // At least one row must remain below the fixed rows: with 1 fixed row, Value must be 2 or more.
  if (Value <= GetFixedRows()) {
    M->Error("TMyStringGrid.SetRowCount : impossible de supprimer la premiere ligne");
    return;
  }
  const int32_t oldRows = GetRowCount();
  // An unchanged count does nothing, not even a resync.
  if (Value == oldRows) return;
  CheckWidgetRevision();
  // Tables in step with the widget need only the rows added or removed. Without any column
  // the numbering reports every row: the full pass gives those reports.
  const bool inStep = GetColCount() > 0 && TablesMatch(GetColCount(), oldRows);
  // fActivationSelectCell stays false only while the widget changes its row count.
  fActivationSelectCell = false;
  fGrid->SetRowCount(Value);
  fActivationSelectCell = true;
  // Records any revision the row change produced, so the check in Resynchronise does not take it
  // for a foreign change.
  NoteWidgetRevision();
  // Read back from the widget rather than assumed to equal Value.
  const int32_t newRows = GetRowCount();
  TrackRowCountChange(oldRows, newRows);
  // Only the rows from the smaller count on are redone. Growing from 10 to 15 rows redoes rows 10
  // to 14. Shrinking from 10 to 6 passes 6, so no remaining row is renumbered.
  Resynchronise(inStep ? std::min(oldRows, newRows) : 0);
}

void TMyStringGrid::SetColCount(int32_t Value) {
  // Any other count forgets the tracked widths and resyncs every row.
  if (Value == GetColCount()) return;
  CheckWidgetRevision();
  fActivationSelectCell = false;
  fGrid->SetColCount(Value);
  fActivationSelectCell = true;
  NoteWidgetRevision();
  ForgetWidths();
  MettreAJour();
}

void TMyStringGrid::SetFixedCols(int32_t Value) {
  fGrid->SetFixedCols(Value);
  // Read back after setting, so the columns marked are those the widget keeps as fixed. Only
  // columns inside the read-only table are marked, and columns that stop being fixed keep their
  // mark.
  const int32_t fixedCols = GetFixedCols();
  for (int32_t i = 0; i < fixedCols; ++i) SetReadOnly(i, true);
}

void TMyStringGrid::SetRow(int32_t Value) {
  const int32_t rows = GetRowCount();
  // Out of range warns and clamps into the grid: with 5 rows, -2 gives 0 and 9 gives 4. An empty
  // grid is left as it is.
  if (Value < 0 || Value >= rows) {
    M->Warning("TMyStringGrid.SetRow : Bad new Row : ", Value);
    if (rows <= 0) return;
    Value = std::clamp(Value, 0, rows - 1);
  }
  const int32_t oldRow = GetRow();
  // The current cell's text is saved as the old value before moving, through GetCell with its own
  // bounds warning.
  SetOldCellVal(GetCell(GetCol(), GetRow()));
  fGrid->SetRow(Value);
  // The editor is closed only when the row really changes.
  if (Value != oldRow) fGrid->SetEditorMode(false);
}

void TMyStringGrid::SetTopRow(int32_t Value) {
  // Out-of-range top rows, fixed ones included, are ignored without a message.
  if (Value >= GetFixedRows() && Value <= GetRowCount() - 1) fGrid->SetTopRow(Value);
}

// ---- line numbers ----

void TMyStringGrid::NumeroterLignes() {
  NumberRowsFrom(1);
}

void TMyStringGrid::NumberRowsFrom(int32_t FirstRow) {
  if (!fNumerotationFlag) return;
  fActivationSelectCell = false;
  const int32_t rows = GetRowCount();
  // Row 0 holds the titles and is never numbered.
  const int32_t first = std::max(1, FirstRow);
  // The bulk path runs only when CanWriteInBulk holds, which also keeps EndBulk's indexing of
  // column 0 valid. Otherwise each row goes through an authority write with its own colour work.
  if (GetColCount() > 0 && first < rows && CanWriteInBulk()) {
    BeginBulk();
    // Sixteen bytes hold any 32-bit number in decimal, which is at most 11 characters, so the
    // conversion cannot run out of room and its error code is not read.
    char digits[16];
    for (int32_t r = first; r < rows; ++r) {
      const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, r);
      WriteInBulk(0, r, std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    EndBulk(0, 1, first, rows);
  } else {
    for (int32_t r = first; r < rows; ++r) SetAuthorityCell(0, r, std::to_string(r));
  }
  // As after the authority write of row 1, when only later rows (or none) were written.
  if (rows > 1) fUpdateOldCellVal = true;
  fActivationSelectCell = true;
  // Every row is now numbered, so the next incremental resync starts after the last one.
  fNumberedRows = std::max(0, rows);
}

void TMyStringGrid::SetNumerotationFlag(bool Value) {
  fNumerotationFlag = Value;
  // Dropping the mark makes the next resync renumber from row 1, whatever was numbered before.
  fNumberedRows = 0;
}

void TMyStringGrid::SetDefaultBackColor(TColor Value) {
  // Only a real change marks the backgrounds dirty, which sends the next incremental resync
  // through InitColors for every cell.
  if (Value != fDefaultBackColor) fBackColorsDirty = true;
  fDefaultBackColor = Value;
}

// ---- upkeep of the state derived from the texts ----

void TMyStringGrid::CheckWidgetRevision() {
  const uint64_t revision = fGrid->GetTextRevision();
  // A revision equal to the one this wrapper last recorded means nobody else changed the texts.
  if (revision == fKnownRevision) return;
  fKnownRevision = revision;
  // Someone else changed the texts, so the next resync renumbers from row 1 and the tracked widths
  // are forgotten.
  fNumberedRows = 0;
  ForgetWidths();
}

void TMyStringGrid::NoteWidgetRevision() {
  fKnownRevision = fGrid->GetTextRevision();
}

void TMyStringGrid::NoteCellWrite(int32_t Col, int32_t Row) {
  CheckWidgetRevision();
  NoteCellWritten(Col, Row);
}

void TMyStringGrid::NoteCellWritten(int32_t Col, int32_t Row) {
  // A write to column 0 at a numbered row lowers the mark to that row, so the next incremental
  // resync renumbers from it. With 10 rows numbered, writing cell (0, 4) gets rows 4 onward
  // renumbered.
  if (Col == 0 && Row >= 0 && Row < fNumberedRows) fNumberedRows = Row;
  // The cell is queued only while the tracked widths are valid.
  if (fWidthsValid) QueueWidth(Col, Row);
}

// ---- per-cell attributes ----

TColor TMyStringGrid::GetBackgroundColor(int32_t ACol, int32_t ARow) const {
  // Outside the tables, each reader falls back to a default: the wrapper's default background, the
  // widget's font, not read-only, CONST_DEFAULT_TEXT_MAX_LENGTH, the default authorized
  // characters, an empty hint and no constraint.
  return InTables(ACol, ARow) ? fGridBackColor[ACol][ARow] : fDefaultBackColor;
}

TGridCellFont TMyStringGrid::GetCellFont(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) ? fGridFont[ACol][ARow] : fGrid->GetFont();
}

bool TMyStringGrid::GetCellReadOnly(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) && fGridReadOnly[ACol][ARow] != 0;
}

void TMyStringGrid::SetCellReadOnly(int32_t ACol, int32_t ARow, bool Value) {
  // Setters outside the tables do nothing and report nothing.
  if (InTables(ACol, ARow)) fGridReadOnly[ACol].Set(ARow, Value ? 1 : 0);
}

int32_t TMyStringGrid::GetCellTextMaxLength(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) ? fGridTextMaxLength[ACol][ARow] : CONST_DEFAULT_TEXT_MAX_LENGTH;
}

void TMyStringGrid::SetCellTextMaxLength(int32_t ACol, int32_t ARow, int32_t Value) {
  if (!InTables(ACol, ARow)) return;
  // Anything below -1 becomes -1, meaning no limit.
  fGridTextMaxLength[ACol].Set(ARow, Value < -1 ? -1 : Value);
  // A line number written again may now be cut.
  if (ACol == 0 && ARow < fNumberedRows) fNumberedRows = ARow;
}

std::string TMyStringGrid::GetCellAuthorizedChar(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) ? fGridAuthorizedChar[ACol][ARow] : fDefaultAuthorizedChar;
}

void TMyStringGrid::SetCellAuthorizedChar(int32_t ACol, int32_t ARow, const std::string& Value) {
  if (InTables(ACol, ARow)) fGridAuthorizedChar[ACol].Set(ARow, Value);
}

std::string TMyStringGrid::GetCellHint(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) ? fGridHints[ACol][ARow] : std::string();
}

int32_t TMyStringGrid::GetColorConstraintCount(int32_t ACol, int32_t ARow) const {
  return InTables(ACol, ARow) ? static_cast<int32_t>(fGridColorConstraints[ACol][ARow].size()) : 0;
}

// ---- comparison of two wrappers' tables ----

namespace {

std::string Describe(const TGridCellFont& f) {
  // Fonts are compared by colour, size and style only.
  return std::to_string(f.Color) + "/" + std::to_string(f.Size) + "/" + std::to_string(f.Style);
}
std::string Describe(const TColorConstraintList& l) {
  // Constraint lists are compared by their count, then by each entry's type, colour and hint.
  std::string out = std::to_string(l.size());
  for (const auto& k : l)
    out += "/" + std::to_string(static_cast<int32_t>(k.TheTypeSimple)) + "," +
           std::to_string(k.TheColor) + "," + k.TheHint;
  return out;
}
// uint8_t has its own overload so that it prints as a number; streamed directly, it would print as
// a character.
std::string Describe(uint8_t v) {
  return std::to_string(v);
}
std::string Describe(double v) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so even a tiny difference
  // is reported.
  out.precision(17);
  out << v;
  return out.str();
}
template <typename T>
std::string Describe(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

template <typename Table>
std::string TableDifference(const char* Name, const Table& A, const Table& B) {
  // Checks run in order: the column count, each column's row count, then the values column by
  // column and row by row. The first mismatch comes back as its place with both descriptions, and
  // an empty string means the tables are equal.
  if (A.size() != B.size())
    return std::string(Name) + ": " + std::to_string(A.size()) + " / " + std::to_string(B.size()) +
           " columns";
  for (size_t c = 0; c < A.size(); ++c) {
    if (A[c].size() != B[c].size())
      return std::string(Name) + "[" + std::to_string(c) + "]: " + std::to_string(A[c].size()) +
             " / " + std::to_string(B[c].size()) + " rows";
    for (size_t r = 0; r < A[c].size(); ++r) {
      const std::string a = Describe(A[c][r]);
      const std::string b = Describe(B[c][r]);
      if (a != b)
        return std::string(Name) + "[" + std::to_string(c) + "][" + std::to_string(r) + "]: " + a +
               " / " + b;
    }
  }
  return std::string();
}

}  // namespace

std::string TMyStringGrid::FirstAttributeDifference(const TMyStringGrid& Other) const {
  // Every table is compared before any result is read, and the first difference in this order is
  // returned. Column names are passed as a one-column table, so a count mismatch reads as
  // "fColNames[0]: n / m rows".
  const std::string diffs[] = {
      TableDifference("fGridBackColor", fGridBackColor, Other.fGridBackColor),
      TableDifference("fGridFont", fGridFont, Other.fGridFont),
      TableDifference("fGridTextMaxLength", fGridTextMaxLength, Other.fGridTextMaxLength),
      TableDifference("fGridMaxDecimalDigits", fGridMaxDecimalDigits, Other.fGridMaxDecimalDigits),
      TableDifference("fGridReadOnly", fGridReadOnly, Other.fGridReadOnly),
      TableDifference("fGridHiddenChars", fGridHiddenChars, Other.fGridHiddenChars),
      TableDifference("fGridAuthorizedChar", fGridAuthorizedChar, Other.fGridAuthorizedChar),
      TableDifference("fGridDefaultValue", fGridDefaultValue, Other.fGridDefaultValue),
      TableDifference("fGridMaxValue", fGridMaxValue, Other.fGridMaxValue),
      TableDifference("fGridMinValue", fGridMinValue, Other.fGridMinValue),
      TableDifference("fGridColorConstraints", fGridColorConstraints, Other.fGridColorConstraints),
      TableDifference("fGridHints", fGridHints, Other.fGridHints),
      TableDifference("fColNames", std::vector<std::vector<std::string>>{fColNames},
                      std::vector<std::vector<std::string>>{Other.fColNames}),
  };
  for (const auto& d : diffs)
    if (!d.empty()) return d;
  return std::string();
}
