// computecost_ on arrays of exactly the sizes it may touch. Inside the data
// model every output must equal the literal model's to the bit; a call that
// the library refuses (nr or nc below 1, a step-pattern matrix with a number
// outside 1..K or a negative offset) must leave every output byte as it was;
// any other call must stay inside its arrays and repeat its result.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "literal_model.h"
#include "routines.h"

namespace {

using fuzz::Bytes;
using fuzz::Exact;

struct Matrices {
  Exact<double> cost;
  Exact<int> direction, start;
  bool same_bytes(const Matrices& o) const {
    return cost.same_bytes(o.cost) && direction.same_bytes(o.direction) && start.same_bytes(o.start);
  }
  bool same_values(const Matrices& o) const {
    return fuzz::same_values(cost, o.cost) && direction.same_bytes(o.direction) &&
           start.same_bytes(o.start);
  }
};

bool opened_first(const Exact<int>& steps, int K) {
  for (int e = 0; e < K; ++e) {
    bool first = true;
    for (int f = 0; f < e; ++f) first = first && steps[f] != steps[e];
    if ((steps[e + 3 * static_cast<std::size_t>(K)] == -1) != first) return false;
  }
  return true;
}

// Local costs as the fuzzer likes them: values of the common kind, and
// sums at and around the ceiling 2^31.
double local_cost(Bytes& in) {
  const std::uint8_t kind = in.byte();
  if (kind < 16) return 2147483648.0 * in.in_range(0, 2);
  if (kind < 24) return in.chance(128) ? 2147483647.0 : 1073741824.0;
  return in.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool inside = in.flag();
  const int nr = inside ? in.in_range(1, 10) : in.wild_size(10);
  const int nc = inside ? in.in_range(1, 12) : in.wild_size(12);
  int K = 0;
  const Exact<int> steps =
      inside ? fuzz::model_steps(in, &K) : fuzz::wild_steps(in, K = in.wild_size(12));
  const bool accepted = nr >= 1 && nc >= 1 && fuzz::steps_within(steps, K, K);
  const std::size_t cells = accepted ? static_cast<std::size_t>(nr) * nc : in.in_range(0, 6);

  Matrices before{Exact<double>(cells), Exact<int>(cells), Exact<int>(cells)};
  if (accepted) {
    const int direction_fill = in.in_range(-2, 3), start_fill = in.in_range(0, 2);
    for (std::size_t q = 0; q < cells; ++q) {
      before.cost[q] = local_cost(in);
      before.direction[q] = in.chance(230) ? direction_fill : in.wild_int();
      before.start[q] = in.chance(230) ? start_fill : in.wild_int();
    }
  } else {
    fuzz::fill_raw(before.cost, in);
    fuzz::fill_raw(before.direction, in);
    fuzz::fill_raw(before.start, in);
  }

  const Exact<int> steps_before(steps);
  Matrices library = before;
  computecost_(library.cost.data(), library.direction.data(), library.start.data(), steps.data(),
               &nr, &nc, &K);
  FUZZ_CHECK(steps.same_bytes(steps_before), "computecost_ changed the step-pattern matrix");

  if (!accepted) {
    FUZZ_CHECK(library.same_bytes(before), "a refused computecost_ call wrote to an output");
    return 0;
  }
  if (opened_first(steps, K)) {
    Matrices model = before;
    literal_model::computecost(model.cost.data(), model.direction.data(), model.start.data(),
                               steps.data(), nr, nc, K);
    FUZZ_CHECK(library.same_values(model), "computecost_ differs from the literal model");
    return 0;
  }
  // Outside the step-pattern format: cell (1, 1) keeps its cost and
  // direction, and a second call gives the same result.
  FUZZ_CHECK(std::memcmp(&library.cost[0], &before.cost[0], sizeof(double)) == 0 &&
                 library.direction[0] == before.direction[0] && library.start[0] == 1,
             "computecost_ changed cell (1, 1)");
  Matrices again = before;
  computecost_(again.cost.data(), again.direction.data(), again.start.data(), steps.data(), &nr,
               &nc, &K);
  FUZZ_CHECK(again.same_bytes(library), "computecost_ gave another result for the same inputs");
  return 0;
}
