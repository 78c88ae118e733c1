#pragma once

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

} // namespace kv
