#!/usr/bin/env bash
# Configures and builds everything in Release into build/ (plug-ins, tools and, with --tests, the suite).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Absolute, so that a relative TIER_BUILD_DIR names one folder wherever the build is run from.
build="$(realpath -m "${TIER_BUILD_DIR:-$root/build}")"
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIER_BUILD_TESTS="$tests" -DTIER_BUILD_PLUGINS=ON
cmake --build "$build" -j"$jobs"
