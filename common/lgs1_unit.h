// Reads GS1 element strings, the data of a drug pack's GS1 DataMatrix as a scanner types
// it: application identifiers (AIs), each followed by its data; a group separator (GS, the
// byte 0x1D, the scanner's rendering of FNC1) ends a variable-length field that is not last.
// Known here: AI 01 (14-digit product number), 17 (expiry YYMMDD), 10 (lot) and 21 (serial),
// both variable, 1 to 20 characters; the other AIs of predefined length are skipped by their
// length; any other AI ends the reading, keeping what was read.
// Without any GS in the text, a variable field runs to the end; when the text could also be
// split another way (a separator lost after a variable field that was not last), or its
// variable field is too long to be one, nothing but the product number is kept and the
// reading says why. Nothing here reports, allocates beyond the text's size, or reads past it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char CONST_GS1_GROUP_SEPARATOR = '\x1D';
// Longest lot (AI 10) and serial (AI 21).
inline constexpr size_t CONST_GS1_VARIABLE_FIELD_MAX = 20;

// Why the lot, expiry and serial of a text were not kept.
enum class TGS1Doubt {
  None,
  // No separator in the text and the fields cannot be told apart for sure.
  SeparatorLost,
  // A field that GS1 does not allow: a fixed field cut short or not digits, an empty or
  // over-long variable field between separators, an AI given twice with two values.
  Malformed,
};

struct TGS1ElementStrings {
  std::string ProductNumber;  // AI 01: 14 digits, or ""
  std::string Expiry;         // AI 17: YYMMDD as written (day 00 kept), or ""
  std::string Lot;            // AI 10, or ""
  std::string Serial;         // AI 21, or ""
  // Not None: Expiry, Lot and Serial are empty; ProductNumber keeps what was read before
  // the doubt (none when the text gives two different ones).
  TGS1Doubt Doubt = TGS1Doubt::None;
};

// Length of the symbology identifier at the start of Text ("]d2" DataMatrix, "]C1" GS1-128,
// "]Q3" QR Code, "]e0" DataBar), else 0.
size_t GS1SymbologyPrefixLength(std::string_view Text);
// True when every byte of S is a digit (an empty S too).
bool AllDigits(std::string_view S);

// Total length (AI and data) of an element string of predefined length whose AI begins with
// these two characters, else 0 (a variable-length or unknown AI).
size_t GS1PredefinedLength(char First, char Second);

// Reads Text, without its symbology identifier. Leading separators are skipped.
TGS1ElementStrings ReadGS1ElementStrings(std::string_view Text);

// The CIP13 of a French drug's product number: the number without its leading "0" when it
// begins "03400", else "".
std::string GS1CIP13(std::string_view ProductNumber);
