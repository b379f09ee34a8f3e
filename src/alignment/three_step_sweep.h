// The inner cells of the three-step shape, a column at a time: first what
// does not depend on the cell above, in a pass of its own, then the serial
// pass of minima down the column.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// The SSE2 pass stores a cell's candidates as one pair of doubles (best2,
// vertical_local) and one pair of int32 (start12, direction12) in a single
// 8-byte store, and reads the starts and writes the directions and starts
// of the int matrices as packed int32 lanes.
static_assert(sizeof(int) == sizeof(std::int32_t), "int matrices are read as int32 lanes");
static_assert(std::is_standard_layout<CellCandidates>::value, "CellCandidates is stored by offsets");
static_assert(offsetof(CellCandidates, best2) == 0 &&
                  offsetof(CellCandidates, vertical_local) == sizeof(double),
              "best2 and vertical_local form one pair of doubles");
static_assert(offsetof(CellCandidates, start12) == 2 * sizeof(double) &&
                  offsetof(CellCandidates, direction12) ==
                      2 * sizeof(double) + sizeof(std::int32_t),
              "start12 and direction12 follow as one 8-byte pair");

// One column j and the column before it. The index base of every array:
// - left, left_start (column j - 1) and cost, direction, start (column j):
//   index 0 is the leading row, so inner cell i (1..n, row i + 1) is index i
//   and its diagonal origin is left[i - 1];
// - local, elapsed and the sweep's candidates: index 0 is row 2, so inner
//   cell i is index i - 1.
struct SweepColumn {
  const double* left;
  const int* left_start;
  double* cost;
  int* direction;
  int* start;
  const double* local;    // local costs of the inner cells
  const double* elapsed;  // their folded days, read when the window is on
};

// The n inner cells of the column: every cell's cumulative cost, direction
// and start exactly as the general update gives them; masked cells (`window`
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
