/*
 * The two bounds are ordered first, so ComprisEntre(5, 9, 1) is true.
 */
#include "lutils_unit.h"

bool ComprisEntre(int32_t Value, int32_t Bound1, int32_t Bound2) {
  const int32_t lo = Bound1 < Bound2 ? Bound1 : Bound2;
  const int32_t hi = Bound1 < Bound2 ? Bound2 : Bound1;
  return lo <= Value && Value <= hi;
}
