#pragma once

// Drives the engine's effect stages directly with chosen signals, independent of the voices.

#include "engine/Engine.h"
#include "support/ReferenceForms.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kvtest
{

// A prepared engine whose rack adds nothing until a test turns a stage up.
inline std::unique_ptr<kv::Engine> quietEngine(double sampleRate)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->params.delay = 0.0f;
    engine->params.space = 0.0f;
    engine->params.chorus = 0.0f;
    engine->prepare(sampleRate);
    return engine;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Runs processEffects on the given input; samples past the input's end are silence.
inline Stereo runEffects(kv::Engine& engine, const Stereo& input, std::size_t length)
{
    Stereo out { std::vector<float>(length), std::vector<float>(length) };
    for (std::size_t n = 0; n < length; ++n)
    {
        float l = n < input.left.size() ? input.left[n] : 0.0f;
        float r = n < input.right.size() ? input.right[n] : 0.0f;
        kv::reference::processEffects(engine, l, r);
        out.left[n] = l;
        out.right[n] = r;
    }
    return out;
}

inline Stereo impulse(float left, float right) { return { { left }, { right } }; }

// First index whose magnitude exceeds the threshold, or -1.
inline long firstAbove(const std::vector<float>& signal, float threshold, std::size_t from = 0)
{
    for (std::size_t n = from; n < signal.size(); ++n)
        if (std::abs(signal[n]) > threshold)
            return static_cast<long>(n);
    return -1;
}

inline double rms(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t n = from; n < to; ++n)
        sum += static_cast<double>(signal[n]) * signal[n];
    return std::sqrt(sum / static_cast<double>(to - from));
}

} // namespace kvtest
