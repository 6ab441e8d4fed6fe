#!/usr/bin/env bash
# Builds the program and starts it from a ready executable directory with the simulated card
# encoder. Without a display it runs on Qt's offscreen platform. Ctrl+C stops it cleanly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORLOCK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# The executable directory holds everything the program uses; its settings, log, records and
# the encoder's state stay there from run to run.
run="$root/run"
mkdir -p "$run"
for file in DravikV11M1Doorlock doorlockd libDriver_M1-0.so encoder-sim doorlock-client doorlock-records; do
    install -m 0755 "$build/bin/$file" "$run/$file"
done
install -m 0644 "$build/bin/PostgresRecordStore.sql" "$run/PostgresRecordStore.sql"
# The delivered empty database is laid in once, for the owner and the group alone (it holds
# guests' names); an existing one keeps its records.
[ -e "$run/Client.mdb" ] || install -m 0660 "$build/bin/Client.empty.mdb" "$run/Client.mdb"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
port=
if [ -f "$run/Option.ini" ]; then
    port=$(grep -i -m 1 '^[[:space:]]*DoorlockPortNo[[:space:]]*=' "$run/Option.ini" | tr -dc '0-9' || true)
fi
echo "Starting $run/DravikV11M1Doorlock, listening on port ${port:-8886} (Ctrl+C stops it)"
echo "Try: $run/doorlock-client --port ${port:-8886} read"
exec "$run/DravikV11M1Doorlock"
