// TMyStringGrid rows and whole-table operations: insertion and deletion with the cell
// attributes, clearing, loading from delimited text, and the finds.
#include <algorithm>
#include <memory>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"

namespace {

// Opens a slot at Pos in every column of a table: the entry at Pos is duplicated (the
// rows below move down); a column too short for Pos gets Fill up to and including Pos.
template <typename T>
void InsertTableRow(std::vector<TAttributeColumn<T>>& Table, size_t Pos, const T& Fill) {
  for (auto& col : Table) {
    if (Pos < col.size()) {
      const T copy = col[Pos];
      col.Insert(Pos, copy);
    } else {
      col.Resize(Pos + 1, Fill);
    }
  }
}

template <typename T>
void SetTableRow(std::vector<TAttributeColumn<T>>& Table, size_t Pos, const T& Value) {
  for (auto& col : Table)
    if (Pos < col.size()) col.Set(Pos, Value);
}

// Removes entry Pos from the columns FirstCol onwards.
template <typename T>
void DeleteTableRow(std::vector<TAttributeColumn<T>>& Table, size_t FirstCol, size_t Pos) {
  for (size_t c = FirstCol; c < Table.size(); ++c) {
    auto& col = Table[c];
    if (Pos < col.size()) col.Erase(Pos);
  }
}

}  // namespace

template <typename F>
void TMyStringGrid::EachAttributeTable(F&& Apply) {
  const TGridCellFont font = fGrid->GetFont();
  const uint8_t readOnly = fDefaultReadOnly ? 1 : 0;
  const uint8_t hidden = fDefaultHiddenChars ? 1 : 0;
  Apply(fGridBackColor, fDefaultBackColor);
  Apply(fGridFont, font);
  Apply(fGridTextMaxLength, fDefaultTextMaxLength);
  Apply(fGridMaxDecimalDigits, fDefaultMaxDecimalDigits);
  Apply(fGridReadOnly, readOnly);
  Apply(fGridHiddenChars, hidden);
  Apply(fGridAuthorizedChar, fDefaultAuthorizedChar);
  Apply(fGridDefaultValue, fDefaultTextValue);
  Apply(fGridMaxValue, fDefaultMaxValue);
  Apply(fGridMinValue, fDefaultMinValue);
  Apply(fGridColorConstraints, TColorConstraintList());
  Apply(fGridHints, fDefaultHint);
}

void TMyStringGrid::InsertEmptyLine(int32_t Pos, bool CopyFormats) {
  if (Pos < GetFixedRows() || Pos > GetRowCount()) {
    M->Error("TMyStringGrid.InsertEmptyLine: bad Row Position ", Pos);
    return;
  }
  // An appended row has no row at Pos to copy: it gets the default formats.
  const bool copy = CopyFormats && Pos < GetRowCount();
  CheckWidgetRevision();
  ForgetWidths();  // the rows move: measure afresh at the next AutoSize
  fGrid->InsertRow(Pos);
  NoteWidgetRevision();

  const size_t p = static_cast<size_t>(Pos);
  EachAttributeTable([p](auto& Table, const auto& Fill) { InsertTableRow(Table, p, Fill); });
  if (!copy)
    EachAttributeTable([p](auto& Table, const auto& Value) { SetTableRow(Table, p, Value); });
  NumeroterLignes();
}

void TMyStringGrid::DeleteLine(int32_t Pos) {
  if (Pos < GetFixedRows() || Pos > GetRowCount() - 1) {
    M->Error("TMyStringGrid.DeleteLine: bad Row Position ", Pos);
    return;
  }
  CheckWidgetRevision();
  ForgetWidths();
  fGrid->DeleteRow(Pos);
  NoteWidgetRevision();
  // The fixed columns keep their entries until the next resynchronisation.
  const size_t first = static_cast<size_t>(std::max(0, GetFixedCols()));
  const size_t p = static_cast<size_t>(Pos);
  EachAttributeTable([first, p](auto& Table, const auto&) { DeleteTableRow(Table, first, p); });
  SetRow(GetRow());
  NumeroterLignes();
}

