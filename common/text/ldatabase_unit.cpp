/*
 * Loads a ";"-separated text table (a header of field names, then one row per line) into columns,
 * indexes each column and answers queries with row numbers. TValueKey classifies each value once,
 * as integer, real, date or document number, so that comparisons order numbers and dates by value
 * and everything else by bytes. Each field keeps two indexes: one sorted by value for prefix
 * lookups, and a byte-sorted copy for exact lookups. SetData marks a field's indexes stale, and
 * QueryInit or _Query rebuilds them before use. Query leaves its row numbers in fQueryResults,
 * which QueryGetResult reads.
 */
#include "ldatabase_unit.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "lini_manager_unit.h"
#include "lregex_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {
// Largest table kept in memory (fields x rows); a bigger file is refused whole.
constexpr size_t kMaxCells = 2'000'000;

// from_chars stops at the first non-digit, so "12ab" gives 12. Text that does not parse, or a
// start past the end, leaves v at 0.
int64_t ParseInt64(const std::string& s, size_t from) {
  int64_t v = 0;
  if (from < s.size()) std::from_chars(s.data() + from, s.data() + s.size(), v);
  return v;
}

template <typename T>
int32_t Sign(T a, T b) {
  // Builds a three-way sign from operator< alone, so it serves integers, doubles and sizes alike.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Containment patterns let "." cross line breaks: a value loaded with "\n" holds CR LF,
// and text after the break is still contained in it.
const std::string kDotAll = "(?s)";

// Plain byte comparison (unsigned bytes, then lengths); only the sign is meaningful.
int32_t CompareBytes(const std::string& a, const std::string& b) {
  // memcmp orders by unsigned bytes. When the common part is equal, the shorter string comes
  // first, so "AB" sorts before "ABC".
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  return c != 0 ? c : Sign(a.size(), b.size());
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  // An empty string or an empty prefix never counts, so CompareBeginsBy never treats "" as
  // matching everything.
  return !s.empty() && !prefix.empty() && s.size() >= prefix.size() &&
         s.compare(0, prefix.size(), prefix) == 0;
}

// Bottom-up merge sort. Written out because the typed comparison is not a strict weak
// order for every mix of values (e.g. "9" < "10" < "1a" < "9"), which the standard sorts
// do not tolerate; this one always stays within bounds and terminates.
template <typename T, typename Less>
void MergeSort(std::vector<T>& v, Less less) {
  // Each pass merges neighbouring runs of length width, then doubles width. A tie takes the left
  // element, since less(v[j], v[i]) is false, so equal entries keep their order.
  const size_t n = v.size();
  if (n < 2) return;
  std::vector<T> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) tmp[k++] = std::move(v[i++]);
      while (j < hi) tmp[k++] = std::move(v[j++]);
    }
    // Each pass writes every slot of tmp, so swapping leaves the merged pass in v and spare
    // storage in tmp.
    v.swap(tmp);
  }
}
}  // namespace

// ---- TValueKey ----

TValueKey::TValueKey(const std::string& Value) {
  // An empty value gets no kind and compares by bytes only.
  if (Value.empty()) return;
  const TStringManager* sm = EnsureStringManager();
  const char c0 = Value[0];
  // Cheap necessary conditions first: most values are words and skip the recognisers.
  if (c0 == '-' || (c0 >= '0' && c0 <= '9')) {
    // The integer test comes first, so two integers compare exactly through fInteger and not
    // through doubles.
    if (sm->IsAInteger(Value)) {
      fKinds |= kInteger | kReal;  // every integer text is also a real text
      fInteger = ParseInt64(Value, 0);
      fReal = static_cast<double>(fInteger);
    } else if (sm->IsAReal(Value)) {
      fKinds |= kReal;
      fReal = sm->MyStrToFloat(Value);
    }
    // Dates are only tried on 10-character values beginning with a digit up to '3', the length of
    // the "jj/mm/aaaa" form.
    if (Value.size() == 10 && c0 <= '3' && sm->IsADate(Value)) fKinds |= kDate;
  } else if (Value.size() >= 5 && (c0 == 'A' || c0 == 'D' || c0 == 'F')) {
    // A value may carry several document kinds at once; any of them fills fInteger.
    if (sm->IsAAvoirNumber(Value)) fKinds |= kAvoir;
    if (sm->IsADevisNumber(Value)) fKinds |= kDevis;
    if (sm->IsAFactureNumber(Value)) fKinds |= kFacture;
    if (sm->IsAFactureFANumber(Value)) fKinds |= kFactureFA;
    if (sm->IsAFactureScissionNumber(Value)) fKinds |= kScission;
    // The number is read from the third character onward.
    if (fKinds & kDocuments) fInteger = ParseInt64(Value, 2);
  }
}

