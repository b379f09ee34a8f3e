// Cumulative cost of a local-cost matrix that the caller computed.
#ifndef ZEMBRIK_ALIGNMENT_COMPUTECOST_H
#define ZEMBRIK_ALIGNMENT_COMPUTECOST_H

extern "C" {
// cost:      in and out, double, nr x nc: local costs in, cumulative out.
// direction: out, int32, nr x nc; cells without a winner keep their value.
// start:     out, int32, nr x nc; cells without a winner keep their value.
// steps:     in, int32, K x 4 step-pattern matrix.
// nr, nc, K: in, int32: rows, columns, step elements.
void computecost_(double* cost, int* direction, int* start, const int* steps,
                  const int* nr, const int* nc, const int* K);
}

namespace zembrik {

// A candidate must be strictly below 2^31 to win a cell here.
constexpr double kLocalCostCeiling = 2147483648.0;

}  // namespace zembrik

#endif
