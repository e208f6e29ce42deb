#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KOVRIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KOVRIN_BUILD_DIR:-build}
# Warnings in the product code fail the build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRIN_WERROR=ON ${KOVRIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
