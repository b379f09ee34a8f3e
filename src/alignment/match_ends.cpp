#include "match_ends.h"

namespace zembrik {

void scan_match_ends(ColumnMajorView<const double> cost,
                     ColumnMajorView<const int> start, std::ptrdiff_t last_row,
                     std::ptrdiff_t columns, int* match_ends) {
  std::ptrdiff_t count = 0;
  int run_start = 0;
  for (std::ptrdiff_t j = 1; j <= columns; ++j) {
    const int s = start(last_row, j);
    if (s == 0) continue;
    if (count == 0 || s != run_start) {
      match_ends[count++] = static_cast<int>(j);
      run_start = s;
    } else if (cost(last_row, match_ends[count - 1]) > cost(last_row, j)) {
      match_ends[count - 1] = static_cast<int>(j);
    }
  }
}

}  // namespace zembrik
