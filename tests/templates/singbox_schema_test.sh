#!/usr/bin/env bash
# Brings a fresh database of one dialect to the newest version with the tool, reads back the
# stored sing-box template, renders it with every fixture and checks each output the way
# sing-box reads its configuration (template_check singbox-schema: known fields and JSON
# types of every object, and the references resolved at start-up).
#   singbox_schema_test.sh postgres|mysql <template_check binary> <source root> <kovrin-migrate>
# The servers come from KOVRIN_TEST_PG_URL and KOVRIN_TEST_MYSQL_DSN; KOVRIN_MIGRATE_BIN, when
# set, names the tool instead of the fourth argument.
set -euo pipefail

dialect=${1:?dialect}
checker=${2:?checker binary}
root=${3:?source root}
tool=${KOVRIN_MIGRATE_BIN:-${4:?kovrin-migrate binary}}
singbox_row=4
db=kovrin_singbox_${dialect}_$$_$RANDOM
work=$(mktemp -d)

# shellcheck source=database.sh
source "$root/tests/templates/database.sh"
up_and_dump "$db" "$tool" "$work"
"$checker" singbox-schema -dump "$work/stored.dump" -id "$singbox_row" -fixtures "$root/tests/templates/fixtures"