// The date is parsed on the first comparison that needs it and then cached. The cache ignores
// later Value arguments, so a key must always be paired with its own text.
double TValueKey::DateOf(const std::string& Value) const {
  if (!fDateDone) {
    fDate = EnsureStringManager()->MyStrToDate(Value, "jj/mm/aaaa");
    fDateDone = true;
  }
  return fDate;
}

int32_t TValueKey::Compare(const std::string& A, const TValueKey& KA, const std::string& B,
                           const TValueKey& KB) {
  // Equal texts are equal whatever their kind. Otherwise the first kind both values share decides,
  // in the order integer, real, date, document; with none shared, bytes decide. So "9" < "10" as
  // integers, but "1a" < "9" by bytes.
  if (A == B) return 0;
  const uint8_t both = KA.fKinds & KB.fKinds;
  if (both & kInteger) return Sign(KA.fInteger, KB.fInteger);
  if (both & kReal) return Sign(KA.fReal, KB.fReal);
  if (both & kDate) return Sign(KA.DateOf(A), KB.DateOf(B));
  if (both & kDocuments) return Sign(KA.fInteger, KB.fInteger);
  return CompareBytes(A, B);
}

int32_t TValueKey::CompareBeginsBy(const std::string& A, const TValueKey& KA, const std::string& B,
                                   const TValueKey& KB) {
  // A value that begins the other compares as equal. This lets DichotomicFind treat a whole run of
  // prefix matches as a hit.
  if (StartsWith(A, B) || StartsWith(B, A)) return 0;
  return Compare(A, KA, B, KB);
}

// ---- TMyDatabase: loading and cells ----

TMyDatabase::TMyDatabase(const std::string& AFileName) {
  // A missing file reports an error and leaves the table empty.
  if (!TextFileExists(AFileName)) {
    M->Error("LDatabase_Unit:TMyDatabase.Create : bad filename", AFileName);
    return;
  }
  LoadFromFile(AFileName);
}

void TMyDatabase::LoadFromFile(const std::string& AFileName) {
  if (!TextFileExists(AFileName)) return;
  fFileName = AFileName;
  std::vector<std::string> lines;
  // A failed read keeps the previous table, although fFileName has already changed.
  if (!LoadTextFileLines(AFileName, lines)) return;
  LoadFromStringList(lines);
}

void TMyDatabase::LoadFromStringList(const std::vector<std::string>& TheStringList) {
  const TStringManager* sm = EnsureStringManager();
  // Everything is cleared first, so a reload, an empty list or a refused size leaves no stale rows
  // or indexes.
  fDatas.clear();
  fFieldNames.clear();
  fDeletedFlag.clear();
  fIndexes.clear();
  fExactIndexes.clear();
  fIndexIsUpdated.clear();
  fCurrentQueryResult.clear();
  fQueryResults.clear();
  if (TheStringList.empty()) return;  // no header: no fields, no rows

  const std::string& header = TheStringList[0];
  // The field count is the header's ";" count plus one: "a;b;c" gives 3. An empty header gives 0
  // fields, and then no cells are stored.
  const size_t nFields =
      header.empty() ? 0 : static_cast<size_t>(std::count(header.begin(), header.end(), ';')) + 1;
  const size_t nRows = TheStringList.size() - 1;
  // The limit is checked through divisions so that nFields * nRows never overflows; 1000 fields
  // allow at most 2000 rows.
  if (nFields > kMaxCells || (nFields > 0 && nRows > kMaxCells / nFields) || nRows > kMaxCells) {
    M->Error("LDatabase_Unit:TMyDatabase.LoadFromStringList : table trop grande", fFileName);
    return;
  }
  fFieldNames.assign(nFields, std::string());
  FillFieldsNames(header);
  fDeletedFlag.assign(nRows, false);
  fDatas.assign(nFields, std::vector<std::string>(nRows));
  fIndexIsUpdated.assign(nFields, false);

  // Field j of each line, as GetField would cut it; missing fields stay empty, extra ones
  // are ignored, and "\n" pairs become CR LF.
  for (size_t r = 0; r < nRows; ++r) {
    const std::string& line = TheStringList[r + 1];
    size_t start = 0;
    // start passing the line's end stops the cut. With three fields, "x;y" fills x and y and
    // leaves the third empty, and fields beyond the header are dropped.
    for (size_t j = 0; j < nFields && start <= line.size(); ++j) {
      size_t end = line.find(';', start);
      if (end == std::string::npos) end = line.size();
      std::string value = line.substr(start, end - start);
      // The conversion runs only when a literal backslash-n pair is present.
      if (value.find("\\n") != std::string::npos) value = sm->SlashNToCR(value);
      fDatas[j][r] = std::move(value);
      start = end + 1;
    }
  }
  // Every field's index is built at once, so queries right after a load need no rebuild.
  IndexesCreate();
}

