// The step-pattern cell update: turns cell (i, j) of a cost matrix from its
// local cost into a cumulative cost, choosing the cheapest step pattern.
#ifndef ZEMBRIK_ALIGNMENT_CELL_UPDATE_H
#define ZEMBRIK_ALIGNMENT_CELL_UPDATE_H

#include <cstddef>
#include <limits>

#include "../common/constants.h"
#include "../common/scratch.h"
#include "alignment_matrices.h"
#include "step_pattern.h"

namespace zembrik {

// Per-call scratch of the update, sized by the number of step elements.
struct CellUpdateScratch {
  explicit CellUpdateScratch(int elements)
      : sums(elements), origin_rows(elements), origin_columns(elements) {}
  bool ok() const {
    return sums.ok() && origin_rows.ok() && origin_columns.ok();
  }

  ScratchArray<double> sums;                   // slot p - 1: step pattern p
  ScratchArray<std::ptrdiff_t> origin_rows;    // slot e - 1: step element e
  ScratchArray<std::ptrdiff_t> origin_columns;
};

// The cell must hold its local cost; every origin that a step element can
// reach must hold its final value. A candidate wins only if it is strictly
// below `ceiling`; ties go to the step pattern whose first element stands
// first; NaN sums never win. Without a winner nothing is written.
//
// `steps` must have step pattern numbers in 1..K and non-negative offsets.
inline void update_cell(const AlignmentMatrices& m, std::ptrdiff_t i,
                        std::ptrdiff_t j, const StepPatternView& steps,
                        double ceiling, const CellUpdateScratch& scratch) {
  const int elements = steps.elements();
  double* sums = scratch.sums.get();
  std::ptrdiff_t* origin_rows = scratch.origin_rows.get();
  std::ptrdiff_t* origin_columns = scratch.origin_columns.get();

  for (int p = 0; p < elements; ++p) {
    sums[p] = std::numeric_limits<double>::quiet_NaN();
  }
  for (int e = 1; e <= elements; ++e) {
    const std::ptrdiff_t oi = i - steps.row_offset(e);
    const std::ptrdiff_t oj = j - steps.column_offset(e);
    origin_rows[e - 1] = oi;
    origin_columns[e - 1] = oj;
    if (oi < 1 || oj < 1) continue;
    const double v = m.cost(oi, oj);
    double& sum = sums[steps.number(e) - 1];
    const int weight = steps.weight(e);
    if (weight == kOpeningWeight) {
      sum = v;
    } else {
      sum = static_cast<double>(weight) * v + sum;
    }
  }

  double best = ceiling;
  int winner = 0;
  std::ptrdiff_t winner_row = 0;
  std::ptrdiff_t winner_column = 0;
  for (int e = 1; e <= elements; ++e) {
    // An element outside the matrix cannot name the winning origin. With each
    // step pattern opened by its first element this never skips a winner:
    // its sum stays NaN whenever that first origin is outside.
    if (origin_rows[e - 1] < 1 || origin_columns[e - 1] < 1) continue;
    const double candidate = sums[steps.number(e) - 1];
    if (candidate < best) {  // false for NaN
      best = candidate;
      winner = steps.number(e);
      winner_row = origin_rows[e - 1];
      winner_column = origin_columns[e - 1];
    }
  }
  if (winner == 0) return;
  m.cost(i, j) = best;
  m.direction(i, j) = winner;
  m.start(i, j) = m.start(winner_row, winner_column);
}

}  // namespace zembrik

#endif
