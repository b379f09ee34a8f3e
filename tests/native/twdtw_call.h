// Runs twdtw_ or its literal model on one case with every output pre-filled,
// so that cells the routine must leave alone are seen to be left alone.
#ifndef ZEMBRIK_TESTS_TWDTW_CALL_H
#define ZEMBRIK_TESTS_TWDTW_CALL_H

#include <vector>

#include "routines.h"
#include "fixtures.h"
#include "literal_model.h"

struct TwdtwCase {
  std::vector<double> series;   // m x k
  std::vector<double> pattern;  // n x k
  int n, m, k;
  std::vector<int> steps;       // K x 4
  double steepness = 0.1, midpoint = 50.0;
  int window = 0;
  std::vector<double> leading;  // m costs of row 1; zeros when empty
  int prefill_direction = 0, prefill_start = 0, prefill_end = 0;
};

struct TwdtwResult {
  std::vector<double> cost;
  std::vector<int> direction, start, ends;
  bool operator==(const TwdtwResult& o) const {
    return fixtures::same_values(cost, o.cost) && direction == o.direction &&
           start == o.start && ends == o.ends;
  }
};

inline TwdtwResult run_twdtw(const TwdtwCase& c, bool literal = false) {
  const std::size_t cells = static_cast<std::size_t>(c.n + 1) * c.m;
  TwdtwResult r{std::vector<double>(cells, -123.0),
                std::vector<int>(cells, c.prefill_direction),
                std::vector<int>(cells, c.prefill_start),
                std::vector<int>(c.m, c.prefill_end)};
  for (int j = 0; j < c.m; ++j) {
    r.cost[static_cast<std::size_t>(j) * (c.n + 1)] = c.leading.empty() ? 0.0 : c.leading[j];
  }
  const int K = static_cast<int>(c.steps.size() / 4);
  const double w[2] = {c.steepness, c.midpoint};
  if (literal) {
    literal_model::twdtw(c.series.data(), c.pattern.data(), r.cost.data(), r.direction.data(),
                         r.start.data(), c.steps.data(), c.n, c.m, c.k, K, w, c.window,
                         r.ends.data());
  } else {
    twdtw_(c.series.data(), c.pattern.data(), r.cost.data(), r.direction.data(), r.start.data(),
           c.steps.data(), &c.n, &c.m, &c.k, &K, w, &c.window, r.ends.data());
  }
  return r;
}

#endif
