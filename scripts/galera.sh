#!/usr/bin/env bash
# Starts and stops a scratch three-node MariaDB Galera cluster on loopback for tests.
#   scripts/galera.sh start <dir> [base_port]   start the cluster (idempotent), print env lines
#   scripts/galera.sh stop <dir>                stop every node that runs from <dir>, remove their data
# Each node takes four ports: SQL, group communication, incremental and full state transfer.
# Node n (1..3) uses base_port+4(n-1) .. base_port+4(n-1)+3; without a base port, or where one of
# these is taken (other programs' outgoing connections borrow ports from anywhere in the
# ephemeral range), a free port is picked. The first node bootstraps a new cluster, the other
# two join it by an rsync state transfer. The nodes run as the mysql user when started as root,
# with performance_schema on (so that connect attributes show). The env lines
#   KOVRIN_TEST_GALERA_DSN_1..3   admin DSN of each node, e.g. root@tcp(127.0.0.1:56400)/
# are also kept in <dir>/env. Nothing outside <dir> is touched.
set -euo pipefail

cmd=${1:?usage: galera.sh start|stop <dir> [base_port]}
dir=${2:?scratch directory required}
base_port=${3:-}
deadline_seconds=${KOVRIN_GALERA_START_SECONDS:-180}
nodes=(1 2 3)
provider=$(ls /usr/lib/galera/libgalera_smm.so /usr/lib/libgalera_smm.so 2>/dev/null | head -n 1 || true)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

run_user=$(id -un)
[ "$(id -u)" = 0 ] && run_user=mysql

as_node() {
  if [ "$(id -u)" = 0 ]; then runuser -u mysql -- "$@"; else "$@"; fi
}

# Prints, for each port given, that port when it can be bound now, else a free one (0: any).
free_ports() { "$(dirname "$0")/free-ports.py" "$@"; }

pick_ports() {
  local wanted=() i
  for i in $(seq 0 11); do wanted+=("$([ -n "$base_port" ] && echo $((base_port + i)) || echo 0)"); done
  free_ports "${wanted[@]}"
}

# The state transfer ports of a node that (re)starts, free at that moment.
refresh_transfer_ports() {
  local n=$1 line=$(( ($1 - 1) * 4 + 3 )) ist sst
  read -r ist sst <<<"$(free_ports "$(port_of "$n" 2)" "$(port_of "$n" 3)" | tr '\n' ' ')"
  sed -i "${line}s/.*/$ist/; $((line + 1))s/.*/$sst/" "$dir/ports"
}

port_of() { sed -n "$(( ($1 - 1) * 4 + $2 + 1 ))p" "$dir/ports"; }  # node, 0 sql .. 3 sst

node_running() {
  local pid=$dir/node$1.pid
  [ -s "$pid" ] && kill -0 "$(cat "$pid")" 2>/dev/null
}

node_sql() {
  mariadb --no-defaults -uroot --socket="$dir/node$1.sock" -N -B -e "$2" 2>/dev/null
}

node_status() { node_sql "$1" "SHOW STATUS LIKE '$2'" | cut -f 2; }

start_node() {
  local n=$1 new_cluster=${2:-} members="" m
  for m in "${nodes[@]}"; do members+="${members:+,}127.0.0.1:$(port_of "$m" 1)"; done
  refresh_transfer_ports "$n"
  mkdir -p "$dir/node$n" "$dir/tmp$n"
  [ "$(id -u)" = 0 ] && chown mysql:mysql "$dir/node$n" "$dir/tmp$n"
  # A private tmpdir: servers sharing /tmp trip over each other's temporary tables.
  as_node setsid mariadbd --no-defaults --datadir="$dir/node$n" --socket="$dir/node$n.sock" \
    --port="$(port_of "$n" 0)" --bind-address=127.0.0.1 --tmpdir="$dir/tmp$n" \
    --pid-file="$dir/node$n.pid" --log-error="$dir/node$n.log" --user="$run_user" \
    --skip-name-resolve --max-connections=300 --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-log-file-size=16M --innodb-buffer-pool-size=64M --performance-schema=ON \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=kovrin-test \
    --wsrep-cluster-address="gcomm://$members" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:$(port_of "$n" 1)" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$(port_of "$n" 1);ist.recv_addr=127.0.0.1:$(port_of "$n" 2);gcache.size=16M" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(port_of "$n" 3)" \
    $new_cluster </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/node$n.launcher"
}

# Waits until the node has joined a cluster of `size` members (any size when empty) and serves queries.
# A joiner that gave up (a state transfer that failed) is started once more.
wait_synced() {
  local n=$1 size=$2 until=$3 retried=""
  while [ "$(date +%s)" -lt "$until" ]; do
    if [ "$n" != 1 ] && [ -z "$retried" ] && ! kill -0 "$(cat "$dir/node$n.launcher")" 2>/dev/null; then
      retried=yes
      sleep 1
      start_node "$n"
    fi
    if [ "$(node_status "$n" wsrep_local_state_comment)" = Synced ] &&
      { [ -z "$size" ] || [ "$(node_status "$n" wsrep_cluster_size)" = "$size" ]; }; then
      return 0
    fi
    sleep 0.5
  done
  echo "galera node $n did not join within ${deadline_seconds}s; its log:" >&2
  tail -n 40 "$dir/node$n.log" >&2 || true
  return 1
}

start_cluster() {
  [ -n "$provider" ] || { echo "libgalera_smm.so not found: install galera-4" >&2; exit 1; }
  local until=$(( $(date +%s) + deadline_seconds )) n
  [ "$(id -u)" = 0 ] && chown mysql:mysql "$dir"
  if ! node_running 1; then
    # A cluster that is not running is built anew: the joiners' data comes from node 1.
    stop_cluster
    rm -f "$dir"/node[123].log
    pick_ports >"$dir/ports"
    mkdir -p "$dir/node1"
    [ "$(id -u)" = 0 ] && chown mysql:mysql "$dir/node1"
    as_node mariadb-install-db --no-defaults --datadir="$dir/node1" --user="$run_user" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; exit 1; }
    start_node 1 --wsrep-new-cluster
  fi
  wait_synced 1 "" "$until" || exit 1
  # The joiners take their state transfers from node 1 one after the other.
  for n in 2 3; do node_running "$n" || start_node "$n"; done
  for n in 1 2 3; do wait_synced "$n" 3 "$until" || exit 1; done
  : >"$dir/env"
  for n in "${nodes[@]}"; do
    echo "KOVRIN_TEST_GALERA_DSN_$n=root@tcp(127.0.0.1:$(port_of "$n" 0))/" >>"$dir/env"
  done
  cat "$dir/env"
}

stop_cluster() {
  local n pid until
  for n in 3 2 1; do
    node_running "$n" && kill "$(cat "$dir/node$n.pid")" 2>/dev/null || true
  done
  until=$(( $(date +%s) + 60 ))
  for n in "${nodes[@]}"; do
    while node_running "$n" && [ "$(date +%s)" -lt "$until" ]; do sleep 0.2; done
    if node_running "$n"; then
      pid=$(cat "$dir/node$n.pid")
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$dir/env" "$dir"/node[123] "$dir"/tmp[123]
}

case $cmd in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
