// The three-step sweep's body over four lanes in AVX2, compiled beside the
// baseline and chosen at load time where the processor runs it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../common/constants.h"
#include "three_step_bodies.h"

#if ZEMBRIK_AVX2_LANES
namespace zembrik {
ZEMBRIK_AVX2_CODE_BEGIN
namespace avx2_body {
using Lanes = Avx2Lanes;
#include "three_step_body.inc"
}  // namespace avx2_body
ZEMBRIK_AVX2_CODE_END
}  // namespace zembrik
#endif
