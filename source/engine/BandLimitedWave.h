#pragma once

#include "FastMath.h"

#include <cmath>
#include <cstdint>

namespace kv
{

// High quality's classic waveform: the saw and the square as tables holding only the harmonics that stay
// below half the sample rate (0.46 of it), a quarter octave apart, read with four-point interpolation. Two neighbouring
// tables are blended by the increment, so a pitch sweep changes the harmonic content smoothly; both hold
// nothing at or above half the sample rate, so nothing folds back. The shape blends are the classic
// waveform's, which are linear in the saw, the square and the sine.
struct BandLimitedWave
{
    static constexpr int levels = 45;         // harmonics floor(2^(j/4)): 1 .. 2048
    static constexpr int guard = 3;           // one sample before the cycle, two after
    // Highest harmonic, in cycles per sample: below the passband edge of the half-bands that take the
    // voice to the drive's and the saturator's higher rates, whose transition band would mirror it.
    static constexpr double limit = 0.46;

    // Level j's saw (shape 0) or square (shape 1): size(j) + guard samples, the cycle starting at index 1.
    static const float* table(int shape, int level) noexcept { return tables().start[shape][level]; }
    static int size(int level) noexcept { return tables().size[level]; }
    static int harmonicsOf(int level) noexcept
    {
        return static_cast<int>(std::floor(std::exp2(level / 4.0)));
    }
    // Builds every table once per process; concurrent first callers wait, later calls only read.
    static void build() noexcept { (void)tables(); }

    struct Tables
    {
        const float* start[2][levels];
        int size[levels];
    };

private:
    static const Tables& tables() noexcept
    {
        static const Tables t = make();
        return t;
    }
    static Tables make();
};

// Which two tables a phase increment reads, and how far towards the fuller one.
struct WaveLevels
{
    int lower = 0;
    float toUpper = 0.0f;
};

inline WaveLevels waveLevelsFor(double dt) noexcept
{
    // Level floor(λ) still keeps every harmonic below the limit; λ falls as the pitch rises.
    const double lambda = 4.0 * std::log2(BandLimitedWave::limit / std::max(dt, 1e-9));
    WaveLevels w {};
    if (!(lambda >= 1.0))
        return w; // the fundamental alone (level 0) near the top of the range
    const double top = BandLimitedWave::levels - 1;
    if (lambda >= top)
    {
        w.lower = BandLimitedWave::levels - 2;
        w.toUpper = 1.0f;
        return w;
    }
    const double whole = std::floor(lambda);
    w.lower = static_cast<int>(whole) - 1;
    w.toUpper = static_cast<float>(lambda - whole);
    return w;
}

namespace detail
{
// Four-point Lagrange interpolation of a cycle stored from index 1, at phase t (0 .. 1).
[[gnu::always_inline]] inline double readCycle(const float* table, int size, double t) noexcept
{
    const double position = t * size;
    int i = static_cast<int>(position);
    double f = position - i;
    if (i >= size)
    {
        i = size - 1;
        f = 1.0;
    }
    const float* p = table + i; // p[0] is sample i - 1
    const double xm = p[0], x0 = p[1], x1 = p[2], x2 = p[3];
    const double c1 = x1 - xm * (1.0 / 3.0) - x0 * 0.5 - x2 * (1.0 / 6.0);
    const double c2 = 0.5 * (xm + x1) - x0;
    const double c3 = (x2 - xm) * (1.0 / 6.0) + 0.5 * (x0 - x1);
    return ((c3 * f + c2) * f + c1) * f + x0;
}

[[gnu::always_inline]] inline double readLevels(int shape, const WaveLevels& w, double t) noexcept
{
    const double a = readCycle(BandLimitedWave::table(shape, w.lower), BandLimitedWave::size(w.lower), t);
    if (w.toUpper == 0.0f)
        return a;
    const int upper = w.lower + 1;
    const double b = readCycle(BandLimitedWave::table(shape, upper), BandLimitedWave::size(upper), t);
    return a + (b - a) * static_cast<double>(w.toUpper);
}
} // namespace detail

// The classic waveform (shape m: 1 sine, 0.5 square, 0 saw) without aliasing, at phase t.
[[gnu::always_inline]] inline double bandLimitedClassic(double t, const WaveLevels& w, double m) noexcept
{
    if (m >= 1.0)
        return sineOfCycles(t);
    const double square = detail::readLevels(1, w, t);
    if (m >= 0.5)
        return square + (sineOfCycles(t) - square) * (m - 0.5) * 2.0;
    const double saw = detail::readLevels(0, w, t);
    return saw + (square - saw) * 2.0 * m;
}

} // namespace kv
