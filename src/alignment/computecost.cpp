#include "computecost.h"

#include <cstddef>

#include "cell_update.h"

extern "C" void computecost_(double* cost, int* direction, int* start,
                             const int* steps, const int* nr, const int* nc,
                             const int* K) {
  using namespace zembrik;
  const std::ptrdiff_t rows = *nr;
  const std::ptrdiff_t columns = *nc;
  if (rows < 1 || columns < 1) return;
  const StepPatternView pattern_steps(steps, *K);
  if (!pattern_steps.numbers_and_offsets_within(pattern_steps.elements())) {
    return;
  }
  const CellUpdateScratch scratch(*K);
  if (!scratch.ok()) return;

  const AlignmentMatrices m{ColumnMajorView<double>(cost, rows),
                            ColumnMajorView<int>(direction, rows),
                            ColumnMajorView<int>(start, rows)};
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
  if (rows <= 1 || pattern_steps.elements() < 1) return;
  for (std::ptrdiff_t j = 2; j <= columns; ++j) {
    for (std::ptrdiff_t i = 2; i <= rows; ++i) {
      update_cell(m, i, j, pattern_steps, kLocalCostCeiling, scratch);
    }
  }
}
