/*
 * Checks a dynamic-programming alignment of a short pattern with a series, and the scan that
 * reduces its last row to match ends. Most tests take small_case, change a field or two and go
 * through run_twdtw, which pre-fills the outputs before calling twdtw_. Cells lie column by column
 * with n + 1 rows each, so with n = 2 the cell (3, 2) is at index 5. Rows, columns, starts and
 * ends count from 1, and row 1 holds the leading costs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "alignment/match_ends.h"
#include "fixtures.h"
#include "twdtw_call.h"

using zembrik::kMaskCost;
using zembrik::kMaskedDirection;
using zembrik::kMaskedStart;

namespace {

// Pattern dates 10, 20 with values 1, 3; series dates 10, 20, 30 with values
// 1, 3, 0. A zero steepness makes every time weight 0.5, so the local cost is
// |difference| + 0.5, exact in single precision.
TwdtwCase small_case() {
  TwdtwCase c;
  // Matrices are stored by column: all the dates come first, then all the values.
  c.series = {10, 20, 30, 1, 3, 0};
  c.pattern = {10, 20, 1, 3};
  c.n = 2;
  c.m = 3;
  c.k = 2;
  c.steps = fixtures::six_element_steps();
  c.steepness = 0.0;
  // No computed direction in these tests equals -5, so a cell that still holds it was not written,
  // as cell (1, 1) shows.
  c.prefill_direction = -5;
  return c;
}

}  // namespace

TEST(TwdtwTest, WorkedAlignmentOfTwoRowsAgainstThree) {
  const TwdtwResult r = run_twdtw(small_case());
  // Cell (3, 2) is 1.5, the 0.5 of cell (2, 1) plus twice its own local cost of 0.5. Coming from
  // above would give 2.5 + 0.5 = 3.0.
  EXPECT_EQ(r.cost, (std::vector<double>{0, 0.5, 3.0, 0, 2.5, 1.5, 0, 1.5, 5.0}));
  // Cell (3, 3) is a tie: 1.5 + 3.5 from the left and 1.5 + 3.5 from above. Direction 2, the left
  // one, must win, which also makes its start 1 instead of 3.
  EXPECT_EQ(r.direction, (std::vector<int>{-5, 3, 3, 2, 3, 1, 2, 3, 2}));
  EXPECT_EQ(r.start, (std::vector<int>{1, 1, 1, 2, 2, 1, 3, 3, 1}));
  // The last row has start 1 throughout and costs 3.0, 1.5 and 5.0, so the single match ends in
  // column 2 and the unused slots keep their zeros.
  EXPECT_EQ(r.ends, (std::vector<int>{2, 0, 0}));
}

TEST(TwdtwTest, LeadingRowCostsAreReadNeverWritten) {
  TwdtwCase c = small_case();
  c.leading = {7.0, 0.25, 100.0};
  const TwdtwResult r = run_twdtw(c);
  EXPECT_EQ(r.cost[0], 7.0);
  EXPECT_EQ(r.cost[3], 0.25);
  EXPECT_EQ(r.cost[6], 100.0);
  EXPECT_EQ(r.cost[1], 7.5);  // the first column sums down from cell (1, 1)
  // Entering from the leading row beats coming from the left, which would cost 7.5 + 2.5.
  EXPECT_EQ(r.cost[4], 0.25 + 2.5);
}

TEST(TwdtwTest, SingleColumnAndSingleRow) {
  TwdtwCase one_column = small_case();
  one_column.m = 1;
  one_column.series = {10, 1};
  const TwdtwResult a = run_twdtw(one_column);
  EXPECT_EQ(a.ends, (std::vector<int>{1}));
  EXPECT_EQ(a.cost, (std::vector<double>{0, 0.5, 3.0}));

  TwdtwCase one_row = small_case();
  one_row.n = 1;
  one_row.pattern = {20, 3};
  const TwdtwResult b = run_twdtw(one_row);
  // Every column can open a path from the leading row: three runs.
  EXPECT_EQ(b.cost, (std::vector<double>{0, 2.5, 0, 0.5, 0, 3.5}));
  EXPECT_EQ(b.ends, (std::vector<int>{1, 2, 3}));
}

TEST(TwdtwTest, TimeWindowMasksOnlyPairsBeyondTheMidpoint) {
  struct Case { int window; double midpoint; int masked; std::vector<int> ends; };
  // Folded elapsed days of the inner cells (2, 2), (3, 2), (2, 3), (3, 3):
  // 10, 0, 20 and 10. A masked last cell ends no match.
  const std::vector<Case> cases = {{0, 5.0, 0, {2, 0, 0}},
                                   {1, 10.0, 1, {2, 0, 0}},
                                   {1, 9.99, 3, {2, 0, 0}},
                                   {1, -1.0, 4, {1, 0, 0}}};
  for (const Case& w : cases) {
    TwdtwCase c = small_case();
    c.window = w.window;
    c.midpoint = w.midpoint;
    const TwdtwResult r = run_twdtw(c);
    int masked = 0;
    // These indices skip the leading row (0, 3, 6) and the first column (1, 2). At midpoint 10.0
    // only the pair 20 days apart is masked, since an elapsed time equal to the midpoint stays
    // allowed.
    for (int q : {4, 5, 7, 8}) {
      if (r.direction[q] == kMaskedDirection) {
        ++masked;
        EXPECT_EQ(r.cost[q], kMaskCost);
        EXPECT_EQ(r.start[q], kMaskedStart);
      }
    }
    EXPECT_EQ(masked, w.masked) << "midpoint " << w.midpoint;
    EXPECT_EQ(r.direction[1], 3);  // column 1 is never masked
    EXPECT_EQ(r.ends, w.ends) << "midpoint " << w.midpoint;
  }
}

TEST(TwdtwTest, WithoutStepElementsInnerCellsKeepTheirLocalCosts) {
  TwdtwCase c = small_case();
  c.steps.clear();
  const TwdtwResult r = run_twdtw(c);
  EXPECT_EQ(r.cost, (std::vector<double>{0, 0.5, 3.0, 0, 2.5, 0.5, 0, 1.5, 3.5}));
  EXPECT_EQ(r.direction, (std::vector<int>{-5, 3, 3, 2, -5, -5, 2, -5, -5}));
  EXPECT_EQ(r.start, (std::vector<int>{1, 1, 1, 2, 0, 0, 3, 0, 0}));
  // Columns 2 and 3 of the last row keep start 0, which opens no match, so only column 1 is
  // reported.
  EXPECT_EQ(r.ends, (std::vector<int>{1, 0, 0}));
}

TEST(TwdtwTest, UnusableSizesAndStepMatricesWriteNothing) {
  std::vector<TwdtwCase> cases;
  TwdtwCase c = small_case();
  c.n = 0; cases.push_back(c);
  c = small_case(); c.m = 0; cases.push_back(c);
  c = small_case(); c.m = -4; cases.push_back(c);
  c = small_case(); c.steps = fixtures::step_matrix({{1, 1, 1, -1}, {7, 0, 0, 1}}); cases.push_back(c);
  c = small_case(); c.steps = fixtures::step_matrix({{0, 1, 1, -1}}); cases.push_back(c);
  c = small_case(); c.steps = fixtures::step_matrix({{1, -1, 1, -1}}); cases.push_back(c);
  c = small_case(); c.steps = fixtures::step_matrix({{1, 1, -2, -1}}); cases.push_back(c);
  for (const TwdtwCase& bad : cases) {
    // Room for the usual 2 x 3 case, whatever n and m claim.
    std::vector<double> cost(9, -123.0);
    std::vector<int> direction(9, -5), start(9, 0), ends(3, 0);
    const int K = static_cast<int>(bad.steps.size() / 4);
    const double w[2] = {bad.steepness, bad.midpoint};
    // The routine is called directly because run_twdtw sizes its buffers from n and m, and m = -4
    // would turn into an enormous unsigned cell count.
    twdtw_(bad.series.data(), bad.pattern.data(), cost.data(), direction.data(), start.data(),
           bad.steps.data(), &bad.n, &bad.m, &bad.k, &K, w, &bad.window, ends.data());
    EXPECT_EQ(cost, std::vector<double>(9, -123.0)) << "n " << bad.n << " m " << bad.m;
    EXPECT_EQ(direction, std::vector<int>(9, -5));
    EXPECT_EQ(start, std::vector<int>(9, 0));
    EXPECT_EQ(ends, std::vector<int>(3, 0));
  }
}

TEST(MatchEndsTest, OneEndPerRunOfEqualStartsAtItsCheapestColumn) {
  struct Case {
    std::vector<int> starts;
    std::vector<double> costs;
    std::vector<int> ends;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0, 3, 3, 5}, {4, 2, 9, 7, 6, 1}, {2, 5, 6, 0, 0, 0}},
      {{1, 2, 0, 2}, {9, 5, 8, 3}, {1, 4, 0, 0}},
      {{1, 1, 1}, {2, 2, 2}, {1, 0, 0}},                     // equal costs keep the first
      {{1, 1, 1}, {fixtures::kNaN, 1, 0}, {1, 0, 0}},        // NaN held keeps its column
      {{1, 1, 1}, {3, fixtures::kNaN, 1}, {3, 0, 0}},
      {{1, 2, 1}, {1, 1, 1}, {1, 2, 3}},                     // same start, separated runs
      {{0, 0, 4}, {1, 1, 1}, {3, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int> ends(c.starts.size(), 0);
    // One slot per column is enough, as at worst each column is a run of its own.
    zembrik::MatchEndScan scan(ends.data());
    // A start of 0 is skipped without closing the run: starts 1, 2, 0, 2 with costs 9, 5, 8, 3
    // move the second end from column 2 to column 4. No closing call follows, so the ends must be
    // complete after the last add.
    for (std::size_t j = 0; j < c.starts.size(); ++j) scan.add(j + 1, c.starts[j], c.costs[j]);
    EXPECT_EQ(ends, c.ends);
  }
}
