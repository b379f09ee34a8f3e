/*
 * Checks that bestmatches_ gives each break interval its cheapest match among those that cover a
 * large enough fraction of it. classify turns a table of matches into the flat arrays that the
 * routine takes by pointer, calls it, and hands back the three arrays it writes. Those arrays are
 * inputs too: their fill decides what a match can beat and shows which cells stayed untouched. One
 * case therefore calls the routine directly, to start the class cells at unequal values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "routines.h"
#include "fixtures.h"

using fixtures::kInf;
using fixtures::kNaN;

namespace {

// Entry q of all five vectors describes match q, so their lengths must agree; the routine is told
// only the length of starts.
struct Matches {
  std::vector<int> starts, ends, classes, tags;
  std::vector<double> distances;
};

struct Classification {
  std::vector<double> class_distances;
  std::vector<int> results;
  std::vector<double> best;
};

// Interval results arrive filled with 0, best distances with -1.
Classification classify(const Matches& m, const std::vector<int>& breaks, int classes,
                        double threshold, double fill = kInf) {
  const int N = static_cast<int>(m.starts.size());
  const int NB = static_cast<int>(breaks.size());
  // Without the test, an empty break list would give -1, which as size_t asks for a huge
  // allocation.
  const std::size_t I = NB > 1 ? NB - 1 : 0;
  std::vector<int> spans = m.starts;
  spans.insert(spans.end(), m.ends.begin(), m.ends.end());
  Classification c{std::vector<double>(I * classes, fill), std::vector<int>(I * 3, 0),
                   std::vector<double>(I, -1.0)};
  const int unused = 0;
  bestmatches_(spans.data(), c.class_distances.data(), m.distances.data(), breaks.data(),
               m.classes.data(), c.results.data(), c.best.data(), m.tags.data(), &N, &NB,
               &unused, &threshold);
  return c;
}

const Matches kWorked = {{0, 4, 10, 2}, {6, 16, 20, 9}, {2, 1, 2, 1}, {11, 12, 13, 14},
                         {3.0, 2.0, 1.0, 2.0}};

}  // namespace

TEST(BestmatchesTest, WorkedClassificationOfTwoIntervals) {
  // Matches 1, 2 and 4 cover 0.6, 0.6 and 0.7 of the interval from 0 to 10. Matches 2 and 4 tie at
  // 2.0 and the earlier one stays, so the first interval reports class 1, match 2, tag 12.
  const Classification c = classify(kWorked, {0, 10, 20}, 2, 0.5);
  EXPECT_EQ(c.class_distances, (std::vector<double>{2.0, 2.0, 3.0, 1.0}));
  EXPECT_EQ(c.results, (std::vector<int>{1, 2, 2, 3, 12, 13}));
  EXPECT_EQ(c.best, (std::vector<double>{2.0, 1.0}));
}

TEST(BestmatchesTest, OverlapFractionIsFormedInSinglePrecision) {
  struct Case { int start, end; double threshold; bool accepted; };
  const std::vector<Case> cases = {
      {3, 10, 0.7, false},   // 7/10 in single precision lies below the double 0.7
      {1, 10, 0.9, false},
      {7, 10, 0.3, true},    // 3/10 lies above the double 0.3
      {10, 15, 0.0, true},   // touching the upper end: fraction 0
      {-5, 0, 0.0, true},
      {0, 10, 1.0, true},
      {1, 10, 1.0, false},
      {0, 10, 1.5, false},
      {0, 10, kNaN, false},
      {11, 15, 0.0, false},  // no overlap at all
  };
  for (const Case& k : cases) {
    const Classification c = classify({{k.start}, {k.end}, {1}, {5}, {4.0}}, {0, 10}, 1, k.threshold);
    // An accepted match replaces the -1 fill with its distance 4.0, so this equality tells
    // acceptance from rejection.
    EXPECT_EQ(c.best[0] == 4.0, k.accepted) << k.start << "-" << k.end << " at " << k.threshold;
  }
}

TEST(BestmatchesTest, EdgesOfTheTableAndTheBreaks) {
  // No interval or no match: nothing changes.
  for (const auto& breaks : std::vector<std::vector<int>>{{}, {5}}) {
    const Classification c = classify(kWorked, breaks, 2, 0.5);
    EXPECT_TRUE(c.results.empty());
  }
  const Classification none = classify({}, {0, 10, 20}, 2, 0.5);
  EXPECT_EQ(none.class_distances, std::vector<double>(4, kInf));
  EXPECT_EQ(none.best, (std::vector<double>{-1.0, -1.0}));

  // Equal breaks: 0/0 accepts nothing.
  const Classification empty = classify(kWorked, {10, 10}, 2, 0.0);
  // Match 2 runs from 4 to 16, across the point 10, yet 0/0 is NaN and fails even against
  // threshold 0.0.
  EXPECT_EQ(empty.best, (std::vector<double>{-1.0}));
  EXPECT_EQ(empty.class_distances, std::vector<double>(2, kInf));
}

TEST(BestmatchesTest, NaNDistancesAndSmallClassOneEntry) {
  // A NaN replaces its class's cell, never becomes the best, and is replaced
  // by the next distance of its class whatever it is.
  const Matches nan = {{0, 0, 0}, {10, 10, 10}, {1, 1, 2}, {1, 2, 3}, {kNaN, 9.0, 5.0}};
  const Classification c = classify(nan, {0, 10}, 2, 0.5);
  EXPECT_EQ(c.class_distances, (std::vector<double>{9.0, 5.0}));
  EXPECT_EQ(c.results, (std::vector<int>{2, 3, 3}));

  const Classification first = classify({{0}, {10}, {1}, {1}, {kNaN}}, {0, 10}, 1, 0.5);
  EXPECT_TRUE(std::isnan(first.class_distances[0]));
  EXPECT_EQ(first.best[0], -1.0);

  // Class-1 cell smaller on entry than the match: the class-2 cell is lowered
  // but the interval has no best.
  std::vector<int> spans = {0, 10};
  std::vector<double> cells = {1.0, kInf};
  std::vector<int> results(3, 0), classes = {2}, tags = {7};
  std::vector<double> best(1, -1.0), distances = {3.0};
  std::vector<int> breaks = {0, 10};
  const int N = 1, NB = 2, unused = 0;
  const double threshold = 0.5;
  bestmatches_(spans.data(), cells.data(), distances.data(), breaks.data(), classes.data(),
               results.data(), best.data(), tags.data(), &N, &NB, &unused, &threshold);
  EXPECT_EQ(cells, (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(best[0], -1.0);
}

TEST(BestmatchesTest, ClassBelowOneIsSkipped) {
  // Match 1 is cheaper at 1.0, but its class 0 has no column in the table, so match 2 wins.
  const Matches m = {{0, 0}, {10, 10}, {0, 1}, {1, 2}, {1.0, 2.0}};
  const Classification c = classify(m, {0, 10}, 1, 0.5);
  EXPECT_EQ(c.class_distances, (std::vector<double>{2.0}));
  EXPECT_EQ(c.results, (std::vector<int>{1, 2, 2}));
}
