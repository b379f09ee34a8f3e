// The inner cells of the three-step shape, a column at a time: first what
// does not depend on the cell above, in a pass of its own, then the serial
// pass of minima down the column.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H

#include <cstddef>
#include <cstdint>

#include "../common/scratch.h"
#include "three_step_update.h"

namespace zembrik {

// Per cell of a column, what its update needs that does not depend on the
// cell above, side by side so that the serial pass reads one array.
struct CellCandidates {
  double best2;           // the lower of the diagonal and left candidates;
                          // NaN for a masked cell
  double vertical_local;  // vertical weight times the local cost
  std::int32_t start12;   // start of best2's origin
  std::int32_t direction12;  // best2's step pattern: 1 diagonal, 2 left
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
// on and folded days above `limit`) get the mask. `candidates` is scratch.
void sweep_column(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                  bool window, double limit, std::ptrdiff_t n,
                  CellCandidates* candidates);

// Scratch of the sweep for columns of n inner cells.
class SweepScratch {
 public:
  explicit SweepScratch(std::ptrdiff_t n) : candidates_(n) {}
  bool ok() const { return candidates_.ok(); }
  CellCandidates* candidates() const { return candidates_.get(); }

 private:
  ScratchArray<CellCandidates> candidates_;
};

}  // namespace zembrik

#endif
