#pragma once

// The modulation of a run of samples in two passes: the LFO phases, smoothers and coefficients sample
// by sample (they carry state, and LFO 1's hold draws from the generator the voices' noise shares), then
// the LFO values, the destination sums and the voice frames four samples at a time. One sample is the
// run of one, so every caller gets the same bits.

#include "Engine.h"
#include "FastMath.h"
#include "VoiceEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv
{
namespace modulation
{
constexpr double cyclesPerBeat[5] = { 0.25, 0.5, 1.0, 2.0, 4.0 };
// Oscillator 2's FM mode: the one that modulates oscillator 1 instead of joining it.
inline bool fmOn(const Params& p) noexcept
{
    return std::clamp(p.osc2, 0, 3) == 3;
}

// A synced LFO 1 rate is read as a division index, truncated; NaN counts as 0.
inline int divisionFromRate(float rate) noexcept
{
    if (!(rate > 0.0f))
        return 0;
    return rate >= 4.0f ? 4 : static_cast<int>(rate);
}

// One-pole smoothing toward a target.
[[gnu::always_inline]] inline void smooth(float& value, float target, float coefficient) noexcept
{
    value += (target - value) * coefficient;
}

// The wave bank's crossfade: it snaps to its target once within 1e-5 of it, so a settled bank skips the
// other oscillator's work entirely. Close below 1 a step can be less than half a float step and round
// away (at 48 kHz from 1 - 1.43e-5 on, short of the snap): it moves by one float step instead, so the
// fade ends at every sample rate.
[[gnu::always_inline]] inline void smoothBankMix(float& mix, float target, float coefficient) noexcept
{
    const float before = mix;
    smooth(mix, target, coefficient);
    if (mix == before && mix != target)
        mix = std::nextafter(mix, target);
    if (std::abs(target - mix) <= 0.00001)
        mix = target;
}

// std::clamp in every lane, NaN passing through as it does there.
template <typename V>
[[gnu::always_inline]] inline V clampLanes(V v, double low, double high) noexcept
{
    return v < low ? V {} + low : (high < v ? V {} + high : v);
}

[[gnu::always_inline]] inline double absLanes(double x) noexcept { return std::abs(x); }
[[gnu::always_inline]] inline Double4 absLanes(Double4 x) noexcept
{
    return reinterpret_cast<Double4>(reinterpret_cast<Mask4>(x) & ~(Mask4 {} + INT64_MIN));
}

// A smoother at its target, bit for bit, stays there: the step adds (target - value) · coefficient = +0 or
// -0, which leaves any value but -0 as it is (and nothing holds for a NaN or an infinite coefficient).
[[gnu::always_inline]] inline bool settledAt(float value, float target, float coefficient) noexcept
{
    uint32_t a, b;
    std::memcpy(&a, &value, sizeof a);
    std::memcpy(&b, &target, sizeof b);
    return a == b && a != 0x80000000u && value - value == 0.0f && coefficient - coefficient == 0.0f;
}

// What the settings fix for a run: rates, depths and targets, and which smoothers start it settled.
struct Settings
{
    double step1, step2; // phase steps per sample
    double depth1, depth2;
    int target1, target2;
    int32_t shape1, shape2;
    bool cutoffSettled, gainSettled, morphSettled, positionSettled, bankSettled;
};

inline Settings settings(const Engine& e) noexcept
{
    const Params& p = e.params;
    const double rate1 = p.lfoSync == 0 ? std::max(static_cast<double>(p.lfoRate), 0.05)
                                        : cyclesPerBeat[divisionFromRate(p.lfoRate)] * e.clock.tempo / 60.0;
    const double rate2 = p.lfo2Sync == 0 ? static_cast<double>(p.lfo2Rate)
                                         : cyclesPerBeat[std::clamp(p.lfo2SyncRate, 0, 4)] * e.clock.tempo / 60.0;
    const double macroMotion = p.macroMotion;
    Settings s;
    s.step1 = rate1 / e.sampleRate;
    s.step2 = rate2 / e.sampleRate;
    s.depth1 = std::clamp(static_cast<double>(p.lfoDepth) + 0.5 * macroMotion, 0.0, 1.0);
    s.depth2 = std::clamp(static_cast<double>(p.lfo2Depth) + 0.3 * macroMotion, 0.0, 1.0);
    s.target1 = std::clamp(p.lfoTarget, 0, 5);
    s.target2 = std::clamp(p.lfo2Target, 0, 5);
    s.shape1 = p.lfoShape;
    s.shape2 = p.lfo2Shape;
    s.cutoffSettled = settledAt(e.modState.cutoffSmooth, p.cutoff, e.coefs.smoothing15ms);
    s.gainSettled = settledAt(e.modState.gainSmooth, p.gain, e.coefs.smoothing10ms);
    s.morphSettled = settledAt(e.modState.morphSmooth, p.morph, e.coefs.smoothing10ms);
    s.positionSettled = settledAt(e.modState.wavePositionSmooth, p.wavePosition, e.coefs.smoothing10ms);
    s.bankSettled = settledAt(e.modState.bankMix, p.waveBank != 0 ? 1.0f : 0.0f, e.coefs.smoothing10ms);
    return s;
}

// Between the two passes: each sample's LFO phases and holds and its smoothed morph, padded to a whole
// group of four.
struct Run
{
    double phase1[renderChunk], phase2[renderChunk];
    float hold1[renderChunk], hold2[renderChunk], morph[renderChunk];
};

// Advances one LFO's phase; the hold value changes once per cycle, drawn from the generator this LFO owns.
[[gnu::always_inline]] inline void advanceLfo(double& phase, float& hold, uint32_t& rng, double step) noexcept
{
    phase += step;
    if (phase >= 1.0)
    {
        phase -= std::floor(phase);
        hold = bipolarFromRandom(xorshift32(rng));
    }
}

// Whether advanceLfo from this phase wraps, and so draws: the same sum and comparison.
[[gnu::always_inline]] inline bool lfoWrapsNext(double phase, double step) noexcept
{
    return phase + step >= 1.0;
}

// The 16-sample coefficient update. Its inputs change only between blocks, so it repeats the exponentials
// only when they differ, bit for bit, from the last update's.
inline void updateCoefficients(Engine& e) noexcept
{
    const Params& p = e.params;
    if (e.coefs.coefValid && std::memcmp(&e.coefs.coefDecay, &p.decay, sizeof p.decay) == 0
        && std::memcmp(&e.coefs.coefPitchDecay, &p.pitchDecay, sizeof p.pitchDecay) == 0
        && std::memcmp(&e.coefs.coefGlide, &p.glide, sizeof p.glide) == 0
        && std::memcmp(&e.coefs.coefRate, &e.sampleRate, sizeof e.sampleRate) == 0)
        return;
    const double sr = e.sampleRate;
    e.coefs.legacyDecayCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p.decay), 0.01) * sr)));
    e.coefs.zapDecayCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(p.pitchDecay), 0.01) * sr)));
    e.coefs.glideCoef =
        p.glide > 0.0f ? static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(p.glide) * sr))) : 1.0f;
    e.coefs.coefDecay = p.decay;
    e.coefs.coefPitchDecay = p.pitchDecay;
    e.coefs.coefGlide = p.glide;
    e.coefs.coefRate = e.sampleRate;
    e.coefs.coefValid = true;
}

