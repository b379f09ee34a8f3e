#!/usr/bin/env bash
# Builds the package from its source tarball with AddressSanitizer and
# UndefinedBehaviorSanitizer into a library of its own, then runs the
# testthat suite and the examples of every help page in R with the
# sanitizers' runtime loaded. Any sanitizer report fails the run.
#
#   tools/r-sanitize.sh TARBALL LIBRARY REPORT_DIR
#
# The flags come from tools/sanitize.Makevars through R_MAKEVARS_USER, so
# neither src/ nor the ordinary installation changes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 3 ]; then
  echo "usage: tools/r-sanitize.sh TARBALL LIBRARY REPORT_DIR" >&2
  exit 2
fi
tarball=$1
library=$2
report_dir=$3
R=${R:-R}
RSCRIPT=${RSCRIPT:-Rscript}

rm -rf "$library"
mkdir -p "$library" "$report_dir"
# Loading the sanitized library needs the preloaded runtime, so the
# installation does not try it.
if ! R_MAKEVARS_USER="$PWD/tools/sanitize.Makevars" \
     "$R" CMD INSTALL --no-test-load --library="$library" "$tarball" \
     > "$report_dir/install.log" 2>&1; then
  cat "$report_dir/install.log"
  exit 1
fi
if ! grep -q -- '-fsanitize=address,undefined' "$report_dir/install.log"; then
  echo "r-sanitize.sh: the package was not compiled with the sanitizers" >&2
  exit 1
fi

bash tools/sanitizer-check.sh --in-r "$report_dir/tests" \
  "$RSCRIPT" tools/run-r-tests.R "$library"
# The examples print a lot: only their last line is shown, unless they fail.
if ! bash tools/sanitizer-check.sh --in-r "$report_dir/examples" \
       "$RSCRIPT" tools/run-examples.R "$library" > "$report_dir/examples.out"; then
  cat "$report_dir/examples.out"
  exit 1
fi
tail -n 2 "$report_dir/examples.out"
