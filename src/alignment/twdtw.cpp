#include "twdtw.h"

#include <algorithm>
#include <cmath>

#include "../localcost/distance.h"
#include "../localcost/elapsed.h"
#include "../localcost/weight_table.h"
#include "match_ends.h"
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
                      const CellUpdateScratch& scratch) {
  const double limit = in.weights[1];
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    for (std::ptrdiff_t i = 2; i <= n + 1; ++i) {
      const double elapsed = folded_days(in, i - 1, j);
      if (in.window && elapsed > limit) {
        out.cost(i, j) = kMaskCost;
        out.direction(i, j) = -1;
        out.start(i, j) = 0;
        continue;
      }
      out.cost(i, j) = local_cost(in, i - 1, j, elapsed);
      if (steps.elements() >= 1) {
        update_cell(out, i, j, steps, kMaskCost, scratch);
      }
    }
  }
}

// Largest table of weights worth building: beyond it, the direct formula.
constexpr std::ptrdiff_t kLargestWeightTable = 1 << 16;
// Dates up to this magnitude have differences below 2^26, whose squares are
// exact: their square root is then their magnitude.
constexpr double kLargestWholeDate = 33554432.0;  // 2^25

// When every date is a whole number of small magnitude, the folded days of
// every pair are whole numbers from 0 to the returned bound, and fabs gives
// exactly the square root of the square; -1 otherwise.
std::ptrdiff_t whole_day_fold_bound(const TwdtwInput& in, std::ptrdiff_t n,
                                    std::ptrdiff_t m) {
  double lowest[2] = {HUGE_VAL, HUGE_VAL};
  double highest[2] = {-HUGE_VAL, -HUGE_VAL};
  const ColumnMajorView<const double>* series[2] = {&in.pattern, &in.series};
  const std::ptrdiff_t rows[2] = {n, m};
  for (int s = 0; s < 2; ++s) {
    for (std::ptrdiff_t r = 1; r <= rows[s]; ++r) {
      const double day = (*series[s])(r, 1);
      // Also false for NaN and infinities.
      if (!(std::fabs(day) <= kLargestWholeDate) || day != std::floor(day)) return -1;
      lowest[s] = std::min(lowest[s], day);
      highest[s] = std::max(highest[s], day);
    }
  }
  const double widest = std::max(std::fabs(highest[0] - lowest[1]),
                                 std::fabs(highest[1] - lowest[0]));
  // fold(r) is r up to 183, at most 183 up to 549, and r - 366 beyond.
  const double bound = widest <= 549.0 ? std::min(widest, 183.0) : widest - 366.0;
  return bound <= kLargestWeightTable ? static_cast<std::ptrdiff_t>(bound) : -1;
}

// Scratch of the three-step path, O(n), taken before anything is written.
struct ColumnScratch {
  explicit ColumnScratch(std::ptrdiff_t n) : local(n), elapsed(n), sums(n) {}
  bool ok() const { return local.ok() && elapsed.ok() && sums.ok(); }
  ScratchArray<double> local, elapsed, sums;
};

