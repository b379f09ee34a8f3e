// Every scratch allocation of every routine made to fail in turn. This test
// executable replaces the global allocation functions with ones that count
// the allocations made while a routine runs and refuse the k-th (the nothrow
// forms return null, the others throw std::bad_alloc); the library itself is
// the one that the package builds. A routine has no error channel: when its
// scratch cannot be had it must return having written nothing, let no
// exception out, and release whatever it had taken.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

// The hook: armed only around the routine under test.
struct AllocationHook {
  bool armed = false;
  long fail_at = 0;  // 0: none fails
  long count = 0;    // allocations seen while armed
  long live = 0;     // allocations not yet released
  bool failed = false;
};
AllocationHook hook;

void* allocate(std::size_t size, bool nothrow) {
  if (hook.armed) {
    ++hook.count;
    if (hook.count == hook.fail_at) {
      hook.failed = true;
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (hook.armed) ++hook.live;
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (hook.armed) --hook.live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

// Bytes of every output of one call.
using Outputs = std::vector<unsigned char>;

template <typename T>
void append(Outputs& out, const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  out.insert(out.end(), p, p + v.size() * sizeof(T));
}

// One routine call on fresh, pre-filled arrays; `call` runs the routine and
// is the only part under the hook.
struct Case {
  std::string name;
  std::function<Outputs(const std::function<void(const std::function<void()>&)>& under_hook)> run;
};

struct Result {
  Outputs outputs;
  long allocations;
  long live;
  bool failed;
  bool threw;
};

Result run_case(const Case& c, long fail_at) {
  Result r{{}, 0, 0, false, false};
  r.outputs = c.run([&](const std::function<void()>& call) {
    if (fail_at < 0) return;  // the arrays as they were before any call
    hook = AllocationHook{true, fail_at, 0, 0, false};
    try {
      call();
    } catch (...) {
      r.threw = true;
    }
    r.allocations = hook.count;
    r.live = hook.live;
    r.failed = hook.failed;
    hook.armed = false;
  });
  return r;
}

// Series with dates from `day`, attributes from a fixed pattern.
std::vector<double> series_matrix(int rows, int k, const std::function<double(int)>& day) {
  std::vector<double> m(static_cast<std::size_t>(rows) * k);
  for (int r = 0; r < rows; ++r) {
    m[r] = day(r);
    for (int c = 1; c < k; ++c) m[r + static_cast<std::size_t>(c) * rows] = ((r * 7 + c * 3) % 11) / 4.0;
  }
  return m;
}

Case twdtw_case(const std::string& name, std::vector<int> steps, int n, int m, int k,
                std::function<double(int)> series_day, std::function<double(int)> pattern_day,
                int window) {
  return Case{name, [=](const auto& under_hook) {
    const std::vector<double> series = series_matrix(m, k, series_day);
    const std::vector<double> pattern = series_matrix(n, k, pattern_day);
    const std::size_t cells = static_cast<std::size_t>(n + 1) * m;
    std::vector<double> cost(cells, -1.5);
    for (int j = 0; j < m; ++j) cost[static_cast<std::size_t>(j) * (n + 1)] = 0.0;
    std::vector<int> direction(cells, 7), start(cells, 9), ends(m, -4);
    const int K = static_cast<int>(steps.size() / 4);
    const double weights[2] = {0.1, 50.0};
    under_hook([&] {
      twdtw_(series.data(), pattern.data(), cost.data(), direction.data(), start.data(),
             steps.data(), &n, &m, &k, &K, weights, &window, ends.data());
    });
    Outputs out;
    append(out, cost);
    append(out, direction);
    append(out, start);
    append(out, ends);
    return out;
  }};
}

Case computecost_case(const std::string& name, std::vector<int> steps, int nr, int nc) {
  return Case{name, [=](const auto& under_hook) {
    std::vector<double> cost(static_cast<std::size_t>(nr) * nc);
    for (std::size_t q = 0; q < cost.size(); ++q) cost[q] = (q * 5 % 7) / 2.0;
    std::vector<int> direction(cost.size(), 7), start(cost.size(), 9);
    const int K = static_cast<int>(steps.size() / 4);
    under_hook([&] {
      computecost_(cost.data(), direction.data(), start.data(), steps.data(), &nr, &nc, &K);
    });
    Outputs out;
    append(out, cost);
    append(out, direction);
    append(out, start);
    return out;
  }};
}

Case tracepath_case() {
  return Case{"tracepath_", [](const auto& under_hook) {
    // Direction matrix of 4 rows and 5 columns: diagonal steps, the first
    // column and row 1 as twdtw_ leaves them.
    const int N = 4, M = 5;
    std::vector<int> direction(N * M, 1);
    for (int i = 0; i < N; ++i) direction[i] = 3;
    for (int j = 0; j < M; ++j) direction[j * N] = 2;
    const std::vector<int> steps = fixtures::six_element_steps();
    const std::vector<int> match_ends = {5, 4, 2};
    const int K = static_cast<int>(steps.size() / 4), E = 3, L = 40, unused = 0;
    std::vector<int> rows(L, -3), columns(L, -3), ends(E + 1, -3);
    under_hook([&] {
      tracepath_(direction.data(), steps.data(), match_ends.data(), rows.data(), columns.data(),
                 ends.data(), &N, &unused, &K, &E, &L);
    });
    Outputs out;
    append(out, rows);
    append(out, columns);
    append(out, ends);
    return out;
  }};
}

std::vector<int> five_step_pattern() {
  // Not the three-step shape: the general cell update.
  return fixtures::step_matrix({{1, 1, 1, -1}, {1, 0, 0, 2}, {2, 0, 1, -1}, {2, 0, 0, 1},
                                {3, 1, 0, -1}, {3, 0, 0, 1}, {4, 2, 1, -1}, {4, 0, 0, 3}});
}

std::vector<Case> cases_with_scratch() {
  const auto day_of_year = [](int r) { return 1.0 + (r * 37) % 366; };
  // Series days 30000 apart over 40 pattern rows: too many weight columns
  // to cache, though few enough days for the table of weights.
  const auto spread_series_days = [](int r) { return r * 6000.0; };
  const auto spread_pattern_days = [](int r) { return r * 700.0; };
  const auto fractional_days = [](int r) { return 0.5 + r * 40.25; };
  return {
      twdtw_case("twdtw_, general step patterns", five_step_pattern(), 4, 6, 3, day_of_year,
                 day_of_year, 0),
      twdtw_case("twdtw_, three steps, days of the year", fixtures::six_element_steps(), 5, 8, 3,
                 day_of_year, day_of_year, 1),
      twdtw_case("twdtw_, three steps, whole days too far apart to cache", fixtures::six_element_steps(),
                 40, 6, 2, spread_series_days, spread_pattern_days, 0),
      twdtw_case("twdtw_, three steps, fractional days", fixtures::six_element_steps(), 4, 6, 4,
                 fractional_days, fractional_days, 1),
      computecost_case("computecost_, general step patterns", five_step_pattern(), 5, 6),
      computecost_case("computecost_, three steps", fixtures::six_element_steps(), 5, 6),
      tracepath_case(),
  };
}

}  // namespace

TEST(ScratchFailureTest, EveryFailedAllocationLeavesTheOutputsUntouched) {
  for (const Case& c : cases_with_scratch()) {
    SCOPED_TRACE(c.name);
    const Result untouched = run_case(c, -1);
    const Result whole = run_case(c, 0);
    ASSERT_FALSE(whole.threw);
    ASSERT_EQ(whole.live, 0) << "scratch not released";
    ASSERT_GT(whole.allocations, 0);
    ASSERT_NE(whole.outputs, untouched.outputs) << "the call writes nothing even with its scratch";
    for (long k = 1; k <= whole.allocations; ++k) {
      const Result r = run_case(c, k);
      ASSERT_TRUE(r.failed) << "allocation " << k << " was not made";
      EXPECT_FALSE(r.threw) << "allocation " << k << ": an exception left the routine";
      EXPECT_EQ(r.live, 0) << "allocation " << k << ": scratch not released";
      EXPECT_EQ(r.outputs, untouched.outputs) << "allocation " << k << " failed, and yet outputs changed";
    }
    // Stateless: after the failures, a call with its scratch gives the same.
    EXPECT_EQ(run_case(c, 0).outputs, whole.outputs);
    std::printf("[ coverage ] %s: %ld allocations, each failed in turn\n", c.name.c_str(),
                whole.allocations);
  }
}

TEST(ScratchFailureTest, RoutinesWithoutScratchAllocateNothing) {
  std::vector<double> matrix = {1.0, 200.0, 400.0, -5.0};
  const int rows = 2, columns = 2;
  const double cycle = 366.0;
  double days = 400.0;
  const std::vector<double> a = {1.0, 2.0, 3.0}, b = {4.0, 5.0, 6.0};
  const int one = 1, k = 3;
  const double weights[2] = {0.1, 50.0};
  // The worked example of the best matches: two intervals, four matches.
  const std::vector<int> spans = {0, 4, 10, 2, 6, 16, 20, 9}, breaks = {0, 10, 20};
  const std::vector<int> classes = {2, 1, 2, 1}, tags = {11, 12, 13, 14};
  const std::vector<double> distances = {3.0, 2.0, 1.0, 2.0};
  std::vector<double> cells(4, fixtures::kInf), best(2, -1.0);
  std::vector<int> results(6, -1);
  const int N = 4, NB = 3, unused = 0;
  const double threshold = 0.5;
  hook = AllocationHook{true, 1, 0, 0, false};
  g_(matrix.data(), &rows, &columns, &cycle);
  ellapsed_(&days);
  distance_(a.data(), b.data(), &one, &one, &k, &one, &one, weights, &days);
  bestmatches_(spans.data(), cells.data(), distances.data(), breaks.data(), classes.data(),
               results.data(), best.data(), tags.data(), &N, &NB, &unused, &threshold);
  hook.armed = false;
  EXPECT_EQ(hook.count, 0);
  EXPECT_EQ(results, (std::vector<int>{1, 2, 2, 3, 12, 13}));
}