void TMyStringGrid::Clear() {
  ForgetWidths();  // every data cell is written: measure afresh at the next AutoSize
  const int32_t cols = GetColCount();
  const int32_t rows = GetRowCount();
  for (int32_t c = GetFixedCols(); c < cols; ++c)
    for (int32_t r = GetFixedRows(); r < rows; ++r) SetAuthorityCell(c, r, std::string());
}

void TMyStringGrid::LoadLinesFromString(const std::string& AStr, char Sep,
                                        TProcedureCallback CallbackForTimerUpdate) {
  Clear();
  // The fields of FieldsToStringList(AStr, Sep, list, 1), as views: no text has no field, else
  // one field more than there are separators.
  std::vector<std::string_view> fields;
  if (!AStr.empty()) {
    fields.reserve(static_cast<size_t>(std::count(AStr.begin(), AStr.end(), Sep)) + 1);
    const std::string_view text(AStr);
    size_t start = 0;
    for (size_t p = text.find(Sep); p != std::string_view::npos; p = text.find(Sep, start)) {
      fields.push_back(text.substr(start, p - start));
      start = p + 1;
    }
    fields.push_back(text.substr(start));
  }
  const int64_t n = static_cast<int64_t>(fields.size());
  const int64_t w = static_cast<int64_t>(GetColCount()) - GetFixedCols();
  if (n == 0) {
    SetRowCount(GetFixedRows() + 1);
    return;
  }
  // No data column cannot hold any field: the same size error as a bad count.
  if (w <= 0 || n % w != 0) {
    M->Error("TMyStringGrid.LoadLinesFromString: ", n, " doit etre multiple de ", w);
    return;
  }
  const int64_t dataRows = std::max<int64_t>(1, n / w);
  if (dataRows + GetFixedRows() > INT32_MAX) {
    M->Error("TMyStringGrid.LoadLinesFromString: ", n, " doit etre multiple de ", w);
    return;
  }
  SetRowCount(GetFixedRows() + static_cast<int32_t>(dataRows));
  ForgetWidths();  // every data cell is written: measure afresh at the next AutoSize

  // Every field is loaded, w to a row; the callback runs after each row.
  const int32_t fixedCols = GetFixedCols();
  const int32_t cols = GetColCount();
  int32_t r = GetFixedRows();
  int64_t i = 0;
  if (!CallbackForTimerUpdate && CanWriteInBulk()) {
    BeginBulk();
    for (; i < n; ++r)
      for (int32_t c = fixedCols; c < cols; ++c) WriteInBulk(c, r, fields[i++]);
    EndBulk(fixedCols, cols, GetFixedRows(), r);
    return;
  }
  while (i < n) {
    for (int32_t c = fixedCols; c < cols && i < n; ++c) SetAuthorityCellView(c, r, fields[i++]);
    if (CallbackForTimerUpdate) CallbackForTimerUpdate();
    ++r;
  }
}

// ---- finds ----

bool TMyStringGrid::ColumnSearchable(int32_t ACol) const {
  if (ACol >= 0 && ACol < GetColCount()) return true;
  // Every row read would report the same bad column: report it once.
  if (GetFixedRows() < GetRowCount()) GetCell(ACol, GetFixedRows());
  return false;
}

template <typename Fn>
void TMyStringGrid::ForEachSearchedColumn(const std::string& TheField, Fn Search) const {
  int32_t c = -1;
  if (!TheField.empty()) c = GetColIndex(TheField);
  if (c != -1) {
    Search(c);
    return;
  }
  const int32_t cols = GetColCount();
  for (int32_t col = GetFixedCols(); col < cols; ++col) Search(col);
}

