#!/usr/bin/env bash
# Applies version 2101 to a fresh database of one dialect, as the tool sends it, and checks
# what the database then holds: the table, the five seed rows, the next generated id, the
# template texts read back byte for byte (hex) and rendered with every fixture, a second run
# over its own result, and the down file. With the tool's binary given, a second fresh
# database is brought to the newest version by `up` and its templates are checked the same way.
#   stored_templates_test.sh postgres|mysql <template_check binary> <source root> [kovrin-migrate]
# The servers come from KOVRIN_TEST_PG_URL and KOVRIN_TEST_MYSQL_DSN; KOVRIN_MIGRATE_BIN, when
# set, names the tool instead of the fourth argument.
set -euo pipefail

dialect=${1:?dialect}
checker=${2:?checker binary}
root=${3:?source root}
tool=${KOVRIN_MIGRATE_BIN:-${4:-}}  # the binary under test, as for the other integration tests
sql_dir=$root/tools/migrate/migrate/sql/$dialect
up=$sql_dir/02101_subscribe_application.up.sql
down=$sql_dir/02101_subscribe_application.down.sql
sources=$root/tools/migrate/migrate/templates
fixtures=$root/tests/templates/fixtures
db=kovrin_tmpl_${dialect}_$$_$RANDOM
up_db=${db}_up
work=$(mktemp -d)
failures=0

pass() { echo "ok - $1"; }
fail() { echo "not ok - $1"; failures=$((failures + 1)); }
expect_eq() {  # expect_eq <label> <want> <got>
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1"; diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'; fi
}

# shellcheck source=database.sh
source "$root/tests/templates/database.sh"
tool_dsn=$(db_dsn "$up_db")
query() { db_query "$db" "$1"; }
apply() { db_apply "$db" "$1"; }
dump_up() { db_query "$up_db" "$dump_sql"; }

