// twdtw_ on arrays of exactly the sizes it may touch. Inside the data model
// every output must equal the literal model's to the bit; outside it, a call
// that the library refuses (n or m below 1, a step-pattern matrix with a
// number outside 1..K or a negative offset) must leave every output byte as
// it was, and any other call must stay inside its arrays and give the same
// result when repeated.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "literal_model.h"
#include "routines.h"

namespace {

using fuzz::Bytes;
using fuzz::Exact;

struct Call {
  int n, m, k, K, window;
  double weights[2];
  Exact<double> series, pattern;
  Exact<int> steps;
  Exact<double> cost;
  Exact<int> direction, start, ends;
};

struct Outputs {
  Exact<double> cost;
  Exact<int> direction, start, ends;
  explicit Outputs(const Call& c) : cost(c.cost), direction(c.direction), start(c.start), ends(c.ends) {}
  bool same_bytes(const Outputs& o) const {
    return cost.same_bytes(o.cost) && direction.same_bytes(o.direction) &&
           start.same_bytes(o.start) && ends.same_bytes(o.ends);
  }
  bool same_values(const Outputs& o) const {
    return fuzz::same_values(cost, o.cost) && direction.same_bytes(o.direction) &&
           start.same_bytes(o.start) && ends.same_bytes(o.ends);
  }
};

void run_library(const Call& c, Outputs& out) {
  twdtw_(c.series.data(), c.pattern.data(), out.cost.data(), out.direction.data(),
         out.start.data(), c.steps.data(), &c.n, &c.m, &c.k, &c.K, c.weights, &c.window,
         out.ends.data());
}

double date(Bytes& in, int kind) {
  if (kind == 0) return in.in_range(1, 366);
  if (kind == 1) return in.in_range(-40000, 40000);
  return in.value();
}

// Each step pattern's first element in matrix order is its one opening
// element: the rule on which the literal model's scan relies.
bool opened_first(const Exact<int>& steps, int K) {
  for (int e = 0; e < K; ++e) {
    const int number = steps[e];
    const bool opening = steps[e + 3 * static_cast<std::size_t>(K)] == -1;
    bool first = true;
    for (int f = 0; f < e; ++f) first = first && steps[f] != number;
    if (opening != first) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool inside = in.flag();
  const int n = inside ? in.in_range(1, 8) : in.wild_size(8);
  const int m = inside ? in.in_range(1, 12) : in.wild_size(12);
  const int k = inside ? in.in_range(1, 4) : in.wild_size(5);
  int K = 0;
  Exact<int> steps = inside ? fuzz::model_steps(in, &K) : fuzz::wild_steps(in, K = in.wild_size(12));
  // The dates are read even without attribute columns.
  const int columns = k < 1 ? 1 : k;
  const bool accepted = n >= 1 && m >= 1 && fuzz::steps_within(steps, K, K);
  const std::size_t matrix = accepted ? static_cast<std::size_t>(n + 1) * m : in.in_range(0, 6);

  Call c{n, m, k, K, 0, {0.0, 0.0},
         Exact<double>(m >= 1 ? static_cast<std::size_t>(m) * columns : in.in_range(0, 4)),
         Exact<double>(n >= 1 ? static_cast<std::size_t>(n) * columns : in.in_range(0, 4)),
         steps, Exact<double>(matrix), Exact<int>(matrix), Exact<int>(matrix),
         Exact<int>(m >= 1 ? static_cast<std::size_t>(m) : in.in_range(0, 4))};
  const double steepness[] = {0.1, -0.1, 0.0, 1.0, 0.05};
  c.weights[0] = in.chance(200) ? steepness[in.byte() % 5] : in.value();
  c.weights[1] = in.chance(160) ? in.in_range(0, 200) : in.value();
  c.window = in.chance(128) ? 0 : in.chance(200) ? in.in_range(1, 3) : in.wild_int();

  const int kind = in.in_range(0, 2);
  for (int t = 0; t < m; ++t) c.series[t] = date(in, kind);
  for (int p = 0; p < n; ++p) c.pattern[p] = date(in, kind);
  for (std::size_t q = m > 0 ? m : 0; q < c.series.size(); ++q) c.series[q] = in.value();
  for (std::size_t q = n > 0 ? n : 0; q < c.pattern.size(); ++q) c.pattern[q] = in.value();

  if (accepted) {
    // Cells that the call writes start from one fill each, so that a cell
    // left alone is seen to be left alone; the leading row is the caller's.
    const double fill = in.value();
    const int direction_fill = in.in_range(-2, 3), start_fill = in.in_range(0, 2);
    const int end_fill = in.in_range(-1, 2);
    for (std::size_t q = 0; q < matrix; ++q) {
      c.cost[q] = q % (n + 1) == 0 ? (in.chance(150) ? 0.0 : in.value()) : fill;
      c.direction[q] = direction_fill;
      c.start[q] = start_fill;
    }
    for (int j = 0; j < m; ++j) c.ends[j] = end_fill;
  } else {
    fuzz::fill_raw(c.cost, in);
    fuzz::fill_raw(c.direction, in);
    fuzz::fill_raw(c.start, in);
    fuzz::fill_raw(c.ends, in);
  }

  const Exact<double> series_before(c.series), pattern_before(c.pattern);
  const Exact<int> steps_before(c.steps);
  const double weights_before[2] = {c.weights[0], c.weights[1]};
  const Outputs before(c);
  Outputs library(c);
  run_library(c, library);
  FUZZ_CHECK(c.series.same_bytes(series_before) && c.pattern.same_bytes(pattern_before) &&
                 c.steps.same_bytes(steps_before) &&
                 std::memcmp(weights_before, c.weights, sizeof c.weights) == 0,
             "twdtw_ changed an input argument");

  if (!accepted) {
    FUZZ_CHECK(library.same_bytes(before), "a refused twdtw_ call wrote to an output");
    return 0;
  }
  if (opened_first(c.steps, K)) {
    Outputs model(c);
    literal_model::twdtw(c.series.data(), c.pattern.data(), model.cost.data(),
                         model.direction.data(), model.start.data(), c.steps.data(), n, m, k, K,
                         c.weights, c.window, model.ends.data());
    FUZZ_CHECK(library.same_values(model), "twdtw_ differs from the literal model");
    return 0;
  }
  // Outside the step-pattern format there is no model to compare with: the
  // leading row and direction(1, 1) stay the caller's, and a second call on
  // the same inputs gives the same result.
  for (int j = 0; j < m; ++j) {
    const std::size_t q = static_cast<std::size_t>(j) * (n + 1);
    FUZZ_CHECK(std::memcmp(&library.cost[q], &before.cost[q], sizeof(double)) == 0,
               "twdtw_ wrote into the leading row of the cost matrix");
  }
  FUZZ_CHECK(library.direction[0] == before.direction[0], "twdtw_ wrote direction(1, 1)");
  FUZZ_CHECK(library.start[0] == 1, "twdtw_ left start(1, 1) unset");
  Outputs again(c);
  run_library(c, again);
  FUZZ_CHECK(again.same_bytes(library), "twdtw_ gave another result for the same inputs");
  return 0;
}
