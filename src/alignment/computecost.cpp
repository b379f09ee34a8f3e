#include "computecost.h"

#include "three_step_sweep.h"

namespace zembrik {

bool accumulate_local_costs(const AlignmentMatrices& m, std::ptrdiff_t rows,
                            std::ptrdiff_t columns,
                            const StepPatternView& steps,
                            const CellUpdateScratch& scratch, SweepBody body) {
  ThreeStepWeights weights{};
  const bool three_step = rows > 1 && three_step_shape(steps, &weights);
  // The three-step sweep reads each column's local costs from the column
  // itself: its first pass takes them all before the second overwrites a
  // cell, and the second reads a cell's local cost only before it writes
  // that cell.
  const std::ptrdiff_t inner = three_step ? rows - 1 : 0;
  const SweepScratch sweep(inner);
  if (!sweep.ok()) return false;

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
    const NextLocalCosts none;
    for (std::ptrdiff_t j = 2; j <= columns; ++j) {
      const SweepColumn c{&m.cost(1, j - 1), &m.start(1, j - 1), &m.cost(1, j),
                          &m.direction(1, j), &m.start(1, j), &m.cost(2, j), nullptr};
      sweep_column(body, setup, c, none, sweep);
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
