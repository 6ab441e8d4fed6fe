#!/usr/bin/env bash
# Four programs on one PostgreSQL server against the same four programs each on its own
# Client.mdb, and one program on its own Client.mdb under the same 16 clients: lays out the
# executable directories from a build, starts a PostgreSQL server of its own with the shared
# store in it, starts the programs (offscreen) and then the load generator, which aims at them
# by port: 16 clients, IssueCard, half new and half copy cards over 200 rooms. Prints the
# markdown table, every group as a ratio to the first.
#   BENCH_BUILD     a build directory holding the programs (default build/bench, as bench.sh
#                   makes it; any build with the tests and the windows will do)
#   BENCH_BASELINE  a build directory of an earlier version: its programs run the same groups
#                   first, each on a store of its own made by its own doorlock-records, so that
#                   one run shows both side by side
#   BENCH_ARGS      options for the load generator, e.g. "--runs 3 --requests 2000"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
baseline=${BENCH_BASELINE:-}
bin=$build/bin
for dir in "$build" ${baseline:+"$baseline"}; do
    for program in DravikV11M1Doorlock doorlock-loadbench doorlock-records libDriver_M1-0.so Client.empty.mdb; do
        [ -e "$dir/bin/$program" ] || { echo "$dir/bin/$program is missing: build it first" >&2; exit 1; }
    done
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
# A shared store of its own for the build's programs, made by its own doorlock-records.
make_store() {
    local database=$1 programs=$2
    psql -q "$server" -c "create database $database encoding 'UTF8' template template0" >&2
    "$programs/doorlock-records" init --db "$server dbname=$database" >&2
    echo "$server dbname=$database"
}

# A port nothing listens on now, below the system's range for outgoing connections (from 32768),
# so that no connection is given it before the program takes it; the range the test scripts
# draw from.
free_port() {
    local port
    for _ in $(seq 50); do
        port=$((28000 + RANDOM % 2000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
    done
    echo "no free port found" >&2
    return 1
}

# Starts one program of a build's in a directory of its own; prints its port.
start_program() {
    local name=$1 programs=$2 recordStore=$3 dir port
    dir=$work/$name
    port=$(free_port)
    mkdir -p "$dir"
    cp "$programs/DravikV11M1Doorlock" "$programs/libDriver_M1-0.so" "$dir/"
    cp "$programs/Client.empty.mdb" "$dir/Client.mdb"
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

joined() { local IFS=,; echo "$*"; }
groups=()
# Each group's name in the load generator's table, and the start of its programs' directories.
group_names=()
declare -A group_dirs
stores=()
# The three groups of one build's programs, named with the label.
add_groups() {
    local tag=$1 label=$2 programs=$3 store local_ports=() shared_ports=() one
    store=$(make_store "doorlock_bench_$tag" "$programs")
    stores+=("$store")
    for n in 1 2 3 4; do
        local_ports+=("$(start_program "$tag-local$n" "$programs" "")")
        shared_ports+=("$(start_program "$tag-shared$n" "$programs" "$store")")
    done
    one=$(start_program "$tag-one" "$programs" "")
    groups+=(--programs "Client.mdb$label:$(joined "${local_ports[@]}")"
             --programs "PostgreSQL$label:$(joined "${shared_ports[@]}")"
             --programs "one Client.mdb$label:$one")
    group_names+=("Client.mdb$label" "PostgreSQL$label" "one Client.mdb$label")
    group_dirs["Client.mdb$label"]=$tag-local
    group_dirs["PostgreSQL$label"]=$tag-shared
    group_dirs["one Client.mdb$label"]=$tag-one
}
[ -z "$baseline" ] || add_groups before " (before)" "$baseline/bin"
add_groups current "" "$bin"

# CPU time in milliseconds (user and system) that the processes have used so far; with
# --children, also what their children that have ended used (the PostgreSQL server's
# backends of connections closed meanwhile).
cpu_ms() {
    local children=0
    [ "$1" = --children ] && { children=1; shift; }
    local ticks
    ticks=$(getconf CLK_TCK)
    for pid in "$@"; do
        # The fields after the command name, which is in parentheses and may hold spaces.
        sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null || true
    done | awk -v children="$children" -v ticks="$ticks" '
        { total += $12 + $13; if (children) total += $14 + $15 }
        END { printf "%d", total * 1000 / ticks }'
}

# The answered requests of a group, from the load generator's table.
answered() {
    awk -F'|' -v store="$1" '{ gsub(/^ +| +$/, "", $4) } $4 == store { sum += $9 } END { print sum + 0 }' \
        "$work/load.md"
}

per_card() { awk -v ms="$1" -v cards="$2" 'BEGIN { if (cards) printf "%.2f ms", ms / cards; else print "-" }'; }

args=(${BENCH_ARGS:-})
"$bin/doorlock-loadbench" "${args[@]}" "${groups[@]}" | tee "$work/load.md"
echo
# Read before the programs end, while the server's backends for them still run.
postmaster=$(head -n1 "$(cat "$work/postgres/cluster")/data/postmaster.pid")
server_ms=$(cpu_ms --children "$postmaster" $(ps -o pid= --ppid "$postmaster"))
shared_cards=0
echo "| Store | CPU of the programs per card | CPU of the PostgreSQL server per card |"
echo "|---|---:|---:|"
for group in "${group_names[@]}"; do
    cards=$(answered "$group")
    pids=$(cat "$work/${group_dirs[$group]}"*/pid)
    server="-"
    case $group in PostgreSQL*) shared_cards=$((shared_cards + cards)); server="(below)" ;; esac
    echo "| $group | $(per_card "$(cpu_ms $pids)" "$cards") | $server |"
done
echo
echo "The PostgreSQL server, over the cards of every group on it: $(per_card "$server_ms" "$shared_cards") of CPU per card."
echo
for store in "${stores[@]}"; do
    rows=$(psql -qtA "$store" -c "select count(*), count(distinct IssueKey) from T_IssueCardRecord")
    echo "Issue rows on ${store##* }: ${rows%|*}, distinct keys: ${rows#*|}."
done
