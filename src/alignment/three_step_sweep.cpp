#include "three_step_sweep.h"

#include <cstdint>
#include <limits>

#include "../common/constants.h"

#if defined(__SSE2__) && !defined(ZEMBRIK_NO_SIMD)
#include <emmintrin.h>
#define ZEMBRIK_SWEEP_SSE2 1
#endif

namespace zembrik {
namespace {

// The scan's first two looks at every cell: minpd(a, b) and a < b ? a : b
// are both the strict comparison, NaN and ties keeping b. A masked cell
// gets NaN, which sends it to the full update.
// Returns whether every cell's lower candidate is below the ceiling.
template <bool Window>
bool column_candidates(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                       double limit, std::ptrdiff_t n, CellCandidates* __restrict out) {
  const double wd = w.diagonal, wh = w.horizontal, wv = w.vertical;
  const double* __restrict local = c.local;
  const double* __restrict left = c.left;
  const double* __restrict elapsed = c.elapsed;
  const int* __restrict left_start = c.left_start;
  std::ptrdiff_t p = 0;
#if ZEMBRIK_SWEEP_SSE2
  const __m128d vd = _mm_set1_pd(wd), vh = _mm_set1_pd(wh), vv = _mm_set1_pd(wv);
  const __m128d vlimit = _mm_set1_pd(limit);
  const __m128d nan = _mm_set1_pd(std::numeric_limits<double>::quiet_NaN());
  const __m128i one = _mm_set1_epi32(1);
  const __m128d vceiling = _mm_set1_pd(ceiling);
  __m128d below = _mm_cmpeq_pd(vceiling, vceiling);  // all ones
  for (; p + 2 <= n; p += 2) {
    const __m128d l = _mm_loadu_pd(local + p);
    const __m128d p1 = _mm_add_pd(_mm_mul_pd(vd, l), _mm_loadu_pd(left + p));
    const __m128d p2 = _mm_add_pd(_mm_mul_pd(vh, l), _mm_loadu_pd(left + p + 1));
    __m128d best2 = _mm_min_pd(p2, p1);
    if (Window) {
      const __m128d masked = _mm_cmpgt_pd(_mm_loadu_pd(elapsed + p), vlimit);
      best2 = _mm_or_pd(_mm_and_pd(masked, nan), _mm_andnot_pd(masked, best2));
    }
    below = _mm_and_pd(below, _mm_cmplt_pd(best2, vceiling));
    const __m128d vertical = _mm_mul_pd(vv, l);
    // The left candidate's mask, one 32-bit lane per cell, selects the
    // start of its origin and gives the direction 1 - mask.
    const __m128i from_left =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(p2, p1)), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i diagonal_start =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left_start + p));
    const __m128i left_start_pair =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left_start + p + 1));
    const __m128i start12 = _mm_or_si128(_mm_and_si128(from_left, left_start_pair),
                                         _mm_andnot_si128(from_left, diagonal_start));
    const __m128i direction12 = _mm_sub_epi32(one, from_left);
    const __m128i ints = _mm_unpacklo_epi32(start12, direction12);
    double* first = reinterpret_cast<double*>(out + p);
    double* second = reinterpret_cast<double*>(out + p + 1);
    _mm_storeu_pd(first, _mm_unpacklo_pd(best2, vertical));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 2), ints);
    _mm_storeu_pd(second, _mm_unpackhi_pd(best2, vertical));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second + 2), _mm_srli_si128(ints, 8));
  }
  bool all_below = _mm_movemask_pd(below) == 3;
#else
  bool all_below = true;
#endif
  for (; p < n; ++p) {
    const double l = local[p];
    const double p1 = wd * l + left[p];
    const double p2 = wh * l + left[p + 1];
    const bool masked = Window && elapsed[p] > limit;
    out[p].best2 = masked ? std::numeric_limits<double>::quiet_NaN() : p2 < p1 ? p2 : p1;
    out[p].vertical_local = wv * l;
    const int m2 = -static_cast<int>(p2 < p1);
    out[p].start12 = (m2 & left_start[p + 1]) | (~m2 & left_start[p]);
    out[p].direction12 = 1 - m2;
    all_below &= out[p].best2 < ceiling;
  }
  return all_below;
}

