#include "Engine.h"

#include "Envelope.h"
#include "Oscillator.h"
#include "SpectralTable.h"
#include "StateVariableFilter.h"
#include "VoiceEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
[[gnu::noinline]] void controlUpdate(const Engine& e, Voice& v, const Modulation& mod, float cutoff) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;

    const int bendRow = std::clamp(v.channel, 1, 16) - 1;
    const double semitones = static_cast<double>(v.pitch) - 69.0 + static_cast<double>(e.pitchBend[bendRow])
                             + static_cast<double>(v.zap) * static_cast<double>(p.pitchEnv)
                             + 7.0 * static_cast<double>(mod.pitch);
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * sampleRate);
    v.subIncrement = v.frequency / (2.0 * sampleRate);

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
    double fc = static_cast<double>(cutoff) * std::exp2(octaves);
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

// What every unison copy of a voice shares in this sample.
struct OscillatorFrame
{
    double m;     // classic shape: 1 sine, 0.5 square, 0 saw
    double mix;   // oscillator balance, and the base FM index
    double index; // FM index
    float bankMix;
    bool fm;
};

// One unison copy's output h in the usual case, both oscillators classic and independent: they are
// computed side by side. Advances both phases.
[[gnu::always_inline]] inline double classicCopy(Voice& v, int k, const OscillatorFrame& f) noexcept
{
    Double2 phases = { v.osc1Phase[k], v.osc2Phase[k] };
    const Double2 increments = { v.osc1Increment[k], v.osc2Increment[k] };
    const Double2 w = classicWave(phases, increments, f.m);
    advancePhase(phases, increments);
    v.osc1Phase[k] = phases[0];
    v.osc2Phase[k] = phases[1];
    return (1.0 - f.mix) * w[0] + f.mix * w[1];
}

// One unison copy's output h with FM or the spectral bank; advances both phases.
inline double modulatedCopy(const SpectralState& bank, Voice& v, int k, const OscillatorFrame& f, float morphMod) noexcept
{
    const double t1 = v.osc1Phase[k], dt1 = v.osc1Increment[k];
    const double o2 = classicWave(v.osc2Phase[k], v.osc2Increment[k], f.m);
    advancePhase(v.osc1Phase[k], dt1);
    advancePhase(v.osc2Phase[k], v.osc2Increment[k]);

    const double fmRadians = f.fm ? 4.0 * f.index * o2 : 0.0;
    double spectral = 0.0;
    if (f.bankMix > 0.0f)
    {
        double readPhase = t1;
        if (f.fm)
        {
            readPhase = t1 + fmRadians / twoPi;
            // The FM reach keeps the phase inside -1 .. 2, where the floor is one of three values.
            // Without branches: copies cross the wrap points at unrelated times.
            if (readPhase >= -1.0 && readPhase < 2.0)
                readPhase -= static_cast<double>(readPhase >= 1.0) - static_cast<double>(readPhase < 0.0);
            else
                readPhase -= std::floor(readPhase);
        }
        spectral = readSpectral(bank, readPhase, dt1, morphMod);
    }
    double classic = 0.0;
    if (f.bankMix < 1.0f)
        classic = f.fm ? sineOfRadians(twoPi * t1 + fmRadians) : classicWave(t1, dt1, f.m);

    double o1 = classic;
    if (f.bankMix >= 1.0f)
        o1 = spectral;
    else if (f.bankMix > 0.0f)
        o1 = classic + (spectral - classic) * static_cast<double>(f.bankMix);
    return f.fm ? o1 : (1.0 - f.mix) * o1 + f.mix * o2;
}

[[gnu::always_inline]] inline VoiceSignal oscillators(const Engine& e, Voice& v, const VoiceContext& c, double noiseValue) noexcept
{
    const VoiceFrame& frame = c.frame;
    const Modulation& mod = frame.mod;
    const Params& p = e.params;
    OscillatorFrame f {};
    f.mix = p.mix;
    f.m = frame.shape;
    f.index = frame.fmIndex;
    f.bankMix = frame.bankMix;
    f.fm = frame.fm;
    const bool classic = f.bankMix == 0.0f && !f.fm;

    VoiceSignal out { 0.0, 0.0 };
    if (isTriple(p))
    {
        double h0, h1, h2;
        if (classic)
        {
            h0 = classicCopy(v, 0, f);
            h1 = classicCopy(v, 1, f);
            h2 = classicCopy(v, 2, f);
        }
        else
        {
            h0 = modulatedCopy(c.spectral, v, 0, f, mod.morph);
            h1 = modulatedCopy(c.spectral, v, 1, f, mod.morph);
            h2 = modulatedCopy(c.spectral, v, 2, f, mod.morph);
        }
        out.x = (h0 + h1 + h2) / 3.0;
        out.s = (h2 - h0) * 0.25 / 3.0;
    }
    else
    {
        out.x = classic ? classicCopy(v, 0, f) : modulatedCopy(c.spectral, v, 0, f, mod.morph);
    }

    const double sub = sineOfCycles(v.subPhase) * static_cast<double>(p.sub);
    advancePhase(v.subPhase, v.subIncrement);
    const double noise = noiseValue * static_cast<double>(p.noise);
    out.x = out.x + sub + noise;
    return out;
}

double pick(const SvfOutputs& o, int type) noexcept
{
    return type == 0 ? o.lp : type == 1 ? o.hp : o.bp;
}

Double2 pick(const SvfOutputs2& o, int type) noexcept
{
    return type == 0 ? o.lp : type == 1 ? o.hp : o.bp;
}

