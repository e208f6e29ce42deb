#!/usr/bin/env bash
# Benchmarks of kovrin-migrate against its floors; prints tables, asserts nothing.
#   bench/run.sh [-n RUNS] [-d MS] [-g STEPS] [-e] [-s] [-h]
#     -n RUNS   runs per figure, the median is shown (default 5)
#     -d MS     delayed link: every measured run goes through a proxy on loopback that delays
#               each direction by MS milliseconds (10 stands for a database in another zone);
#               default 0, the plain loopback
#     -g STEPS  size of the synthetic set for the growth table (default 2000; 0 skips it)
#     -s        the stall table alone (a concurrent reader during a full up, below)
#     -e        use the servers named by KOVRIN_TEST_PG_URL / KOVRIN_TEST_MYSQL_DSN instead of
#               starting scratch servers (ports $KOVRIN_BENCH_PG_PORT / $KOVRIN_BENCH_MYSQL_PORT,
#               default 55441 / 53341)
# Build directory: $KOVRIN_BENCH_BUILD_DIR, default build-bench (a Release build).
#
# Per dialect, each figure is measured side by side with its floors in every round:
#   full up        from an empty database to 2131, against
#                  plain floor:    the same up files sent in order by psql / mariadb in one session
#                  protocol floor: that session also sending the engine's bookkeeping: the lock,
#                                  per step the dirty write, the text and the clean write, the unlock
#   full rollback  from 2131 to no version, against the same two floors built from the down files
#   no-op up       at 2131, and version, against one client process that connects and runs one query
# Peak memory is the process's maximum resident set. Wall times include process start and connect.
#
# A stall table shows what the application sees during a full up: a reader sends a plain query on
# `servers` every 5 ms while a report holds a read on that table in an open transaction for
# 2000 ms of every 4000 ms; the longest the reader waited, with and without x-table-lock-wait.
#
# A second table per dialect puts the tool beside a peer, dbmate (a general-purpose migration
# runner, npm package @dbmate/linux-x64, installed under bench/.dbmate), on the same migration
# files (each version's up and down text in one dbmate file), and counts round trips: the client's
# flights through a counting proxy (what it sends between two answers of the server). With -d the
# proxy also delays, and every figure is taken through it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=5 growth=2000 use_env=0 delay=0 stalls_only=0
while getopts "n:d:g:esh" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    d) delay=$OPTARG ;;
    g) growth=$OPTARG ;;
    e) use_env=1 ;;
    s) stalls_only=1 ;;
    h) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) exit 2 ;;
  esac
done

build=${KOVRIN_BENCH_BUILD_DIR:-build-bench}
echo "building into $build ..." >&2
cmake -S bench -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
tool=$root/$build/kovrin/tools/migrate/kovrin-migrate
measure=$root/$build/kovrin_bench_measure
growth_bin=$root/$build/kovrin_bench_growth
link_proxy=$root/$build/kovrin_bench_link_proxy
stall=$root/$build/kovrin_bench_stall
dbmate_version=2.36.0
dbmate=$root/bench/.dbmate/node_modules/@dbmate/linux-x64/bin/dbmate
if [ "$stalls_only" = 0 ] && { [ ! -x "$dbmate" ] || [ "$("$dbmate" --version 2>/dev/null)" != "dbmate version $dbmate_version" ]; }; then
  echo "installing dbmate $dbmate_version under bench/.dbmate ..." >&2
  npm install --prefix bench/.dbmate --no-save --ignore-scripts --no-audit --no-fund \
    "@dbmate/linux-x64@$dbmate_version" >/dev/null
fi

