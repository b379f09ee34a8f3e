// Times the native routines against the straightforward path (the literal
// model) and, for twdtw, against the memory floor: a plain loop that only
// writes each cell's double and two int32 values. Prints markdown tables of
// the best of several runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "literal_model.h"
#include "routines.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best wall time of `runs` calls, in seconds.
double best_of(int runs, const std::function<void()>& work) {
  // Starts above any real time, so the first call sets it. At least one call is needed for a
  // meaningful result, which is why callers that divide their run count wrap it in std::max(1,
  // ...).
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    work();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

// Fewer repeats as the work grows: 24 x 230 = 5520 cells gets 4000 runs, 51 x 20000 = 1.02 million
// gets 60, and 201 x 100000 = 20.1 million gets 5.
int runs_for(double cells) { return cells > 5e6 ? 5 : cells > 1e5 ? 60 : 4000; }

// Six elements by four columns, stored column by column: the first six values are step pattern
// numbers, the last six weights, the offsets between. Each step pattern opens with its origin
// (weight -1) and closes with the cell itself (offsets 0, 0). The diagonal one counts the local
// cost twice, the two that move along one axis count it once.
const std::vector<int> kSixSteps = {1, 1, 2, 2, 3, 3, 1, 0, 0, 0, 1, 0,
                                    1, 0, 1, 0, 0, 0, -1, 2, -1, 1, -1, 1};

// A pixel observed every 16 days, as days of year, with two attributes; a
// pattern of one season every 16 days.
struct Inputs {
  int n, m, k = 3;
  std::vector<double> series, pattern;
  // The fixed seed gives the same numbers in each run of the program, so tables stay comparable.
  // Both matrices are column-major with the day of year in the first column.
  Inputs(int n_, int m_) : n(n_), m(m_), series(3L * m_), pattern(3L * n_) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int t = 0; t < m; ++t) {
      // Wraps at the year's end: t = 22 gives day 353, t = 23 gives 368 % 365 + 1 = 4.
      series[t] = 1 + (16L * t) % 365;
      series[m + t] = u(rng);
      series[2L * m + t] = u(rng);
    }
    for (int p = 0; p < n; ++p) {
      // The factor 23 / n spreads the rows over about a year whatever n is. With n = 23 the rows
      // are 16 days apart and the last is day 353; with n = 50 the last is 18032 / 50 + 1 = 361.
      // Multiplying before dividing keeps the integer rounding below one day.
      pattern[p] = 1 + (16L * p * 23 / std::max(n, 1)) % 365;
      pattern[n + p] = u(rng);
      pattern[2L * n + p] = u(rng);
    }
  }
};

struct Outputs {
  std::vector<double> cost;
  std::vector<int> direction, start, ends;
  // The extra row is the leading row of zeros that paths start from. The 1L makes the size
  // arithmetic long.
  Outputs(int n, int m)
      : cost((n + 1L) * m, 0.0), direction((n + 1L) * m, 0), start((n + 1L) * m, 0), ends(m, 0) {}
  void reset(int m, int n) {
    for (long j = 0; j < m; ++j) cost[j * (n + 1L)] = 0.0;
  }
};

// Walks the cells in storage order, column by column, so the time is that of sequential writes
// with almost no arithmetic.
void memory_floor(Outputs& o, int n, int m) {
  const long rows = n + 1L;
  for (long j = 0; j < m; ++j) {
    double* c = &o.cost[j * rows];
    int* d = &o.direction[j * rows];
    int* s = &o.start[j * rows];
    for (long i = 0; i < rows; ++i) {
      c[i] = static_cast<double>(i + j);
      d[i] = static_cast<int>(i);
      s[i] = static_cast<int>(j);
    }
  }
}

bool same(const Outputs& a, const Outputs& b) {
  // Compares bits rather than values: equal NaN patterns count as the same, while 0.0 and -0.0
  // count as different.
  return std::memcmp(a.cost.data(), b.cost.data(), a.cost.size() * sizeof(double)) == 0 &&
         a.direction == b.direction && a.start == b.start && a.ends == b.ends;
}

