#pragma once

#include "Engine.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv
{

// Shared by the voice drive and the Acid 24 filter.
inline double driveAmount(const Params& p) noexcept
{
    return std::clamp(p.drive + 0.5 * p.macroBite, 0.0, 1.0);
}

// One period of the voice's base frequency, held inside the 2048-sample comb line.
inline uint64_t combDelay(double sampleRate, double frequency) noexcept
{
    double period = sampleRate / frequency;
    if (!(period > 2.0)) // NaN included
        period = 2.0;
    else if (period > 2046.0)
        period = 2046.0;
    return static_cast<uint64_t>(period);
}

// The per-voice comb on the filtered voice signal (kept in double like the filter output it takes), for a
// voice sounding at frequency; the side signal never passes here.
inline double combTap(const Engine& engine, Voice& voice, double x, double frequency) noexcept
{
    const uint64_t delay = combDelay(engine.sampleRate, frequency);
    const float tap = voice.combBuffer[(voice.combIndex - delay) & 2047u];
    voice.combBuffer[voice.combIndex & 2047u] = static_cast<float>(fastTanh(0.62 * tap + x));
    voice.combIndex = (voice.combIndex + 1) & 2047u;
    return x + engine.params.comb * tap;
}

// combTap over a run of samples, in place. A delay of at least four samples means that four consecutive
// samples read only what was written before them, so they go four at a time.
[[gnu::always_inline]] inline void combRun(const Engine& engine, Voice& voice, double* x, const double* frequency,
                                           int count) noexcept
{
    const float amount = engine.params.comb;
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        uint64_t delay[4];
        bool apart = true;
        for (int i = 0; i < 4; ++i)
        {
            delay[i] = combDelay(engine.sampleRate, frequency[k + i]);
            apart = apart && delay[i] >= 4;
        }
        if (!apart)
        {
            for (int i = 0; i < 4; ++i)
                x[k + i] = combTap(engine, voice, x[k + i], frequency[k + i]);
            continue;
        }
        const uint64_t at = voice.combIndex;
        Float4 tap {};
        for (int i = 0; i < 4; ++i)
            tap[i] = voice.combBuffer[(at + static_cast<uint64_t>(i) - delay[i]) & 2047u];
        Double4 in;
        std::memcpy(&in, x + k, sizeof in);
        const Double4 fed = fastTanh(0.62 * __builtin_convertvector(tap, Double4) + in);
        for (int i = 0; i < 4; ++i)
            voice.combBuffer[(at + static_cast<uint64_t>(i)) & 2047u] = static_cast<float>(fed[i]);
        voice.combIndex = (at + 4) & 2047u;
        const Double4 out = in + __builtin_convertvector(amount * tap, Double4);
        std::memcpy(x + k, &out, sizeof out);
    }
    for (; k < count; ++k)
        x[k] = combTap(engine, voice, x[k], frequency[k]);
}

// Comb and drive in one sample. drive is driveAmount(engine.params).
inline double combAndDrive(const Engine& engine, Voice& voice, double x, double drive) noexcept
{
    const Params& p = engine.params;
    if (p.comb > 0.0f)
        x = combTap(engine, voice, x, voice.frequency);

    const double y = (1.0 + 5.0 * drive) * x;
    switch (p.driveMode)
    {
        case 1: return std::clamp(y, -1.0, 1.0);
        case 2: return foldTriangle(y);
        default: return fastTanh(y);
    }
}

inline double combAndDrive(const Engine& engine, Voice& voice, double x) noexcept
{
    return combAndDrive(engine, voice, x, driveAmount(engine.params));
}

} // namespace kv
