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

// Inlined whatever the compiler's estimate: a call in the serial pass
// would send the chain's register through memory.
#if defined(__GNUC__)
#define ZEMBRIK_SWEEP_INLINE inline __attribute__((always_inline))
#define ZEMBRIK_SWEEP_INLINE_LAMBDA __attribute__((always_inline))
#define ZEMBRIK_SWEEP_STATIC static inline __attribute__((always_inline))
#else
#define ZEMBRIK_SWEEP_INLINE inline
#define ZEMBRIK_SWEEP_INLINE_LAMBDA
#define ZEMBRIK_SWEEP_STATIC static inline
#endif

namespace zembrik {

// The plain form: what each operation means.
struct PortableLanes {
  struct D { double v[4]; };         // four doubles
  struct M { bool v[4]; };           // a condition per double
  struct I { std::int32_t v[4]; };   // four int32 values
  using MI = I;                      // a condition per int32: -1 or 0

  ZEMBRIK_SWEEP_STATIC D load(const double* p) { return D{{p[0], p[1], p[2], p[3]}}; }
  ZEMBRIK_SWEEP_STATIC void store(double* p, D x) {
    for (int l = 0; l < 4; ++l) p[l] = x.v[l];
  }
  ZEMBRIK_SWEEP_STATIC D splat(double x) { return D{{x, x, x, x}}; }
  ZEMBRIK_SWEEP_STATIC D add(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] + b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC D sub(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] - b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC D mul(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] * b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC D sqrt(D a) { D r; for (int l = 0; l < 4; ++l) r.v[l] = std::sqrt(a.v[l]); return r; }
  ZEMBRIK_SWEEP_STATIC D abs(D a) { D r; for (int l = 0; l < 4; ++l) r.v[l] = std::fabs(a.v[l]); return r; }
  // a < b ? a : b
  ZEMBRIK_SWEEP_STATIC D min(D a, D b) { D r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] < b.v[l] ? a.v[l] : b.v[l]; return r; }
  // (double)(float)a
  ZEMBRIK_SWEEP_STATIC D to_float_and_back(D a) {
    D r;
    for (int l = 0; l < 4; ++l) r.v[l] = static_cast<double>(static_cast<float>(a.v[l]));
    return r;
  }
  // Comparisons are false when a NaN takes part.
  ZEMBRIK_SWEEP_STATIC M lt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] < b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M le(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] <= b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M gt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] > b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M ge(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] >= b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M eq(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] == b.v[l]; return r; }
  // !(a < b): true when a NaN takes part.
  ZEMBRIK_SWEEP_STATIC M nlt(D a, D b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = !(a.v[l] < b.v[l]); return r; }
  ZEMBRIK_SWEEP_STATIC M is_nan(D a) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] != a.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M both(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] && b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M either(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] || b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC M but_not(M a, M b) { M r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] && !b.v[l]; return r; }
  // Bit l set when lane l holds.
  ZEMBRIK_SWEEP_STATIC int bits(M m) { return m.v[0] | m.v[1] << 1 | m.v[2] << 2 | m.v[3] << 3; }
  // m ? yes : no
  ZEMBRIK_SWEEP_STATIC D select(M m, D yes, D no) { D r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? yes.v[l] : no.v[l]; return r; }

  ZEMBRIK_SWEEP_STATIC MI narrow(M m) { I r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? -1 : 0; return r; }
  ZEMBRIK_SWEEP_STATIC I loadi(const std::int32_t* p) { return I{{p[0], p[1], p[2], p[3]}}; }
  ZEMBRIK_SWEEP_STATIC void storei(std::int32_t* p, I x) {
    for (int l = 0; l < 4; ++l) p[l] = x.v[l];
  }
  ZEMBRIK_SWEEP_STATIC I splati(std::int32_t x) { return I{{x, x, x, x}}; }
  ZEMBRIK_SWEEP_STATIC I selecti(MI m, I yes, I no) { I r; for (int l = 0; l < 4; ++l) r.v[l] = m.v[l] ? yes.v[l] : no.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC I ori(I a, I b) { I r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] | b.v[l]; return r; }
  ZEMBRIK_SWEEP_STATIC I subi(I a, I b) { I r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] - b.v[l]; return r; }
  // |a|, for a above INT32_MIN
  ZEMBRIK_SWEEP_STATIC I absi(I a) { I r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] < 0 ? -a.v[l] : a.v[l]; return r; }
  // a > b ? -1 : 0
  ZEMBRIK_SWEEP_STATIC MI gti(I a, I b) { I r; for (int l = 0; l < 4; ++l) r.v[l] = a.v[l] > b.v[l] ? -1 : 0; return r; }
  // (double)a
  ZEMBRIK_SWEEP_STATIC D to_double(I a) { D r; for (int l = 0; l < 4; ++l) r.v[l] = static_cast<double>(a.v[l]); return r; }
  // table[index]
  ZEMBRIK_SWEEP_STATIC D gather(const double* table, I index) {
    D r;
    for (int l = 0; l < 4; ++l) r.v[l] = table[index.v[l]];
    return r;
  }
  // Lane l takes lane l - 1 (l - 2); the first lanes get 0.
  ZEMBRIK_SWEEP_STATIC I up1(I a) { return I{{0, a.v[0], a.v[1], a.v[2]}}; }
  ZEMBRIK_SWEEP_STATIC I up2(I a) { return I{{0, 0, a.v[0], a.v[1]}}; }
  // Every lane takes the last one.
  ZEMBRIK_SWEEP_STATIC I last(I a) { return splati(a.v[3]); }

  // One step of the chain down a column, on one double held as the set
  // holds it between steps: p3 = vertical + up; the returned mask is -1
  // when p3 < best, else 0; up becomes p3 < best ? p3 : otherwise.
  using S = double;
  ZEMBRIK_SWEEP_STATIC S load1(const double* p) { return *p; }
  ZEMBRIK_SWEEP_STATIC void store1(double* p, S x) { *p = x; }
  // The four values a, b, c, d as lanes 0 to 3.
  ZEMBRIK_SWEEP_STATIC D join(S a, S b, S c, S d) { return D{{a, b, c, d}}; }
  ZEMBRIK_SWEEP_STATIC std::int32_t chain_or(S& up, S best, S vertical, S otherwise) {
    const double p3 = vertical + up;
    const bool t = p3 < best;
    up = t ? p3 : otherwise;
    return -static_cast<std::int32_t>(t);
  }
  // chain_or() with otherwise = best, the condition as a bool.
  ZEMBRIK_SWEEP_STATIC bool chain_bool(S& up, S best, S vertical) {
    const double p3 = vertical + up;
    const bool t = p3 < best;
    up = t ? p3 : best;
    return t;
  }
};

