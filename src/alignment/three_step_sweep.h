// The inner cells of the three-step shape, a column at a time: first what
// does not depend on the cell above, in a pass of its own, then the serial
// pass of minima down the column.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H

#include <cstddef>

#include "scratch.h"
#include "three_step_update.h"

namespace zembrik {

// Per cell, what its update needs that does not depend on the cell above,
// side by side so that the serial pass reads one array.
struct CellCandidates {
  double best2;           // the lower of the diagonal and left candidates
  double vertical_local;  // vertical weight times the local cost
  int start12;            // start of best2's origin
  int direction12;        // 1 or 2 for best2's step pattern; 0 when the
                          // diagonal candidate is not below the ceiling
};

// One column j and the column before it, each from its leading row.
struct SweepColumn {
  const double* left;
  const int* left_start;
  double* cost;
  int* direction;
  int* start;
  const double* local;    // local costs of rows 2..n+1
  const double* elapsed;  // their folded days, read when the window is on
};

// Rows 2..n+1 of the column: every cell's cumulative cost, direction and
// start exactly as the general update gives them; masked cells (`window`
// on and folded days above `limit`) get the mask. `candidates` is scratch
// of n entries.
void sweep_column(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                  bool window, double limit, std::ptrdiff_t n,
                  CellCandidates* candidates);

}  // namespace zembrik

#endif
