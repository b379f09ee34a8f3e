// Time-weighted cumulative cost of a pattern against a time series, and the
// match ends of its last row.
#ifndef ZEMBRIK_ALIGNMENT_TWDTW_H
#define ZEMBRIK_ALIGNMENT_TWDTW_H

#include <cstddef>

#include "cell_update.h"
#include "three_step_sweep.h"

namespace zembrik {

// Cost given to a cell that the time window masks; also the ceiling of the
// cell update, so that no winning path passes through a masked cell.
constexpr double kMaskCost = 3.4028234663852886e38;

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
