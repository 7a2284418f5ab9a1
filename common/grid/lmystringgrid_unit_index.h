// TGridColumnIndex: a copy of the data texts of one grid column, laid end to end, with lookups
// that give exactly the answers of a walk from the top (first row equal, rows beginning with,
// rows containing). Built from a grid whose texts then stay unchanged; the grid wrapper
// decides when it is stale (lmystringgrid_unit_index.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TGridColumnIndex {
 public:
  // Revision: the widget's text revision the texts were read at; FirstRow the first data row.
  TGridColumnIndex(uint64_t Revision, int32_t FirstRow, int32_t RowCount)
      : fRevision(Revision), fFirstRow(FirstRow), fRowCount(RowCount), fStarts(1, 0) {}

  // The texts of the data rows, in order (AddText once per row, from FirstRow).
  void Reserve(size_t Rows, size_t Bytes);
  void AddText(std::string_view Text);

  bool Matches(uint64_t Revision, int32_t FirstRow, int32_t RowCount) const {
    return Revision == fRevision && FirstRow == fFirstRow && RowCount == fRowCount;
  }

  int32_t FirstRowEqual(std::string_view Val) const;
  std::vector<int32_t> RowsBeginningWith(std::string_view Val) const;
  std::vector<int32_t> RowsContaining(std::string_view Val, int32_t MaxRows) const;

 private:
  struct TViewHash {
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  size_t Rows() const { return fStarts.size() - 1; }
  std::string_view Text(size_t i) const {
    return std::string_view(fText).substr(fStarts[i], fStarts[i + 1] - fStarts[i]);
  }

  uint64_t fRevision;
  int32_t fFirstRow;
  int32_t fRowCount;
  std::string fText;            // every data text, one after the other
  std::vector<size_t> fStarts;  // where each text starts, then the end of the last
  // Built at their first use: the first row of each text, and the rows in text order.
  mutable std::unordered_map<std::string_view, int32_t, TViewHash> fFirst;
  mutable bool fFirstBuilt = false;
  mutable std::vector<int32_t> fSorted;
  mutable bool fSortedBuilt = false;
  mutable int32_t fPrefixSearches = 0;  // the sorted order is made for the fourth one
};
