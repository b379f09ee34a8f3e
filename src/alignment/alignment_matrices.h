// The three matrices that an alignment fills: cumulative cost, the winning
// step pattern of each cell (its direction) and the column at which the
// cell's path starts.
#ifndef ZEMBRIK_ALIGNMENT_ALIGNMENT_MATRICES_H
#define ZEMBRIK_ALIGNMENT_ALIGNMENT_MATRICES_H

#include "../common/column_major_view.h"

namespace zembrik {

// All three with the same row count, one-based as every view.
struct AlignmentMatrices {
  ColumnMajorView<double> cost;
  ColumnMajorView<int> direction;
  ColumnMajorView<int> start;
};

}  // namespace zembrik

#endif
