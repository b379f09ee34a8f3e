// Index arithmetic beyond 2^31 elements. The matrices are lazily mapped,
// zero-filled regions (mmap with MAP_NORESERVE): only the pages that a call
// touches cost memory, so a matrix of several billion elements costs a few
// megabytes when the call reads and writes little of it. A 32-bit product
// of row and column would land these reads and writes elsewhere (or fault);
// each test checks results at the far end and that the cells next to them
// were left alone.
//
// The DISABLED_ tests read every element of 16 to 24 GB of mapped zeros
// (seconds of work, page tables of some tens of MB); `make fuzz` runs them
// with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

constexpr std::int64_t kTwoTo31 = std::int64_t{1} << 31;

// Resident memory of this process in MB.
long resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// A zero-filled array that costs memory only where it is touched. With
// `huge_zero_pages`, reads of untouched memory map the huge zero page (for
// arrays that a call reads whole); otherwise huge pages are kept off, so a
// scattered write costs one small page and not two megabytes.
template <typename T>
class LazyArray {
 public:
  LazyArray(std::int64_t count, bool huge_zero_pages = false)
      : bytes_(static_cast<std::size_t>(count) * sizeof(T)) {
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, bytes_, huge_zero_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  LazyArray(const LazyArray&) = delete;
  LazyArray& operator=(const LazyArray&) = delete;
  ~LazyArray() {
    if (data_ != nullptr) munmap(data_, bytes_);
  }
  bool ok() const { return data_ != nullptr; }
  T* data() const { return data_; }
  T& operator[](std::int64_t q) const { return data_[q]; }

 private:
  std::size_t bytes_;
  T* data_ = nullptr;
};

#define SKIP_UNLESS_MAPPED(array) \
  if (!(array).ok()) GTEST_SKIP() << "cannot map " #array " lazily on this machine"

// Column-major offset of (i, j), one-based, in 64 bits.
std::int64_t at(std::int64_t i, std::int64_t j, std::int64_t rows) { return (i - 1) + (j - 1) * rows; }

}  // namespace

// computecost_ without step elements runs the first-column and first-row
// passes alone: the last cell of row 1 lies 2^31 elements into each matrix.
TEST(LargeIndexTest, ComputecostFirstRowEndsBeyondTwoTo31) {
  const int nr = 1 << 20, nc = (1 << 11) + 1, K = 0;
  const std::int64_t cells = std::int64_t{nr} * nc;
  ASSERT_GT(cells, kTwoTo31);
  LazyArray<double> cost(cells);
  LazyArray<int> direction(cells), start(cells);
  SKIP_UNLESS_MAPPED(cost);
  SKIP_UNLESS_MAPPED(direction);
  SKIP_UNLESS_MAPPED(start);
  for (int j = 1; j <= nc; ++j) cost[at(1, j, nr)] = 1.0;
  for (int i = 2; i <= nr; ++i) cost[at(i, 1, nr)] = 0.25;
  const int steps[1] = {0};
  const long before = resident_mb();

  computecost_(cost.data(), direction.data(), start.data(), steps, &nr, &nc, &K);

  EXPECT_EQ(at(1, nc, nr), kTwoTo31);
  EXPECT_EQ(cost[at(1, nc, nr)], static_cast<double>(nc));
  EXPECT_EQ(direction[at(1, nc, nr)], 2);
  EXPECT_EQ(start[at(1, nc, nr)], nc);
  EXPECT_EQ(cost[at(1, nc - 1, nr)], static_cast<double>(nc - 1));
  EXPECT_EQ(cost[at(nr, 1, nr)], 1.0 + 0.25 * (nr - 1));
  EXPECT_EQ(direction[at(nr, 1, nr)], 3);
  EXPECT_EQ(start[at(nr, 1, nr)], 1);
  // Inner cells, and cell (1, 1) of the direction matrix, stay as they were.
  for (std::int64_t i : {std::int64_t{2}, std::int64_t{nr}}) {
    EXPECT_EQ(cost[at(i, nc, nr)], 0.0);
    EXPECT_EQ(direction[at(i, nc, nr)], 0);
    EXPECT_EQ(start[at(i, nc, nr)], 0);
  }
  EXPECT_EQ(direction[0], 0);
  std::printf("[ memory   ] %lld cells per matrix, %ld MB resident after the call (%ld before)\n",
              static_cast<long long>(cells), resident_mb(), before);
}

