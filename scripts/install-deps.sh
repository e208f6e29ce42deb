#!/usr/bin/env bash
# Installs from Debian's packages what this machine lacks for the profiles named. Safe to run
# again: it installs only what is missing.
#   scripts/install-deps.sh [build] [run] [test]     default: all three
#     build  compiler, CMake and the client libraries' headers: what builds the program
#     run    a scratch PostgreSQL server and its client, as the quick start uses them
#     test   everything else the test suite needs: GoogleTest, MariaDB, PgBouncer, Galera,
#            the template tests' Go and sprig, clang for the fuzz targets, npm (the npm packages
#            themselves are installed under the build tree by the scripts that use them)
# $KOVRIN_EXTRA_PACKAGES adds more packages.
set -euo pipefail

profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(build run test)

packages=()
for profile in "${profiles[@]}"; do
  case $profile in
    build) packages+=(cmake g++ make pkg-config libpq-dev libmariadb-dev zlib1g-dev libssl-dev) ;;
    run) packages+=(postgresql postgresql-client) ;;
    test)
      packages+=(
        libgtest-dev
        # scratch servers and their clients; openssl makes the TLS server's certificates
        mariadb-server mariadb-client openssl
        # script(1), the pseudo-terminal of the progress test
        bsdutils
        # a connection pooler and a Galera cluster in front of and instead of single servers
        pgbouncer galera-4 rsync
        # template rendering tests (test tooling only)
        golang-go golang-github-masterminds-sprig-dev golang-gopkg-yaml.v3-dev python3
        # fuzz targets and sanitizer builds; the Debian package's library dependencies
        clang-14 libclang-rt-14-dev dpkg-dev
        # the packaging test's check of the Debian package (brings man-db, which renders its manual page)
        lintian
      )
      # npm installs the other PostgreSQL majors' server binaries and the template tests'
      # packages; a machine whose Node.js brings its own npm keeps it.
      command -v npm >/dev/null || packages+=(npm)
      ;;
    *) echo "install-deps.sh: unknown profile $profile (build, run, test)" >&2; exit 2 ;;
  esac
done
[ -n "${KOVRIN_EXTRA_PACKAGES:-}" ] && read -r -a extra <<<"$KOVRIN_EXTRA_PACKAGES" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Keep the packaged services from starting: the tool's scripts run their own scratch servers.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
