#pragma once

#include "KorvaneProcessor.h"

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

// Puts every parameter of a processor at its default: the default sound instead of program 0.
inline void loadDefaultSound(KorvaneProcessor& processor)
{
    for (int i = 0; i < kv::numParams; ++i)
        processor.setParameterValue(i, kv::specs[static_cast<std::size_t>(i)].defaultValue);
}

} // namespace kvbench