// tracepath_ reads only the cells along its paths: a direction matrix of
// more than 2^32 cells, walked from its last column.
TEST(LargeIndexTest, TracepathWalksTheLastColumnsOfAHugeMatrix) {
  const int N = 5, M = (1 << 30) + 3;
  const std::int64_t cells = std::int64_t{N} * M;
  ASSERT_GT(cells, 2 * kTwoTo31);
  LazyArray<int> direction(cells);
  SKIP_UNLESS_MAPPED(direction);
  // Step patterns 1 diagonal, 2 left, 3 up; the first column steps up.
  direction[at(5, M, N)] = 1;
  direction[at(4, M - 1, N)] = 2;
  direction[at(4, M - 2, N)] = 3;
  direction[at(3, M - 2, N)] = 1;
  direction[at(2, M - 3, N)] = 1;
  for (int i = 2; i <= N; ++i) direction[at(i, 1, N)] = 3;
  const std::vector<int> steps = fixtures::six_element_steps();
  const std::vector<int> match_ends = {M, 1};
  const int K = 6, E = 2, L = 40, unused = 0;
  std::vector<int> rows(L, -1), columns(L, -1), ends(E + 1, -1);

  tracepath_(direction.data(), steps.data(), match_ends.data(), rows.data(), columns.data(),
             ends.data(), &N, &unused, &K, &E, &L);

  EXPECT_EQ(ends, (std::vector<int>{0, 6, 11}));
  const std::vector<int> want_rows = {5, 4, 4, 3, 2, 1, 5, 4, 3, 2, 1};
  const std::vector<int> want_columns = {M, M - 1, M - 2, M - 2, M - 3, M - 4, 1, 1, 1, 1, 1};
  EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 11), want_rows);
  EXPECT_EQ(std::vector<int>(columns.begin(), columns.begin() + 11), want_columns);
  EXPECT_EQ(rows[11], -1);
  std::printf("[ memory   ] %lld cells, %ld MB resident\n", static_cast<long long>(cells), resident_mb());
}

// bestmatches_ with class numbers up to INT_MAX: the cells of the highest
// classes lie nearly 2^32 elements into the class distance matrix.
TEST(LargeIndexTest, BestmatchesReachesTheHighestClassNumbers) {
  const int C = INT_MAX, NB = 3, N = 2, unused = 0;
  const std::int64_t I = NB - 1;
  LazyArray<double> cells(I * C);
  SKIP_UNLESS_MAPPED(cells);
  for (std::int64_t j = 1; j <= I; ++j) {
    for (std::int64_t c : {std::int64_t{1}, std::int64_t{C} - 2, std::int64_t{C} - 1, std::int64_t{C}}) {
      cells[at(j, c, I)] = fixtures::kInf;
    }
  }
  const std::vector<int> spans = {0, 10, 10, 20}, breaks = {0, 10, 20};
  const std::vector<int> classes = {C, C - 1}, tags = {7, 8};
  const std::vector<double> distances = {1.5, 0.5};
  std::vector<int> results(I * 3, -1);
  std::vector<double> best(I, -1.0);
  const double threshold = 0.5;

  bestmatches_(spans.data(), cells.data(), distances.data(), breaks.data(), classes.data(),
               results.data(), best.data(), tags.data(), &N, &NB, &unused, &threshold);

  EXPECT_GT(at(2, C - 1, I), 2 * kTwoTo31 - 8);
  EXPECT_EQ(cells[at(1, C, I)], 1.5);
  EXPECT_EQ(cells[at(2, C - 1, I)], 0.5);
  EXPECT_EQ(cells[at(1, C - 1, I)], fixtures::kInf);
  EXPECT_EQ(cells[at(2, C, I)], fixtures::kInf);
  EXPECT_EQ(cells[at(1, C - 2, I)], fixtures::kInf);
  EXPECT_EQ(results, (std::vector<int>{C, C - 1, 1, 2, 7, 8}));
  EXPECT_EQ(best, (std::vector<double>{1.5, 0.5}));
  std::printf("[ memory   ] %lld cells, %ld MB resident\n", static_cast<long long>(I * C), resident_mb());
}

