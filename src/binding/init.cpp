// The library's entry point: R calls R_init_Zembrik once after loading it.
// This is the only file that sees R's headers.
#include <R.h>
#include <R_ext/Rdynload.h>

#include "../routines.h"

namespace {

// Only these five are registered, and so reachable from R by name.
// distance_ and ellapsed_ are exported entry points of their own (the local
// cost of one pair of observations, the fold of one elapsed time), left out
// of this table; the alignment calls neither, as it computes its local costs
// in its own loops.
const R_FortranMethodDef kFortranRoutines[] = {
    {"bestmatches", reinterpret_cast<DL_FUNC>(&bestmatches_), 12, nullptr},
    {"computecost", reinterpret_cast<DL_FUNC>(&computecost_), 7, nullptr},
    {"twdtw", reinterpret_cast<DL_FUNC>(&twdtw_), 13, nullptr},
    {"g", reinterpret_cast<DL_FUNC>(&g_), 4, nullptr},
    {"tracepath", reinterpret_cast<DL_FUNC>(&tracepath_), 11, nullptr},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_Zembrik(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, kFortranRoutines, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
