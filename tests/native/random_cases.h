// Random inputs inside the data model, with the awkward values that matter:
// NaN, infinities, ties (small integers), non-integer days, masks.
#ifndef ZEMBRIK_TESTS_RANDOM_CASES_H
#define ZEMBRIK_TESTS_RANDOM_CASES_H

#include <random>
#include <vector>

#include "fixtures.h"
#include "twdtw_call.h"

class RandomCases {
 public:
  explicit RandomCases(unsigned seed) : rng_(seed) {}

  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  // Mostly plain values; now and then a tie-prone integer, a magnitude near
  // the ends of the double range, or a special value.
  double value(double special = 0.02) {
    if (chance(special)) {
      const double extremes[] = {1e-160, -3e-155, 0x1p-511, 0x1.0000000000001p-511, 0x1.fffffffffffffp-512,
                                 0x1p511, 0x1.fffffffffffffp511, 1e155, -1e160, 1e300, 5e-324};
      if (chance(0.5)) return extremes[integer(0, 10)];
      switch (integer(0, 2)) {
        case 0: return fixtures::kNaN;
        case 1: return fixtures::kInf;
        default: return -fixtures::kInf;
      }
    }
    if (chance(0.3)) return integer(0, 3);
    return uniform(-2.0, 2.0);
  }

  double day(double special) {
    if (chance(special)) return chance(0.5) ? fixtures::kNaN : fixtures::kInf;
    if (chance(0.8)) return integer(1, 366);
    return uniform(-400.0, 800.0);
  }

  // Step-pattern matrices of the kind the R side builds: step pattern
  // numbers 1..P in blocks, each block opened by its first element (weight
  // -1), offsets >= 0, whole weights >= 0 on the other elements. With `single_moves`,
  // only the opening element of each pattern moves and pattern 3 moves one
  // row up, as a trace back through the first column needs.
  std::vector<int> steps(bool single_moves) {
    std::vector<std::vector<int>> rows;
    const int patterns = single_moves ? integer(3, 5) : integer(1, 4);
    for (int p = 1; p <= patterns; ++p) {
      int r = integer(0, 2), c = integer(0, 2);
      if (single_moves) {
        if (p == 3) { r = 1; c = 0; }
        if (r == 0 && c == 0) c = 1;
      }
      rows.push_back({p, r, c, -1});
      const int more = integer(0, 2);
      for (int q = 0; q < more; ++q) {
        int rr = integer(0, 2), cc = integer(0, 2);
        if (single_moves) rr = cc = 0;
        rows.push_back({p, rr, cc, integer(0, 3)});
      }
    }
    return fixtures::step_matrix(rows);
  }

  // The three-step shape of the common step patterns, with whole weights,
  // now and then a negative one (anything but the opening mark -1).
  int three_step_weight() {
    const int w = chance(0.1) ? integer(-3, -2) : integer(0, 3);
    return w;
  }
  std::vector<int> three_steps() {
    return fixtures::step_matrix({{1, 1, 1, -1}, {1, 0, 0, three_step_weight()}, {2, 0, 1, -1},
                                  {2, 0, 0, three_step_weight()}, {3, 1, 0, -1},
                                  {3, 0, 0, three_step_weight()}});
  }

  TwdtwCase twdtw_case(bool single_moves, bool tidy) {
    TwdtwCase c;
    c.n = integer(1, 7);
    c.m = integer(1, 12);
    c.k = chance(0.4) ? 2 : integer(1, 4);
    const double special = tidy ? 0.0 : 0.03;
    c.series.resize(static_cast<std::size_t>(c.m) * c.k);
    c.pattern.resize(static_cast<std::size_t>(c.n) * c.k);
    // Days of year, as the R interface passes them; or any day numbers.
    const int day_kind = integer(0, 2);
    auto date = [&]() {
      if (day_kind == 0) return static_cast<double>(integer(1, 366));
      if (day_kind == 1) return static_cast<double>(integer(-40000, 40000));
      return day(special);
    };
    for (int t = 0; t < c.m; ++t) c.series[t] = date();
    for (int p = 0; p < c.n; ++p) c.pattern[p] = date();
    for (std::size_t q = c.m; q < c.series.size(); ++q) c.series[q] = value(special);
    for (std::size_t q = c.n; q < c.pattern.size(); ++q) c.pattern[q] = value(special);
    c.steps = chance(0.05) ? std::vector<int>{} : chance(0.5) ? three_steps() : steps(single_moves);
    const double steepness[] = {0.1, -0.1, 0.0, 1.0, 0.05};
    c.steepness = steepness[integer(0, 4)];
    c.midpoint = chance(0.5) ? integer(0, 200) : uniform(-10.0, 200.0);
    c.window = chance(0.5) ? integer(1, 3) : 0;
    c.leading.resize(c.m);
    for (double& v : c.leading) v = chance(0.6) ? 0.0 : value(special);
    if (!tidy) {
      c.prefill_direction = integer(-2, 3);
      c.prefill_start = integer(0, 2);
    }
    return c;
  }

 private:
  std::mt19937 rng_;
};

#endif
