#pragma once

#include "../Parameters.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// voice sounding at frequency; the side signal never passes here. Its state is the voice's comb line and
// write index; its settings the sample rate and the comb amount.
inline double combTap(double sampleRate, float amount, float* line, uint64_t& index, double x, double frequency) noexcept
{
    const uint64_t delay = combDelay(sampleRate, frequency);
    const float tap = line[(index - delay) & 2047u];
    line[index & 2047u] = static_cast<float>(fastTanh(0.62 * tap + x));
    index = (index + 1) & 2047u;
    return x + amount * tap;
}

// combTap over a run of samples, in place. A delay of at least four samples means that four consecutive
// samples read only what was written before them, so they go four at a time.
[[gnu::always_inline]] inline void combRun(double sampleRate, float amount, float* line, uint64_t& index, double* x,
                                           const double* frequency, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        uint64_t delay[4];
        bool apart = true;
        for (int i = 0; i < 4; ++i)
        {
            delay[i] = combDelay(sampleRate, frequency[k + i]);
            apart = apart && delay[i] >= 4;
        }
        if (!apart)
        {
            for (int i = 0; i < 4; ++i)
                x[k + i] = combTap(sampleRate, amount, line, index, x[k + i], frequency[k + i]);
            continue;
        }
        const uint64_t at = index;
        Float4 tap {};
        for (int i = 0; i < 4; ++i)
            tap[i] = line[(at + static_cast<uint64_t>(i) - delay[i]) & 2047u];
        Double4 in;
        std::memcpy(&in, x + k, sizeof in);
        const Double4 fed = fastTanh(0.62 * widened(tap) + in);
        for (int i = 0; i < 4; ++i)
            line[(at + static_cast<uint64_t>(i)) & 2047u] = static_cast<float>(fed[i]);
        index = (at + 4) & 2047u;
        const Double4 out = in + widened(amount * tap);
        std::memcpy(x + k, &out, sizeof out);
    }
    for (; k < count; ++k)
        x[k] = combTap(sampleRate, amount, line, index, x[k], frequency[k]);
}

// The drive on one voice's filtered (and combed) signal x at a drive amount (driveAmount(params)): Soft
// is tanh, also for an unknown shape; Hard clips at ±1; Fold folds back from ±1. One body for a sample
// and for four.
template <typename V>
[[gnu::always_inline]] inline V driveShape(int32_t mode, V amount, V x) noexcept
{
    const V y = (1.0 + 5.0 * amount) * x;
    if (mode == 1)
        return y < -1.0 ? V {} - 1.0 : (1.0 < y ? V {} + 1.0 : y);
    if (mode == 2)
        return foldTriangle(y);
    return fastTanh(y);
}

} // namespace kv
