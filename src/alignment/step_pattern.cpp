/*
 * Range-checks step elements, stopping at the first bad one.
 */
#include "step_pattern.h"

namespace zembrik {

bool StepPatternView::numbers_and_offsets_within(int highest) const {
  // An empty pattern passes; accumulate_local_costs() tests for that itself.
  for (int e = 1; e <= elements_; ++e) {
    if (number(e) < 1 || number(e) > highest) return false;
    if (row_offset(e) < 0 || column_offset(e) < 0) return false;
  }
  return true;
}

}  // namespace zembrik
