#include "lgs1_unit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

bool AllDigits(std::string_view S) {
  return std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

bool IsVariableAI(std::string_view Text, size_t Pos) {
  const char a = Text[Pos];
  const char b = Text[Pos + 1];
  return (a == '1' && b == '0') || (a == '2' && b == '1');
}

// Number of ways (0, 1, or 2 meaning "several") to read a text without separators from its
// start to its end. Before the first variable field an unknown AI or a bad fixed field ends
// the reading (one way); once a variable field has been cut short of the end, the rest must
// read to the end with known AIs. A variable field holds 1 to 20 characters.
int CountReadings(std::string_view Text) {
  const size_t n = Text.size();
  // ways[2 * p + strict]: readings of Text from p; strict once a variable field was cut.
  std::vector<uint8_t> ways(2 * (n + 1), 0);
  auto at = [&](size_t p, int strict) -> uint8_t& { return ways[2 * p + strict]; };
  for (size_t p = n + 1; p-- > 0;) {
    for (int strict = 0; strict < 2; ++strict) {
      const uint8_t ends = strict ? 0 : 1;  // the reading stops here
      uint8_t w = 0;
      if (p == n) {
        w = 1;
      } else if (p + 2 > n) {
        w = ends;
      } else if (IsVariableAI(Text, p)) {
        const size_t room = n - p - 2;
        if (room == 0) w = ends;
        for (size_t k = 1; k <= std::min(room, CONST_GS1_VARIABLE_FIELD_MAX) && w < 2; ++k) {
          const size_t q = p + 2 + k;
          w = static_cast<uint8_t>(std::min(2, w + (q == n ? 1 : at(q, 1))));
        }
      } else if (const size_t len = GS1PredefinedLength(Text[p], Text[p + 1]); len > 0) {
        w = (p + len <= n && AllDigits(Text.substr(p, len))) ? at(p + len, strict) : ends;
      } else {
        w = ends;
      }
      at(p, strict) = w;
    }
  }
  return at(0, 0);
}

// Keeps Value in Field; a second, different value of the same AI is malformed.
bool Keep(std::string& Field, std::string_view Value) {
  if (!Field.empty() && Field != Value) return false;
  Field.assign(Value);
  return true;
}

}  // namespace

size_t GS1SymbologyPrefixLength(std::string_view Text) {
  for (std::string_view prefix : {"]d2", "]C1", "]Q3", "]e0"})
    if (Text.substr(0, prefix.size()) == prefix) return prefix.size();
  return 0;
}

size_t GS1PredefinedLength(char First, char Second) {
  if (First < '0' || First > '9' || Second < '0' || Second > '9') return 0;
  switch ((First - '0') * 10 + (Second - '0')) {
    case 0:
      return 20;
    case 1:
    case 2:
    case 3:
      return 16;
    case 4:
      return 18;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
      return 8;
    case 20:
      return 4;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
      return 10;
    case 41:
      return 16;
    default:
      return 0;
  }
}

TGS1ElementStrings ReadGS1ElementStrings(std::string_view Text) {
  TGS1ElementStrings r;
  const bool separated = Text.find(CONST_GS1_GROUP_SEPARATOR) != std::string_view::npos;
  const size_t n = Text.size();
  bool variableRead = false;
  size_t p = 0;
  while (p < n) {
    if (Text[p] == CONST_GS1_GROUP_SEPARATOR) {
      ++p;
      continue;
    }
    if (p + 2 > n) break;
    if (IsVariableAI(Text, p)) {
      size_t end = separated ? Text.find(CONST_GS1_GROUP_SEPARATOR, p + 2) : n;
      if (end == std::string_view::npos) end = n;
      const std::string_view value = Text.substr(p + 2, end - p - 2);
      if (value.empty() || value.size() > CONST_GS1_VARIABLE_FIELD_MAX) {
        r.Doubt = separated ? TGS1Doubt::Malformed : TGS1Doubt::SeparatorLost;
        break;
      }
      if (!Keep(Text[p] == '1' ? r.Lot : r.Serial, value)) {
        r.Doubt = TGS1Doubt::Malformed;
        break;
      }
      variableRead = true;
      p = end;
    } else if (const size_t len = GS1PredefinedLength(Text[p], Text[p + 1]); len > 0) {
      if (p + len > n || !AllDigits(Text.substr(p, len))) {
        r.Doubt = TGS1Doubt::Malformed;
        break;
      }
      const std::string_view data = Text.substr(p + 2, len - 2);
      bool kept = true;
      if (Text[p] == '0' && Text[p + 1] == '1') kept = Keep(r.ProductNumber, data);
      if (Text[p] == '1' && Text[p + 1] == '7') kept = Keep(r.Expiry, data);
      if (!kept) {
        // Two product numbers name no article for sure.
        if (Text[p] == '0') r.ProductNumber.clear();
        r.Doubt = TGS1Doubt::Malformed;
        break;
      }
      p += len;
    } else {
      // An AI this reader does not know: what was read stands.
      break;
    }
  }
  // Without separators a variable field runs to the end: sure only when no other split of
  // the text reads as well.
  if (!separated && variableRead && r.Doubt == TGS1Doubt::None && CountReadings(Text) != 1)
    r.Doubt = TGS1Doubt::SeparatorLost;
  if (r.Doubt != TGS1Doubt::None) {
    r.Expiry.clear();
    r.Lot.clear();
    r.Serial.clear();
  }
  return r;
}

std::string GS1CIP13(std::string_view ProductNumber) {
  if (ProductNumber.size() == 14 && ProductNumber.substr(0, 5) == "03400")
    return std::string(ProductNumber.substr(1));
  return {};
}
