// Reads GS1 element strings, the data of a drug pack's GS1 DataMatrix as a scanner types
// it: application identifiers (AIs), each followed by its data; a group separator (GS, the
// byte 0x1D, the scanner's rendering of FNC1) ends a variable-length field that is not last.
// Every AI of the GS1 General Specifications is known, with its data length (fixed or up to
// a maximum), its characters and its dates, so that an AI is skipped by its own rules
// wherever it stands and never becomes part of a lot or a serial.
// With a GS in the text, each field ends at its length or at the next GS. Without any, the
// text is split every way the AI table allows: a lot and a serial are kept only when exactly
// one split is valid; the product number and the expiry are kept when every split agrees on
// them. A lot the station's ";"-separated payloads cannot carry, an impossible expiry date
// and a text that breaks the AI rules are refused and say why. Nothing here reports, reads
// past the text, or works more than a bounded amount on any text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char CONST_GS1_GROUP_SEPARATOR = '\x1D';
// Longest lot (AI 10) and serial (AI 21).
inline constexpr size_t CONST_GS1_VARIABLE_FIELD_MAX = 20;

// Why the lot (and what else) of a text was not kept.
enum class TGS1Doubt {
  None,
  // No separator in the text and more than one valid split: no lot, no serial; the product
  // number and the expiry stay when every split agrees on them.
  SeparatorLost,
  // A field that GS1 does not allow (an unknown AI, a field cut short, wrong characters, a
  // length out of bounds, an AI given twice with two values): only the product number stays.
  Malformed,
  // The expiry (AI 17) is no date (month 0 or over 12, a day past the month's end): only the
  // product number stays.
  BadDate,
  // The lot holds ";" or a control character, which the payloads cannot carry: no lot and no
  // serial; the product number and the expiry stay.
  LotNotCarried,
};

struct TGS1ElementStrings {
  std::string ProductNumber;  // AI 01: 14 digits, or ""
  std::string Expiry;         // AI 17: YYMMDD as written (day 00 kept), or ""
  std::string Lot;            // AI 10, or ""
  std::string Serial;         // AI 21, or ""
  TGS1Doubt Doubt = TGS1Doubt::None;
  // The expiry as written when Doubt is BadDate (to show the operator), else "".
  std::string RefusedExpiry;
};

// Length of the symbology identifier at the start of Text ("]d2" DataMatrix, "]C1" GS1-128,
// "]Q3" QR Code, "]e0" DataBar), else 0.
size_t GS1SymbologyPrefixLength(std::string_view Text);
// True when every byte of S is a digit (an empty S too).
bool AllDigits(std::string_view S);

// Total length (AI and data) of an element string of predefined length (one that needs no
// separator after it) whose AI begins with these two characters, else 0.
size_t GS1PredefinedLength(char First, char Second);

// An application identifier at the start of Text: its number of digits (2 to 4), and the
// shortest and longest data it takes; Digits is 0 when Text begins with no known AI.
struct TGS1AIAt {
  size_t Digits = 0;
  size_t MinData = 0;
  size_t MaxData = 0;
  bool Predefined = false;  // fixed length, no separator needed after it
};
TGS1AIAt GS1FindAI(std::string_view Text);

// True when GS1 allows c inside a lot (character set 82).
bool GS1AllowsInLot(char c);
// True when a character (a Unicode code point, with what the toolkit says of it) may stand for
// the group separator in a scanner's output: printable, no letter, digit or space, never in a
// GS1 lot (set 82), nor a scanner prefix ("@", ",") or the start of a symbology identifier
// ("]"). ASCII leaves # $ [ \ ^ ` { | } ~.
bool GS1SeparatorStandInAllowed(char32_t c, bool Printable, bool LetterDigitOrSpace);
// True when the ";"-separated payloads can carry Lot: no ";" and no control character.
bool GS1LotCarriable(std::string_view Lot);

// The four-digit year of a two-digit GS1 year: the century that puts it within 49 years
// before and 50 years after CurrentYear.
int GS1FullYear(int TwoDigitYear, int CurrentYear);
// True when YYMMDD is a date (Day00Allowed: day 00 for the month's last day).
bool GS1DateValid(std::string_view YYMMDD, int CurrentYear, bool Day00Allowed);

// Reads Text, without its symbology identifier; CurrentYear places two-digit years.
// Separators at the start, or after a field of predefined length, are skipped.
TGS1ElementStrings ReadGS1ElementStrings(std::string_view Text, int CurrentYear);

// Number of valid splits of a text without separators: 0, 1, or 2 for "two or more".
int GS1CountReadings(std::string_view Text, int CurrentYear);

// The CIP13 of a French drug's product number: the number without its leading "0" when it
// begins "03400", else "".
std::string GS1CIP13(std::string_view ProductNumber);
