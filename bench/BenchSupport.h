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
    for (const auto& paramSpec : kv::specs)
        if (auto* p = processor.parameters.getParameter(paramSpec.id))
            p->setValueNotifyingHost(p->convertTo0to1(paramSpec.defaultValue));
}

} // namespace kvbench
