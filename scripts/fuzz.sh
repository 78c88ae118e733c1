#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, coverage over the whole build) in build/fuzz and
# runs each one for a bounded time from its seed corpus. Fails on any crash, leak or sanitizer report.
# Usage: scripts/fuzz.sh [SECONDS per target, at most 60; default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
seconds=${1:-60}
# A fixed seed keeps the test command reproducible: a slower machine replays a prefix of the same run.
# Set KORVANE_FUZZ_SEED=0 for a fresh random exploration.
seed=${KORVANE_FUZZ_SEED:-1}
[ "$seconds" -ge 1 ] && [ "$seconds" -le 60 ] || { echo "seconds must be 1..60" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > "$build.cmake.log" 2>&1 \
    || { cat "$build.cmake.log"; exit 1; }
ninja -C "$build" korvane-fuzz-restore-patch korvane-fuzz-read-melody

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for target in restore-patch read-melody; do
    # New inputs go to a scratch folder; the committed seed corpus stays as it is.
    scratch=$(mktemp -d)
    mkdir -p "$build/artifacts"
    echo "== fuzzing $target for $seconds s"
    if ! "$build/tests/fuzz/korvane-fuzz-$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=4096 \
        -dict="$root/tests/fuzz/korvane.dict" -artifact_prefix="$build/artifacts/$target-" \
        -print_final_stats=1 "$scratch" "$root/tests/fuzz/corpus/$target" > "$build/$target.log" 2>&1; then
        tail -n 60 "$build/$target.log"
        echo "fuzzing $target FAILED (artifacts in $build/artifacts)" >&2
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" || true
        echo "fuzzing $target: clean"
    fi
    rm -rf "$scratch"
done
exit $status
