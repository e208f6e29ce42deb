#!/usr/bin/env bash
# Builds the Debian package from a finished build, checks it with lintian and what it holds
# (the documents Debian wants, the bash completion, a manual page whose footer shows the
# versions whole), unpacks it into a scratch root and runs the program from there: usage,
# -version, and `version` against the test servers.
#   deb_package_test.sh <build dir>
# Exits 77 (skipped) after the checks that need no server when the servers' environment
# (KOVRIN_TEST_PG_URL, KOVRIN_TEST_MYSQL_DSN) is not set.
set -euo pipefail
build=$(cd "${1:?build directory required}" && pwd)
work=$(mktemp -d /tmp/kovrin-package-test.XXXXXX)
pg_db="" my_db="" mysql_args=()
cleanup() {
  [ -n "$pg_db" ] && psql -q "$KOVRIN_TEST_PG_URL" -c "DROP DATABASE IF EXISTS \"$pg_db\"" >/dev/null 2>&1 || true
  [ -n "$my_db" ] && mariadb "${mysql_args[@]}" -e "DROP DATABASE IF EXISTS \`$my_db\`" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# `cmake --install` puts the program and its manual page under the prefix.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
[ -x "$work/prefix/bin/kovrin-migrate" ] || fail "cmake --install did not install bin/kovrin-migrate"
[ -s "$work/prefix/share/man/man1/kovrin-migrate.1.gz" ] || fail "cmake --install did not install the manual page"

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libpq5 libmariadb3 zlib1g libssl3; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not declare $lib"
done

# The package and its manual page name the program's version and the newest schema version.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
newest=$(ls "$source_dir/tools/migrate/migrate/sql/postgres" | sed -n 's/^0*\([0-9][0-9]*\)_.*\.up\.sql$/\1/p' | sort -n | tail -1)
[ -n "$newest" ] || fail "no migration files under $source_dir"
[ "$(dpkg-deb -f "$deb" Provides)" = "kovrin-schema (= $newest)" ] || fail "Provides: $(dpkg-deb -f "$deb" Provides)"
dpkg-deb -f "$deb" Description | grep -q "up to schema version $newest\." || fail "the description names no schema version"
version=$(dpkg-deb -f "$deb" Version)
# The whole page is read (sed, not head): a reader that stops early makes zcat fail on the pipe.
header=$(zcat "$work/prefix/share/man/man1/kovrin-migrate.1.gz" | sed -n 1p)
grep -qF "\"kovrin-migrate $version, schema $newest\"" <<<"$header" || fail "manual page header: $header"

# Debian's own checks: no error, no warning.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep -E "^[EW]: " "$work/lintian.log" && fail "lintian reports errors or warnings"

dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin/kovrin-migrate
[ -x "$bin" ] || fail "the package holds no usr/bin/kovrin-migrate"
gzip -t "$work/root/usr/share/man/man1/kovrin-migrate.1.gz" || fail "the package holds no usable manual page"
# man puts the version text at the left of the last line and the date in its middle: on an
# 80-column terminal the date must not cover any of it.
footer=$(MANWIDTH=80 man -l "$work/root/usr/share/man/man1/kovrin-migrate.1.gz" 2>/dev/null | tail -1)
[[ $footer =~ ^kovrin-migrate\ $version,\ schema\ $newest\ +2026\ +KOVRIN-MIGRATE\(1\)$ ]] \
  || fail "manual page footer at 80 columns: $footer"
doc=$work/root/usr/share/doc/kovrin-migrate
grep -q "^Files: \*$" "$doc/copyright" || fail "the package holds no copyright file in the machine-readable format"
[ "$(zcat "$doc/changelog.gz" | head -1 | cut -d' ' -f2)" = "($version)" ] \
  || fail "the changelog's newest entry is not $version: $(zcat "$doc/changelog.gz" | head -1)"
cmp -s "$work/root/usr/share/bash-completion/completions/kovrin-migrate" "$source_dir/packaging/bash-completion/kovrin-migrate" \
  || fail "the package holds no bash completion in usr/share/bash-completion/completions"
! ldd "$bin" | grep -q "not found" || { ldd "$bin"; fail "unresolved libraries"; }

set +e
"$bin" -h >"$work/h.out" 2>"$work/h.err"
status=$?
set -e
[ "$status" = 0 ] || fail "-h exited with $status"
grep -q "^Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> <command> \[args\]$" "$work/h.err" \
  || fail "-h printed no usage: $(cat "$work/h.err")"
# The program names the versions the package names, without a server.
[ "$("$bin" -version)" = "kovrin-migrate $version, schema version $newest" ] || fail "-version printed: $("$bin" -version)"

if [ -z "${KOVRIN_TEST_PG_URL:-}" ] || [ -z "${KOVRIN_TEST_MYSQL_DSN:-}" ]; then
  echo "no test servers in the environment: skipping the runs against them"
  exit 77
fi

expect_version_line() {  # <dialect> <dsn>
  local out status
  set +e
  out=$("$bin" -driver="$1" -dsn="$2" version 2>"$work/version.err")
  status=$?
  set -e
  [ "$status" = 0 ] || fail "$1 version exited with $status: $(cat "$work/version.err")"
  [ "$out" = "no schema_migrations row (database is empty / not yet migrated)" ] || fail "$1 version printed: $out"
}

suffix="$$_$RANDOM"
pg_db="kvpkg_$suffix"
psql -q -v ON_ERROR_STOP=1 "$KOVRIN_TEST_PG_URL" -c "CREATE DATABASE \"$pg_db\"" >/dev/null
# shellcheck source=../../scripts/server-urls.sh
. "$(dirname "$0")/../../scripts/server-urls.sh"
expect_version_line postgres "$(pg_url_for "$pg_db")"

my_db="kvpkg_$suffix"
mariadb "${mysql_args[@]}" -e "CREATE DATABASE \`$my_db\`"
expect_version_line mysql "$(mysql_dsn_for "$my_db")"
echo "package installs and runs"
