// The three-step sweep's body over four lanes in plain C++, for any
// processor and for builds without vector code.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "../common/constants.h"
#include "three_step_bodies.h"

namespace zembrik {
namespace portable_body {
using Lanes = PortableLanes;
#include "three_step_body.inc"
}  // namespace portable_body
}  // namespace zembrik
