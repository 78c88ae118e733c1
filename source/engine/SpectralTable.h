#pragma once

#include "Engine.h"

#include <algorithm>
#include <cstdint>

namespace kv
{

struct SpectralTable
{
    static constexpr int32_t harmonics[5] = { 32, 16, 8, 4, 1 };
    static constexpr int families = 4, frames = 6, levels = 5, levelSize = 1025;
    static constexpr int familySize = frames * levels * levelSize;

    // Family clamp(index, 0, 3), laid out [frame][level][sample]. Builds every family once per process;
    // concurrent first callers wait for the build, later calls only return the pointer.
    static const float* data(int family)
    {
        static const float* const banks = build();
        return banks + std::clamp(family, 0, families - 1) * familySize;
    }

private:
    static const float* build();
};

namespace detail
{
// One family's value at table index i + e, frame position a + g, for the chosen level.
inline double spectralValue(const float* table, int level, int a, int b, double g, int i, double e) noexcept
{
    const float* ta = table + (a * SpectralTable::levels + level) * SpectralTable::levelSize + i;
    const float* tb = table + (b * SpectralTable::levels + level) * SpectralTable::levelSize + i;
    const auto sa = ta[0] + (ta[1] - ta[0]) * e;
    const auto sb = tb[0] + (tb[1] - tb[0]) * e;
    return sa + (sb - sa) * g;
}
} // namespace detail

// What every copy of every voice shares in one sample's spectral read: the frames and the tables.
struct SpectralSample
{
    const float* current;
    const float* previous;
    double g; // between frames a and b
    int a, b;
    float fade;
};

inline SpectralSample spectralSample(const SpectralState& bank, float morphMod) noexcept
{
    // Written so that a NaN lands on the first frame instead of indexing outside the table.
    double position = bank.wavePosition + 0.45 * morphMod;
    if (!(position > 0.0))
        position = 0.0;
    else if (position > 1.0)
        position = 1.0;
    const double q = position * 5.0;
    const int a = static_cast<int>(q);
    return { SpectralTable::data(bank.family), SpectralTable::data(bank.previousFamily), q - a, a, std::min(a + 1, 5),
             bank.familyFade };
}

// Oscillator 1's spectral value at read phase p (0..1) for a copy with increment dt.
inline float readSpectral(const SpectralSample& s, double phase, double dt) noexcept
{
    // The highest harmonic kept stays at or below 0.4 of the sample rate.
    const int level = 32.0 * dt <= 0.4 ? 0 : 16.0 * dt <= 0.4 ? 1 : 8.0 * dt <= 0.4 ? 2 : 4.0 * dt <= 0.4 ? 3 : 4;

    // A NaN phase lands on the first sample.
    double u = phase * 1024.0;
    if (!(u > 0.0))
        u = 0.0;
    else if (u > 1024.0)
        u = 1024.0;
    const int i = std::min(static_cast<int>(u), 1023);
    const double e = u - i;

    const double current = detail::spectralValue(s.current, level, s.a, s.b, s.g, i, e);
    if (s.fade >= 1.0f)
        return static_cast<float>(current);
    const double previous = detail::spectralValue(s.previous, level, s.a, s.b, s.g, i, e);
    return static_cast<float>(previous + (current - previous) * s.fade);
}

inline float readSpectral(const SpectralState& bank, double phase, double dt, float morphMod) noexcept
{
    return readSpectral(spectralSample(bank, morphMod), phase, dt);
}

inline float readSpectral(const Engine& engine, double phase, double dt, float morphMod) noexcept
{
    return readSpectral(SpectralState { engine.wavePositionSmooth, engine.familyFade, engine.family, engine.previousFamily },
                        phase, dt, morphMod);
}

} // namespace kv
