#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan), replays the saved inputs
# of fuzz/corpus, then fuzzes each target for a bounded time.
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_BUILD     build directory (default build/fuzz)
# New inputs go to the build directory, never into the tree; a finding is saved there as
# artifacts/<target>-crash-... and fails the script. Add it to fuzz/corpus/<target>/ once fixed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stages.sh"
"$root/scripts/install-deps.sh"

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-$root/build/fuzz}
targets=(request datetime ini)

build_targets() {
    cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build "$build" -j"$(nproc)"
}
stage "fuzz: build" build_targets

# The INI target writes its files here: a memory file system where there is one, gone afterwards.
TMPDIR=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/doorlock-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"

# Runs one fuzzer with its log in the build directory; on a finding shows the log and stops.
run() {
    local target=$1 log=$2
    shift 2
    "$build/fuzz_$target" -artifact_prefix="$build/artifacts/$target-" "$@" >"$log" 2>&1 || {
        tail -60 "$log"
        echo "fuzz_$target found a failing input; see $build/artifacts" >&2
        exit 1
    }
}

fuzz() {
    local target=$1 seeds="$root/fuzz/corpus/$1" work="$build/corpus/$1"
    mkdir -p "$work"
    echo "== fuzz_$target: replaying $(ls "$seeds" | wc -l) saved inputs, then fuzzing for ${seconds}s"
    run "$target" "$build/$target-replay.log" -runs=0 "$seeds"
    # The listener never hands over more than 16384 bytes.
    run "$target" "$build/$target.log" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
        -print_final_stats=1 "$work" "$seeds"
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
}

for target in "${targets[@]}"; do
    stage "fuzz: $target" fuzz "$target"
done
echo "All fuzz targets ran clean."
