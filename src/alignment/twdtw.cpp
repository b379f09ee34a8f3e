#include "twdtw.h"

#include "../localcost/column_costs.h"
#include "../localcost/distance.h"
#include "../localcost/elapsed.h"
#include "match_ends.h"
#include "three_step_sweep.h"
#include "three_step_update.h"

namespace zembrik {
namespace {

// Local cost of pattern row p against series row t, widened back to double.
inline double local_cost(const TwdtwInput& in, std::ptrdiff_t p,
                         std::ptrdiff_t t, double elapsed) {
  return static_cast<double>(time_weighted_distance(
      in.pattern, in.series, in.k, p, t, in.weights, elapsed));
}

// Pattern date minus series date, folded into the yearly cycle.
inline double folded_days(const TwdtwInput& in, std::ptrdiff_t p,
                          std::ptrdiff_t t) {
  return fold_elapsed_days(in.pattern(p, 1) - in.series(t, 1));
}

void fill_first_column(const TwdtwInput& in, const AlignmentMatrices& out,
                       std::ptrdiff_t n) {
  for (std::ptrdiff_t p = 1; p <= n; ++p) {
    const double elapsed = folded_days(in, p, 1);
    out.cost(p + 1, 1) = out.cost(p, 1) + local_cost(in, p, 1, elapsed);
    out.direction(p + 1, 1) = 3;
    out.start(p + 1, 1) = 1;
  }
}

void fill_leading_row(const AlignmentMatrices& out, std::ptrdiff_t m) {
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    out.direction(1, j) = 2;
    out.start(1, j) = static_cast<int>(j);
  }
}

// Any step pattern: the local cost and the general cell update, cell by cell.
void fill_inner_cells(const TwdtwInput& in, const AlignmentMatrices& out,
                      std::ptrdiff_t n, std::ptrdiff_t m,
                      const StepPatternView& steps,
                      const CellUpdateScratch& scratch, MatchEndScan& scan) {
  const double limit = in.weights[1];
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    for (std::ptrdiff_t i = 2; i <= n + 1; ++i) {
      const double elapsed = folded_days(in, i - 1, j);
      if (in.window && elapsed > limit) {
        out.cost(i, j) = kMaskCost;
        out.direction(i, j) = kMaskedDirection;
        out.start(i, j) = kMaskedStart;
        continue;
      }
      out.cost(i, j) = local_cost(in, i - 1, j, elapsed);
      if (steps.elements() >= 1) {
        update_cell(out, i, j, steps, kMaskCost, scratch);
      }
    }
    scan.add(j, out.start(n + 1, j), out.cost(n + 1, j));
  }
}

// The three-step shape: per column, the weights and local costs first, then
// the sweep of its cells. Scratch O(n), taken before anything is written.
class ThreeStepPath {
 public:
  ThreeStepPath(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t m)
      : pair_{in.pattern, in.series, n, m, in.k, in.weights[0], in.weights[1]},
        weights_(pair_), local_(n), sums_(n), sweep_(n) {}

  bool ok() const { return weights_.ok() && local_.ok() && sums_.ok() && sweep_.ok(); }

  void fill(const TwdtwInput& in, const AlignmentMatrices& out, const ThreeStepWeights& w,
            MatchEndScan& scan) const {
    const std::ptrdiff_t n = pair_.n;
    for (std::ptrdiff_t j = 2; j <= pair_.m; ++j) {
      const double* elapsed = nullptr;
      const double* weights = nullptr;
      weights_.of_row(j, &elapsed, &weights);
      local_costs_of_row(pair_, j, weights, local_.get(), sums_.get());
      const SweepColumn c{&out.cost(1, j - 1), &out.start(1, j - 1), &out.cost(1, j),
                          &out.direction(1, j), &out.start(1, j), local_.get(), elapsed};
      sweep_column(w, kMaskCost, c, in.window, in.weights[1], n, sweep_.candidates());
      scan.add(j, out.start(n + 1, j), out.cost(n + 1, j));
    }
  }

 private:
  SeriesPair pair_;
  ColumnWeights weights_;
  ScratchArray<double> local_, sums_;
  SweepScratch sweep_;
};

}  // namespace

bool align_pattern(const TwdtwInput& in, const AlignmentMatrices& out,
                   std::ptrdiff_t n, std::ptrdiff_t m,
                   const StepPatternView& steps,
                   const CellUpdateScratch& scratch, int* match_ends) {
  ThreeStepWeights weights{};
  const bool three_step = three_step_shape(steps, &weights);
  // Scratch of the three-step path, or almost none for the general one.
  const ThreeStepPath fast(in, three_step ? n : 0, three_step ? m : 0);
  if (!fast.ok()) return false;

  out.start(1, 1) = 1;
  fill_first_column(in, out, n);
  // Before the inner cells: their updates copy starts out of the leading row.
  fill_leading_row(out, m);
  // The last row is scanned column by column, while each column is in cache.
  MatchEndScan scan(match_ends);
  scan.add(1, out.start(n + 1, 1), out.cost(n + 1, 1));
  if (three_step) {
    fast.fill(in, out, weights, scan);
  } else {
    fill_inner_cells(in, out, n, m, steps, scratch, scan);
  }
  return true;
}

}  // namespace zembrik
