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

// Largest cache of weight columns, in cells: beyond it, each column's
// weights are looked up again.
constexpr std::ptrdiff_t kLargestWeightCache = 1 << 20;

// The folded days and weights of the pattern rows against each whole series
// day, computed once per distinct day in the series and then reused: a
// series of days of year has at most 366 of them, however long it is.
class WeightColumns {
 public:
  WeightColumns(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t m, bool whole_days)
      : n_(n), first_day_(0), days_(0), elapsed_(0), weights_(0), filled_(0) {
    if (!whole_days) return;
    double lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (std::ptrdiff_t t = 1; t <= m; ++t) {
      lowest = std::min(lowest, in.series(t, 1));
      highest = std::max(highest, in.series(t, 1));
    }
    const double days = highest - lowest + 1.0;
    if (days * static_cast<double>(n) > kLargestWeightCache) return;
    first_day_ = static_cast<std::ptrdiff_t>(lowest);
    days_ = static_cast<std::ptrdiff_t>(days);
    elapsed_ = ScratchArray<double>(days_ * n);
    weights_ = ScratchArray<double>(days_ * n);
    filled_ = ScratchArray<bool>(days_);
    if (!ok()) return;
    for (std::ptrdiff_t d = 0; d < days_; ++d) filled_[d] = false;
  }

  bool ok() const { return elapsed_.ok() && weights_.ok() && filled_.ok(); }
  bool cached() const { return days_ > 0; }

  // The folded days and weights of every pattern row against `series_day`,
  // a whole number of days within the series' range.
  void column(double series_day, const TwdtwInput& in, const LogisticWeightTable& table,
              const double** elapsed, const double** weights) const {
    const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(series_day) - first_day_;
    double* e = elapsed_.get() + d * n_;
    double* w = weights_.get() + d * n_;
    if (!filled_[d]) {
      whole_day_weights(in, n_, series_day, table, e, w);
      filled_[d] = true;
    }
    *elapsed = e;
    *weights = w;
  }

  static void whole_day_weights(const TwdtwInput& in, std::ptrdiff_t n, double series_day,
                                const LogisticWeightTable& table, double* elapsed,
                                double* weights) {
    const double* pattern_day = &in.pattern(1, 1);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      double r = std::fabs(pattern_day[p] - series_day);
      if (r > 183.0) r = std::fabs(366.0 - r);
      elapsed[p] = r;
      weights[p] = table[static_cast<std::ptrdiff_t>(r)];
    }
  }

 private:
  std::ptrdiff_t n_, first_day_, days_;
  ScratchArray<double> elapsed_, weights_;
  ScratchArray<bool> filled_;
};

// Scratch of the three-step path, O(n), taken before anything is written.
struct ColumnScratch {
  explicit ColumnScratch(std::ptrdiff_t n) : local(n), elapsed(n), weights(n), sums(n) {}
  bool ok() const { return local.ok() && elapsed.ok() && weights.ok() && sums.ok(); }
  ScratchArray<double> local, elapsed, weights, sums;
};

// The folded days and weights of every pattern row against series row j.
__attribute__((noinline)) void column_weights(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t j,
                    const LogisticWeightTable& table, bool whole_days,
                    const WeightColumns& cache, const ColumnScratch& scratch,
                    const double** elapsed, const double** weights) {
  const double series_day = in.series(j, 1);
  if (cache.cached()) {
    cache.column(series_day, in, table, elapsed, weights);
    return;
  }
  double* e = scratch.elapsed.get();
  double* w = scratch.weights.get();
  if (whole_days) {
    WeightColumns::whole_day_weights(in, n, series_day, table, e, w);
  } else {
    const double* pattern_day = &in.pattern(1, 1);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      e[p] = fold_elapsed_days(pattern_day[p] - series_day);
      w[p] = logistic_time_weight(e[p], in.weights[0], in.weights[1]);
    }
  }
  *elapsed = e;
  *weights = w;
}

// The local costs of every pattern row against series row j, with the
// operations of time_weighted_distance in their order; only the route may
// differ: fabs for the square root of a square where the two are equal.
__attribute__((noinline)) void column_local_costs(const TwdtwInput& in, std::ptrdiff_t n, std::ptrdiff_t j,
                        const double* __restrict weights, const ColumnScratch& scratch) {
  double* __restrict local = scratch.local.get();
  double* __restrict sums = scratch.sums.get();
  const int k = in.k;
  if (k < 2) {
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double total = weights[p] + 0.0;
      local[p] = static_cast<double>(static_cast<float>(total));
    }
    return;
  }
  if (k == 2) {
    const double* __restrict a = &in.pattern(1, 2);
    const double b = in.series(j, 2);
    // sqrt(diff * diff) is |diff| whenever the square is a normal double,
    // so fabs serves unless a difference is tiny, huge or NaN.
    bool all_exact = true;
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double magnitude = std::fabs(a[p] - b);
      all_exact &= (magnitude >= 0x1p-511 && magnitude <= 0x1p511) || magnitude == 0.0;
    }
    if (all_exact) {
      for (std::ptrdiff_t p = 0; p < n; ++p) {
        const double total = weights[p] + std::fabs(a[p] - b);
        local[p] = static_cast<double>(static_cast<float>(total));
      }
    } else {
      for (std::ptrdiff_t p = 0; p < n; ++p) {
        const double diff = a[p] - b;
        const double total = weights[p] + std::sqrt(diff * diff);
        local[p] = static_cast<double>(static_cast<float>(total));
      }
    }
    return;
  }
  for (std::ptrdiff_t p = 0; p < n; ++p) sums[p] = 0.0;
  for (int c = 2; c <= k; ++c) {
    const double* __restrict a = &in.pattern(1, c);
    const double b = in.series(j, c);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double diff = a[p] - b;
      sums[p] = sums[p] + diff * diff;
    }
  }
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    const double total = weights[p] + std::sqrt(sums[p]);
    local[p] = static_cast<double>(static_cast<float>(total));
  }
}

