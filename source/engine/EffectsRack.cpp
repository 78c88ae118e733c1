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

// What the rack takes from settings that change only between blocks, found once per run of samples.
struct RackSettings
{
    bool chorus = false, rest = false, diffuse = false;
    uint64_t chorusSize = 0;
    double chorusStep = 0.0, chorusMix = 0.0, chorusDepth = 0.0;
    uint64_t echoDelayL = 0, echoDelayR = 0;
    double echoMix = 0.0, roomMix = 0.0;
    double diffuseDelay[4] {};
};

namespace
{
RackSettings rackSettings(const Engine& e) noexcept
{
    const Params& p = e.params;
    const double sr = e.sampleRate;
    RackSettings s;
    s.chorus = !e.chorusLines[0].empty() && !e.chorusLines[1].empty();
    if (s.chorus)
    {
        s.chorusSize = std::min(e.chorusLines[0].size(), e.chorusLines[1].size());
        s.chorusStep = p.chorusRate / sr;
        s.chorusMix = std::clamp(p.chorus + 0.3 * p.macroSpace, 0.0, 0.7);
        s.chorusDepth = p.chorusDepth * 0.004;
    }
    s.rest = !(e.echoLines[0].empty() || e.echoLines[1].empty() || e.roomLines[0].empty() || e.roomLines[1].empty());
    if (!s.rest)
        return s;

    double d = p.delaySync != 0 ? 60.0 * sr / e.tempo * echoBeats[std::clamp(p.delayDivision, 0, 5)]
                                : p.delayMs * sr * 0.001;
    const double longest = 1.9 * sr;
    if (!(d > 1.0)) // a NaN tempo lands here too
        d = 1.0;
    else if (d > longest)
        d = longest;
    s.echoDelayL = static_cast<uint64_t>(d);
    s.echoDelayR = std::min(s.echoDelayL + static_cast<uint64_t>(0.009 * sr), e.echoLines[1].size() - 1);
    s.echoMix = std::clamp(p.delay + 0.3 * p.macroSpace, 0.0, 0.65);
    s.roomMix = std::clamp(p.space + 0.3 * p.macroSpace, 0.0, 0.65);

    s.diffuse = p.roomMode == 1;
    for (const auto& line : e.diffuseLines)
        s.diffuse = s.diffuse && !line.empty();
    for (int k = 0; k < 4; ++k)
        s.diffuseDelay[k] = (0.039 + 0.013 * k) * sr * p.roomSize;
    return s;
}
} // namespace

// One sample of the rack.
[[gnu::always_inline]] inline void Engine::rackSample(const RackSettings& s, float& left, float& right) noexcept
{
    const Params& p = params;

    if (s.chorus)
    {
        auto& lineL = chorusLines[0];
        auto& lineR = chorusLines[1];
        const uint64_t n = s.chorusSize;
        const uint64_t w = wrapIndex(chorusIndex, n);
        lineL[w] = left;
        lineR[w] = right;

        chorusPhase = wrapPhase(chorusPhase + s.chorusStep);
        // A silent chorus still keeps its line and phase running; only the reads are skipped.
        if (s.chorusMix > 0.0)
        {
            const double delayL = (0.014 + sineOfCycles(chorusPhase) * s.chorusDepth) * sampleRate;
            const double delayR = (0.017 + sineOfCycles(chorusPhase + 0.25) * s.chorusDepth) * sampleRate;
            left = static_cast<float>(left + s.chorusMix * readInterpolated(lineL, w, delayL));
            right = static_cast<float>(right + s.chorusMix * readInterpolated(lineR, w, delayR));
        }
        chorusIndex = wrapIndex(w + 1, n);
    }

    if (!s.rest)
        return;

    // Echo: cross-fed, so every repeat changes side.
    {
        auto& lineL = echoLines[0];
        auto& lineR = echoLines[1];
        const uint64_t nL = lineL.size();
        const uint64_t nR = lineR.size();

        const uint64_t w = wrapIndex(echoIndex, nL);
        const float tapL = lineL[wrapIndex(w + nL - s.echoDelayL, nL)];
        const float tapR = lineR[wrapIndex(w + nR - s.echoDelayR, nR)];
        const float eL = damp(echoDampState[0], tapL, p.delayDamp);
        const float eR = damp(echoDampState[1], tapR, p.delayDamp);

        lineL[w] = left + p.delayFeedback * eR;
        lineR[wrapIndex(w, nR)] = right + p.delayFeedback * eL;

        left = static_cast<float>(left + s.echoMix * eL);
        right = static_cast<float>(right + s.echoMix * eR);
        echoIndex = wrapIndex(w + 1, nL);
    }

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
        left = static_cast<float>(left + s.roomMix * rL);
        right = static_cast<float>(right + s.roomMix * rR);
        return;
    }

    if (!s.diffuse)
        return;

    float taps[4];
    for (int k = 0; k < 4; ++k)
    {
        const auto& line = diffuseLines[k];
        const uint64_t w = wrapIndex(diffuseIndex[k], line.size());
        const double tap = readInterpolated(line, w, s.diffuseDelay[k]);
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

    left = static_cast<float>(left + (taps[0] + taps[2]) * s.roomMix * 0.7);
    right = static_cast<float>(right + (taps[1] + taps[3]) * s.roomMix * 0.7);
}

void Engine::processEffects(float& left, float& right) noexcept
{
    rackSample(rackSettings(*this), left, right);
}

namespace
{
KV_AVX2_CLONE void rackRun(Engine& e, float* left, float* right, int count) noexcept
{
    const RackSettings settings = rackSettings(e);
    for (int k = 0; k < count; ++k)
        e.rackSample(settings, left[k], right[k]);
}
} // namespace

void Engine::processEffects(float* left, float* right, int count) noexcept
{
    rackRun(*this, left, right, count);
}

} // namespace kv
