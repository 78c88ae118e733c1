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

// The response a multimode type takes: 0 LP, 1 HP, 2 BP.
template <typename V>
[[gnu::always_inline]] inline V pick(const SvfLanes<V>& o, int type) noexcept
{
    return type == 0 ? o.lp : type == 1 ? o.hp : o.bp;
}

} // namespace kv
