#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, starts scratch PostgreSQL and
# MariaDB servers on loopback, runs every test, and stops the servers again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# Bad input: fuzz targets for a bounded time, and the unit suite under the sanitizers.
scripts/fuzz.sh

build=${KOVRIN_BUILD_DIR:-build}
servers=$(mktemp -d /tmp/kovrin-test-servers.XXXXXX)
chmod 755 "$servers"
cleanup() { scripts/servers.sh stop "$servers" || true; rm -rf "$servers"; }
trap cleanup EXIT

while IFS= read -r line; do export "${line?}"; done < <(
  scripts/servers.sh start "$servers" "${KOVRIN_TEST_PG_PORT:-55433}" "${KOVRIN_TEST_MYSQL_PORT:-53307}")
while IFS= read -r line; do export "${line?}"; done < <(
  scripts/servers.sh start-pgbouncer "$servers" "${KOVRIN_TEST_PG_PORT:-55433}" \
    "${KOVRIN_TEST_PGBOUNCER_SESSION_PORT:-55434}" "${KOVRIN_TEST_PGBOUNCER_TRANSACTION_PORT:-55435}")
export KOVRIN_TEST_SERVERS_DIR=$servers

ctest --test-dir "$build" --output-on-failure -j "${KOVRIN_TEST_JOBS:-$(( $(nproc) > 4 ? 8 : 4 ))}" \
  --timeout 900 ${KOVRIN_CTEST_ARGS:-}
