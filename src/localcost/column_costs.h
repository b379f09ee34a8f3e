// Local costs a column at a time: the folded days, time weights and local
// costs of every pattern row against one series row, computed with the
// operations of fold_elapsed_days and time_weighted_distance in their order,
// so that each value has the same bits as the cell-by-cell formulas. Only
// the route differs: a table of weights for whole days, cached per distinct
// series day; integer arithmetic for the fold of whole days; fabs for the
// square root of a square where the two are equal; loops that vectorise.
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

// Folded days and weights of all pattern rows against a series row.
class ColumnWeights {
 public:
  explicit ColumnWeights(const SeriesPair& s);
  bool ok() const;
  // Valid until the next call.
  void of_row(std::ptrdiff_t t, const double** elapsed, const double** weights) const;

 private:
  void whole_days(std::int32_t series_day, double* elapsed, double* weights) const;

  const SeriesPair& s_;
  LogisticWeightTable table_;       // whole days only
  ScratchArray<std::int32_t> pattern_days_;
  std::ptrdiff_t first_day_, days_;  // the cache spans these series days
  ScratchArray<double> cached_elapsed_, cached_weights_;
  ScratchArray<bool> filled_;
  ScratchArray<double> elapsed_, weights_;  // when nothing is cached
};

// Local costs, as doubles, of all pattern rows against series row t, from
// the weights of that row; `sums` is scratch of n doubles.
void local_costs_of_row(const SeriesPair& s, std::ptrdiff_t t, const double* weights,
                        double* local, double* sums);

}  // namespace zembrik

#endif
