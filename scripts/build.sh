#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KOVRIN_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KOVRIN_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KOVRIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
