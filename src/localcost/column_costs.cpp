#include "column_costs.h"

#include <algorithm>
#include <cmath>

#include "../common/constants.h"
#include "../common/vector_clones.h"
#include "distance.h"
#include "elapsed.h"

namespace zembrik {
namespace {

// Largest table of weights worth building: beyond it, the direct formula.
constexpr std::ptrdiff_t kLargestWeightTable = 1 << 16;
// Largest cache of weight columns, in cells.
constexpr double kLargestWeightCache = 1 << 20;
// Dates up to this magnitude have differences below 2^26, whose squares are
// exact: the square root of the square is then the magnitude. They and
// their differences also fit an int32.
constexpr double kLargestWholeDate = 33554432.0;  // 2^25

// When every date is a whole number of small magnitude, the folded days of
// every pair are whole numbers from 0 to the returned bound; -1 otherwise.
std::ptrdiff_t whole_day_fold_bound(const SeriesPair& s) {
  double lowest[2] = {HUGE_VAL, HUGE_VAL};
  double highest[2] = {-HUGE_VAL, -HUGE_VAL};
  const ColumnMajorView<const double>* matrices[2] = {&s.pattern, &s.series};
  const std::ptrdiff_t rows[2] = {s.n, s.m};
  for (int q = 0; q < 2; ++q) {
    for (std::ptrdiff_t r = 1; r <= rows[q]; ++r) {
      const double day = (*matrices[q])(r, 1);
      // Also false for NaN and infinities.
      if (!(std::fabs(day) <= kLargestWholeDate) || day != std::floor(day)) return -1;
      lowest[q] = std::min(lowest[q], day);
      highest[q] = std::max(highest[q], day);
    }
  }
  const double widest = std::max(std::fabs(highest[0] - lowest[1]),
                                 std::fabs(highest[1] - lowest[0]));
  // fold(r) is r up to half a cycle, at most half a cycle up to one and a
  // half cycles, and r - one cycle beyond.
  const double half = kHalfCycleDays;
  const double bound = widest <= kCycleDays + half ? std::min(widest, half) : widest - kCycleDays;
  return bound <= kLargestWeightTable ? static_cast<std::ptrdiff_t>(bound) : -1;
}

std::ptrdiff_t cached_days(const SeriesPair& s, bool whole, std::ptrdiff_t* first) {
  *first = 0;
  if (!whole) return 0;
  double lowest = HUGE_VAL, highest = -HUGE_VAL;
  for (std::ptrdiff_t t = 1; t <= s.m; ++t) {
    lowest = std::min(lowest, s.series(t, 1));
    highest = std::max(highest, s.series(t, 1));
  }
  const double days = highest - lowest + 1.0;
  if (days * static_cast<double>(s.n) > kLargestWeightCache) return 0;
  *first = static_cast<std::ptrdiff_t>(lowest);
  return static_cast<std::ptrdiff_t>(days);
}

}  // namespace

ColumnWeights::ColumnWeights(const SeriesPair& s)
    : s_(s),
      table_(whole_day_fold_bound(s), s.steepness, s.midpoint),
      pattern_days_(table_.size() > 0 ? s.n : 0),
      first_day_(0),
      days_(cached_days(s, table_.size() > 0, &first_day_)),
      cached_elapsed_(days_ * s.n),
      cached_weights_(days_ * s.n),
      filled_(days_),
      elapsed_(days_ > 0 ? 0 : s.n),
      weights_(days_ > 0 ? 0 : s.n) {
  if (!ok()) return;
  if (table_.size() > 0) {
    for (std::ptrdiff_t p = 1; p <= s.n; ++p) {
      pattern_days_[p - 1] = static_cast<std::int32_t>(s.pattern(p, 1));
    }
  }
  for (std::ptrdiff_t d = 0; d < days_; ++d) filled_[d] = false;
}

bool ColumnWeights::ok() const {
  return table_.ok() && pattern_days_.ok() && cached_elapsed_.ok() && cached_weights_.ok() &&
         filled_.ok() && elapsed_.ok() && weights_.ok();
}

// For whole days the fold is integer arithmetic: |x| and |366 - |x|| are
// exact, and equal to fabs of the double difference. The loop vectorises,
// the table lookups included in the AVX2 clone.
ZEMBRIK_VECTOR_CLONES
void fold_whole_days(const std::int32_t* __restrict pattern_day, std::ptrdiff_t n,
                     std::int32_t series_day, const double* __restrict table,
                     double* __restrict elapsed, double* __restrict weights) {
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    std::int32_t r = pattern_day[p] - series_day;
    r = r < 0 ? -r : r;
    std::int32_t folded = kCycleDays - r;
    folded = folded < 0 ? -folded : folded;
    r = r > kHalfCycleDays ? folded : r;
    elapsed[p] = static_cast<double>(r);
    weights[p] = table[r];
  }
}

void ColumnWeights::whole_days(std::int32_t series_day, double* elapsed, double* weights) const {
  fold_whole_days(pattern_days_.get(), s_.n, series_day, table_.data(), elapsed, weights);
}

void ColumnWeights::of_row(std::ptrdiff_t t, const double** elapsed,
                           const double** weights) const {
  const double series_day = s_.series(t, 1);
  if (days_ > 0) {
    const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(series_day) - first_day_;
    double* e = cached_elapsed_.get() + d * s_.n;
    double* w = cached_weights_.get() + d * s_.n;
    if (!filled_[d]) {
      whole_days(static_cast<std::int32_t>(series_day), e, w);
      filled_[d] = true;
    }
    *elapsed = e;
    *weights = w;
    return;
  }
  double* e = elapsed_.get();
  double* w = weights_.get();
  if (table_.size() > 0) {
    whole_days(static_cast<std::int32_t>(series_day), e, w);
  } else {
    for (std::ptrdiff_t p = 1; p <= s_.n; ++p) {
      e[p - 1] = fold_elapsed_days(s_.pattern(p, 1) - series_day);
      w[p - 1] = logistic_time_weight(e[p - 1], s_.steepness, s_.midpoint);
    }
  }
  *elapsed = e;
  *weights = w;
}

ZEMBRIK_VECTOR_CLONES
void local_costs_of_row(const SeriesPair& s, std::ptrdiff_t t, const double* __restrict weights,
                        double* __restrict local, double* __restrict sums) {
  const std::ptrdiff_t n = s.n;
  const int k = s.k;
  if (k < 2) {
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double total = weights[p] + 0.0;
      local[p] = static_cast<double>(static_cast<float>(total));
    }
    return;
  }
  if (k == 2) {
    const double* __restrict a = &s.pattern(1, 2);
    const double b = s.series(t, 2);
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
  if (k == 3) {
    // Two attributes, the sum in one pass: (0 + a^2) + b^2, in that order.
    const double* __restrict a2 = &s.pattern(1, 2);
    const double* __restrict a3 = &s.pattern(1, 3);
    const double b2 = s.series(t, 2);
    const double b3 = s.series(t, 3);
    for (std::ptrdiff_t p = 0; p < n; ++p) {
      const double d2 = a2[p] - b2;
      const double d3 = a3[p] - b3;
      double sum = 0.0;
      sum = sum + d2 * d2;
      sum = sum + d3 * d3;
      const double total = weights[p] + std::sqrt(sum);
      local[p] = static_cast<double>(static_cast<float>(total));
    }
    return;
  }
  for (std::ptrdiff_t p = 0; p < n; ++p) sums[p] = 0.0;
  for (int c = 2; c <= k; ++c) {
    const double* __restrict a = &s.pattern(1, c);
    const double b = s.series(t, c);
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

}  // namespace zembrik
