#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lread_unit.h"

namespace {

constexpr uint64_t kAll = UINT64_MAX;

struct DecimalCase {
  const char* Text;
  size_t MaxDigits;
  uint64_t Max;
  bool Ok;
  uint64_t Value;  // when Ok
};

TEST(ParseDecimal, BoundariesOfLengthValueAndBytes) {
  const DecimalCase cases[] = {
      {"", 9, kAll, false, 0},                         // empty
      {"0", 9, kAll, true, 0},                         // one digit
      {"7", 1, kAll, true, 7},                         // one digit, one allowed
      {"12", 1, kAll, false, 0},                       // one digit more than allowed
      {"999999999", 9, kAll, true, 999999999},         // max digits
      {"1000000000", 9, kAll, false, 0},               // max digits + 1
      {"000000001", 9, kAll, true, 1},                 // leading zeros count as digits
      {"0000000001", 9, kAll, false, 0},               // ... and can pass the limit
      {"60000", 6, 60000, true, 60000},                // max value
      {"60001", 6, 60000, false, 0},                   // max value + 1
      {"0", 6, 0, true, 0},                            // max zero
      {"1", 6, 0, false, 0},                           // max zero + 1
      {"65535", 5, 65535, true, 65535},                // a port
      {"065535", 5, 65535, false, 0},                  // too many digits though the value fits
      {"18446744073709551615", 20, kAll, true, kAll},  // the largest 64-bit value
      {"18446744073709551616", 20, kAll, false, 0},    // overflow by one
      {"99999999999999999999", 20, kAll, false, 0},    // overflow by far
      {"00000000000000000000000000042", SIZE_MAX, 42, true, 42},  // no digit limit
      {"9223372036854775807", 19, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", 19, INT64_MAX, false, 0},
      {"12a", 9, kAll, false, 0},  // non-digit at the end
      {"a12", 9, kAll, false, 0},  // ... at the start
      {"-0", 9, kAll, false, 0},   // no sign
      {"+1", 9, kAll, false, 0},
      {" 1", 9, kAll, false, 0},  // no space
      {"1 ", 9, kAll, false, 0},
      {"/", 9, kAll, false, 0},  // the bytes either side of the digits
      {":", 9, kAll, false, 0},
  };
  for (const DecimalCase& c : cases) {
    uint64_t out = 12345;
    EXPECT_EQ(ParseDecimal(c.Text, c.MaxDigits, c.Max, out), c.Ok) << '"' << c.Text << '"';
    EXPECT_EQ(out, c.Ok ? c.Value : 12345u) << '"' << c.Text << "\": untouched on failure";
  }
}

TEST(SettingSwitch, WordsCaseSpacesAndDefault) {
  struct Case {
    const char* Value;
    int Meant;  // 1 on, 0 off, -1 the default
  };
  const Case cases[] = {
      {"1", 1},   {"on", 1},   {"OUI", 1},         {" Yes\t", 1}, {"true", 1},    {"0", 0},
      {"OFF", 0}, {"non", 0},  {"\tno  ", 0},      {"False", 0},  {"", -1},       {"   ", -1},
      {"2", -1},  {"o n", -1}, {"yes please", -1}, {"offf", -1},  {"activé", -1},
  };
  for (const Case& c : cases)
    for (bool dflt : {false, true})
      EXPECT_EQ(SettingSwitch(c.Value, dflt), c.Meant < 0 ? dflt : c.Meant == 1)
          << '"' << c.Value << "\" default " << dflt;
}

}  // namespace
