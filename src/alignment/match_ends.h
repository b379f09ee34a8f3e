// The match ends of a cumulative cost matrix: one per run of equal starts in
// its last row.
#ifndef ZEMBRIK_ALIGNMENT_MATCH_ENDS_H
#define ZEMBRIK_ALIGNMENT_MATCH_ENDS_H

#include <cstddef>

namespace zembrik {

// One match end per run of equal nonzero starts in the last row, each at the
// cheapest column of its run (the earliest among equal costs or when a NaN
// takes part); a start of 0 neither ends nor breaks a run. The columns are
// fed one at a time, in increasing order, so that an alignment can scan
// each column's last cell while it is at hand.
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

}  // namespace zembrik

#endif
