#pragma once

#include "FastMath.h"

#include <cstdint>

namespace kv
{

// Two-sample polynomial band-limited step, subtracted at each discontinuity of the waveform; over a double
// or four lanes.
template <typename V>
[[gnu::always_inline]] inline V polyBlep(V t, V dt) noexcept
{
    const auto afterEdge = [](V u) { return 2.0 * u - u * u - 1.0; };
    const auto beforeEdge = [](V u) { return u * u + 2.0 * u + 1.0; };
    return t < dt ? afterEdge(t / dt) : (t > 1.0 - dt ? beforeEdge((t - 1.0) / dt) : V {});
}

// The classic waveform at phase t (0..1) with increment dt: shape m 1 is a sine, 0.5 a square, 0 a saw,
// blended linearly in between. dt stays at or below 0.2, so the two corrections of a square never overlap.
// Its terms, over a double or four lanes:
namespace classic
{
// The square's half-cycle level (+1 below t = 0.5) and the phase of its falling edge.
template <typename V>
[[gnu::always_inline]] inline V squareLevel(V t) noexcept
{
    return t < 0.5 ? V {} + 1.0 : V {} - 1.0;
}

template <typename V>
[[gnu::always_inline]] inline V oppositePhase(V t) noexcept
{
    const V shifted = t + 0.5;
    return shifted >= 1.0 ? shifted - 1.0 : shifted;
}

// Shapes 0.5 .. 1: the square into the sine; shapes 0 .. 0.5: the saw into the square.
template <typename V>
[[gnu::always_inline]] inline V squareToSine(V square, V t, V m) noexcept
{
    return square + (sineOfCycles(t) - square) * (m - 0.5) * 2.0;
}

template <typename V>
[[gnu::always_inline]] inline V sawToSquare(V saw, V square, V m) noexcept
{
    return saw + (square - saw) * 2.0 * m;
}

template <typename V>
[[gnu::always_inline]] inline V rawSaw(V t) noexcept
{
    return 2.0 * t - 1.0;
}
} // namespace classic

// Away from the edges every band-limiting term is 0, so the square and saw are the raw ones; lanes whose
// shapes fall in different regions each take their own.
template <typename V>
[[gnu::always_inline]] inline V classicWave(V t, V dt, V m) noexcept
{
    const auto sine = m >= 1.0;
    const auto atLeastHalf = m >= 0.5;
    if (allLanes(sine))
        return sineOfCycles(t);
    const V opposite = classic::oppositePhase(t);
    const V edge = 1.0 - dt;
    V square = classic::squareLevel(t);
    V saw = classic::rawSaw(t);
    if (anyLane((t < dt) | (t > edge) | (opposite < dt) | (opposite > edge)))
    {
        const V blep = polyBlep(t, dt);
        square = square + blep - polyBlep(opposite, dt);
        saw = saw - blep;
    }
    if (allLanes(atLeastHalf) && !anyLane(sine))
        return classic::squareToSine(square, t, m);
    if (!anyLane(atLeastHalf))
        return classic::sawToSquare(saw, square, m);
    return sine ? sineOfCycles(t)
                : (atLeastHalf ? classic::squareToSine(square, t, m) : classic::sawToSquare(saw, square, m));
}

[[gnu::always_inline]] inline void advancePhase(Double4& phase, Double4 increment) noexcept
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
