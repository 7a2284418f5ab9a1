// Column lookups of TMyStringGrid: a walk from the top over the widget's texts, or, for a
// column searched again with its texts unchanged, an index of a copy of those texts that
// gives the same rows in the same order.
#include "lmystringgrid_unit_index.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "lmystringgrid_unit.h"

// ---- the index ----

void TGridColumnIndex::Reserve(size_t Rows, size_t Bytes) {
  fStarts.reserve(Rows + 1);
  fText.reserve(Bytes);
}

void TGridColumnIndex::AddText(std::string_view Text) {
  fText.append(Text);
  fStarts.push_back(fText.size());
}

int32_t TGridColumnIndex::FirstRowEqual(std::string_view Val) const {
  if (!fFirstBuilt) {
    fFirst.reserve(Rows());
    for (size_t i = 0; i < Rows(); ++i)
      fFirst.emplace(Text(i), static_cast<int32_t>(i));  // first wins
    fFirstBuilt = true;
  }
  const auto it = fFirst.find(Val);
  return it == fFirst.end() ? -1 : fFirstRow + it->second;
}

std::vector<int32_t> TGridColumnIndex::RowsBeginningWith(std::string_view Val) const {
  std::vector<int32_t> rows;
  if (Val.empty()) return rows;
  if (!fSortedBuilt && ++fPrefixSearches < 4) {
    // A few searches do not pay for sorting: one pass over the texts each.
    for (size_t i = 0; i < Rows(); ++i)
      if (Text(i).substr(0, Val.size()) == Val) rows.push_back(fFirstRow + static_cast<int32_t>(i));
    return rows;
  }
  if (!fSortedBuilt) {
    fSorted.resize(Rows());
    for (size_t i = 0; i < fSorted.size(); ++i) fSorted[i] = static_cast<int32_t>(i);
    std::stable_sort(fSorted.begin(), fSorted.end(),
                     [this](int32_t a, int32_t b) { return Text(a) < Text(b); });
    fSortedBuilt = true;
  }
  // The texts beginning with Val are one run of the sorted order, from the first not below Val.
  auto it = std::lower_bound(fSorted.begin(), fSorted.end(), Val,
                             [this](int32_t i, std::string_view v) { return Text(i) < v; });
  for (; it != fSorted.end() && Text(*it).substr(0, Val.size()) == Val; ++it)
    rows.push_back(fFirstRow + *it);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<int32_t> TGridColumnIndex::RowsContaining(std::string_view Val, int32_t MaxRows) const {
  std::vector<int32_t> rows;
  if (Val.empty() || MaxRows == 0) return rows;
  const char* const base = fText.data();
  size_t from = 0;
  while (from + Val.size() <= fText.size()) {
    const void* hit = memmem(base + from, fText.size() - from, Val.data(), Val.size());
    if (!hit) break;
    const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - base);
    // The text the match starts in; a match that runs into the next text is none.
    const size_t i =
        static_cast<size_t>(std::upper_bound(fStarts.begin(), fStarts.end(), p) - fStarts.begin()) -
        1;
    if (p + Val.size() > fStarts[i + 1]) {
      from = p + 1;
      continue;
    }
    rows.push_back(fFirstRow + static_cast<int32_t>(i));
    if (MaxRows > 0 && static_cast<int32_t>(rows.size()) >= MaxRows) break;
    from = fStarts[i + 1];
  }
  return rows;
}

// ---- the wrapper's lookups ----

const TGridColumnIndex* TMyStringGrid::ColumnIndex(int32_t ACol) const {
  const uint64_t revision = fGrid->GetTextRevision();
  const int32_t firstRow = GetFixedRows();
  const int32_t rows = GetRowCount();
  // A widget that does not count its changes (revision 0) can change behind an index.
  if (revision == 0 || rows - firstRow < CONST_MIN_INDEXED_ROWS || ACol < 0 ||
      ACol >= GetColCount()) {
    return nullptr;
  }
  const size_t c = static_cast<size_t>(ACol);
  if (fColumnIndexes.size() <= c) {
    fColumnIndexes.resize(c + 1);
    fLastSearchRevision.resize(c + 1, 0);
  }
  if (fColumnIndexes[c] && fColumnIndexes[c]->Matches(revision, firstRow, rows))
    return fColumnIndexes[c].get();
  fColumnIndexes[c].reset();  // stale: its memory goes now
  // Indexed at the second search with the texts unchanged: a grid written between searches
  // is walked, as cheaply as it would be read for the copy.
  if (fLastSearchRevision[c] != revision) {
    fLastSearchRevision[c] = revision;
    return nullptr;
  }
  auto index = std::make_unique<TGridColumnIndex>(revision, firstRow, rows);
  std::string scratch;
  size_t bytes = 0;
  for (int32_t r = firstRow; r < rows; ++r) bytes += CellText(ACol, r, scratch).size();
  index->Reserve(static_cast<size_t>(rows - firstRow), bytes);
  for (int32_t r = firstRow; r < rows; ++r) index->AddText(CellText(ACol, r, scratch));
  fColumnIndexes[c] = std::move(index);
  return fColumnIndexes[c].get();
}

bool TMyStringGrid::HasColumnIndex(int32_t ACol) const {
  if (ACol < 0 || static_cast<size_t>(ACol) >= fColumnIndexes.size() || !fColumnIndexes[ACol])
    return false;
  return fColumnIndexes[ACol]->Matches(fGrid->GetTextRevision(), GetFixedRows(), GetRowCount());
}

int32_t TMyStringGrid::FirstRowEqual(int32_t ACol, std::string_view Val) const {
  if (const TGridColumnIndex* index = ColumnIndex(ACol)) return index->FirstRowEqual(Val);
  const int32_t rows = GetRowCount();
  std::string scratch;
  for (int32_t r = GetFixedRows(); r < rows; ++r)
    if (CellText(ACol, r, scratch) == Val) return r;
  return -1;
}

std::vector<int32_t> TMyStringGrid::RowsBeginningWith(int32_t ACol, std::string_view Val) const {
  if (Val.empty()) return {};
  if (const TGridColumnIndex* index = ColumnIndex(ACol)) return index->RowsBeginningWith(Val);
  std::vector<int32_t> found;
  const int32_t rows = GetRowCount();
  std::string scratch;
  for (int32_t r = GetFixedRows(); r < rows; ++r)
    if (CellText(ACol, r, scratch).substr(0, Val.size()) == Val) found.push_back(r);
  return found;
}

std::vector<int32_t> TMyStringGrid::RowsContaining(int32_t ACol, std::string_view Val,
                                                   int32_t MaxRows) const {
  if (Val.empty() || MaxRows == 0) return {};
  if (const TGridColumnIndex* index = ColumnIndex(ACol)) return index->RowsContaining(Val, MaxRows);
  std::vector<int32_t> found;
  const int32_t rows = GetRowCount();
  std::string scratch;
  for (int32_t r = GetFixedRows(); r < rows; ++r) {
    if (CellText(ACol, r, scratch).find(Val) == std::string_view::npos) continue;
    found.push_back(r);
    if (MaxRows > 0 && static_cast<int32_t>(found.size()) >= MaxRows) break;
  }
  return found;
}
