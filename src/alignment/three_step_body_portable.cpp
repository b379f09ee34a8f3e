// The three-step sweep's body over four lanes in plain C++, for processors
// without SSE2 and for builds without vector code. Where SSE2 is the
// baseline, its body serves every call and this one is not compiled.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../common/constants.h"
#include "three_step_bodies.h"

#if !ZEMBRIK_SSE2_LANES
namespace zembrik {
namespace portable_body {
using Lanes = PortableLanes;
#include "three_step_body.inc"
}  // namespace portable_body
}  // namespace zembrik
#endif