// A smoother over count samples. Once a step leaves the value as it was, every later step does too.
[[gnu::always_inline]] inline void smoothRun(float& value, float target, float coefficient, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        float next = value;
        smooth(next, target, coefficient);
        if (std::memcmp(&next, &value, sizeof next) == 0)
            return;
        value = next;
    }
}

// The first pass for sample k: the state, and what the second pass and the voices read of it.
[[gnu::always_inline]] inline void step(Engine& e, const Settings& s, Run& run, VoiceContext& c, int k) noexcept
{
    const Params& p = e.params;
    advanceLfo(e.modState.lfoPhase, e.modState.lfoHold, e.modState.rngState, s.step1);
    advanceLfo(e.modState.lfo2Phase, e.modState.lfo2Hold, e.modState.rng2State, s.step2);
    run.phase1[k] = e.modState.lfoPhase;
    run.phase2[k] = e.modState.lfo2Phase;
    run.hold1[k] = e.modState.lfoHold;
    run.hold2[k] = e.modState.lfo2Hold;

    // Width is smoothed in the output stage, not here. A smoother settled at the run's start is left alone.
    if (!s.cutoffSettled)
        smooth(e.modState.cutoffSmooth, p.cutoff, e.coefs.smoothing15ms);
    if (!s.gainSettled)
        smooth(e.modState.gainSmooth, p.gain, e.coefs.smoothing10ms);
    if (!s.morphSettled)
        smooth(e.modState.morphSmooth, p.morph, e.coefs.smoothing10ms);
    if (!s.positionSettled)
        smooth(e.modState.wavePositionSmooth, p.wavePosition, e.coefs.smoothing10ms);
    if (!s.bankSettled)
    {
        smoothBankMix(e.modState.bankMix, p.waveBank != 0 ? 1.0f : 0.0f, e.coefs.smoothing10ms);
    }

    if (e.clock.sampleCounter % 16 == 0)
        updateCoefficients(e);

    run.morph[k] = e.modState.morphSmooth;
    c.cutoff = e.modState.cutoffSmooth;
    c.gain = e.modState.gainSmooth;
    c.frame.bankMix = e.modState.bankMix;
    c.legacyDecayCoef = e.coefs.legacyDecayCoef;
    c.zapDecayCoef = e.coefs.zapDecayCoef;
    c.glideCoef = e.coefs.glideCoef;
}

