#include "three_step_sweep.h"

#include "three_step_bodies.h"

namespace zembrik {

namespace {

// The form compiled for the baseline of this build.
constexpr SweepBody kBaselineBody =
#if defined(__AVX2__) && !defined(ZEMBRIK_NO_SIMD)
    SweepBody::kAvx2;
#elif ZEMBRIK_SSE2_LANES
    SweepBody::kSse2;
#else
    SweepBody::kPortable;
#endif

#if defined(ZEMBRIK_AVX2_BODY)
// Two versions of one function: the loader resolves calls to it, those of
// this file, once, to the AVX2 one where the processor runs AVX2.
__attribute__((target("avx2"))) SweepBody loader_choice() { return SweepBody::kAvx2; }
__attribute__((target("default"))) SweepBody loader_choice() { return kBaselineBody; }
#else
SweepBody loader_choice() { return kBaselineBody; }
#endif

}  // namespace

SweepBody chosen_sweep_body() { return loader_choice(); }

bool sweep_body_runs(SweepBody body) {
  switch (body) {
#if ZEMBRIK_SSE2_LANES
    case SweepBody::kSse2: return true;
#else
    case SweepBody::kPortable: return true;
#endif
#if ZEMBRIK_AVX2_LANES
    case SweepBody::kAvx2: return chosen_sweep_body() == SweepBody::kAvx2;
#endif
    default: return false;
  }
}

void sweep_column(SweepBody body, const SweepSetup& s, const SweepColumn& c,
                  const NextLocalCosts& next, const SweepScratch& scratch) {
  switch (body) {
#if ZEMBRIK_AVX2_LANES
    case SweepBody::kAvx2: avx2_body::sweep_column(s, c, next, scratch); return;
#endif
#if ZEMBRIK_SSE2_LANES
    default: sse2_body::sweep_column(s, c, next, scratch); return;
#else
    default: portable_body::sweep_column(s, c, next, scratch); return;
#endif
  }
}

void local_costs(SweepBody body, const SweepSetup& s, const NextLocalCosts& next) {
  switch (body) {
#if ZEMBRIK_AVX2_LANES
    case SweepBody::kAvx2: avx2_body::local_costs(s, next); return;
#endif
#if ZEMBRIK_SSE2_LANES
    default: sse2_body::local_costs(s, next); return;
#else
    default: portable_body::local_costs(s, next); return;
#endif
  }
}

}  // namespace zembrik
