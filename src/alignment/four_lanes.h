// Four cells at a time: four doubles and four int32 values, with the few
// operations that the sweep needs, for AVX2, for SSE2 and in plain C++. Every
// operation gives, lane by lane, the bits of the scalar expression named in
// its comment, NaN and signed zeros included, so that one body written with
// them gives the same results whichever set it is compiled with.
#ifndef ZEMBRIK_ALIGNMENT_FOUR_LANES_H
#define ZEMBRIK_ALIGNMENT_FOUR_LANES_H

#include <cmath>
#include <cstdint>

#include "../common/vector_clones.h"

#if defined(__SSE2__) && !defined(ZEMBRIK_NO_SIMD)
#include <emmintrin.h>
#define ZEMBRIK_SSE2_LANES 1
#endif
#if defined(ZEMBRIK_AVX2_BODY) || (defined(__AVX2__) && !defined(ZEMBRIK_NO_SIMD))
#include <immintrin.h>
#define ZEMBRIK_AVX2_LANES 1
#endif

namespace zembrik {

// The plain form: what each operation means.
struct PortableLanes {
  struct D { double v[4]; };         // four doubles
  struct M { bool v[4]; };           // a condition per double
  struct I { std::int32_t v[4]; };   // four int32 values
  using MI = I;                      // a condition per int32: -1 or 0

  static D load(const double* p) { return D{{p[0], p[1], p[2], p[3]}}; }
  static void store(double* p, D x) {
    for (int l = 0; l < 4; ++l) p[l] = x.v[l];
  }
  static D splat(double x) { return D{{x, x, x, x}}; }
  static D add(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] + b.v[l]; return r; }
  static D sub(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] - b.v[l]; return r; }
  static D mul(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] * b.v[l]; return r; }
  static D sqrt(D a) { D r; for (int l = 0; l < 4; ++l) r.v[l] = std::sqrt(a.v[l]); return r; }
  static D abs(D a) { D r; for (int l = 0; l < 4; ++l) r.v[l] = std::fabs(a.v[l]); return r; }
  // a < b ? a : b
  static D min(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] < b.v[l] ? a.v[l] : b.v[l]; return r; }
  // (double)(float)a
  static D to_float_and_back(D a) {
    D r;
    for (int l = 0; l < 4; ++l) r.v[l] = static_cast<double>(static_cast<float>(a.v[l]));
    return r;
  }
  // Comparisons are false when a NaN takes part.
  static M lt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] < b.v[l]; return r; }
  static M le(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] <= b.v[l]; return r; }
  static M gt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] > b.v[l]; return r; }
  static M ge(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] >= b.v[l]; return r; }
  static M eq(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] == b.v[l]; return r; }
  // !(a < b): true when a NaN takes part.
  static M nlt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = !(a.v[l] < b.v[l]); return r; }
  static M is_nan(D a) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] != a.v[l]; return r; }
  static M both(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] && b.v[l]; return r; }
  static M either(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] || b.v[l]; return r; }
  static M but_not(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] && !b.v[l]; return r; }
  // Bit l set when lane l holds.
  static int bits(M m) { return m.v[0] | m.v[1] << 1 | m.v[2] << 2 | m.v[3] << 3; }
  // m ? yes : no
  static D select(M m, D yes, D no) { D r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? yes.v[l] : no.v[l]; return r; }

  static MI narrow(M m) { I r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? -1 : 0; return r; }
  static I loadi(const std::int32_t* p) { return I{{p[0], p[1], p[2], p[3]}}; }
  static void storei(std::int32_t* p, I x) {
    for (int l = 0; l < 4; ++l) p[l] = x.v[l];
  }
  static I splati(std::int32_t x) { return I{{x, x, x, x}}; }
  static I selecti(MI m, I yes, I no) { I r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? yes.v[l] : no.v[l]; return r; }
  static I ori(I a, I b) { I r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] | b.v[l]; return r; }
  // Lane l takes lane l - 1 (l - 2); the first lanes get 0.
  static I up1(I a) { return I{{0, a.v[0], a.v[1], a.v[2]}}; }
  static I up2(I a) { return I{{0, 0, a.v[0], a.v[1]}}; }
  // Every lane takes the last one.
  static I last(I a) { return splati(a.v[3]); }
};

#if ZEMBRIK_SSE2_LANES
// Two SSE2 registers of two doubles; conditions are all-ones lanes.
struct Sse2Lanes {
  struct D { __m128d lo, hi; };
  using M = D;
  using I = __m128i;
  using MI = __m128i;

