#!/usr/bin/env bash
# Installs the dependencies, builds the plug-ins, tools and tests in Release and runs the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Resolved once against the caller's folder and handed on, so that the build and every step after
# it (some run from the repository folder) use the same folder when TIER_BUILD_DIR is relative.
build="$(realpath -m "${TIER_BUILD_DIR:-$root/build}")"
export TIER_BUILD_DIR="$build"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --tests
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
