// The time-weighted local cost of pairing two dated observations.
#ifndef ZEMBRIK_LOCALCOST_DISTANCE_H
#define ZEMBRIK_LOCALCOST_DISTANCE_H

#include <cmath>
#include <cstddef>

#include "../common/column_major_view.h"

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
