#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kv
{

// The clocks that run while nothing sounds (the beat, the LFOs, the chorus and phaser sweeps) each add the
// same step every sample. Within one binade [2^e, 2^(e+1)) every sum rounds to a multiple of the same ulp
// u, and x + step rounds to x + round(step / u) · u whatever multiple of u x is, unless step / u lies
// exactly halfway (then the rounding goes to even, which depends on x). So, away from halfway cases,
// k additions that stay inside the binade are one exact addition of k · round(step / u) · u: the same bits
// as the k additions one by one.

// How many of up to limit additions of step to x are one exact jump, every sum below bound (a power of
// two: 1 for a clock that wraps there), and that jump's size. 0 where the arithmetic does not allow it: x
// not normal and positive or not below bound, a step not positive or not finite, a halfway case, or no
// room left in the binade.
inline int exactSteps(double x, double step, double bound, int limit, double& jump) noexcept
{
    jump = 0.0;
    if (!(x >= 0x1p-1000 && x < 0x1p1000 && x < bound && step > 0.0 && step < 0x1p1000))
        return 0;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FF0000000000000u; // 2^e
    double binade;
    std::memcpy(&binade, &bits, sizeof binade);
    const double end = binade * 2.0 < bound ? binade * 2.0 : bound;
    const double ulp = binade * 0x1p-52;
    if (!(step < binade)) // one addition would already leave the binade
        return 0;
    const double units = step / ulp;           // exact: a power-of-two scaling, below 2^52
    const double whole = std::floor(units);
    if (units - whole == 0.5)
        return 0;
    const double rounded = (units - whole > 0.5 ? whole + 1.0 : whole) * ulp;
    if (rounded == 0.0) // every addition leaves x as it is
    {
        jump = 0.0;
        return limit;
    }
    // x + k · rounded < end, each sum an exact multiple of the ulp below 2^(e+1).
    const double room = (end - x) / rounded; // ≥ 0; only its floor matters, rounding may land one high
    int k = room < static_cast<double>(limit) ? static_cast<int>(room) : limit;
    while (k > 0 && !(x + static_cast<double>(k) * rounded < end))
        --k;
    jump = static_cast<double>(k) * rounded;
    return k;
}

// A clock that wraps: x += step, and at 1 or more x -= floor(x), wrap(i) told of the wrap at sample i.
// count samples, jumped exactly where exactSteps allows, one by one elsewhere (every wrap among them).
template <typename Wrap>
[[gnu::always_inline]] inline void runWrappingClock(double& phase, double step, int count, Wrap&& wrap) noexcept
{
    double x = phase;
    for (int k = 0; k < count;)
    {
        double jump;
        const int n = exactSteps(x, step, 1.0, count - k, jump);
        if (n > 1)
        {
            x += jump;
            k += n;
            continue;
        }
        x += step;
        if (x >= 1.0)
        {
            x -= std::floor(x);
            wrap(k);
        }
        ++k;
    }
    phase = x;
}

// A clock that only adds: count times x += step, jumped exactly where exactSteps allows.
[[gnu::always_inline]] inline void runAddingClock(double& value, double step, int count) noexcept
{
    double x = value;
    for (int k = 0; k < count;)
    {
        double jump;
        const int n = exactSteps(x, step, 0x1p1000, count - k, jump);
        if (n > 1)
        {
            x += jump;
            k += n;
            continue;
        }
        x += step;
        ++k;
    }
    value = x;
}

} // namespace kv
