// Small shared fixtures of the native tests.
#ifndef ZEMBRIK_TESTS_FIXTURES_H
#define ZEMBRIK_TESTS_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace fixtures {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMask = 3.4028234663852886e38;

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

// Element-wise identity of the bit patterns, so that NaN equals NaN and
// -0 differs from +0.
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
