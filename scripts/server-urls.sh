# The test servers' connection strings read in one place for the shell scripts (sourced; the
# C++ tests read them in tests/support/server_url.cpp). From KOVRIN_TEST_PG_URL
# (postgres://[user@]host[:port][/database][?params]) and KOVRIN_TEST_MYSQL_DSN
# ([mysql://][user[:password]@]tcp(host:port)/ or unix(socket)/), when set, it defines:
#   pg_url_for <db>      the PostgreSQL URL of database <db>, the parameters kept
#   pg_port              the PostgreSQL server's port
#   mysql_dsn_for <db>   the MySQL DSN of database <db>, in the client form
#   mysql_args           the mariadb client's arguments for that server (an array)
#   mysql_port           the MySQL server's port (empty for a socket)

if [ -n "${KOVRIN_TEST_PG_URL:-}" ]; then
  pg_head=${KOVRIN_TEST_PG_URL%%\?*}
  pg_params=${KOVRIN_TEST_PG_URL#"$pg_head"}
  pg_authority=${pg_head#*://}
  pg_authority=${pg_authority%%/*}
  pg_server=${pg_head%"${pg_head#*://"$pg_authority"}"}  # scheme://authority
  pg_port=${pg_authority##*:}
  [ "$pg_port" = "$pg_authority" ] && pg_port=5432
  pg_url_for() { echo "$pg_server/$1$pg_params"; }
fi

if [ -n "${KOVRIN_TEST_MYSQL_DSN:-}" ]; then
  my_dsn=${KOVRIN_TEST_MYSQL_DSN#mysql://}
  my_cred="" my_addr=${my_dsn%/*}
  if [[ $my_addr == *@* ]]; then my_cred=${my_addr%@*} my_addr=${my_addr##*@}; fi
  mysql_args=(--no-defaults)
  [ -n "$my_cred" ] && mysql_args+=("-u${my_cred%%:*}")
  [ -n "$my_cred" ] && [ "$my_cred" != "${my_cred%%:*}" ] && mysql_args+=("-p${my_cred#*:}")
  mysql_port=""
  case $my_addr in
    tcp\(*)
      my_hostport=${my_addr#tcp(}
      my_hostport=${my_hostport%)}
      mysql_port=${my_hostport##*:}
      mysql_args+=(--protocol=TCP "-h${my_hostport%:*}" "-P$mysql_port")
      ;;
    unix\(*)
      my_socket=${my_addr#unix(}
      mysql_args+=("--socket=${my_socket%)}")
      ;;
  esac
  mysql_dsn_for() { echo "${my_cred:+$my_cred@}$my_addr/$1"; }
fi
