#!/usr/bin/env bash
# Builds and runs every test: all of them under AddressSanitizer and UBSan, the fuzz targets
# for a bounded time, the concurrency tests once more under ThreadSanitizer, and the Windows
# build with its tests under wine (scripts/windows.sh). The Windows build runs beside the Linux
# suites, so that the waits of one leave the cores to the other; its output goes to
# build/windows.log and is shown when it ends. The run ends with a table of its steps and their
# seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stages.sh"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

mkdir -p "$root/build"
export DOORLOCK_STAGE_TIMES=$root/build/stage-times.tsv
: >"$DOORLOCK_STAGE_TIMES"
windows_pid=
finish() {
    local status=$?
    # A Linux suite that failed ends the run: the Windows build beside it is stopped.
    [ -n "$windows_pid" ] && kill -TERM -- "-$windows_pid" 2>/dev/null
    print_stage_table "$DOORLOCK_STAGE_TIMES" "$SECONDS"
    exit "$status"
}
trap finish EXIT

# Every package of both, before either starts: apt takes one installation at a time.
stage "packages" "$root/scripts/install-deps.sh" windows

passed=0
# Adds the tests one CTest run passed to the count.
count_passed() {
    local ran
    ran=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$1" |
          awk '{ n += $1 } END { print n + 0 }')
    passed=$((passed + ran))
}

run_tests() {
    local dir=$1
    shift
    (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") | tee "$dir/ctest.log"
    count_passed "$dir/ctest.log"
}

configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

asan=$root/build/asan
stage "linux asan: configure" configure "$asan" -DDOORLOCK_SANITIZE=address
# The Linux programs the Windows build uses (the service it is compared with, the maker of the
# empty Client.mdb, the icon renderer) are this build's, made first, so that the same sources
# are not compiled twice.
stage "linux asan: programs Windows uses" "$root/scripts/windows.sh" linux-programs "$asan"
# The Windows build in a process group of its own, so that stopping it stops its builds too.
DOORLOCK_LINUX_BUILD=$asan setsid "$root/scripts/windows.sh" >"$root/build/windows.log" 2>&1 &
windows_pid=$!
stage "linux asan: build" cmake --build "$asan" -j"$jobs"
stage "linux asan: tests" run_tests "$asan"
# Each fuzz target: its saved inputs, then 30 s of fuzzing.
FUZZ_SECONDS=30 "$root/scripts/fuzz.sh"
# Only the concurrency tests run under ThreadSanitizer, so only they are built.
tsan=$root/build/tsan
stage "linux tsan: configure" configure "$tsan" -DDOORLOCK_SANITIZE=thread -DDOORLOCK_BUILD_GUI=OFF
stage "linux tsan: build" cmake --build "$tsan" -j"$jobs" --target concurrency_tests
stage "linux tsan: tests" run_tests "$tsan" -L concurrency

windows_status=0
wait "$windows_pid" || windows_status=$?
windows_pid=
cat "$root/build/windows.log"
[ "$windows_status" -eq 0 ] || { echo "scripts/windows.sh failed ($windows_status)" >&2; exit 1; }
count_passed "$root/build/windows.log"

# Any failure has stopped the script above; all runs together:
echo "$passed passed, 0 failed"
