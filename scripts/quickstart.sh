#!/usr/bin/env bash
# From a fresh Debian machine to a migrated database: installs what the program and a scratch
# PostgreSQL need (scripts/install-deps.sh build run), builds the program alone (no tests) into
# build-quickstart/, starts a scratch PostgreSQL on 127.0.0.1:55432 with its data in a state
# directory outside the checkout, and runs `up` against a database `kovrin` there.
#   KOVRIN_LOCAL_PG_PORT      the server's port (default 55432)
#   KOVRIN_LOCAL_STATE_DIR    the state directory (default $XDG_STATE_HOME/kovrin-migrate, that
#                             is ~/.local/state/kovrin-migrate; as root /tmp/kovrin-migrate-local,
#                             which the postgres user the server runs as can reach)
#   KOVRIN_QUICKSTART_BUILD_DIR  the build directory (default build-quickstart)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build run

build=${KOVRIN_QUICKSTART_BUILD_DIR:-build-quickstart}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KOVRIN_BUILD_JOBS:-$(nproc)}" --target kovrin-migrate >"$build/quickstart-build.log" 2>&1 \
  || { tail -n 40 "$build/quickstart-build.log"; exit 1; }
tool=$(cd "$build/tools/migrate" && pwd)/kovrin-migrate

if [ "$(id -u)" = 0 ]; then default_state=/tmp/kovrin-migrate-local
else default_state=${XDG_STATE_HOME:-$HOME/.local/state}/kovrin-migrate
fi
state=${KOVRIN_LOCAL_STATE_DIR:-$default_state}
port=${KOVRIN_LOCAL_PG_PORT:-55432}
mkdir -p "$state"
scripts/servers.sh start --dir "$state" --pg-port "$port" postgres >/dev/null
admin="postgres://postgres@127.0.0.1:$port/postgres?sslmode=disable"
psql -q "$admin" -tAc "SELECT 1 FROM pg_database WHERE datname = 'kovrin'" | grep -q 1 ||
  psql -q "$admin" -c "CREATE DATABASE kovrin"
dsn="postgres://postgres@127.0.0.1:$port/kovrin?sslmode=disable"
"$tool" -driver=postgres -dsn="$dsn" up
cat <<MSG

The scratch database is running: $dsn (data in $state)
  $tool -driver=postgres -dsn='$dsn' version
Point the tool at your own database with -driver=postgres|mysql and -dsn=<connection string>.
Stop the scratch server with: scripts/servers.sh stop --dir $state
MSG
