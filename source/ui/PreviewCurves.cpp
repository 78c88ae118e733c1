/*
 * Turns raw parameter values into curve heights for the preview boxes, one point per call. The
 * functions keep no state: each maps j to j / 320 and evaluates its shape there. The two
 * oscillator waves wrap that phase, so point 320 repeats point 0, while the LFO and envelope
 * curves run on to their end.
 */
#include "PreviewCurves.h"

#include "engine/Oscillator.h"
#include "engine/SpectralTable.h"

#include <algorithm>
#include <cmath>

namespace kvui::preview
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// The oscillator's own band-limiting step, at the preview's fixed increment.
double blep(double t) noexcept
{
    return kv::polyBlep(t, 0.001);
}

double wrappedPhase(int j) noexcept
{
    const double x = j / 320.0;
    return x - std::floor(x);
}
} // namespace

double classicWave(double morph, int j) noexcept
{
    const double t = wrappedPhase(j);
    const double m = 1.0 - morph;
    const double sine = std::sin(twoPi * t);
    if (m >= 1.0)
        return sine;
    const double tHalf = t + 0.5 - std::floor(t + 0.5);
    const double square = (t < 0.5 ? 1.0 : -1.0) + blep(t) - blep(tHalf);
    // A morph of 0.25 gives m 0.75, halfway between square and sine.
    if (m >= 0.5)
        return square + (sine - square) * (m - 0.5) * 2.0;
    const double saw = (2.0 * t - 1.0) - blep(t);
    return saw + (square - saw) * 2.0 * m;
}

double spectralWave(int family, double wavePosition, int j) noexcept
{
    const float* table = kv::SpectralTable::data(family);
    const double position = wavePosition > 0.0 ? std::min(wavePosition, 1.0) : 0.0; // a NaN reads frame 0
    // Position 0.5 gives q 2.5, an even mix of frames 2 and 3; at 1, a and b are both 5.
    const double q = position * 5.0;
    const int a = static_cast<int>(q);
    const int b = std::min(a + 1, 5);
    const double s = wrappedPhase(j) * 1024.0;
    // n stops at 1023, yet n + 1 is read below, so each frame needs a sample at index 1024.
    const int n = std::min(static_cast<int>(s), 1023);
    const double e = s - n;
    constexpr int frameSize = kv::SpectralTable::levels * kv::SpectralTable::levelSize;
    const float* fa = table + a * frameSize + n;
    const float* fb = table + b * frameSize + n;
    const double va = fa[0] + (static_cast<double>(fa[1]) - fa[0]) * e;
    const double vb = fb[0] + (static_cast<double>(fb[1]) - fb[0]) * e;
    return va + (vb - va) * (q - a);
}

double lfoShape(int shape, int j) noexcept
{
    const double h = j / 320.0;
    if (shape == 0)
        return std::sin(twoPi * h);
    if (shape == 1)
        return 1.0 - 4.0 * std::abs(h - 0.5);
    return std::sin(std::trunc(8.0 * h) * 2.71);
}

double adsrView(double attack, double decay, double sustain, double release, int j) noexcept
{
    const double total = attack + decay + 0.3 + release;
    // With 0.1, 0.2, 0.5 and 0.4 the total is 1, so j 64 gives tau 0.2, level 0.75 and a result of
    // 0.5.
    const double tau = j / 320.0 * total;
    double level;
    // An attack or decay of zero never passes its test, so neither is divided by.
    if (tau < attack)
        level = tau / attack;
    else if (tau < attack + decay)
        level = 1.0 - (tau - attack) * (1.0 - sustain) / decay;
    else if (tau < attack + decay + 0.3)
        level = sustain;
    else
        level = sustain * std::max(0.0, 1.0 - (tau - attack - decay - 0.3) / release);
    return 2.0 * level - 1.0;
}

double legacyDecay(int j) noexcept
{
    return 2.0 * std::exp(-5.0 * (j / 320.0)) - 1.0;
}
} // namespace kvui::preview
