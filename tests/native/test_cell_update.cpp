#include <gtest/gtest.h>

#include <vector>

#include "alignment/alignment_matrices.h"
#include "alignment/cell_update.h"
#include "fixtures.h"

using fixtures::kNaN;
using zembrik::kMaskCost;

namespace {

// A 2 x 2 neighbourhood: cell (2, 2) with its diagonal (1, 1), left (2, 1)
// and upper (1, 2) origins, whose starts are 11, 21 and 12.
struct Neighbourhood {
  double diagonal, left, up, local;
  std::vector<double> cost{diagonal, left, up, local};
  std::vector<int> direction{0, 0, 0, -7};
  std::vector<int> start{11, 21, 12, -9};

  void update(const std::vector<int>& steps, double ceiling) {
    const int K = static_cast<int>(steps.size() / 4);
    const zembrik::StepPatternView view(steps.data(), K);
    const zembrik::CellUpdateScratch scratch(K);
    const zembrik::AlignmentMatrices m{zembrik::ColumnMajorView<double>(cost.data(), 2),
                                       zembrik::ColumnMajorView<int>(direction.data(), 2),
                                       zembrik::ColumnMajorView<int>(start.data(), 2)};
    zembrik::update_cell(m, 2, 2, view, ceiling, scratch);
  }
};

}  // namespace

TEST(CellUpdateTest, CheapestStepPatternWinsAndTiesGoToTheFirst) {
  struct Case {
    double diagonal, left, up, local, ceiling;
    double cost;
    int direction, start;
  };
  const std::vector<Case> cases = {
      {5.0, 4.0, 6.0, 1.5, kMaskCost, 5.5, 2, 21},    // sums 8, 5.5, 7.5
      {2.5, 4.0, 6.0, 1.5, kMaskCost, 5.5, 1, 11},    // tie 5.5 = 5.5
      {9.0, 9.0, 1.0, 1.5, kMaskCost, 2.5, 3, 12},
      {kNaN, 4.0, 6.0, 1.5, kMaskCost, 5.5, 2, 21},   // NaN sum skipped
      {kNaN, kNaN, kNaN, 1.5, kMaskCost, 1.5, -7, -9},  // no winner
      {5.0, 4.0, 6.0, kNaN, kMaskCost, kNaN, -7, -9},
      {2.0, 2.0, 2.0, 1.0, 3.5, 3.0, 2, 21},                 // sums 4, 3, 3
      {2.0, 2.0, 2.0, 1.0, 3.0, 1.0, -7, -9},                // none below ceiling 3
      {kMaskCost, kMaskCost, kMaskCost, 0.0, kMaskCost, 0.0, -7, -9},
  };
  for (const Case& c : cases) {
    Neighbourhood cell{c.diagonal, c.left, c.up, c.local};
    cell.update(fixtures::six_element_steps(), c.ceiling);
    EXPECT_EQ(fixtures::bits(cell.cost[3]), fixtures::bits(c.cost)) << c.diagonal << " " << c.local;
    EXPECT_EQ(cell.direction[3], c.direction) << c.diagonal << " " << c.local;
    EXPECT_EQ(cell.start[3], c.start) << c.diagonal << " " << c.local;
  }
}

TEST(CellUpdateTest, OpeningElementAtTheCellItselfKeepsItsStart) {
  // Pattern 1 is the cell's own local cost; pattern 2 comes from the left.
  const auto steps = fixtures::step_matrix({{1, 0, 0, -1}, {2, 0, 1, -1}, {2, 0, 0, 1}});
  Neighbourhood cell{9.0, 4.0, 9.0, 1.5};
  cell.update(steps, kMaskCost);
  EXPECT_EQ(cell.cost[3], 1.5);
  EXPECT_EQ(cell.direction[3], 1);
  EXPECT_EQ(cell.start[3], -9);  // copied from itself
}

TEST(CellUpdateTest, OriginAboveTheMatrixLeavesItsPatternOut) {
  // At row 2 an opening element two rows up has no origin; weights add up.
  const auto steps = fixtures::step_matrix(
      {{1, 2, 1, -1}, {1, 0, 0, 1}, {2, 1, 1, -1}, {2, 0, 0, 3}, {2, 1, 0, 1}});
  Neighbourhood cell{1.0, 4.0, 6.0, 2.0};
  cell.update(steps, kMaskCost);
  EXPECT_EQ(cell.cost[3], 1.0 + 3 * 2.0 + 6.0);
  EXPECT_EQ(cell.direction[3], 2);
  EXPECT_EQ(cell.start[3], 11);
}

TEST(CellUpdateTest, ElementOutsideTheMatrixNeverNamesTheWinningOrigin) {
  // A matrix that the R side never builds, as its step pattern is not opened
  // by its first element: a non-opening element stands first and points outside;
  // the opening element after it sets the sum. The winner's origin must be the
  // one inside the matrix, never the cell above row 1.
  const auto steps = fixtures::step_matrix({{1, 5, 5, 1}, {1, 1, 1, -1}});
  Neighbourhood cell{3.0, 4.0, 6.0, 2.0};
  cell.update(steps, kMaskCost);
  EXPECT_EQ(cell.cost[3], 3.0);
  EXPECT_EQ(cell.direction[3], 1);
  EXPECT_EQ(cell.start[3], 11);
}
