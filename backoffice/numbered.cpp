// Reading numbered Ids, the negotiation's answer, the calendar test and UTC texts.
#include "numbered.h"

#include <ctime>

#include "lcommunicator_commands.h"
#include "lread_unit.h"

namespace {

// Decimal digits without a leading zero, at most Max; -1 otherwise.
int64_t Decimal(std::string_view s, int64_t Max) {
  uint64_t v = 0;
  // A lone "0" passes, while "007" gives -1. At most 19 digits are read, and a value over Max also
  // gives -1.
  if ((s.size() > 1 && s[0] == '0') || !ParseDecimal(s, 19, static_cast<uint64_t>(Max), v))
    return -1;
  return static_cast<int64_t>(v);
}

// Exactly n characters, each 0-9 or a-f; upper-case hex digits are refused.
bool LowerHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Splits on the first three "/". "W/0123456789abcdef/42" is Numbered with TimeMs -1; "W/x" and
// "/s/1" are Malformed; "W" is Plain.
TBoIdKind BoParseId(std::string_view Id, TBoNumberedId& Out) {
  const size_t p1 = Id.find('/');
  if (p1 == std::string_view::npos) return TBoIdKind::Plain;
  TBoNumberedId n;
  n.Word = Id.substr(0, p1);
  const size_t p2 = Id.find('/', p1 + 1);
  if (n.Word.empty() || p2 == std::string_view::npos) return TBoIdKind::Malformed;
  n.Station = Id.substr(p1 + 1, p2 - p1 - 1);
  const size_t p3 = Id.find('/', p2 + 1);
  const std::string_view number =
      p3 == std::string_view::npos ? Id.substr(p2 + 1) : Id.substr(p2 + 1, p3 - p2 - 1);
  if (!LowerHex(n.Station, 16)) return TBoIdKind::Malformed;
  n.Number = Decimal(number, INT64_MAX);
  // A Number of 0 and a refused Number (-1) are both below 1.
  if (n.Number < 1) return TBoIdKind::Malformed;
  if (p3 != std::string_view::npos) {
    const std::string_view time = Id.substr(p3 + 1);
    // A fourth "/" makes the Id malformed rather than becoming part of TIME.
    if (time.find('/') != std::string_view::npos) return TBoIdKind::Malformed;
    n.TimeMs = Decimal(time, CONST_BO_MAX_FACT_TIME_MS);
    if (n.TimeMs < 0) return TBoIdKind::Malformed;
  }
  // Out is written only for a Numbered Id, and as a whole.
  Out = n;
  return TBoIdKind::Numbered;
}

std::string_view BoIdWord(std::string_view Id) {
  return Id.substr(0, Id.find('/'));
}

bool BoIsFactWord(std::string_view Word) {
  return Word == CMD_ADDCIP13 || Word == CMD_ADDLOTETPEREMPTION || Word == CMD_ADDBARCODE ||
         Word == CMD_ARTICLESCAN || Word == CMD_ARTICLESCANSTOCK;
}

std::string BoSpokenFeatures(std::string_view Offered) {
  size_t from = 0;
  // The loop runs while from <= size so that an empty last item is also visited. "A,CONFIRM1"
  // answers "CONFIRM1", while "CONFIRM10" answers an empty string.
  while (from <= Offered.size()) {
    size_t end = Offered.find(',', from);
    if (end == std::string_view::npos) end = Offered.size();
    if (Offered.substr(from, end - from) == CONST_BO_FEATURE_CONFIRM)
      return CONST_BO_FEATURE_CONFIRM;
    from = end + 1;
  }
  return std::string();
}

bool BoIsCalendarDate(std::string_view Text) {
  if (Text.size() != 10 || Text[4] != '/' || Text[7] != '/') return false;
  uint64_t y = 0, m = 0, d = 0;
  if (!ParseDecimal(Text.substr(0, 4), 4, 9999, y) || !ParseDecimal(Text.substr(5, 2), 2, 99, m) ||
      !ParseDecimal(Text.substr(8, 2), 2, 99, d))
    return false;
  // A month of 13 or a day of 00 passes the two-digit parse and is refused here.
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static constexpr uint64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Years divisible by 400 are leap years; other century years are not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1u : 0u);
}

std::string BoUtcText(int64_t TimeMs) {
  // The milliseconds are dropped by integer division. gmtime_r fills tm without shared state.
  const std::time_t t = static_cast<std::time_t>(TimeMs / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}
