#!/usr/bin/env bash
# Fuzz targets of the native routines (tests/fuzz), with AddressSanitizer
# and UndefinedBehaviorSanitizer.
#
#   tools/fuzz.sh test     a bounded run of each target from the seed corpus,
#                          fixed seed and number of runs; then the corpus
#                          replayed through a GCC build of the same targets
#   tools/fuzz.sh long     each target for FUZZ_SECONDS (default 600) from the
#                          corpus that earlier long runs grew in build/fuzz,
#                          then the replay; also the test of indices beyond
#                          2^31 elements, which needs a few GB of address space
#   tools/fuzz.sh corpus   regenerates tests/fuzz/corpus: a short run of each
#                          target from nothing, merged to the inputs that keep
#                          its coverage
#
# FUZZ_TARGETS limits the targets (default: all five); FUZZ_RUNS_SCALE
# multiplies the runs of the bounded test. An input that fails stays in
# build/fuzz/crashes/<target>/ and is named in the output; to run it again,
# build/fuzz/clang/fuzz_<target> FILE (or build/native-sanitize/replay_<target>
# FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/fuzz
mode=${1:-test}
targets=${FUZZ_TARGETS:-twdtw computecost tracepath bestmatches localcost}
scale=${FUZZ_RUNS_SCALE:-1}

# Runs of the bounded test, each about half a minute on one core.
runs_of() {
  case "$1" in
    twdtw) echo $((200000 * scale)) ;;
    computecost) echo $((400000 * scale)) ;;
    tracepath) echo $((800000 * scale)) ;;
    bestmatches) echo $((1500000 * scale)) ;;
    localcost) echo $((4000000 * scale)) ;;
  esac
}

jobs=${JOBS:-2}
# The sanitized build of tests/native (make native-sanitize) holds the
# replay executables; it is made here when missing.
replay_build=${REPLAY_BUILD:-$root/build/native-sanitize}
build_fuzzers() {
  cmake -S tests/fuzz -B "$build/clang" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=clang++ \
    > "$build/clang.configure.log" 2>&1 || { cat "$build/clang.configure.log"; exit 1; }
  cmake --build "$build/clang" -j "$jobs" > "$build/clang.build.log" 2>&1 ||
    { cat "$build/clang.build.log"; exit 1; }
}
build_replays() {
  local replays=()
  for target in $targets; do replays+=(--target "replay_$target"); done
  cmake -S tests/native -B "$replay_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="${CXX_GCC:-g++}" -DZEMBRIK_SANITIZE=ON > "$build/replay.configure.log" 2>&1 ||
    { cat "$build/replay.configure.log"; exit 1; }
  cmake --build "$replay_build" -j "$jobs" "${replays[@]}" > "$build/replay.build.log" 2>&1 ||
    { cat "$build/replay.build.log"; exit 1; }
}

# One libFuzzer run; its last lines and the count of executions go to the
# output, the whole log to build/fuzz/logs.
fuzz_run() {
  local target=$1
  shift
  local log=$build/logs/$target.log
  mkdir -p "$build/crashes/$target" "$build/logs"
  local started=$SECONDS
  if ! "$build/clang/fuzz_$target" -artifact_prefix="$build/crashes/$target/" -print_final_stats=1 \
       "$@" > "$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz_$target: FAILED; the input is in $build/crashes/$target/" >&2
    return 1
  fi
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  printf '%-12s %10s executions in %4ds, %s\n' "$target" "$execs" "$((SECONDS - started))" \
    "$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)"
}

# Runs "$1 TARGET" for every target, JOBS at a time (each run is one
# process on one core, and seeded, so it finds the same whatever runs
# beside it); fails when any failed.
each_target() {
  local failed=0 pids=() target pid
  for target in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    "$1" "$target" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

bounded_run() {
  # New inputs go to a scratch folder; the seed corpus stays as it is.
  rm -rf "$build/scratch/$1"
  mkdir -p "$build/scratch/$1"
  fuzz_run "$1" -seed=1 -runs="$(runs_of "$1")" "$build/scratch/$1" "tests/fuzz/corpus/$1"
}

timed_run() {
  mkdir -p "$build/corpus/$1"
  fuzz_run "$1" -max_total_time="${FUZZ_SECONDS:-600}" "$build/corpus/$1" "tests/fuzz/corpus/$1"
}

replay() {
  echo "Replaying the corpus through the GCC build (AddressSanitizer, UndefinedBehaviorSanitizer):"
  build_replays
  local failed=0
  for target in $targets; do
    # The seed corpus, and whatever the fuzzer found beyond it.
    local folders=("tests/fuzz/corpus/$target")
    local found
    for found in "$build/scratch/$target" "$build/corpus/$target"; do
      [ ! -d "$found" ] || folders+=("$found")
    done
    "$replay_build/replay_$target" "${folders[@]}" || failed=1
  done
  return $failed
}

mkdir -p "$build"
case "$mode" in
  test)
    command -v clang++ >/dev/null 2>&1 || { echo "fuzz.sh: clang++ is missing (tools/install-deps.sh --fuzz)" >&2; exit 1; }
    build_fuzzers
    echo "Bounded fuzzing, seed 1, from tests/fuzz/corpus, $jobs at a time:"
    each_target bounded_run
    replay
    ;;
  long)
    rm -rf "$build/scratch"
    command -v clang++ >/dev/null 2>&1 || { echo "fuzz.sh: clang++ is missing (tools/install-deps.sh --fuzz)" >&2; exit 1; }
    build_fuzzers
    echo "Fuzzing each target for ${FUZZ_SECONDS:-600}s, $jobs at a time:"
    each_target timed_run
    replay
    echo "Indices beyond 2^31 elements, on lazily mapped matrices:"
    cmake -S tests/native -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
    cmake --build build/native -j "$jobs" --target zembrik_large_index_tests > "$build/large-index.build.log" 2>&1 ||
      { cat "$build/large-index.build.log"; exit 1; }
    build/native/zembrik_large_index_tests --gtest_also_run_disabled_tests
    ;;
  corpus)
    build_fuzzers
    for target in $targets; do
      rm -rf "$build/seed/$target"
      mkdir -p "$build/seed/$target"
      fuzz_run "$target" -seed=1 -runs=50000 -max_len=96 "$build/seed/$target"
      # Edges alone, without hit counts, keep the corpus to a few dozen files.
      rm -rf "tests/fuzz/corpus/$target"
      mkdir -p "tests/fuzz/corpus/$target"
      "$build/clang/fuzz_$target" -merge=1 -use_counters=0 "tests/fuzz/corpus/$target" \
        "$build/seed/$target" > "$build/logs/$target.merge.log" 2>&1
      echo "tests/fuzz/corpus/$target: $(ls "tests/fuzz/corpus/$target" | wc -l) files"
    done
    ;;
  *)
    echo "usage: tools/fuzz.sh test|long|corpus" >&2
    exit 2
    ;;
esac