#if ZEMBRIK_SSE2_LANES || ZEMBRIK_AVX2_LANES
// What the SSE2 and AVX2 sets write alike: the int32 lanes in one SSE
// register, and the chain's double in the low lane of one (moving it to and
// from a general double would lengthen the chain). Each set's struct
// expands these in its own target, as GCC inlines no function into code of
// another target.
#define ZEMBRIK_SSE_REGISTER_LANES                                                                 \
  using I = __m128i;                                                                               \
  using MI = __m128i;                                                                              \
  ZEMBRIK_SWEEP_STATIC I loadi(const std::int32_t* p) {                                            \
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));                                   \
  }                                                                                                \
  ZEMBRIK_SWEEP_STATIC void storei(std::int32_t* p, I x) {                                         \
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);                                            \
  }                                                                                                \
  ZEMBRIK_SWEEP_STATIC I splati(std::int32_t x) { return _mm_set1_epi32(x); }                      \
  ZEMBRIK_SWEEP_STATIC I ori(I a, I b) { return _mm_or_si128(a, b); }                              \
  ZEMBRIK_SWEEP_STATIC I subi(I a, I b) { return _mm_sub_epi32(a, b); }                            \
  ZEMBRIK_SWEEP_STATIC MI gti(I a, I b) { return _mm_cmpgt_epi32(a, b); }                          \
  ZEMBRIK_SWEEP_STATIC I up1(I a) { return _mm_slli_si128(a, 4); }                                 \
  ZEMBRIK_SWEEP_STATIC I up2(I a) { return _mm_slli_si128(a, 8); }                                 \
  ZEMBRIK_SWEEP_STATIC I last(I a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 3, 3, 3)); }       \
                                                                                                   \
  using S = __m128d;                                                                               \
  ZEMBRIK_SWEEP_STATIC S load1(const double* p) { return _mm_load_sd(p); }                         \
  ZEMBRIK_SWEEP_STATIC void store1(double* p, S x) { _mm_store_sd(p, x); }                         \
  /* comisd sets the flags that select the start and direction: best > p3 */                       \
  /* is false when a NaN takes part. */                                                            \
  ZEMBRIK_SWEEP_STATIC bool chain_bool(S& up, S best, S vertical) {                                \
    const __m128d p3 = _mm_add_sd(vertical, up);                                                   \
    const bool t = _mm_comigt_sd(best, p3);                                                        \
    up = _mm_min_sd(p3, best);                                                                     \
    return t;                                                                                      \
  }
