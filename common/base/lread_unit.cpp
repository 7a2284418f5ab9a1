// Plain values read from text: decimal digits, on/off switches.
#include "lread_unit.h"

#include <cctype>
#include <string>

bool ParseDecimal(std::string_view Text, size_t MaxDigits, uint64_t Max, uint64_t& Out) {
  if (Text.empty() || Text.size() > MaxDigits) return false;
  uint64_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<uint64_t>(c - '0');
    // The d > Max test keeps Max - d from wrapping. With Max 255: v 25, d 6 fails, since 25 > 24;
    // v 25, d 5 gives 255.
    if (d > Max || v > (Max - d) / 10) return false;  // v * 10 + d would pass Max
    v = v * 10 + d;
  }
  Out = v;
  return true;
}

std::string_view TrimSpaces(std::string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(Text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(Text[e - 1]))) --e;
  // An all-space text gives an empty view into the same storage.
  return Text.substr(b, e - b);
}

bool SettingSwitch(std::string_view Value, bool Default) {
  std::string v(TrimSpaces(Value));
  // Lower-casing makes "ON", "Oui" and "TRUE" match their lower-case forms.
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "1" || v == "on" || v == "oui" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "off" || v == "non" || v == "no" || v == "false") return false;
  return Default;
}
