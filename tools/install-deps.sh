#!/usr/bin/env bash
# Installs what a fresh machine lacks for building, testing and checking.
#
#   tools/install-deps.sh [--native] [--sanitizers] [--check-tools] [--fuzz] [--browser] [R package...]
#
#   --native        CMake and GoogleTest, for the native unit tests
#   --sanitizers    the runtimes of AddressSanitizer and UndefinedBehaviorSanitizer
#                   for the C++ compiler (SANITIZE_CXX, g++ by default), and
#                   valgrind, for the memory checks of make test
#   --check-tools   qpdf and checkbashisms, which R CMD check --as-cran uses
#   --fuzz          clang with its libFuzzer and sanitizer runtimes, for tests/fuzz
#   --browser       Chromium, in which tools/site-check.sh checks the website
#
# R packages come from Debian's prebuilt r-cran-* packages where Debian has
# them and R is Debian's own, and from CRAN otherwise (or when the Debian
# install fails). Whatever is already installed is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

native=0
sanitizers=0
check_tools=0
fuzz=0
browser=0
packages=()
for arg in "$@"; do
  case "$arg" in
    --native) native=1 ;;
    --sanitizers) sanitizers=1 ;;
    --check-tools) check_tools=1 ;;
    --fuzz) fuzz=1 ;;
    --browser) browser=1 ;;
    -*) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
    *) packages+=("$arg") ;;
  esac
done

system_debs=()
if [ "$native" = 1 ]; then
  command -v cmake >/dev/null 2>&1 || system_debs+=(cmake)
  [ -e /usr/include/gtest/gtest.h ] || system_debs+=(libgtest-dev)
fi
if [ "$sanitizers" = 1 ]; then
  # GCC finds each runtime through a link in its own folder, which Debian's
  # libgcc-N-dev ships together with the runtimes (libasan8 and libubsan1
  # for GCC 12); without them the link names a file that is not there.
  cxx=${SANITIZE_CXX:-g++}
  if command -v "$cxx" >/dev/null 2>&1; then
    for runtime in libasan.so libubsan.so; do
      if [ ! -e "$("$cxx" -print-file-name="$runtime")" ]; then
        system_debs+=("libgcc-$("$cxx" -dumpversion | cut -d. -f1)-dev")
        break
      fi
    done
  else
    system_debs+=("$cxx")
  fi
  command -v valgrind >/dev/null 2>&1 || system_debs+=(valgrind)
fi
# clang links a fuzz target only with the runtimes of its own version, which
# Debian ships apart from the compiler; a probe tells whether they are here.
fuzz_probe() {
  local dir
  dir=$(mktemp -d)
  printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' \
    > "$dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$dir"
  return $status
}
if [ "$fuzz" = 1 ] && ! { command -v clang++ >/dev/null 2>&1 && fuzz_probe; }; then
  system_debs+=(clang)
fi
if [ "$browser" = 1 ]; then
  command -v chromium >/dev/null 2>&1 || system_debs+=(chromium)
fi
if [ "$check_tools" = 1 ]; then
  command -v qpdf >/dev/null 2>&1 || system_debs+=(qpdf)
  command -v checkbashisms >/dev/null 2>&1 || system_debs+=(devscripts)
fi

missing_r=()
if [ ${#packages[@]} -gt 0 ]; then
  missing_list=$(Rscript tools/install-r-packages.R --missing "${packages[@]}")
  [ -z "$missing_list" ] || mapfile -t missing_r <<<"$missing_list"
fi
if [ ${#system_debs[@]} -eq 0 ] && [ ${#missing_r[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
have_apt=0
if command -v apt-get >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    have_apt=1
  elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
    have_apt=1
  fi
fi
if [ ${#system_debs[@]} -gt 0 ] && [ "$have_apt" = 0 ]; then
  echo "install-deps.sh: please install ${system_debs[*]} (no apt-get to do it with)" >&2
  exit 1
fi

# Debian's R packages are built for Debian's R, so they are only of use
# when that is the R installed here.
debian_r=0
if [ "$have_apt" = 1 ] && [ "$(dpkg-query -W -f='${Status}' r-base-core 2>/dev/null)" = "install ok installed" ]; then
  debian_r=1
fi

if [ ${#system_debs[@]} -gt 0 ] || { [ "$debian_r" = 1 ] && [ ${#missing_r[@]} -gt 0 ]; }; then
  $SUDO apt-get update -qq || echo "install-deps.sh: apt-get update failed; going on with the package lists there are" >&2
fi

# Debian names CRAN's packages r-cran- and the name in lower case.
has_candidate() {
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
  grep -q 'Candidate: [^(]' <<<"$policy"
}
r_debs=()
for package in "${missing_r[@]}"; do
  deb="r-cran-$(printf '%s' "$package" | tr '[:upper:]' '[:lower:]')"
  if [ "$debian_r" = 1 ] && has_candidate "$deb"; then
    r_debs+=("$deb")
  fi
done

apt_install() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
if [ ${#system_debs[@]} -gt 0 ]; then
  echo "Installing from Debian: ${system_debs[*]}"
  apt_install "${system_debs[@]}"
fi
if [ "$fuzz" = 1 ] && ! fuzz_probe; then
  clang_major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  echo "Installing from Debian: libclang-rt-$clang_major-dev libfuzzer-$clang_major-dev"
  apt_install "libclang-rt-$clang_major-dev" "libfuzzer-$clang_major-dev"
  fuzz_probe || { echo "install-deps.sh: clang++ still cannot link a fuzz target" >&2; exit 1; }
fi
if [ ${#r_debs[@]} -gt 0 ]; then
  echo "Installing from Debian: ${r_debs[*]}"
  apt_install "${r_debs[@]}" || echo "install-deps.sh: the Debian install failed; trying CRAN" >&2
fi

# Whatever Debian did not provide comes from CRAN.
if [ ${#missing_r[@]} -gt 0 ]; then
  Rscript tools/install-r-packages.R "${missing_r[@]}"
fi
