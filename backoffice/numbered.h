// The numbered Ids of the link's confirmed-delivery extension, as the back office reads them
// (docs/confirmed-delivery.md):
//   WORD/STATION/NUMBER        a request that expects a reply, or a probe
//   WORD/STATION/NUMBER/TIME   a fact
// STATION: 16 lower-case hexadecimal digits. NUMBER: decimal, 1 to 2^63 - 1, no leading zero.
// TIME: decimal milliseconds since 1970-01-01 00:00 UTC, no leading zero, up to the end of
// the year 9999. An Id without "/" is a plain command word; anything else with "/" is
// malformed and gets no reply.
// Also the word of the negotiation and the features this back office speaks, the fact words,
// and the calendar test of an expiry "aaaa/mm/jj".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The negotiation word and the one feature spoken.
inline constexpr const char* CONST_BO_EXTENSION_WORD = "TAVELOEXT";
inline constexpr const char* CONST_BO_FEATURE_CONFIRM = "CONFIRM1";
// Payloads of a fact's confirmation.
inline constexpr const char* CONST_BO_CONFIRM_OK = "OK";
inline constexpr const char* CONST_BO_CONFIRM_REFUSE = "REFUSE";
// Latest TIME accepted: 9999-12-31 23:59:59.999 UTC.
inline constexpr int64_t CONST_BO_MAX_FACT_TIME_MS = 253402300799999;

enum class TBoIdKind { Plain, Numbered, Malformed };

struct TBoNumberedId {
  std::string_view Word;
  std::string_view Station;
  int64_t Number = 0;
  int64_t TimeMs = -1;  // -1: no TIME field
};

// Reads Id; Out is filled for a numbered one (its views point into Id).
TBoIdKind BoParseId(std::string_view Id, TBoNumberedId& Out);
// The command word of an Id: the text before its first "/".
std::string_view BoIdWord(std::string_view Id);
// True for the words that report a fact (confirmed once stored).
bool BoIsFactWord(std::string_view Word);
// The negotiation's answer to Offered (a comma-separated list of features): the features
// offered that this back office speaks, in the same form.
std::string BoSpokenFeatures(std::string_view Offered);
// True when Text is "aaaa/mm/jj" and a day of the calendar (year 1 to 9999).
bool BoIsCalendarDate(std::string_view Text);
// UTC "aaaa-mm-jj hh:mm:ss" of a time in ms since 1970 (0 to CONST_BO_MAX_FACT_TIME_MS).
std::string BoUtcText(int64_t TimeMs);
