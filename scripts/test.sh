#!/usr/bin/env bash
# Installs the dependencies, builds the plug-ins, tools and tests in Release and runs the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TIER_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --tests
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
