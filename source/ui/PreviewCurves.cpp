/*
 * Computes the heights of the preview curves, one point j at a time, without any shared state. The
 * two oscillator curves wrap j into a phase and ask the engine's own evaluators; the LFO, envelope
 * and decay curves are closed formulas over the same 320 steps.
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

double wrappedPhase(int j) noexcept
{
    // Point 320 wraps back to phase 0, so the last point repeats the first.
    const double x = j / 320.0;
    return x - std::floor(x);
}
} // namespace

// The oscillator's own function at the preview's fixed increment, so the picture is what plays.
double classicWave(double morph, int j) noexcept
{
    return kv::classicWave(wrappedPhase(j), 0.001, 1.0 - morph);
}

// The oscillator's own read of level 0 between the two frames around the position.
double spectralWave(int family, double wavePosition, int j) noexcept
{
    const double position = wavePosition > 0.0 ? std::min(wavePosition, 1.0) : 0.0; // a NaN reads frame 0
    // Five gaps lie between six frames: position 0.5 gives q 2.5, an even blend of frames 2 and 3.
    // At position 1 both a and b are 5.
    const double q = position * 5.0;
    const int a = static_cast<int>(q);
    const int b = std::min(a + 1, 5);
    const double s = wrappedPhase(j) * 1024.0;
    const int n = std::min(static_cast<int>(s), 1023);
    return kv::detail::spectralValue(kv::SpectralTable::data(family), 0, a, b, q - a, n, s - n);
}

double lfoShape(int shape, int j) noexcept
{
    const double h = j / 320.0;
    if (shape == 0)
        return std::sin(twoPi * h);
    if (shape == 1)
        return 1.0 - 4.0 * std::abs(h - 0.5);
    // Each step lasts 40 points; step 8 holds point 320 alone.
    return std::sin(std::trunc(8.0 * h) * 2.71);
}

double adsrView(double attack, double decay, double sustain, double release, int j) noexcept
{
    const double total = attack + decay + 0.3 + release;
    const double tau = j / 320.0 * total;
    double level;
    // A zero attack or decay makes its own test fail, so its division is skipped.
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
