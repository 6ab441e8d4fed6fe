#!/usr/bin/env bash
# A room's report from doorlock-records over Client.mdb holding 0, 100,000 and 1,000,000 issue
# records (a hotel issues about 300,000 cards a year, over 500 rooms here), before and after
# doorlock-records upgrade adds the indexes, and over the same rows in a shared store on a
# PostgreSQL server of its own: wall time and peak memory of the whole run, the median of 5.
# Prints the markdown table the README shows.
#   BENCH_BUILD   build directory (default build/bench-records)
#   BENCH_ROWS    row counts (default "0 100000 1000000")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench-records}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORLOCK_SANITIZE= >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target doorlock-records doorlock_client_db >&2
tool=$build/bin/doorlock-records
work=$(mktemp -d)
trap '"$root/tests/support/postgres-server.sh" remove "$work/postgres" >/dev/null 2>&1; rm -rf "$work"' EXIT

# Rows as the program writes them: a card a row, rooms 01 01 01 to 01 05 100 in turn, one card
# every 105 seconds from 2021-01-01 on, valid two days.
fill() {
    sqlite3 "$1" "with recursive n(i) as (select 1 union all select i + 1 from n where i < $2)
        insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,
            CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)
        select 'R' || i, 2100000000000000 + i, printf('01%02d%02d', 1 + i % 5, 1 + i / 5 % 100),
            1, 44197 + i * 105 / 86400.0, 44197 + i * 105 / 86400.0,
            44199 + i * 105 / 86400.0, 0, 'Guest ' || i, 44197 + i * 105 / 86400.0 from n"
}

# "seconds peak-KiB" of the median run of the report.
measure() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f '%e %M' "$tool" --db "$1" issues --room 010101 --valid-at now \
            2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 3p
}

# The same rows in a shared store that init made, with its indexes.
fill_postgres() {
    psql -q "$1" -c "insert into T_IssueCardRecord(IssueKey, RegisterId, CardNo, RoomNo, CardType,
            LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)
        select md5(i::text), 'R' || i, (2100000000000000 + i)::text,
            '01' || lpad((1 + i % 5)::text, 2, '0') || lpad((1 + i / 5 % 100)::text, 2, '0'),
            1, t, t, t + interval '2 days', false, 'Guest ' || i, t
        from generate_series(1, $2) as i,
            lateral (select timestamp '2021-01-01' + i * interval '105 seconds') as s(t);
        analyze T_IssueCardRecord" >&2
}

row() {
    read -r seconds kib < <(measure "$3")
    printf '| %d | %s | %.0f | %.1f |\n' "$1" "$2" \
        "$(echo "$seconds * 1000" | bc)" "$(echo "scale=1; $kib / 1024" | bc)"
}

"$root/tests/support/postgres-server.sh" fresh "$work/postgres" >&2
server=$(cat "$work/postgres/conninfo")

echo "| rows | store | time ms | peak memory MiB |"
echo "|---:|---|---:|---:|"
for rows in ${BENCH_ROWS:-0 100000 1000000}; do
    db=$work/Client-$rows.mdb
    cp "$build/bin/Client.empty.mdb" "$db"
    sqlite3 "$db" "drop index T_IssueCardRecord_RoomNo; drop index T_IssueCardRecord_RegisterId;
                   drop index T_IssueCardRecord_CardNo"
    [ "$rows" -gt 0 ] && fill "$db" "$rows"
    row "$rows" "Client.mdb without the indexes" "$db"
    "$tool" upgrade --db "$db" >/dev/null
    row "$rows" "Client.mdb, upgraded" "$db"

    psql -q "$server" -c "create database bench_$rows encoding 'UTF8' template template0" >&2
    store="$server dbname=bench_$rows"
    "$tool" init --db "$store" >&2
    [ "$rows" -gt 0 ] && fill_postgres "$store" "$rows"
    row "$rows" "PostgreSQL" "$store"
done
