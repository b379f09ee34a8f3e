// What every fuzz target shares: a reader that turns the fuzzer's bytes into
// sizes and values, arrays on the heap of exactly the size that a routine may
// touch (each its own allocation, so that AddressSanitizer sees the first
// element past either end), and the checks, which abort with a message so
// that the fuzzer keeps the input.
#ifndef ZEMBRIK_FUZZ_SUPPORT_H
#define ZEMBRIK_FUZZ_SUPPORT_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzz {

#define FUZZ_CHECK(condition, what)                                                    \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                        \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads the input front to back; once it is used up every read gives 0, so
// that every input, however short, decodes to one call.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int q = 0; q < 4; ++q) v = (v << 8) | byte();
    return v;
  }
  std::uint64_t u64() { return (static_cast<std::uint64_t>(u32()) << 32) | u32(); }
  bool flag() { return byte() & 1; }
  bool chance(int in_256) { return byte() < in_256; }

  // A whole number in lo..hi; small ranges take one byte.
  int in_range(int lo, int hi) {
    const std::int64_t span = static_cast<std::int64_t>(hi) - lo + 1;
    const std::uint64_t v = span <= 256 ? byte() : u32();
    return static_cast<int>(lo + static_cast<std::int64_t>(v % static_cast<std::uint64_t>(span)));
  }

  // A size or count as a caller outside the data model might pass it.
  int wild_int() {
    static const int kEdges[] = {INT_MIN, INT_MIN + 1, -65536, -2, -1, 0, 1, 2, 3,
                                 INT_MAX - 1, INT_MAX};
    const std::uint8_t kind = byte();
    if (kind < 96) return kEdges[kind % (sizeof kEdges / sizeof kEdges[0])];
    if (kind < 224) return in_range(-8, 12);
    return static_cast<int>(u32());
  }

  // A size that the harness can allocate for: the edges at and below 0, or
  // 1..largest.
  int wild_size(int largest) {
    const int v = wild_int();
    return v <= 0 ? v : 1 + (v - 1) % largest;
  }

  // A double: mostly small whole numbers (ties) and short fractions, now and
  // then a value at the ends of the range or a special one, or any bits.
  double value() {
    static const double kSpecial[] = {kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, 0x1p-511,
                                      0x1.fffffffffffffp-512, 1e-160, 0x1p511, 1e155, 1e300,
                                      -1e300, 2147483648.0, 3.4028234663852886e38,
                                      std::numeric_limits<double>::max()};
    const std::uint8_t kind = byte();
    if (kind < 96) return static_cast<double>(kind % 4);
    if (kind < 176) return (static_cast<int>(byte()) - 128) / 16.0;
    if (kind < 240) return kSpecial[byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    double v;
    const std::uint64_t b = u64();
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// An array of exactly `count` elements in an allocation of its own; a count
// of 0 gives an allocation of no bytes, of which every read is an overrun.
template <typename T>
class Exact {
 public:
  explicit Exact(std::size_t count)
      : data_(static_cast<T*>(std::malloc(count * sizeof(T)))), count_(count) {
    FUZZ_CHECK(data_ != nullptr || count == 0, "allocation of the arguments");
  }
  Exact(const Exact& other) : Exact(other.count_) {
    if (count_ > 0) std::memcpy(data_, other.data_, count_ * sizeof(T));
  }
  Exact& operator=(const Exact&) = delete;
  ~Exact() { std::free(data_); }

  T* data() const { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t q) const { return data_[q]; }

  // Identical bytes: what a refused call, or an input argument, must keep.
  bool same_bytes(const Exact& other) const {
    return count_ == other.count_ &&
           (count_ == 0 || std::memcmp(data_, other.data_, count_ * sizeof(T)) == 0);
  }

 private:
  T* data_;
  std::size_t count_;
};

// Identical values: the bits of every element agree, save that any NaN
// equals any NaN (which payload survives an operation on two NaNs is not
// fixed, and a vectorised sum may commute its operands).
inline bool same_values(const Exact<double>& a, const Exact<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t q = 0; q < a.size(); ++q) {
    if (std::isnan(a[q]) && std::isnan(b[q])) continue;
    if (std::memcmp(&a[q], &b[q], sizeof(double)) != 0) return false;
  }
  return true;
}

template <typename T>
void fill_int(Exact<T>& a, Bytes& in, int lo, int hi) {
  for (std::size_t q = 0; q < a.size(); ++q) a[q] = in.in_range(lo, hi);
}
inline void fill_values(Exact<double>& a, Bytes& in) {
  for (std::size_t q = 0; q < a.size(); ++q) a[q] = in.value();
}
// Raw bytes, for the contents that a refused call must leave alone.
template <typename T>
void fill_raw(Exact<T>& a, Bytes& in) {
  auto* p = reinterpret_cast<unsigned char*>(a.data());
  for (std::size_t q = 0; q < a.size() * sizeof(T); ++q) p[q] = in.byte();
}

// Elements of an r x c matrix when both are at least 1, else the small
// nominal size that a caller outside the data model might have allocated.
inline std::size_t cells(int r, int c, Bytes& in) {
  if (r >= 1 && c >= 1) return static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
  return in.in_range(0, 6);
}

// A step-pattern matrix of the kind the routines accept: rows of (step
// pattern number, row offset, column offset, weight), numbers 1..P in
// blocks, each block opened by its first element (weight -1), offsets 0..2,
// other whole weights (-3..3 but -1) on the other elements; with
// `three_step` the usual six-element shape with random whole weights.
struct StepMatrix {
  int K;
  int P;
};
inline StepMatrix step_shape(Bytes& in, int* rows, int capacity) {
  // rows: capacity x 4 in row order (number, row offset, column offset, weight).
  int K = 0;
  const int patterns = in.in_range(1, 4);
  for (int p = 1; p <= patterns && K < capacity; ++p) {
    const int more = in.in_range(0, 2);
    int* r = rows + 4 * K++;
    r[0] = p;
    r[1] = in.in_range(0, 2);
    r[2] = in.in_range(0, 2);
    r[3] = -1;
    for (int q = 0; q < more && K < capacity; ++q) {
      r = rows + 4 * K++;
      r[0] = p;
      r[1] = in.in_range(0, 2);
      r[2] = in.in_range(0, 2);
      r[3] = in.in_range(-3, 3);
      if (r[3] == -1) r[3] = 1;  // one opening element per step pattern
    }
  }
  return StepMatrix{K, patterns};
}

// Column-major K x 4 from rows in row order.
inline void lay_out_steps(const int* rows, int K, Exact<int>& steps) {
  for (int e = 0; e < K; ++e) {
    for (int c = 0; c < 4; ++c) steps[e + static_cast<std::size_t>(c) * K] = rows[4 * e + c];
  }
}

// A step-pattern matrix that the routines accept: the six-element shape half the time
// (the library's fast path), random blocks otherwise, K = 0 now and then.
inline Exact<int> model_steps(Bytes& in, int* K_out) {
  int rows[4 * 12];
  int K = 0;
  const std::uint8_t kind = in.byte();
  if (kind < 12) {
    K = 0;
  } else if (kind < 140) {
    const int shape[6][3] = {{1, 1, 1}, {1, 0, 0}, {2, 0, 1}, {2, 0, 0}, {3, 1, 0}, {3, 0, 0}};
    K = 6;
    for (int e = 0; e < 6; ++e) {
      rows[4 * e] = shape[e][0];
      rows[4 * e + 1] = shape[e][1];
      rows[4 * e + 2] = shape[e][2];
      rows[4 * e + 3] = e % 2 == 0 ? -1 : in.in_range(-3, 3);
      if (e % 2 == 1 && rows[4 * e + 3] == -1) rows[4 * e + 3] = 1;
    }
  } else {
    K = step_shape(in, rows, 12).K;
  }
  Exact<int> steps(4 * static_cast<std::size_t>(K));
  lay_out_steps(rows, K, steps);
  *K_out = K;
  return steps;
}

// Whether the library's guard takes a step-pattern matrix: every number in
// 1..highest and every offset non-negative.
inline bool steps_within(const Exact<int>& steps, int K, int highest) {
  for (int e = 0; e < K; ++e) {
    const int number = steps[e], r = steps[e + static_cast<std::size_t>(K)],
              c = steps[e + 2 * static_cast<std::size_t>(K)];
    if (number < 1 || number > highest || r < 0 || c < 0) return false;
  }
  return true;
}

// A step-pattern matrix as a caller outside the data model might pass it:
// K rows of any numbers, offsets and weights, or an in-format one.
inline Exact<int> wild_steps(Bytes& in, int K) {
  Exact<int> steps(K > 0 ? 4 * static_cast<std::size_t>(K) : 0);
  for (int e = 0; e < K; ++e) {
    const bool tidy = in.chance(160);
    steps[e] = tidy ? in.in_range(1, K) : in.wild_int();
    steps[e + static_cast<std::size_t>(K)] = tidy ? in.in_range(0, 3) : in.wild_int();
    steps[e + 2 * static_cast<std::size_t>(K)] = tidy ? in.in_range(0, 3) : in.wild_int();
    steps[e + 3 * static_cast<std::size_t>(K)] = in.chance(100) ? -1 : in.wild_int();
  }
  return steps;
}

}  // namespace fuzz

#endif
