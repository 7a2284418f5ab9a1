// Fuzzes the flat-file table: arbitrary lines are loaded (header first), then queried in
// every mode with fuzzed fields and values, and read back cell by cell.
//
// Input: the table's lines, then optionally a line "--" followed by query lines
// "<mode digit><field>;<value>". Without query lines, every mode is run on the first field
// with the first row's value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ldatabase_unit.h"
#include "lini_manager_unit.h"
#include "lstring_manager_unit.h"

namespace {

// FUZZ_DATABASE_SKIP_EXACT=1 turns off the check that an exact query finds a value present
// in its field, to look for other faults while that one is open.
bool CheckExactFinds() {
  static const bool on = [] {
    const char* v = std::getenv("FUZZ_DATABASE_SKIP_EXACT");
    return !(v && v[0] == '1');
  }();
  return on;
}

void CheckResults(const TMyDatabase& db, TQueryMode Mode) {
  const int32_t rows = db.DataCountWithDeleted();
  const std::vector<int32_t>& found = db.QueryResults();
  FUZZ_CHECK(db.QueryGetResultCount() == static_cast<int32_t>(found.size()));
  std::set<int32_t> distinct;
  for (int32_t r : found) {
    FUZZ_CHECK(r >= 0 && r < rows);
    distinct.insert(r);
  }
  FUZZ_CHECK(distinct.size() == found.size());  // no row twice
  FUZZ_CHECK(db.QueryGetResult(-1) == -1);
  FUZZ_CHECK(db.QueryGetResult(static_cast<int32_t>(found.size())) == -1);
  if (Mode < QMEXACT || Mode > QMISCONTAINED) FUZZ_CHECK(found.empty());
}

void RunQuery(TMyDatabase& db, const std::string& Field, const std::string& Val, int32_t Mode) {
  const TQueryMode mode = static_cast<TQueryMode>(Mode);
  // Similarity scores every row with Distance: keep the query text short.
  const std::string val = mode == QMSIMILARITY ? Val.substr(0, 32) : Val;
  db.Query(Field, val, mode);
  CheckResults(db, mode);
  const int32_t field = db.GetFieldPos(Field);
  const std::vector<int32_t>& found = db.QueryResults();
  if (field < 0) FUZZ_CHECK(found.empty());
  if (field >= 0 && mode == QMSIMILARITY)  // every row, most alike first
    FUZZ_CHECK(static_cast<int32_t>(found.size()) == db.DataCountWithDeleted());
  if (field < 0) return;
  if (mode == QMEXACT && CheckExactFinds()) {
    // A value present in the field is found by an exact query.
    bool present = false;
    for (int32_t r = 0; r < db.DataCountWithDeleted() && !present; ++r)
      present = !db.IsDeleted(r) && db.DBGetString(field, r) == val;
    if (present) FUZZ_CHECK(!found.empty());
  }
  if (found.empty()) return;
  if (mode == QMEXACT) {
    // The run found starts and ends on values equal to the query text.
    FUZZ_CHECK(db.DBGetString(field, found.front()) == val);
    FUZZ_CHECK(db.DBGetString(field, found.back()) == val);
  } else if (mode == QMBEGINSBY) {
    for (int32_t r : found)
      FUZZ_CHECK(EnsureStringManager()->CompareStrWithBeginsBy(val, db.DBGetString(field, r)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  EnsureStringManager();
  std::vector<std::string> lines = SplitTextLines(std::string(FuzzText(Data, Size)));
  std::vector<std::string> queries;
  if (auto sep = std::find(lines.begin(), lines.end(), "--"); sep != lines.end()) {
    queries.assign(sep + 1, lines.end());
    lines.erase(sep, lines.end());
  }

  TMyDatabase db;
  db.LoadFromStringList(lines);
  const int32_t fields = db.DataFieldCount();
  const int32_t rows = db.DataCountWithDeleted();
  for (int32_t f = -1; f <= fields && f < 16; ++f)
    for (int32_t r = -1; r <= rows && r < 16; ++r) {
      (void)db.DBGetString(f, r);
      (void)db.IsDeleted(r);
    }
  for (int32_t f = 0; f < fields && f < 16; ++f) {
    const TDatabaseIndex* index = db.GetIndex(f);
    if (!index) continue;
    FUZZ_CHECK(static_cast<int32_t>(index->size()) == rows);
    if (!index->empty()) {
      const int32_t last = static_cast<int32_t>(index->size()) - 1;
      (void)db.DichotomicFind(index, index->front().Val1, 0, last);
      (void)db.DichotomicFind(index, "", 0, last);
      (void)db.DichotomicFind(index, "x", last, 0);
      (void)db.DichotomicFind(index, "x", -1, last + 1);
    }
  }
  (void)db.DichotomicFind(nullptr, "x", 0, 0);

  if (queries.empty()) {
    const std::string field = fields > 0 ? db.FieldName(0) : std::string("Code");
    const std::string val = rows > 0 && fields > 0 ? db.DBGetString(0, 0) : std::string();
    for (int32_t mode = 0; mode <= 6; ++mode) RunQuery(db, field, val, mode);
    RunQuery(db, "champ absent", val, QMEXACT);
  } else {
    for (size_t i = 0; i < queries.size() && i < 32; ++i) {
      const std::string& q = queries[i];
      if (q.empty()) continue;
      const int32_t mode = (q[0] >= '0' && q[0] <= '9') ? q[0] - '0' : -1;
      const std::vector<std::string> fv = FuzzSplit(std::string_view(q).substr(1), ';', 2);
      RunQuery(db, fv[0], fv.size() > 1 ? fv[1] : std::string(), mode);
    }
  }
  // Writes out of range are refused; a write in range makes its index out of date.
  db.SetData(fields, 0, "x");
  db.SetData(0, rows, "x");
  if (fields > 0 && rows > 0) {
    db.SetData(0, 0, "zz");
    db.QueryInit();
    RunQuery(db, db.FieldName(0), "zz", QMEXACT);
    if (CheckExactFinds()) FUZZ_CHECK(!db.QueryResults().empty());
  }
  return 0;
}
