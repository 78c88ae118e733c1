#include "Engine.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{
// x mod n. The indices here are nearly always below 2n, so the common path needs no division.
uint64_t wrapIndex(uint64_t x, uint64_t n) noexcept
{
    if (x < n)
        return x;
    x -= n;
    return x < n ? x : x % n;
}

// The one fractional delay read of the rack. The delay is held inside the line so that no setting,
// however wild, can read outside it; in range it is the plain linear interpolation.
[[gnu::always_inline]] inline double readInterpolated(const std::vector<float>& line, uint64_t writeIndex, double delay) noexcept
{
    const uint64_t n = line.size();
    const double longest = static_cast<double>(n - 1);
    if (!(delay > 0.0))
        delay = 0.0;
    else if (delay > longest)
        delay = longest;

    double pos = static_cast<double>(writeIndex) - delay;
    while (pos < 0.0)
        pos += static_cast<double>(n);
    const double whole = std::floor(pos);
    const uint64_t i = wrapIndex(static_cast<uint64_t>(whole), n);
    const double f = pos - whole;
    return line[i] + (line[wrapIndex(i + 1, n)] - line[i]) * f;
}

// One-pole damping of a feedback tap; a damping of exactly 0 hears the raw tap.
float damp(float& state, float tap, float amount) noexcept
{
    state += (tap - state) * (1.0f - amount);
    return amount == 0.0f ? tap : state;
}

double wrapPhase(double phase) noexcept
{
    return phase >= 1.0 ? phase - std::floor(phase) : phase;
}

constexpr double echoBeats[6] = { 0.75, 1.0, 0.5, 0.25, 1.0 / 3.0, 2.0 };
} // namespace

KV_AVX2_CLONE void Engine::processEffects(float& left, float& right) noexcept
{
    const Params& p = params;
    const double sr = sampleRate;

    if (!chorusLines[0].empty() && !chorusLines[1].empty())
    {
        auto& lineL = chorusLines[0];
        auto& lineR = chorusLines[1];
        const uint64_t n = std::min(lineL.size(), lineR.size());
        const uint64_t w = wrapIndex(chorusIndex, n);
        lineL[w] = left;
        lineR[w] = right;

        chorusPhase = wrapPhase(chorusPhase + p.chorusRate / sr);
        const double mix = std::clamp(p.chorus + 0.3 * p.macroSpace, 0.0, 0.7);
        // A silent chorus still keeps its line and phase running; only the reads are skipped.
        if (mix > 0.0)
        {
            const double depth = p.chorusDepth * 0.004;
            const double delayL = (0.014 + sineOfCycles(chorusPhase) * depth) * sr;
            const double delayR = (0.017 + sineOfCycles(chorusPhase + 0.25) * depth) * sr;
            left = static_cast<float>(left + mix * readInterpolated(lineL, w, delayL));
            right = static_cast<float>(right + mix * readInterpolated(lineR, w, delayR));
        }
        chorusIndex = wrapIndex(w + 1, n);
    }

    if (echoLines[0].empty() || echoLines[1].empty() || roomLines[0].empty() || roomLines[1].empty())
        return;

    // Echo: cross-fed, so every repeat changes side.
    {
        auto& lineL = echoLines[0];
        auto& lineR = echoLines[1];
        const uint64_t nL = lineL.size();
        const uint64_t nR = lineR.size();

        double d = p.delaySync != 0 ? 60.0 * sr / tempo * echoBeats[std::clamp(p.delayDivision, 0, 5)]
                                    : p.delayMs * sr * 0.001;
        const double longest = 1.9 * sr;
        if (!(d > 1.0)) // a NaN tempo lands here too
            d = 1.0;
        else if (d > longest)
            d = longest;
        const uint64_t delayL = static_cast<uint64_t>(d);
        const uint64_t delayR = std::min(delayL + static_cast<uint64_t>(0.009 * sr), nR - 1);

        const uint64_t w = wrapIndex(echoIndex, nL);
        const float tapL = lineL[wrapIndex(w + nL - delayL, nL)];
        const float tapR = lineR[wrapIndex(w + nR - delayR, nR)];
        const float eL = damp(echoDampState[0], tapL, p.delayDamp);
        const float eR = damp(echoDampState[1], tapR, p.delayDamp);

        lineL[w] = left + p.delayFeedback * eR;
        lineR[wrapIndex(w, nR)] = right + p.delayFeedback * eL;

        const double mix = std::clamp(p.delay + 0.3 * p.macroSpace, 0.0, 0.65);
        left = static_cast<float>(left + mix * eL);
        right = static_cast<float>(right + mix * eR);
        echoIndex = wrapIndex(w + 1, nL);
    }

    const double roomMix = std::clamp(p.space + 0.3 * p.macroSpace, 0.0, 0.65);

    // Cave lines run in both room modes, so switching back to Cave finds a live tail.
    float rL = 0.0f, rR = 0.0f;
    {
        auto& lineL = roomLines[0];
        auto& lineR = roomLines[1];
        const uint64_t iL = wrapIndex(roomIndex[0], lineL.size());
        const uint64_t iR = wrapIndex(roomIndex[1], lineR.size());
        rL = damp(roomDampState[0], lineL[iL], p.roomDamp);
        rR = damp(roomDampState[1], lineR[iR], p.roomDamp);
        const Double2 fed = fastTanh(Double2 { p.roomDecay * rR + left, p.roomDecay * rL + right });
        lineL[iL] = static_cast<float>(fed[0]);
        lineR[iR] = static_cast<float>(fed[1]);
        roomIndex[0] = wrapIndex(iL + 1, lineL.size());
        roomIndex[1] = wrapIndex(iR + 1, lineR.size());
    }

    if (p.roomMode != 1)
    {
        left = static_cast<float>(left + roomMix * rL);
        right = static_cast<float>(right + roomMix * rR);
        return;
    }

    for (const auto& line : diffuseLines)
        if (line.empty())
            return;

    float taps[4];
    for (int k = 0; k < 4; ++k)
    {
        const auto& line = diffuseLines[k];
        const uint64_t w = wrapIndex(diffuseIndex[k], line.size());
        const double delay = (0.039 + 0.013 * k) * sr * p.roomSize;
        const double tap = readInterpolated(line, w, delay);
        diffuseDampState[k] = static_cast<float>(diffuseDampState[k] + (tap - diffuseDampState[k]) * (1.0f - p.roomDamp));
        taps[k] = diffuseDampState[k];
    }

    // Feedback through half of all-ones minus the identity.
    const double half = 0.5 * (taps[0] + taps[1] + taps[2] + taps[3]);
    const Double2 fedFirst = fastTanh(Double2 { (half - taps[0]) * p.roomDecay + 0.5 * left,
                                                (half - taps[1]) * p.roomDecay + 0.5 * right });
    const Double2 fedSecond = fastTanh(Double2 { (half - taps[2]) * p.roomDecay + 0.5 * left,
                                                 (half - taps[3]) * p.roomDecay + 0.5 * right });
    const double fed[4] = { fedFirst[0], fedFirst[1], fedSecond[0], fedSecond[1] };
    for (int k = 0; k < 4; ++k)
    {
        auto& line = diffuseLines[k];
        const uint64_t w = wrapIndex(diffuseIndex[k], line.size());
        line[w] = static_cast<float>(fed[k]);
        diffuseIndex[k] = wrapIndex(w + 1, line.size());
    }

    left = static_cast<float>(left + (taps[0] + taps[2]) * roomMix * 0.7);
    right = static_cast<float>(right + (taps[1] + taps[3]) * roomMix * 0.7);
}

} // namespace kv
