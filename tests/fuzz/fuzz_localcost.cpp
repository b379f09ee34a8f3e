// The local-cost routines g_, distance_ and ellapsed_, each against the
// rule written out operation by operation. g_ with zero or negative rows or
// columns must leave its matrix as it was; distance_ with fewer than two
// columns must read neither matrix (they are given no bytes then).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "routines.h"

namespace {

using fuzz::Bytes;
using fuzz::Exact;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || same_bits(a, b); }

double folded(double x) {
  double r = std::sqrt(x * x);
  if (r > 183.0) r = std::fabs(366.0 - r);
  return r;
}

void check_ellapsed(Bytes& in) {
  const double x = in.value();
  double value = x;
  const double returned = ellapsed_(&value);
  FUZZ_CHECK(same_bits(returned, value), "ellapsed_ returned another value than it wrote");
  FUZZ_CHECK(same_value(value, folded(x)), "ellapsed_ differs from the fold");
}

void check_g(Bytes& in) {
  const bool inside = in.flag();
  const int rows = inside ? in.in_range(1, 8) : in.wild_int();
  const int columns = inside ? in.in_range(1, 8) : in.wild_int();
  const bool folds = rows >= 1 && columns >= 1;
  // Outside the data model only sizes that g_ refuses can be tried: any
  // other pair with a large count would need its whole matrix.
  if (!inside && folds && static_cast<std::int64_t>(rows) * columns > 64) return;
  const double cycles[] = {366.0, -366.0, 365.0, 0.0, 1.0, fuzz::kNaN, fuzz::kInf};
  const double cycle = in.chance(200) ? cycles[in.byte() % 7] : in.value();
  Exact<double> matrix(fuzz::cells(rows, columns, in));
  fuzz::fill_values(matrix, in);
  const Exact<double> before(matrix);
  g_(matrix.data(), &rows, &columns, &cycle);
  if (!folds) {
    FUZZ_CHECK(matrix.same_bytes(before), "g_ without rows or columns wrote");
    return;
  }
  const double half = 0.5 * cycle;
  for (std::size_t q = 0; q < matrix.size(); ++q) {
    const double x = before[q];
    const double expected = x > half ? std::fabs(cycle - x) : x;
    FUZZ_CHECK(same_bits(matrix[q], expected), "g_ differs from the fold");
  }
}

void check_distance(Bytes& in) {
  const bool inside = in.flag();
  const int rows_a = in.in_range(1, 6), rows_b = in.in_range(1, 6);
  const int k = inside ? in.in_range(1, 5) : in.wild_size(5);
  const int i = inside || k >= 2 ? in.in_range(1, rows_a) : in.wild_int();
  const int j = inside || k >= 2 ? in.in_range(1, rows_b) : in.wild_int();
  // Below two columns nothing is read, so the matrices get no bytes.
  Exact<double> a(k >= 2 ? static_cast<std::size_t>(rows_a) * k : 0);
  Exact<double> b(k >= 2 ? static_cast<std::size_t>(rows_b) * k : 0);
  fuzz::fill_values(a, in);
  fuzz::fill_values(b, in);
  double weights[2] = {in.chance(128) ? 0.1 : in.value(), in.chance(128) ? 50.0 : in.value()};
  const double elapsed = in.value();
  const double weights_before[2] = {weights[0], weights[1]};
  const Exact<double> a_before(a), b_before(b);

  const float got = distance_(a.data(), b.data(), &rows_a, &rows_b, &k, &i, &j, weights, &elapsed);

  double sum = 0.0;
  for (int c = 2; c <= k; ++c) {
    const double diff = a[(i - 1) + static_cast<std::size_t>(c - 1) * rows_a] -
                        b[(j - 1) + static_cast<std::size_t>(c - 1) * rows_b];
    sum = sum + diff * diff;
  }
  const double d = k < 2 ? 0.0 : std::sqrt(sum);
  const double z = (elapsed - weights[1]) * weights[0];
  const double weight = 1.0 / (std::exp(z) + 1.0);
  const float expected = static_cast<float>(weight + d);
  FUZZ_CHECK((std::isnan(got) && std::isnan(expected)) || std::memcmp(&got, &expected, sizeof got) == 0,
             "distance_ differs from the rule");
  FUZZ_CHECK(a.same_bytes(a_before) && b.same_bytes(b_before) &&
                 std::memcmp(weights, weights_before, sizeof weights) == 0,
             "distance_ changed an argument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  switch (in.byte() % 3) {
    case 0: check_ellapsed(in); break;
    case 1: check_g(in); break;
    default: check_distance(in); break;
  }
  return 0;
}
