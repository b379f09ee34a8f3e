// The library against its literal model on thousands of random cases, all
// outputs compared bit for bit.
#include <gtest/gtest.h>

#include <vector>

#include "common/constants.h"
#include "literal_model.h"
#include "routines.h"
#include "random_cases.h"

namespace {

// Counts the entries before the first zero: {5, 3, 0, 2} gives 2, and an empty vector gives 0.
// Entries behind that zero are not used as match ends.
int leading_nonzero(const std::vector<int>& v) {
  int c = 0;
  while (c < static_cast<int>(v.size()) && v[c] != 0) ++c;
  return c;
}

}  // namespace

TEST(RandomAgreementTest, TwdtwMatchesTheLiteralModel) {
  // One generator with a constant seed runs through all trials, so a case depends on the draws
  // before it: adding, removing or moving a draw changes the cases of later trials.
  RandomCases random(20261220);
  for (int trial = 0; trial < 20000; ++trial) {
    const TwdtwCase c = random.twdtw_case(random.chance(0.3), random.chance(0.2));
    const TwdtwResult library = run_twdtw(c);
    const TwdtwResult model = run_twdtw(c, true);
    ASSERT_TRUE(library == model) << "trial " << trial;
  }
}

TEST(RandomAgreementTest, ComputecostMatchesTheLiteralModel) {
  RandomCases random(7);
  for (int trial = 0; trial < 4000; ++trial) {
    const int nr = random.integer(1, 8), nc = random.integer(1, 10);
    // One case in twenty has no steps, which makes K = 0; the rest split evenly between the
    // three-step shape and general step patterns.
    const std::vector<int> steps = random.chance(0.05)  ? std::vector<int>{}
                                   : random.chance(0.5) ? random.three_steps()
                                                        : random.steps(random.chance(0.3));
    const int K = static_cast<int>(steps.size() / 4);
    std::vector<double> cost(static_cast<std::size_t>(nr) * nc);
    for (double& v : cost) {
      v = random.chance(0.05) ? zembrik::kLocalCostCeiling * random.integer(0, 2) : random.value(0.02);
    }
    std::vector<int> direction(cost.size(), random.integer(-1, 3)), start(cost.size(), random.integer(0, 2));
    // Copied before the call because computecost_ works in place: both sides must start from the
    // same costs and prefills.
    std::vector<double> model_cost = cost;
    std::vector<int> model_direction = direction, model_start = start;
    computecost_(cost.data(), direction.data(), start.data(), steps.data(), &nr, &nc, &K);
    literal_model::computecost(model_cost.data(), model_direction.data(), model_start.data(),
                               steps.data(), nr, nc, K);
    // Costs need their own comparison, since == on doubles finds a NaN unequal to itself and 0.0
    // equal to -0.0.
    ASSERT_TRUE(fixtures::same_values(cost, model_cost)) << "trial " << trial;
    ASSERT_EQ(direction, model_direction) << "trial " << trial;
    ASSERT_EQ(start, model_start) << "trial " << trial;
  }
}

