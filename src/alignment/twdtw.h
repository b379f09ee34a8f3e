// Time-weighted cumulative cost of a pattern against a time series, and the
// match ends of its last row.
#ifndef ZEMBRIK_ALIGNMENT_TWDTW_H
#define ZEMBRIK_ALIGNMENT_TWDTW_H

#include <cstddef>

#include "../common/column_major_view.h"
#include "../common/constants.h"
#include "alignment_matrices.h"
#include "cell_update.h"
#include "three_step_sweep.h"

namespace zembrik {

struct TwdtwInput {
  ColumnMajorView<const double> series;   // m x k: day number, attributes
  ColumnMajorView<const double> pattern;  // n x k
  int k;
  const double* weights;  // steepness, midpoint (also the window limit)
  bool window;
};

// Fills `out`, (n + 1) x m, below its leading row, which holds the caller's
// costs, and writes the match ends of its last row. n >= 1, m >= 1; `steps`
// passed numbers_and_offsets_within(K). Returns false, having written
// nothing, when its scratch cannot be had. `body` is the form of the
// three-step sweep that runs; every form gives the same results.
bool align_pattern(const TwdtwInput& in, const AlignmentMatrices& out,
                   std::ptrdiff_t n, std::ptrdiff_t m,
                   const StepPatternView& steps,
                   const CellUpdateScratch& scratch, int* match_ends,
                   SweepBody body = chosen_sweep_body());

}  // namespace zembrik

#endif
