// Test support: the date-time number (days since 1899-12-30) of a calendar day at midnight.
#pragma once
#include <chrono>

#include "lbase_unit.h"

inline TDateTime DateOf(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>(
      (sys_days(year(y) / month(m) / day(d)) - sys_days(year(1899) / December / day(30))).count());
}
