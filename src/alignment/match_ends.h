// The match ends of a cumulative cost matrix: one per run of equal starts in
// its last row.
#ifndef ZEMBRIK_ALIGNMENT_MATCH_ENDS_H
#define ZEMBRIK_ALIGNMENT_MATCH_ENDS_H

#include <cstddef>

#include "../column_major_view.h"

namespace zembrik {

// The scan of the last row one column at a time, in increasing order, so
// that an alignment can feed each column's last cell while it is at hand.
class MatchEndScan {
 public:
  explicit MatchEndScan(int* match_ends) : ends_(match_ends) {}

  void add(std::ptrdiff_t column, int start, double cost) {
    if (start == 0) return;
    if (count_ == 0 || start != run_start_) {
      ends_[count_++] = static_cast<int>(column);
      run_start_ = start;
      end_cost_ = cost;
    } else if (end_cost_ > cost) {  // false when a NaN takes part
      ends_[count_ - 1] = static_cast<int>(column);
      end_cost_ = cost;
    }
  }

 private:
  int* ends_;
  std::ptrdiff_t count_ = 0;
  int run_start_ = 0;
  double end_cost_ = 0.0;
};

// Writes one match end per run of equal nonzero starts in row `last_row`,
// each at the cheapest column of its run (the earliest among equal costs or
// when a NaN takes part). A start of 0 neither ends nor breaks a run.
void scan_match_ends(ColumnMajorView<const double> cost,
                     ColumnMajorView<const int> start, std::ptrdiff_t last_row,
                     std::ptrdiff_t columns, int* match_ends);

}  // namespace zembrik

#endif
