// Time-weighted cumulative cost of a pattern against a time series, and the
// match ends of its last row.
#ifndef ZEMBRIK_ALIGNMENT_TWDTW_H
#define ZEMBRIK_ALIGNMENT_TWDTW_H

#include <cstddef>

#include "cell_update.h"

extern "C" {
// series:     in, double, m x k series matrix (day number, attributes).
// pattern:    in, double, n x k series matrix.
// cost:       in and out, double, (n + 1) x m: leading row in, the rest out.
// direction:  out, int32, (n + 1) x m; cells without a winner keep their value.
// start:      out, int32, (n + 1) x m; cells without a winner keep their value.
// steps:      in, int32, K x 4 step-pattern matrix.
// n, m, k, K: in, int32: pattern rows, series rows, series columns, step
//             elements.
// weights:    in, double[2]: steepness, midpoint (also the window limit).
// window:     in, int32: nonzero masks pairs more than midpoint days apart.
// match_ends: out, int32, room for m entries; no count is written.
void twdtw_(const double* series, const double* pattern, double* cost,
            int* direction, int* start, const int* steps, const int* n,
            const int* m, const int* k, const int* K, const double* weights,
            const int* window, int* match_ends);
}

namespace zembrik {

// Cost given to a cell that the time window masks; also the ceiling of the
// cell update, so that no winning path passes through a masked cell.
constexpr double kMaskCost = 3.4028234663852886e38;

}  // namespace zembrik

#endif
