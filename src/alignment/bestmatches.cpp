#include "bestmatches.h"

#include <algorithm>
#include <cstdint>

namespace zembrik {

void best_matches(const MatchTable& matches, const int* breaks,
                  std::ptrdiff_t intervals, double threshold,
                  const IntervalResults& out) {
  for (std::ptrdiff_t j = 1; j <= intervals; ++j) {
    // 64-bit differences: no overflow whatever the breaks and spans.
    const std::int64_t lo = breaks[j - 1];
    const std::int64_t hi = breaks[j];
    const float length = static_cast<float>(hi - lo);
    double running_best = out.class_distances(j, 1);
    for (std::ptrdiff_t i = 1; i <= matches.count; ++i) {
      const std::int64_t s = matches.spans(i, 1);
      const std::int64_t e = matches.spans(i, 2);
      if (e < lo || s > hi) continue;
      const float overlap = static_cast<float>(std::min(hi, e) - std::max(lo, s));
      const float fraction = overlap / length;
      // A NaN on either side rejects the match.
      if (!(static_cast<double>(fraction) >= threshold)) continue;
      const int c = matches.classes[i - 1];
      if (c < 1) continue;
      const double d = matches.distances[i - 1];
      double& cell = out.class_distances(j, c);
      // False when a NaN takes part: a NaN distance replaces the cell, and
      // any distance replaces a NaN cell.
      if (d >= cell) continue;
      cell = d;
      if (d < running_best) {
        out.best_match(j, 1) = c;
        out.best_match(j, 2) = static_cast<int>(i);
        out.best_match(j, 3) = matches.tags[i - 1];
        out.best_distance[j - 1] = d;
        running_best = d;
      }
    }
  }
}

}  // namespace zembrik
