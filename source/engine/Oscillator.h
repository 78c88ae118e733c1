#pragma once

#include <cstdint>

namespace kv
{

constexpr double twoPi = 6.283185307179586;

// sin(2π · cycles) for any phase below 2^51 cycles in magnitude, within 6e-8 of the exact value.
// Voices need several sines per sample, so a libm call per oscillator is too slow.
inline double sineOfCycles(double cycles) noexcept
{
    // Adding and removing 1.5 · 2^52 rounds to the nearest whole cycle without a libm call.
    constexpr double shifter = 6755399441055744.0;
    double r = cycles - ((cycles + shifter) - shifter); // -0.5 .. 0.5
    // Fold onto -0.25 .. 0.25 by the symmetry sin(π - x) = sin(x).
    if (r > 0.25)
        r = 0.5 - r;
    else if (r < -0.25)
        r = -0.5 - r;
    const double x = twoPi * r;
    const double x2 = x * x;
    // Taylor series to x^11: on |x| <= π/2 the first dropped term is below 6e-8.
    return x
           * (1.0
              + x2
                    * (-1.0 / 6.0
                       + x2
                             * (1.0 / 120.0
                                + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 + x2 * (-1.0 / 39916800.0))))));
}

inline double sineOfRadians(double radians) noexcept
{
    return sineOfCycles(radians * (1.0 / twoPi));
}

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

// Phases only move forward by less than one cycle per sample.
inline void advancePhase(double& phase, double increment) noexcept
{
    phase += increment;
    if (phase >= 1.0)
        phase -= static_cast<double>(static_cast<int64_t>(phase));
}

} // namespace kv
