/*
 * Computes the cost of pairing one row of each matrix, attribute distance plus logistic time
 * weight, from scalars passed by address and one-based row numbers.
 */
#include "distance.h"

extern "C" float distance_(const double* a, const double* b, const int* rows_a,
                           const int* rows_b, const int* k, const int* i,
                           const int* j, const double* weights,
                           const double* elapsed) {
  const int columns = *k;
  // With no attribute column the rows, and the matrices, are never touched.
  const double d =
      columns < 2 ? 0.0
                  : zembrik::attribute_distance(
                        zembrik::ColumnMajorView<const double>(a, *rows_a),
                        zembrik::ColumnMajorView<const double>(b, *rows_b),
                        columns, *i, *j);
  const double weight =
      zembrik::logistic_time_weight(*elapsed, weights[0], weights[1]);
  // Added in double, so that the result is rounded to single precision only once.
  const double total = weight + d;
  return static_cast<float>(total);
}
