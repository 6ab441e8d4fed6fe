#!/usr/bin/env bash
# Pictures of every window for the README: shows the main window and each of its dialogs in
# turn on an X server of its own (Xvfb), over the real driver, simulator, store and log, and
# writes one PNG of each window, captured from the window itself, into docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/screenshots"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target window_system_tests

mkdir -p "$root/docs"
DOORLOCK_SCREENSHOT_DIR="$root/docs" "$build/bin/window_system_tests" \
    --gtest_filter='WindowSystemTest.*'
ls -1 "$root"/docs/*.png