// Filters x and s in place; the side signal passes the Legacy structures unfiltered.
[[gnu::always_inline]] inline void filters(const Params& p, Voice& v, VoiceSignal& sig, double drive) noexcept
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
                const double w = fastTanh((2.0 * drive + 1.0) * first.lp);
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

    // A silent side path with empty memories stays exactly silent, so single unison skips it.
    const float* side = v.sideFilterState;
    if (sig.s == 0.0 && side[0] == 0.0f && side[1] == 0.0f && side[2] == 0.0f && side[3] == 0.0f)
    {
        sig.x = pick(svfStage(sig.x, v.filterState[0], v.filterState[1], g, h, k), type);
        if (twoStages)
            sig.x = pick(svfStage(sig.x, v.filterState[2], v.filterState[3], g, h, k), type);
        return;
    }

    Double2 both = { sig.x, sig.s };
    both = pick(svfStage(both, v.filterState, v.sideFilterState, g, h, k), type);
    if (twoStages)
        both = pick(svfStage(both, v.filterState + 2, v.sideFilterState + 2, g, h, k), type);
    sig.x = both[0];
    sig.s = both[1];
}
} // namespace

VoiceFrame makeVoiceFrame(const Engine& e, const Modulation& mod) noexcept
{
    const Params& p = e.params;
    VoiceFrame frame;
    frame.mod = mod;
    frame.shape = 1.0 - std::clamp(static_cast<double>(e.morphSmooth) + 0.45 * static_cast<double>(mod.morph), 0.0, 1.0);
    frame.fmIndex = std::clamp(static_cast<double>(p.mix) + 0.35 * static_cast<double>(p.macroBite) + 0.5 * static_cast<double>(mod.fm), 0.0, 1.0);
    frame.bankMix = e.bankMix;
    frame.fm = std::clamp(p.osc2, 0, 3) == fmMode;
    frame.ampScale = std::clamp(1.0 + 0.8 * static_cast<double>(mod.amp), 0.0, 1.8);
    const double pan = std::clamp(0.8 * static_cast<double>(mod.pan), -0.9, 0.9);
    frame.leftPan = 1.0 - pan;
    frame.rightPan = 1.0 + pan;
    frame.drive = driveAmount(p);
    return frame;
}

namespace
{
// One sample of a voice after its amplitude envelope: returns the left and right terms it adds to the mix.
[[gnu::always_inline]] inline void voiceSample(const Engine& e, Voice& voice, const VoiceContext& c, float ampLevel,
                                               double noise, double& termLeft, double& termRight) noexcept
{
    const Params& p = e.params;
    const VoiceFrame& frame = c.frame;
    const double ampGain = ampLevel * voice.velocity * frame.ampScale;

    if (p.filterEnvMode <= 0)
        voice.filterEnvLevel *= c.legacyDecayCoef;
    else
        voice.filterEnvLevel = advanceEnvelope(voice.filterEnv, p.filterAttack, p.filterDecay, p.filterSustain, e.sampleRate);

    voice.zap *= c.zapDecayCoef;
    const float target = static_cast<float>(voice.note);
    const float glided = voice.pitch + (target - voice.pitch) * c.glideCoef;
    // A step below the float's resolution would leave the pitch short of the note for good.
    voice.pitch = glided == voice.pitch ? target : glided;
    const int32_t counter = voice.controlCounter;
    // Wraps instead of overflowing on a note held for days; 2^31 is a multiple of 16.
    voice.controlCounter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
    if ((counter & 15) == 0)
        controlUpdate(e, voice, frame.mod, c.cutoff);

    VoiceSignal sig = oscillators(e, voice, c, noise);

    filters(p, voice, sig, frame.drive);
    const double d = combAndDrive(e, voice, sig.x, frame.drive);

    termLeft = (d - 0.15 * sig.s) * ampGain * 0.17 * frame.leftPan;
    termRight = (d + 0.15 * sig.s) * ampGain * 0.17 * frame.rightPan;
}
} // namespace

[[gnu::target_clones("avx2", "default")]] void Engine::renderVoiceChunk(int index, int count) noexcept
{
    Voice& voice = voices[index];
    for (int k = 0; k < count; ++k)
        voiceSample(*this, voice, chunkContext[k], chunkAmp[index][k], chunkNoise[index][k], chunkLeft[index][k],
                    chunkRight[index][k]);
}

void Engine::renderVoice(Voice& voice, const Modulation& mod, float& left, float& right) noexcept
{
    const float ampLevel = advanceEnvelope(voice.ampEnv, params.attack, params.decay, params.sustain, sampleRate);
    VoiceContext c;
    // advanceModulation made the frame for this sample's modulation; any other modulation gets its own.
    c.frame = std::memcmp(&voiceFrame.mod, &mod, sizeof mod) == 0 ? voiceFrame : makeVoiceFrame(*this, mod);
    c.spectral = { wavePositionSmooth, familyFade, family, previousFamily };
    c.cutoff = cutoffSmooth;
    c.legacyDecayCoef = legacyDecayCoef;
    c.zapDecayCoef = zapDecayCoef;
    c.glideCoef = glideCoef;
    // The generator is shared with LFO 1's sample-and-hold; it steps once per sounding voice per sample.
    const double noise = noiseFromRandom(xorshift32(rngState));
    double termLeft = 0.0, termRight = 0.0;
    voiceSample(*this, voice, c, ampLevel, noise, termLeft, termRight);
    // Each voice's term joins the running float sum in double, rounded once.
    left = static_cast<float>(static_cast<double>(left) + termLeft);
    right = static_cast<float>(static_cast<double>(right) + termRight);
}

} // namespace kv
