// Fuzzes the grid wrapper over an in-memory grid: loading rows from one delimited text, row
// insertions and deletions, and every find, each checked against a plain scan of the cells.
//
// Input lines: 1. the column titles ("code;designation;code-barre": one data column per
// title, at most 8); 2. the text loaded with LoadLinesFromString (";"-separated); then
// commands: "f<field>;<value>" runs every find of value (in the named column, or in all when
// the field is empty), "i<pos>" inserts an empty row, "d<pos>" deletes one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> Pairs(const TGridResultList& list) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TPairOfIntInt* p = list.At(i);
    FUZZ_CHECK(p != nullptr);
    out.emplace_back(p->Val1, p->Val2);
  }
  return out;
}

// The cells a find must return, column by column, row by row.
template <typename Test>
std::vector<std::pair<int32_t, int32_t>> Scan(const TMyStringGrid& grid, int32_t Col, Test test) {
  std::vector<std::pair<int32_t, int32_t>> out;
  const int32_t first = Col >= 0 ? Col : grid.GetFixedCols();
  const int32_t last = Col >= 0 ? Col : grid.GetColCount() - 1;
  for (int32_t c = first; c <= last; ++c)
    for (int32_t r = grid.GetFixedRows(); r < grid.GetRowCount(); ++r)
      if (test(grid.GetCell(c, r))) out.emplace_back(c, r);
  return out;
}

void Finds(TMyStringGrid& grid, const std::string& Field, const std::string& Val) {
  const TStringManager& sm = *EnsureStringManager();
  // The named column (any column, fixed ones too), or -1: every data column.
  int32_t col = -1;
  if (!Field.empty()) col = grid.GetColIndex(Field);
  const int32_t scanCol = col;

  const TPairInteger first = grid.FindFirstCell(Val, Field);
  const auto equal = Scan(grid, col, [&](const std::string& s) { return s == Val; });
  if ((!Field.empty() && col < 0) || equal.empty()) {
    FUZZ_CHECK(first.Val1 == -1 && first.Val2 == -1);
  } else {
    FUZZ_CHECK(first.Val1 == equal.front().first && first.Val2 == equal.front().second);
  }

  TGridResultList begins;
  grid.FindCellsBeginsBy(Val, &begins, Field);
  FUZZ_CHECK(Pairs(begins) ==
             Scan(grid, scanCol, [&](const std::string& s) { return sm.BeginsBy(s, Val); }));

  TGridResultList contains;
  grid.FindCellsContains(Val, &contains, Field);
  FUZZ_CHECK(Pairs(contains) ==
             Scan(grid, scanCol, [&](const std::string& s) { return sm.MyStrPos(Val, s) != 0; }));

  // The value's words (split at spaces), all contained in the cell.
  std::vector<std::string> words;
  sm.FieldsToStringList(Val, ' ', &words, 1);
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  if (words.size() > 8) words.resize(8);
  TGridResultList all;
  grid.FindCellsContains(words, &all, Field);
  FUZZ_CHECK(Pairs(all) == Scan(grid, scanCol, [&](const std::string& s) {
               if (words.empty()) return false;
               for (const std::string& w : words)
                 if (sm.MyStrPos(w, s) == 0) return false;
               return true;
             }));

  // Missing result lists are reported, never dereferenced.
  grid.FindCellsBeginsBy(Val, nullptr, Field);
  grid.FindCellsContains(Val, nullptr, Field);
  grid.FindCellsContains(words, nullptr, Field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  const TStringManager& sm = *EnsureStringManager();
  const std::vector<std::string> lines = FuzzSplit(FuzzText(Data, Size), '\n', 40);
  std::string titles = lines[0].empty() ? std::string("code") : lines[0];
  int32_t w = sm.FieldCount(titles, ';');
  if (w > 8) {
    titles = sm.StringListToFields(
        [&] {
          std::vector<std::string> t;
          sm.FieldsToStringList(titles, ';', &t, 1);
          t.resize(8);
          return t;
        }(),
        ';');
    w = 8;
  }

  TMemoryStringGrid widget(1 + w, 2, 1, 1);
  TMyStringGrid grid(&widget);
  grid.SetTitles(titles);
  const std::string text = lines.size() > 1 ? lines[1] : std::string();
  int32_t loaded = 0;
  grid.LoadLinesFromString(text, ';', [&loaded] { ++loaded; });

  // The fields land row by row, w to a row (with one data column the last is not loaded).
  std::vector<std::string> fields;
  sm.FieldsToStringList(text, ';', &fields, 1);
  const int32_t n = static_cast<int32_t>(fields.size());
  FUZZ_CHECK(grid.GetColCount() == 1 + w);
  if (n == 0) FUZZ_CHECK(grid.GetRowCount() == 2);
  if (n > 0 && n % w == 0) {
    FUZZ_CHECK(grid.GetRowCount() == 1 + std::max(1, n / w));
    for (int32_t i = 0; i < n - 1; ++i)
      FUZZ_CHECK(grid.GetCell(1 + i % w, 1 + i / w) == fields[static_cast<size_t>(i)]);
    if (w >= 2) FUZZ_CHECK(grid.GetCell(w, n / w) == fields.back());
  }

  bool searched = false;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& cmd = lines[i];
    if (cmd.empty()) continue;
    const std::string arg = cmd.substr(1);
    if (cmd[0] == 'f') {
      const std::vector<std::string> fv = FuzzSplit(arg, ';', 2);
      Finds(grid, fv[0], fv.size() > 1 ? fv[1] : std::string());
      searched = true;
    } else if (cmd[0] == 'i') {
      const int32_t rows = grid.GetRowCount();
      const int32_t pos = FuzzSmallInt(arg, -2, 100000, 1);
      grid.InsertEmptyLine(pos, arg.find('c') != std::string::npos);
      FUZZ_CHECK(grid.GetRowCount() == ((pos >= 1 && pos <= rows) ? rows + 1 : rows));
    } else if (cmd[0] == 'd') {
      const int32_t rows = grid.GetRowCount();
      const int32_t pos = FuzzSmallInt(arg, -2, 100000, 1);
      grid.DeleteLine(pos);
      FUZZ_CHECK(grid.GetRowCount() == ((pos >= 1 && pos < rows) ? rows - 1 : rows));
    }
  }
  if (!searched && n > 0) {
    Finds(grid, "", fields.front());
    Finds(grid, sm.GetField(titles, 1, ';'), fields.back());
  }
  return 0;
}
