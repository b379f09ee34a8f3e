/*
 * Reads the match ends off a cumulative cost matrix's last row, left to right.
 */
#include "match_ends.h"

namespace zembrik {

// `match_ends` needs `columns` slots, as every column may open a run; slots past the last run stay
// untouched.
void scan_match_ends(ColumnMajorView<const double> cost,
                     ColumnMajorView<const int> start, std::ptrdiff_t last_row,
                     std::ptrdiff_t columns, int* match_ends) {
  MatchEndScan scan(match_ends);
  for (std::ptrdiff_t j = 1; j <= columns; ++j) {
    scan.add(j, start(last_row, j), cost(last_row, j));
  }
}

}  // namespace zembrik
