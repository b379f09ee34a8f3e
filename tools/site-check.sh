#!/usr/bin/env bash
# Checks the website that make site built (tools/site-check.py: links,
# images and JavaScript, in headless Chromium), after proving on planted
# faults that the checks catch what they claim:
#
#   tools/site-check.sh SITE SOURCE
#
# 1. a copy of SITE with a broken link, a missing image and a script error
#    planted in its home page, and without its search index, must fail the
#    check, which must name all four;
# 2. a copy of the reference index of SOURCE with a help topic that
#    _pkgdown.yml does not list must fail tools/build-site.R's check, which
#    must name the topic;
# 3. SITE itself must pass, its search box included (a search for
#    classify_map must find it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: tools/site-check.sh SITE SOURCE" >&2
  exit 2
fi
site=$1
source_dir=$2
if ! command -v chromium >/dev/null 2>&1; then
  echo "site-check.sh: no chromium here; bash tools/install-deps.sh --browser installs it" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect_failure() {
  local log=$1
  shift
  local status=0
  "$@" > "$log" 2>&1 || status=$?
  if [ "$status" -ne 1 ]; then
    cat "$log"
    echo "site-check.sh: expected $* to fail (status 1) on planted faults; it exited with $status" >&2
    exit 1
  fi
}
expect_named() {
  local log=$1 what=$2 why=$3
  if ! grep -qF -- "$what" "$log"; then
    cat "$log"
    echo "site-check.sh: the check did not report $why ($what)" >&2
    exit 1
  fi
}

echo "site-check.sh: the check on a copy of the site with planted faults"
cp -r "$site" "$work/site"
python3 - "$work/site/index.html" <<'EOF'
import sys
path = sys.argv[1]
page = open(path, encoding="utf-8").read()
planted = ('<a href="reference/planted-missing-page.html">planted</a>'
           '<img src="planted-missing-image.png" alt="planted">'
           '<script>planted_function_that_does_not_exist();</script>')
assert "</body>" in page
open(path, "w", encoding="utf-8").write(page.replace("</body>", planted + "</body>", 1))
EOF
rm "$work/site/search.json"
expect_failure "$work/planted.log" python3 tools/site-check.py "$work/site" --page index.html --search classify_map
expect_named "$work/planted.log" '<a href="reference/planted-missing-page.html"> names' "the broken link"
expect_named "$work/planted.log" '<img src="planted-missing-image.png"> names' "the missing image file"
expect_named "$work/planted.log" 'index.html: /planted-missing-image.png answered 404' "the image's failed request"
expect_named "$work/planted.log" 'planted_function_that_does_not_exist is not defined' "the JavaScript error"
expect_named "$work/planted.log" 'index.html (search): /search.json answered 404' "the missing search index"
echo "site-check.sh: it failed on the broken link, the missing image, the JavaScript error and the search index"

echo "site-check.sh: the reference index with a help topic that _pkgdown.yml does not list"
mkdir -p "$work/source"
cp -r "$source_dir/DESCRIPTION" "$source_dir/NAMESPACE" "$source_dir/_pkgdown.yml" \
  "$source_dir/man" "$source_dir/vignettes" "$work/source/"
cat > "$work/source/man/planted_topic.Rd" <<'EOF'
\name{planted_topic}
\alias{planted_topic}
\title{A help topic that no section of the reference lists}
\description{Planted.}
EOF
expect_failure "$work/index.log" Rscript tools/build-site.R --index-only "$work/source"
expect_named "$work/index.log" "_pkgdown.yml lists no section for the help topic(s) planted_topic" \
  "the unlisted help topic"
echo "site-check.sh: it named the unlisted topic"

echo "site-check.sh: the site"
python3 tools/site-check.py "$site" --search classify_map
