// A calendar day as the station's TDateTime (days since 30/12/1899), worked out apart from the
// station's own date code, for tests that need known days.
#pragma once
#include <chrono>

#include "lbase_unit.h"

inline TDateTime DateOf(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>(
      (sys_days(year(y) / month(m) / day(d)) - sys_days(year(1899) / December / day(30))).count());
}
