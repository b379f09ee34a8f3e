/*
 * Works out with plain nested loops the accumulated costs, directions, start columns, match ends,
 * paths and best match per interval. twdtw and computecost fill their matrices column by column
 * through the shared cell_update, so the cells a step reaches back to are finished before they are
 * read; tracepath follows such directions backwards from the match ends. Results go straight into
 * the caller's arrays and step numbers are used as indices unchecked, so sizes and step patterns
 * must be valid beforehand.
 */
#include "literal_model.h"

#include <cmath>
#include <limits>
#include <vector>

#include "common/constants.h"
#include "routines.h"

namespace literal_model {
namespace {

using zembrik::kLocalCostCeiling;
using zembrik::kMaskCost;

// One-based, column-major access to arrays the caller owns: with rows = 4, C(2, 3) is cost[9].
struct Grid {
  double* cost;
  int* direction;
  int* start;
  long rows;
  double& C(long i, long j) const { return cost[(i - 1) + (j - 1) * rows]; }
  int& D(long i, long j) const { return direction[(i - 1) + (j - 1) * rows]; }
  int& S(long i, long j) const { return start[(i - 1) + (j - 1) * rows]; }
};

// C(i, j) must already hold the local cost, which elements with offsets 0, 0 read. With elements
// (1, 1, 1, -1) and (1, 0, 0, 2), a diagonal cost of 5 and a local cost of 3 give 5 + 2 * 3 = 11.
void cell_update(const Grid& g, long i, long j, const int* sp, int K,
                 double ceiling, std::vector<double>& sums,
                 std::vector<long>& oi, std::vector<long>& oj) {
  auto step = [&](long e, int col) { return sp[(e - 1) + (col - 1) * (long)K]; };
  // NaN marks a pattern as not opened. If its opening element falls outside the matrix, later
  // additions stay NaN and the pattern cannot win.
  for (int p = 1; p <= K; ++p) sums[p - 1] = std::numeric_limits<double>::quiet_NaN();
  for (long e = 1; e <= K; ++e) {
    oi[e - 1] = i - step(e, 2);
    oj[e - 1] = j - step(e, 3);
    if (oi[e - 1] >= 1 && oj[e - 1] >= 1) {
      double v = g.C(oi[e - 1], oj[e - 1]);
      int p = step(e, 1);
      if (step(e, 4) == zembrik::kOpeningWeight) {
        sums[p - 1] = v;
      } else {
        sums[p - 1] = (double)step(e, 4) * v + sums[p - 1];
      }
    }
  }
  // The strict comparison lets the earliest element win a tie, so wi, wj come from the first
  // element of the winning pattern, its opening one.
  double best = ceiling;
  int winner = 0;
  long wi = 0, wj = 0;
  for (long e = 1; e <= K; ++e) {
    double c = sums[step(e, 1) - 1];
    if (std::isnan(c)) continue;
    if (c < best) {
      best = c;
      winner = step(e, 1);
      wi = oi[e - 1];
      wj = oj[e - 1];
    }
  }
  // Without a sum below the ceiling the cell keeps its local cost and whatever direction and start
  // it had.
  if (winner != 0) {
    g.C(i, j) = best;
    g.D(i, j) = winner;
    g.S(i, j) = g.S(wi, wj);
  }
}

}  // namespace

void twdtw(const double* series, const double* pattern, double* cost,
           int* direction, int* start, const int* steps, int n, int m, int k,
           int K, const double* weights, int window, int* match_ends) {
  Grid g{cost, direction, start, n + 1L};
  std::vector<double> sums(K > 0 ? K : 1);
  std::vector<long> oi(K > 0 ? K : 1), oj(K > 0 ? K : 1);
  const int one = 1;

  g.S(1, 1) = 1;
  for (int p = 1; p <= n; ++p) {
    double t = pattern[p - 1] - series[0];
    ellapsed_(&t);
    float lc = distance_(pattern, series, &n, &m, &k, &p, &one, weights, &t);
    g.C(p + 1, 1) = g.C(p, 1) + (double)lc;
    g.D(p + 1, 1) = 3;
    g.S(p + 1, 1) = 1;
  }
  // Each column may begin a match, so the leading row records its own column as start; its costs
  // stay the caller's.
  for (int j = 2; j <= m; ++j) {
    g.D(1, j) = 2;
    g.S(1, j) = j;
  }
  for (int j = 2; j <= m; ++j) {
    for (int i = 2; i <= n + 1; ++i) {
      double t = pattern[i - 2] - series[j - 1];
      ellapsed_(&t);
      if (window != 0 && t > weights[1]) {
        g.C(i, j) = kMaskCost;
        g.D(i, j) = zembrik::kMaskedDirection;
        g.S(i, j) = zembrik::kMaskedStart;
        continue;
      }
      int prow = i - 1;
      float lc = distance_(pattern, series, &n, &m, &k, &prow, &j, weights, &t);
      g.C(i, j) = (double)lc;
      if (K >= 1) cell_update(g, i, j, steps, K, kMaskCost, sums, oi, oj);
    }
  }
  // Columns with the same start form one match, represented by its cheapest column, the earlier on
  // a tie. Starts 1, 1, 3 with costs 5, 4, 6 give match ends 2, 3.
  int c = 0, s = 0;
  for (int j = 1; j <= m; ++j) {
    int v = g.S(n + 1, j);
    if (v == 0) continue;
    if (c == 0) {
      c = 1;
      match_ends[0] = j;
      s = v;
    } else if (v != s) {
      ++c;
      match_ends[c - 1] = j;
      s = v;
    } else if (g.C(n + 1, match_ends[c - 1]) > g.C(n + 1, j)) {
      match_ends[c - 1] = j;
    }
  }
}

// Takes local costs in cost and accumulates them in place, so row 1 and column 1 must be summed
// before the inner cells.
void computecost(double* cost, int* direction, int* start, const int* steps,
                 int nr, int nc, int K) {
  Grid g{cost, direction, start, nr};
  std::vector<double> sums(K > 0 ? K : 1);
  std::vector<long> oi(K > 0 ? K : 1), oj(K > 0 ? K : 1);
  g.S(1, 1) = 1;
  if (nr > 1) {
    for (int i = 2; i <= nr; ++i) {
      g.C(i, 1) = g.C(i, 1) + g.C(i - 1, 1);
      g.D(i, 1) = 3;
      g.S(i, 1) = 1;
    }
  }
  if (nc <= 1) return;
  for (int j = 2; j <= nc; ++j) {
    g.C(1, j) = g.C(1, j) + g.C(1, j - 1);
    g.D(1, j) = 2;
    g.S(1, j) = j;
  }
  if (nr <= 1) return;
  for (int j = 2; j <= nc; ++j) {
    for (int i = 2; i <= nr; ++i) {
      if (K >= 1) cell_update(g, i, j, steps, K, kLocalCostCeiling, sums, oi, oj);
    }
  }
}

void tracepath(const int* direction, const int* steps, const int* match_ends,
               int* path_rows, int* path_columns, int* path_ends, int N, int K,
               int E, int L) {
  auto step = [&](long e, int col) { return steps[(e - 1) + (col - 1) * (long)K]; };
  // The offset table: K rows, 4K columns; row p = move count, then pairs.
  std::vector<int> table((long)K * 4 * K), next(K);
  auto T = [&](long p, long c) -> int& { return table[(p - 1) + (c - 1) * (long)K]; };
  // The last element's number serves as the pattern count, so it must be the highest; only rows
  // 1..P are set up.
  int P = step(K, 1);
  if (P >= 1) {
    for (int p = 1; p <= P; ++p) {
      T(p, 1) = 0;
      next[p - 1] = 2;
    }
  }
  for (long e = 1; e <= K; ++e) {
    if (step(e, 2) == 0 && step(e, 3) == 0) continue;
    int p = step(e, 1);
    T(p, 1) += 1;
    T(p, next[p - 1]) = step(e, 2);
    T(p, next[p - 1] + 1) = step(e, 3);
    next[p - 1] += 2;
  }
  path_ends[0] = 0;
  if (E <= 0) return;
  long d = 1;
  for (int e = 1; e <= E; ++e) {
    long j = match_ends[e - 1];
    long i = N;
    int p = direction[(N - 1) + (j - 1) * (long)N];
    // A walk that does not run still uses up one position, left unwritten.
    if (d < L && N != 1) {
      path_rows[d - 1] = (int)i;
      path_columns[d - 1] = (int)j;
      for (;;) {
        int count = T(p, 1);
        for (int t = 1; t <= count; ++t) {
          i -= T(p, 2 * t);
          j -= T(p, 2 * t + 1);
          path_rows[d + t - 1] = (int)i;
          path_columns[d + t - 1] = (int)j;
        }
        d += count;
        p = direction[(i - 1) + (j - 1) * (long)N];
        if (i == 1) break;
        // Tested only after a whole pattern: with L = 5, d = 4 and two moves, positions 5 and 6
        // are written.
        if (d >= L) break;
      }
    }
    path_ends[e] = (int)d;
    d += 1;
  }
}

void bestmatches(const int* spans, double* class_distances,
                 const double* distances, const int* breaks, const int* classes,
                 int* interval_results, double* interval_best, const int* tags,
                 int N, int NB, double threshold) {
  if (NB <= 1) return;
  long I = NB - 1;
  for (long j = 1; j <= I; ++j) {
    int lo = breaks[j - 1], hi = breaks[j];
    int length = hi - lo;
    double running = class_distances[j - 1];
    for (long i = 1; i <= N; ++i) {
      int s = spans[i - 1], e = spans[N + i - 1];
      if (e < lo || s > hi) continue;
      int overlap = (hi < e ? hi : e) - (lo > s ? lo : s);
      // Single precision decides borderline cases: 7 of 10 gives just under 0.7 and fails a
      // threshold of 0.7. A zero length gives NaN, which the negated test rejects.
      float fraction = (float)overlap / (float)length;
      if (!((double)fraction >= threshold)) continue;
      int c = classes[i - 1];
      double d = distances[i - 1];
      double& cell = class_distances[(j - 1) + (c - 1) * I];
      if (d >= cell) continue;
      cell = d;
      // A match can improve its class's cell without beating the interval's best so far.
      if (d < running) {
        interval_results[j - 1] = c;
        interval_results[I + j - 1] = (int)i;
        interval_results[2 * I + j - 1] = tags[i - 1];
        interval_best[j - 1] = d;
        running = d;
      }
    }
  }
}

}  // namespace literal_model
