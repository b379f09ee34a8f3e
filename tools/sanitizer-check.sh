#!/usr/bin/env bash
# Runs a command built with -fsanitize=address,undefined and fails when it
# fails or when any sanitizer reported anything, wherever the report went.
#
#   tools/sanitizer-check.sh [--in-r] REPORT_DIR command [argument...]
#
#   --in-r   the command is R, which is not built with the sanitizers: the
#            runtime of AddressSanitizer is preloaded (it has to come first)
#            and leaks are not looked for, since R keeps its memory to the
#            end on purpose
#
# The command's output goes to REPORT_DIR/output.log and to the terminal;
# the sanitizers write their reports to files in REPORT_DIR, one per
# process, so that those of child processes (R's parallel workers, say) are
# seen too. Every report line is printed at the end.
set -euo pipefail

in_r=0
if [ "${1:-}" = "--in-r" ]; then
  in_r=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: tools/sanitizer-check.sh [--in-r] REPORT_DIR command [argument...]" >&2
  exit 2
fi
report_dir=$1
shift
rm -rf "$report_dir"
mkdir -p "$report_dir"
report_dir=$(cd "$report_dir" && pwd)

# The routines take their scratch memory without throwing and refuse a call
# whose scratch cannot be had; the sanitizer lets them see that failure.
asan_options="allocator_may_return_null=1:log_path=$report_dir/asan"
if [ "$in_r" = 1 ]; then
  cxx=${SANITIZE_CXX:-g++}
  runtime=$($cxx -print-file-name=libasan.so)
  if [ ! -e "$runtime" ]; then
    echo "sanitizer-check.sh: $cxx has no AddressSanitizer runtime (libasan.so); run tools/install-deps.sh --sanitizers" >&2
    exit 1
  fi
  export LD_PRELOAD="$runtime${LD_PRELOAD:+ $LD_PRELOAD}"
  asan_options="detect_leaks=0:$asan_options"
fi
export ASAN_OPTIONS="$asan_options${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$report_dir/ubsan${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
"$@" 2>&1 | tee "$report_dir/output.log" || status=$?
unset LD_PRELOAD

pattern='AddressSanitizer|LeakSanitizer|runtime error'
reports=$(find "$report_dir" -name 'asan.*' -o -name 'ubsan.*' | sort)
found=0
if grep -qE "$pattern" "$report_dir/output.log"; then
  found=1
fi
if [ -n "$reports" ]; then
  found=1
fi
if [ "$found" = 1 ]; then
  echo "sanitizer-check.sh: the sanitizers reported errors:" >&2
  grep -hE "$pattern" "$report_dir/output.log" >&2 || true
  for report in $reports; do
    echo "--- $report" >&2
    cat "$report" >&2
  done
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitizer-check.sh: '$*' failed with status $status" >&2
  exit "$status"
fi
echo "sanitizer-check.sh: no sanitizer report from '$*'"
