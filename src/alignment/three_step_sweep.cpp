#include "three_step_sweep.h"

namespace zembrik {
namespace {

// Selections by masks: random data makes the winner unpredictable for a
// branch.
void column_candidates(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                       std::ptrdiff_t n, CellCandidates* __restrict out) {
  const double wd = w.diagonal, wh = w.horizontal, wv = w.vertical;
  const double* __restrict local = c.local;
  const double* __restrict left = c.left;
  const int* __restrict left_start = c.left_start;
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    const double l = local[p];
    const double p1 = wd * l + left[p];
    const double p2 = wh * l + left[p + 1];
    const int t2 = p2 < p1;
    const int m2 = -t2;
    const int usual = -static_cast<int>(p1 < ceiling);
    out[p].best2 = p2 < p1 ? p2 : p1;
    out[p].vertical_local = wv * l;
    out[p].start12 = (m2 & left_start[p + 1]) | (~m2 & left_start[p]);
    out[p].direction12 = usual & (1 + t2);
  }
}

// In the usual case the diagonal candidate is below the ceiling, so the
// first look of the scan takes it and the cell surely has a winner: the
// cost carried down is then the winning sum itself, and the chain from cell
// to cell is one addition and one minimum. A cell whose diagonal candidate
// is NaN or reaches the ceiling (beside a masked cell, say) takes the full
// update.
template <bool Window>
void column_pass(const ThreeStepWeights& w, double ceiling, const SweepColumn& c, double limit,
                 std::ptrdiff_t n, const CellCandidates* __restrict candidates) {
  double* __restrict cost = c.cost;
  int* __restrict direction = c.direction;
  int* __restrict start = c.start;
  double up = cost[0];
  int up_start = start[0];
  for (std::ptrdiff_t i = 1; i <= n; ++i) {
    if (Window && c.elapsed[i - 1] > limit) {
      cost[i] = ceiling;
      direction[i] = -1;
      start[i] = 0;
      up = ceiling;
      up_start = 0;
      continue;
    }
    const CellCandidates& k = candidates[i - 1];
    if (k.direction12 == 0) {
      const CellResult r = three_step_cell(w, ceiling, c.local[i - 1], c.left[i - 1],
                                           c.left_start[i - 1], c.left[i], c.left_start[i], up,
                                           up_start, direction[i], start[i]);
      cost[i] = r.cost;
      direction[i] = r.direction;
      start[i] = r.start;
      up = r.cost;
      up_start = r.start;
      continue;
    }
    const double p3 = k.vertical_local + up;
    // a < b ? a : b is one minsd on x86; the comparison again as an integer
    // mask for the selections, so that nothing branches on the winner.
    up = p3 < k.best2 ? p3 : k.best2;
    const int m3 = -static_cast<int>(p3 < k.best2);
    up_start = (m3 & up_start) | (~m3 & k.start12);
    cost[i] = up;
    direction[i] = (m3 & 3) | (~m3 & k.direction12);
    start[i] = up_start;
  }
}

}  // namespace

void sweep_column(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                  bool window, double limit, std::ptrdiff_t n,
                  CellCandidates* candidates) {
  column_candidates(w, ceiling, c, n, candidates);
  if (window) {
    column_pass<true>(w, ceiling, c, limit, n, candidates);
  } else {
    column_pass<false>(w, ceiling, c, limit, n, candidates);
  }
}

}  // namespace zembrik
