// The compiled forms of the three-step sweep's body (three_step_body.inc),
// one per instruction set, each in a file of its own so that they compile
// side by side: three_step_body_portable.cpp, three_step_body_sse2.cpp and
// three_step_body_avx2.cpp. three_step_sweep.cpp calls the one chosen.
#ifndef ZEMBRIK_ALIGNMENT_THREE_STEP_BODIES_H
#define ZEMBRIK_ALIGNMENT_THREE_STEP_BODIES_H

#include "four_lanes.h"
#include "three_step_sweep.h"

#define ZEMBRIK_SWEEP_BODY_FUNCTIONS                                                     \
  void sweep_column(const SweepSetup& s, const SweepColumn& c, const NextLocalCosts& next, \
                    const SweepScratch& scratch);                                        \
  void local_costs(const SweepSetup& s, const NextLocalCosts& next);

// The plain body exactly where there is no SSE2 one.
namespace zembrik {
#if ZEMBRIK_SSE2_LANES
namespace sse2_body {
ZEMBRIK_SWEEP_BODY_FUNCTIONS
}  // namespace sse2_body
#else
namespace portable_body {
ZEMBRIK_SWEEP_BODY_FUNCTIONS
}  // namespace portable_body
#endif
#if ZEMBRIK_AVX2_LANES
namespace avx2_body {
ZEMBRIK_SWEEP_BODY_FUNCTIONS
}  // namespace avx2_body
#endif
}  // namespace zembrik

#undef ZEMBRIK_SWEEP_BODY_FUNCTIONS

#endif
