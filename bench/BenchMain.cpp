// The one main() of korvane-bench; benchmark files only register benchmarks.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
