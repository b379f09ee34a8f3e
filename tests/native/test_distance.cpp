#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "routines.h"

using fixtures::bits;
using fixtures::kInf;
using fixtures::kNaN;

namespace {

// One-row series matrices: date, then attributes.
float cost_of(std::vector<double> a, std::vector<double> b, int k, double t,
              double steepness = 0.1, double midpoint = 50.0) {
  const int one = 1;
  const double w[2] = {steepness, midpoint};
  return distance_(a.data(), b.data(), &one, &one, &k, &one, &one, w, &t);
}

}  // namespace

TEST(DistanceTest, EuclideanDistancePlusLogisticWeightInSinglePrecision) {
  struct Case {
    std::vector<double> a, b;
    int k;
    double t, steepness, want;
  };
  const double far = 1.0 / (1.0 + std::exp(5.0));
  const double near = 1.0 / (1.0 + std::exp(-5.0));
  const std::vector<Case> cases = {
      {{0, 1, 2}, {9, 1, 2}, 3, 50.0, 0.1, 0.5},           // dates are never read
      {{0, 0, 0}, {0, 3, 4}, 3, 50.0, 0.1, 5.5},
      {{0, 0.1}, {0, 0.0}, 2, 50.0, 0.1, 0.6},
      {{0, 7}, {0, 7}, 2, 0.0, 0.1, near},
      {{0, 7}, {0, 7}, 2, 100.0, 0.1, far},
      {{0, 7}, {0, 7}, 2, 0.0, -0.1, far},
      {{0, 7}, {0, 7}, 2, 100.0, -0.1, near},
      {{0, 7}, {0, 7}, 2, 1234.0, 0.0, 0.5},                // zero steepness
  };
  for (const Case& c : cases) {
    const float got = cost_of(c.a, c.b, c.k, c.t, c.steepness);
    EXPECT_EQ(bits(got), bits(static_cast<float>(c.want))) << c.want;
  }
  // Rounded to single precision: widened back, 0.6 is not the double 0.6.
  EXPECT_NE(static_cast<double>(cost_of({0, 0.1}, {0, 0.0}, 2, 50.0)), 0.6);
}

TEST(DistanceTest, WithoutAttributeColumnsOnlyTheWeightCounts) {
  const int one = 1;
  const double w[2] = {0.1, 50.0};
  double t = 50.0;
  for (int k : {1, 0, -3}) {
    // The matrices and rows are never read: null pointers would crash.
    EXPECT_EQ(distance_(nullptr, nullptr, &one, &one, &k, nullptr, nullptr, w, &t), 0.5f);
  }
}

TEST(DistanceTest, ExtremeExponentsAndNaN) {
  EXPECT_EQ(cost_of({0, 2}, {0, 2}, 2, 710.0, 1.0, 0.0), 0.0f);   // exp overflows
  EXPECT_EQ(cost_of({0, 2}, {0, 2}, 2, -800.0, 1.0, 0.0), 1.0f);  // exp underflows
  EXPECT_EQ(cost_of({0, 0}, {0, 1e300}, 2, 50.0), static_cast<float>(kInf));
  EXPECT_TRUE(std::isnan(cost_of({0, kNaN}, {0, 1}, 2, 50.0)));
  EXPECT_TRUE(std::isnan(cost_of({0, 1}, {0, 1}, 2, kNaN)));
  EXPECT_TRUE(std::isnan(cost_of({0, 1}, {0, 1}, 2, 50.0, kNaN)));
  EXPECT_TRUE(std::isnan(cost_of({0, 1}, {0, 1}, 2, kInf, 0.0)));
  EXPECT_TRUE(std::isnan(cost_of({0, kInf}, {0, kInf}, 2, 50.0)));
}

TEST(DistanceTest, StridesByTheLeadingDimensions) {
  // a: 3 rows x 3 columns, b: 2 rows x 3 columns; row 2 of a against row 1 of b.
  const std::vector<double> a = {0, 0, 0, 9, 0, 9, 9, 0, 9};
  const std::vector<double> b = {0, 0, 3, 9, 4, 9};
  const int ra = 3, rb = 2, k = 3, i = 2, j = 1;
  const double w[2] = {0.1, 50.0};
  double t = 50.0;
  EXPECT_EQ(distance_(a.data(), b.data(), &ra, &rb, &k, &i, &j, w, &t), 5.5f);
}
