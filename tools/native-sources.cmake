# The native library's sources, for the CMake builds outside R (the native
# tests and the benchmarks); src/Makevars.in lists the same as objects.
set(ZEMBRIK_SRC ${CMAKE_CURRENT_LIST_DIR}/../src)
set(ZEMBRIK_NATIVE_SOURCES
  ${ZEMBRIK_SRC}/routines.cpp
  ${ZEMBRIK_SRC}/localcost/elapsed.cpp
  ${ZEMBRIK_SRC}/localcost/column_costs.cpp
  ${ZEMBRIK_SRC}/alignment/step_pattern.cpp
  ${ZEMBRIK_SRC}/alignment/three_step_sweep.cpp
  ${ZEMBRIK_SRC}/alignment/three_step_body_portable.cpp
  ${ZEMBRIK_SRC}/alignment/three_step_body_sse2.cpp
  ${ZEMBRIK_SRC}/alignment/three_step_body_avx2.cpp
  ${ZEMBRIK_SRC}/alignment/twdtw.cpp
  ${ZEMBRIK_SRC}/alignment/computecost.cpp
  ${ZEMBRIK_SRC}/alignment/tracepath.cpp
  ${ZEMBRIK_SRC}/alignment/bestmatches.cpp)