TPairInteger TMyStringGrid::FindFirstCell(const std::string& Val,
                                          const std::string& TheField) const {
  TPairInteger result{-1, -1};
  if (!TheField.empty()) {
    const int32_t c = GetColIndex(TheField);
    if (!ColumnSearchable(c)) return result;
    const int32_t r = FirstRowEqual(c, Val);
    return r >= 0 ? TPairInteger{c, r} : result;
  }
  const int32_t cols = GetColCount();
  for (int32_t c = GetFixedCols(); c < cols; ++c)
    if (const int32_t r = FirstRowEqual(c, Val); r >= 0) return {c, r};
  return result;
}

void TMyStringGrid::FindCellsBeginsBy(const std::string& Val, TGridResultList* AddToResultList,
                                      int32_t LocColIndex) const {
  if (!AddToResultList) {
    M->Error("Il faudt définir la liste résultats");
    return;
  }
  if (!ColumnSearchable(LocColIndex)) return;
  // BeginsBy: a non-empty cell that starts with a non-empty Val.
  if (Val.empty()) return;
  for (const int32_t r : RowsBeginningWith(LocColIndex, Val))
    AddToResultList->Add(std::make_unique<TPairOfIntInt>(LocColIndex, r));
}

void TMyStringGrid::FindCellsBeginsBy(const std::string& Val, TGridResultList* AddToResultList,
                                      const std::string& TheField) const {
  ForEachSearchedColumn(TheField, [&](int32_t c) { FindCellsBeginsBy(Val, AddToResultList, c); });
}

void TMyStringGrid::FindCellsContains(const std::string& Val, TGridResultList* AddToResultList,
                                      int32_t TheColIndex) const {
  if (!AddToResultList) {
    M->Error(
        "TMyStringGrid.FindCellsContains: Il faut définir la liste Resultats (AddToResultList)");
    return;
  }
  if (!ColumnSearchable(TheColIndex)) return;
  // MyStrPos: an empty Val is contained in no cell.
  if (Val.empty()) return;
  for (const int32_t r : RowsContaining(TheColIndex, Val, -1))
    AddToResultList->Add(std::make_unique<TPairOfIntInt>(TheColIndex, r));
}

void TMyStringGrid::FindCellsContains(const std::string& Val, TGridResultList* AddToResultList,
                                      const std::string& TheField) const {
  ForEachSearchedColumn(TheField, [&](int32_t c) { FindCellsContains(Val, AddToResultList, c); });
}

void TMyStringGrid::FindCellsContains(const std::vector<std::string>& Val,
                                      TGridResultList* AddToResultList, int32_t TheColIndex) const {
  if (!AddToResultList) {
    M->Error(
        "TMyStringGrid.FindCellsContains: Penser à définir la liste Resultats "
        "(AddToResultList)");
    return;
  }
  if (Val.empty()) return;
  if (!ColumnSearchable(TheColIndex)) return;
  const int32_t rows = GetRowCount();
  std::string scratch;
  for (int32_t r = GetFixedRows(); r < rows; ++r) {
    const std::string_view cell = CellText(TheColIndex, r, scratch);
    // MyStrPos: an empty word, or an empty cell, contains nothing.
    const bool all = std::all_of(Val.begin(), Val.end(), [&](const std::string& word) {
      return !word.empty() && !cell.empty() && cell.find(word) != std::string_view::npos;
    });
    if (all) AddToResultList->Add(std::make_unique<TPairOfIntInt>(TheColIndex, r));
  }
}

void TMyStringGrid::FindCellsContains(const std::vector<std::string>& Val,
                                      TGridResultList* AddToResultList,
                                      const std::string& TheField) const {
  ForEachSearchedColumn(TheField, [&](int32_t c) { FindCellsContains(Val, AddToResultList, c); });
}

void TMyStringGrid::FindCellsContains(const TStringList& Val, TGridResultList* AddToResultList,
                                      int32_t TheColIndex) const {
  FindCellsContains(Val.Items(), AddToResultList, TheColIndex);
}

void TMyStringGrid::FindCellsContains(const TStringList& Val, TGridResultList* AddToResultList,
                                      const std::string& TheField) const {
  FindCellsContains(Val.Items(), AddToResultList, TheField);
}
