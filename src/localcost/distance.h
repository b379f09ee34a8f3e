// The time-weighted local cost of pairing two dated observations.
#ifndef ZEMBRIK_LOCALCOST_DISTANCE_H
#define ZEMBRIK_LOCALCOST_DISTANCE_H

#include <cmath>
#include <cstddef>

#include "../column_major_view.h"

extern "C" {
// a, b:           in, double series matrices (date in column 1, attributes in
//                 columns 2..k), rows_a x >=k and rows_b x >=k, column-major.
// rows_a, rows_b: in, int32, their leading dimensions.
// k:              in, int32, last attribute column compared.
// i, j:           in, int32, one-based rows of a and of b.
// weights:        in, double[2]: steepness, midpoint in days.
// elapsed:        in, double, elapsed days between the two observations.
// Returns the Euclidean distance of the attributes plus the logistic time
// weight, rounded once to single precision.
float distance_(const double* a, const double* b, const int* rows_a,
                const int* rows_b, const int* k, const int* i, const int* j,
                const double* weights, const double* elapsed);
}

namespace zembrik {

// 1 / (1 + exp((t - midpoint) * steepness)), each operation in that order.
// No sign is changed: a positive steepness makes the weight fall with t.
inline double logistic_time_weight(double elapsed, double steepness,
                                   double midpoint) {
  const double z = (elapsed - midpoint) * steepness;
  const double e = std::exp(z);
  return 1.0 / (e + 1.0);
}

// Euclidean distance of rows i of a and j of b over columns 2..k, summed in
// column order in double; +0 when k < 2 (no element is read then).
inline double attribute_distance(ColumnMajorView<const double> a,
                                 ColumnMajorView<const double> b, int k,
                                 std::ptrdiff_t i, std::ptrdiff_t j) {
  if (k < 2) return 0.0;
  double sum = 0.0;
  for (int c = 2; c <= k; ++c) {
    const double diff = a(i, c) - b(j, c);
    sum = sum + diff * diff;
  }
  return std::sqrt(sum);
}

inline float time_weighted_distance(ColumnMajorView<const double> a,
                                    ColumnMajorView<const double> b, int k,
                                    std::ptrdiff_t i, std::ptrdiff_t j,
                                    const double* weights, double elapsed) {
  const double d = attribute_distance(a, b, k, i, j);  // +0 when k < 2
  const double weight = logistic_time_weight(elapsed, weights[0], weights[1]);
  const double total = weight + d;
  return static_cast<float>(total);
}

}  // namespace zembrik

#endif
