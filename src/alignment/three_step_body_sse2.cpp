// The three-step sweep's body over four lanes in SSE2, the x86-64 baseline.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../common/constants.h"
#include "three_step_bodies.h"

#if ZEMBRIK_SSE2_LANES
namespace zembrik {
namespace sse2_body {
using Lanes = Sse2Lanes;
#include "three_step_body.inc"
}  // namespace sse2_body
}  // namespace zembrik
#endif