TEST(RandomAgreementTest, TracepathMatchesTheLiteralModel) {
  // Walks from match ends of a zero-filled start matrix meet only cells that
  // a step pattern won, so every walk stays inside the data model.
  RandomCases random(99);
  for (int trial = 0; trial < 4000; ++trial) {
    TwdtwCase c = random.twdtw_case(true, random.chance(0.5));
    c.prefill_direction = 0;
    c.prefill_start = 0;
    if (c.steps.empty()) c.steps = fixtures::six_element_steps();
    const TwdtwResult aligned = run_twdtw(c);
    std::vector<int> ends(aligned.ends.begin(), aligned.ends.begin() + leading_nonzero(aligned.ends));
    if (random.chance(0.3) && !ends.empty()) ends.push_back(ends[0]);
    const int N = c.n + 1, K = static_cast<int>(c.steps.size() / 4), E = static_cast<int>(ends.size());
    const int room = E * (N + c.m) + 8;
    // L stays at least four below room, so a write just past the bound lands in allocated elements
    // and shows against the -7 fill. With E = 2, N = 4 and c.m = 5, room is 26 and L at most 22.
    // The other draws go down to -1, to cut walks short or allow none.
    const int L = random.chance(0.7) ? room - 4 : random.integer(-1, room - 4);
    std::vector<int> rows(room, -7), columns(room, -7), path_ends(E + 1, -7);
    std::vector<int> model_rows = rows, model_columns = columns, model_ends = path_ends;
    const int unused = 0;
    tracepath_(aligned.direction.data(), c.steps.data(), ends.data(), rows.data(), columns.data(),
               path_ends.data(), &N, &unused, &K, &E, &L);
    literal_model::tracepath(aligned.direction.data(), c.steps.data(), ends.data(), model_rows.data(),
                             model_columns.data(), model_ends.data(), N, K, E, L);
    ASSERT_EQ(path_ends, model_ends) << "trial " << trial;
    ASSERT_EQ(rows, model_rows) << "trial " << trial;
    ASSERT_EQ(columns, model_columns) << "trial " << trial;
  }
}

TEST(RandomAgreementTest, BestmatchesMatchesTheLiteralModel) {
  RandomCases random(5);
  const double thresholds[] = {0.0, 0.3, 0.5, 0.7, 0.9, 1.0, 1.5, fixtures::kNaN};
  for (int trial = 0; trial < 4000; ++trial) {
    const int N = random.integer(0, 12), NB = random.integer(0, 6), C = random.integer(1, 3);
    std::vector<int> spans(2 * static_cast<std::size_t>(N)), classes(N), tags(N);
    std::vector<double> distances(N);
    for (int i = 0; i < N; ++i) {
      // Two columns, starts in the first N entries and ends in the next N: with N = 4, the match
      // at i = 1 has spans[1] and spans[5].
      spans[i] = random.integer(-5, 40);
      spans[N + i] = spans[i] + random.integer(0, 25);
      classes[i] = random.integer(1, C);
      tags[i] = random.integer(-3, 100);
      distances[i] = random.value(0.05);
    }
    std::vector<int> breaks(NB);
    int b = random.integer(-5, 10);
    // Breaks never decrease but may repeat: from b = 3, draws of 4, 0 and 6 give 7, 7, 13.
    for (int& v : breaks) v = (b += random.integer(0, 12));
    // NB breaks bound NB - 1 intervals. Without the test, NB = 0 would turn -1 into a huge
    // unsigned size.
    const std::size_t I = NB > 1 ? NB - 1 : 0;
    // One cell for each interval and class. Neither side is told C, so the classes drawn above
    // must stay within 1 to C for this size to be enough.
    std::vector<double> cells(I * C);
    const double fill = random.chance(0.8) ? fixtures::kInf : random.value(0.05);
    for (double& v : cells) v = random.chance(0.9) ? fill : random.value(0.05);
    std::vector<int> results(I * 3, -1);
    std::vector<double> best(I, -1.0);
    const double threshold = random.chance(0.7) ? thresholds[random.integer(0, 7)] : random.uniform(0, 1);
    std::vector<double> model_cells = cells, model_best = best;
    std::vector<int> model_results = results;
    const int unused = 0;
    bestmatches_(spans.data(), cells.data(), distances.data(), breaks.data(), classes.data(),
                 results.data(), best.data(), tags.data(), &N, &NB, &unused, &threshold);
    literal_model::bestmatches(spans.data(), model_cells.data(), distances.data(), breaks.data(),
                               classes.data(), model_results.data(), model_best.data(), tags.data(),
                               N, NB, threshold);
    ASSERT_TRUE(fixtures::same_values(cells, model_cells)) << "trial " << trial;
    ASSERT_TRUE(fixtures::same_values(best, model_best)) << "trial " << trial;
    ASSERT_EQ(results, model_results) << "trial " << trial;
  }
}
