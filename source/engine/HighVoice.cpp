// High quality's voice path: one voice at a time, sample by sample, with the product's stages in their
// order but cleaner methods where the cheap ones alias or step: the classic waveform from band-limited
// tables, the filter coefficients computed sample by sample, Hard and Fold drive
// through their antiderivatives, and a stolen voice faded out before it restarts. It adds no latency and
// has no bit contract with Standard.

#include "Engine.h"

#include "BandLimitedWave.h"
#include "Envelope.h"
#include "Modulation.h"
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
constexpr int controlPeriod = 16;
const double osc2Ratios[4] = { std::exp2(0.07 / 12.0), 2.0, std::exp2(7.0 / 12.0), std::exp2(0.07 / 12.0) };

// Pitch and increments, every 16 samples as in Standard.
void highControlUpdate(const Engine& e, Voice& v, const Modulation& mod) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;
    const double semitones = voiceSemitones(e, v, mod);
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * sampleRate);
    v.subIncrement = v.frequency / (2.0 * sampleRate);
    const double r2 = osc2Ratios[std::clamp(p.osc2, 0, 3)];
    const int copies = p.unisonVoices > 1 ? 3 : 1;
    for (int k = 0; k < copies; ++k)
    {
        const double spread = copies == 1 ? 0.0 : (k - 1) * static_cast<double>(p.detune) * 0.35 / 12.0;
        v.osc1Increment[k] = std::min(std::exp2(spread) * v.frequency / sampleRate, 0.2);
        v.osc2Increment[k] = std::min(r2 * v.osc1Increment[k], 0.2);
    }
}

// The cutoff and the Tone macro glided in octaves through two poles of 1 ms. The cutoff's own smoother
// moves in hertz, so a jump up still crosses the low octaves within a fraction of a millisecond, and Tone
// jumps outright: clicks that no filter structure or coefficient rate smooths away. Two poles, so the glide
// starts without a corner. A voice's first sample starts at the target.
inline double glidedTone(const Engine& e, HighVoiceState& h, float cutoff, double coefficient) noexcept
{
    if (cutoff != h.toneCutoff)
    {
        h.toneCutoff = cutoff;
        h.toneLog = std::log2(static_cast<double>(std::max(cutoff, 1.0f)));
    }
    const double target = h.toneLog + 2.5 * static_cast<double>(e.params.macroTone);
    if (h.toneOctaves[1] == target && h.toneOctaves[0] == target)
        return target;
    if (!h.toneValid || std::fabs(target - h.toneOctaves[1]) + std::fabs(target - h.toneOctaves[0]) < 1e-9)
    {
        // Within a billionth of an octave the glide ends: the poles alone would creep on by rounding.
        h.toneOctaves[0] = h.toneOctaves[1] = target;
        h.toneValid = true;
        return target;
    }
    h.toneOctaves[0] += (target - h.toneOctaves[0]) * coefficient;
    h.toneOctaves[1] += (h.toneOctaves[0] - h.toneOctaves[1]) * coefficient;
    return h.toneOctaves[1];
}

// The filter's g from this sample's own glided cutoff, envelope and modulation: no steps at the control rate.
inline double filterG(const Engine& e, Voice& v, const VoiceContext& c, double toneCoefficient) noexcept
{
    const Params& p = e.params;
    const double octaves = glidedTone(e, v.high, c.cutoff, toneCoefficient)
                           + static_cast<double>(p.filterEnv) * static_cast<double>(v.filterEnvLevel)
                           + 3.0 * static_cast<double>(c.frame.mod.filter)
                           + 2.0 * static_cast<double>(v.accented) * static_cast<double>(p.accent);
    const double fc = std::clamp(fastExp2(octaves), 25.0, 0.4 * e.sampleRate);
    return fastTan(pi * fc / e.sampleRate);
}

// The band-limited tables for an increment, found again only when the increment changed.
inline WaveLevels levelsOf(HighVoiceState& h, int osc, int copy, double dt) noexcept
{
    if (dt != h.dt[osc][copy])
    {
        const WaveLevels w = waveLevelsFor(dt);
        h.dt[osc][copy] = dt;
        h.lower[osc][copy] = w.lower;
        h.toUpper[osc][copy] = w.toUpper;
    }
    return { h.lower[osc][copy], h.toUpper[osc][copy] };
}

