#pragma once

#include "FastMath.h"

#include <algorithm>

namespace kv
{

template <typename V>
struct SvfLanes
{
    V lp, bp, hp;
};

// Damping of a stage from the resonance setting: 2 at none, down to 0.2425 at the 0.95 limit.
inline double svfDamping(float resonance) noexcept
{
    return 2.0 - 1.85 * std::clamp(static_cast<double>(resonance), 0.0, 0.95);
}

// One trapezoidal state-variable stage with integrator memories a and b; g = tan(π fc / sr) and
// h = 1 / (1 + g (k + g)) come from the voice's control update, k from the current resonance. Over V, a
// double or a register of them (voices side by side, or a voice and its side signal): the memories stay in
// lanes, rounded to float as a voice's own memories are.
template <typename V>
[[gnu::always_inline]] inline SvfLanes<V> svfStageLanes(V u, V& a, V& b, V g, V h, double k) noexcept
{
    const V bp = (a + g * (u - b)) * h;
    const V lp = b + g * bp;
    a = roundedToFloat(2.0 * bp - a);
    b = roundedToFloat(2.0 * lp - b);
    return { lp, bp, u - k * bp - lp };
}

using SvfOutputs = SvfLanes<double>;
using SvfOutputs2 = SvfLanes<Double2>;

// The stage on a voice's own float memories.
inline SvfOutputs svfStage(double u, float& a, float& b, double g, double h, double k) noexcept
{
    double lanesA = a, lanesB = b;
    const SvfOutputs out = svfStageLanes(u, lanesA, lanesB, g, h, k);
    a = static_cast<float>(lanesA);
    b = static_cast<float>(lanesB);
    return out;
}

// The stage on two signals at once (a voice and its side signal share the coefficients); the memories are
// {a, b} of the first signal and {a, b} of the second.
inline SvfOutputs2 svfStage(Double2 u, float* first, float* second, double g, double h, double k) noexcept
{
    Double2 a = { first[0], second[0] }, b = { first[1], second[1] };
    const SvfOutputs2 out = svfStageLanes(u, a, b, Double2 {} + g, Double2 {} + h, k);
    first[0] = static_cast<float>(a[0]);
    second[0] = static_cast<float>(a[1]);
    first[1] = static_cast<float>(b[0]);
    second[1] = static_cast<float>(b[1]);
    return out;
}

// The response a multimode type takes: 0 LP, 1 HP, 2 BP.
template <typename V>
[[gnu::always_inline]] inline V pick(const SvfLanes<V>& o, int type) noexcept
{
    return type == 0 ? o.lp : type == 1 ? o.hp : o.bp;
}

} // namespace kv