template <typename V>
[[gnu::always_inline]] inline V lfoValue(int32_t shape, V phase, V hold) noexcept
{
    if (shape == 0)
        return sineOfCycles(phase);
    if (shape == 1)
        return 1.0 - 4.0 * absLanes(phase - 0.5);
    return hold;
}

// One destination's output: both routes plus the legacy sum, 0 + d1·l1 then + d2·l2 where targeted.
template <typename V>
[[gnu::always_inline]] inline V destination(int i, const Settings& s, V l1, V l2, float route1, float route2) noexcept
{
    const V first = i == s.target1 ? 0.0 + s.depth1 * l1 : V {};
    const V legacy = i == s.target2 ? first + s.depth2 * l2 : first;
    return l1 * static_cast<double>(route1) + l2 * static_cast<double>(route2) + legacy;
}

// What a voice frame takes from a sample's smoothed morph and its (float) modulation outputs.
template <typename V>
struct FrameTerms
{
    V shape, fmIndex, ampScale, leftPan, rightPan;
};

template <typename V>
[[gnu::always_inline]] inline FrameTerms<V> frameTerms(const Params& p, V morphSmooth, V modMorph, V modFm, V modAmp,
                                                       V modPan) noexcept
{
    FrameTerms<V> f;
    f.shape = 1.0 - clampLanes(morphSmooth + 0.45 * modMorph, 0.0, 1.0);
    const double fmBase = static_cast<double>(p.mix) + 0.35 * static_cast<double>(p.macroBite);
    f.fmIndex = clampLanes(fmBase + 0.5 * modFm, 0.0, 1.0);
    f.ampScale = clampLanes(1.0 + 0.8 * modAmp, 0.0, 1.8);
    const V pan = clampLanes(0.8 * modPan, -0.9, 0.9);
    f.leftPan = 1.0 - pan;
    f.rightPan = 1.0 + pan;
    return f;
}

// Where the second pass can put the shape, amplitude and pan terms of a run, four samples at a time.
struct FrameArrays
{
    double *shape, *ampScale, *leftPan, *rightPan;
};