void bench_twdtw() {
  std::printf("\n### twdtw_ (k = 3, six-element step pattern), ns per cell\n\n");
  std::printf("| size | window | straightforward | library | memory floor | speed-up | library / floor |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  const int sizes[][2] = {{23, 230}, {50, 20000}, {200, 100000}};
  for (const auto& size : sizes) {
    const int n = size[0], m = size[1];
    const Inputs in(n, m);
    for (int window = 0; window <= 1; ++window) {
      const double w[2] = {-0.1, 50.0};
      const int K = 6;
      const double cells = (n + 1.0) * m;
      // Made anew for each window setting, so both implementations begin from the same zeroed
      // arrays.
      Outputs lib(n, m), ref(n, m), floor_out(n, m);
      const int runs = runs_for(cells);
      // The slower path gets a third of the runs, but never none: 5 / 3 = 1.
      const double t_ref = best_of(std::max(1, runs / 3), [&] {
        literal_model::twdtw(in.series.data(), in.pattern.data(), ref.cost.data(), ref.direction.data(),
                             ref.start.data(), kSixSteps.data(), n, m, in.k, K, w, window, ref.ends.data());
      });
      const double t_lib = best_of(runs, [&] {
        twdtw_(in.series.data(), in.pattern.data(), lib.cost.data(), lib.direction.data(), lib.start.data(),
               kSixSteps.data(), &n, &m, &in.k, &K, w, &window, lib.ends.data());
      });
      const double t_floor = best_of(runs, [&] { memory_floor(floor_out, n, m); });
      std::printf("| %d x %d | %s | %.2f | %.2f | %.2f | %.1fx | %.2fx |%s\n", n, m, window ? "on" : "off",
                  1e9 * t_ref / cells, 1e9 * t_lib / cells, 1e9 * t_floor / cells, t_ref / t_lib,
                  t_lib / t_floor, same(lib, ref) ? "" : " OUTPUTS DIFFER");
    }
  }
}

void bench_computecost() {
  std::printf("\n### computecost_ (six-element step pattern), ns per cell\n\n");
  std::printf("| size | straightforward | library | speed-up |\n|---|---|---|---|\n");
  const int sizes[][2] = {{24, 230}, {51, 20000}, {201, 100000}};
  for (const auto& size : sizes) {
    const int nr = size[0], nc = size[1];
    const double cells = static_cast<double>(nr) * nc;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> local(static_cast<size_t>(cells));
    for (double& v : local) v = u(rng);
    std::vector<double> a = local, b = local;
    std::vector<int> da(a.size()), sa(a.size()), db(a.size()), sb(a.size());
    const int K = 6;
    const int runs = runs_for(cells);
    const double t_ref = best_of(std::max(1, runs / 3), [&] {
      // The cost matrix is overwritten in place, local costs becoming cumulative ones, so each run
      // must restore its input first.
      std::copy(local.begin(), local.end(), b.begin());
      literal_model::computecost(b.data(), db.data(), sb.data(), kSixSteps.data(), nr, nc, K);
    });
    // Times the restoring copy alone, to be taken off both results. Without that the ratio would
    // be pulled towards 1: times of 10 and 4 with a copy of 1 give 9 / 3 = 3, not 2.5.
    const double t_copy = best_of(runs, [&] { std::copy(local.begin(), local.end(), a.begin()); });
    const double t_lib = best_of(runs, [&] {
      std::copy(local.begin(), local.end(), a.begin());
      computecost_(a.data(), da.data(), sa.data(), kSixSteps.data(), &nr, &nc, &K);
    });
    const bool equal = std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0 && da == db && sa == sb;
    std::printf("| %d x %d | %.2f | %.2f | %.1fx |%s\n", nr, nc, 1e9 * (t_ref - t_copy) / cells,
                1e9 * (t_lib - t_copy) / cells, (t_ref - t_copy) / (t_lib - t_copy),
                equal ? "" : " OUTPUTS DIFFER");
  }
}

void bench_tracepath() {
  std::printf("\n### tracepath_ from every match end, ns per path cell\n\n");
  std::printf("| size | match ends | path cells | straightforward | library |\n|---|---|---|---|---|\n");
  const int sizes[][2] = {{23, 230}, {50, 20000}};
  for (const auto& size : sizes) {
    const int n = size[0], m = size[1];
    const Inputs in(n, m);
    Outputs o(n, m);
    const double w[2] = {-0.1, 50.0};
    const int K = 6, window = 0;
    // Run once and untimed: its directions and ends are the input of both tracers.
    twdtw_(in.series.data(), in.pattern.data(), o.cost.data(), o.direction.data(), o.start.data(),
           kSixSteps.data(), &n, &m, &in.k, &K, w, &window, o.ends.data());
    int E = 0;
    long bound = 1;
    // Ends are one-based columns, so the first 0 marks the end of the list.
    while (E < m && o.ends[E] != 0) {
      // Each step moves at least one row or column, so a path has at most rows + end - start
      // cells. For n = 23, start 10 and end 40 that is 24 + 30 = 54. The start is read from the
      // last row of the end's column.
      bound += (n + 1L) + o.ends[E] - o.start[(o.ends[E] - 1L) * (n + 1L) + n];
      ++E;
    }
    const int N = n + 1, L = static_cast<int>(bound), unused = 0;
    std::vector<int> rows(L + 1), cols(L + 1), ends(E + 1), rows2(L + 1), cols2(L + 1), ends2(E + 1);
    // Counts a path cell as 20 matrix cells when choosing the runs: above 5000 path cells it drops
    // from 4000 runs to 60.
    const double t_lib = best_of(runs_for(L * 20.0), [&] {
      tracepath_(o.direction.data(), kSixSteps.data(), o.ends.data(), rows.data(), cols.data(), ends.data(), &N,
                 &unused, &K, &E, &L);
    });
    const double t_ref = best_of(runs_for(L * 20.0), [&] {
      literal_model::tracepath(o.direction.data(), kSixSteps.data(), o.ends.data(), rows2.data(), cols2.data(),
                               ends2.data(), N, K, E, L);
    });
    // The last entry is the total number of path cells written, which is at most the bound L.
    const double cells = ends[E];
    // The whole buffers are compared, including the unused tail, so a stray write there by one
    // side shows too.
    std::printf("| %d x %d | %d | %.0f | %.2f | %.2f |%s\n", n, m, E, cells, 1e9 * t_ref / cells,
                1e9 * t_lib / cells, (rows == rows2 && cols == cols2 && ends == ends2) ? "" : " OUTPUTS DIFFER");
  }
}

void bench_bestmatches() {
  std::printf("\n### bestmatches_, ns per match and interval\n\n");
  std::printf("| matches | intervals | straightforward | library |\n|---|---|---|---|\n");
  const int cases[][2] = {{60, 10}, {600, 100}, {6000, 1000}};
  for (const auto& c : cases) {
    const int N = c[0], NB = c[1] + 1, I = c[1], C = 3;
    std::mt19937 rng(3);
    // Starts reach a year past the last break, so some matches overlap no interval.
    std::uniform_int_distribution<int> day(0, 365 * I / 10 + 365);
    std::uniform_real_distribution<double> u(0.0, 5.0);
    std::vector<int> spans(2L * N), classes(N), tags(N), breaks(NB);
    std::vector<double> distances(N);
    for (int i = 0; i < N; ++i) {
      spans[i] = day(rng);
      spans[N + i] = spans[i] + 300;
      classes[i] = 1 + i % C;
      tags[i] = i;
      distances[i] = u(rng);
    }
    // Integer division gives breaks 0, 36, 73, 109, so intervals last 36 or 37 days. At threshold
    // 0.5, a match starting on day 18 covers 18 / 36 of the first and is admitted; one starting on
    // day 19 is not.
    for (int b = 0; b < NB; ++b) breaks[b] = 365 * b / 10;
    std::vector<double> cells(static_cast<size_t>(I) * C), best(I), cells2, best2;
    std::vector<int> results(3L * I), results2;
    const double threshold = 0.5;
    const int unused = 0;
    const double work = static_cast<double>(N) * I;
    const int runs = runs_for(work);
    const double t_lib = best_of(runs, [&] {
      // Needed before each run: cells only ever go down, so cells left from the run before would
      // reject every match and later runs would time less work.
      std::fill(cells.begin(), cells.end(), INFINITY);
      bestmatches_(spans.data(), cells.data(), distances.data(), breaks.data(), classes.data(), results.data(),
                   best.data(), tags.data(), &N, &NB, &unused, &threshold);
    });
    cells2 = cells;
    best2 = best;
    results2 = results;
    const double t_ref = best_of(runs, [&] {
      std::fill(cells2.begin(), cells2.end(), INFINITY);
      literal_model::bestmatches(spans.data(), cells2.data(), distances.data(), breaks.data(), classes.data(),
                                 results2.data(), best2.data(), tags.data(), N, NB, threshold);
    });
    std::printf("| %d | %d | %.2f | %.2f |%s\n", N, I, 1e9 * t_ref / work, 1e9 * t_lib / work,
                (cells == cells2 && results == results2 && best == best2) ? "" : " OUTPUTS DIFFER");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument all four tables are printed. A difference in outputs is marked in its
  // table row and leaves the exit status at 0.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "twdtw") bench_twdtw();
  if (only.empty() || only == "computecost") bench_computecost();
  if (only.empty() || only == "tracepath") bench_tracepath();
  if (only.empty() || only == "bestmatches") bench_bestmatches();
  return 0;
}