// The antiderivatives of the Hard clip and the Fold (the triangle's is periodic over 4).
inline double hardAntiderivative(double u) noexcept
{
    const double a = std::fabs(u);
    return a <= 1.0 ? 0.5 * u * u : a - 0.5;
}

inline double foldAntiderivative(double y) noexcept
{
    const double u = y - 4.0 * std::nearbyint(0.25 * y);
    const double a = std::fabs(u);
    return a <= 1.0 ? 0.5 * u * u : 2.0 * a - 0.5 * u * u - 1.0;
}

// Hard and Fold as the mean of the shape over the segment since the last sample: the steps and corners
// they add to a signal no longer fold back as harshly. Soft (tanh) is smooth and stays as it is.
inline double shapeSegment(HighVoiceState& h, int32_t mode, double amount, double x) noexcept
{
    if (mode != 1 && mode != 2)
        return driveShape(mode, amount, x);
    const double u = (1.0 + 5.0 * amount) * x;
    const double anti = mode == 1 ? hardAntiderivative(u) : foldAntiderivative(u);
    double y;
    const double step = u - h.driveIn;
    if (!h.driveValid || std::fabs(step) < 1e-7)
    {
        const double mid = h.driveValid ? 0.5 * (u + h.driveIn) : u;
        y = mode == 1 ? std::clamp(mid, -1.0, 1.0) : foldTriangle(mid);
    }
    else
    {
        y = (anti - h.driveAnti) / step;
    }
    h.driveIn = u;
    h.driveAnti = anti;
    h.driveValid = true;
    return y;
}

// The drive at four times the sample rate: even Soft's tanh adds harmonics far above the signal's own,
// and Fold many more.
inline double highDrive(HighVoiceState& h, int32_t mode, double amount, double x) noexcept
{
    return h.driveRate.run(x, [&](double y) { return shapeSegment(h, mode, amount, y); });
}

// One copy's oscillators at its phases: the classic, FM and spectral-bank forms of the product path, the
// classic waveform band-limited.
inline double blendedClassic(HighVoiceState& h, int osc, int copy, double t, double dt, double m, double share) noexcept
{
    const double clean = bandLimitedClassic(t, levelsOf(h, osc, copy, dt), m);
    if (share >= 1.0)
        return clean;
    const double cheap = classicWave(t, dt, m);
    return cheap + (clean - cheap) * share;
}

inline double highCopy(const VoiceContext& c, HighVoiceState& h, int copy, double t1, double dt1, double t2, double dt2,
                       double m, double mix, double share) noexcept
{
    const VoiceFrame& f = c.frame;
    // As FM's modulator, oscillator 2 is heard only through the carrier's phase, which no table keeps below
    // half the sample rate; a table's full-level top harmonics and their ringing only add sidebands that fold
    // back, so the modulator stays the classic waveform.
    const double o2 = f.fm ? classicWave(t2, dt2, m) : blendedClassic(h, 1, copy, t2, dt2, m, share);
    const double fmRadians = f.fm ? 4.0 * f.fmIndex * o2 : 0.0;
    double spectral = 0.0;
    if (f.bankMix > 0.0f)
    {
        double readPhase = t1 + fmRadians / twoPi;
        readPhase -= std::floor(readPhase);
        spectral = readSpectral(c.spectral, readPhase, dt1, f.mod.morph);
    }
    double classic = 0.0;
    if (f.bankMix < 1.0f)
        classic = f.fm ? sineOfRadians(twoPi * t1 + fmRadians) : blendedClassic(h, 0, copy, t1, dt1, m, share);
    const double o1 = f.bankMix >= 1.0f ? spectral : classic + (spectral - classic) * static_cast<double>(f.bankMix);
    return f.fm ? o1 : (1.0 - mix) * o1 + mix * o2;
}

