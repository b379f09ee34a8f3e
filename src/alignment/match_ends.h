// The match ends of a cumulative cost matrix: one per run of equal starts in
// its last row.
#ifndef ZEMBRIK_ALIGNMENT_MATCH_ENDS_H
#define ZEMBRIK_ALIGNMENT_MATCH_ENDS_H

#include <cstddef>

#include "../column_major_view.h"

namespace zembrik {

// Writes one match end per run of equal nonzero starts in row `last_row`,
// each at the cheapest column of its run (the earliest among equal costs or
// when a NaN takes part). A start of 0 neither ends nor breaks a run.
void scan_match_ends(ColumnMajorView<const double> cost,
                     ColumnMajorView<const int> start, std::ptrdiff_t last_row,
                     std::ptrdiff_t columns, int* match_ends);

}  // namespace zembrik

#endif
