#include "Engine.h"

#include "Envelope.h"
#include "Oscillator.h"
#include "SpectralTable.h"
#include "StateVariableFilter.h"
#include "VoiceEffects.h"

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int fmMode = 3;

// Oscillator 2 against oscillator 1: Dual, Octave, Fifth, FM.
const double osc2Ratios[4] = { std::exp2(0.07 / 12.0), 2.0, std::exp2(7.0 / 12.0), std::exp2(0.07 / 12.0) };

bool isTriple(const Params& p) noexcept { return p.unisonVoices > 1; }

// Pitch, increments and filter coefficients: the only per-voice work with exponentials and tangents.
void controlUpdate(const Engine& e, Voice& v, const Modulation& mod) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;

    const int bendRow = std::clamp(v.channel, 1, 16) - 1;
    const double semitones = static_cast<double>(v.pitch) - 69.0 + static_cast<double>(e.pitchBend[bendRow])
                             + static_cast<double>(v.zap) * static_cast<double>(p.pitchEnv)
                             + 7.0 * static_cast<double>(mod.pitch);
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * sampleRate);

    const double r2 = osc2Ratios[std::clamp(p.osc2, 0, 3)];
    if (isTriple(p))
    {
        for (int k = 0; k < 3; ++k)
        {
            const double spread = (k - 1) * static_cast<double>(p.detune) * 0.35 / 12.0;
            v.osc1Increment[k] = std::min(std::exp2(spread) * v.frequency / sampleRate, 0.2);
            v.osc2Increment[k] = std::min(r2 * v.osc1Increment[k], 0.2);
        }
    }
    else
    {
        v.osc1Increment[0] = std::min(v.frequency / sampleRate, 0.2);
        v.osc2Increment[0] = std::min(r2 * v.osc1Increment[0], 0.2);
    }

    const double octaves = static_cast<double>(p.filterEnv) * static_cast<double>(v.filterEnvLevel)
                           + 3.0 * static_cast<double>(mod.filter)
                           + 2.0 * static_cast<double>(v.accented) * static_cast<double>(p.accent)
                           + 2.5 * static_cast<double>(p.macroTone);
    double fc = static_cast<double>(e.cutoffSmooth) * std::exp2(octaves);
    fc = std::max(fc, 25.0);
    fc = std::min(fc, 0.4 * sampleRate);
    v.filterG = static_cast<float>(std::tan(pi * fc / sampleRate));
    const double g = v.filterG;
    v.filterH = static_cast<float>(1.0 / (1.0 + g * (svfDamping(p.resonance) + g)));
}

struct VoiceSignal
{
    double x, s;
};

VoiceSignal oscillators(const Engine& e, Voice& v, const Modulation& mod, uint32_t& rng) noexcept
{
    const Params& p = e.params;
    const float bankMix = e.bankMix;
    const bool fm = std::clamp(p.osc2, 0, 3) == fmMode;
    const double mix = p.mix;
    const double m = 1.0 - std::clamp(static_cast<double>(e.morphSmooth) + 0.45 * static_cast<double>(mod.morph), 0.0, 1.0);
    const double index = std::clamp(mix + 0.35 * static_cast<double>(p.macroBite) + 0.5 * static_cast<double>(mod.fm), 0.0, 1.0);

    const auto copy = [&](int k) {
        const double t1 = v.osc1Phase[k], dt1 = v.osc1Increment[k];
        const double o2 = classicWave(v.osc2Phase[k], v.osc2Increment[k], m);
        const double fmRadians = fm ? 4.0 * index * o2 : 0.0;

        double spectral = 0.0;
        if (bankMix > 0.0f)
        {
            double readPhase = t1;
            if (fm)
            {
                readPhase = t1 + fmRadians / twoPi;
                readPhase -= std::floor(readPhase);
            }
            spectral = readSpectral(e, readPhase, dt1, mod.morph);
        }
        double classic = 0.0;
        if (bankMix < 1.0f)
            classic = fm ? sineOfRadians(twoPi * t1 + fmRadians) : classicWave(t1, dt1, m);

        double o1 = classic;
        if (bankMix >= 1.0f)
            o1 = spectral;
        else if (bankMix > 0.0f)
            o1 = classic + (spectral - classic) * static_cast<double>(bankMix);

        advancePhase(v.osc1Phase[k], dt1);
        advancePhase(v.osc2Phase[k], v.osc2Increment[k]);
        return fm ? o1 : (1.0 - mix) * o1 + mix * o2;
    };

    VoiceSignal out { 0.0, 0.0 };
    if (isTriple(p))
    {
        const double h0 = copy(0), h1 = copy(1), h2 = copy(2);
        out.x = (h0 + h1 + h2) / 3.0;
        out.s = (h2 - h0) * 0.25 / 3.0;
    }
    else
    {
        out.x = copy(0);
    }

    const double sub = sineOfCycles(v.subPhase) * static_cast<double>(p.sub);
    advancePhase(v.subPhase, v.frequency / (2.0 * e.sampleRate));
    // The generator is shared with LFO 1's sample-and-hold; it steps once per sounding voice per sample.
    const double noise = static_cast<double>(bipolarFromRandom(xorshift32(rng))) * static_cast<double>(p.noise);
    out.x = out.x + sub + noise;
    return out;
}