void TMyDatabase::FillFieldsNames(const std::string& TheNamesChain) {
  if (TheNamesChain.empty()) return;
  size_t start = 0;
  for (size_t i = 0; i < fFieldNames.size() && start <= TheNamesChain.size(); ++i) {
    size_t end = TheNamesChain.find(';', start);
    if (end == std::string::npos) end = TheNamesChain.size();
    fFieldNames[i] = TheNamesChain.substr(start, end - start);
    start = end + 1;
  }
}

int32_t TMyDatabase::DataCountWithDeleted() const {
  // Rows are counted from the first column, deleted ones included; with no fields the count is 0.
  return fDatas.empty() ? 0 : static_cast<int32_t>(fDatas[0].size());
}

void TMyDatabase::SetData(int32_t Field, int32_t Pos, const std::string& Val) {
  if (Field < 0 || Field >= DataFieldCount() || Field >= static_cast<int32_t>(fDatas.size()) ||
      Pos < 0 || Pos >= DataCountWithDeleted()) {
    M->Error("TMyDatabase.SetData: Bad Field / pos : ", Field, Pos);
    return;
  }
  // Writing a cell undeletes its row and marks the field's index stale, so the next query rebuilds
  // it.
  if (Pos < static_cast<int32_t>(fDeletedFlag.size())) fDeletedFlag[Pos] = false;
  fDatas[Field][Pos] = Val;
  if (Field < static_cast<int32_t>(fIndexIsUpdated.size())) fIndexIsUpdated[Field] = false;
}

std::string TMyDatabase::DBGetString(int32_t Fld, int32_t Idx) const {
  // The deleted check comes first. Every failure reports an error and returns an empty string.
  if (Idx >= 0 && Idx < static_cast<int32_t>(fDeletedFlag.size()) && fDeletedFlag[Idx]) {
    M->Error("TMyDatabase.DBGetString:Trying to Get deleted Data at pos " + std::to_string(Idx));
    return {};
  }
  if (fDatas.empty()) {
    M->Error("TMyDatabase.DBGetString: fDatas not assigned");
    return {};
  }
  if (Fld < 0 || Fld >= static_cast<int32_t>(fDatas.size())) {
    M->Error("TMyDatabase.DBGetString: champ hors limites", Fld);
    return {};
  }
  const std::vector<std::string>& column = fDatas[Fld];
  if (column.empty()) {
    M->Error("TMyDatabase.DBGetString: fDatas[" + std::to_string(Fld) + "] not assigned");
    return {};
  }
  if (Idx < 0 || Idx >= static_cast<int32_t>(column.size())) {
    M->Error("TMyDatabase.DBGetString: index hors limites ", Idx);
    return {};
  }
  return column[Idx];
}

bool TMyDatabase::IsDeleted(int32_t Idx) const {
  // Every failure reports an error and answers false.
  if (fDeletedFlag.empty()) {
    M->Error("TMyDatabase.IsDeleted:trying to acces a non assigned dynamic array");
    return false;
  }
  if (Idx < 0 || Idx >= static_cast<int32_t>(fDeletedFlag.size())) {
    M->Error("TMyDatabase.IsDeleted:Index " + std::to_string(Idx) +
             " en dehors des limites du dynamic array");
    return false;
  }
  return fDeletedFlag[Idx];
}

int32_t TMyDatabase::GetFieldPos(const std::string& TheField) const {
  // The first field with that name wins; if there is none, -1 is returned after an error.
  for (size_t i = 0; i < fFieldNames.size(); ++i)
    if (fFieldNames[i] == TheField) return static_cast<int32_t>(i);
  M->Error("TMyDatabase.GetFieldPos:impossible de trouver le champ " + TheField);
  return -1;
}

std::string TMyDatabase::FieldName(int32_t Field) const {
  // Unlike the other accessors, an out-of-range field gives "" without an error.
  if (Field < 0 || Field >= DataFieldCount()) return {};
  return fFieldNames[Field];
}

// ---- Indexes ----

