// Small shared fixtures of the native tests.
#ifndef ZEMBRIK_TESTS_FIXTURES_H
#define ZEMBRIK_TESTS_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "common/constants.h"

namespace fixtures {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Element-wise identity of the values, to the bit: -0 differs from +0, and
// NaN equals NaN whatever its sign and payload. Which payload an operation
// on two NaN operands keeps is left open by IEEE 754, and the compiler is
// free to commute such an addition (it does, when it vectorises a loop);
// R tells NaNs apart only by the payload of NA, which a single-precision
// local cost cannot carry, and which the library never adds in another
// order than written.
inline bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t q = 0; q < a.size(); ++q) {
    if (a[q] != a[q] && b[q] != b[q]) continue;  // both NaN
    if (bits(a[q]) != bits(b[q])) return false;
  }
  return true;
}

// Element-wise identity of the bit patterns, NaN payloads included.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A step-pattern matrix from its rows (number, row offset, column offset,
// weight), laid out column-major.
inline std::vector<int> step_matrix(const std::vector<std::vector<int>>& rows) {
  const std::size_t K = rows.size();
  std::vector<int> m(K * 4);
  for (std::size_t e = 0; e < K; ++e) {
    for (std::size_t c = 0; c < 4; ++c) m[e + c * K] = rows[e][c];
  }
  return m;
}

// Diagonal weight 2, horizontal and vertical weight 1: the usual six elements.
inline std::vector<int> six_element_steps() {
  return step_matrix({{1, 1, 1, -1}, {1, 0, 0, 2}, {2, 0, 1, -1},
                      {2, 0, 0, 1},  {3, 1, 0, -1}, {3, 0, 0, 1}});
}

}  // namespace fixtures

#endif
