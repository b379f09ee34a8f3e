#!/usr/bin/env bash
# Installs what a fresh machine lacks for building and testing: CMake and
# GoogleTest from Debian, and the CRAN packages that the tests and the
# vignette use. Packages already present are left alone.
set -euo pipefail

missing_debs=()
command -v cmake >/dev/null 2>&1 || missing_debs+=(cmake)
if [ ! -e /usr/include/gtest/gtest.h ]; then missing_debs+=(libgtest-dev); fi
if [ "${ZEMBRIK_NEED_BENCHMARK:-0}" = 1 ] && [ ! -e /usr/include/benchmark/benchmark.h ]; then
  missing_debs+=(libbenchmark-dev)
fi
if [ ${#missing_debs[@]} -gt 0 ]; then
  echo "Installing from Debian: ${missing_debs[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing_debs[@]}"
fi

Rscript tools/install-r-packages.R "$@"