void TMyDatabase::IndexesCreate() {
  M->Refresh();
  IndexEmptyAll();
  const size_t n = fFieldNames.size();
  fIndexes.resize(n);
  // All fields are marked stale first, and each IndexCreateField marks its own field updated.
  fIndexIsUpdated.assign(n, false);
  for (size_t f = 0; f < n; ++f) IndexCreateField(static_cast<int32_t>(f));
}

void TMyDatabase::IndexCreateField(int32_t TheField) {
  if (TheField < 0 || TheField >= static_cast<int32_t>(fIndexes.size()) ||
      TheField >= static_cast<int32_t>(fDatas.size()))
    return;
  const std::vector<std::string>& column = fDatas[TheField];
  auto index = std::make_unique<TDatabaseIndex>();
  index->reserve(column.size());
  // Deleted rows are skipped, so an index may be shorter than its column; Val2 keeps the row
  // number.
  for (size_t r = 0; r < column.size(); ++r)
    if (r >= fDeletedFlag.size() || !fDeletedFlag[r])
      index->push_back(TIndexEntry{column[r], static_cast<int32_t>(r), TValueKey(column[r])});
  MergeSort(*index, [](const TIndexEntry& a, const TIndexEntry& b) {
    return TValueKey::Compare(a.Val1, a.Key, b.Val1, b.Key) < 0;
  });
  // The exact index holds the same entries as (value, row) pairs in plain pair order: bytes first,
  // then row, so equal values keep row order.
  if (fExactIndexes.size() < fIndexes.size()) fExactIndexes.resize(fIndexes.size());
  auto& exact = fExactIndexes[TheField];
  exact.clear();
  exact.reserve(index->size());
  for (const TIndexEntry& e : *index) exact.emplace_back(e.Val1, e.Val2);
  std::sort(exact.begin(), exact.end());
  fIndexes[TheField] = std::move(index);
  if (TheField < static_cast<int32_t>(fIndexIsUpdated.size())) fIndexIsUpdated[TheField] = true;
}

void TMyDatabase::IndexEmptyAll() {
  for (auto& index : fIndexes) index.reset();
}

const TDatabaseIndex* TMyDatabase::GetIndex(int32_t Field) const {
  if (Field < 0 || Field >= static_cast<int32_t>(fIndexes.size())) return nullptr;
  return fIndexes[Field].get();
}

// Returns the first and last index positions of the contiguous run that compares equal to TheVal,
// prefix matches included, or {-1,-1}. Start and Finish are inclusive and must lie within the
// list.
TPairInteger TMyDatabase::DichotomicFind(const TDatabaseIndex* TheList, const std::string& TheVal,
                                         int32_t Start, int32_t Finish) const {
  const TPairInteger none{-1, -1};
  if (!TheList) {
    M->Error("TMyDatabase.DichotomicFindFirst:liste index non assignée");
    return none;
  }
  const TDatabaseIndex& list = *TheList;
  const int32_t count = static_cast<int32_t>(list.size());
  if (Start < 0 || Start >= count || Finish < 0 || Finish >= count || Start > Finish) {
    M->Error("TMyDatabase.DichotomicFindFirst:Paire Start / Finish non valide : " +
             std::to_string(Start) + "," + std::to_string(Finish));
    return none;
  }
  const TValueKey key(TheVal);
  auto cmp = [&](int32_t pos) {
    return TValueKey::CompareBeginsBy(TheVal, key, list[pos].Val1, list[pos].Key);
  };
  int32_t seed = -1;
  // The halving, one range per turn: each turn shrinks the range or ends.
  for (;;) {
    // TheVal sorting before the first entry or after the last means no match. A match at either
    // end or at the middle becomes the seed; otherwise a range of two or fewer entries gives up.
    const int32_t cps = cmp(Start), cpf = cmp(Finish);
    if (cps < 0 || cpf > 0) return none;
    if (cps == 0) seed = Start;
    if (cpf == 0) seed = Finish;
    const int32_t middle = Start + (Finish - Start) / 2;
    const int32_t cpm = cmp(middle);
    if (cpm == 0) seed = middle;
    if (seed != -1) break;
    if (Finish - Start <= 1) return none;
    // cpm < 0 means TheVal sorts before the middle, so the lower half is kept. middle stays a
    // bound because it has already been compared.
    if (cpm < 0)
      Finish = middle;
    else
      Start = middle;
  }
  // The seed widens to its neighbours for as long as they still compare equal.
  int32_t low = seed, high = seed;
  while (low - 1 >= 0 && cmp(low - 1) == 0) --low;
  while (high + 1 < count && cmp(high + 1) == 0) ++high;
  return TPairInteger{low, high};
}

// ---- Queries ----

