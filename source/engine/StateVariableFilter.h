#pragma once

#include "FastMath.h"

#include <algorithm>

namespace kv
{

struct SvfOutputs
{
    double lp, bp, hp;
};

// Damping of a stage from the resonance setting: 2 at none, down to 0.2425 at the 0.95 limit.
inline double svfDamping(float resonance) noexcept
{
    return 2.0 - 1.85 * std::clamp(static_cast<double>(resonance), 0.0, 0.95);
}

// One trapezoidal state-variable stage with integrator memories a and b; g = tan(π fc / sr) and
// h = 1 / (1 + g (k + g)) come from the voice's control update, k from the current resonance.
inline SvfOutputs svfStage(double u, float& a, float& b, double g, double h, double k) noexcept
{
    const double bp = (a + g * (u - b)) * h;
    const double lp = b + g * bp;
    a = static_cast<float>(2.0 * bp - a);
    b = static_cast<float>(2.0 * lp - b);
    return { lp, bp, u - k * bp - lp };
}

struct SvfOutputs2
{
    Double2 lp, bp, hp;
};

// svfStage on two signals at once (a voice and its side signal share the coefficients); the memories are
// {a, b} of the first signal and {a, b} of the second.
inline SvfOutputs2 svfStage(Double2 u, float* first, float* second, double g, double h, double k) noexcept
{
    const Double2 a = { first[0], second[0] }, b = { first[1], second[1] };
    const Double2 bp = (a + g * (u - b)) * h;
    const Double2 lp = b + g * bp;
    const Double2 nextA = 2.0 * bp - a, nextB = 2.0 * lp - b;
    first[0] = static_cast<float>(nextA[0]);
    second[0] = static_cast<float>(nextA[1]);
    first[1] = static_cast<float>(nextB[0]);
    second[1] = static_cast<float>(nextB[1]);
    return { lp, bp, u - k * bp - lp };
}

// svfStage for two voices at once, each lane with its own coefficients; the memories stay in lanes,
// rounded to float as the voice's own memories are.
inline SvfOutputs2 svfStagePair(Double2 u, Double2& a, Double2& b, Double2 g, Double2 h, double k) noexcept
{
    using Float2 = float __attribute__((vector_size(8)));
    const Double2 bp = (a + g * (u - b)) * h;
    const Double2 lp = b + g * bp;
    a = __builtin_convertvector(__builtin_convertvector(2.0 * bp - a, Float2), Double2);
    b = __builtin_convertvector(__builtin_convertvector(2.0 * lp - b, Float2), Double2);
    return { lp, bp, u - k * bp - lp };
}

} // namespace kv
