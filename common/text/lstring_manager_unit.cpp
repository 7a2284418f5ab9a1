/*
 * Holds the process-wide text helper SM and the string tools it offers: field access by 1-based
 * position, substring search and copy, trimming and filtering, and TStringList, a list that can
 * keep its items sorted. Instances form a chain of live managers through fOlderLive. SM is set to
 * each new manager and, when the one it points at is destroyed, moves to the newest one still
 * alive. Destruction first runs and clears the registered release hooks, then unlinks the
 * instance. EnsureStringManager creates a manager on demand, and a static initialiser calls it so
 * that SM exists early.
 */
#include "lstring_manager_unit.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ltrace_unit.h"

// SM is null until the first TStringManager is constructed. The static initialiser below
// constructs one while this file's statics are initialised.
TStringManager* SM = nullptr;

namespace {

// Release hooks. A plain array: nothing to destroy at exit, so SM, released last, can
// still read it.
constexpr int kMaxReleaseHooks = 16;
void (*gReleaseHooks[kMaxReleaseHooks])() = {};
int gReleaseHookCount = 0;

// The newest live instance; each one links to the one built before it that is still alive.
TStringManager* gNewestLive = nullptr;

// The decimal separator of the environment's numeric locale, read without touching the
// process locale; the station's ',' when none is configured or it cannot be read.
char EnvironmentDecimalSeparator() {
  char result = ',';
  // newlocale with "" builds a separate locale object from the environment's LC_NUMERIC, so the
  // setlocale state is not touched. If this fails, the default ',' is kept.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return result;
  const char* name = nullptr;
#ifdef _NL_LOCALE_NAME
  // Where the C library provides the locale's name, it is used to detect an unconfigured
  // environment. Elsewhere name stays null and the radix is used as it is.
  name = nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), loc);
#endif
  // "C", "C.UTF-8" and "POSIX" mean that no locale was chosen.
  const bool unconfigured =
      name != nullptr && (std::strcmp(name, "C") == 0 || std::strncmp(name, "C.", 2) == 0 ||
                          std::strcmp(name, "POSIX") == 0);
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // Only a one-byte ',' or '.' is accepted. Any other radix keeps ','.
  if (!unconfigured && radix != nullptr && (radix[0] == ',' || radix[0] == '.') &&
      radix[1] == '\0') {
    result = radix[0];
  }
  // The locale object is freed on every path after it was created.
  freelocale(loc);
  return result;
}

}  // namespace

TStringManager* EnsureStringManager() {
  static std::unique_ptr<TStringManager> owner;
  if (!SM) {
    // The constructor itself sets SM, so SM is returned with no further assignment, and owner
    // keeps the instance alive until static destruction.
    owner = std::make_unique<TStringManager>();
  }
  return SM;
}

// Every caller uses SM; make sure it exists before anything of the station runs.
static const bool gStringManagerCreated = (EnsureStringManager(), true);

TStringManager::TStringManager()
    : fDecimalSeparator(EnvironmentDecimalSeparator()), fOlderLive(gNewestLive) {
  gNewestLive = this;
  SM = this;
}

TStringManager::~TStringManager() {
  // Each hook runs once; a hook added while they run waits for the next release.
  const int count = gReleaseHookCount;
  // The table is emptied before any hook runs, so a hook that calls AddReleaseHook is stored for
  // the next release, and the duplicate check then sees an empty table.
  void (*hooks[kMaxReleaseHooks])() = {};
  std::copy(gReleaseHooks, gReleaseHooks + count, hooks);
  std::fill(gReleaseHooks, gReleaseHooks + kMaxReleaseHooks, nullptr);
  gReleaseHookCount = 0;
  for (int i = 0; i < count; ++i) hooks[i]();
  // Leave the chain of live instances; SM never points at a released one.
  for (TStringManager** link = &gNewestLive; *link; link = &(*link)->fOlderLive) {
    if (*link == this) {
      *link = fOlderLive;
      break;
    }
  }
  // When SM named this instance, it moves to the newest one left, or to null when none remains.
  if (SM == this) SM = gNewestLive;
}

void TStringManager::AddReleaseHook(void (*Hook)()) {
  if (!Hook) return;
  // Adding the same function twice keeps one entry. Once 16 hooks are held, further ones are
  // ignored without a report.
  if (std::find(gReleaseHooks, gReleaseHooks + gReleaseHookCount, Hook) !=
      gReleaseHooks + gReleaseHookCount) {
    return;
  }
  if (gReleaseHookCount < kMaxReleaseHooks) gReleaseHooks[gReleaseHookCount++] = Hook;
}

