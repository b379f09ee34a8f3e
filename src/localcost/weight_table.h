// The logistic time weight of every whole number of days up to a limit,
// computed once per call by the very expression of logistic_time_weight, so
// that a lookup gives the same bits as the direct formula.
#ifndef ZEMBRIK_LOCALCOST_WEIGHT_TABLE_H
#define ZEMBRIK_LOCALCOST_WEIGHT_TABLE_H

#include <cstddef>
#include <memory>
#include <new>

#include "distance.h"

namespace zembrik {

class LogisticWeightTable {
 public:
  // Weights of the days 0..last; an empty table for last < 0.
  LogisticWeightTable(std::ptrdiff_t last, double steepness, double midpoint)
      : weights_(last < 0 ? nullptr : new (std::nothrow) double[last + 1]),
        last_(last) {
    if (!weights_) return;
    for (std::ptrdiff_t t = 0; t <= last; ++t) {
      weights_[t] = logistic_time_weight(static_cast<double>(t), steepness, midpoint);
    }
  }

  bool ok() const { return last_ < 0 || weights_ != nullptr; }
  // Number of days in the table, 0 when it is empty.
  std::ptrdiff_t size() const { return last_ < 0 ? 0 : last_ + 1; }
  // Weights of the days 0..last, in that order.
  const double* data() const { return weights_.get(); }

 private:
  std::unique_ptr<double[]> weights_;
  std::ptrdiff_t last_;
};

}  // namespace zembrik

#endif
