// What both grid widgets (the in-memory one and the Qt one) share over the string-grid seam:
// their texts in a TGridCellStore, their fixed rows and columns and their current cell, read
// the same way. Each widget writes them its own way (the Qt one also tells its view).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lgrid_cell_store.h"
#include "lmystringgrid_widget.h"

class TStoredStringGrid : public IStringGridWidget {
 public:
  std::string GetCells(int32_t ACol, int32_t ARow) const override { return fStore.Get(ACol, ARow); }
  void SetCells(int32_t ACol, int32_t ARow, const std::string& Value) override {
    SetCellsView(ACol, ARow, Value);
  }
  std::vector<std::string> GetRowTexts(int32_t ARow) const override {
    return fStore.RowTexts(ARow);
  }
  const std::string* PeekCells(int32_t ACol, int32_t ARow) const override {
    return fStore.Peek(ACol, ARow);
  }
  int32_t GetColCount() const override { return fStore.ColCount(); }
  int32_t GetRowCount() const override { return fStore.RowCount(); }
  // Counts every change of a text, every row inserted or deleted and every change of the row
  // or column count.
  uint64_t GetTextRevision() const override { return fRevision; }
  int32_t GetFixedCols() const override { return fFixedCols; }
  int32_t GetFixedRows() const override { return fFixedRows; }
  int32_t GetCol() const override { return fCol; }
  int32_t GetRow() const override { return fRow; }

 protected:
  TGridCellStore fStore;  // the texts and column widths
  uint64_t fRevision = 0;
  int32_t fFixedCols = 0;
  int32_t fFixedRows = 0;
  int32_t fCol = 0;
  int32_t fRow = 0;
};
