#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from the seed corpus.
# Any finding fails the step: a broken property, a sanitizer report, a crash, a timeout or a
# leak. Prints how many inputs each target ran.
#
#   FUZZ_SECONDS   time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds="${FUZZ_SECONDS:-60}"
build=build/fuzz

bash tools/dev.sh install fuzz
# The "fuzz" presets: clang, -O1 with assertions left on, the fuzzers and the instrumented core.
cmake --workflow --preset fuzz >/dev/null
mapfile -t targets <"$build/fuzz/targets.txt"

declare -A executions
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    artifacts="$build/findings/$target/"
    log="$build/$target.log"
    mkdir -p "$work" "$artifacts"
    echo "--- $target: fuzzing for ${seconds} s"
    # New inputs go to the work folder; the committed seeds are only read.
    if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$target: finding saved in $artifacts" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
    if [ -z "$runs" ]; then
        tail -n 20 "$log"
        echo "$target: libFuzzer printed no final statistics" >&2
        exit 1
    fi
    executions[$target]=$runs
done

echo "--- executions in ${seconds} s per target"
for target in "${targets[@]}"; do
    printf '%-18s %s\n' "$target" "${executions[$target]}"
done
