// Time weights a column at a time: the folded days and time weights of every
// pattern row against one series row, computed with the operations of
// fold_elapsed_days and logistic_time_weight in their order, so that each
// value has the same bits as the cell-by-cell formulas. Only the route
// differs: a table of weights for whole days, cached per distinct series
// day; integer arithmetic for the fold of whole days; a loop that
// vectorises. The three-step sweep adds the distances (three_step_sweep.h).
#ifndef ZEMBRIK_LOCALCOST_COLUMN_COSTS_H
#define ZEMBRIK_LOCALCOST_COLUMN_COSTS_H

#include <cstddef>
#include <cstdint>

#include "../common/column_major_view.h"
#include "../common/scratch.h"
#include "weight_table.h"

namespace zembrik {

// The two series of an alignment, as the local cost reads them.
struct SeriesPair {
  ColumnMajorView<const double> pattern;  // n x k: day number, attributes
  ColumnMajorView<const double> series;   // m x k
  std::ptrdiff_t n, m;
  int k;
  double steepness, midpoint;
};

// What it takes to fold the whole days of every pattern row against one
// series row where the folded days are wanted: r = |pattern day - series
// day| in int32, folded to |366 - r| beyond 183; the weight is table[r].
struct WholeDayFold {
  const std::int32_t* pattern_days;  // n days
  std::int32_t series_day;
  const double* table;               // weight of each folded day
  double* elapsed;                   // n values out, for the folded days
};

// Folded days and weights of all pattern rows against a series row.
class ColumnWeights {
 public:
  explicit ColumnWeights(const SeriesPair& s);
  bool ok() const;
  // Valid until the second call after this one (of either method).
  void of_row(std::ptrdiff_t t, const double** elapsed, const double** weights);
  // Instead of of_row, where every day is whole and no cache holds the
  // row's weights: the fold left to the caller, with a slot for its
  // folded days. False, with nothing done, otherwise.
  bool fold_of_row(std::ptrdiff_t t, WholeDayFold* fold);

 private:
  void whole_days(std::int32_t series_day, double* elapsed, double* weights) const;

  const SeriesPair& s_;
  LogisticWeightTable table_;       // whole days only
  ScratchArray<std::int32_t> pattern_days_;
  // The cache: a slot of n folded days and n weights for each distinct day
  // of the series, filled when the day is first asked for; none (no slots)
  // when the series' days repeat less than twice on average.
  std::ptrdiff_t first_day_, days_;  // series days first_day_ .. first_day_ + days_ - 1
  ScratchArray<std::int32_t> slot_of_day_;  // -1 for days absent from the series
  std::ptrdiff_t slots_;
  ScratchArray<double> cached_elapsed_, cached_weights_;
  ScratchArray<bool> filled_;
  // Without the cache: two rows, used in turn.
  ScratchArray<double> elapsed_, weights_;
  int turn_ = 0;
};

}  // namespace zembrik

#endif
