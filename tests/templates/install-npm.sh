#!/usr/bin/env bash
# Installs the npm packages of the template tests (test tooling only) into
# ${KOVRIN_BUILD_DIR:-build}/npm/templates, or into the directory given: the Clash client's
# published JSON Schema, a JSON Schema validator and a YAML reader, at pinned versions. Package
# scripts never run. Safe to run again: nothing is fetched when the pinned versions are there.
#   tests/templates/install-npm.sh [directory]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KOVRIN_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
dir=${1:-$build/npm/templates}
packages=(meta-json-schema@1.19.24 ajv@8.20.0 js-yaml@5.6.0)

installed() {  # installed <name@version>: that exact version sits in node_modules
  local name=${1%@*} version=${1##*@} file
  file=$dir/node_modules/$name/package.json
  [ -f "$file" ] && grep -q "\"version\": *\"$version\"" "$file"
}
missing=0
for p in "${packages[@]}"; do installed "$p" || missing=1; done
[ "$missing" = 0 ] && exit 0

command -v npm >/dev/null || "$root/scripts/install-deps.sh" test

mkdir -p "$dir"
[ -f "$dir/package.json" ] || printf '{ "name": "kovrin-template-tests", "private": true }\n' >"$dir/package.json"
echo "installing into $dir: ${packages[*]}"
npm install --prefix "$dir" --ignore-scripts --save-exact --no-audit --no-fund --loglevel=error "${packages[@]}" >/dev/null