work=$(mktemp -d /tmp/kovrin-bench.XXXXXX)
chmod 755 "$work"
servers=""
proxies=()
cleanup() {
  [ ${#proxies[@]} -gt 0 ] && kill "${proxies[@]}" 2>/dev/null || true
  [ -n "$servers" ] && scripts/servers.sh stop --dir "$servers" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$use_env" = 0 ]; then
  servers=$work/servers
  echo "starting scratch servers ..." >&2
  while IFS= read -r line; do export "${line?}"; done < <(
    scripts/servers.sh start --dir "$servers" --pg-port "${KOVRIN_BENCH_PG_PORT:-55441}" \
      --mysql-port "${KOVRIN_BENCH_MYSQL_PORT:-53341}" postgres mysql)
fi
: "${KOVRIN_TEST_PG_URL:?no PostgreSQL server}" "${KOVRIN_TEST_MYSQL_DSN:?no MySQL server}"
log=$work/commands.log

# ---- servers and databases -----------------------------------------------

# shellcheck source=../scripts/server-urls.sh
. scripts/server-urls.sh
pg_url() { pg_url_for "$1"; }
pg_admin() { psql -X -q -v ON_ERROR_STOP=1 -d "$KOVRIN_TEST_PG_URL" "$@" >/dev/null; }

# The tool talks utf8mb4; so must the client, or the seed rows with emoji fail.
my_args=("${mysql_args[@]}" --default-character-set=utf8mb4)
my_url() { echo "mysql://$(mysql_dsn_for "$1")"; }
my_admin() { mariadb "${my_args[@]}" "$@" >/dev/null; }

# ---- the link: one counting (and, with -d, delaying) proxy per dialect ------

pg_server_port=$pg_port
my_server_port=$mysql_port
[ -n "$mysql_port" ] || { echo "the MySQL server must be reached over TCP for the link proxy" >&2; exit 1; }
read -r pg_link_port my_link_port < <(scripts/free-ports.py -n 2 | paste -sd ' ')
"$link_proxy" "$pg_link_port" 127.0.0.1 "$pg_server_port" "$delay" "$work/flights.postgres" >/dev/null 2>&1 &
proxies+=($!)
"$link_proxy" "$my_link_port" 127.0.0.1 "$my_server_port" "$delay" "$work/flights.mysql" >/dev/null 2>&1 &
proxies+=($!)

# Measured runs take the route: "link" through the proxy, "direct" to the server. With a delay
# every measured run is linked; on plain loopback only the counting runs are.
route=direct
[ "$delay" -gt 0 ] && route=link
run_pg_url() {
  if [ "$route" = link ]; then echo "${pg_head%/*}/$1$pg_query" | sed "s/:$pg_server_port\//:$pg_link_port\//"; else pg_url "$1"; fi
}
run_my_url() {
  if [ "$route" = link ]; then echo "mysql://$my_cred@tcp(127.0.0.1:$my_link_port)/$1"; else my_url "$1"; fi
}
run_my_args() {
  if [ "$route" = link ]; then printf '%s\n' "${my_args[@]}" | sed "s/^-P$my_server_port\$/-P$my_link_port/; s/^-h.*/-h127.0.0.1/"
  else printf '%s\n' "${my_args[@]}"; fi
}
# The round trips of one command: the flights of every connection it made, summed.
flights_of() {  # <dialect> <command...>
  local d=$1 saved=$route
  shift
  sleep 0.3  # the figures of connections that ended just before come in first
  : >"$work/flights.$d"
  route=link
  "$@"
  route=$saved
  sleep 0.3  # the proxy writes a connection's figure once it has seen the close
  awk '{ n += $2 } END { print n + 0 }' "$work/flights.$d"
}

db=kvbench_$$
fresh_db() {  # <dialect>
  if [ "$1" = postgres ]; then
    pg_admin -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" -c "CREATE DATABASE $db"
  else
    my_admin -e "DROP DATABASE IF EXISTS $db; CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  fi
}
dsn() { if [ "$1" = postgres ]; then run_pg_url "$db"; else run_my_url "$db"; fi; }
# The database's own client running a script in one session; with "go-on" it carries on after
# a failed statement (the rollback scripts: some down files fail, see below).
client() {  # <dialect> <sql file> <result file> [go-on]
  if [ "$1" = postgres ]; then
    "$measure" "$3" psql -X -q -v ON_ERROR_STOP="$([ "${4:-}" = go-on ] && echo 0 || echo 1)" -d "$(run_pg_url "$db")" \
      -f "$2" >/dev/null 2>>"$log"
  else
    local -a force=()
    [ "${4:-}" = go-on ] && force=(--force)
    local -a args
    mapfile -t args < <(run_my_args)
    "$measure" "$3" sh -c 'exec mariadb "$@" < "$0"' "$2" "${args[@]}" "${force[@]}" "$db" >/dev/null 2>>"$log"
  fi
}
sql_of() {  # <dialect> <sql>: a query text for the admin connection to the bench database
  if [ "$1" = postgres ]; then psql -X -At -d "$(pg_url "$db")" -c "$2"; else mariadb "${my_args[@]}" -N -B "$db" -e "$2"; fi
}
tool_run() {  # <dialect> <result file> <command...>
  local d=$1 out=$2
  shift 2
  "$measure" "$out" "$tool" -driver="$d" -dsn="$(dsn "$d")" "$@" >/dev/null 2>>"$log"
}

# ---- the floors' scripts ---------------------------------------------------

versions_of() { ls "tools/migrate/migrate/sql/$1" | sed -n 's/^0*\([0-9][0-9]*\)_.*\.up\.sql$/\1/p' | sort -n; }

# write(dialect, version, dirty): the engine's version write, as one transaction
version_write() {
  local table v=$2 dirty=$3
  if [ "$1" = postgres ]; then
    table='"public"."schema_migrations"'
    printf 'BEGIN;\nTRUNCATE %s;\n' "$table"
    { [ "$v" -ge 0 ] || [ "$dirty" = true ]; } && printf 'INSERT INTO %s (version, dirty) VALUES (%s, %s);\n' "$table" "$v" "$dirty"
    printf 'COMMIT;\n'
  else
    table='`schema_migrations`'
    printf 'SET TRANSACTION ISOLATION LEVEL SERIALIZABLE;\nSTART TRANSACTION;\nDELETE FROM %s LIMIT 1;\n' "$table"
    { [ "$v" -ge 0 ] || [ "$dirty" = true ]; } && printf 'INSERT INTO %s (version, dirty) VALUES (%s, %s);\n' "$table" "$v" "$dirty"
    printf 'COMMIT;\n'
  fi
}
lock_sql() { if [ "$1" = postgres ]; then echo "SELECT pg_advisory_lock(2886153547);"; else echo "SELECT GET_LOCK('2886153547', 10);"; fi; }
unlock_sql() { if [ "$1" = postgres ]; then echo "SELECT pg_advisory_unlock(2886153547);"; else echo "SELECT RELEASE_LOCK('2886153547');"; fi; }
file_of() { ls "tools/migrate/migrate/sql/$1/"$(printf '%05d' "$2")_*."$3".sql; }

make_scripts() {  # <dialect>: plain and protocol scripts for up and for rollback
  local d=$1 dir=$work/$1 prev=-1 v
  mkdir -p "$dir"
  local -a vs
  mapfile -t vs < <(versions_of "$d")
  : >"$dir/up.plain.sql"
  lock_sql "$d" >"$dir/up.protocol.sql"
  for v in "${vs[@]}"; do
    { cat "$(file_of "$d" "$v" up)"; echo; } >>"$dir/up.plain.sql"
    { version_write "$d" "$v" true; cat "$(file_of "$d" "$v" up)"; echo; version_write "$d" "$v" false; } >>"$dir/up.protocol.sql"
  done
  unlock_sql "$d" >>"$dir/up.protocol.sql"
  : >"$dir/down.plain.sql"
  lock_sql "$d" >"$dir/down.protocol.sql"
  for ((i = ${#vs[@]} - 1; i >= 0; i--)); do
    v=${vs[i]}
    prev=$([ "$i" -gt 0 ] && echo "${vs[i - 1]}" || echo -1)
    { cat "$(file_of "$d" "$v" down)"; echo; } >>"$dir/down.plain.sql"
    { version_write "$d" "$prev" true; cat "$(file_of "$d" "$v" down)"; echo; version_write "$d" "$prev" false; } >>"$dir/down.protocol.sql"
  done
  unlock_sql "$d" >>"$dir/down.protocol.sql"
  echo "SELECT 1;" >"$dir/one.sql"
  printf '%s\n' "${vs[@]}" >"$dir/versions"
}

# The same migration set as dbmate files: per version "<version>_<title>.sql" with the up text
# after "-- migrate:up" and the down text after "-- migrate:down". A text with transaction
# commands of its own runs outside dbmate's transaction, as dbmate's users mark it.
make_dbmate_dir() {  # <dialect>
  local d=$1 dir=$work/$1/dbmate v up down
  mkdir -p "$dir"
  own_transaction() { grep -qiE '^[[:space:]]*(BEGIN|COMMIT|START TRANSACTION)[[:space:]]*;' "$1" && echo " transaction:false"; true; }
  for v in $(versions_of "$d"); do
    up=$(file_of "$d" "$v" up) down=$(file_of "$d" "$v" down)
    { echo "-- migrate:up$(own_transaction "$up")"; cat "$up"; echo
      echo "-- migrate:down$(own_transaction "$down")"; cat "$down"; echo; } >"$dir/$(basename "$up" .up.sql).sql"
  done
}
dbmate_url() {
  if [ "$1" = postgres ]; then run_pg_url "$db"; return; fi
  local port=$my_server_port
  [ "$route" = link ] && port=$my_link_port
  echo "mysql://$my_cred@127.0.0.1:$port/$db"
}
dbmate_run() {  # <dialect> <result file> <command...>
  local d=$1 out=$2
  shift 2
  "$measure" "$out" "$dbmate" --url "$(dbmate_url "$d")" --migrations-dir "$work/$d/dbmate" --no-dump-schema "$@" \
    >/dev/null 2>>"$log"
}
# dbmate rolls back one version per process: the whole rollback is one process per version.
# A down text that fails (it refers to a table a later version dropped) stops dbmate at that
# version; as with the tool, the operator's sequence goes past it: the version's row is removed
# by hand (not timed) and the rollback goes on.
dbmate_rollback() {  # <dialect> <result file>
  local d=$1 out=$2 parts=$work/dbmate-rollback.parts newest
  : >"$parts"
  for _ in $(versions_of "$d"); do
    dbmate_run "$d" "$parts" rollback
    if [ "$(tail -n 1 "$parts" | cut -d' ' -f3)" != 0 ]; then
      newest=$(sql_of "$d" "SELECT MAX(version) FROM schema_migrations")
      sql_of "$d" "DELETE FROM schema_migrations WHERE version = '$newest'" >/dev/null
    fi
  done
  awk '{ ms += $1; if ($2 > rss) rss = $2 } END { printf "%.3f %d 0\n", ms, rss }' "$parts" >>"$out"
}

create_version_table() {
  if [ "$1" = postgres ]; then
    sql_of "$1" 'CREATE TABLE IF NOT EXISTS "public"."schema_migrations" (version bigint not null primary key, dirty boolean not null)' >/dev/null
  else
    sql_of "$1" 'CREATE TABLE IF NOT EXISTS `schema_migrations` (version bigint not null primary key, dirty boolean not null)' >/dev/null
  fi
}

# Rolls the bench database back to no version with the tool; the figures of every process go
# to <result file> as one line: summed wall time, largest peak, number of forces.
next_version() {  # <dialect> <version or -1>: the version after it in the set
  awk -v t="$2" 'NR == 1 && t < 0 { print $1; exit } p == t { print $1; exit } { p = $1 }' "$work/$1/versions"
}
tool_rollback() {  # <dialect> <result file>
  local d=$1 out=$2 parts=$work/rollback.parts empty=0 failed=0 current n row
  : >"$parts"
  for _ in $(seq 1 40); do
    row=$(sql_of "$d" "SELECT version FROM schema_migrations")
    [ -z "$row" ] && break
    current=$row
    n=$(awk -v c="$current" '$1 <= c' "$work/$d/versions" | wc -l)
    tool_run "$d" "$parts" down "$n"
    [ "$(tail -n 1 "$parts" | cut -d' ' -f3)" = 0 ] && break
    # The step down from <current> failed and left the version below it dirty. Either its down
    # file is empty (MySQL refuses an empty query; nothing needs undoing), or its text refers to
    # a table that a later version dropped. An operator forces the version below and goes on.
    row=$(sql_of "$d" "SELECT version FROM schema_migrations")
    if [ -s "$(file_of "$d" "$(next_version "$d" "$row")" down)" ]; then
      failed=$((failed + 1))
    else
      empty=$((empty + 1))
    fi
    tool_run "$d" "$parts" force "$row"
  done
  awk -v e="$empty" -v f="$failed" '{ ms += $1; if ($2 > rss) rss = $2; if ($3 != 0 && $3 != 1) bad = 1 }
    END { printf "%.3f %d %d %d %d\n", ms, rss, bad, e, f }' "$parts" >>"$out"
}

median() { cut -d' ' -f1 "$1" | sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
peak_mib() { cut -d' ' -f2 "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
failures() { awk '$3 != 0' "$1" | wc -l; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

report_dialect() {
  local d=$1 dir=$work/$1 name
  [ "$d" = postgres ] && name=PostgreSQL || name=MySQL
  make_scripts "$d"
  make_dbmate_dir "$d"
  echo "measuring $name: $runs rounds ..." >&2
  local i
  for i in $(seq 1 "$runs"); do
    fresh_db "$d"; tool_run "$d" "$dir/tool.up" up
    fresh_db "$d"; client "$d" "$dir/up.plain.sql" "$dir/floor.up.plain"
    fresh_db "$d"; create_version_table "$d"; client "$d" "$dir/up.protocol.sql" "$dir/floor.up.protocol"

    fresh_db "$d"; tool_run "$d" /dev/null up; tool_rollback "$d" "$dir/tool.down"
    fresh_db "$d"; tool_run "$d" /dev/null up; client "$d" "$dir/down.plain.sql" "$dir/floor.down.plain" go-on
    fresh_db "$d"; tool_run "$d" /dev/null up; client "$d" "$dir/down.protocol.sql" "$dir/floor.down.protocol" go-on

    fresh_db "$d"; tool_run "$d" /dev/null up
    tool_run "$d" "$dir/tool.noop" up
    tool_run "$d" "$dir/tool.version" version
    client "$d" "$dir/one.sql" "$dir/floor.one"
    "$measure" "$dir/tool.help" "$tool" -h >/dev/null 2>&1

    fresh_db "$d"; dbmate_run "$d" "$dir/dbmate.up" up
    dbmate_run "$d" "$dir/dbmate.noop" up
    dbmate_rollback "$d" "$dir/dbmate.down"
  done

  echo "counting $name round trips ..." >&2
  local rt_up rt_noop rt_one rt_version rt_plain rt_dbmate_up rt_dbmate_noop
  # The version table exists before the counted run, as it does for the one-step up below.
  fresh_db "$d"; tool_run "$d" /dev/null version; rt_up=$(flights_of "$d" tool_run "$d" /dev/null up)
  rt_noop=$(flights_of "$d" tool_run "$d" /dev/null up)
  tool_run "$d" /dev/null down 1
  rt_one=$(flights_of "$d" tool_run "$d" /dev/null up)
  rt_version=$(flights_of "$d" tool_run "$d" /dev/null version)
  fresh_db "$d"; rt_plain=$(flights_of "$d" client "$d" "$dir/up.plain.sql" /dev/null)
  fresh_db "$d"; rt_dbmate_up=$(flights_of "$d" dbmate_run "$d" /dev/null up)
  rt_dbmate_noop=$(flights_of "$d" dbmate_run "$d" /dev/null up)

  local up plain proto dn dplain dproto noop ver one
  up=$(median "$dir/tool.up") plain=$(median "$dir/floor.up.plain") proto=$(median "$dir/floor.up.protocol")
  dn=$(median "$dir/tool.down") dplain=$(median "$dir/floor.down.plain") dproto=$(median "$dir/floor.down.protocol")
  noop=$(median "$dir/tool.noop") ver=$(median "$dir/tool.version") one=$(median "$dir/floor.one")
  local bad=0 f
  for f in "$dir"/tool.up "$dir"/tool.noop "$dir"/tool.version "$dir"/floor.*; do bad=$((bad + $(failures "$f"))); done
  bad=$((bad + $(awk '$3 != 0' "$dir/tool.down" | wc -l)))
  local peak
  peak=$(cat "$dir"/tool.up "$dir"/tool.down "$dir"/tool.noop "$dir"/tool.version | cut -d' ' -f2 | sort -n | tail -n 1 |
    awk '{ printf "%.1f", $1 / 1024 }')

  echo
  echo "$name, $(wc -l <"$dir/versions") versions; medians of $runs runs; ms = milliseconds of wall time"
  printf '| %-22s | %9s | %8s | %14s | %17s | %10s | %13s |\n' operation "tool ms" "peak MiB" "plain floor ms" "protocol floor ms" "tool/plain" "tool/protocol"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..24})" "-----------" "----------" "----------------" "-------------------" "------------" "---------------"
  printf '| %-22s | %9.1f | %8s | %14.1f | %17.1f | %10s | %13s |\n' "full up (to 2131)" "$up" "$(peak_mib "$dir/tool.up")" \
    "$plain" "$proto" "$(ratio "$up" "$plain")" "$(ratio "$up" "$proto")"
  printf '| %-22s | %9.1f | %8s | %14.1f | %17.1f | %10s | %13s |\n' "full rollback" "$dn" "$(peak_mib "$dir/tool.down")" \
    "$dplain" "$dproto" "$(ratio "$dn" "$dplain")" "$(ratio "$dn" "$dproto")"
  printf '| %-22s | %9.1f | %8s | %14s | %17s | %10s | %13s |\n' "no-op up (at 2131)" "$noop" "$(peak_mib "$dir/tool.noop")" "" "" "" ""
  printf '| %-22s | %9.1f | %8s | %14s | %17s | %10s | %13s |\n' "version" "$ver" "$(peak_mib "$dir/tool.version")" "" "" "" ""
  printf '| %-22s | %9.1f | %8s | %14s | %17s | %10s | %13s |\n' "client: one query" "$one" "$(peak_mib "$dir/floor.one")" "" "" "" ""
  printf '| %-22s | %9.1f | %8s | %14s | %17s | %10s | %13s |\n' "tool -h (no database)" "$(median "$dir/tool.help")" \
    "$(peak_mib "$dir/tool.help")" "" "" "" ""
  local empty failed
  empty=$(cut -d' ' -f4 "$dir/tool.down" | sort -n | tail -n 1)
  failed=$(cut -d' ' -f5 "$dir/tool.down" | sort -n | tail -n 1)
  if [ $((empty + failed)) -gt 0 ]; then
    echo "full rollback does not run through in one go: stepping down fails at"
    [ "$empty" -gt 0 ] && echo "  - $empty empty down file(s): MySQL answers an empty query with an error"
    [ "$failed" -gt 0 ] && echo "  - $failed down text(s) that refer to a table that a later version dropped"
    echo "  Each failure leaves the version below dirty. The figure is the operator's whole sequence: every"
    echo "  down run and the force past each failed step ($((2 * (empty + failed) + 1)) processes). The floors send"
    echo "  every down file once and carry on after a failed statement."
  fi
  local steps mup mnoop mdown
  steps=$(wc -l <"$dir/versions")
  mup=$(median "$dir/dbmate.up") mnoop=$(median "$dir/dbmate.noop") mdown=$(median "$dir/dbmate.down")
  echo
  echo "$name beside dbmate $dbmate_version on the same files, $([ "$delay" -gt 0 ] && echo "through a link delayed ${delay} ms each way" || echo "on loopback"); round trips = client flights"
  printf '| %-22s | %9s | %9s | %11s | %16s | %18s |\n' operation "tool ms" "dbmate ms" "tool/dbmate" "tool round trips" "dbmate round trips"
  printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..24})" "-----------" "-----------" "-------------" "------------------" "--------------------"
  printf '| %-22s | %9.1f | %9.1f | %11s | %16s | %18s |\n' "full up (to 2131)" "$up" "$mup" "$(ratio "$up" "$mup")" "$rt_up" "$rt_dbmate_up"
  printf '| %-22s | %9.1f | %9.1f | %11s | %16s | %18s |\n' "no-op up (at 2131)" "$noop" "$mnoop" "$(ratio "$noop" "$mnoop")" "$rt_noop" "$rt_dbmate_noop"
  printf '| %-22s | %9.1f | %9.1f | %11s | %16s | %18s |\n' "full rollback" "$dn" "$mdown" "$(ratio "$dn" "$mdown")" "" ""
  printf '| %-22s | %9s | %9s | %11s | %16s | %18s |\n' "up of one step" "" "" "" "$rt_one" ""
  printf '| %-22s | %9s | %9s | %11s | %16s | %18s |\n' "version" "" "" "" "$rt_version" ""
  printf '| %-22s | %9s | %9s | %11s | %16s | %18s |\n' "plain floor: files only" "" "" "" "$rt_plain" ""
  local per_step
  per_step=$(awk -v u="$rt_up" -v o="$rt_one" -v s="$steps" 'BEGIN { printf "%.2f", (u - o) / (s - 1) }')
  echo "tool round trips: $rt_noop for a no-op up (open, check, report, exit); $rt_one for an up of one step;"
  echo "  $per_step per step ((full up - up of one step) / $((steps - 1)): what each further step costs)"
  local rt_goal ratio_goal
  if [ "$d" = postgres ]; then rt_goal=2 ratio_goal=0.35; else rt_goal=3 ratio_goal=0.6; fi
  echo "goals beside the peer:"
  echo "  round trips per step at most $rt_goal:            $per_step  $(verdict "$per_step" "$rt_goal")"
  if [ "$delay" -gt 0 ]; then
    echo "  full up at most $ratio_goal x dbmate's (delayed):  $(ratio "$up" "$mup") x  $(verdict "$(ratio "$up" "$mup")" "$ratio_goal")"
  else
    echo "  ahead of dbmate, full up:                 $(ratio "$up" "$mup") x  $(verdict "$(ratio "$up" "$mup")" 0.999)"
    echo "  ahead of dbmate, no-op up:                $(ratio "$noop" "$mnoop") x  $(verdict "$(ratio "$noop" "$mnoop")" 0.999)"
    echo "  ahead of dbmate, full rollback:           $(ratio "$dn" "$mdown") x  $(verdict "$(ratio "$dn" "$mdown")" 0.999)"
  fi
  for f in "$dir"/dbmate.*; do bad=$((bad + $(failures "$f"))); done

  echo "goals:"
  echo "  full up within 1.10 x protocol floor:     $(ratio "$up" "$proto") x  $(verdict "$(ratio "$up" "$proto")" 1.10)"
  echo "  no-op up within 1.5 x one-query client:   $(ratio "$noop" "$one") x  $(verdict "$(ratio "$noop" "$one")" 1.5)"
  echo "  peak memory under 8 MiB:                  $peak MiB  $(verdict "$peak" 7.999)"
  echo "  (peak = the resident set, shared library pages included; \"tool -h\" shows what the program and"
  echo "  its libraries take before any connection, the one-query row what the database's client takes)"
  if [ "$bad" != 0 ]; then
    echo "WARNING: $bad measured runs failed; the last lines of their output:"
    tail -n 20 "$log"
  fi
}

report_growth() {
  [ "$growth" -gt 0 ] || return 0
  [ "$delay" -gt 0 ] && { echo; echo "(growth table skipped on a delayed link)"; return 0; }
  local chunk=$((growth / 8)) d sizes="$((growth / 8)) $((growth / 2)) $growth"
  [ "$chunk" -ge 1 ] || chunk=1
  echo "measuring growth ..." >&2
  echo
  echo "Growth: a synthetic set of tiny migrations (version 1 creates a table, every later one inserts a"
  echo "row) applied through the engine from a directory, in chunks of $chunk steps; ms per step"
  for d in postgres mysql; do
    local out=$work/growth.$d line header="" row=""
    fresh_db "$d"
    "$growth_bin" "$d" "$(dsn "$d")" "$growth" "$chunk" >"$out" 2>>"$log" || { echo "growth run failed:"; tail -n 5 "$log"; continue; }
    if [ "$d" = postgres ]; then
      header=$(awk '$1 == "chunk" { printf " %9s |", $2 "-" $3 }' "$out")
      printf '| %-12s |%s %9s |\n' "$growth steps" "$header" "all"
      printf '|%s|%s\n' "--------------" "$(awk '$1 == "chunk" { printf "-----------|" }' "$out")-----------|"
    fi
    row=$(awk '$1 == "chunk" { printf " %9.3f |", $4 } $1 == "total" { t = $4 } END { printf " %9.3f |", t }' "$out")
    printf '| %-12s |%s\n' "$d" "$row"
  done
  echo
  echo "The same per step for sets of different sizes (each applied whole, on a fresh database):"
  printf '| %-12s |' "steps in set"
  for s in $sizes; do printf ' %9s |' "$s"; done
  echo
  printf '|--------------|'
  for _ in $sizes; do printf -- '-----------|'; done
  echo
  for d in postgres mysql; do
    printf '| %-12s |' "$d"
    for s in $sizes; do
      fresh_db "$d"
      "$growth_bin" "$d" "$(dsn "$d")" "$s" "$s" >"$work/size.$d.$s" 2>>"$log" || { printf ' %9s |' failed; continue; }
      printf ' %9.3f |' "$(awk '$1 == "total" { print $4 }' "$work/size.$d.$s")"
    done
    echo
  done
}

# A full up beside a reader and a report on `servers` (see the head of this file), once without
# and once with the table-lock limit.
stall_hold=2000 stall_gap=2000 stall_limit=200ms
with_option() { case $1 in *\?*) echo "$1&$2" ;; *) echo "$1?$2" ;; esac; }
report_stalls() {
  echo "measuring stalls ..." >&2
  echo
  echo "A concurrent reader during a full up: SELECT 1 FROM servers every 5 ms, while a report holds a read"
  echo "on servers for $stall_hold ms of every $((stall_hold + stall_gap)) ms (from the moment the table exists); medians of $runs runs"
  printf '| %-10s | %-30s | %9s | %8s | %7s | %16s | %16s |\n' dialect option "up ms" failures retries "longest stall ms" "worst stall ms"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------" "--------------------------------" "-----------" "----------" \
    "---------" "------------------" "------------------"
  local d option i url parts stalls retries err
  for d in postgres mysql; do
    for option in "" "x-table-lock-wait=$stall_limit"; do
      parts=$work/stall.$d.parts stalls=$work/stall.$d.stalls retries=$work/stall.$d.retries
      : >"$parts"
      : >"$stalls"
      : >"$retries"
      for i in $(seq 1 "$runs"); do
        fresh_db "$d"
        url=$(dsn "$d")
        [ -n "$option" ] && url=$(with_option "$url" "$option")
        if [ "$d" = postgres ]; then
          exec 3> >("$stall" postgres "$(pg_url "$db")" servers "$stall_hold" "$stall_gap" >"$work/stall.out")
        else
          local user=${my_cred%%:*} password=""
          [ "$my_cred" != "$user" ] && password=${my_cred#*:}
          exec 3> >("$stall" mysql "${my_hostport%:*}" "$my_server_port" "$user" "$password" "$db" servers "$stall_hold" \
            "$stall_gap" >"$work/stall.out")
        fi
        local reader=$!
        err=$work/stall.err
        "$measure" "$parts" "$tool" -driver="$d" -dsn="$url" up >/dev/null 2>"$err" || true
        exec 3>&-
        wait "$reader" 2>/dev/null || true
        awk '{ print $2 }' "$work/stall.out" >>"$stalls"
        grep -c 'attempt [0-9]* of [0-9]* in' "$err" >>"$retries" || true
        cat "$err" >>"$log"
      done
      printf '| %-10s | %-30s | %9.1f | %8s | %7s | %16s | %16s |\n' "$d" "${option:-(none)}" "$(median "$parts")" \
        "$(failures "$parts")" "$(median "$retries")" "$(median "$stalls")" "$(sort -n "$stalls" | tail -n 1)"
    done
  done
  echo "(retries: the lines a run logged for a step tried again; failures: runs that did not reach 2131)"
}

echo "kovrin-migrate $("$tool" -h 2>&1 | head -n 1 | sed 's/^kovrin-migrate: //'), $(nproc) CPUs, $(date -u '+%Y-%m-%d %H:%M UTC')"
[ "$delay" -gt 0 ] && echo "every measured run goes through a link delayed $delay ms each way ($((2 * delay)) ms round trip)"
if [ "$stalls_only" = 1 ]; then
  report_stalls
else
  report_dialect postgres
  report_dialect mysql
  report_stalls
  report_growth
fi
for d in postgres mysql; do
  if [ "$d" = postgres ]; then pg_admin -c "DROP DATABASE IF EXISTS $db WITH (FORCE)"; else my_admin -e "DROP DATABASE IF EXISTS $db"; fi
done
