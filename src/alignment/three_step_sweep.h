// The inner cells of the three-step shape, a column at a time, in two
// passes. First what does not depend on the cell above, four cells at a
// time: the diagonal and left candidates, their minimum, the start and
// direction that go with it, the window's mask. Then one serial pass down
// the column: the vertical candidate, the minimum, direction and start,
// cell by cell, while the next column's local costs are computed four rows
// at a time in the time that the chain from cell to cell leaves idle.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_SWEEP_H

#include <cstddef>
#include <cstdint>

#include "../common/scratch.h"
#include "three_step_shape.h"

namespace zembrik {

// The compiled forms of the sweep. Every form gives the same bits.
enum class SweepBody { kPortable, kSse2, kAvx2 };

// The form that the loader chose for this processor: AVX2 where the build
// has it and the processor runs it, else SSE2 where the build has it, else
// the portable one.
SweepBody chosen_sweep_body();
// Whether this build has `body` and this processor runs it.
bool sweep_body_runs(SweepBody body);

// Fixed for a call.
struct SweepSetup {
  ThreeStepWeights weights;
  double ceiling;    // a candidate must be strictly below it to win; with
                     // the window, also the cost of a masked cell
  bool window;       // cells whose folded days exceed `limit` are masked
  double limit;
  std::ptrdiff_t n;  // inner rows of a column
};

// One column j and the column before it. The index base of every array:
// - left, left_start (column j - 1) and cost, direction, start (column j):
//   index 0 is the leading row, so inner cell p (0..n-1, row p + 2) is
//   index p + 1 and its diagonal origin is left[p];
// - local, elapsed, the next column's local costs and the sweep's scratch:
//   index 0 is row 2, so inner cell p is index p.
struct SweepColumn {
  const double* left;
  const int* left_start;
  double* cost;
  int* direction;
  int* start;
  const double* local;    // local costs of rows 2..n+1; may be &cost[1]
  const double* elapsed;  // their folded days, read when the window is on
};

// Where the local costs of the next column come from.
struct NextLocalCosts {
  enum class Kind {
    kNone,           // there is no next column
    kTimeWeight,     // no attribute: the time weight alone
    kOneAttribute,   // the time weight and the distance of one attribute
    kTwoAttributes,
    kAttributes      // any number of attributes
  };
  Kind kind = Kind::kNone;
  double* local = nullptr;             // n values out
  const double* weights = nullptr;     // time weights of the n pattern rows
  const double* elapsed = nullptr;     // their folded days: with the window,
                                       // masked cells get no local cost
  const double* pattern = nullptr;     // attribute columns of the pattern,
                                       // n values each, one after the other
  const double* series = nullptr;      // the series row's attribute values
  int attributes = 0;
  // Unless null, the time weights come from the fold of whole days, done
  // here four rows at a time: weight = day_weights[r] for r the int32 fold
  // of pattern_days[p] - series_day (|d|, then |366 - |d|| beyond 183);
  // `weights` is then unused, and with the window the folded days go to
  // `folded` (which `elapsed` names), masked cells included.
  const std::int32_t* pattern_days = nullptr;
  std::int32_t series_day = 0;
  const double* day_weights = nullptr;
  double* folded = nullptr;
};

// What a group of four rows (rows 4g..4g+3 of the column's inner cells)
// holds, for the serial pass.
enum GroupKind : unsigned char {
  kOrdinaryGroup,  // every cell has a winner or is masked
  kMaskedGroup,    // four masked cells
  kKeptGroup       // a cell that only the vertical step can win
};

// Per-call scratch for columns of n inner cells.
class SweepScratch {
 public:
  explicit SweepScratch(std::ptrdiff_t n)
      : best_(n), vertical_(n), fallback_(n), start_(n), direction_(n), groups_(n / 4 + 1) {}
  bool ok() const {
    return best_.ok() && vertical_.ok() && fallback_.ok() && start_.ok() && direction_.ok() &&
           groups_.ok();
  }

  double* best() const { return best_.get(); }
  double* vertical() const { return vertical_.get(); }
  double* fallback() const { return fallback_.get(); }
  std::int32_t* start() const { return start_.get(); }
  std::int32_t* direction() const { return direction_.get(); }
  unsigned char* groups() const { return groups_.get(); }

 private:
  ScratchArray<double> best_;       // the lowest of the ceiling and the diagonal and left candidates
  ScratchArray<double> vertical_;   // vertical weight times the local cost
  ScratchArray<double> fallback_;   // cost if the vertical step does not win: best, or
                                    // the local cost where best is the ceiling
  ScratchArray<std::int32_t> start_;      // start that goes with best
  ScratchArray<std::int32_t> direction_;  // best's step pattern: 1 diagonal, 2 left
  ScratchArray<unsigned char> groups_;    // GroupKind of each four rows
};

// Rows 2..n+1 of the column: every cell's cumulative cost, direction and
// start exactly as the general update gives them; masked cells get the
// mask. Also fills `next.local` unless `next.kind` is kNone.
void sweep_column(SweepBody body, const SweepSetup& s, const SweepColumn& c,
                  const NextLocalCosts& next, const SweepScratch& scratch);

// Only the local costs of `next`, for the first column.
void local_costs(SweepBody body, const SweepSetup& s, const NextLocalCosts& next);

}  // namespace zembrik

#endif