void TStringManager::SetDecimalSeparator(char Sep) {
  // Any other character leaves the separator unchanged.
  if (Sep == ',' || Sep == '.') fDecimalSeparator = Sep;
}

// ---------------------------------------------------------------------------
// String list

int32_t CompareTextIgnoreCase(const std::string& S1, const std::string& S2) {
  // Only ASCII A-Z are folded, and other bytes compare as unsigned values. So "abc" sorts before
  // "ABD", and on a shared prefix the shorter text comes first.
  const size_t n = std::min(S1.size(), S2.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(S1[i]);
    unsigned char b = static_cast<unsigned char>(S2[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return a < b ? -1 : 1;
  }
  if (S1.size() == S2.size()) return 0;
  return S1.size() < S2.size() ? -1 : 1;
}

int32_t TStringList::Compare(const std::string& S1, const std::string& S2) const {
  if (CaseSensitive) {
    const int c = S1.compare(S2);
    // The result of std::string::compare is reduced to -1, 0 or 1, so both branches return the
    // same range.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return CompareTextIgnoreCase(S1, S2);
}

bool TStringList::Find(const std::string& S, int32_t& Index) const {
  // Binary search for the first item not below S.
  int32_t lo = 0;
  int32_t hi = Count();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    // This is a lower-bound search. With items "a", "b", "b", "c" and S = "b" it ends at 1, the
    // first "b". With S = "bb" it ends at 3 and Find returns false.
    if (Compare(fItems[mid], S) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  Index = lo;
  return lo < Count() && Compare(fItems[lo], S) == 0;
}

int32_t TStringList::Add(const std::string& S) {
  if (!Sorted) {
    fItems.push_back(S);
    return Count() - 1;
  }
  int32_t index = 0;
  // When S is already present and duplicates are not accepted, nothing is added and -1 is
  // returned. Only dupError also warns.
  if (Find(S, index) && Duplicates != TDuplicates::dupAccept) {
    if (Duplicates == TDuplicates::dupError) {
      M->Warning("TStringList.Add:duplicate item : " + S);
    }
    return -1;
  }
  // Equal items keep the order in which they arrived.
  while (index < Count() && Compare(fItems[index], S) == 0) ++index;
  fItems.insert(fItems.begin() + index, S);
  return index;
}

void TStringList::Insert(int32_t Index, const std::string& S) {
  // Positional insertion is refused on a sorted list, since it could break the order. Index may
  // equal Count, which appends.
  if (Sorted || Index < 0 || Index > Count()) return;
  fItems.insert(fItems.begin() + Index, S);
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  fItems.erase(fItems.begin() + Index);
}

std::string TStringList::Get(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return std::string();
  return fItems[Index];
}

void TStringList::Put(int32_t Index, const std::string& S) {
  if (Sorted || Index < 0 || Index >= Count()) return;
  fItems[Index] = S;
}

int32_t TStringList::IndexOf(const std::string& S) const {
  // A sorted list uses the binary search and an unsorted one scans. Both give the first equal
  // item.
  if (Sorted) {
    int32_t index = 0;
    return Find(S, index) ? index : -1;
  }
  for (int32_t i = 0; i < Count(); ++i) {
    if (Compare(fItems[i], S) == 0) return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Delimited fields

int32_t TStringManager::FieldCount(const std::string& Line, char Sep) const {
  if (Line.empty()) return 0;
  // A non-empty line has one more field than it has separators: "a;;b" has 3 fields and ";" has 2.
  // An empty line has 0.
  return static_cast<int32_t>(std::count(Line.begin(), Line.end(), Sep)) + 1;
}

std::string TStringManager::GetField(const std::string& Line, int32_t Pos, char Sep) const {
  std::string result;
  if (Pos < 1) return result;
  int32_t current = 1;
  size_t start = 0;
  // Skip the Pos - 1 first separators, then take up to the next one.
  while (current < Pos) {
    const size_t p = Line.find(Sep, start);
    // When there are fewer than Pos - 1 separators the field does not exist and "" is returned.
    // GetField("a;b;c", 2, ';') gives "b".
    if (p == std::string::npos) return result;
    start = p + 1;
    ++current;
  }
  const size_t end = Line.find(Sep, start);
  // A line that ends with a separator has an empty last field, which is returned as "".
  if (start >= Line.size()) return result;
  return Line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int32_t TStringManager::FieldPos(const std::string& aPattern, const std::string& aStr,
                                 char Sep) const {
  if (aStr.empty()) return 0;
  int32_t field = 1;
  size_t start = 0;
  while (true) {
    const size_t end = aStr.find(Sep, start);
    const size_t len = (end == std::string::npos ? aStr.size() : end) - start;
    // Each field is compared whole with aPattern, so FieldPos("b", "a;bc;b") gives 3, not 2.
    if (aStr.compare(start, len, aPattern) == 0) return field;
    if (end == std::string::npos) return 0;
    start = end + 1;
    ++field;
  }
}

namespace {
// The walk shared by both list kinds: Add receives each item in order.
template <typename AddFn>
void SplitGrouped(const std::string& aStr, char aSep, int32_t NbFieldsParLigne, AddFn Add) {
  if (aStr.empty()) return;
  std::string current;
  int32_t counter = 0;
  for (char c : aStr) {
    if (c != aSep) {
      current += c;
      continue;
    }
    ++counter;
    // Separators are counted: the first NbFieldsParLigne - 1 stay inside the item and the next one
    // ends it. With a grouping of 2, "a;b;c;d;e" gives "a;b", "c;d" and "e". A grouping of 1 or
    // less splits at every separator.
    if (counter < NbFieldsParLigne) {
      current += c;
    } else {
      Add(current);
      current.clear();
      counter = 0;
    }
  }
  // The last item is added even when it is empty, so "a;" gives "a" and "".
  Add(current);
}

constexpr const char* kNoListError =
    "TStringManager.FieldsToStringList:CREE LE STRINGLIST ABRUTI !! ";
}  // namespace

void TStringManager::FieldsToStringList(const std::string& aStr, char aSep, TStringList* TheResult,
                                        int32_t NbFieldsParLigne) const {
  if (!TheResult) {
    M->Error(kNoListError);
    return;
  }
  // The list is cleared before it is filled, and TStringList::Add applies the list's Sorted and
  // Duplicates settings to each item.
  TheResult->Clear();
  SplitGrouped(aStr, aSep, NbFieldsParLigne, [&](const std::string& s) { TheResult->Add(s); });
}

void TStringManager::FieldsToStringList(const std::string& aStr, char aSep,
                                        std::vector<std::string>* TheResult,
                                        int32_t NbFieldsParLigne) const {
  if (!TheResult) {
    M->Error(kNoListError);
    return;
  }
  TheResult->clear();
  SplitGrouped(aStr, aSep, NbFieldsParLigne,
               [&](const std::string& s) { TheResult->push_back(s); });
}

std::string TStringManager::StringListToFields(const std::vector<std::string>& TheStrLst,
                                               char aSep) const {
  std::string result;
  for (size_t i = 0; i < TheStrLst.size(); ++i) {
    // Separators go only between items: {"a", "", "b"} gives "a;;b", and an empty list gives "".
    if (i > 0) result += aSep;
    result += TheStrLst[i];
  }
  return result;
}

std::string TStringManager::StringListToFields(const TStringList& TheStrLst, char aSep) const {
  return StringListToFields(TheStrLst.Items(), aSep);
}

std::string TStringManager::DeleteField(const std::string& Line, int32_t Pos, char Sep) const {
  const int32_t n = FieldCount(Line, Sep);
  // Positions outside 1..FieldCount produce a warning and "". That is also the result of deleting
  // the only field of a single-field line.
  if (Pos < 1 || Pos > n) {
    M->Warning("TStringManager.DeleteField : not enough fields");
    return std::string();
  }
  if (Pos == 1) {
    const size_t p = Line.find(Sep);
    return p == std::string::npos ? std::string() : Line.substr(p + 1);
  }
  // The last field is cut off at the last separator, so "a;b;c" with Pos 3 gives "a;b".
  if (Pos == n) return Line.substr(0, Line.rfind(Sep));
  // Keep up to and including separator Pos - 1, drop the field and the separator after it.
  const std::string sep(1, Sep);
  // MyStrPosN gives the 1-based position of separator Pos - 1, which used as a 0-based length
  // keeps everything up to and including it. For "a;bb;c" and Pos 2, p = 2 and len = 2, so the
  // result is "a;" + "c".
  const int32_t p = MyStrPosN(sep, Line, Pos - 1);
  const int32_t len = static_cast<int32_t>(GetField(Line, Pos, Sep).size());
  return Line.substr(0, p) + Line.substr(static_cast<size_t>(p) + len + 1);
}

std::string TStringManager::FieldsSupprimerDoublons(const std::string& aStr, char Sep) const {
  // Each field becomes one item (a grouping of 1). The list's settings decide which repeats are
  // kept before the items are joined again with Sep.
  TStringList list(true, TDuplicates::dupIgnore);
  FieldsToStringList(aStr, Sep, &list, 1);
  return StringListToFields(list, Sep);
}

// ---------------------------------------------------------------------------
// Text operations

int32_t TStringManager::MyStrPos(const std::string& SSch, const std::string& Ch) const {
  if (SSch.empty() || Ch.empty()) return 0;
  const size_t p = Ch.find(SSch);
  // Positions are 1-based, and 0 means not found or an empty argument. MyStrPos("c", "abc") is 3.
  return p == std::string::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t TStringManager::MyStrPosN(const std::string& SSch, const std::string& Ch,
                                  int32_t Nth) const {
  if (SSch.empty() || Ch.empty() || Nth <= 0) return 0;
  int32_t found = 0;
  // Each search restarts one byte after the previous match, so overlapping matches count: the
  // second "aa" in "aaa" is at position 2.
  size_t p = Ch.find(SSch);
  while (p != std::string::npos) {
    if (++found == Nth) return static_cast<int32_t>(p) + 1;
    p = Ch.find(SSch, p + 1);  // occurrences may overlap
  }
  return 0;
}

std::string TStringManager::MyStrCopy(const std::string& Source, int32_t FromPos,
                                      int32_t ToPos) const {
  if (Source.empty() || FromPos > ToPos) return std::string();
  const int64_t len = static_cast<int64_t>(Source.size());
  // Positions are 1-based and inclusive, and they are clamped to the text. MyStrCopy("abcdef", 0,
  // 3) gives "abc", and (5, 99) gives "ef".
  const int64_t from = std::max<int64_t>(1, FromPos);
  const int64_t to = std::min<int64_t>(len, ToPos);
  if (from > to) return std::string();
  return Source.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

std::string TStringManager::MyReplace(const std::string& TheSource, const std::string& ReplaceWhat,
                                      const std::string& ReplaceWith) const {
  // An empty ReplaceWhat would match everywhere, so the source is returned unchanged.
  if (ReplaceWhat.empty()) return TheSource;
  std::string result;
  size_t start = 0;
  size_t p = TheSource.find(ReplaceWhat);
  while (p != std::string::npos) {
    result.append(TheSource, start, p - start);
    result += ReplaceWith;
    start = p + ReplaceWhat.size();
    // The search resumes after the replaced text, so inserted text is never scanned again:
    // replacing "a" by "aa" in "aa" gives "aaaa".
    p = TheSource.find(ReplaceWhat, start);
  }
  result.append(TheSource, start, std::string::npos);
  return result;
}

std::string TStringManager::SlashNToCR(const std::string& aString) const {
  // A backslash followed by n becomes CR LF, which is how stored values carry line breaks.
  return MyReplace(aString, "\\n", "\r\n");
}

std::string TStringManager::MonTrim(const std::string& Line, char Sep) const {
  const size_t first = Line.find_first_not_of(Sep);
  // Only the single character Sep is trimmed, at both ends. A line made only of Sep gives "".
  if (first == std::string::npos) return std::string();
  const size_t last = Line.find_last_not_of(Sep);
  return Line.substr(first, last - first + 1);
}

std::string TStringManager::InvertString(const std::string& aStr) const {
  return std::string(aStr.rbegin(), aStr.rend());
}

bool TStringManager::BeginsBy(const std::string& Line, const std::string& Pattern) const {
  // An empty Line or an empty Pattern gives false, as does a Pattern longer than Line.
  if (Line.empty() || Pattern.empty() || Line.size() < Pattern.size()) return false;
  return Line.compare(0, Pattern.size(), Pattern) == 0;
}

bool TStringManager::EndsBy(const std::string& Line, const std::string& Pattern) const {
  if (Line.empty() || Pattern.empty() || Line.size() < Pattern.size()) return false;
  return Line.compare(Line.size() - Pattern.size(), Pattern.size(), Pattern) == 0;
}

std::string TStringManager::TruncateString(const std::string& aStr, int32_t MaxSize,
                                           const std::string& Complement) const {
  // Texts up to MaxSize bytes are returned as they are. Longer ones are cut to MaxSize bytes (0
  // for a negative MaxSize) and Complement is appended, so the result exceeds MaxSize whenever
  // Complement is not empty.
  if (static_cast<int64_t>(aStr.size()) <= MaxSize) return aStr;
  return aStr.substr(0, static_cast<size_t>(std::max<int32_t>(0, MaxSize))) + Complement;
}

std::string TStringManager::FilterOutCharacters(const std::string& aStr,
                                                const std::string& AcceptedChars) const {
  // A 256-entry table indexed by unsigned byte makes each test constant time. Bytes not in
  // AcceptedChars are dropped.
  bool accepted[256] = {};
  for (char c : AcceptedChars) accepted[static_cast<unsigned char>(c)] = true;
  std::string result;
  result.reserve(aStr.size());
  for (char c : aStr) {
    if (accepted[static_cast<unsigned char>(c)]) result += c;
  }
  return result;
}
