#!/usr/bin/env bash
# Four programs on one PostgreSQL server against the same four programs each on its own
# Client.mdb: lays out eight executable directories from a build, starts a PostgreSQL server
# of its own with the shared store in it, starts the programs (offscreen) and then the load
# generator, which aims at them by port: 16 clients, IssueCard, half new and half copy cards
# over 200 rooms. Prints the markdown table, PostgreSQL as a ratio to Client.mdb.
#   BENCH_BUILD   a build directory holding the programs (default build/bench, as bench.sh
#                 makes it; any build with the tests and the windows will do)
#   BENCH_ARGS    options for the load generator, e.g. "--runs 3 --requests 2000"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
bin=$build/bin
for program in DravikV11M1Doorlock doorlock-loadbench doorlock-records libDriver_M1-0.so Client.empty.mdb; do
    [ -e "$bin/$program" ] || { echo "$bin/$program is missing: build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/doorlock-bench-shared.XXXXXX)
cleanup() {
    # Each program's process id lies in its directory (they start in subshells).
    for pid in $(cat "$work"/*/pid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    sleep 1
    "$root/tests/support/postgres-server.sh" remove "$work/postgres" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/tests/support/postgres-server.sh" fresh "$work/postgres" >&2
server=$(cat "$work/postgres/conninfo")
psql -q "$server" -c "create database doorlock_bench encoding 'UTF8' template template0" >&2
store="$server dbname=doorlock_bench"
"$bin/doorlock-records" init --db "$store" >&2

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts one program in a directory of its own; prints its port.
start_program() {
    local name=$1 recordStore=$2 dir port
    dir=$work/$name
    port=$(free_port)
    mkdir -p "$dir"
    cp "$bin/DravikV11M1Doorlock" "$bin/libDriver_M1-0.so" "$dir/"
    cp "$bin/Client.empty.mdb" "$dir/Client.mdb"
    printf 'DelayMs = 0\n' >"$dir/EncoderSim.state"
    {
        printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port"
        printf '[DoorlockOption]\r\nVersion=Standalone\r\nHotelID=7\r\n'
        printf 'UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n'
        [ -z "$recordStore" ] || printf 'RecordStore=%s\r\n' "$recordStore"
    } >"$dir/Option.ini"
    QT_QPA_PLATFORM=offscreen "$dir/DravikV11M1Doorlock" >"$dir/stderr" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { echo "$port"; return; }
        sleep 0.1
    done
    echo "$name did not start: $(cat "$dir/stderr")" >&2
    exit 1
}

local_ports=()
shared_ports=()
for n in 1 2 3 4; do
    local_ports+=("$(start_program "local$n" "")")
    shared_ports+=("$(start_program "shared$n" "$store")")
done
joined() { local IFS=,; echo "$*"; }
args=(${BENCH_ARGS:-})
"$bin/doorlock-loadbench" "${args[@]}" \
    --programs "Client.mdb:$(joined "${local_ports[@]}")" \
    --programs "PostgreSQL:$(joined "${shared_ports[@]}")"
rows=$(psql -qtA "$store" -c "select count(*), count(distinct IssueKey) from T_IssueCardRecord")
echo
echo "Issue rows on the shared store after the runs: ${rows%|*}, distinct keys: ${rows#*|}."
