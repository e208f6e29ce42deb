#!/usr/bin/env bash
# From a fresh machine to a migrated database: installs what is missing, builds, starts a
# scratch PostgreSQL on 127.0.0.1:55432 (data under .kovrin-local/) and runs `up` against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
port=${KOVRIN_LOCAL_PG_PORT:-55432}
scripts/servers.sh start-pg .kovrin-local "$port" >/dev/null
psql -q "postgres://postgres@127.0.0.1:$port/postgres?sslmode=disable" -tAc \
  "SELECT 1 FROM pg_database WHERE datname = 'kovrin'" | grep -q 1 ||
  psql -q "postgres://postgres@127.0.0.1:$port/postgres?sslmode=disable" -c "CREATE DATABASE kovrin"
dsn="postgres://postgres@127.0.0.1:$port/kovrin?sslmode=disable"
build/tools/migrate/kovrin-migrate -driver=postgres -dsn="$dsn" up
cat <<MSG

The scratch database is running: $dsn
  build/tools/migrate/kovrin-migrate -driver=postgres -dsn='$dsn' version
Point the tool at your own database with -driver=postgres|mysql and -dsn=<connection string>.
Stop the scratch server with: scripts/servers.sh stop .kovrin-local
MSG
