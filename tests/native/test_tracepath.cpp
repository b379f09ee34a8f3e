/*
 * Runs tracepath_ on small hand-made direction matrices and compares the cells of its walks with
 * expected lists. trace lends the routine prefilled vectors, so positions it leaves alone can be
 * told from those it writes, and filled pads an expected list with the same -1. Path ends are
 * running counts with a 0 in front: the walk of match end i takes the zero-based positions from
 * ends[i] up to, but not including, ends[i + 1]. Matrices are column-major, while rows, columns
 * and match ends count from 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "routines.h"
#include "fixtures.h"

namespace {

struct Paths {
  std::vector<int> rows, columns, ends;
};

// Path vectors arrive filled with -1, path ends with -2.
Paths trace(const std::vector<int>& direction, int N, const std::vector<int>& steps,
            const std::vector<int>& match_ends, int L, int room = 32) {
  // room is the real size of the path vectors and L only the bound told to the routine. Most tests
  // pass L = 100 with room 32, so their walks together must stay within 32 positions.
  Paths p{std::vector<int>(room, -1), std::vector<int>(room, -1),
          std::vector<int>(match_ends.size() + 1, -2)};
  const int K = static_cast<int>(steps.size() / 4);
  const int E = static_cast<int>(match_ends.size());
  const int unused = 0;
  tracepath_(direction.data(), steps.data(), match_ends.data(), p.rows.data(), p.columns.data(),
             p.ends.data(), &N, &unused, &K, &E, &L);
  return p;
}

std::vector<int> filled(std::vector<int> head, int room) {
  head.resize(room, -1);
  return head;
}

// Directions of a 3 x 3 alignment: leading row 2, first column 3.
const std::vector<int> kDirections = {-5, 3, 3, 2, 3, 1, 2, 3, 2};

}  // namespace

TEST(TracepathTest, WalksEachMatchEndBackToTheLeadingRow) {
  // From match end 3 the walk reads direction 2 at (3, 3), 1 at (3, 2) and 3 at (2, 1), and ends
  // at (1, 1): four cells, so the count goes from 3 to 7. The repeated match end 2 is walked again
  // in full.
  const Paths p = trace(kDirections, 3, fixtures::six_element_steps(), {2, 3, 1, 2}, 100);
  EXPECT_EQ(p.ends, (std::vector<int>{0, 3, 7, 10, 13}));
  EXPECT_EQ(p.rows, filled({3, 2, 1, 3, 3, 2, 1, 3, 2, 1, 3, 2, 1}, 32));
  EXPECT_EQ(p.columns, filled({2, 1, 1, 3, 2, 1, 1, 1, 1, 1, 2, 1, 1}, 32));
}

TEST(TracepathTest, BoundStopsAWalkAfterItsStepAndSkipsLaterEnds) {
  // The first walk has filled three positions at (2, 1) and stops there, short of row 1. Match
  // ends 2 and 1 write no cells but still raise the count to 4 and 5.
  const Paths p = trace(kDirections, 3, fixtures::six_element_steps(), {3, 2, 1}, 3);
  EXPECT_EQ(p.ends, (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ(p.rows, filled({3, 3, 2}, 32));
  EXPECT_EQ(p.columns, filled({3, 2, 1}, 32));
}

TEST(TracepathTest, MatchEndsThatStartNoWalk) {
  // A match end without a walk still takes one position of the counter.
  struct Case {
    const char* name;
    int N;
    std::vector<int> ends;
    int L;
    std::vector<int> path_ends, rows, columns;
  };
  // In the last case match end 0 takes position 1, which keeps its -1, and the walk from match end
  // 2 fills positions 2 to 4.
  const std::vector<Case> cases = {
      {"E = 0", 3, {}, 100, {0}, {}, {}},
      {"N = 1", 1, {1, 2, 3}, 100, {0, 1, 2, 3}, {}, {}},
      {"L = 1", 3, {1, 2}, 1, {0, 1, 2}, {}, {}},
      {"L < 1", 3, {1, 2}, -4, {0, 1, 2}, {}, {}},
      {"match end below 1, then one that walks", 3, {0, 2}, 100, {0, 1, 4}, {-1, 3, 2, 1},
       {-1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    const Paths p = trace(kDirections, c.N, fixtures::six_element_steps(), c.ends, c.L);
    EXPECT_EQ(p.ends, c.path_ends) << c.name;
    EXPECT_EQ(p.rows, filled(c.rows, 32)) << c.name;
    EXPECT_EQ(p.columns, filled(c.columns, 32)) << c.name;
  }
}

TEST(TracepathTest, MultiMoveStepWritesEveryCellItPasses) {
  // Pattern 1 moves (1, 1) then (0, 1); the next direction is read where the
  // whole step lands.
  const auto steps = fixtures::step_matrix({{1, 1, 1, -1}, {1, 0, 1, 1}, {2, 1, 0, -1}});
  std::vector<int> direction(12, 0);
  direction[2 + 3 * 3] = 1;  // (3, 4)
  direction[1 + 1 * 3] = 2;  // (2, 2)
  direction[1 + 2 * 3] = 7;  // (2, 3), passed inside the step, never read
  const Paths p = trace(direction, 3, steps, {4}, 100);
  EXPECT_EQ(p.ends, (std::vector<int>{0, 4}));
  EXPECT_EQ(p.rows, filled({3, 2, 2, 1}, 32));
  EXPECT_EQ(p.columns, filled({4, 3, 2, 2}, 32));
}

TEST(TracepathTest, WalkStopsBeforeAStepItCannotTake) {
  struct Case { const char* name; std::vector<int> steps; int direction; int end;
                std::vector<int> rows, columns; int path_end; };
  const auto six = fixtures::six_element_steps();
  const auto with_still = fixtures::step_matrix({{1, 1, 1, -1}, {2, 0, 0, -1}, {3, 1, 0, -1}});
  const auto double_diagonal = fixtures::step_matrix({{1, 1, 1, -1}, {1, 1, 1, 1}, {2, 1, 0, -1}});
  const auto three_up = fixtures::step_matrix({{1, 3, 0, -1}, {2, 1, 0, -1}});
  // Every case keeps just the cell of the match end, so the count is 1. A step is checked as a
  // whole before any of it is written: the double diagonal from (3, 2) could reach (2, 1), but its
  // second move would land in column 0, and neither cell appears.
  const std::vector<Case> cases = {
      {"masked direction", six, -1, 2, {3}, {2}, 1},
      {"direction 0", six, 0, 2, {3}, {2}, 1},
      {"direction above P", six, 4, 2, {3}, {2}, 1},
      {"step that does not move", with_still, 2, 2, {3}, {2}, 1},
      {"column below 1", six, 2, 1, {3}, {1}, 1},
      {"second move leaves", double_diagonal, 1, 2, {3}, {2}, 1},
      {"row above the matrix", three_up, 1, 2, {3}, {2}, 1},
  };
  for (const Case& c : cases) {
    std::vector<int> direction = kDirections;
    direction[2 + (c.end - 1) * 3] = c.direction;  // row 3 of the match end
    const Paths p = trace(direction, 3, c.steps, {c.end}, 100);
    EXPECT_EQ(p.ends, (std::vector<int>{0, c.path_end})) << c.name;
    EXPECT_EQ(p.rows, filled(c.rows, 32)) << c.name;
    EXPECT_EQ(p.columns, filled(c.columns, 32)) << c.name;
  }
}

TEST(TracepathTest, UnusableArgumentsWriteNothing) {
  struct Case { const char* name; int N; std::vector<int> steps; };
  const std::vector<Case> cases = {
      {"N = 0", 0, fixtures::six_element_steps()},
      {"K = 0", 3, {}},
      {"number above the last element's", 3, fixtures::step_matrix({{3, 1, 1, -1}, {2, 1, 0, -1}})},
      {"number 0", 3, fixtures::step_matrix({{0, 1, 1, -1}, {3, 1, 0, -1}})},
      {"last number above K", 3, fixtures::step_matrix({{1, 1, 1, -1}, {3, 1, 0, -1}})},
      {"negative offset", 3, fixtures::step_matrix({{1, 1, -1, -1}, {2, 1, 0, -1}})},
  };
  for (const Case& c : cases) {
    const Paths p = trace(kDirections, c.N, c.steps, {2, 3}, 100);
    // Even the leading 0 is missing from the path ends: such arguments are turned down before the
    // first write, unlike E = 0, which still yields {0}.
    EXPECT_EQ(p.ends, (std::vector<int>{-2, -2, -2})) << c.name;
    EXPECT_EQ(p.rows, std::vector<int>(32, -1)) << c.name;
  }
}
