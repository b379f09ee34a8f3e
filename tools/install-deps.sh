#!/usr/bin/env bash
# Installs what a fresh machine lacks for building, testing and checking.
#
#   tools/install-deps.sh [--native] [--check-tools] [R package...]
#
#   --native        CMake and GoogleTest, for the native unit tests
#   --check-tools   qpdf and checkbashisms, which R CMD check --as-cran uses
#
# R packages come from Debian's prebuilt r-cran-* packages where Debian has
# them and R is Debian's own, and from CRAN otherwise (or when the Debian
# install fails). Whatever is already installed is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

native=0
check_tools=0
packages=()
for arg in "$@"; do
  case "$arg" in
    --native) native=1 ;;
    --check-tools) check_tools=1 ;;
    -*) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
    *) packages+=("$arg") ;;
  esac
done

system_debs=()
if [ "$native" = 1 ]; then
  command -v cmake >/dev/null 2>&1 || system_debs+=(cmake)
  [ -e /usr/include/gtest/gtest.h ] || system_debs+=(libgtest-dev)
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
if [ ${#r_debs[@]} -gt 0 ]; then
  echo "Installing from Debian: ${r_debs[*]}"
  apt_install "${r_debs[@]}" || echo "install-deps.sh: the Debian install failed; trying CRAN" >&2
fi

# Whatever Debian did not provide comes from CRAN.
if [ ${#missing_r[@]} -gt 0 ]; then
  Rscript tools/install-r-packages.R "${missing_r[@]}"
fi