// When the lower of the diagonal and left candidates is below the ceiling,
// the cell surely has a winner: the cost carried down is the winning sum
// itself, and the chain from cell to cell is one addition and one minimum.
// Otherwise (masked, beside a masked cell, or with NaN) the cell takes the
// full update.
// Without `Checked`, every cell is known to have its lower candidate below
// the ceiling, and the test is left out of the loop.
template <bool Checked>
void column_pass(const ThreeStepWeights& w, double ceiling, const SweepColumn& c, bool window,
                 double limit, std::ptrdiff_t n, const CellCandidates* __restrict candidates) {
  double* __restrict cost = c.cost;
  int* __restrict direction = c.direction;
  int* __restrict start = c.start;
#if ZEMBRIK_SWEEP_SSE2
  // The cost carried down stays in a vector register, its upper lane
  // unused: converting it to a double and back would add to the chain.
  __m128d up = _mm_load_sd(cost);
#else
  double up = cost[0];
#endif
  int up_start = start[0];
  for (std::ptrdiff_t i = 1; i <= n; ++i) {
    const CellCandidates& k = candidates[i - 1];
    const double b = k.best2;
    if (Checked && !(b < ceiling)) {
      if (window && c.elapsed[i - 1] > limit) {
        cost[i] = ceiling;
        direction[i] = kMaskedDirection;
        start[i] = kMaskedStart;
        up_start = kMaskedStart;
      } else {
#if ZEMBRIK_SWEEP_SSE2
        const double above = _mm_cvtsd_f64(up);
#else
        const double above = up;
#endif
        const CellResult r = three_step_cell(w, ceiling, c.local[i - 1], c.left[i - 1],
                                             c.left_start[i - 1], c.left[i], c.left_start[i],
                                             above, up_start, direction[i], start[i]);
        cost[i] = r.cost;
        direction[i] = r.direction;
        start[i] = r.start;
        up_start = r.start;
      }
#if ZEMBRIK_SWEEP_SSE2
      up = _mm_load_sd(cost + i);
#else
      up = cost[i];
#endif
      continue;
    }
#if ZEMBRIK_SWEEP_SSE2
    const __m128d vb = _mm_load_sd(&k.best2);
    const __m128d p3 = _mm_add_sd(_mm_load_sd(&k.vertical_local), up);
    // cmpltsd is false for NaN; its low 32 bits are the mask itself.
    const int m3 = _mm_cvtsi128_si32(_mm_castpd_si128(_mm_cmplt_sd(p3, vb)));
    up = _mm_min_sd(p3, vb);
    _mm_store_sd(cost + i, up);
#else
    const double p3 = k.vertical_local + up;
    const int m3 = -static_cast<int>(p3 < b);
    up = p3 < b ? p3 : b;
    cost[i] = up;
#endif
    // Masks, not branches: random data makes the winner unpredictable.
    up_start = k.start12 ^ ((k.start12 ^ up_start) & m3);
    direction[i] = k.direction12 | (m3 & 3);  // 3 over 1 or 2
    start[i] = up_start;
  }
}

}  // namespace

void sweep_column(const ThreeStepWeights& w, double ceiling, const SweepColumn& c,
                  bool window, double limit, std::ptrdiff_t n,
                  CellCandidates* candidates) {
  const bool all_below = window ? column_candidates<true>(w, ceiling, c, limit, n, candidates)
                                : column_candidates<false>(w, ceiling, c, limit, n, candidates);
  if (all_below) {
    column_pass<false>(w, ceiling, c, window, limit, n, candidates);
  } else {
    column_pass<true>(w, ceiling, c, window, limit, n, candidates);
  }
}

}  // namespace zembrik