// Fills the folded days and local costs of every pattern row against series
// row j, each with the operations of fold_elapsed_days and
// time_weighted_distance in their order; only the route differs: a table
// lookup for the weight of a whole number of days, fabs for the square root
// of a square where the two are equal.
void column_local_costs(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t j,
                        const LogisticWeightTable& table, bool whole_days,
                        const ColumnScratch& scratch) {
  double* local = scratch.local.get();
  double* elapsed = scratch.elapsed.get();
  double* sums = scratch.sums.get();
  const double* pattern_day = &in.pattern(1, 1);
  const double series_day = in.series(j, 1);
  const double steepness = in.weights[0];
  const double midpoint = in.weights[1];

  if (whole_days) {
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      double r = std::fabs(pattern_day[p] - series_day);
      if (r > 183.0) r = std::fabs(366.0 - r);
      elapsed[p] = r;
      local[p] = table[static_cast<std::ptrdiff_t>(r)];
    }
  } else {
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double r = fold_elapsed_days(pattern_day[p] - series_day);
      elapsed[p] = r;
      local[p] = logistic_time_weight(r, steepness, midpoint);
    }
  }

  const int k = in.k;
  if (k < 2) {
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double total = local[p] + 0.0;
      local[p] = static_cast<double>(static_cast<float>(total));
    }
    return;
  }
  if (k == 2) {
    const double* a = &in.pattern(1, 2);
    const double b = in.series(j, 2);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double diff = a[p] - b;
      const double magnitude = std::fabs(diff);
      // sqrt(diff * diff) is |diff| whenever the square is a normal double;
      // near zero, near overflow and for NaN the square root is taken.
      const bool exact = (magnitude >= 0x1p-511 && magnitude <= 0x1p511) || magnitude == 0.0;
      const double d = exact ? magnitude : std::sqrt(diff * diff);
      const double total = local[p] + d;
      local[p] = static_cast<double>(static_cast<float>(total));
    }
    return;
  }
  for (std::ptrdiff_t p = 0; p < n; ++p) sums[p] = 0.0;
  for (int c = 2; c <= k; ++c) {
    const double* a = &in.pattern(1, c);
    const double b = in.series(j, c);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double diff = a[p] - b;
      sums[p] = sums[p] + diff * diff;
    }
  }
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    const double total = local[p] + std::sqrt(sums[p]);
    local[p] = static_cast<double>(static_cast<float>(total));
  }
}

// The three-step shape: per column, the local costs first, then the serial
// pass of minima down the column.
void fill_inner_cells_three_step(const TwdtwInput& in, const AlignmentMatrices& out,
                                 std::ptrdiff_t n, std::ptrdiff_t m,
                                 const ThreeStepWeights& w,
                                 const LogisticWeightTable& table, bool whole_days,
                                 const ColumnScratch& scratch) {
  const double limit = in.weights[1];
  const double* local = scratch.local.get();
  const double* elapsed = scratch.elapsed.get();
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    column_local_costs(in, n, j, table, whole_days, scratch);
    const double* left = &out.cost(1, j - 1);
    const int* left_start = &out.start(1, j - 1);
    double* cost = &out.cost(1, j);
    int* direction = &out.direction(1, j);
    int* start = &out.start(1, j);
    double up = cost[0];
    int up_start = start[0];
    for (std::ptrdiff_t i = 1; i <= n; ++i) {
      if (in.window && elapsed[i - 1] > limit) {
        cost[i] = kMaskCost;
        direction[i] = -1;
        start[i] = 0;
        up = kMaskCost;
        up_start = 0;
        continue;
      }
      const CellResult r = three_step_cell(w, kMaskCost, local[i - 1], left[i - 1], left_start[i - 1],
                                           left[i], left_start[i], up, up_start, direction[i], start[i]);
      cost[i] = r.cost;
      direction[i] = r.direction;
      start[i] = r.start;
      up = r.cost;
      up_start = r.start;
    }
  }
}

}  // namespace

bool align_pattern(const TwdtwInput& in, const AlignmentMatrices& out,
                   std::ptrdiff_t n, std::ptrdiff_t m,
                   const StepPatternView& steps,
                   const CellUpdateScratch& scratch, int* match_ends) {
  ThreeStepWeights weights{};
  const bool three_step = three_step_shape(steps, &weights);
  const std::ptrdiff_t fold_bound = three_step ? whole_day_fold_bound(in, n, m) : -1;
  const LogisticWeightTable table(fold_bound, in.weights[0], in.weights[1]);
  const ColumnScratch columns(three_step ? n : 0);
  if (!table.ok() || !columns.ok()) return false;

  out.start(1, 1) = 1;
  fill_first_column(in, out, n);
  // Before the inner cells: their updates copy starts out of the leading row.
  fill_leading_row(out, m);
  if (three_step) {
    fill_inner_cells_three_step(in, out, n, m, weights, table, fold_bound >= 0, columns);
  } else {
    fill_inner_cells(in, out, n, m, steps, scratch);
  }
  scan_match_ends(ColumnMajorView<const double>(out.cost.data(), n + 1),
                  ColumnMajorView<const int>(out.start.data(), n + 1), n + 1,
                  m, match_ends);
  return true;
}

}  // namespace zembrik
