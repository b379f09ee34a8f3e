#include "computecost.h"

namespace zembrik {

void accumulate_local_costs(const AlignmentMatrices& m, std::ptrdiff_t rows,
                            std::ptrdiff_t columns,
                            const StepPatternView& steps,
                            const CellUpdateScratch& scratch) {
  m.start(1, 1) = 1;
  for (std::ptrdiff_t i = 2; i <= rows; ++i) {
    m.cost(i, 1) = m.cost(i, 1) + m.cost(i - 1, 1);
    m.direction(i, 1) = 3;
    m.start(i, 1) = 1;
  }
  if (columns <= 1) return;
  for (std::ptrdiff_t j = 2; j <= columns; ++j) {
    m.cost(1, j) = m.cost(1, j) + m.cost(1, j - 1);
    m.direction(1, j) = 2;
    m.start(1, j) = static_cast<int>(j);
  }
  if (rows <= 1 || steps.elements() < 1) return;
  for (std::ptrdiff_t j = 2; j <= columns; ++j) {
    for (std::ptrdiff_t i = 2; i <= rows; ++i) {
      update_cell(m, i, j, steps, kLocalCostCeiling, scratch);
    }
  }
}

}  // namespace zembrik
