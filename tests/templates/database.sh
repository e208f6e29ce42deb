# Scratch databases of one dialect for the template tests, reached with the dialect's own
# client. Sourced with $dialect set to postgres or mysql; the servers come from
# KOVRIN_TEST_PG_URL and KOVRIN_TEST_MYSQL_DSN. Defines:
#   db_dsn <db>            the URL or DSN that names database <db> for the tool
#   admin <sql>            a statement on the server's maintenance database
#   create_db <db>, drop_db <db>
#   db_query <db> <sql>    rows, columns separated by "|"
#   db_apply <db> <file>   the whole file as one text, as the engine sends it
#   dump_sql               the stored templates as "<id>|<hex>" lines
#   up_and_dump <db> <tool> <dir>
#                          creates <db>, brings it to the newest version with the tool and
#                          writes its stored templates to <dir>/stored.dump; <db> is dropped
#                          and <dir> removed when the script exits

# shellcheck source=../../scripts/server-urls.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/server-urls.sh"

case $dialect in
  postgres)
    url=${KOVRIN_TEST_PG_URL:?KOVRIN_TEST_PG_URL is not set}
    db_dsn() { pg_url_for "$1"; }
    admin() { psql "$url" -v ON_ERROR_STOP=1 -qAt -c "$1"; }
    create_db() { admin "CREATE DATABASE \"$1\""; }
    drop_db() { admin "DROP DATABASE IF EXISTS \"$1\""; }
    db_query() { psql "$(db_dsn "$1")" -v ON_ERROR_STOP=1 -qAt -F '|' -c "$2"; }
    # One simple query holding the whole file.
    db_apply() { psql "$(db_dsn "$1")" -v ON_ERROR_STOP=1 -q -c "$(cat "$2")" >/dev/null; }
    dump_sql="SELECT id, encode(convert_to(subscribe_template, 'UTF8'), 'hex') FROM subscribe_application ORDER BY id"
    ;;
  mysql)
    : "${KOVRIN_TEST_MYSQL_DSN:?KOVRIN_TEST_MYSQL_DSN is not set}"
    # The tool's connections use utf8mb4; so must this client's, for the emoji in the templates.
    args=("${mysql_args[@]}" --default-character-set=utf8mb4)
    db_dsn() { mysql_dsn_for "$1"; }
    admin() { mariadb "${args[@]}" -N -B -e "$1"; }
    create_db() { admin "CREATE DATABASE \`$1\`"; }
    drop_db() { admin "DROP DATABASE IF EXISTS \`$1\`"; }
    db_query() { mariadb "${args[@]}" -N -B "$1" -e "$2" | tr '\t' '|'; }
    db_apply() { mariadb "${args[@]}" "$1" <"$2"; }
    dump_sql="SELECT id, HEX(subscribe_template) FROM subscribe_application ORDER BY id"
    ;;
  *)
    echo "unknown dialect $dialect" >&2
    exit 2
    ;;
esac

up_and_dump() {
  # shellcheck disable=SC2064  # the names are fixed now
  trap "drop_db '$1' || true; rm -rf '$3'" EXIT
  create_db "$1"
  if ! "$2" -driver="$dialect" -dsn="$(db_dsn "$1")" up >"$3/up.log" 2>&1; then
    echo "not ok - up"
    sed 's/^/    /' "$3/up.log"
    return 1
  fi
  echo "ok - up reaches the newest version ($(tail -n 1 "$3/up.log"))"
  db_query "$1" "$dump_sql" >"$3/stored.dump"
}
