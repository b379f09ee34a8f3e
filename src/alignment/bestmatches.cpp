#include "bestmatches.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../column_major_view.h"

extern "C" void bestmatches_(const int* spans, double* class_distances,
                             const double* distances, const int* breaks,
                             const int* classes, int* interval_results,
                             double* interval_best, const int* tags,
                             const int* N, const int* NB,
                             const int* /*unused*/, const double* threshold) {
  using zembrik::ColumnMajorView;
  const std::ptrdiff_t matches = *N;
  const std::ptrdiff_t break_count = *NB;
  if (break_count <= 1) return;
  const std::ptrdiff_t intervals = break_count - 1;
  const double min_fraction = *threshold;

  const ColumnMajorView<const int> span(spans, matches < 0 ? 0 : matches);
  const ColumnMajorView<double> class_cell(class_distances, intervals);
  const ColumnMajorView<int> result(interval_results, intervals);

  for (std::ptrdiff_t j = 1; j <= intervals; ++j) {
    const std::int64_t lo = breaks[j - 1];
    const std::int64_t hi = breaks[j];
    const float length = static_cast<float>(hi - lo);
    double running_best = class_cell(j, 1);
    for (std::ptrdiff_t i = 1; i <= matches; ++i) {
      const std::int64_t s = span(i, 1);
      const std::int64_t e = span(i, 2);
      if (e < lo || s > hi) continue;
      const float overlap = static_cast<float>(std::min(hi, e) - std::max(lo, s));
      const float fraction = overlap / length;
      // A NaN on either side rejects the match.
      if (!(static_cast<double>(fraction) >= min_fraction)) continue;
      const int c = classes[i - 1];
      if (c < 1) continue;  // no column of the class distance matrix
      const double d = distances[i - 1];
      double& cell = class_cell(j, c);
      if (d >= cell) continue;  // false when a NaN takes part: NaN replaces, is replaced
      cell = d;
      if (d < running_best) {
        result(j, 1) = c;
        result(j, 2) = static_cast<int>(i);
        result(j, 3) = tags[i - 1];
        interval_best[j - 1] = d;
        running_best = d;
      }
    }
  }
}
