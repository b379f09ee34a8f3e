// The classification of intervals of time by a table of matches: the best
// match per interval, per class and overall. It works on the matches that
// the alignments found, and aligns nothing itself.
#ifndef ZEMBRIK_ALIGNMENT_BESTMATCHES_H
#define ZEMBRIK_ALIGNMENT_BESTMATCHES_H

#include <cstddef>

#include "../common/column_major_view.h"

namespace zembrik {

struct MatchTable {
  ColumnMajorView<const int> spans;  // N x 2: start, end
  const double* distances;
  const int* classes;  // column of the class distance matrix
  const int* tags;
  std::ptrdiff_t count;
};

struct IntervalResults {
  ColumnMajorView<double> class_distances;  // I x C, pre-filled
  ColumnMajorView<int> best_match;          // I x 3: class, match, tag
  double* best_distance;                    // I
};

// For each interval between consecutive breaks, admits the matches that
// overlap it by at least `threshold` of its length (the fraction formed in
// single precision), lowers each class's cell with them, and records the
// first strictly best match. Matches whose class is below 1 are skipped.
void best_matches(const MatchTable& matches, const int* breaks,
                  std::ptrdiff_t intervals, double threshold,
                  const IntervalResults& out);

}  // namespace zembrik

#endif
