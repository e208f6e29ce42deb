#!/usr/bin/env bash
# Brings a fresh database of one dialect to the newest version with the tool, reads back the
# stored Clash template, renders it with every fixture and validates each output against the
# Clash client's published JSON Schema (see clash_schema.js).
#   clash_schema_test.sh postgres|mysql <template_check binary> <source root> <kovrin-migrate> <node_modules dir>
# The servers come from KOVRIN_TEST_PG_URL and KOVRIN_TEST_MYSQL_DSN; KOVRIN_MIGRATE_BIN, when
# set, names the tool instead of the fourth argument; NODE names Node.js (default: node).
set -euo pipefail

dialect=${1:?dialect}
checker=${2:?checker binary}
root=${3:?source root}
tool=${KOVRIN_MIGRATE_BIN:-${4:?kovrin-migrate binary}}
modules=${5:?node_modules directory}
fixtures=$root/tests/templates/fixtures
clash_row=3
db=kovrin_clash_${dialect}_$$_$RANDOM
work=$(mktemp -d)

if [ ! -f "$modules/meta-json-schema/package.json" ]; then
  echo "the schema packages are missing from $modules: run tests/templates/install-npm.sh ${modules%/node_modules}" >&2
  exit 1
fi

# shellcheck source=database.sh
source "$root/tests/templates/database.sh"
up_and_dump "$db" "$tool" "$work"
mkdir "$work/clash"
"$checker" render-each -dump "$work/stored.dump" -id "$clash_row" -fixtures "$fixtures" -out "$work/clash"
"${NODE:-node}" "$root/tests/templates/clash_schema.js" "$modules" "$work/clash" "$fixtures"