#endif

#if ZEMBRIK_SSE2_LANES
// Two SSE2 registers of two doubles; conditions are all-ones lanes.
struct Sse2Lanes {
  struct D { __m128d lo, hi; };
  using M = D;
  ZEMBRIK_SSE_REGISTER_LANES
  ZEMBRIK_SWEEP_STATIC D join(S a, S b, S c, S d) { return D{_mm_unpacklo_pd(a, b), _mm_unpacklo_pd(c, d)}; }

  ZEMBRIK_SWEEP_STATIC D load(const double* p) { return D{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
  ZEMBRIK_SWEEP_STATIC void store(double* p, D x) {
    _mm_storeu_pd(p, x.lo);
    _mm_storeu_pd(p + 2, x.hi);
  }
  ZEMBRIK_SWEEP_STATIC D splat(double x) { return D{_mm_set1_pd(x), _mm_set1_pd(x)}; }
  ZEMBRIK_SWEEP_STATIC D add(D a, D b) { return D{_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC D sub(D a, D b) { return D{_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC D mul(D a, D b) { return D{_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC D sqrt(D a) { return D{_mm_sqrt_pd(a.lo), _mm_sqrt_pd(a.hi)}; }
  ZEMBRIK_SWEEP_STATIC D abs(D a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    return D{_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
  }
  // minpd returns its second operand unless the first is strictly lower.
  ZEMBRIK_SWEEP_STATIC D min(D a, D b) { return D{_mm_min_pd(a.lo, b.lo), _mm_min_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC D to_float_and_back(D a) {
    return D{_mm_cvtps_pd(_mm_cvtpd_ps(a.lo)), _mm_cvtps_pd(_mm_cvtpd_ps(a.hi))};
  }
  ZEMBRIK_SWEEP_STATIC M lt(D a, D b) { return D{_mm_cmplt_pd(a.lo, b.lo), _mm_cmplt_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M le(D a, D b) { return D{_mm_cmple_pd(a.lo, b.lo), _mm_cmple_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M gt(D a, D b) { return D{_mm_cmpgt_pd(a.lo, b.lo), _mm_cmpgt_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M ge(D a, D b) { return D{_mm_cmpge_pd(a.lo, b.lo), _mm_cmpge_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M eq(D a, D b) { return D{_mm_cmpeq_pd(a.lo, b.lo), _mm_cmpeq_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M nlt(D a, D b) { return D{_mm_cmpnlt_pd(a.lo, b.lo), _mm_cmpnlt_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M is_nan(D a) { return D{_mm_cmpunord_pd(a.lo, a.lo), _mm_cmpunord_pd(a.hi, a.hi)}; }
  ZEMBRIK_SWEEP_STATIC M both(M a, M b) { return D{_mm_and_pd(a.lo, b.lo), _mm_and_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M either(M a, M b) { return D{_mm_or_pd(a.lo, b.lo), _mm_or_pd(a.hi, b.hi)}; }
  ZEMBRIK_SWEEP_STATIC M but_not(M a, M b) { return D{_mm_andnot_pd(b.lo, a.lo), _mm_andnot_pd(b.hi, a.hi)}; }
  ZEMBRIK_SWEEP_STATIC int bits(M m) { return _mm_movemask_pd(m.lo) | _mm_movemask_pd(m.hi) << 2; }
  ZEMBRIK_SWEEP_STATIC D select(M m, D yes, D no) {
    return D{_mm_or_pd(_mm_and_pd(m.lo, yes.lo), _mm_andnot_pd(m.lo, no.lo)),
             _mm_or_pd(_mm_and_pd(m.hi, yes.hi), _mm_andnot_pd(m.hi, no.hi))};
  }

  // The low 32 bits of each 64-bit condition, which are its value.
  ZEMBRIK_SWEEP_STATIC MI narrow(M m) {
    return _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(m.lo), _mm_castpd_ps(m.hi), _MM_SHUFFLE(2, 0, 2, 0)));
  }
  ZEMBRIK_SWEEP_STATIC I selecti(MI m, I yes, I no) {
    return _mm_or_si128(_mm_and_si128(m, yes), _mm_andnot_si128(m, no));
  }
  ZEMBRIK_SWEEP_STATIC I absi(I a) {
    const __m128i sign = _mm_srai_epi32(a, 31);
    return _mm_sub_epi32(_mm_xor_si128(a, sign), sign);
  }
  ZEMBRIK_SWEEP_STATIC D to_double(I a) {
    return D{_mm_cvtepi32_pd(a), _mm_cvtepi32_pd(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 2, 3, 2)))};
  }
  ZEMBRIK_SWEEP_STATIC D gather(const double* table, I index) {
    const int i0 = _mm_cvtsi128_si32(index);
    const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    const int i2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)));
    const int i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)));
    return D{_mm_loadh_pd(_mm_load_sd(table + i0), table + i1),
             _mm_loadh_pd(_mm_load_sd(table + i2), table + i3)};
  }

  ZEMBRIK_SWEEP_STATIC std::int32_t chain_or(S& up, S best, S vertical, S otherwise) {
    const __m128d p3 = _mm_add_sd(vertical, up);
    const __m128d t = _mm_cmplt_sd(p3, best);
    up = _mm_or_pd(_mm_and_pd(t, p3), _mm_andnot_pd(t, otherwise));
    return _mm_cvtsi128_si32(_mm_castpd_si128(t));
  }
};
#endif

#if ZEMBRIK_AVX2_LANES
ZEMBRIK_AVX2_CODE_BEGIN
// One AVX register of four doubles; the int32 lanes in an SSE register.
struct Avx2Lanes {
  using D = __m256d;
  using M = __m256d;
  ZEMBRIK_SSE_REGISTER_LANES
  ZEMBRIK_SWEEP_STATIC D join(S a, S b, S c, S d) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(a, b)), _mm_unpacklo_pd(c, d), 1);
  }

  ZEMBRIK_SWEEP_STATIC D load(const double* p) { return _mm256_loadu_pd(p); }
  ZEMBRIK_SWEEP_STATIC void store(double* p, D x) { _mm256_storeu_pd(p, x); }
  ZEMBRIK_SWEEP_STATIC D splat(double x) { return _mm256_set1_pd(x); }
  ZEMBRIK_SWEEP_STATIC D add(D a, D b) { return _mm256_add_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC D sqrt(D a) { return _mm256_sqrt_pd(a); }
  ZEMBRIK_SWEEP_STATIC D abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  ZEMBRIK_SWEEP_STATIC D min(D a, D b) { return _mm256_min_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC D to_float_and_back(D a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  ZEMBRIK_SWEEP_STATIC M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  ZEMBRIK_SWEEP_STATIC M le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  ZEMBRIK_SWEEP_STATIC M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  ZEMBRIK_SWEEP_STATIC M ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  ZEMBRIK_SWEEP_STATIC M eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  ZEMBRIK_SWEEP_STATIC M nlt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
  ZEMBRIK_SWEEP_STATIC M is_nan(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  ZEMBRIK_SWEEP_STATIC M both(M a, M b) { return _mm256_and_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC M either(M a, M b) { return _mm256_or_pd(a, b); }
  ZEMBRIK_SWEEP_STATIC M but_not(M a, M b) { return _mm256_andnot_pd(b, a); }
  ZEMBRIK_SWEEP_STATIC int bits(M m) { return _mm256_movemask_pd(m); }
  ZEMBRIK_SWEEP_STATIC D select(M m, D yes, D no) { return _mm256_blendv_pd(no, yes, m); }

  ZEMBRIK_SWEEP_STATIC MI narrow(M m) {
    const __m128 lo = _mm_castpd_ps(_mm256_castpd256_pd128(m));
    const __m128 hi = _mm_castpd_ps(_mm256_extractf128_pd(m, 1));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  ZEMBRIK_SWEEP_STATIC I selecti(MI m, I yes, I no) { return _mm_blendv_epi8(no, yes, m); }
  ZEMBRIK_SWEEP_STATIC I absi(I a) { return _mm_abs_epi32(a); }
  ZEMBRIK_SWEEP_STATIC D to_double(I a) { return _mm256_cvtepi32_pd(a); }
  ZEMBRIK_SWEEP_STATIC D gather(const double* table, I index) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, all, 8);
  }

  ZEMBRIK_SWEEP_STATIC std::int32_t chain_or(S& up, S best, S vertical, S otherwise) {
    const __m128d p3 = _mm_add_sd(vertical, up);
    const __m128d t = _mm_cmplt_sd(p3, best);
    up = _mm_blendv_pd(otherwise, p3, t);
    return _mm_cvtsi128_si32(_mm_castpd_si128(t));
  }
};
ZEMBRIK_AVX2_CODE_END
#endif

}  // namespace zembrik

#endif
