// Every compiled form of the three-step sweep (AVX2, SSE2, portable: the
// ones that this build has and this processor runs) against the literal
// model, bit for bit, on random cases tall enough for groups of four rows,
// for the rows left over below them, for runs of masked rows, for cells
// that only the vertical step can win, and for series whose days repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alignment/computecost.h"
#include "alignment/three_step_sweep.h"
#include "alignment/twdtw.h"
#include "literal_model.h"
#include "random_cases.h"

namespace {

using zembrik::SweepBody;

const SweepBody kBodies[] = {SweepBody::kPortable, SweepBody::kSse2, SweepBody::kAvx2};

const char* name(SweepBody body) {
  switch (body) {
    case SweepBody::kPortable: return "portable";
    case SweepBody::kSse2: return "SSE2";
    case SweepBody::kAvx2: return "AVX2";
  }
  return "?";
}

// twdtw_'s own steps, with the form of the sweep chosen.
TwdtwResult run_with(const TwdtwCase& c, SweepBody body) {
  const std::size_t cells = static_cast<std::size_t>(c.n + 1) * c.m;
  TwdtwResult r{std::vector<double>(cells, -123.0), std::vector<int>(cells, c.prefill_direction),
                std::vector<int>(cells, c.prefill_start), std::vector<int>(c.m, c.prefill_end)};
  for (int j = 0; j < c.m; ++j) r.cost[static_cast<std::size_t>(j) * (c.n + 1)] = c.leading[j];
  const int K = static_cast<int>(c.steps.size() / 4);
  const double w[2] = {c.steepness, c.midpoint};
  const zembrik::StepPatternView steps(c.steps.data(), K);
  const zembrik::CellUpdateScratch scratch(K);
  const zembrik::TwdtwInput in{zembrik::ColumnMajorView<const double>(c.series.data(), c.m),
                               zembrik::ColumnMajorView<const double>(c.pattern.data(), c.n), c.k, w,
                               c.window != 0};
  const zembrik::AlignmentMatrices out{zembrik::ColumnMajorView<double>(r.cost.data(), c.n + 1),
                                       zembrik::ColumnMajorView<int>(r.direction.data(), c.n + 1),
                                       zembrik::ColumnMajorView<int>(r.start.data(), c.n + 1)};
  EXPECT_TRUE(zembrik::align_pattern(in, out, c.n, c.m, steps, scratch, r.ends.data(), body));
  return r;
}

// Tall columns; now and then leading costs at or above the mask cost, so
// that cells next to masked ones have only the vertical step left, and that
// step sometimes fails too.
TwdtwCase tall_case(RandomCases& random) {
  TwdtwCase c;
  c.n = random.chance(0.2) ? random.integer(1, 4) : random.integer(5, 21);
  c.m = random.integer(1, 9);
  c.k = random.integer(1, 5);
  const double special = random.chance(0.3) ? 0.0 : 0.02;
  c.series.resize(static_cast<std::size_t>(c.m) * c.k);
  c.pattern.resize(static_cast<std::size_t>(c.n) * c.k);
  // Kind 3 repeats a few days, so that the weights of a series day are
  // cached and reused; the others mostly do not repeat.
  const int day_kind = random.integer(0, 3);
  auto date = [&]() {
    if (day_kind == 3) return static_cast<double>(random.integer(1, 3));
    if (day_kind == 0) return static_cast<double>(random.integer(1, 366));
    if (day_kind == 1) return static_cast<double>(random.integer(-400, 800));
    return random.day(special);
  };
  for (int t = 0; t < c.m; ++t) c.series[t] = date();
  for (int p = 0; p < c.n; ++p) c.pattern[p] = date();
  for (std::size_t q = c.m; q < c.series.size(); ++q) c.series[q] = random.value(special);
  for (std::size_t q = c.n; q < c.pattern.size(); ++q) c.pattern[q] = random.value(special);
  c.steps = random.chance(0.8) ? fixtures::six_element_steps() : random.three_steps();
  const double steepness[] = {0.1, -0.1, 0.0, 1.0};
  c.steepness = steepness[random.integer(0, 3)];
  c.midpoint = random.chance(0.5) ? random.integer(0, 120) : random.uniform(-10.0, 200.0);
  c.window = random.chance(0.6) ? 1 : 0;
  const double high[] = {zembrik::kMaskCost, fixtures::kInf, 1e300, 3.3e38};
  c.leading.resize(c.m);
  for (double& v : c.leading) {
    v = random.chance(0.1) ? high[random.integer(0, 3)] : random.chance(0.6) ? 0.0 : random.value(special);
  }
  c.prefill_direction = random.integer(-2, 3);
  c.prefill_start = random.integer(0, 2);
  return c;
}

}  // namespace

TEST(SweepBodiesTest, ChosenFormRunsHere) {
  EXPECT_TRUE(zembrik::sweep_body_runs(zembrik::chosen_sweep_body()));
  // The plain body is compiled exactly where the SSE2 one is not.
  EXPECT_NE(zembrik::sweep_body_runs(SweepBody::kPortable), zembrik::sweep_body_runs(SweepBody::kSse2));
}

TEST(SweepBodiesTest, TwdtwOfEveryFormMatchesTheLiteralModel) {
  for (const SweepBody body : kBodies) {
    if (!zembrik::sweep_body_runs(body)) continue;
    SCOPED_TRACE(name(body));
    RandomCases random(424242);
    for (int trial = 0; trial < 6000; ++trial) {
      const TwdtwCase c = tall_case(random);
      const TwdtwResult model = run_twdtw(c, true);
      ASSERT_TRUE(run_with(c, body) == model) << "trial " << trial;
    }
  }
}

TEST(SweepBodiesTest, ComputecostOfEveryFormMatchesTheLiteralModel) {
  for (const SweepBody body : kBodies) {
    if (!zembrik::sweep_body_runs(body)) continue;
    SCOPED_TRACE(name(body));
    RandomCases random(777);
    for (int trial = 0; trial < 4000; ++trial) {
      const int nr = random.chance(0.2) ? random.integer(1, 5) : random.integer(6, 22);
      const int nc = random.integer(1, 8);
      const std::vector<int> steps =
          random.chance(0.8) ? fixtures::six_element_steps() : random.three_steps();
      const int K = static_cast<int>(steps.size() / 4);
      std::vector<double> cost(static_cast<std::size_t>(nr) * nc);
      for (double& v : cost) {
        v = random.chance(0.05) ? 2147483648.0 * random.integer(0, 2) : random.value(0.02);
      }
      std::vector<int> direction(cost.size(), random.integer(-1, 3)), start(cost.size(), random.integer(0, 2));
      std::vector<double> model_cost = cost;
      std::vector<int> model_direction = direction, model_start = start;
      const zembrik::StepPatternView view(steps.data(), K);
      const zembrik::CellUpdateScratch scratch(K);
      const zembrik::AlignmentMatrices m{zembrik::ColumnMajorView<double>(cost.data(), nr),
                                         zembrik::ColumnMajorView<int>(direction.data(), nr),
                                         zembrik::ColumnMajorView<int>(start.data(), nr)};
      ASSERT_TRUE(zembrik::accumulate_local_costs(m, nr, nc, view, scratch, body));
      literal_model::computecost(model_cost.data(), model_direction.data(), model_start.data(),
                                 steps.data(), nr, nc, K);
      ASSERT_TRUE(fixtures::same_values(cost, model_cost)) << "trial " << trial;
      ASSERT_EQ(direction, model_direction) << "trial " << trial;
      ASSERT_EQ(start, model_start) << "trial " << trial;
    }
  }
}
