#pragma once

#include "FastMath.h"

#include <cstdint>

namespace kv
{

// Two-sample polynomial band-limited step, subtracted at each discontinuity of the waveform.
inline double polyBlep(double t, double dt) noexcept
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// The classic waveform at phase t (0..1) with increment dt: shape m 1 is a sine, 0.5 a square, 0 a saw,
// blended linearly in between. dt stays at or below 0.2, so the two corrections of a square never overlap.
inline double classicWave(double t, double dt, double m) noexcept
{
    if (m >= 1.0)
        return sineOfCycles(t);

    const double shifted = t + 0.5;
    const double opposite = shifted >= 1.0 ? shifted - 1.0 : shifted;
    const double square = (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt) - polyBlep(opposite, dt);
    if (m >= 0.5)
        return square + (sineOfCycles(t) - square) * (m - 0.5) * 2.0;

    const double saw = (2.0 * t - 1.0) - polyBlep(t, dt);
    return saw + (square - saw) * 2.0 * m;
}

// classicWave in both lanes with one shape; away from the discontinuities every band-limiting term is 0,
// so the sums reduce to the same operations as the scalar form.
[[gnu::always_inline]] inline Double2 classicWave(Double2 t, Double2 dt, double m) noexcept
{
    if (m >= 1.0)
        return sineOfCycles(t);

    const Double2 shifted = t + 0.5;
    const Double2 opposite = shifted >= 1.0 ? shifted - 1.0 : shifted;
    const Double2 edge = 1.0 - dt;
    if (anyLane((t < dt) | (t > edge) | (opposite < dt) | (opposite > edge)))
        return Double2 { classicWave(t[0], dt[0], m), classicWave(t[1], dt[1], m) };

    const Double2 plus = { 1.0, 1.0 }, minus = { -1.0, -1.0 };
    const Double2 square = t < 0.5 ? plus : minus;
    if (m >= 0.5)
        return square + (sineOfCycles(t) - square) * (m - 0.5) * 2.0;

    const Double2 saw = 2.0 * t - 1.0;
    return saw + (square - saw) * 2.0 * m;
}

inline void advancePhase(Double2& phase, Double2 increment) noexcept
{
    phase += increment;
    phase = phase >= 1.0 ? phase - 1.0 : phase; // below 1.2, so the floor is 1
}

// A voice's noise sample from a generator output: -1 up to just under 1, kept in double (only the LFO's
// stored hold value is rounded to float).
inline double noiseFromRandom(uint32_t x) noexcept
{
    return static_cast<double>(x) * (1.0 / 2147483648.0) - 1.0;
}

// Phases only move forward by less than one cycle per sample.
inline void advancePhase(double& phase, double increment) noexcept
{
    phase += increment;
    if (phase >= 1.0)
        phase -= static_cast<double>(static_cast<int64_t>(phase));
}

} // namespace kv
