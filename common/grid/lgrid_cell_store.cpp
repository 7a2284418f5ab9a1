// The texts and column widths of a string grid, column by column.
#include "lgrid_cell_store.h"

std::string TGridCellStore::Get(int32_t ACol, int32_t ARow) const {
  const std::string* cell = Peek(ACol, ARow);
  return cell ? *cell : std::string();
}

const std::string* TGridCellStore::Peek(int32_t ACol, int32_t ARow) const {
  // Points into the column's deque. Inserting or deleting a row can invalidate it, so use it
  // before the next change of the grid's shape.
  return Contains(ACol, ARow) ? &fCells[ACol][ARow] : nullptr;
}

bool TGridCellStore::Set(int32_t ACol, int32_t ARow, std::string_view Value) {
  if (!Contains(ACol, ARow)) return false;
  std::string& cell = fCells[ACol][ARow];
  // An equal text is not rewritten, so the result tells the caller whether anything really
  // changed.
  if (cell == Value) return false;
  cell.assign(Value);
  return true;
}

std::vector<std::string> TGridCellStore::RowTexts(int32_t ARow) const {
  std::vector<std::string> row;
  if (ARow < 0 || ARow >= fRowCount) return row;
  row.reserve(fCells.size());
  // Every column holds exactly fRowCount entries, so the row checked above is valid in each.
  for (const auto& col : fCells) row.push_back(col[ARow]);
  return row;
}

void TGridCellStore::SetColCount(int32_t Value, int32_t Width) {
  const auto n = static_cast<size_t>(Value < 0 ? 0 : Value);
  // Added columns start with fRowCount empty cells, which keeps every column the same length.
  // Removed columns lose their widths with them.
  fCells.resize(n, std::deque<std::string>(fRowCount));
  fColWidths.resize(n, Width);
}

void TGridCellStore::SetRowCount(int32_t Value) {
  if (Value < 0) Value = 0;
  for (auto& col : fCells) {
    col.resize(Value);
    if (Value == 0) col.shrink_to_fit();
  }
  fRowCount = Value;
}

bool TGridCellStore::InsertRow(int32_t Index) {
  if (Index < 0 || Index > fRowCount) return false;
  // An Index equal to fRowCount appends an empty row at the bottom.
  for (auto& col : fCells) col.insert(col.begin() + Index, std::string());
  ++fRowCount;
  return true;
}

bool TGridCellStore::DeleteRow(int32_t Index) {
  if (Index < 0 || Index >= fRowCount) return false;
  for (auto& col : fCells) col.erase(col.begin() + Index);
  --fRowCount;
  return true;
}

int32_t TGridCellStore::ColWidth(int32_t ACol) const {
  return ACol >= 0 && ACol < ColCount() ? fColWidths[ACol] : 0;
}

bool TGridCellStore::SetColWidth(int32_t ACol, int32_t Value) {
  if (ACol < 0 || ACol >= ColCount() || fColWidths[ACol] == Value) return false;
  fColWidths[ACol] = Value;
  return true;
}
