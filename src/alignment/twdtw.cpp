#include "twdtw.h"

#include <utility>

#include "../localcost/column_costs.h"
#include "../localcost/distance.h"
#include "../localcost/elapsed.h"
#include "match_ends.h"
#include "three_step_sweep.h"
#include "three_step_shape.h"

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

// The three-step shape, column by column: the sweep of each column also
// computes the local costs of the next one. Scratch O(n), taken before
// anything is written.
class ThreeStepPath {
 public:
  ThreeStepPath(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t m)
      : in_(in),
        pair_{in.pattern, in.series, n, m, in.k, in.weights[0], in.weights[1]},
        weights_(pair_), local_(n), next_local_(n), series_row_(in.k > 1 ? in.k - 1 : 0),
        sweep_(n) {}

  bool ok() const {
    return weights_.ok() && local_.ok() && next_local_.ok() && series_row_.ok() && sweep_.ok();
  }

  void fill(const AlignmentMatrices& out, const ThreeStepWeights& w, SweepBody body,
            MatchEndScan& scan) {
    const std::ptrdiff_t n = pair_.n, m = pair_.m;
    if (m < 2) return;
    const SweepSetup setup{w, kMaskCost, in_.window, in_.weights[1], n};
    double* local = local_.get();
    double* next_local = next_local_.get();
    // Masked cells get no local cost: what their slots hold must still be a
    // number that the candidates can be formed from.
    for (std::ptrdiff_t p = 0; p < n; ++p) local[p] = next_local[p] = 0.0;
    NextLocalCosts next;
    costs_of_row(2, local, &next);
    const double* elapsed = next.elapsed;
    local_costs(body, setup, next);
    for (std::ptrdiff_t j = 2; j <= m; ++j) {
      const double* column_elapsed = elapsed;
      if (j < m) {
        costs_of_row(j + 1, next_local, &next);
        elapsed = next.elapsed;
      } else {
        next.kind = NextLocalCosts::Kind::kNone;
      }
      const SweepColumn c{&out.cost(1, j - 1), &out.start(1, j - 1), &out.cost(1, j),
                          &out.direction(1, j), &out.start(1, j), local, column_elapsed};
      sweep_column(body, setup, c, next, sweep_);
      scan.add(j, out.start(n + 1, j), out.cost(n + 1, j));
      std::swap(local, next_local);
    }
  }

 private:
  // What the local costs of series row t are made of, into `local`.
  void costs_of_row(std::ptrdiff_t t, double* local, NextLocalCosts* c) {
    const int attributes = in_.k > 1 ? in_.k - 1 : 0;
    c->kind = attributes == 0   ? NextLocalCosts::Kind::kTimeWeight
              : attributes == 1 ? NextLocalCosts::Kind::kOneAttribute
              : attributes == 2 ? NextLocalCosts::Kind::kTwoAttributes
                                : NextLocalCosts::Kind::kAttributes;
    c->local = local;
    // Whole days that no cache holds are folded by the sweep itself, four
    // rows at a time, in the pass that computes the local costs.
    WholeDayFold fold;
    if (weights_.fold_of_row(t, &fold)) {
      c->pattern_days = fold.pattern_days;
      c->series_day = fold.series_day;
      c->day_weights = fold.table;
      c->folded = fold.elapsed;
      c->elapsed = fold.elapsed;
      c->weights = nullptr;
    } else {
      c->pattern_days = nullptr;
      weights_.of_row(t, &c->elapsed, &c->weights);
    }
    for (int a = 0; a < attributes; ++a) series_row_[a] = in_.series(t, a + 2);
    c->pattern = attributes > 0 ? &in_.pattern(1, 2) : nullptr;
    c->series = series_row_.get();
    c->attributes = attributes;
  }

  const TwdtwInput& in_;
  SeriesPair pair_;
  ColumnWeights weights_;
  ScratchArray<double> local_, next_local_;
  ScratchArray<double> series_row_;
  SweepScratch sweep_;
};

}  // namespace

bool align_pattern(const TwdtwInput& in, const AlignmentMatrices& out,
                   std::ptrdiff_t n, std::ptrdiff_t m,
                   const StepPatternView& steps,
                   const CellUpdateScratch& scratch, int* match_ends, SweepBody body) {
  ThreeStepWeights weights{};
  const bool three_step = three_step_shape(steps, &weights);
  // Scratch of the three-step path, or almost none for the general one.
  ThreeStepPath fast(in, three_step ? n : 0, three_step ? m : 0);
  if (!fast.ok()) return false;

  out.start(1, 1) = 1;
  fill_first_column(in, out, n);
  // Before the inner cells: their updates copy starts out of the leading row.
  fill_leading_row(out, m);
  // The last row is scanned column by column, while each column is in cache.
  MatchEndScan scan(match_ends);
  scan.add(1, out.start(n + 1, 1), out.cost(n + 1, 1));
  if (three_step) {
    fast.fill(out, weights, body, scan);
  } else {
    fill_inner_cells(in, out, n, m, steps, scratch, scan);
  }
  return true;
}

}  // namespace zembrik
