// Fuzzes the GS1 element-string reader. The first byte chooses how the rest is used:
// - even: the rest is read as it is (any bytes, separators, cut anywhere);
// - odd: the rest builds a text from element strings (product number, expiry, lot, serial,
//   other AIs of fixed and variable length, an AI GS1 does not assign, stray separators, a cut
//   end), with a separator after each variable field that is not last, or with none at all
//   when bit 1 of the next byte is set.
// The second byte places the current year (1990 to 2245), which places two-digit years.
// Every text is read from a buffer of exactly its size, so that a read past it is caught.
// Whatever is read: a lot never holds a separator or a character the ";"-separated payloads
// cannot carry; a text without separators gives a lot or a serial only when it splits exactly
// one way; a date given is a date. A well-formed text with separators reads back exactly what
// was built; one without may be refused, but whatever it gives must be what was built.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lgs1_unit.h"

namespace {

bool Digits(std::string_view S) {
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

// Reads Text from an exact-size copy and checks what any reading must be.
TGS1ElementStrings ReadChecked(std::string_view Text, int Year) {
  const size_t n = Text.size();
  auto exact = std::make_unique<char[]>(n == 0 ? 1 : n);
  for (size_t i = 0; i < n; ++i) exact[i] = Text[i];
  const std::string_view view(exact.get(), n);
  const TGS1ElementStrings r = ReadGS1ElementStrings(view, Year);

  FUZZ_CHECK(r.ProductNumber.empty() || (r.ProductNumber.size() == 14 && Digits(r.ProductNumber)));
  FUZZ_CHECK(r.Expiry.empty() || GS1DateValid(r.Expiry, Year, true));
  for (const std::string* f : {&r.ProductNumber, &r.Expiry, &r.Lot, &r.Serial}) {
    FUZZ_CHECK(view.find(*f) != std::string_view::npos);
    FUZZ_CHECK(f->find(CONST_GS1_GROUP_SEPARATOR) == std::string::npos);
  }
  // The lot travels in a ";"-separated payload: nothing in it may break the fields.
  FUZZ_CHECK(GS1LotCarriable(r.Lot));
  for (char c : r.Lot) FUZZ_CHECK(GS1AllowsInLot(c));
  FUZZ_CHECK(r.Lot.size() <= CONST_GS1_VARIABLE_FIELD_MAX);
  FUZZ_CHECK(r.Serial.size() <= CONST_GS1_VARIABLE_FIELD_MAX);
  // Without separators, a lot or a serial only from a text that splits exactly one way.
  const bool separated = view.find(CONST_GS1_GROUP_SEPARATOR) != std::string_view::npos;
  if (!separated && (!r.Lot.empty() || !r.Serial.empty()))
    FUZZ_CHECK(GS1CountReadings(view, Year) == 1);
  if (r.Doubt != TGS1Doubt::None) FUZZ_CHECK(r.Lot.empty() && r.Serial.empty());
  if (r.Doubt == TGS1Doubt::Malformed || r.Doubt == TGS1Doubt::BadDate)
    FUZZ_CHECK(r.Expiry.empty());
  FUZZ_CHECK(r.RefusedExpiry.empty() || r.Doubt == TGS1Doubt::BadDate);
  const std::string cip13 = GS1CIP13(r.ProductNumber);
  FUZZ_CHECK(cip13.empty() || (cip13.size() == 13 && r.ProductNumber == "0" + cip13));
  // The same text, the same answer.
  const TGS1ElementStrings again = ReadGS1ElementStrings(view, Year);
  FUZZ_CHECK(again.ProductNumber == r.ProductNumber && again.Expiry == r.Expiry &&
             again.Lot == r.Lot && again.Serial == r.Serial && again.Doubt == r.Doubt);
  return r;
}

// Takes bytes from the input, zero once it is used up.
struct TSource {
  std::string_view data;
  size_t at = 0;
  uint8_t Next() { return at < data.size() ? static_cast<uint8_t>(data[at++]) : 0; }
  bool Empty() const { return at >= data.size(); }
  std::string DigitsOf(size_t Count) {
    std::string s;
    for (size_t i = 0; i < Count; ++i) s += static_cast<char>('0' + Next() % 10);
    return s;
  }
  // A date that every year has: months 01 to 12, days 00 to 28.
  std::string Date() {
    const int m = 1 + Next() % 12;
    const int d = Next() % 29;
    std::string s = DigitsOf(2);
    s += static_cast<char>('0' + m / 10);
    s += static_cast<char>('0' + m % 10);
    s += static_cast<char>('0' + d / 10);
    s += static_cast<char>('0' + d % 10);
    return s;
  }
  // A value of 1 to 20 characters of GS1's set, digits often, so that AIs hide in it.
  std::string Value() {
    static constexpr std::string_view kChars = "0123456789101721ABCXYZ-./_";
    const size_t len = 1 + Next() % CONST_GS1_VARIABLE_FIELD_MAX;
    std::string s;
    for (size_t i = 0; i < len; ++i) s += kChars[Next() % kChars.size()];
    return s;
  }
};

void BuildAndRead(std::string_view Data, int Year) {
  TSource src{Data};
  const uint8_t mode = src.Next();
  const bool separated = (mode & 2) == 0;
  const std::string GS(1, CONST_GS1_GROUP_SEPARATOR);
  TGS1ElementStrings built;
  std::string text;
  std::set<int> used;         // kinds of element already in the text, each AI once
  bool wellFormed = true;     // only assigned AIs, whole, each once
  bool variableOpen = false;  // the text ends with a variable field
  for (int fields = 0; fields < 12 && !src.Empty(); ++fields) {
    const int kind = src.Next() % 11;
    if (kind < 9 && !used.insert(kind).second) continue;
    std::string element;
    bool variable = false;
    switch (kind) {
      case 0:
        built.ProductNumber = src.DigitsOf(14);
        element = "01" + built.ProductNumber;
        break;
      case 1:
        built.Expiry = src.Date();
        element = "17" + built.Expiry;
        break;
      case 2:
        built.Lot = src.Value();
        element = "10" + built.Lot;
        variable = true;
        break;
      case 3:
        built.Serial = src.Value();
        element = "21" + built.Serial;
        variable = true;
        break;
      case 4:
        element = "11" + src.Date();
        break;
      case 5:
        element = "3103" + src.DigitsOf(6);
        break;
      case 6:
        element = "00" + src.DigitsOf(18);
        break;
      case 7:
        // Company-internal data and a national reimbursement number: variable, skipped.
        element = "99" + src.Value();
        variable = true;
        break;
      case 8:
        element = "711" + src.Value();
        variable = true;
        break;
      case 9:
        // An AI GS1 does not assign: the text breaks the rules.
        element = "23" + src.Value();
        wellFormed = false;
        variable = true;
        break;
      default:
        // A stray separator (tolerated after a fixed field), or a cut end.
        if (src.Next() % 2 == 0) {
          if (separated && !variableOpen) text += GS;
        } else {
          text.resize(text.size() - std::min<size_t>(text.size(), src.Next() % 8));
          wellFormed = false;
          fields = 12;
        }
        continue;
    }
    if (variableOpen && separated) text += GS;
    text += element;
    variableOpen = variable;
  }
  const TGS1ElementStrings r = ReadChecked(text, Year);
  const bool same = r.ProductNumber == built.ProductNumber && r.Expiry == built.Expiry &&
                    r.Lot == built.Lot && r.Serial == built.Serial;
  // With a separator in the text, each variable field ends at one: read back exactly.
  // Without any, a reading may be refused, never wrong.
  const bool hasSeparator = text.find(CONST_GS1_GROUP_SEPARATOR) != std::string::npos;
  if (wellFormed && hasSeparator) FUZZ_CHECK(same && r.Doubt == TGS1Doubt::None);
  if (wellFormed && r.Doubt == TGS1Doubt::None) FUZZ_CHECK(same);
  if (wellFormed) {
    FUZZ_CHECK(r.ProductNumber.empty() || r.ProductNumber == built.ProductNumber);
    FUZZ_CHECK(r.Expiry.empty() || r.Expiry == built.Expiry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view input = FuzzText(Data, Size);
  const int year = 1990 + (input.size() > 1 ? static_cast<uint8_t>(input[1]) : 36);
  if (input.empty() || (static_cast<uint8_t>(input[0]) & 1) == 0) {
    ReadChecked(input.empty() ? input : input.substr(1), year);
    ReadChecked(input, year);
  } else {
    BuildAndRead(input.substr(1), year);
  }
  return 0;
}
