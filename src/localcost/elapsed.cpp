#include "elapsed.h"

namespace zembrik {

void fold_into_cycle(ColumnMajorView<double> matrix, std::ptrdiff_t columns,
                     double cycle) {
  const double half_cycle = 0.5 * cycle;
  const std::ptrdiff_t count = matrix.rows() * columns;
  double* element = matrix.data();
  for (std::ptrdiff_t q = 0; q < count; ++q) {
    // A NaN element or a NaN half cycle fails the test and stays unchanged.
    if (element[q] > half_cycle) element[q] = std::fabs(cycle - element[q]);
  }
}

}  // namespace zembrik
