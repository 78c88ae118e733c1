#pragma once

#include <benchmark/benchmark.h>

// Benchmark files register with BENCHMARK(...) only: main() lives in BenchMain.cpp.

namespace kvbench
{

// Seconds of audio rendered per CPU second, shown beside each benchmark.
inline void reportRealtimeFactor(benchmark::State& state, double sampleRate, int samplesPerIteration)
{
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(samplesPerIteration) / sampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace kvbench
