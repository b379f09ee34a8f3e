// Cumulative cost of a local-cost matrix that the caller computed.
#ifndef ZEMBRIK_ALIGNMENT_COMPUTECOST_H
#define ZEMBRIK_ALIGNMENT_COMPUTECOST_H

#include <cstddef>

#include "../common/constants.h"
#include "../common/scratch.h"
#include "alignment_matrices.h"
#include "cell_update.h"
#include "three_step_sweep.h"

namespace zembrik {

// Turns the local costs in `m.cost` (rows x columns, both >= 1) into
// cumulative costs in place: running sums down column 1 and along row 1,
// then the cell update, with the ceiling kLocalCostCeiling, on every inner
// cell. `steps` passed
// numbers_and_offsets_within(K). Returns false, having written nothing,
// when its scratch cannot be had. `body` is the form of the three-step
// sweep that runs; every form gives the same results.
bool accumulate_local_costs(const AlignmentMatrices& m, std::ptrdiff_t rows,
                            std::ptrdiff_t columns,
                            const StepPatternView& steps,
                            const CellUpdateScratch& scratch,
                            SweepBody body = chosen_sweep_body());

}  // namespace zembrik

#endif
