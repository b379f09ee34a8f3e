#!/usr/bin/env bash
# Runs a part of the testthat suite in one R process under valgrind's
# memcheck, against the package installed in LIBRARY, and fails on any
# invalid access, any use of an uninitialised value, any definitely lost
# block and any failed test.
#
#   tools/valgrind-r-tests.sh LIBRARY REPORT_DIR [FILTER]
#
# FILTER is a regular expression on the test file names (test-NAME.R, as
# testthat's filter); by default the tests that call every routine through
# every exported function that reaches it, the large arrays included. R
# itself leaks nothing definitely here; tools/valgrind.supp is the place for
# any of its own noise that a later R brings.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: tools/valgrind-r-tests.sh LIBRARY REPORT_DIR [FILTER]" >&2
  exit 2
fi
library=$1
report_dir=$2
filter=${3:-'^(routines|fold|align|local-cost|step-pattern|classify|native-boundary-large)$'}
R=${R:-R}
command -v valgrind >/dev/null 2>&1 || {
  echo "valgrind-r-tests.sh: no valgrind; run tools/install-deps.sh --sanitizers" >&2
  exit 1
}

rm -rf "$report_dir"
mkdir -p "$report_dir"
log="$report_dir/memcheck.log"
script="$report_dir/tests.R"
cat > "$script" <<EOF
.libPaths(c("$library", .libPaths()))
suppressPackageStartupMessages(library(testthat))
Sys.setenv(NOT_CRAN = "true")
results <- as.data.frame(test_dir("tests/testthat", filter = "$filter", package = "Zembrik",
                                  load_package = "installed", stop_on_failure = FALSE,
                                  reporter = "summary"))
failed <- sum(results\$failed) + sum(results\$error)
cat(sprintf("testthat under valgrind: %d passed, %d failed in %d files\n",
            sum(results\$passed), failed, length(unique(results\$file))))
quit(status = if (failed > 0) 1L else 0L)
EOF

memcheck_status=97
status=0
"$R" -d "valgrind --tool=memcheck --error-exitcode=$memcheck_status \
  --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite,possible \
  --suppressions=tools/valgrind.supp --num-callers=30 --log-file=$log" \
  --vanilla --slave -f "$script" > "$report_dir/output.log" 2>&1 || status=$?
tail -n 1 "$report_dir/output.log"

# The summary lines, then every error's first lines.
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost' "$log" | sed 's/^==[0-9]*== *//'
if [ "$status" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
  grep -E -A12 'Invalid (read|write|free)|uninitialised|Mismatched|overlap|definitely lost in' "$log" || true
  if [ "$status" -eq "$memcheck_status" ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    echo "valgrind-r-tests.sh: memcheck found errors; see $log" >&2
  else
    cat "$report_dir/output.log"
    echo "valgrind-r-tests.sh: the tests failed under valgrind (status $status)" >&2
  fi
  exit 1
fi
echo "valgrind-r-tests.sh: no memcheck error and no definitely lost block (${SECONDS} s)"
