// Marks a loop-heavy function to be compiled twice on x86-64 glibc systems
// with GCC, once for AVX2 and once for the baseline, the loader picking the
// one that the processor runs. ZEMBRIK_NO_SIMD turns this off, as it turns
// off the SSE2 and AVX2 code of the sweep, for testing the portable code.
// The AVX2 forms of the operations used (add, multiply, square root,
// conversions) round exactly as the baseline ones, and AVX2 brings no fused
// multiply-add, so both clones give the same bits.
//
// ZEMBRIK_AVX2_BODY says that code written for AVX2 may be compiled beside
// the baseline and chosen by the loader in the same way; such code stands
// between ZEMBRIK_AVX2_CODE_BEGIN and ZEMBRIK_AVX2_CODE_END, which compile it
// for AVX2 where the baseline lacks it.
#ifndef ZEMBRIK_COMMON_VECTOR_CLONES_H
#define ZEMBRIK_COMMON_VECTOR_CLONES_H

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc, whose loader
                    // resolves the clones

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__GLIBC__) && \
    !defined(ZEMBRIK_NO_SIMD)
#define ZEMBRIK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define ZEMBRIK_AVX2_BODY 1
#define ZEMBRIK_AVX2_CODE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZEMBRIK_AVX2_CODE_END _Pragma("GCC pop_options")
#else
#define ZEMBRIK_VECTOR_CLONES
#define ZEMBRIK_AVX2_CODE_BEGIN
#define ZEMBRIK_AVX2_CODE_END
#endif

#endif
