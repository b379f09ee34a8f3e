// The cell update specialised to the common shape of step-pattern matrix:
// step patterns 1, 2, 3 opened from the diagonal (1, 1), the left (0, 1) and
// the cell above (1, 0), in that order, each followed by one element of
// offsets (0, 0) with a whole weight. For that shape the update of an inner
// cell reduces to three sums and a strict minimum, computed here without
// scratch, loops or branches, and with the same operations in the same order
// as the general update, so that it gives the same bits.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_UPDATE_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_UPDATE_H

#include <cstddef>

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

// Cost, start and direction of one inner cell. `diagonal`, `left` and `up`
// are the costs of its three origins, `*_start` their starts; `local` is its
// local cost; `kept_direction` and `kept_start` what the cell holds, kept
// when no candidate is strictly below `ceiling`.
struct CellResult {
  double cost;
  int direction;
  int start;
};

inline CellResult three_step_cell(const ThreeStepWeights& w, double ceiling, double local,
                                  double diagonal, int diagonal_start, double left,
                                  int left_start, double up, int up_start,
                                  int kept_direction, int kept_start) {
  const double p1 = w.diagonal * local + diagonal;
  const double p2 = w.horizontal * local + left;
  const double p3 = w.vertical * local + up;
  // The running minimum of the scan: a < b ? a : b keeps b when a is NaN,
  // as the scan skips NaN sums, and keeps the earlier one on a tie.
  const double best1 = p1 < ceiling ? p1 : ceiling;
  const double best2 = p2 < best1 ? p2 : best1;
  const double best3 = p3 < best2 ? p3 : best2;
  // Which candidate lowered it last, without branches: the winner pattern
  // of random data defeats prediction.
  const int t1 = p1 < ceiling;
  const int t2 = p2 < best1;
  const int t3 = p3 < best2;
  const int m1 = -t1, m2 = -t2, m3 = -t3;
  int direction = (m3 & 3) | (~m3 & ((m2 & 2) | (~m2 & t1)));
  int start = (m3 & up_start) | (~m3 & ((m2 & left_start) | (~m2 & (m1 & diagonal_start))));
  const int won = -(direction != 0);
  direction = (won & direction) | (~won & kept_direction);
  start = (won & start) | (~won & kept_start);
  // Every winner is strictly below the ceiling; without one the cell keeps
  // its local cost.
  return CellResult{best3 < ceiling ? best3 : local, direction, start};
}

}  // namespace zembrik

#endif
