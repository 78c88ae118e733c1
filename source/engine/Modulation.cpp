#include "Engine.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{
constexpr double cyclesPerBeat[5] = { 0.25, 0.5, 1.0, 2.0, 4.0 };

// A synced LFO 1 rate is read as a division index, truncated; NaN counts as 0.
int divisionFromRate(float rate) noexcept
{
    if (!(rate > 0.0f))
        return 0;
    return rate >= 4.0f ? 4 : static_cast<int>(rate);
}

// Advances one LFO and returns its value. The hold value changes once per cycle, drawn from the
// generator this LFO owns (LFO 1's is the voices' noise generator too).
[[gnu::always_inline]] inline double advanceLfo(double& phase, float& hold, uint32_t& rng, double rate, int32_t shape,
                                                 double sampleRate) noexcept
{
    phase += rate / sampleRate;
    if (phase >= 1.0)
    {
        phase -= std::floor(phase);
        hold = bipolarFromRandom(xorshift32(rng));
    }
    if (shape == 0)
        return sineOfCycles(phase);
    if (shape == 1)
        return 1.0 - 4.0 * std::abs(phase - 0.5);
    return hold;
}

// One-pole smoothing toward a target.
void smooth(float& value, float target, float coefficient) noexcept
{
    value += (target - value) * coefficient;
}
} // namespace

Modulation Engine::advanceModulation() noexcept
{
    const Params& p = params;

    const double rate1 = p.lfoSync == 0 ? std::max(static_cast<double>(p.lfoRate), 0.05)
                                        : cyclesPerBeat[divisionFromRate(p.lfoRate)] * tempo / 60.0;
    const double l1 = advanceLfo(lfoPhase, lfoHold, rngState, rate1, p.lfoShape, sampleRate);

    const double rate2 = p.lfo2Sync == 0 ? static_cast<double>(p.lfo2Rate)
                                         : cyclesPerBeat[std::clamp(p.lfo2SyncRate, 0, 4)] * tempo / 60.0;
    const double l2 = advanceLfo(lfo2Phase, lfo2Hold, rng2State, rate2, p.lfo2Shape, sampleRate);

    const double macroMotion = p.macroMotion;
    const double d1 = std::clamp(static_cast<double>(p.lfoDepth) + 0.5 * macroMotion, 0.0, 1.0);
    const int target1 = std::clamp(p.lfoTarget, 0, 5);
    const double d2 = std::clamp(static_cast<double>(p.lfo2Depth) + 0.3 * macroMotion, 0.0, 1.0);
    const int target2 = std::clamp(p.lfo2Target, 0, 5);

    // Each destination's legacy sum, 0 + d1·l1 then + d2·l2 where targeted, chosen without an indexed
    // array: writing and reading one back stalls on the store.
    const auto output = [&](int i, float route1, float route2) {
        const double first = i == target1 ? 0.0 + d1 * l1 : 0.0;
        const double legacy = i == target2 ? first + d2 * l2 : first;
        return static_cast<float>(l1 * route1 + l2 * route2 + legacy);
    };
    const Modulation mod { output(0, p.lfo1Filter, p.lfo2Filter), output(1, p.lfo1Pitch, p.lfo2Pitch),
                           output(2, p.lfo1Morph, p.lfo2Morph),   output(3, p.lfo1Amp, p.lfo2Amp),
                           output(4, p.lfo1Pan, p.lfo2Pan),       output(5, p.lfo1FM, p.lfo2FM) };

    // Width is smoothed in the output stage, not here.
    smooth(cutoffSmooth, p.cutoff, smoothing15ms);
    smooth(gainSmooth, p.gain, smoothing10ms);
    smooth(morphSmooth, p.morph, smoothing10ms);
    smooth(wavePositionSmooth, p.wavePosition, smoothing10ms);
    const float bankTarget = p.waveBank != 0 ? 1.0f : 0.0f;
    smooth(bankMix, bankTarget, smoothing10ms);
    // Snapping ends the crossfade, so a settled bank skips the other oscillator's work entirely.
    if (std::abs(bankTarget - bankMix) <= 0.00001)
        bankMix = bankTarget;

    if (sampleCounter % 16 == 0)
    {
        legacyDecayCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p.decay), 0.01) * sampleRate)));
        zapDecayCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p.pitchDecay), 0.01) * sampleRate)));
        glideCoef = p.glide > 0.0f ? static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(p.glide) * sampleRate)))
                                   : 1.0f;
    }

    voiceFrame = makeVoiceFrame(*this, mod);
    return mod;
}

} // namespace kv