if [ "$dialect" = postgres ]; then
  # Cut after every ";", each piece its own simple query, as the engine does with x-multi-statement.
  apply_split() {
    local text piece db_url
    db_url=$(db_dsn "$db")
    text=$(cat "$1")
    while [[ $text == *";"* ]]; do
      piece="${text%%;*};"
      text=${text#*;}
      [[ -z ${piece//[[:space:]]/} ]] || psql "$db_url" -v ON_ERROR_STOP=1 -q -c "$piece" >/dev/null
    done
    [[ -z ${text//[[:space:]]/} ]] || psql "$db_url" -v ON_ERROR_STOP=1 -q -c "$text" >/dev/null
  }
  rows_sql="SELECT id, name, COALESCE(icon, 'NULL'), COALESCE(description, 'NULL'), scheme, user_agent,
              CASE WHEN is_default THEN 1 ELSE 0 END, output_format, download_link,
              to_char(created_at, 'YYYY-MM-DD HH24:MI:SS.MS'), to_char(updated_at, 'YYYY-MM-DD HH24:MI:SS.MS')
            FROM subscribe_application ORDER BY id"
  columns_sql="SELECT column_name, data_type, COALESCE(character_maximum_length::text, ''), is_nullable,
                 COALESCE(column_default, '-'), is_identity
               FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = 'subscribe_application'
               ORDER BY ordinal_position"
  table_count_sql="SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = 'subscribe_application'"
  next_id=6
else
  rows_sql="SELECT id, name, COALESCE(icon, 'NULL'), COALESCE(description, 'NULL'), scheme, user_agent,
              is_default, output_format, download_link,
              LEFT(DATE_FORMAT(created_at, '%Y-%m-%d %H:%i:%s.%f'), 23), LEFT(DATE_FORMAT(updated_at, '%Y-%m-%d %H:%i:%s.%f'), 23)
            FROM subscribe_application ORDER BY id"
  columns_sql="SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, '-'), EXTRA, COLUMN_COMMENT,
                 COALESCE(CHARACTER_SET_NAME, ''), COALESCE(COLLATION_NAME, '')
               FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'subscribe_application'
               ORDER BY ORDINAL_POSITION"
  table_count_sql="SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'subscribe_application'"
  next_id=7
fi

cleanup() {
  drop_db "$db" || true
  [ -z "$tool" ] || drop_db "$up_db" || true
  rm -rf "$work"
}
trap cleanup EXIT
create_db "$db"

expected_rows='1|Default||||default|1|base64|{}|2025-08-12 22:57:56.711|2025-08-15 21:45:20.181
2|Shadowrocket|||shadowrocket://add/sub://${window.btoa(url)}?remark=${encodeURIComponent(name)}|Shadowrocket|0|base64|{}|2025-08-12 23:03:50.004|2025-08-15 22:01:39.221
3|Clash|||clash://install-config?url=${url}&name=${name}|Clash|0|yaml|{}|2025-08-12 23:10:00.487|2025-08-15 22:01:27.031
4|SingBox|||sing-box://import-remote-profile?url=${encodeURIComponent(url)}#${name}|sing-box|0|json|{}|2025-08-12 23:30:10.016|2025-08-15 22:01:10.801
5|Surge|||surge:///install-config?url=${encodeURIComponent(url)}|Surge|0|conf|{}|2025-08-13 00:12:37.809|2025-08-15 22:00:50.528'

if [ "$dialect" = postgres ]; then
  expected_columns='id|bigint||NO|-|YES
name|character varying|255|NO|'"''"'::character varying|NO
icon|text||YES|-|NO
description|character varying|255|YES|NULL::character varying|NO
scheme|character varying|255|NO|'"''"'::character varying|NO
user_agent|character varying|255|NO|'"''"'::character varying|NO
is_default|boolean||NO|false|NO
subscribe_template|text||YES|-|NO
output_format|character varying|50|NO|'"'yaml'"'::character varying|NO
download_link|text||NO|-|NO
created_at|timestamp without time zone||YES|NULL::timestamp without time zone|NO
updated_at|timestamp without time zone||YES|NULL::timestamp without time zone|NO'
else
  cs='utf8mb4|utf8mb4_general_ci'
  expected_columns="id|bigint(20)|NO|-|auto_increment|||
name|varchar(255)|NO|''||Application Name|$cs
icon|mediumtext|YES|NULL||Application Icon|$cs
description|varchar(255)|YES|NULL||Application Description|$cs
scheme|varchar(255)|NO|''||Application Scheme|$cs
user_agent|varchar(255)|NO|''||User Agent|$cs
is_default|tinyint(1)|NO|0||Is Default Application||
subscribe_template|mediumtext|YES|NULL||Subscribe Template|$cs
output_format|varchar(50)|NO|'yaml'||Output Format|$cs
download_link|text|NO|-||Download Link|$cs
created_at|datetime(3)|YES|NULL||Create Time||
updated_at|datetime(3)|YES|NULL||Update Time||"
fi

dump_scratch() { query "$dump_sql"; }
check_templates() {  # check_templates <label> [reader]: read back, compare with the sources, render
  "${2:-dump_scratch}" >"$work/$1.dump"
  if "$checker" check -fixtures "$fixtures" -dump "$work/$1.dump" -sources "$sources" >"$work/$1.log"; then
    pass "$1: stored templates equal the sources and render every fixture ($(tail -n 1 "$work/$1.log"))"
  else
    fail "$1: stored templates"
    grep -v '^PASS' "$work/$1.log" | sed 's/^/    /'
  fi
}

surge_password() {
  grep -o 'external-controller-access = [a-z]*@' <("$checker" show -dump "$work/$1.dump" -id 5) | sed 's/.*= //; s/@//'
}

# First run on an empty database.
apply "$up"
expect_eq "table columns" "$expected_columns" "$(query "$columns_sql")"
expect_eq "seed rows" "$expected_rows" "$(query "$rows_sql")"
if [ "$dialect" = mysql ]; then
  expect_eq "table options" "InnoDB|7|utf8mb4_general_ci" \
    "$(query "SELECT ENGINE, AUTO_INCREMENT, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'subscribe_application'")"
  expect_eq "primary key only" "PRIMARY|id" \
    "$(query "SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'subscribe_application'")"
else
  expect_eq "primary key only" "subscribe_application_pkey|PRIMARY KEY" \
    "$(query "SELECT constraint_name, constraint_type FROM information_schema.table_constraints WHERE table_schema = current_schema() AND table_name = 'subscribe_application' AND constraint_type IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')")"
fi
check_templates first-run
first_password=$(surge_password first-run)

# A row without an explicit id follows the seed rows.
query "INSERT INTO subscribe_application (name, download_link) VALUES ('extra', '{}')" >/dev/null
expect_eq "next generated id" "$next_id" "$(query "SELECT id FROM subscribe_application WHERE name = 'extra'")"

# Running the file again over its own result restores exactly the seed rows.
apply "$up"
expect_eq "second run restores the seed rows" "$expected_rows" "$(query "$rows_sql")"
check_templates second-run
second_password=$(surge_password second-run)
if [[ $first_password =~ ^[a-z]{6}$ && $second_password =~ ^[a-z]{6}$ && $first_password != "$second_password" ]]; then
  pass "controller password is six letters drawn anew by each run"
else
  fail "controller password (first '$first_password', second '$second_password')"
fi

# Down drops the table, and runs again without error.
apply "$down"
expect_eq "down drops the table" "0" "$(query "$table_count_sql")"
if apply "$down"; then pass "down runs again"; else fail "down runs again"; fi

if [ "$dialect" = postgres ]; then
  if apply_split "$up"; then
    pass "up file runs split into statements"
    check_templates split-run
  else
    fail "up file runs split into statements"
  fi
fi

# The whole set, through the tool: the templates that `up` leaves behind.
if [ -n "$tool" ]; then
  create_db "$up_db"
  if "$tool" -driver="$dialect" -dsn="$tool_dsn" up >"$work/up.log" 2>&1; then
    pass "up reaches the newest version ($(tail -n 1 "$work/up.log"))"
    check_templates after-up dump_up
  else
    fail "up"
    sed 's/^/    /' "$work/up.log"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$dialect: $failures check(s) failed"
  exit 1
fi
echo "$dialect: all checks passed"
