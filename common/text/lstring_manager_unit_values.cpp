// Value recognisers, conversions, typed comparison and Distance of TStringManager.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "lregex_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {

// One compiled pattern per recogniser, created on its first use and kept for the run.
std::unique_ptr<TRegex> DateRegExp, RealRegExp, IntegerRegExp, IntegerSerieRegExp,
    EmailAddressRegExp, TelephoneRegExp, FactureRegExp, FactureFARegExp, FactureScissionRegExp,
    AvoirRegExp, DevisRegExp, DevisDERegExp, BooleanRegExp, SocieteRegExp, ContactRegExp,
    IdCEERegExp;

bool MatchLazy(std::unique_ptr<TRegex>& Slot, const char* Pattern, const std::string& ST) {
  if (!Slot) Slot = std::make_unique<TRegex>(Pattern);
  return Slot->Matches(ST);
}

// Value of a text of optional "-" and digits that fits in 64 bits (callers have checked
// the shape); false otherwise.
bool ParseInt64(const std::string& S, int64_t& Value) {
  const char* first = S.data();
  const char* last = S.data() + S.size();
  auto [ptr, ec] = std::from_chars(first, last, Value);
  return ec == std::errc() && ptr == last && first != last;
}

int32_t Sign(double d) {
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

template <typename T>
int32_t Compare3(T a, T b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

std::string ReplaceChar(std::string S, char From, char To) {
  std::replace(S.begin(), S.end(), From, To);
  return S;
}

// Days from 1899-12-30 (date 0) to 1970-01-01.
constexpr int64_t kUnixEpochAsDate = 25569;
// 0001-01-01 and 9999-12-31 as dates: the range a date is written in.
constexpr double kFirstWritableDate = -693593;
constexpr double kLastWritableDate = 2958465;

// The value in the general decimal writing: 15 significant digits, no trailing zeros, Sep
// as decimal separator. From 16 integer digits on it has an exponent ("1,23456789012346e+15"),
// as the general form has; a small value keeps its leading zeros ("0,0000123").
std::string WriteGeneral(double Value, char Sep) {
  if (Value == 0 || !std::isfinite(Value)) return "0";  // also -0
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", Value);  // [-]d.dddddddddddddde[+-]x
  const std::string s = buf;
  const bool negative = s[0] == '-';
  const size_t e = s.find('e');
  const int exponent = std::atoi(s.c_str() + e + 1);
  if (exponent >= 15) {
    std::snprintf(buf, sizeof buf, "%.15g", Value);
    std::string general = buf;
    std::replace(general.begin(), general.end(), '.', Sep);
    return general;
  }
  std::string digits = s.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  digits.erase(1, 1);  // the point
  std::string intPart, fraction;
  if (exponent >= 0) {
    if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
      intPart = digits + std::string(exponent + 1 - digits.size(), '0');
    } else {
      intPart = digits.substr(0, exponent + 1);
      fraction = digits.substr(exponent + 1);
    }
  } else {
    intPart = "0";
    fraction = std::string(-exponent - 1, '0') + digits;
  }
  const size_t last = fraction.find_last_not_of('0');
  fraction.erase(last == std::string::npos ? 0 : last + 1);
  std::string result = negative ? "-" : "";
  result += intPart;
  if (!fraction.empty()) result += Sep + fraction;
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recognisers

bool TStringManager::IsADate(const std::string& ST) const {
  return MatchLazy(DateRegExp, R"(^[0-3][0-9]/[0-1][0-9]/[1-2][0-9]{3}$)", ST);
}

bool TStringManager::IsAReal(const std::string& ST) const {
  return MatchLazy(RealRegExp, R"(^-?0[\.\,][0-9]+$|^0$|^-?[1-9][0-9]*([\.\,][0-9]+)?$)", ST);
}

bool TStringManager::IsAInteger(const std::string& ST) const {
  return ST.size() <= 18 && MatchLazy(IntegerRegExp, R"(^0$|^-?[1-9][0-9]*$)", ST);
}

bool TStringManager::IsAIntegerSerie(const std::string& ST) const {
  return MatchLazy(IntegerSerieRegExp, R"(^[0-9]+$)", ST);
}

bool TStringManager::IsAnEmailAddress(const std::string& ST) const {
  return MatchLazy(EmailAddressRegExp, R"(^[a-z0-9._-]+@[a-z0-9._-]{2,}\.[a-z]{2,4}$)", ST);
}

bool TStringManager::IsATelephoneNumber(const std::string& ST) const {
  return MatchLazy(TelephoneRegExp, R"(^\+?[ \.0-9]{6}[ \.0-9]*$)", ST);
}

namespace {
// Weighted modulo-11 key of a CIP: digit k weighs k + 1, the last digit is the key.
bool CheckCIPKey(const TStringManager& Sm, const std::string& ST, size_t Digits) {
  size_t first = 0;
  size_t last = ST.size();
  while (first < last && static_cast<unsigned char>(ST[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(ST[last - 1]) <= 32) --last;
  const std::string code = ST.substr(first, last - first);
  if (code.size() != Digits || !Sm.IsAIntegerSerie(code)) return false;
  int32_t sum = 0;
  for (size_t k = 0; k + 1 < Digits; ++k) sum += static_cast<int32_t>(k + 2) * (code[k] - '0');
  return (sum % 11) % 10 == code[Digits - 1] - '0';
}
}  // namespace

bool TStringManager::IsACIP(const std::string& ST) const {
  return IsACIP7(ST) || IsACIP13(ST);
}
bool TStringManager::IsACIP7(const std::string& ST) const {
  return CheckCIPKey(*this, ST, 7);
}
bool TStringManager::IsACIP13(const std::string& ST) const {
  return CheckCIPKey(*this, ST, 13);
}

bool TStringManager::IsAFactureNumber(const std::string& ST) const {
  return MatchLazy(FactureRegExp, R"(^FA[1-9][0-9]{4}$)", ST);
}

bool TStringManager::IsAFactureFANumber(const std::string& ST) const {
  return MatchLazy(FactureFARegExp, R"(^FA0[0-9]{5}$)", ST);
}

bool TStringManager::IsAFactureScissionNumber(const std::string& ST) const {
  return MatchLazy(FactureScissionRegExp, R"(^FA0?[0-9]{6}$)", ST);
}

bool TStringManager::IsAAvoirNumber(const std::string& ST) const {
  return MatchLazy(AvoirRegExp, R"(^AV[0-9]{3}[0-9]?$)", ST);
}

bool TStringManager::IsADevisNumber(const std::string& ST) const {
  return MatchLazy(DevisRegExp, R"(^DE[0-9]{4}[0-9]?$)", ST);
}

bool TStringManager::IsADevisDENumber(const std::string& ST) const {
  return MatchLazy(DevisDERegExp, R"(^DE0[0-9]{5}$)", ST);
}

bool TStringManager::IsABoolean(const std::string& ST) const {
  return MatchLazy(BooleanRegExp, R"(^true$|^false$)", ST);
}

bool TStringManager::IsACorrectSocieteName(const std::string& ST) const {
  return MatchLazy(SocieteRegExp, R"(^[ A-Z0-9\-\.']{4}[ A-Z0-9\-\.']*$)", ST);
}

bool TStringManager::IsACorrectContactName(const std::string& ST) const {
  return MatchLazy(ContactRegExp, R"(^[ A-Z\-\.']{4}[ A-Z0-9\-\.']*$)", ST);
}

bool TStringManager::IsACorrectIdCEE(const std::string& ST) const {
  return MatchLazy(IdCEERegExp, R"(^[A-Z]{2}[0-9]{11}$)", ST);
}

bool TStringManager::IsAEcheance(const std::string& aEcheance) const {
  return aEcheance == "comptant" || aEcheance == "30jours";
}

bool TStringManager::RegexMatch(const std::string& Regex, const std::string& Subject) const {
  return RegexMatches(Regex, Subject);
}

// ---------------------------------------------------------------------------
// Conversions

double TStringManager::MyStrToFloat(const std::string& TheStr) const {
  const std::string converted =
      fDecimalSeparator == ',' ? ReplaceChar(TheStr, '.', ',') : ReplaceChar(TheStr, ',', '.');
  if (IsAReal(converted)) {
    const std::string plain = ReplaceChar(converted, ',', '.');
    double value = 0;
    auto [ptr, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (ec == std::errc() && ptr == plain.data() + plain.size() && std::isfinite(value)) {
      return value;
    }
    if (ec == std::errc::result_out_of_range) {
      // A real too long for a double: "0,000...1" is nearly 0, a huge one the largest value.
      const bool negative = plain[0] == '-';
      const bool tiny = plain[negative ? 1 : 0] == '0';
      const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::max();
      return negative ? -magnitude : magnitude;
    }
  }
  M->Error("TStringManager.MyStrToFloat : " + converted + " is not a real");
  return 0;
}

int32_t TStringManager::MyStrToInt(const std::string& TheStr) const {
  int64_t value = 0;
  // A text of up to 18 digits may not fit in 32 bits: it is refused like a non-integer.
  if (IsAInteger(TheStr) && ParseInt64(TheStr, value) && value >= INT32_MIN && value <= INT32_MAX) {
    return static_cast<int32_t>(value);
  }
  M->Warning("TStringManager.MyStrToInt : " + TheStr + " is not an integer");
  return 0;
}

std::string TStringManager::TransformePointEnVirgule(const std::string& ST) const {
  return ReplaceChar(ST, '.', ',');
}

std::string TStringManager::TransformeVirguleEnPoint(const std::string& ST) const {
  return ReplaceChar(ST, ',', '.');
}

std::string TStringManager::FormatRealString(const std::string& TheString, char Sep,
                                             int32_t NbDec) const {
  std::string normalised = TheString;
  if (Sep == ',') {
    normalised = ReplaceChar(TheString, '.', ',');
  } else if (Sep == '.') {
    normalised = ReplaceChar(TheString, ',', '.');
  }
  if (!IsAReal(normalised) || FieldCount(normalised, Sep) <= 1 ||
      static_cast<int64_t>(GetField(normalised, 2, Sep).size()) <= NbDec) {
    return normalised;
  }
  const double value = MyStrToFloat(normalised);
  const double scale = std::pow(10.0, NbDec);
  const double scaled = value * scale;
  double rounded = value;
  // Beyond 2^53 a double has no fraction left to round.
  if (std::isfinite(scaled) && scale != 0 && std::fabs(scaled) < 9007199254740992.0) {
    rounded = std::nearbyint(scaled) / scale;  // halves go to the even neighbour
  }
  return WriteGeneral(rounded, Sep);
}

TDateTime TStringManager::MyStrToDate(const std::string& TheDate,
                                      const std::string& TheFormat) const {
  using namespace std::chrono;
  const int32_t py = MyStrPos("aaaa", TheFormat);
  const int32_t pm = MyStrPos("mm", TheFormat);
  const int32_t pd = MyStrPos("jj", TheFormat);
  const std::string ys = MyStrCopy(TheDate, py, py + 3);
  const std::string ms = MyStrCopy(TheDate, pm, pm + 1);
  const std::string ds = MyStrCopy(TheDate, pd, pd + 1);
  int64_t y = 0, m = 0, d = 0;
  if (IsAIntegerSerie(ys) && IsAIntegerSerie(ms) && IsAIntegerSerie(ds) && ParseInt64(ys, y) &&
      ParseInt64(ms, m) && ParseInt64(ds, d) && y >= 1 && y <= 1000000 && m >= 1 && m <= 12 &&
      d >= 1 && d <= 31) {
    // The calendar refuses a day the month does not have ("31/02/2020").
    const year_month_day ymd{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)},
                             day{static_cast<unsigned>(d)}};
    if (ymd.ok()) {
      return static_cast<double>(sys_days{ymd}.time_since_epoch().count() + kUnixEpochAsDate);
    }
  }
  M->Error("erreur encodage date : ", TheDate);
  return 0;
}

std::string TStringManager::MyDateToStr(TDateTime TheDate, const std::string& TheFormat) const {
  using namespace std::chrono;
  if (!std::isfinite(TheDate) || TheDate < kFirstWritableDate || TheDate > kLastWritableDate + 1) {
    return std::string();
  }
  const auto days = static_cast<int64_t>(std::trunc(TheDate)) - kUnixEpochAsDate;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  std::string result = MyReplace(TheFormat, "aaaa", std::to_string(static_cast<int>(ymd.year())));
  result = MyReplace(result, "mm", (m < 10 ? "0" : "") + std::to_string(m));
  result = MyReplace(result, "jj", (d < 10 ? "0" : "") + std::to_string(d));
  return result;
}

std::string TStringManager::MyUpperCase(const std::string& TheStr) const {
  std::string result;
  result.reserve(TheStr.size());
  const size_t n = TheStr.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(TheStr[i]);
    if (c >= 'a' && c <= 'z') {
      result += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    if (c == 197 && i + 1 < n && static_cast<unsigned char>(TheStr[i + 1]) == 147) {  // œ
      result += "OE";
      ++i;
      continue;
    }
    if (c != 195 || i + 1 >= n) {
      result += static_cast<char>(c);
      continue;
    }
    const unsigned char next = static_cast<unsigned char>(TheStr[i + 1]);
    char letter = 0;
    switch (next) {
      case 160:
      case 162:
      case 164:
        letter = 'A';
        break;  // à â ä
      case 168:
      case 169:
      case 170:
      case 171:
      case 139:
        letter = 'E';
        break;  // è é ê ë Ë
      case 172:
      case 174:
      case 175:
      case 143:
        letter = 'I';
        break;  // ì î ï Ï
      case 180:
      case 182:
        letter = 'O';
        break;  // ô ö
      case 185:
      case 187:
      case 188:
        letter = 'U';
        break;  // ù û ü
      case 191:
        letter = 'Y';
        break;  // ÿ
      case 167:
        letter = 'C';
        break;  // ç
      default:
        break;
    }
    if (letter) {
      result += letter;
    } else {
      // An unknown letter is kept as it is, both bytes.
      M->Warning("TStringManager.MyUpperCase: caractere non reconnu, ord = ",
                 static_cast<int32_t>(next));
      result += static_cast<char>(c);
      result += static_cast<char>(next);
    }
    ++i;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Comparisons

int32_t TStringManager::CompareStringsWithTypeDetection(const std::string& St1,
                                                        const std::string& St2) const {
  if (St1 == St2) return 0;
  if (IsAInteger(St1) && IsAInteger(St2)) {
    int64_t a = 0, b = 0;
    ParseInt64(St1, a);
    ParseInt64(St2, b);
    return Compare3(a, b);
  }
  if (IsAReal(St1) && IsAReal(St2)) return Sign(MyStrToFloat(St1) - MyStrToFloat(St2));
  if (IsADate(St1) && IsADate(St2)) {
    return Sign(MyStrToDate(St1, "jj/mm/aaaa") - MyStrToDate(St2, "jj/mm/aaaa"));
  }
  // Document numbers of one kind compare by the number after their two-letter prefix.
  using TRecogniser = bool (TStringManager::*)(const std::string&) const;
  static constexpr TRecogniser kDocumentKinds[] = {
      &TStringManager::IsAAvoirNumber, &TStringManager::IsADevisNumber,
      &TStringManager::IsAFactureNumber, &TStringManager::IsAFactureFANumber,
      &TStringManager::IsAFactureScissionNumber};
  for (TRecogniser kind : kDocumentKinds) {
    if ((this->*kind)(St1) && (this->*kind)(St2)) {
      int64_t a = 0, b = 0;
      ParseInt64(St1.substr(2), a);
      ParseInt64(St2.substr(2), b);
      return Compare3(a, b);
    }
  }
  const size_t n = std::min(St1.size(), St2.size());
  for (size_t i = 0; i < n; ++i) {
    const int32_t a = static_cast<unsigned char>(St1[i]);
    const int32_t b = static_cast<unsigned char>(St2[i]);
    if (a != b) return a - b;
  }
  // One text is a prefix of the other: the difference of the lengths (kept within 32 bits).
  const int64_t diff = static_cast<int64_t>(St1.size()) - static_cast<int64_t>(St2.size());
  return static_cast<int32_t>(std::clamp<int64_t>(diff, INT32_MIN, INT32_MAX));
}

int32_t TStringManager::CompareStrWithBeginsBy(const std::string& St1,
                                               const std::string& St2) const {
  if (BeginsBy(St1, St2) || BeginsBy(St2, St1)) return 0;
  return CompareStringsWithTypeDetection(St1, St2);
}

// ---------------------------------------------------------------------------
// Distance: a greedy common subsequence of equal bytes. Each pass adds to every candidate
// link the number of candidates it conflicts with, keeps the least conflicting one (the
// first on a tie) and drops every candidate that conflicts with it.
//
// The conflict counts are counted once, then kept up to date: when a pick drops links, a
// survivor's count only loses the dropped links it conflicted with. The pick is the least
// conflicting link, so few links are dropped at a time; when many are, the counts are
// counted afresh instead. Dropped links keep their slot, moved to (0, 0) (before every
// real link, so that they conflict with none) with a count of 0 and a NbCross that no
// live link reaches. The loops over the slots are written to be vectorised.

namespace {

// Two links conflict when they cannot both belong to one common subsequence: unless both
// differences are non-zero and of the same sign. -1 when they conflict, 0 otherwise.
inline int32_t ConflictMask(int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
  const int32_t da = a2 - a1, db = b2 - b1;
  return ((da ^ db) >> 31) | -static_cast<int32_t>(da == 0) | -static_cast<int32_t>(db == 0);
}

// Counts of positions B (1..size) with a prefix-sum query, for CountConflicts.
class TPositionCounter {
 public:
  TPositionCounter(std::vector<int32_t>& Tree, size_t Size) : fTree(Tree) {
    fTree.assign(Size + 1, 0);
  }
  void Add(int32_t b) {
    for (size_t i = static_cast<size_t>(b); i < fTree.size(); i += i & (~i + 1)) ++fTree[i];
  }
  // Number of added positions <= b.
  int32_t UpTo(int32_t b) const {
    int32_t n = 0;
    for (size_t i = static_cast<size_t>(b); i > 0; i -= i & (~i + 1)) n += fTree[i];
    return n;
  }

 private:
  std::vector<int32_t>& fTree;
};

// Cross[k] for every live link k of slots First..Last - 1 (ascending A, then B; dropped
// ones have A = 0 and are left alone): the number of the Live links that conflict with
// it, itself included, that is all of them but those strictly before it in both texts
// and those strictly after it in both texts, each counted by one sweep.
void CountConflicts(const int32_t* A, const int32_t* B, int32_t* Cross, size_t First, size_t Last,
                    size_t Live, size_t LengthB, std::vector<int32_t>& Tree) {
  for (size_t k = First; k < Last; ++k) Cross[k] = A[k] != 0 ? static_cast<int32_t>(Live) : 0;
  {
    TPositionCounter before(Tree, LengthB);
    for (size_t first = First; first < Last;) {
      size_t last = first;
      while (last < Last && A[last] == A[first]) ++last;
      if (A[first] != 0) {
        for (size_t k = first; k < last; ++k) Cross[k] -= before.UpTo(B[k] - 1);
        for (size_t k = first; k < last; ++k) before.Add(B[k]);
      }
      first = last;
    }
  }
  TPositionCounter after(Tree, LengthB);
  int32_t added = 0;
  for (size_t last = Last; last > First;) {
    size_t first = last;
    while (first > First && A[first - 1] == A[last - 1]) --first;
    if (A[first] != 0) {
      for (size_t k = first; k < last; ++k) Cross[k] -= added - after.UpTo(B[k]);
      for (size_t k = first; k < last; ++k) after.Add(B[k]);
      added += static_cast<int32_t>(last - first);
    }
    last = first;
  }
}

// The links of slots First..Last - 1 lose their conflicts with the Dropped links of
// DroppedA, DroppedB (exactly Dropped of them), then add their count to NbCross. Returns
// the least NbCross.
template <size_t Dropped>
int32_t LoseAndAdd(const int32_t* A, const int32_t* B, int32_t* NbCross, int32_t* Cross,
                   size_t First, size_t Last, const int32_t* DroppedA, const int32_t* DroppedB) {
  int32_t da[Dropped + 1], db[Dropped + 1];  // + 1: no zero-length array
  for (size_t d = 0; d < Dropped; ++d) {
    da[d] = DroppedA[d];
    db[d] = DroppedB[d];
  }
  int32_t least = std::numeric_limits<int32_t>::max();
  for (size_t k = First; k < Last; ++k) {
    int32_t cross = Cross[k];
    for (size_t d = 0; d < Dropped; ++d) cross += ConflictMask(da[d], db[d], A[k], B[k]);
    Cross[k] = cross;
    NbCross[k] += cross;
    least = std::min(least, NbCross[k]);
  }
  return least;
}

using TLoseAndAdd = int32_t (*)(const int32_t*, const int32_t*, int32_t*, int32_t*, size_t, size_t,
                                const int32_t*, const int32_t*);
// Up to this many dropped links, the survivors' counts are updated rather than counted
// afresh.
constexpr TLoseAndAdd kLoseAndAdd[] = {LoseAndAdd<0>, LoseAndAdd<1>, LoseAndAdd<2>,  LoseAndAdd<3>,
                                       LoseAndAdd<4>, LoseAndAdd<5>, LoseAndAdd<6>,  LoseAndAdd<7>,
                                       LoseAndAdd<8>, LoseAndAdd<9>, LoseAndAdd<10>, LoseAndAdd<11>,
                                       LoseAndAdd<12>};
constexpr size_t kFewDropped = std::size(kLoseAndAdd) - 1;

// Beyond this many byte pairs (memory), or this amount of work (shorter length x both
// lengths), the score is not computed.
constexpr uint64_t kMaxDistanceLinks = uint64_t{1} << 20;
constexpr uint64_t kMaxDistanceWork = uint64_t{1} << 24;

}  // namespace

double TStringManager::Distance(const std::string& StrA, const std::string& StrB) const {
  if (StrA.empty() && StrB.empty()) return 100;
  const uint64_t la = StrA.size();
  const uint64_t lb = StrB.size();
  // Hostile or accidental long texts would take hours: they score 0 (not alike).
  if (la * lb > kMaxDistanceLinks || std::min(la, lb) * la * lb > kMaxDistanceWork) return 0;

  // 1. Every pair of equal bytes, in order of A then B, from the positions of each byte
  // value in StrB (sorted by a counting pass).
  size_t firstOf[257] = {};
  for (const char c : StrB) ++firstOf[static_cast<unsigned char>(c) + 1];
  for (size_t v = 1; v < 257; ++v) firstOf[v] += firstOf[v - 1];
  size_t n = 0;
  for (const char c : StrA) {
    const auto v = static_cast<unsigned char>(c);
    n += firstOf[v + 1] - firstOf[v];
  }
  if (n == 0) return 0;
  // The links as parallel arrays, the links dropped by one pass, the positions of StrB,
  // and the slots of each row (a position of StrA).
  std::vector<int32_t> slots(6 * n + lb + 2 * la);
  int32_t* const A = slots.data();
  int32_t* const B = A + n;
  int32_t* const NbCross = B + n;
  int32_t* const Cross = NbCross + n;
  int32_t* const DroppedA = Cross + n;
  int32_t* const DroppedB = DroppedA + n;
  int32_t* const positions = DroppedB + n;
  int32_t* const rowFirst = positions + lb;
  int32_t* const rowLast = rowFirst + la;
  {
    size_t next[256];
    std::copy(firstOf, firstOf + 256, next);
    for (size_t j = 0; j < lb; ++j) {
      positions[next[static_cast<unsigned char>(StrB[j])]++] = static_cast<int32_t>(j + 1);
    }
    size_t k = 0;
    for (size_t i = 0; i < la; ++i) {
      const auto v = static_cast<unsigned char>(StrA[i]);
      rowFirst[i] = static_cast<int32_t>(k);
      for (size_t p = firstOf[v]; p < firstOf[v + 1]; ++p, ++k) {
        A[k] = static_cast<int32_t>(i + 1);
        B[k] = positions[p];
      }
      rowLast[i] = static_cast<int32_t>(k);
    }
  }
  std::vector<int32_t> tree;
  CountConflicts(A, B, Cross, 0, n, n, lb, tree);

  // 2. Greedy passes over the slots first..last - 1, which hold every live link; the
  // counters add up across passes.
  size_t first = 0, last = n, live = n, chosen = 0, dropped = 0;
  while (true) {
    // The losses of the previous pass's drops (none at first), then this pass's counts.
    const int32_t least =
        kLoseAndAdd[dropped](A, B, NbCross, Cross, first, last, DroppedA, DroppedB);
    const size_t best =
        static_cast<size_t>(std::find(NbCross + first, NbCross + last, least) - NbCross);
    ++chosen;
    // Drop every link that conflicts with the pick: those of earlier rows not before it in
    // StrB, those of its row, those of later rows not after it in StrB.
    const int32_t pa = A[best], pb = B[best];
    dropped = 0;
    const auto drop = [&](size_t k) {
      DroppedA[dropped] = A[k];
      DroppedB[dropped] = B[k];
      ++dropped;
      A[k] = 0;
      B[k] = 0;
      NbCross[k] = std::numeric_limits<int32_t>::max();
      Cross[k] = 0;
    };
    const auto rowBegin = static_cast<size_t>(rowFirst[pa - 1]);
    const auto rowEnd = static_cast<size_t>(rowLast[pa - 1]);
    for (size_t k = first; k < rowBegin; ++k) {
      if (B[k] >= pb) drop(k);
    }
    for (size_t k = rowBegin; k < rowEnd; ++k) {
      if (B[k] != 0) drop(k);
    }
    for (size_t k = rowEnd; k < last; ++k) {
      if (static_cast<uint32_t>(B[k] - 1) < static_cast<uint32_t>(pb)) drop(k);
    }
    live -= dropped;
    if (live == 0) break;
    while (A[first] == 0) ++first;
    while (A[last - 1] == 0) --last;
    if (dropped > kFewDropped) {
      CountConflicts(A, B, Cross, first, last, live, lb, tree);
      dropped = 0;
    }
  }
  return static_cast<double>(chosen) * 200.0 / static_cast<double>(la + lb);
}
