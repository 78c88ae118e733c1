#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, coverage over the whole build) in build/fuzz and
# runs each one from its seed corpus. Fails on any crash, leak, sanitizer report or broken property.
#
# Usage: scripts/fuzz.sh [SECONDS]
#   The test command's run: each target in turn for SECONDS (1..60, default 60) from a fixed seed, so
#   a slower machine replays a prefix of the same run. KORVANE_FUZZ_SEED=0 picks a random seed instead.
# Usage: scripts/fuzz.sh --long MINUTES [WORKERS]
#   A search that looks further: both targets at once, each for MINUTES with WORKERS parallel workers
#   (default 3, libFuzzer's fork mode) from a random seed, and the dictionary and seed corpus as
#   always. New inputs stay in build/fuzz/long/TARGET for review (copy a telling one into
#   tests/fuzz/corpus/TARGET by hand); logs in build/fuzz/TARGET-long.log, findings in
#   build/fuzz/artifacts. Prints each target's seed, executions, coverage and new inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

long=0
if [ "${1:-}" = "--long" ]; then
    long=1
    minutes=${2:-}
    workers=${3:-3}
    [[ "$minutes" =~ ^[0-9]+$ ]] && [ "$minutes" -ge 1 ] || { echo "--long needs MINUTES (1 or more)" >&2; exit 2; }
    [[ "$workers" =~ ^[0-9]+$ ]] && [ "$workers" -ge 1 ] || { echo "WORKERS must be 1 or more" >&2; exit 2; }
else
    seconds=${1:-60}
    # A fixed seed keeps the test command reproducible.
    seed=${KORVANE_FUZZ_SEED:-1}
    [[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] && [ "$seconds" -le 60 ] \
        || { echo "seconds must be 1..60" >&2; exit 2; }
fi

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > "$build.cmake.log" 2>&1 \
    || { cat "$build.cmake.log"; exit 1; }
ninja -C "$build" korvane-fuzz-restore-patch korvane-fuzz-read-melody

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts"
targets=(restore-patch read-melody)

fuzz() { # target, then libFuzzer's options and corpus folders
    local target=$1
    shift
    "$build/tests/fuzz/korvane-fuzz-$target" -timeout=10 -rss_limit_mb=4096 -dict="$root/tests/fuzz/korvane.dict" \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$@"
}

status=0
if [ "$long" = 1 ]; then
    pids=()
    for target in "${targets[@]}"; do
        found="$build/long/$target"
        mkdir -p "$found"
        echo "== fuzzing $target for $minutes min with $workers workers, random seed"
        fuzz "$target" -fork="$workers" -seed=0 -max_total_time=$((minutes * 60)) \
            "$found" "$root/tests/fuzz/corpus/$target" > "$build/$target-long.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        target=${targets[$i]}
        log="$build/$target-long.log"
        if wait "${pids[$i]}"; then result=clean; else result=FAILED; status=1; fi
        # The fork mode's last progress line holds the totals: runs, coverage, corpus, crashes.
        echo "== $target: $result"
        grep -m1 "INFO: Seed:" "$log" || true
        grep -E "^#[0-9]+: cov:" "$log" | tail -n 1 || true
        echo "new inputs kept: $(find "$build/long/$target" -type f | wc -l) (build/fuzz/long/$target)"
        [ "$result" = clean ] || { tail -n 60 "$log"; echo "fuzzing $target FAILED (artifacts in $build/artifacts)" >&2; }
    done
    exit $status
fi

for target in "${targets[@]}"; do
    # New inputs go to a scratch folder; the committed seed corpus stays as it is.
    scratch=$(mktemp -d)
    echo "== fuzzing $target for $seconds s"
    if ! fuzz "$target" -max_total_time="$seconds" -seed="$seed" "$scratch" "$root/tests/fuzz/corpus/$target" \
        > "$build/$target.log" 2>&1; then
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
