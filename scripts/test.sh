#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer and UBSan, the fuzz targets
# for a bounded time, the concurrency tests once more under ThreadSanitizer, and the Windows
# build with its tests under wine (scripts/windows.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

passed=0
build_and_test() {
    local dir=$1 ctest_args=$2
    shift 2
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" $ctest_args) | tee "$dir/ctest.log"
    local ran
    ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
    passed=$((passed + ${ran:-0}))
}

build_and_test "$root/build/asan" "" -DDOORLOCK_SANITIZE=address
# Each fuzz target: its saved inputs, then 30 s of fuzzing.
FUZZ_SECONDS=30 "$root/scripts/fuzz.sh"
build_and_test "$root/build/tsan" "-L concurrency" -DDOORLOCK_SANITIZE=thread -DDOORLOCK_BUILD_GUI=OFF
"$root/scripts/windows.sh" | tee "$root/build/windows.log"
ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$root/build/windows.log" |
      awk '{ n += $1 } END { print n + 0 }')
passed=$((passed + ran))

# Any failure has stopped the script above; all runs together:
echo "$passed passed, 0 failed"
