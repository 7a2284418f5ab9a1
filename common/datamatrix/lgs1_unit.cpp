#include "lgs1_unit.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

bool AllDigits(std::string_view S) {
  return std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

enum class TDateKind : uint8_t { None, Yymmd0, Yymmdd, Yyyymmdd };

// One row of the AI table: the AIs whose first PrefixDigits digits lie between From and To
// (then, when Digits is longer, one more digit up to LastMax: the decimal point of a measure),
// their data's type ('N' digits, 'X' character set 82, 'Y' set 39, 'Z' set 64; the first
// NumPrefix characters of an 'X' field are digits), its shortest and longest length, a date
// at its start, and whether it is of predefined length (needs no separator after it).
struct TAIRule {
  uint16_t From, To;
  uint8_t PrefixDigits, Digits, LastMax;
  char Type;
  uint8_t NumPrefix, Min, Max;
  TDateKind Date;
  bool Predefined;
};

constexpr TDateKind D0 = TDateKind::Yymmd0;
constexpr TDateKind DD = TDateKind::Yymmdd;
constexpr TDateKind D8 = TDateKind::Yyyymmdd;
constexpr TDateKind NO = TDateKind::None;

// Every application identifier of the GS1 General Specifications (Release 25.0), section 3.2
// "GS1 Application Identifiers in numerical order" (Figure 3.2-1), with the lengths of its
// data; the predefined-length ones are those of section 7.8.5 (Figure 7.8.5-2). A data field
// made of several parts is checked on its total length, its leading digits and its date.
constexpr TAIRule kRules[] = {
    // From  To  pre dig last type np  min max date predefined
    {0, 0, 2, 2, 9, 'N', 0, 18, 18, NO, true},          // SSCC
    {1, 3, 2, 2, 9, 'N', 0, 14, 14, NO, true},          // GTIN, CONTENT, MTO GTIN
    {10, 10, 2, 2, 9, 'X', 0, 1, 20, NO, false},        // BATCH/LOT
    {11, 13, 2, 2, 9, 'N', 0, 6, 6, D0, true},          // PROD, DUE, PACK DATE
    {15, 17, 2, 2, 9, 'N', 0, 6, 6, D0, true},          // BEST BEFORE, SELL BY, EXPIRY
    {20, 20, 2, 2, 9, 'N', 0, 2, 2, NO, true},          // VARIANT
    {21, 22, 2, 2, 9, 'X', 0, 1, 20, NO, false},        // SERIAL, CPV
    {235, 235, 3, 3, 9, 'X', 0, 1, 28, NO, false},      // TPX
    {240, 241, 3, 3, 9, 'X', 0, 1, 30, NO, false},      // ADDITIONAL ID, CUST. PART No.
    {242, 242, 3, 3, 9, 'N', 0, 1, 6, NO, false},       // MTO VARIANT
    {243, 243, 3, 3, 9, 'X', 0, 1, 20, NO, false},      // PCN
    {250, 251, 3, 3, 9, 'X', 0, 1, 30, NO, false},      // SECONDARY SERIAL, REF. TO SOURCE
    {253, 253, 3, 3, 9, 'X', 13, 13, 30, NO, false},    // GDTI
    {254, 254, 3, 3, 9, 'X', 0, 1, 20, NO, false},      // GLN EXTENSION COMPONENT
    {255, 255, 3, 3, 9, 'N', 0, 13, 25, NO, false},     // GCN
    {30, 30, 2, 2, 9, 'N', 0, 1, 8, NO, false},         // VAR. COUNT
    {310, 316, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // trade measures, metric
    {320, 329, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // trade measures, imperial
    {330, 337, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // logistic measures, metric
    {340, 349, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // logistic measures, imperial
    {350, 357, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // areas, net weight and volume
    {360, 369, 3, 4, 5, 'N', 0, 6, 6, NO, true},        // volumes
    {37, 37, 2, 2, 9, 'N', 0, 1, 8, NO, false},         // COUNT
    {390, 390, 3, 4, 9, 'N', 0, 1, 15, NO, false},      // AMOUNT
    {391, 391, 3, 4, 9, 'N', 0, 4, 18, NO, false},      // AMOUNT with currency
    {392, 392, 3, 4, 9, 'N', 0, 1, 15, NO, false},      // PRICE
    {393, 393, 3, 4, 9, 'N', 0, 4, 18, NO, false},      // PRICE with currency
    {394, 394, 3, 4, 3, 'N', 0, 4, 4, NO, false},       // PRCNT OFF
    {395, 395, 3, 4, 5, 'N', 0, 6, 6, NO, false},       // PRICE/UoM
    {400, 401, 3, 3, 9, 'X', 0, 1, 30, NO, false},      // ORDER NUMBER, GINC
    {402, 402, 3, 3, 9, 'N', 0, 17, 17, NO, false},     // GSIN
    {403, 403, 3, 3, 9, 'X', 0, 1, 30, NO, false},      // ROUTE
    {410, 417, 3, 3, 9, 'N', 0, 13, 13, NO, true},      // GLNs
    {420, 420, 3, 3, 9, 'X', 0, 1, 20, NO, false},      // SHIP TO POST
    {421, 421, 3, 3, 9, 'X', 3, 4, 12, NO, false},      // SHIP TO POST with country
    {422, 422, 3, 3, 9, 'N', 0, 3, 3, NO, false},       // ORIGIN
    {423, 423, 3, 3, 9, 'N', 0, 3, 15, NO, false},      // COUNTRY - INITIAL PROCESS
    {424, 424, 3, 3, 9, 'N', 0, 3, 3, NO, false},       // COUNTRY - PROCESS
    {425, 425, 3, 3, 9, 'N', 0, 3, 15, NO, false},      // COUNTRY - DISASSEMBLY
    {426, 426, 3, 3, 9, 'N', 0, 3, 3, NO, false},       // COUNTRY - FULL PROCESS
    {427, 427, 3, 3, 9, 'X', 0, 1, 3, NO, false},       // ORIGIN SUBDIVISION
    {4300, 4301, 4, 4, 9, 'X', 0, 1, 35, NO, false},    // SHIP TO COMP, NAME
    {4302, 4306, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // SHIP TO ADD1 .. REG
    {4307, 4307, 4, 4, 9, 'X', 0, 2, 2, NO, false},     // SHIP TO COUNTRY
    {4308, 4308, 4, 4, 9, 'X', 0, 1, 30, NO, false},    // SHIP TO PHONE
    {4309, 4309, 4, 4, 9, 'N', 0, 20, 20, NO, false},   // SHIP TO GEO
    {4310, 4311, 4, 4, 9, 'X', 0, 1, 35, NO, false},    // RTN TO COMP, NAME
    {4312, 4316, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // RTN TO ADD1 .. REG
    {4317, 4317, 4, 4, 9, 'X', 0, 2, 2, NO, false},     // RTN TO COUNTRY
    {4318, 4318, 4, 4, 9, 'X', 0, 1, 20, NO, false},    // RTN TO POST
    {4319, 4319, 4, 4, 9, 'X', 0, 1, 30, NO, false},    // RTN TO PHONE
    {4320, 4320, 4, 4, 9, 'X', 0, 1, 35, NO, false},    // SRV DESCRIPTION
    {4321, 4323, 4, 4, 9, 'N', 0, 1, 1, NO, false},     // DANGEROUS GOODS, AUTH, SIG
    {4324, 4325, 4, 4, 9, 'N', 0, 10, 10, D0, false},   // NOT BEF / AFT DEL DT
    {4326, 4326, 4, 4, 9, 'N', 0, 6, 6, DD, false},     // REL DATE
    {4330, 4333, 4, 4, 9, 'X', 6, 6, 7, NO, false},     // MAX / MIN TEMP
    {7001, 7001, 4, 4, 9, 'N', 0, 13, 13, NO, false},   // NSN
    {7002, 7002, 4, 4, 9, 'X', 0, 1, 30, NO, false},    // MEAT CUT
    {7003, 7003, 4, 4, 9, 'N', 0, 10, 10, DD, false},   // EXPIRY TIME
    {7004, 7004, 4, 4, 9, 'N', 0, 1, 4, NO, false},     // ACTIVE POTENCY
    {7005, 7005, 4, 4, 9, 'X', 0, 1, 12, NO, false},    // CATCH AREA
    {7006, 7006, 4, 4, 9, 'N', 0, 6, 6, DD, false},     // FIRST FREEZE DATE
    {7007, 7007, 4, 4, 9, 'N', 0, 6, 12, DD, false},    // HARVEST DATE
    {7008, 7008, 4, 4, 9, 'X', 0, 1, 3, NO, false},     // AQUATIC SPECIES
    {7009, 7009, 4, 4, 9, 'X', 0, 1, 10, NO, false},    // FISHING GEAR TYPE
    {7010, 7010, 4, 4, 9, 'X', 0, 1, 2, NO, false},     // PROD METHOD
    {7011, 7011, 4, 4, 9, 'N', 0, 6, 10, DD, false},    // TEST BY DATE
    {7020, 7022, 4, 4, 9, 'X', 0, 1, 20, NO, false},    // REFURB LOT, FUNC STAT, REV STAT
    {7023, 7023, 4, 4, 9, 'X', 0, 1, 30, NO, false},    // GIAI - ASSEMBLY
    {7030, 7039, 4, 4, 9, 'X', 3, 4, 30, NO, false},    // PROCESSOR # 0 .. 9
    {7040, 7040, 4, 4, 9, 'X', 1, 4, 4, NO, false},     // UIC+EXT
    {7041, 7041, 4, 4, 9, 'X', 0, 1, 4, NO, false},     // UFRGT UNIT TYPE
    {710, 716, 3, 3, 9, 'X', 0, 1, 20, NO, false},      // NHRN PZN, CIP, CN, DRN, AIM, NDC, AIC
    {7230, 7239, 4, 4, 9, 'X', 0, 3, 30, NO, false},    // CERT # 1 .. 10
    {7240, 7240, 4, 4, 9, 'X', 0, 1, 20, NO, false},    // PROTOCOL
    {7241, 7241, 4, 4, 9, 'N', 0, 2, 2, NO, false},     // AIDC MEDIA TYPE
    {7242, 7242, 4, 4, 9, 'X', 0, 1, 25, NO, false},    // VCN
    {7250, 7250, 4, 4, 9, 'N', 0, 8, 8, D8, false},     // DOB
    {7251, 7251, 4, 4, 9, 'N', 0, 12, 12, D8, false},   // DOB TIME
    {7252, 7252, 4, 4, 9, 'N', 0, 1, 1, NO, false},     // BIO SEX
    {7253, 7254, 4, 4, 9, 'X', 0, 1, 40, NO, false},    // FAMILY NAME, GIVEN NAME
    {7255, 7255, 4, 4, 9, 'X', 0, 1, 10, NO, false},    // SUFFIX
    {7256, 7256, 4, 4, 9, 'X', 0, 1, 90, NO, false},    // FULL NAME
    {7257, 7257, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // PERSON ADDR
    {7258, 7258, 4, 4, 9, 'X', 0, 3, 3, NO, false},     // BIRTH SEQUENCE
    {7259, 7259, 4, 4, 9, 'X', 0, 1, 40, NO, false},    // BABY
    {8001, 8001, 4, 4, 9, 'N', 0, 14, 14, NO, false},   // DIMENSIONS
    {8002, 8002, 4, 4, 9, 'X', 0, 1, 20, NO, false},    // CMT No.
    {8003, 8003, 4, 4, 9, 'X', 14, 14, 30, NO, false},  // GRAI
    {8004, 8004, 4, 4, 9, 'X', 0, 1, 30, NO, false},    // GIAI
    {8005, 8005, 4, 4, 9, 'N', 0, 6, 6, NO, false},     // PRICE PER UNIT
    {8006, 8006, 4, 4, 9, 'N', 0, 18, 18, NO, false},   // ITIP
    {8007, 8007, 4, 4, 9, 'X', 0, 1, 34, NO, false},    // IBAN
    {8008, 8008, 4, 4, 9, 'N', 0, 8, 12, DD, false},    // PROD TIME
    {8009, 8009, 4, 4, 9, 'X', 0, 1, 50, NO, false},    // OPTSEN
    {8010, 8010, 4, 4, 9, 'Y', 0, 1, 30, NO, false},    // CPID
    {8011, 8011, 4, 4, 9, 'N', 0, 1, 12, NO, false},    // CPID SERIAL
    {8012, 8012, 4, 4, 9, 'X', 0, 1, 20, NO, false},    // VERSION
    {8013, 8014, 4, 4, 9, 'X', 0, 1, 25, NO, false},    // GMN, MUDI
    {8017, 8018, 4, 4, 9, 'N', 0, 18, 18, NO, false},   // GSRN
    {8019, 8019, 4, 4, 9, 'N', 0, 1, 10, NO, false},    // SRIN
    {8020, 8020, 4, 4, 9, 'X', 0, 1, 25, NO, false},    // REF No.
    {8026, 8026, 4, 4, 9, 'N', 0, 18, 18, NO, false},   // ITIP CONTENT
    {8030, 8030, 4, 4, 9, 'Z', 0, 1, 90, NO, false},    // DIGSIG
    {8110, 8110, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // coupon code
    {8111, 8111, 4, 4, 9, 'N', 0, 4, 4, NO, false},     // POINTS
    {8112, 8112, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // positive offer coupon code
    {8200, 8200, 4, 4, 9, 'X', 0, 1, 70, NO, false},    // PRODUCT URL
    {90, 90, 2, 2, 9, 'X', 0, 1, 30, NO, false},        // INTERNAL
    {91, 99, 2, 2, 9, 'X', 0, 1, 90, NO, false},        // INTERNAL
};

// The number written by the first Count bytes of Text, or -1.
int Leading(std::string_view Text, size_t Count) {
  if (Text.size() < Count || !AllDigits(Text.substr(0, Count))) return -1;
  int v = 0;
  for (size_t i = 0; i < Count; ++i) v = v * 10 + (Text[i] - '0');
  return v;
}

// Whether year, month and day (0: allowed or not) make a day of the calendar.
bool CalendarDateValid(int year, int month, int day, bool Day00Allowed) {
  if (month < 1 || month > 12) return false;
  if (day == 0) return Day00Allowed;
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year(year) / std::chrono::month(month) /
                                 std::chrono::last};
  return day <= static_cast<int>(static_cast<unsigned>(last.day()));
}

// The rules whose AIs begin with each two-digit number.
const std::vector<const TAIRule*>& RulesStartingWith(int TwoDigits) {
  static const auto index = [] {
    std::vector<std::vector<const TAIRule*>> byHead(100);
    for (const TAIRule& r : kRules) {
      int scale = 1;
      for (int d = 2; d < r.PrefixDigits; ++d) scale *= 10;
      for (int head = r.From / scale; head <= r.To / scale; ++head) byHead[head].push_back(&r);
    }
    return byHead;
  }();
  return index[TwoDigits];
}

// The rule of the AI at the start of Text, else null. The AIs are prefix-free: one at most.
const TAIRule* FindRule(std::string_view Text) {
  const int head = Leading(Text, 2);
  if (head < 0) return nullptr;
  for (const TAIRule* r : RulesStartingWith(head)) {
    const int v = Leading(Text, r->PrefixDigits);
    if (v < r->From || v > r->To) continue;
    if (r->Digits == r->PrefixDigits) return r;
    const int last = Leading(Text.substr(r->PrefixDigits), 1);
    return last >= 0 && last <= r->LastMax ? r : nullptr;
  }
  return nullptr;
}

bool InSet39(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '#' || c == '-' || c == '/';
}
bool InSet64(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_' || c == '=';
}

// Whether c may stand at Index of a data field of rule R.
bool CharFits(const TAIRule& R, size_t Index, char c) {
  if (R.Type == 'N' || Index < R.NumPrefix) return c >= '0' && c <= '9';
  if (R.Type == 'Y') return InSet39(c);
  if (R.Type == 'Z') return InSet64(c);
  return GS1AllowsInLot(c);
}

// Whether the date at the start of Data (long enough) is one.
bool DateFits(const TAIRule& R, std::string_view Data, int CurrentYear) {
  switch (R.Date) {
    case TDateKind::None:
      return true;
    case TDateKind::Yymmd0:
      return GS1DateValid(Data.substr(0, 6), CurrentYear, true);
    case TDateKind::Yymmdd:
      return GS1DateValid(Data.substr(0, 6), CurrentYear, false);
    case TDateKind::Yyyymmdd:
      // A four-digit year is that year, whatever the current year.
      return Data.size() >= 8 && AllDigits(Data.substr(0, 8)) &&
             CalendarDateValid(Leading(Data, 4), Leading(Data.substr(4), 2),
                               Leading(Data.substr(6), 2), false);
  }
  return false;
}

bool DataFits(const TAIRule& R, std::string_view Data, int CurrentYear) {
  if (Data.size() < R.Min || Data.size() > R.Max) return false;
  for (size_t i = 0; i < Data.size(); ++i)
    if (!CharFits(R, i, Data[i])) return false;
  return DateFits(R, Data, CurrentYear);
}

// The four fields the station reads, from the AI and its data.
void Take(TGS1ElementStrings& F, std::string_view AI, std::string_view Data) {
  if (AI == "01") F.ProductNumber.assign(Data);
  if (AI == "17") F.Expiry.assign(Data);
  if (AI == "10") F.Lot.assign(Data);
  if (AI == "21") F.Serial.assign(Data);
}

// The AIs of a split, with their data.
using TUsed = std::vector<std::pair<std::string_view, std::string_view>>;

// A reading field by field: with separators, a variable field ends at the next one; without,
// it runs to the end (the one reading it tries, to say why a text reads no way at all).
struct TDelimited {
  TGS1ElementStrings Fields;
  TGS1Doubt Fault = TGS1Doubt::None;
  bool VariableSeen = false;
};

TDelimited ReadDelimited(std::string_view Text, bool Separated, int CurrentYear) {
  TDelimited r;
  // The AIs read so far, with their data: an AI given twice must give the same data.
  std::map<std::string_view, std::string_view> used;
  bool badDate = false;
  bool lotRefused = false;
  const size_t n = Text.size();
  size_t p = 0;
  while (p < n) {
    if (Text[p] == CONST_GS1_GROUP_SEPARATOR) {
      ++p;
      continue;
    }
    const TAIRule* rule = FindRule(Text.substr(p));
    if (!rule) {
      r.Fault = TGS1Doubt::Malformed;
      break;
    }
    const std::string_view ai = Text.substr(p, rule->Digits);
    const size_t start = p + rule->Digits;
    size_t end = n;
    if (rule->Predefined) {
      end = start + rule->Max;
      if (end > n) {
        r.Fault = TGS1Doubt::Malformed;
        break;
      }
    } else {
      r.VariableSeen = true;
      if (Separated) end = std::min(n, Text.find(CONST_GS1_GROUP_SEPARATOR, start));
    }
    const std::string_view data = Text.substr(start, end - start);
    if (ai == "10" && !GS1LotCarriable(data)) {
      lotRefused = true;
    } else if (ai == "17" && data.size() == 6 && AllDigits(data) &&
               !DateFits(*rule, data, CurrentYear)) {
      badDate = true;
      r.Fields.RefusedExpiry.assign(data);
    } else if (const auto before = used.find(ai);
               !DataFits(*rule, data, CurrentYear) ||
               (before != used.end() && before->second != data)) {
      // Two product numbers name no article for sure.
      if (ai == "01" && before != used.end()) r.Fields.ProductNumber.clear();
      r.Fault = TGS1Doubt::Malformed;
      break;
    } else {
      used.emplace(ai, data);
      Take(r.Fields, ai, data);
    }
    p = end;
  }
  if (r.Fault == TGS1Doubt::None && badDate) r.Fault = TGS1Doubt::BadDate;
  if (r.Fault == TGS1Doubt::None && lotRefused) r.Fault = TGS1Doubt::LotNotCarried;
  return r;
}

// Every valid split of a text without separators, walked depth first: how many there are
// (the first kept), and whether all agree on the product number and on the expiry. A field
// is agreed only when the splits that give an AI twice with two values agree on it too: a
// stricter reader drops a field a looser one could read otherwise. A text that would take
// too long to walk counts as read more than one way, nothing agreed.
class TSplits {
 public:
  TSplits(std::string_view Text, int CurrentYear) : fText(Text), fYear(CurrentYear) {
    const size_t n = Text.size();
    // fReach[p]: the text from p splits into valid fields.
    fReach.assign(n + 1, 0);
    fReach[n] = 1;
    for (size_t p = n; p-- > 0;) {
      ForEachField(p, [&](size_t End, const TAIRule&, std::string_view) {
        if (fReach[End]) fReach[p] = 1;
        return !fReach[p];
      });
    }
    if (fReach[0]) Walk(0);
    if (fAborted) {
      Count = 2;
      ProductAgreed = ExpiryAgreed = false;
    }
  }

  int Count = 0;
  TGS1ElementStrings First;
  bool ProductAgreed = true;
  bool ExpiryAgreed = true;

 private:
  // Calls Each(end, rule, data) for every field that can start at p, shortest first, until
  // it returns false. Data checked as it grows: a character that does not fit ends it.
  template <typename F>
  void ForEachField(size_t p, F&& Each) {
    const TAIRule* rule = FindRule(fText.substr(p));
    if (!rule) return;
    const size_t start = p + rule->Digits;
    const size_t n = fText.size();
    for (size_t len = 1; len <= rule->Max && start + len <= n; ++len) {
      if (!CharFits(*rule, len - 1, fText[start + len - 1])) return;
      if (len < rule->Min) continue;
      const std::string_view data = fText.substr(start, len);
      if (!DateFits(*rule, data, fYear)) return;
      if (!Each(start + len, *rule, data)) return;
    }
  }

  void Walk(size_t p) {
    // A pack carries a few fields: a deeper split is no pack's, and the stack stays small.
    if (--fBudget < 0 || fUsed.size() > 256) fAborted = true;
    if (fAborted || Done()) return;
    if (p == fText.size()) {
      Record();
      return;
    }
    ForEachField(p, [&](size_t End, const TAIRule& Rule, std::string_view Data) {
      if (fReach[End]) {
        fUsed.emplace_back(fText.substr(p, Rule.Digits), Data);
        Walk(End);
        fUsed.pop_back();
      }
      return !fAborted && !Done();
    });
  }

  bool Done() const { return Count >= 2 && !ProductAgreed && !ExpiryAgreed; }

  void Record() {
    TGS1ElementStrings f;
    bool twice = false;
    for (size_t i = 0; i < fUsed.size(); ++i) {
      const auto& [ai, data] = fUsed[i];
      bool again = false;
      for (size_t j = 0; j < i; ++j)
        again = again || (fUsed[j].first == ai && fUsed[j].second != data);
      if (again) {
        twice = true;
        if (ai == "01") ProductAgreed = false;
        if (ai == "17") ExpiryAgreed = false;
      }
      Take(f, ai, data);
    }
    if (fSeen == 0) {
      fAgreed = f;
    } else {
      ProductAgreed = ProductAgreed && f.ProductNumber == fAgreed.ProductNumber;
      ExpiryAgreed = ExpiryAgreed && f.Expiry == fAgreed.Expiry;
    }
    ++fSeen;
    if (twice) return;
    if (Count == 0) First = f;
    ++Count;
  }

  std::string_view fText;
  int fYear;
  std::vector<uint8_t> fReach;
  TUsed fUsed;
  TGS1ElementStrings fAgreed;  // the fields of the first split seen, AIs twice or not
  int fSeen = 0;
  long fBudget = 5000;  // fields tried: real packs need a few hundred
  bool fAborted = false;
};

TGS1ElementStrings Keeping(const TGS1ElementStrings& F, TGS1Doubt Doubt, bool Expiry) {
  TGS1ElementStrings r;
  r.ProductNumber = F.ProductNumber;
  if (Expiry) r.Expiry = F.Expiry;
  if (Doubt == TGS1Doubt::BadDate) r.RefusedExpiry = F.RefusedExpiry;
  r.Doubt = Doubt;
  return r;
}

}  // namespace

size_t GS1SymbologyPrefixLength(std::string_view Text) {
  for (std::string_view prefix : {"]d2", "]C1", "]Q3", "]e0"})
    if (Text.substr(0, prefix.size()) == prefix) return prefix.size();
  return 0;
}

size_t GS1PredefinedLength(char First, char Second) {
  const char text[4] = {First, Second, '0', '0'};
  const TAIRule* rule = FindRule(std::string_view(text, 4));
  return rule && rule->Predefined ? rule->Digits + rule->Max : 0;
}

TGS1AIAt GS1FindAI(std::string_view Text) {
  TGS1AIAt at;
  if (const TAIRule* rule = FindRule(Text)) {
    at.Digits = rule->Digits;
    at.MinData = rule->Min;
    at.MaxData = rule->Max;
    at.Predefined = rule->Predefined;
  }
  return at;
}

bool GS1AllowsInLot(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x22) || (u >= 0x25 && u <= 0x3F) || (u >= 0x41 && u <= 0x5A) ||
         u == 0x5F || (u >= 0x61 && u <= 0x7A);
}

bool GS1SeparatorStandInAllowed(char32_t c, bool Printable, bool LetterDigitOrSpace) {
  if (!Printable || LetterDigitOrSpace || c < 0x20 || c == 0x7F) return false;
  if (c < 0x80 && GS1AllowsInLot(static_cast<char>(c))) return false;
  return c != '@' && c != ',' && c != ']' && c != ' ';
}

bool GS1LotCarriable(std::string_view Lot) {
  return std::none_of(Lot.begin(), Lot.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == ';' || u < 0x20 || u == 0x7F;
  });
}

int GS1FullYear(int TwoDigitYear, int CurrentYear) {
  const int century = CurrentYear - CurrentYear % 100;
  const int difference = TwoDigitYear - CurrentYear % 100;
  if (difference >= 51) return century - 100 + TwoDigitYear;
  if (difference <= -50) return century + 100 + TwoDigitYear;
  return century + TwoDigitYear;
}

bool GS1DateValid(std::string_view YYMMDD, int CurrentYear, bool Day00Allowed) {
  if (YYMMDD.size() != 6 || !AllDigits(YYMMDD)) return false;
  return CalendarDateValid(GS1FullYear(Leading(YYMMDD, 2), CurrentYear),
                           Leading(YYMMDD.substr(2), 2), Leading(YYMMDD.substr(4), 2),
                           Day00Allowed);
}

int GS1CountReadings(std::string_view Text, int CurrentYear) {
  return std::min(2, TSplits(Text, CurrentYear).Count);
}

TGS1ElementStrings ReadGS1ElementStrings(std::string_view Text, int CurrentYear) {
  const bool separated = Text.find(CONST_GS1_GROUP_SEPARATOR) != std::string_view::npos;
  if (separated) {
    const TDelimited d = ReadDelimited(Text, true, CurrentYear);
    switch (d.Fault) {
      case TGS1Doubt::None:
        return d.Fields;
      case TGS1Doubt::LotNotCarried:
        return Keeping(d.Fields, d.Fault, true);
      default:
        return Keeping(d.Fields, d.Fault, false);
    }
  }
  const TSplits splits(Text, CurrentYear);
  if (splits.Count == 1) {
    if (!GS1LotCarriable(splits.First.Lot))
      return Keeping(splits.First, TGS1Doubt::LotNotCarried, true);
    return splits.First;
  }
  if (splits.Count >= 2) {
    TGS1ElementStrings r;
    r.Doubt = TGS1Doubt::SeparatorLost;
    if (splits.ProductAgreed) r.ProductNumber = splits.First.ProductNumber;
    if (splits.ExpiryAgreed) r.Expiry = splits.First.Expiry;
    // Every split begins with the AI at the start: a product number there is certain.
    if (r.ProductNumber.empty() && Text.substr(0, 2) == "01" && Text.size() >= 16 &&
        AllDigits(Text.substr(2, 14)))
      r.ProductNumber.assign(Text.substr(2, 14));
    return r;
  }
  // No valid split: say why from the reading that runs the variable field to the end.
  const TDelimited d = ReadDelimited(Text, false, CurrentYear);
  TGS1Doubt why = d.Fault;
  if (why == TGS1Doubt::None) why = TGS1Doubt::Malformed;
  if (why == TGS1Doubt::Malformed && d.VariableSeen) why = TGS1Doubt::SeparatorLost;
  // The variable field runs to the end: an expiry read is one of the fixed fields before it,
  // certain unless the text breaks the rules elsewhere.
  return Keeping(d.Fields, why, why == TGS1Doubt::LotNotCarried || why == TGS1Doubt::SeparatorLost);
}

std::string GS1CIP13(std::string_view ProductNumber) {
  if (ProductNumber.size() == 14 && ProductNumber.substr(0, 5) == "03400")
    return std::string(ProductNumber.substr(1));
  return {};
}
