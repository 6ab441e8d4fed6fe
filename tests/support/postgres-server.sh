#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests, on a free port of 127.0.0.1, its cluster in a
# fresh temporary directory.
#
#   postgres-server.sh start  STATE   make the cluster (first time) and start the server
#   postgres-server.sh stop   STATE   stop the server, keep the cluster (start takes it up again,
#                                     on the same port)
#   postgres-server.sh remove STATE   stop the server and delete the cluster
#   postgres-server.sh fresh  STATE   remove, then start (a new, empty cluster)
#
# STATE is a directory of the caller's; it receives "conninfo" (a libpq connection string of the
# superuser "doorlock", no password, for the database "postgres") and the cluster's location.
# The server refuses to run as root, so under root the cluster belongs to the "postgres" user.
set -euo pipefail

command=${1:?command}
state=${2:?state directory}
mkdir -p "$state"

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/pg_ctl" ] || { echo "no PostgreSQL server installed (Debian package postgresql)" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

cluster_dir() { cat "$state/cluster" 2>/dev/null || true; }

free_port() {
    # A port nothing listens on now; the server start below is the real test of it. The ports
    # lie below Linux's range for outgoing connections (32768 up), so no connection is given
    # this one before the server takes it, and apart from the other tests' ports (10000-29999).
    local port
    for _ in $(seq 50); do
        port=$((30000 + RANDOM % 2768))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
    done
    echo "no free port found" >&2; return 1
}

start_server() {
    local dir=$1 port
    port=$(cat "$dir/port")
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -s start \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200" >/dev/null
}

remove_cluster() {
    local dir
    dir=$(cluster_dir)
    if [ -n "$dir" ] && [ -d "$dir" ]; then
        as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w -s stop >/dev/null 2>&1 || true
        rm -rf "$dir"
    fi
    rm -f "$state/cluster" "$state/conninfo"
}

start_cluster() {
    local dir
    dir=$(cluster_dir)
    if [ -z "$dir" ] || [ ! -d "$dir/data" ]; then
        dir=$(mktemp -d /tmp/doorlock-postgres.XXXXXX)
        chmod 700 "$dir"
        [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
        as_owner "$bindir/initdb" -D "$dir/data" -U doorlock --auth=trust -E UTF8 \
            --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1 \
            || { cat "$dir/initdb.log" >&2; exit 1; }
        free_port | as_owner tee "$dir/port" >/dev/null
        echo "$dir" >"$state/cluster"
    fi
    start_server "$dir" || { cat "$dir/server.log" >&2; exit 1; }
    echo "host=127.0.0.1 port=$(cat "$dir/port") user=doorlock dbname=postgres" >"$state/conninfo"
}

case $command in
start) start_cluster ;;
stop)
    dir=$(cluster_dir)
    [ -n "$dir" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w -s stop >/dev/null
    ;;
remove) remove_cluster ;;
fresh) remove_cluster; start_cluster ;;
*)
    echo "unknown command: $command" >&2; exit 2
    ;;
esac
