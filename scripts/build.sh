#!/usr/bin/env bash
# Configures and builds everything, the tests included, into build/ (or $KOVRIN_BUILD_DIR),
# with $KOVRIN_BUILD_JOBS parallel jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KOVRIN_BUILD_DIR:-build}
# Warnings in the product code and the tests fail the build.
# shellcheck disable=SC2086 # extra cmake arguments, word by word
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRIN_WERROR=ON ${KOVRIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${KOVRIN_BUILD_JOBS:-$(nproc)}"
