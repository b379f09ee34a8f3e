#!/usr/bin/env bash
# Runs a part of the testthat suite under valgrind's memcheck, against the
# package installed in LIBRARY, and fails on any invalid access, any use of
# an uninitialised value, any definitely lost block and any failed test.
#
#   tools/valgrind-r-tests.sh LIBRARY REPORT_DIR [NAME...]
#
# NAME is a test file's topic, test-NAME.R in tests/testthat. By default:
# the tests that call every routine through every exported function that
# reaches it, the large arrays included, and the map and raster tests, whose
# blocks chain many series into one alignment and decide many series in one
# best-match call. Every file named must exist, and must run: a renamed or
# removed file fails the run here instead of dropping out of it unseen.
#
# The default files run in two R processes side by side, each under its own
# memcheck, split so that both take about as long (6.3 minutes on 2 cores,
# against nine in one process); VALGRIND_JOBS=1 runs them in one. Files
# named on the command line run in one process.
#
# R itself leaks nothing definitely here; tools/valgrind.supp holds the
# noise of other libraries that the tests reach, each entry with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: tools/valgrind-r-tests.sh LIBRARY REPORT_DIR [NAME...]" >&2
  exit 2
fi
library=$1
report_dir=$2
shift 2
if [ $# -gt 0 ]; then
  groups=("$*")
else
  groups=("routines fold align local-cost step-pattern classify native-boundary-large classify-map"
          "classify-map-blocks classify-raster engine")
  if [ "${VALGRIND_JOBS:-2}" -le 1 ]; then groups=("${groups[*]}"); fi
fi
missing=0
for name in ${groups[*]}; do
  if [ ! -f "tests/testthat/test-$name.R" ]; then
    echo "valgrind-r-tests.sh: tests/testthat/test-$name.R does not exist" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1
R=${R:-R}
command -v valgrind >/dev/null 2>&1 || {
  echo "valgrind-r-tests.sh: no valgrind; run tools/install-deps.sh --sanitizers" >&2
  exit 1
}

rm -rf "$report_dir"
mkdir -p "$report_dir"
memcheck_status=97

# One R process under memcheck over the files of group $1 (their topics in
# $2), reporting into $report_dir/group-$1; its exit status is R's.
run_group() {
  local dir="$report_dir/group-$1" names=$2
  mkdir -p "$dir"
  # testthat's filter matches each file's topic; the names are taken whole.
  local filter="^(${names// /|})\$"
  cat > "$dir/tests.R" <<EOF
.libPaths(c("$library", .libPaths()))
suppressPackageStartupMessages(library(testthat))
# The tests that compare many series with the R-level reference take a few
# of them each here: memcheck watches the native calls, not the reference.
Sys.setenv(NOT_CRAN = "true", ZEMBRIK_TEST_SERIES = "6")
results <- as.data.frame(test_dir("tests/testthat", filter = "$filter", package = "Zembrik",
                                  load_package = "installed", stop_on_failure = FALSE,
                                  reporter = "summary"))
failed <- sum(results\$failed) + sum(results\$error)
ran <- unique(results\$file)
absent <- setdiff(sprintf("test-%s.R", strsplit("$names", " ")[[1L]]), ran)
if (length(absent) > 0L) cat("these files ran no test:", absent, "\n")
cat(sprintf("testthat under valgrind: %d passed, %d failed in %d files\n",
            sum(results\$passed), failed, length(ran)))
quit(status = if (failed > 0 || length(absent) > 0L) 1L else 0L)
EOF
  "$R" -d "valgrind --tool=memcheck --error-exitcode=$memcheck_status \
    --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite,possible \
    --suppressions=tools/valgrind.supp --num-callers=30 --log-file=$dir/memcheck.log" \
    --vanilla --slave -f "$dir/tests.R" > "$dir/output.log" 2>&1
}

pids=()
for g in "${!groups[@]}"; do
  run_group "$g" "${groups[$g]}" &
  pids+=("$!")
done
failed=0
for g in "${!groups[@]}"; do
  status=0
  wait "${pids[$g]}" || status=$?
  dir="$report_dir/group-$g"
  log="$dir/memcheck.log"
  echo "${groups[$g]}:"
  tail -n 1 "$dir/output.log"
  # The summary lines, then every error's first lines.
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost' "$log" | sed 's/^==[0-9]*== *//'
  if [ "$status" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    grep -E -A12 'Invalid (read|write|free)|uninitialised|Mismatched|overlap|definitely lost in' "$log" || true
    if [ "$status" -eq "$memcheck_status" ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
      echo "valgrind-r-tests.sh: memcheck found errors; see $log" >&2
    else
      cat "$dir/output.log"
      echo "valgrind-r-tests.sh: the tests failed under valgrind (status $status)" >&2
    fi
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "valgrind-r-tests.sh: no memcheck error and no definitely lost block (${SECONDS} s)"
