// The common shape of step-pattern matrix: step patterns 1, 2, 3 opened
// from the diagonal (1, 1), the left (0, 1) and the cell above (1, 0), in
// that order, each followed by one element of offsets (0, 0) with a whole
// weight. For that shape the update of an inner cell reduces to three sums
// and a strict minimum, which the three-step sweep (three_step_sweep.h)
// computes with the same operations in the same order as the general
// update, so that it gives the same bits.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_SHAPE_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_SHAPE_H

#include "../common/constants.h"
#include "step_pattern.h"

namespace zembrik {

struct ThreeStepWeights {
  double diagonal, horizontal, vertical;
};

// True, with the weights, when `steps` has exactly the shape above.
inline bool three_step_shape(const StepPatternView& steps, ThreeStepWeights* weights) {
  if (steps.elements() != 6) return false;
  static const int kShape[6][3] = {{1, 1, 1}, {1, 0, 0}, {2, 0, 1}, {2, 0, 0}, {3, 1, 0}, {3, 0, 0}};
  for (int e = 1; e <= 6; ++e) {
    const int* want = kShape[e - 1];
    if (steps.number(e) != want[0] || steps.row_offset(e) != want[1] ||
        steps.column_offset(e) != want[2]) {
      return false;
    }
    const bool opening = steps.weight(e) == kOpeningWeight;
    if (opening != (e % 2 == 1)) return false;
  }
  *weights = ThreeStepWeights{static_cast<double>(steps.weight(2)),
                              static_cast<double>(steps.weight(4)),
                              static_cast<double>(steps.weight(6))};
  return true;
}

}  // namespace zembrik

#endif
