#!/usr/bin/env bash
# Builds the program and its simulated card encoder into a ready executable directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORLOCK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Built into $build/bin"