  static D load(const double* p) { return D{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
  static void store(double* p, D x) {
    _mm_storeu_pd(p, x.lo);
    _mm_storeu_pd(p + 2, x.hi);
  }
  static D splat(double x) { return D{_mm_set1_pd(x), _mm_set1_pd(x)}; }
  static D add(D a, D b) { return D{_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
  static D sub(D a, D b) { return D{_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
  static D mul(D a, D b) { return D{_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
  static D sqrt(D a) { return D{_mm_sqrt_pd(a.lo), _mm_sqrt_pd(a.hi)}; }
  static D abs(D a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    return D{_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
  }
  // minpd returns its second operand unless the first is strictly lower.
  static D min(D a, D b) { return D{_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)}; }
  static D to_float_and_back(D a) {
    return D{_mm_cvtps_pd(_mm_cvtpd_ps(a.lo)), _mm_cvtps_pd(_mm_cvtpd_ps(a.hi))};
  }
  static M lt(D a, D b) { return D{_mm_cmplt_pd(a.lo, b.lo), _mm_cmplt_pd(a.hi, b.hi)}; }
  static M le(D a, D b) { return D{_mm_cmple_pd(a.lo, b.lo), _mm_cmple_pd(a.hi, b.hi)}; }
  static M gt(D a, D b) { return D{_mm_cmpgt_pd(a.lo, b.lo), _mm_cmpgt_pd(a.hi, b.hi)}; }
  static M ge(D a, D b) { return D{_mm_cmpge_pd(a.lo, b.lo), _mm_cmpge_pd(a.hi, b.hi)}; }
  static M eq(D a, D b) { return D{_mm_cmpeq_pd(a.lo, b.lo), _mm_cmpeq_pd(a.hi, b.hi)}; }
  static M nlt(D a, D b) { return D{_mm_cmpnlt_pd(a.lo, b.lo), _mm_cmpnlt_pd(a.hi, b.hi)}; }
  static M is_nan(D a) { return D{_mm_cmpunord_pd(a.lo, a.lo), _mm_cmpunord_pd(a.hi, a.hi)}; }
  static M both(M a, M b) { return D{_mm_and_pd(a.lo, b.lo), _mm_and_pd(a.hi, b.hi)}; }
  static M either(M a, M b) { return D{_mm_or_pd(a.lo, b.lo), _mm_or_pd(a.hi, b.hi)}; }
  static M but_not(M a, M b) { return D{_mm_andnot_pd(b.lo, a.lo), _mm_andnot_pd(b.hi, a.hi)}; }
  static int bits(M m) { return _mm_movemask_pd(m.lo) | _mm_movemask_pd(m.hi) << 2; }
  static D select(M m, D yes, D no) {
    return D{_mm_or_pd(_mm_and_pd(m.lo, yes.lo), _mm_andnot_pd(m.lo, no.lo)),
             _mm_or_pd(_mm_and_pd(m.hi, yes.hi), _mm_andnot_pd(m.hi, no.hi))};
  }

  // The low 32 bits of each 64-bit condition, which are its value.
  static MI narrow(M m) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(m.lo), _mm_castpd_ps(m.hi), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static I loadi(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void storei(std::int32_t* p, I x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static I splati(std::int32_t x) { return _mm_set1_epi32(x); }
  static I selecti(MI m, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
  }
  static I ori(I a, I b) { return _mm_or_si128(a, b); }
  static I up1(I a) { return _mm_slli_si128(a, 4); }
  static I up2(I a) { return _mm_slli_si128(a, 8); }
  static I last(I a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 3, 3)); }
};
#endif

#if ZEMBRIK_AVX2_LANES
#if defined(ZEMBRIK_AVX2_BODY)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// One AVX register of four doubles; the int32 lanes in an SSE register.
struct Avx2Lanes {
  using D = __m256d;
  using M = __m256d;
  using I = __m128i;
  using MI = __m128i;

  static D load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, D x) { _mm256_storeu_pd(p, x); }
  static D splat(double x) { return _mm256_set1_pd(x); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D sqrt(D a) { return _mm256_sqrt_pd(a); }
  static D abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static D min(D a, D b) { return _mm256_min_pd(a, b); }
  static D to_float_and_back(D a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  static M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static M le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static M ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static M eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static M nlt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
  static M is_nan(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static M both(M a, M b) { return _mm256_and_pd(a, b); }
  static M either(M a, M b) { return _mm256_or_pd(a, b); }
  static M but_not(M a, M b) { return _mm256_andnot_pd(b, a); }
  static int bits(M m) { return _mm256_movemask_pd(m); }
  static D select(M m, D yes, D no) { return _mm256_blendv_pd(no, yes, m); }

  static MI narrow(M m) {
    const __m128 lo = _mm_castpd_ps(_mm256_castpd256_pd128(m));
    const __m128 hi = _mm_castpd_ps(_mm256_extractf128_pd(m, 1));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  static I loadi(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void storei(std::int32_t* p, I x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static I splati(std::int32_t x) { return _mm_set1_epi32(x); }
  static I selecti(MI m, I yes, I no) { return _mm_blendv_epi8(no, yes, m); }
  static I ori(I a, I b) { return _mm_or_si128(a, b); }
  static I up1(I a) { return _mm_slli_si128(a, 4); }
  static I up2(I a) { return _mm_slli_si128(a, 8); }
  static I last(I a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 3, 3)); }
};
#if defined(ZEMBRIK_AVX2_BODY)
#pragma GCC pop_options
#endif
#endif

}  // namespace zembrik

#endif