// One stage on a voice's own float memories.
inline SvfLanes<double> stage(double u, float& a, float& b, double g, double h, double k) noexcept
{
    double wideA = a, wideB = b;
    const SvfLanes<double> out = svfStageLanes(u, wideA, wideB, g, h, k);
    a = static_cast<float>(wideA);
    b = static_cast<float>(wideB);
    return out;
}

// The filters on the signal x and the side signal s with this sample's coefficients.
inline void highFilters(const Params& p, Voice& v, double& x, double& s, double drive, double g, double k) noexcept
{
    const double h = 1.0 / (1.0 + g * (k + g));
    const int select = std::clamp(p.filterSelect, 0, 6);
    if (select == 0)
    {
        const int legacy = std::clamp(p.filterMode, 0, 2);
        const SvfLanes<double> first = stage(x, v.filterState[0], v.filterState[1], g, h, k);
        if (legacy == 0)
            x = first.lp;
        else if (legacy == 1)
            x = stage(fastTanh((2.0 * drive + 1.0) * first.lp), v.filterState[2], v.filterState[3], g, h, k).lp;
        else
            x = first.bp;
        return;
    }
    const int type = (select - 1) / 2;
    const bool twoStages = select % 2 == 0;
    x = pick(stage(x, v.filterState[0], v.filterState[1], g, h, k), type);
    if (twoStages)
        x = pick(stage(x, v.filterState[2], v.filterState[3], g, h, k), type);
    float* side = v.sideFilterState;
    if (s == 0.0 && side[0] == 0.0f && side[1] == 0.0f && side[2] == 0.0f && side[3] == 0.0f)
        return;
    s = pick(stage(s, side[0], side[1], g, h, k), type);
    if (twoStages)
        s = pick(stage(s, side[2], side[3], g, h, k), type);
}

// A restarted stolen voice's oscillators start where they would be had the note begun at its note-on, so
// they keep their phase to the other voices that play the same key.
inline void startLate(Voice& v, int32_t& lead) noexcept
{
    const double n = lead;
    for (int k = 0; k < 3; ++k)
    {
        v.osc1Phase[k] += n * v.osc1Increment[k];
        v.osc1Phase[k] -= std::floor(v.osc1Phase[k]);
        v.osc2Phase[k] += n * v.osc2Increment[k];
        v.osc2Phase[k] -= std::floor(v.osc2Phase[k]);
    }
    v.subPhase += n * v.subIncrement;
    v.subPhase -= std::floor(v.subPhase);
    lead = 0;
}

// A smooth fall from 1 to 0 as the fade's remaining share goes from 1 to 0.
inline double fadeGain(const HighVoiceState& h) noexcept
{
    const double x = static_cast<double>(h.fadeLeft) / static_cast<double>(h.fadeLength);
    return x * x * (3.0 - 2.0 * x);
}

