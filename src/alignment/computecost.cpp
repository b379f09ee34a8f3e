#include "computecost.h"

#include <utility>

#include "three_step_sweep.h"

namespace zembrik {

bool accumulate_local_costs(const AlignmentMatrices& m, std::ptrdiff_t rows,
                            std::ptrdiff_t columns,
                            const StepPatternView& steps,
                            const CellUpdateScratch& scratch, SweepBody body) {
  ThreeStepWeights weights{};
  const bool three_step = rows > 1 && three_step_shape(steps, &weights);
  // The three-step sweep reads each column's local costs from a copy, as the
  // column is overwritten with cumulative costs; the sweep of a column
  // copies those of the next one.
  const std::ptrdiff_t inner = three_step ? rows - 1 : 0;
  const ScratchArray<double> local_copy(inner), next_copy(inner);
  const SweepScratch sweep(inner);
  if (!local_copy.ok() || !next_copy.ok() || !sweep.ok()) return false;

  m.start(1, 1) = 1;
  for (std::ptrdiff_t i = 2; i <= rows; ++i) {
    m.cost(i, 1) = m.cost(i, 1) + m.cost(i - 1, 1);
    m.direction(i, 1) = 3;
    m.start(i, 1) = 1;
  }
  if (columns <= 1) return true;
  for (std::ptrdiff_t j = 2; j <= columns; ++j) {
    m.cost(1, j) = m.cost(1, j) + m.cost(1, j - 1);
    m.direction(1, j) = 2;
    m.start(1, j) = static_cast<int>(j);
  }
  if (rows <= 1 || steps.elements() < 1) return true;
  if (three_step) {
    const SweepSetup setup{weights, kLocalCostCeiling, false, 0.0, inner};
    double* local = local_copy.get();
    double* next_local = next_copy.get();
    NextLocalCosts next;
    next.kind = NextLocalCosts::Kind::kCopy;
    next.local = local;
    next.copy_from = &m.cost(2, 2);
    local_costs(body, setup, next);
    for (std::ptrdiff_t j = 2; j <= columns; ++j) {
      next.local = next_local;
      if (j < columns) {
        next.copy_from = &m.cost(2, j + 1);
      } else {
        next.kind = NextLocalCosts::Kind::kNone;
      }
      const SweepColumn c{&m.cost(1, j - 1), &m.start(1, j - 1), &m.cost(1, j),
                          &m.direction(1, j), &m.start(1, j), local, nullptr};
      sweep_column(body, setup, c, next, sweep);
      std::swap(local, next_local);
    }
    return true;
  }
  for (std::ptrdiff_t j = 2; j <= columns; ++j) {
    for (std::ptrdiff_t i = 2; i <= rows; ++i) {
      update_cell(m, i, j, steps, kLocalCostCeiling, scratch);
    }
  }
  return true;
}

}  // namespace zembrik
