#!/usr/bin/env bash
# Builds and runs every Korvane test on Debian 12: unit and processor tests in Release, again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the audio path under RealtimeSanitizer, the threads
# under ThreadSanitizer, the plug-in bundles in real hosts, the Debian package installed and removed,
# and the fuzzers for a bounded time. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
scripts/deps.sh --test

# The editor's tests and benchmarks draw real windows: one virtual display serves them all.
xvfb() { xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$@"; }

step() { printf '\n==== %s\n' "$*"; }

# Every configure names the settings its stage needs, so a build folder left by another command (scripts/run.sh
# builds build/release without tests) is set right again; every ctest fails when it finds no test.
step "Release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON -DKORVANE_BENCH=ON \
    -DKORVANE_SANITIZE= -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS=
cmake --build build/release -j "$jobs"

step "Benchmarks build and run once"
xvfb build/release/bench/korvane-bench --benchmark_min_time=0.01 > build/release/bench-smoke.txt

step "Engine built for x86-64-v3 (FMA and AVX2 on): the same bits as the default build"
if grep -qw fma /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo; then
    cmake -S . -B build/x86-64-v3 -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON -DKORVANE_BENCH=OFF \
        -DKORVANE_SANITIZE= -DCMAKE_C_FLAGS=-march=x86-64-v3 -DCMAKE_CXX_FLAGS=-march=x86-64-v3
    cmake --build build/x86-64-v3 -j "$jobs" --target korvane-engine-tests korvane-render
    build/x86-64-v3/tests/korvane-engine-tests
    tests/tools/reference-renders.sh build/x86-64-v3/tools/korvane-render
else
    echo "skipped: this CPU has no FMA and AVX2"
fi

step "Host checks"
scripts/check-hosts.sh build/release

step "The standalone through JACK: a dummy server, a note from a JACK MIDI client, the output recorded"
scripts/jack-check.sh build/release

step "Debian package: built twice the same, installed, hosts find it, the reference renders, removed"
JOBS=$jobs scripts/package.sh build/deb build/package
# A second build of this commit in another folder gives the same package, byte for byte.
rm -rf build/deb-again
JOBS=$jobs scripts/package.sh build/deb-again build/package-again > /dev/null
deb=build/package/korvane_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/deb/CMakeCache.txt)_$(dpkg --print-architecture).deb
cmp "$deb" "build/package-again/${deb##*/}" || { echo "two builds of one commit gave different packages" >&2; exit 1; }
# Unless DEBFULLNAME or DEBEMAIL name someone, the project maintains the package, whoever's checkout built it.
[ -n "${DEBFULLNAME:-}${DEBEMAIL:-}" ] || [ "Maintainer: $(dpkg-deb -f "$deb" Maintainer)" = "$(grep '^Maintainer:' packaging/control)" ] \
    || { echo "the package's Maintainer is not packaging/control's: $(dpkg-deb -f "$deb" Maintainer)" >&2; exit 1; }
rm -rf build/deb-again build/package-again
scripts/check-package.sh "$deb" build/release

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=ON \
    -DKORVANE_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs" --target korvane-engine-tests korvane-tests korvane-ui-tests korvane-render
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    KORVANE_SANITIZED=1 xvfb ctest --test-dir build/asan --no-tests=error --output-on-failure -j "$jobs" --timeout 900

step "RealtimeSanitizer build (audio path)"
CC=clang-22 CXX=clang++-22 cmake -S . -B build/rtsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_TESTS=ON -DKORVANE_SANITIZE=realtime
cmake --build build/rtsan -j "$jobs" --target korvane-tests
RTSAN_OPTIONS=halt_on_error=1 \
    build/rtsan/tests/korvane-tests --gtest_filter='Processor*:RealtimeSanitizer*:Arp*:Melody*'

step "ThreadSanitizer build (processor, melody hand-over, editor, the threaded session)"
CC=clang-22 CXX=clang++-22 cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_TESTS=ON -DKORVANE_SANITIZE=thread
cmake --build build/tsan -j "$jobs" --target korvane-tests korvane-ui-tests
# Suppressions name functions, so the reports need a symbolizer.
tsan="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-suppressions.txt"
tsan+=":external_symbolizer_path=$(command -v llvm-symbolizer)"
TSAN_OPTIONS=$tsan build/tsan/tests/korvane-tests --gtest_filter='Processor*:MelodyPlayback*:State*:PatchFile*:Programs*'
TSAN_OPTIONS=$tsan KORVANE_SANITIZED=1 xvfb build/tsan/tests/korvane-ui-tests

if [ -x scripts/fuzz.sh ]; then
    step "Fuzzing"
    scripts/fuzz.sh
fi

step "Release tests"
xvfb ctest --test-dir build/release --no-tests=error --output-on-failure -j "$jobs" --timeout 900
