// The texts and column widths of a string grid, column by column: what both grid widgets (the
// in-memory one of the tests and the Qt one) keep. A deque per column, so that rows come and
// go cheaply at both ends. Bounds are checked where the name says so; the rest is the
// widget's business.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class TGridCellStore {
 public:
  int32_t ColCount() const { return static_cast<int32_t>(fCells.size()); }
  int32_t RowCount() const { return fRowCount; }
  bool Contains(int32_t ACol, int32_t ARow) const {
    return ACol >= 0 && ACol < ColCount() && ARow >= 0 && ARow < fRowCount;
  }

  // The cell's text; empty outside the grid.
  std::string Get(int32_t ACol, int32_t ARow) const;
  // The cell's text in place; nullptr outside the grid.
  const std::string* Peek(int32_t ACol, int32_t ARow) const;
  // The cell inside the grid (unchecked), for the widget's own writes.
  std::string& At(int32_t ACol, int32_t ARow) { return fCells[ACol][ARow]; }
  // Writes a cell; true when its text changed (false outside the grid or when equal).
  bool Set(int32_t ACol, int32_t ARow, std::string_view Value);
  // The texts of a row, left to right; empty outside the grid.
  std::vector<std::string> RowTexts(int32_t ARow) const;

  // New columns are empty and Width wide; new rows empty. A store of no rows gives its memory
  // back.
  void SetColCount(int32_t Value, int32_t Width);
  void SetRowCount(int32_t Value);
  // An empty row before Index (0..RowCount()); false, nothing done, outside that.
  bool InsertRow(int32_t Index);
  // Row Index removed; false, nothing done, outside the grid.
  bool DeleteRow(int32_t Index);

  // The width of a column; 0 outside the grid.
  int32_t ColWidth(int32_t ACol) const;
  // Sets a column's width; false outside the grid or when unchanged.
  bool SetColWidth(int32_t ACol, int32_t Value);

 private:
  std::vector<std::deque<std::string>> fCells;  // [column][row]
  std::vector<int32_t> fColWidths;
  int32_t fRowCount = 0;
};
