/*
 * Checks two in-place folds of day differences into a cycle. ellapsed_ takes one number's
 * magnitude through a square and a root, then replaces a result above 183 by its distance from
 * 366. g_ applies such a fold to a whole matrix with the cycle passed in, without taking
 * magnitudes first. Both fold once, so a value far beyond the cycle stays large.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "routines.h"

using fixtures::bits;
using fixtures::kInf;
using fixtures::kNaN;

TEST(ElapsedFoldTest, FoldsOnceIntoThe366DayCycle) {
  struct Case { double in, out; };
  // 549.5 gives |366 - 549.5| = 183.5 and is not folded again. The square of 1e200 overflows to
  // infinity and that of 1e-300 underflows to 0.
  const std::vector<Case> cases = {
      {0.0, 0.0},      {-0.0, 0.0},     {100.0, 100.0},  {-100.0, 100.0},
      {183.0, 183.0},  {183.5, 182.5},  {-183.5, 182.5}, {200.0, 166.0},
      {365.0, 1.0},    {366.0, 0.0},    {367.0, 1.0},    {549.0, 183.0},
      {549.5, 183.5},  {600.0, 234.0},  {-600.0, 234.0}, {kInf, kInf},
      {-kInf, kInf},   {1e200, kInf},   {1e-300, 0.0}};
  for (const Case& c : cases) {
    double value = c.in;
    const double returned = ellapsed_(&value);
    // Comparing bits also tells 0.0 from -0.0.
    EXPECT_EQ(bits(returned), bits(c.out)) << "in " << c.in;
    EXPECT_EQ(bits(value), bits(c.out)) << "in " << c.in;
  }
  double nan = kNaN;
  EXPECT_TRUE(std::isnan(ellapsed_(&nan)));
  EXPECT_TRUE(std::isnan(nan));
}

TEST(ElapsedFoldTest, SubnormalSquareLosesLowBits) {
  // The square lies near 2^-1060, below the smallest normal double, so few significant bits are
  // left for the root.
  double tiny = std::ldexp(1.2345, -530);
  const double folded = ellapsed_(&tiny);
  EXPECT_NE(folded, std::ldexp(1.2345, -530));
  EXPECT_EQ(folded, std::sqrt(std::ldexp(1.2345, -530) * std::ldexp(1.2345, -530)));
}

TEST(CycleFoldTest, FoldsElementsAboveHalfTheCycleWithoutTakingMagnitudes) {
  std::vector<double> m = {-10.0, 0.0, 183.0, 183.5, 200.0, 366.0, 400.0, 1000.0, kInf, -kInf};
  const std::vector<double> want = {-10.0, 0.0, 183.0, 182.5, 166.0, 0.0, 34.0, 634.0, kInf, -kInf};
  std::vector<double> with_nan = m;
  with_nan.push_back(kNaN);
  int rows = 2, columns = 5;
  const double cycle = 366.0;
  g_(m.data(), &rows, &columns, &cycle);
  EXPECT_TRUE(fixtures::same_bits(m, want));

  std::vector<double> nan_element = {kNaN};
  int one = 1;
  g_(nan_element.data(), &one, &one, &cycle);
  EXPECT_TRUE(std::isnan(nan_element[0]));
}

TEST(CycleFoldTest, EmptySizesAndNaNCycleTouchNothing) {
  struct Case { int rows, columns; double cycle; };
  for (const Case& c : std::vector<Case>{{0, 3, 366.0}, {3, 0, 366.0}, {-1, 3, 366.0},
                                         {3, -2, 366.0}, {1, 3, kNaN}}) {
    // All three values exceed 183, so a stray fold would show: 500 would become 134.
    std::vector<double> m = {500.0, 700.0, 900.0};
    const std::vector<double> before = m;
    g_(m.data(), &c.rows, &c.columns, &c.cycle);
    EXPECT_TRUE(fixtures::same_bits(m, before)) << c.rows << "x" << c.columns;
  }
}

TEST(CycleFoldTest, NegativeCycleFoldsByTheSameRule) {
  // Half the cycle is -183: 0 lies above it and becomes |-366 - 0| = 366, while -200 lies below
  // and stays.
  std::vector<double> m = {0.0, -200.0};
  int rows = 2, columns = 1;
  const double cycle = -366.0;
  g_(m.data(), &rows, &columns, &cycle);
  EXPECT_EQ(m[0], 366.0);
  EXPECT_EQ(m[1], -200.0);
}
