// Folding of elapsed times into a cycle.
#ifndef ZEMBRIK_LOCALCOST_ELAPSED_H
#define ZEMBRIK_LOCALCOST_ELAPSED_H

#include <cmath>
#include <cstddef>

#include "../common/column_major_view.h"
#include "../common/constants.h"

namespace zembrik {

// The magnitude is taken as the square root of the square, not fabs: the two
// differ at the ends of the double range (a square that overflows gives
// +Inf, a subnormal square loses low bits), and the fold follows the former.
inline double fold_elapsed_days(double days) {
  double magnitude = std::sqrt(days * days);
  if (magnitude > kHalfCycleDays) magnitude = std::fabs(kCycleDays - magnitude);
  return magnitude;
}

// Folds every element of `matrix` (rows x columns) in storage order. No
// magnitude is taken first, so negative elements stay as they are.
void fold_into_cycle(ColumnMajorView<double> matrix, std::ptrdiff_t columns,
                     double cycle);

}  // namespace zembrik

#endif
