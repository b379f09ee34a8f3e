/*
 * Pins down what computecost_ writes when it turns local costs into accumulated ones in place and
 * fills the direction and start matrices beside them. Fill values that survive the call show which
 * cells it left alone. Matrices are listed column by column, so a 2 x 2 case reads (1, 1), (2, 1),
 * (1, 2), (2, 2). The cases cover the sums along the first row and column, the choice among step
 * patterns, and arguments that must change nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "routines.h"
#include "common/constants.h"
#include "fixtures.h"

using fixtures::kNaN;

namespace {

struct Result {
  std::vector<double> cost;
  std::vector<int> direction, start;
};

// Direction and start arrive filled with -5 and -9.
Result run(std::vector<double> cost, int nr, int nc, const std::vector<int>& steps) {
  // Each dimension counts as at least 1 here, so a negative size cannot turn into a huge unsigned
  // count.
  Result r{std::move(cost), std::vector<int>(static_cast<std::size_t>(nr > 0 ? nr : 1) * (nc > 0 ? nc : 1), -5),
           std::vector<int>(static_cast<std::size_t>(nr > 0 ? nr : 1) * (nc > 0 ? nc : 1), -9)};
  const int K = static_cast<int>(steps.size() / 4);
  computecost_(r.cost.data(), r.direction.data(), r.start.data(), steps.data(), &nr, &nc, &K);
  return r;
}

}  // namespace

TEST(ComputecostTest, PassesAndCellUpdatesByShape) {
  struct Case {
    const char* name;
    int nr, nc;
    std::vector<int> steps;
    std::vector<double> in, cost;
    std::vector<int> direction, start;
  };
  const auto six = fixtures::six_element_steps();
  const double big = zembrik::kLocalCostCeiling;
  // In the plain 2 x 2 case, cell (2, 2) has local cost 4 and origins 1 (diagonal), 4 (left) and 3
  // (up). The diagonal pattern counts the local cost twice, so the sums are 9, 8 and 7: up wins
  // with direction 3 and passes on start 2.
  const std::vector<Case> cases = {
      {"1 x 1", 1, 1, six, {4}, {4}, {-5}, {1}},
      {"1 x 3", 1, 3, six, {1, 2, 3}, {1, 3, 6}, {-5, 2, 2}, {1, 2, 3}},
      {"3 x 1", 3, 1, six, {1, 2, 3}, {1, 3, 6}, {-5, 3, 3}, {1, 1, 1}},
      {"2 x 2", 2, 2, six, {1, 3, 2, 4}, {1, 4, 3, 7}, {-5, 3, 2, 3}, {1, 1, 2, 2}},
      {"tie goes to diagonal", 2, 2, six, {1, 1, 1, 1}, {1, 2, 2, 3}, {-5, 3, 2, 1}, {1, 1, 2, 1}},
      {"K = 0", 2, 2, {}, {1, 3, 2, 4}, {1, 4, 3, 4}, {-5, 3, 2, -5}, {1, 1, 2, -9}},
      {"ceiling 2^31", 2, 2, six, {big, 0, 0, 0}, {big, big, big, 0}, {-5, 3, 2, -5}, {1, 1, 2, -9}},
      {"just below ceiling", 2, 2, six, {big - 1, 0, 0, 0}, {big - 1, big - 1, big - 1, big - 1},
       {-5, 3, 2, 1}, {1, 1, 2, 1}},
      {"NaN in (1, 1)", 2, 2, six, {kNaN, 1, 1, 1}, {kNaN, kNaN, kNaN, 1}, {-5, 3, 2, -5}, {1, 1, 2, -9}},
  };
  for (const Case& c : cases) {
    const Result r = run(c.in, c.nr, c.nc, c.steps);
    EXPECT_TRUE(fixtures::same_bits(r.cost, c.cost)) << c.name;
    EXPECT_EQ(r.direction, c.direction) << c.name;
    EXPECT_EQ(r.start, c.start) << c.name;
  }
}

TEST(ComputecostTest, NoWinnerCellIsSeenByLaterCellsAsItsLocalCost) {
  // Cell (2, 2) cannot win (every sum reaches 2^31); cell (2, 3) then takes
  // its local cost 0.5 from the left.
  const double big = zembrik::kLocalCostCeiling;
  // Every cell of the first row accumulates to 2^31, so only the left origin of cell (2, 3) can
  // win: 0.5 + 0.25 = 0.75.
  const Result r = run({big, 0.5, 0, 0.5, 0, 0.25}, 2, 3, fixtures::six_element_steps());
  EXPECT_EQ(r.cost[3], 0.5);
  EXPECT_EQ(r.direction[3], -5);
  EXPECT_EQ(r.cost[5], 0.75);
  EXPECT_EQ(r.direction[5], 2);
  EXPECT_EQ(r.start[5], -9);  // copied from the cell that kept the caller's start
}

TEST(ComputecostTest, UnusableSizesAndStepMatricesWriteNothing) {
  struct Case { int nr, nc; std::vector<int> steps; };
  // The last two step matrices are unusable because pattern numbers jump from 1 to 3, and because
  // a column offset is -1.
  const std::vector<Case> cases = {
      {0, 2, fixtures::six_element_steps()},
      {2, 0, fixtures::six_element_steps()},
      {-1, -1, fixtures::six_element_steps()},
      {2, 2, fixtures::step_matrix({{1, 1, 1, -1}, {3, 0, 0, 1}})},
      {2, 2, fixtures::step_matrix({{1, 1, -1, -1}})},
  };
  for (const Case& c : cases) {
    std::vector<double> cost = {1, 2, 3, 4};
    std::vector<int> direction(4, -5), start(4, -9);
    const int K = static_cast<int>(c.steps.size() / 4);
    computecost_(cost.data(), direction.data(), start.data(), c.steps.data(), &c.nr, &c.nc, &K);
    EXPECT_EQ(cost, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(direction, std::vector<int>(4, -5));
    EXPECT_EQ(start, std::vector<int>(4, -9));
  }
}