void renderHighVoice(const Engine& e, Voice& v, const float* amp, const double* noise, double* termLeft,
                     double* termRight, int count) noexcept
{
    const Params& p = e.params;
    const ChunkScratch& scratch = e.scratch;
    HighVoiceState& hs = v.high;
    const int copies = p.unisonVoices > 1 ? 3 : 1;
    const double mix = p.mix, subLevel = p.sub, noiseLevel = p.noise;
    const double k = svfDamping(p.resonance);
    const double drive = driveAmount(p);
    const bool comb = p.comb > 0.0f;
    // While a stolen sound fades, it holds its pitch: the voice's note is already the new one.
    const float target = hs.pending ? v.pitch : static_cast<float>(v.note);
    const double toneCoefficient = 1.0 - std::exp(-1.0 / (0.001 * e.sampleRate));
    for (int i = 0; i < count; ++i)
    {
        const VoiceContext& c = scratch.chunkContext[i];
        if (p.filterEnvMode <= 0)
            v.filterEnvLevel *= c.legacyDecayCoef;
        else
            v.filterEnvLevel = advanceEnvelope(v.filterEnv, p.filterAttack, p.filterDecay, p.filterSustain, e.sampleRate);
        v.zap *= c.zapDecayCoef;
        const float glided = v.pitch + (target - v.pitch) * c.glideCoef;
        v.pitch = v.pitch != target ? (glided == v.pitch ? target : glided) : v.pitch;
        if ((v.controlCounter & (controlPeriod - 1)) == 0)
        {
            highControlUpdate(e, v, c.frame.mod);
            if (hs.lead > 0)
                startLate(v, hs.lead);
        }
        v.controlCounter = static_cast<int32_t>(static_cast<uint32_t>(v.controlCounter) + 1u);

        const double m = scratch.chunkShape[i];
        const double share = e.highShareAt(i);
        double h[3];
        for (int j = 0; j < copies; ++j)
        {
            h[j] = highCopy(c, hs, j, v.osc1Phase[j], v.osc1Increment[j], v.osc2Phase[j], v.osc2Increment[j], m, mix,
                            share);
            advancePhase(v.osc1Phase[j], v.osc1Increment[j]);
            advancePhase(v.osc2Phase[j], v.osc2Increment[j]);
        }
        double x = h[0], s = 0.0;
        if (copies == 3)
        {
            x = (h[0] + h[1] + h[2]) / 3.0;
            s = (h[2] - h[0]) * 0.25 / 3.0;
        }
        x += sineOfCycles(v.subPhase) * subLevel;
        advancePhase(v.subPhase, v.subIncrement);
        if (noise != nullptr)
            x += noise[i] * noiseLevel;

        highFilters(p, v, x, s, drive, filterG(e, v, c, toneCoefficient), k);
        if (comb)
            x = combTap(e.sampleRate, p.comb, v.combBuffer, v.combIndex, x, v.frequency);
        double d = highDrive(hs, p.driveMode, drive, x);
        if (share < 1.0)
            d = driveShape(p.driveMode, drive, x) + (d - driveShape(p.driveMode, drive, x)) * share;
        double gain = static_cast<double>(amp[i] * v.velocity) * scratch.chunkAmpScale[i];
        if (hs.pending)
        {
            gain *= fadeGain(hs);
            hs.fadeLeft = std::max(0, hs.fadeLeft - 1);
        }
        termLeft[i] = (d - 0.15 * s) * gain * 0.17 * scratch.chunkLeftPan[i];
        termRight[i] = (d + 0.15 * s) * gain * 0.17 * scratch.chunkRightPan[i];
    }
}

KV_AVX2_CLONE void renderHighVoices(Engine& e, const int* sounding, int soundingCount) noexcept
{
    for (int n = 0; n < soundingCount; ++n)
    {
        const int v = sounding[n];
        renderHighVoice(e, e.voices[v], e.scratch.chunkAmp[v], e.chunkNoiseOf(v), e.scratch.chunkLeft[v],
                        e.scratch.chunkRight[v], e.scratch.chunkActive[v]);
    }
}
} // namespace

void Engine::renderVoicesHigh(const int* sounding, int soundingCount) noexcept
{
    renderHighVoices(*this, sounding, soundingCount);
}

void Engine::restartStolenVoices() noexcept
{
    for (Voice& v : voices)
    {
        HighVoiceState& h = v.high;
        if (!h.pending || (h.fadeLeft > 0 && v.ampEnv.stage != Idle))
            continue;
        const bool held = v.keyDown;
        const uint64_t late = clock.sampleCounter - h.stolenAt;
        // Beside other voices on the same key, the restarted note keeps the phase it would have had from its
        // note-on (their sum, and so its level, stays Standard's); alone on its key, it starts at the usual
        // phases, whose onset is the cleanest.
        bool keyShared = false;
        for (const Voice& other : voices)
            keyShared = keyShared || (&other != &v && other.note == v.note && other.ampEnv.stage != Idle && !other.high.pending);
        beginNote(v, h.pendingChannel, v.note, h.pendingVelocity);
        v.high.lead = keyShared ? static_cast<int32_t>(std::min<uint64_t>(late, 1u << 20)) : 0;
        if (!held)
        {
            v.keyDown = false;
            releaseVoice(v);
        }
    }
}

void Engine::setQuality(Quality q) noexcept
{
    quality = q;
}

} // namespace kv
