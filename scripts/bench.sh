#!/usr/bin/env bash
# Builds the release program and the benchmarks into build/bench, runs them and prints the
# markdown tables that the README shows: Google Benchmark figures for the steps of one
# request, the load generator against the program and a minimal reference server with 1, 16 and
# 64 clients, and the idle-connection soak. Takes a few minutes.
#   BENCH_BUILD   build directory (default build/bench)
#   BENCH_ARGS    options for the load generator, e.g. "--runs 3 --requests 1000 --idle 500"
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BENCH_BUILD:-$root/build/bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORLOCK_SANITIZE= \
    -DDOORLOCK_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target doorlock-loadbench doorlock-microbench \
    doorlock-records >&2

# The soak holds 2000 connections open: each of them is a descriptor in the load generator and
# another in the program, which inherits the limit.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=65536
ulimit -n $((hard < 65536 ? hard : 65536))
args=(${BENCH_ARGS:-})
if [ "$(ulimit -n)" -lt 2300 ]; then
    echo "open-file limit $(ulimit -n): fewer idle connections" >&2
    args+=(--idle $(($(ulimit -n) - 300)))
fi
export QT_QPA_PLATFORM=offscreen

cpu=$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "## Benchmarks"
echo
echo "$(date -u '+%Y-%m-%d'), $(nproc) cores ($cpu), $(uname -sr), release build."
echo
echo "### Steps of one request (Google Benchmark)"
echo
# A PostgreSQL server of its own, with an empty shared store, for the write-back of a backlog.
postgres=$(mktemp -d /tmp/doorlock-bench-postgres.XXXXXX)
trap '"$root/tests/support/postgres-server.sh" remove "$postgres" >/dev/null 2>&1; rm -rf "$postgres"' EXIT
"$root/tests/support/postgres-server.sh" fresh "$postgres" >&2
server=$(cat "$postgres/conninfo")
psql -q "$server" -c "create database doorlock_bench encoding 'UTF8' template template0" >&2
"$build/bin/doorlock-records" init --db "$server dbname=doorlock_bench" >&2
DOORLOCK_BENCH_POSTGRES="$server dbname=doorlock_bench" "$build/bin/doorlock-microbench" 2>/dev/null
echo
"$build/bin/doorlock-loadbench" "${args[@]}"