struct ColumnViews {
  const double* left;
  const int* left_start;
  double* cost;
  int* direction;
  int* start;
};

// The serial pass of minima down one column. In the usual case the
// diagonal candidate is below the ceiling, so the first look of the scan
// takes it and the cell surely has a winner: the cost carried down is then
// the winning sum itself, one addition and one minimum per cell on the chain
// from cell to cell, and direction and start are two selections. A cell
// whose diagonal candidate is NaN or reaches the ceiling (beside a masked
// cell, say) takes the full update of three_step_cell.
template <bool Window>
__attribute__((noinline)) void column_pass(const ThreeStepWeights& w, const ColumnViews& c, const double* local,
                 const double* elapsed, double limit, std::ptrdiff_t n) {
  double up = c.cost[0];
  int up_start = c.start[0];
  const double* left = c.left;
  const int* left_start = c.left_start;
  for (std::ptrdiff_t i = 1; i <= n; ++i) {
    if (Window && elapsed[i - 1] > limit) {
      c.cost[i] = kMaskCost;
      c.direction[i] = -1;
      c.start[i] = 0;
      up = kMaskCost;
      up_start = 0;
      continue;
    }
    const double l = local[i - 1];
    const double p1 = w.diagonal * l + left[i - 1];
    if (!(p1 < kMaskCost)) {
      // Next to a masked cell, or NaN: the exact update of this one cell.
      const CellResult r = three_step_cell(w, kMaskCost, l, left[i - 1], left_start[i - 1], left[i],
                                           left_start[i], up, up_start, c.direction[i], c.start[i]);
      c.cost[i] = r.cost;
      c.direction[i] = r.direction;
      c.start[i] = r.start;
      up = r.cost;
      up_start = r.start;
      continue;
    }
    const double p2 = w.horizontal * l + left[i];
    const double p3 = w.vertical * l + up;
    // Minima as a < b ? a : b (one minsd each on x86), and the comparisons
    // again as integers for the selections, so that nothing branches on
    // the winner, which random data makes unpredictable.
    const double best2 = p2 < p1 ? p2 : p1;
    const double best3 = p3 < best2 ? p3 : best2;
    const int t2 = p2 < p1;
    const int t3 = p3 < best2;
    const int m2 = -t2, m3 = -t3;
    const int start12 = (m2 & left_start[i]) | (~m2 & left_start[i - 1]);
    up_start = (m3 & up_start) | (~m3 & start12);
    up = best3;
    c.cost[i] = best3;
    c.direction[i] = 1 + t2 + (m3 & (2 - t2));
    c.start[i] = up_start;
  }
}

// The three-step shape: per column, the weights and local costs first, then
// the serial pass of minima down the column.
void fill_inner_cells_three_step(const TwdtwInput& in, const AlignmentMatrices& out,
                                 std::ptrdiff_t n, std::ptrdiff_t m,
                                 const ThreeStepWeights& w,
                                 const LogisticWeightTable& table, bool whole_days,
                                 const WeightColumns& cache, const ColumnScratch& scratch) {
  const double limit = in.weights[1];
  for (std::ptrdiff_t j = 2; j <= m; ++j) {
    const double* elapsed = nullptr;
    const double* weights = nullptr;
    column_weights(in, n, j, table, whole_days, cache, scratch, &elapsed, &weights);
    column_local_costs(in, n, j, weights, scratch);
    const ColumnViews c{&out.cost(1, j - 1), &out.start(1, j - 1), &out.cost(1, j),
                        &out.direction(1, j), &out.start(1, j)};
    if (in.window) {
      column_pass<true>(w, c, scratch.local.get(), elapsed, limit, n);
    } else {
      column_pass<false>(w, c, scratch.local.get(), elapsed, limit, n);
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
  const WeightColumns cache(in, n, m, fold_bound >= 0);
  const ColumnScratch columns(three_step ? n : 0);
  if (!table.ok() || !cache.ok() || !columns.ok()) return false;

  out.start(1, 1) = 1;
  fill_first_column(in, out, n);
  // Before the inner cells: their updates copy starts out of the leading row.
  fill_leading_row(out, m);
  if (three_step) {
    fill_inner_cells_three_step(in, out, n, m, weights, table, fold_bound >= 0, cache, columns);
  } else {
    fill_inner_cells(in, out, n, m, steps, scratch);
  }
  scan_match_ends(ColumnMajorView<const double>(out.cost.data(), n + 1),
                  ColumnMajorView<const int>(out.start.data(), n + 1), n + 1,
                  m, match_ends);
  return true;
}

}  // namespace zembrik