// g_ folds every element of a matrix of more than 2^31 elements: the
// elements near its end are folded, zeros are left alone.
TEST(LargeIndexTest, DISABLED_GFoldsAMatrixOfMoreThanTwoTo31Elements) {
  const int rows = 1 << 16, columns = (1 << 15) + 1;
  const std::int64_t count = std::int64_t{rows} * columns;
  ASSERT_GT(count, kTwoTo31);
  LazyArray<double> matrix(count, true);
  SKIP_UNLESS_MAPPED(matrix);
  matrix[count - 1] = 400.0;
  matrix[at(1, columns, rows)] = 200.0;
  matrix[kTwoTo31 - 1] = 367.0;
  const double cycle = 366.0;

  g_(matrix.data(), &rows, &columns, &cycle);

  EXPECT_EQ(matrix[count - 1], 34.0);
  EXPECT_EQ(matrix[at(1, columns, rows)], 166.0);
  EXPECT_EQ(matrix[kTwoTo31 - 1], 1.0);
  EXPECT_EQ(matrix[count - 2], 0.0);
  std::printf("[ memory   ] %lld elements, %ld MB resident\n", static_cast<long long>(count), resident_mb());
}

// twdtw_ with so many attribute columns that the last lies beyond 2^31
// elements of the series matrix: all columns but the last hold zeros, so
// the result must be that of the same alignment with the last column alone.
TEST(LargeIndexTest, DISABLED_TwdtwReadsAttributeColumnsBeyondTwoTo31) {
  const int n = 1, m = 2, k = (1 << 30) + 1;
  const std::int64_t series_cells = std::int64_t{m} * k;
  ASSERT_GT(series_cells, kTwoTo31);
  LazyArray<double> series(series_cells, true), pattern(std::int64_t{n} * k, true);
  SKIP_UNLESS_MAPPED(series);
  SKIP_UNLESS_MAPPED(pattern);
  const std::vector<double> dates = {10.0, 12.0};
  series[at(1, 1, m)] = dates[0];
  series[at(2, 1, m)] = dates[1];
  pattern[at(1, 1, n)] = 10.0;
  series[at(2, k, m)] = 7.0;
  pattern[at(1, k, n)] = 3.0;

  // The same alignment with the last attribute column alone.
  const std::vector<double> small_series = {dates[0], dates[1], 0.0, 7.0}, small_pattern = {10.0, 3.0};
  const int small_k = 2;
  const std::vector<int> steps = fixtures::six_element_steps();
  const int K = 6, window = 0;
  const double weights[2] = {0.1, 50.0};
  const std::size_t cells = static_cast<std::size_t>(n + 1) * m;
  std::vector<double> cost(cells, 0.0), want_cost(cells, 0.0);
  std::vector<int> direction(cells, 0), start(cells, 0), ends(m, 0);
  std::vector<int> want_direction = direction, want_start = start, want_ends = ends;

  twdtw_(series.data(), pattern.data(), cost.data(), direction.data(), start.data(), steps.data(),
         &n, &m, &k, &K, weights, &window, ends.data());
  twdtw_(small_series.data(), small_pattern.data(), want_cost.data(), want_direction.data(),
         want_start.data(), steps.data(), &n, &m, &small_k, &K, weights, &window, want_ends.data());

  EXPECT_TRUE(fixtures::same_bits(cost, want_cost));
  EXPECT_EQ(direction, want_direction);
  EXPECT_EQ(start, want_start);
  EXPECT_EQ(ends, want_ends);
  // The distance 4 of the last column decides the inner cell.
  EXPECT_GT(cost[3], 4.0);
  std::printf("[ memory   ] %lld series cells, %ld MB resident\n", static_cast<long long>(series_cells),
              resident_mb());
}
