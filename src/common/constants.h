// Values that the routines share with one another and with their tests and
// benchmarks: the yearly cycle of the day numbers, the marks of a masked cell
// and of an opening step element, and the ceilings of the two cell updates.
#ifndef ZEMBRIK_COMMON_CONSTANTS_H
#define ZEMBRIK_COMMON_CONSTANTS_H

namespace zembrik {

// Elapsed days fold into a cycle of 366 days: a magnitude above half of it
// is replaced by its distance from one whole cycle.
constexpr int kCycleDays = 366;
constexpr int kHalfCycleDays = 183;

// Cost given to a cell that the time window masks, the largest float as a
// double; also the ceiling of twdtw's cell update, so that no winning path
// passes through a masked cell.
constexpr double kMaskCost = 3.4028234663852886e38;
// Direction and start written into a masked cell.
constexpr int kMaskedDirection = -1;
constexpr int kMaskedStart = 0;

// Ceiling of computecost's cell update: a candidate must be strictly below
// 2^31 to win a cell.
constexpr double kLocalCostCeiling = 2147483648.0;

// Weight column of the step-pattern matrix: this mark opens a step pattern,
// whose sum then starts from its origin's cost instead of adding to it.
constexpr int kOpeningWeight = -1;

}  // namespace zembrik

#endif
