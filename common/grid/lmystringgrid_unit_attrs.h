// One column of a grid cell attribute (background, font, length limit, hint...), indexed by
// row. Most cells of a column share one value, so the column is kept as runs of equal values:
// a catalogue of 100,000 rows costs a few runs per column instead of 100,000 entries. The
// per-cell storage (one entry per row) is kept as a mode, the plain reference the runs are
// checked against; both give the same answers to every operation.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Whether two attribute values are interchangeable; runs of such values are merged. Types
// without == (lists holding callbacks) specialise it.
template <typename T>
struct TAttributeSame {
  static bool Same(const T& A, const T& B) { return A == B; }
};

enum class TAttributeStorage : uint8_t {
  Runs,     // runs of equal values (the default)
  PerCell,  // one entry per row (the reference)
};

template <typename T>
class TAttributeColumn {
 public:
  explicit TAttributeColumn(TAttributeStorage Storage = TAttributeStorage::Runs)
      : fPerCell(Storage == TAttributeStorage::PerCell) {}

  size_t size() const { return fPerCell ? fCells.size() : fSize; }
  bool empty() const { return size() == 0; }
  // Entry Row (< size()).
  const T& operator[](size_t Row) const {
    if (fPerCell) return fCells[Row];
    return fValues[RunOf(Row)];
  }
  // How many runs hold the column (its entries in the per-cell mode).
  size_t Runs() const { return fPerCell ? fCells.size() : fValues.size(); }

  void Set(size_t Row, const T& Value) {
    if (fPerCell) {
      fCells[Row] = Value;
      return;
    }
    if (TAttributeSame<T>::Same(fValues[RunOf(Row)], Value)) return;
    Assign(Row, Row + 1, Value);
  }
  // Entries From .. To - 1 (within size()) take Value.
  void Assign(size_t From, size_t To, const T& Value) {
    To = std::min(To, size());
    if (From >= To) return;
    if (fPerCell) {
      std::fill(fCells.begin() + static_cast<std::ptrdiff_t>(From),
                fCells.begin() + static_cast<std::ptrdiff_t>(To), Value);
      return;
    }
    const size_t first = Split(From);
    const size_t end = Split(To);
    fStarts.erase(fStarts.begin() + static_cast<std::ptrdiff_t>(first + 1),
                  fStarts.begin() + static_cast<std::ptrdiff_t>(end));
    fValues.erase(fValues.begin() + static_cast<std::ptrdiff_t>(first + 1),
                  fValues.begin() + static_cast<std::ptrdiff_t>(end));
    fValues[first] = Value;
    MergeAround(first);
  }
  void Fill(const T& Value) { Assign(0, size(), Value); }
  // Drops the entries from Count on, or appends entries holding Fill up to Count.
  void Resize(size_t Count, const T& Fill) {
    if (fPerCell) {
      if (Count > fCells.size() && Count > fCells.capacity())
        fCells.reserve(std::max(Count, 2 * fCells.capacity()));  // row by row stays linear
      fCells.resize(Count, Fill);
      return;
    }
    if (Count <= fSize) {
      const size_t k = Split(Count);
      fStarts.resize(k);
      fValues.resize(k);
      fSize = Count;
      return;
    }
    fStarts.push_back(fSize);
    fValues.push_back(Fill);
    fSize = Count;
    MergeAround(fValues.size() - 1);
  }
  // A new entry at Pos (<= size()) holding Value; the entries from Pos on move one down.
  void Insert(size_t Pos, const T& Value) {
    if (fPerCell) {
      fCells.insert(fCells.begin() + static_cast<std::ptrdiff_t>(Pos), Value);
      return;
    }
    const size_t k = Split(Pos);
    for (size_t i = k; i < fStarts.size(); ++i) ++fStarts[i];
    fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(k), Pos);
    fValues.insert(fValues.begin() + static_cast<std::ptrdiff_t>(k), Value);
    ++fSize;
    MergeAround(k);
  }
  // Removes entry Pos (< size()); the entries below move one up.
  void Erase(size_t Pos) {
    if (fPerCell) {
      fCells.erase(fCells.begin() + static_cast<std::ptrdiff_t>(Pos));
      return;
    }
    const size_t k = Split(Pos);
    Split(Pos + 1);
    fStarts.erase(fStarts.begin() + static_cast<std::ptrdiff_t>(k));
    fValues.erase(fValues.begin() + static_cast<std::ptrdiff_t>(k));
    for (size_t i = k; i < fStarts.size(); ++i) --fStarts[i];
    --fSize;
    if (k < fValues.size()) {
      MergeAround(k);
    } else if (k > 0) {
      MergeAround(k - 1);
    }
  }
  // Applies Fn to every value held (each run's, or each entry's).
  template <typename Fn>
  void ForEachValue(Fn F) {
    if (fPerCell) {
      for (T& v : fCells) F(v);
      return;
    }
    for (T& v : fValues) F(v);
    for (size_t i = fValues.size(); i-- > 1;) MergeAround(i);
  }

 private:
  // Index of the run holding Row.
  size_t RunOf(size_t Row) const {
    if (fStarts.size() == 1) return 0;
    return static_cast<size_t>(std::upper_bound(fStarts.begin(), fStarts.end(), Row) -
                               fStarts.begin()) -
           1;
  }
  // Makes a run begin at Row (<= size()); returns its index (the run count for size()).
  size_t Split(size_t Row) {
    if (Row >= fSize) return fStarts.size();
    const size_t k = RunOf(Row);
    if (fStarts[k] == Row) return k;
    fStarts.insert(fStarts.begin() + static_cast<std::ptrdiff_t>(k + 1), Row);
    fValues.insert(fValues.begin() + static_cast<std::ptrdiff_t>(k + 1), T(fValues[k]));
    return k + 1;
  }
  // Merges run K with its neighbours holding the same value.
  void MergeAround(size_t K) {
    if (K + 1 < fValues.size() && TAttributeSame<T>::Same(fValues[K], fValues[K + 1])) {
      fStarts.erase(fStarts.begin() + static_cast<std::ptrdiff_t>(K + 1));
      fValues.erase(fValues.begin() + static_cast<std::ptrdiff_t>(K + 1));
    }
    if (K > 0 && K < fValues.size() && TAttributeSame<T>::Same(fValues[K - 1], fValues[K])) {
      fStarts.erase(fStarts.begin() + static_cast<std::ptrdiff_t>(K));
      fValues.erase(fValues.begin() + static_cast<std::ptrdiff_t>(K));
    }
  }

  bool fPerCell;
  // Runs: run i holds rows fStarts[i] .. fStarts[i + 1] - 1 (the last one up to fSize - 1).
  std::vector<size_t> fStarts;
  std::vector<T> fValues;
  size_t fSize = 0;
  // Per cell: one entry per row.
  std::vector<T> fCells;
};