void TMyDatabase::QueryInit() {
  // Only stale or missing indexes are rebuilt.
  for (size_t f = 0; f < fIndexes.size(); ++f)
    if (f >= fIndexIsUpdated.size() || !fIndexIsUpdated[f] || !fIndexes[f])
      IndexCreateField(static_cast<int32_t>(f));
  fCurrentQueryResult.clear();
  fQueryResults.clear();
}

void TMyDatabase::Query(const std::string& TheField, const std::string& TheVal, TQueryMode Mode) {
  QueryInit();
  _Query(TheField, TheVal, Mode);
  // fCurrentQueryResult is the working buffer; the copy is what QueryGetResult serves.
  fQueryResults = fCurrentQueryResult;
}

void TMyDatabase::_Query(const std::string& TheField, const std::string& TheVal, TQueryMode Mode) {
  fCurrentQueryResult.clear();
  const int32_t field = GetFieldPos(TheField);
  // An unknown field gives an empty result; GetFieldPos has already reported it.
  if (field == -1) return;
  if (field >= static_cast<int32_t>(fIndexes.size())) return;
  if (field >= static_cast<int32_t>(fIndexIsUpdated.size()) || !fIndexIsUpdated[field] ||
      !fIndexes[field])
    IndexCreateField(field);
  const TDatabaseIndex* index = fIndexes[field].get();
  const int32_t count = index ? static_cast<int32_t>(index->size()) : 0;
  std::vector<int32_t>& out = fCurrentQueryResult;

  switch (Mode) {
    case QMEXACT: {
      // The halving walk can stop on a run of prefix matches that skips the equal value
      // ("GUINEE EQUATORIALE" sorts between "GUINEE" and "GUINEE-BISSAU"): look the value up
      // in byte order instead. Equal values keep their index order, which is row order.
      if (!index || count == 0 || field >= static_cast<int32_t>(fExactIndexes.size())) {
        DichotomicFind(index, TheVal, 0, count - 1);  // reports the missing or empty index
        return;
      }
      const auto& exact = fExactIndexes[field];
      // Pairing TheVal with INT32_MIN makes lower_bound land on the first row holding exactly that
      // value.
      auto it = std::lower_bound(exact.begin(), exact.end(),
                                 std::pair<std::string, int32_t>(TheVal, INT32_MIN));
      for (; it != exact.end() && it->first == TheVal; ++it) out.push_back(it->second);
      return;
    }
    case QMBEGINSBY: {
      // The rows come back in index order, so they are sorted by value, not by row.
      TPairInteger run = DichotomicFind(index, TheVal, 0, count - 1);
      if (run.Val1 == -1) return;
      for (int32_t i = run.Val1; i <= run.Val2; ++i) out.push_back((*index)[i].Val2);
      return;
    }
    case QMREGEXP:
    case QMCONTAINS: {
      // One compiled pattern for the whole query: the same rows as compiling per row.
      const TRegex re(Mode == QMREGEXP ? TheVal : kDotAll + "^.*" + TheVal + ".*$");
      // An invalid pattern gives an empty result.
      if (!re.IsValid()) return;
      for (int32_t i = 0; i < count; ++i)
        if (re.Matches((*index)[i].Val1)) out.push_back((*index)[i].Val2);
      return;
    }
    case QMISCONTAINED: {
      for (int32_t i = 0; i < count; ++i) {
        // The roles are reversed here: each stored value becomes the pattern, tested against
        // TheVal, with one compilation per entry.
        const TRegex re(kDotAll + "^.*" + (*index)[i].Val1 + ".*$");
        if (re.Matches(TheVal)) out.push_back((*index)[i].Val2);
      }
      return;
    }
    case QMSIMILARITY: {
      const TStringManager* sm = EnsureStringManager();
      std::vector<TPairOfRealInt> scored(count);
      for (int32_t i = 0; i < count; ++i) {
        scored[i].Val1 = sm->Distance(TheVal, (*index)[i].Val1);
        scored[i].Val2 = (*index)[i].Val2;
      }
      // Highest score first; among equal scores the entry met later in the index first.
      std::reverse(scored.begin(), scored.end());
      std::stable_sort(
          scored.begin(), scored.end(),
          [](const TPairOfRealInt& a, const TPairOfRealInt& b) { return a.Val1 > b.Val1; });
      for (const TPairOfRealInt& s : scored) out.push_back(s.Val2);
      return;
    }
  }
}

int32_t TMyDatabase::QueryGetResult(int32_t Index) const {
  // Positions outside the last query's results give -1.
  if (Index < 0 || Index >= QueryGetResultCount()) return -1;
  return fQueryResults[Index];
}