double pick(const SvfOutputs& o, int type) noexcept
{
    return type == 0 ? o.lp : type == 1 ? o.hp : o.bp;
}

// Filters x and s in place; the side signal passes the Legacy structures unfiltered.
void filters(const Params& p, Voice& v, VoiceSignal& sig, double driveAmount) noexcept
{
    const double g = v.filterG, h = v.filterH;
    const double k = svfDamping(p.resonance);
    const int select = std::clamp(p.filterSelect, 0, 6);

    if (select == 0)
    {
        const SvfOutputs first = svfStage(sig.x, v.filterState[0], v.filterState[1], g, h, k);
        switch (std::clamp(p.filterMode, 0, 2))
        {
            case 0:
                sig.x = first.lp;
                break;
            case 1:
            {
                const double w = std::tanh((2.0 * driveAmount + 1.0) * first.lp);
                sig.x = svfStage(w, v.filterState[2], v.filterState[3], g, h, k).lp;
                break;
            }
            default:
                sig.x = first.bp;
                break;
        }
        return;
    }

    const int type = (select - 1) / 2; // 0 LP, 1 HP, 2 BP
    const bool twoStages = select % 2 == 0;
    sig.x = pick(svfStage(sig.x, v.filterState[0], v.filterState[1], g, h, k), type);
    if (twoStages)
        sig.x = pick(svfStage(sig.x, v.filterState[2], v.filterState[3], g, h, k), type);

    // A silent side path with empty memories stays exactly silent, so single unison skips it.
    const float* side = v.sideFilterState;
    if (sig.s == 0.0 && side[0] == 0.0f && side[1] == 0.0f && side[2] == 0.0f && side[3] == 0.0f)
        return;
    sig.s = pick(svfStage(sig.s, v.sideFilterState[0], v.sideFilterState[1], g, h, k), type);
    if (twoStages)
        sig.s = pick(svfStage(sig.s, v.sideFilterState[2], v.sideFilterState[3], g, h, k), type);
}
} // namespace

void Engine::renderVoice(Voice& voice, const Modulation& mod, float& left, float& right) noexcept
{
    const Params& p = params;

    advanceEnvelope(voice.ampEnv, p.attack, p.decay, p.sustain, sampleRate);
    const double ampGain = voice.ampEnv.level * voice.velocity
                           * std::clamp(1.0 + 0.8 * static_cast<double>(mod.amp), 0.0, 1.8);

    if (p.filterEnvMode <= 0)
        voice.filterEnvLevel *= legacyDecayCoef;
    else
        voice.filterEnvLevel = advanceEnvelope(voice.filterEnv, p.filterAttack, p.filterDecay, p.filterSustain, sampleRate);

    voice.zap *= zapDecayCoef;
    voice.pitch += (static_cast<float>(voice.note) - voice.pitch) * glideCoef;
    const int32_t c = voice.controlCounter;
    // Wraps instead of overflowing on a note held for days; 2^31 is a multiple of 16.
    voice.controlCounter = static_cast<int32_t>(static_cast<uint32_t>(c) + 1u);
    if ((c & 15) == 0)
        controlUpdate(*this, voice, mod);

    VoiceSignal sig = oscillators(*this, voice, mod, rngState);

    const double driveAmount = std::clamp(static_cast<double>(p.drive) + 0.5 * static_cast<double>(p.macroBite), 0.0, 1.0);
    filters(p, voice, sig, driveAmount);
    const double d = combAndDrive(*this, voice, static_cast<float>(sig.x));

    const double pan = std::clamp(0.8 * static_cast<double>(mod.pan), -0.9, 0.9);
    left += static_cast<float>((d - 0.15 * sig.s) * ampGain * 0.17 * (1.0 - pan));
    right += static_cast<float>((d + 0.15 * sig.s) * ampGain * 0.17 * (1.0 + pan));
}

} // namespace kv
