#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs the fuzz targets briefly and the
# unit tests under the sanitizers, then the whole CTest suite. The scratch servers the tests
# need are CTest fixtures (scripts/servers.sh, on free loopback ports), started and stopped by
# ctest itself; `cmake --build build && ctest --test-dir build` runs the same suite. The
# server-facing PostgreSQL tests run once on Debian's 15 and once more on each other supported
# major (13, 14, 16, 17, 18: npm binaries under the build tree, a fixture set and label
# postgres<major> each).
#   KOVRIN_TEST_JOBS      parallel tests (default 8 on a machine of more than 4 cores, else 4)
#   KOVRIN_CTEST_ARGS     more ctest arguments (-R, -L, ...)
#   KOVRIN_FUZZ_SECONDS   seconds per fuzz target (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KOVRIN_BUILD_DIR:-build}
scripts/install-deps.sh build run test
KOVRIN_BUILD_DIR=$build scripts/install-postgres-majors.sh
KOVRIN_BUILD_DIR=$build scripts/build.sh
# Bad input: the fuzz targets side by side for a short bounded time (run `scripts/fuzz.sh 60`
# alone for a longer search), and the unit suite under the sanitizers.
scripts/fuzz.sh "${KOVRIN_FUZZ_SECONDS:-15}"

# shellcheck disable=SC2086 # extra ctest arguments, word by word
ctest --test-dir "$build" --output-on-failure -j "${KOVRIN_TEST_JOBS:-$(($(nproc) > 4 ? 8 : 4))}" \
  --timeout 900 ${KOVRIN_CTEST_ARGS:-}