// The second pass over count samples: each context's modulation outputs and voice frame; given arrays, the
// frames' shape, amplitude, pan and drive terms go there instead (padded to a whole group of four).
[[gnu::always_inline]] inline void finish(const Engine& e, const Settings& s, Run& run, VoiceContext* context,
                                          int count, const FrameArrays* arrays = nullptr) noexcept
{
    const Params& p = e.params;
    const int padded = (count + 3) & ~3;
    for (int k = count; k < padded; ++k)
    {
        run.phase1[k] = run.phase1[count - 1];
        run.phase2[k] = run.phase2[count - 1];
        run.hold1[k] = run.hold1[count - 1];
        run.hold2[k] = run.hold2[count - 1];
        run.morph[k] = run.morph[count - 1];
    }
    const bool fm = fmOn(p);
    const double drive = driveAmount(p);
    for (int k = 0; k < padded; k += 4)
    {
        const Double4 l1 = lfoValue(s.shape1, load4(run.phase1 + k), load4(run.hold1 + k));
        const Double4 l2 = lfoValue(s.shape2, load4(run.phase2 + k), load4(run.hold2 + k));
        const Double4 filter = roundedToFloat(destination(0, s, l1, l2, p.lfo1Filter, p.lfo2Filter));
        const Double4 pitch = roundedToFloat(destination(1, s, l1, l2, p.lfo1Pitch, p.lfo2Pitch));
        const Double4 morph = roundedToFloat(destination(2, s, l1, l2, p.lfo1Morph, p.lfo2Morph));
        const Double4 amp = roundedToFloat(destination(3, s, l1, l2, p.lfo1Amp, p.lfo2Amp));
        const Double4 pan = roundedToFloat(destination(4, s, l1, l2, p.lfo1Pan, p.lfo2Pan));
        const Double4 fmMod = roundedToFloat(destination(5, s, l1, l2, p.lfo1FM, p.lfo2FM));
        const FrameTerms<Double4> f = frameTerms(p, load4(run.morph + k), morph, fmMod, amp, pan);
        if (arrays != nullptr)
        {
            store4(arrays->shape + k, f.shape);
            store4(arrays->ampScale + k, f.ampScale);
            store4(arrays->leftPan + k, f.leftPan);
            store4(arrays->rightPan + k, f.rightPan);
        }
        const int lanes = std::min(4, count - k);
        for (int i = 0; i < lanes; ++i)
        {
            VoiceFrame& frame = context[k + i].frame;
            frame.mod = { static_cast<float>(filter[i]), static_cast<float>(pitch[i]), static_cast<float>(morph[i]),
                          static_cast<float>(amp[i]),    static_cast<float>(pan[i]),   static_cast<float>(fmMod[i]) };
            frame.fmIndex = f.fmIndex[i];
            frame.fm = fm;
            if (arrays == nullptr)
            {
                frame.shape = f.shape[i];
                frame.ampScale = f.ampScale[i];
                frame.leftPan = f.leftPan[i];
                frame.rightPan = f.rightPan[i];
                frame.drive = drive;
            }
        }
    }
}

// The spectral bank's family change starts a 12 ms fade.
[[gnu::always_inline]] inline void stepSpectralFamily(Engine& e) noexcept
{
    if (e.params.waveSet != e.modState.family)
    {
        e.modState.previousFamily = e.modState.family;
        e.modState.family = e.params.waveSet;
        e.modState.familyFade = 0.0f;
    }
    if (e.modState.familyFade != 1.0f) // a finished fade stays finished
        e.modState.familyFade = static_cast<float>(std::min(e.modState.familyFade + 1.0 / (0.012 * e.sampleRate), 1.0));
}

// count samples of the modulation while no voice sounds: the same state moves exactly as step() and
// stepSpectralFamily() move it, but nothing that only voices read is formed; gain takes each sample's
// output gain. The sample counter moves on here too; the beat and the LFOs move in the engine's clock run.
inline void stepIdle(Engine& e, float* gain, int count) noexcept
{
    const Params& p = e.params;
    smoothRun(e.modState.cutoffSmooth, p.cutoff, e.coefs.smoothing15ms, count);
    float level = e.modState.gainSmooth;
    const float gainTarget = p.gain, gainCoef = e.coefs.smoothing10ms;
    int k = 0;
    for (; k < count; ++k)
    {
        float next = level;
        smooth(next, gainTarget, gainCoef);
        const bool settled = std::memcmp(&next, &level, sizeof next) == 0;
        level = next;
        gain[k] = level;
        if (settled)
            break;
    }
    for (++k; k < count; ++k)
        gain[k] = level;
    e.modState.gainSmooth = level;
    smoothRun(e.modState.morphSmooth, p.morph, e.coefs.smoothing10ms, count);
    smoothRun(e.modState.wavePositionSmooth, p.wavePosition, e.coefs.smoothing10ms, count);
    const float bankTarget = p.waveBank != 0 ? 1.0f : 0.0f;
    for (int n = 0; n < count; ++n)
    {
        float next = e.modState.bankMix;
        smoothBankMix(next, bankTarget, e.coefs.smoothing10ms);
        if (std::memcmp(&next, &e.modState.bankMix, sizeof next) == 0)
            break;
        e.modState.bankMix = next;
    }

    // The coefficients of every update in the run are the same: the settings hold through it.
    if ((e.clock.sampleCounter + 15) / 16 * 16 < e.clock.sampleCounter + static_cast<uint64_t>(count))
        updateCoefficients(e);
    e.clock.sampleCounter += static_cast<uint64_t>(count);

    for (int n = 0; n < count && (n == 0 || e.modState.familyFade != 1.0f); ++n)
        stepSpectralFamily(e);
}

} // namespace modulation
} // namespace kv
