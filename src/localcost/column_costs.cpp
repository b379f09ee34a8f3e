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

// Numbers the distinct days of the series in order of appearance; returns
// their count, or 0 when the cache would not pay: when the days repeat less
// than twice on average, a slot would mostly be filled for one column, and
// its memory, fresh in every call, would cost more than it saves.
std::ptrdiff_t number_days(const SeriesPair& s, std::ptrdiff_t first, std::ptrdiff_t days,
                           std::int32_t* slot_of_day) {
  if (days == 0 || slot_of_day == nullptr) return 0;
  for (std::ptrdiff_t d = 0; d < days; ++d) slot_of_day[d] = -1;
  std::int32_t slots = 0;
  for (std::ptrdiff_t t = 1; t <= s.m; ++t) {
    std::int32_t& slot = slot_of_day[static_cast<std::ptrdiff_t>(s.series(t, 1)) - first];
    if (slot < 0) slot = slots++;
  }
  return 2 * static_cast<std::ptrdiff_t>(slots) <= s.m ? slots : 0;
}

}  // namespace

ColumnWeights::ColumnWeights(const SeriesPair& s)
    : s_(s),
      table_(whole_day_fold_bound(s), s.steepness, s.midpoint),
      pattern_days_(table_.size() > 0 ? s.n : 0),
      first_day_(0),
      days_(cached_days(s, table_.size() > 0, &first_day_)),
      slot_of_day_(days_),
      slots_(number_days(s, first_day_, days_, slot_of_day_.get())),
      cached_elapsed_(slots_ * s.n),
      cached_weights_(slots_ * s.n),
      filled_(slots_),
      elapsed_(slots_ > 0 ? 0 : 2 * s.n),
      weights_(slots_ > 0 ? 0 : 2 * s.n) {
  if (!ok()) return;
  if (table_.size() > 0) {
    for (std::ptrdiff_t p = 1; p <= s.n; ++p) {
      pattern_days_[p - 1] = static_cast<std::int32_t>(s.pattern(p, 1));
    }
  }
  for (std::ptrdiff_t d = 0; d < slots_; ++d) filled_[d] = false;
}

bool ColumnWeights::ok() const {
  return table_.ok() && pattern_days_.ok() && slot_of_day_.ok() && cached_elapsed_.ok() &&
         cached_weights_.ok() && filled_.ok() && elapsed_.ok() && weights_.ok();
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

bool ColumnWeights::fold_of_row(std::ptrdiff_t t, WholeDayFold* fold) {
  if (slots_ > 0 || table_.size() == 0) return false;
  fold->pattern_days = pattern_days_.get();
  fold->series_day = static_cast<std::int32_t>(s_.series(t, 1));
  fold->table = table_.data();
  fold->elapsed = elapsed_.get() + turn_ * s_.n;
  turn_ = 1 - turn_;
  return true;
}

void ColumnWeights::of_row(std::ptrdiff_t t, const double** elapsed, const double** weights) {
  const double series_day = s_.series(t, 1);
  if (slots_ > 0) {
    const std::ptrdiff_t slot = slot_of_day_[static_cast<std::ptrdiff_t>(series_day) - first_day_];
    double* e = cached_elapsed_.get() + slot * s_.n;
    double* w = cached_weights_.get() + slot * s_.n;
    if (!filled_[slot]) {
      whole_days(static_cast<std::int32_t>(series_day), e, w);
      filled_[slot] = true;
    }
    *elapsed = e;
    *weights = w;
    return;
  }
  double* e = elapsed_.get() + turn_ * s_.n;
  double* w = weights_.get() + turn_ * s_.n;
  turn_ = 1 - turn_;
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

}  // namespace zembrik
