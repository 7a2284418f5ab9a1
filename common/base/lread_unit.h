// Plain values read from text the way every unit of the station reads them: decimal digits
// (counts, numbers, dates' fields, command-line values) and on/off switches of the settings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Text as a plain decimal number: 1 to MaxDigits bytes '0'..'9' (no sign, no space; leading
// zeros allowed and counted) whose value is at most Max. True with Out set; false with Out
// unchanged. Never overflows, whatever MaxDigits.
bool ParseDecimal(std::string_view Text, size_t MaxDigits, uint64_t Max, uint64_t& Out);

// Text without the white space (std::isspace) at its two ends.
std::string_view TrimSpaces(std::string_view Text);

// An on/off switch of the settings, spaces around ignored, any case: "1", "on", "oui", "yes",
// "true" switch on; "0", "off", "non", "no", "false" switch off; anything else, the empty text
// included, leaves Default.
bool SettingSwitch(std::string_view Value, bool Default);
