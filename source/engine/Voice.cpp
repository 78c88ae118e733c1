// The voices of a chunk. Which path runs when:
// - Engine::renderVoices takes the chunk's sounding voices in groups that sound for the same number of
//   samples: four go side by side in the lanes of AVX2-width registers, two in SSE2's, one alone
//   (renderRun<N>, with the unison copies fixed at one or three). renderVoiceSample runs the same code
//   for one voice and one sample: the seam of the tests' reference form (tests/support/ReferenceForms.cpp).
// - In a run, stage by stage: the running state (envelopes, glide, control counters, phases) sample by
//   sample, four voices in lanes or one alone (stepVoiceLanes; four keep whole registers as rows of the
//   run, turned into each voice's run by 4 x 4 transposes, not stored lane by lane); every 16 samples a
//   voice's control update
//   (controlUpdate, or controlUpdateFour when several of four fall due together); the oscillators, sub and
//   noise four samples at a time; the filters sample by sample, their structure (Legacy LP 12, Acid 24,
//   band-pass, or multimode) chosen once per run (filterVoices), every form through the one chain of
//   stages (filterChain) over its lane type: two or four voices in register lanes
//   (filterRunLanes) for Legacy, and for multimode while single unison leaves every side signal and side
//   memory at zero; otherwise multimode pairs with their side signals (filterPairsWithSide), and a voice
//   alone through filters<Kind>; then the comb (combRun); drive, amplitude and pan four samples at a time.
// - Noise: at a Noise level of exactly +0 the chunk's noise is left undrawn (the engine jumps the
//   generator instead); a voice whose other terms sum to -0, where the noise's +0 would turn the sum to +0,
//   draws the chunk's noise after all (drawnChunkNoiseOf), so the bits are those of the drawn path.
// Every path computes the same operations in the same order, so all give the same bits.

#include "Engine.h"

#include "Envelope.h"
#include "Modulation.h"
#include "Oscillator.h"
#include "SpectralTable.h"
#include "StateVariableFilter.h"
#include "VoiceEffects.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kv
{

namespace
{
constexpr double pi = 3.141592653589793;

// Oscillator 2 against oscillator 1: Dual, Octave, Fifth, FM.
const double osc2Ratios[4] = { std::exp2(0.07 / 12.0), 2.0, std::exp2(7.0 / 12.0), std::exp2(0.07 / 12.0) };

bool isTriple(const Params& p) noexcept { return p.unisonVoices > 1; }

// The pitch half of the control update: frequency and increments, remembered with their inputs.
void pitchUpdate(const Engine& e, Voice& v, double semitones, int32_t mode, bool triple) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * sampleRate);
    v.subIncrement = v.frequency / (2.0 * sampleRate);

    const double r2 = osc2Ratios[mode];
    if (triple)
    {
        for (int k = 0; k < 3; ++k)
        {
            const double spread = (k - 1) * static_cast<double>(p.detune) * 0.35 / 12.0;
            // The middle copy's 2^0 is exactly 1: no call for it.
            const double ratio = spread == 0.0 ? 1.0 : std::exp2(spread);
            v.osc1Increment[k] = std::min(ratio * v.frequency / sampleRate, 0.2);
            v.osc2Increment[k] = std::min(r2 * v.osc1Increment[k], 0.2);
        }
    }
    else
    {
        v.osc1Increment[0] = std::min(v.frequency / sampleRate, 0.2);
        v.osc2Increment[0] = std::min(r2 * v.osc1Increment[0], 0.2);
    }

    v.pitchSemitones = semitones;
    v.pitchDetune = p.detune;
    v.pitchRate = sampleRate;
    v.pitchMode = mode;
    v.pitchTriple = triple;
}

// Pitch, increments and filter coefficients: the only per-voice work with exponentials and tangents.
// The pitch half of the control update: the exponentials again only when the pitch inputs changed.
inline void pitchHalf(const Engine& e, Voice& v, const Modulation& mod) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;
    const double semitones = voiceSemitones(e, v, mod);
    const int32_t mode = std::clamp(p.osc2, 0, 3);
    const bool triple = isTriple(p);
    const bool samePitch = v.pitchMode == mode && v.pitchTriple == triple
                           && std::memcmp(&v.pitchSemitones, &semitones, sizeof semitones) == 0
                           && std::memcmp(&v.pitchDetune, &p.detune, sizeof p.detune) == 0
                           && std::memcmp(&v.pitchRate, &sampleRate, sizeof sampleRate) == 0;
    if (!samePitch)
        pitchUpdate(e, v, semitones, mode, triple);
}

// The filter half of the control update, for one voice (double) or four (Double4) with the same operations:
// g = tan(π fc / sr) rounded to float, and h from that g.
template <typename V>
[[gnu::always_inline]] inline void filterCoefficients(const Engine& e, const V& level, const V& accented, const Modulation& mod,
                                                      float cutoff, V& g, V& h) noexcept
{
    const Params& p = e.params;
    const double sampleRate = e.sampleRate;
    const V octaves = static_cast<double>(p.filterEnv) * level + 3.0 * static_cast<double>(mod.filter)
                      + 2.0 * accented * static_cast<double>(p.accent) + 2.5 * static_cast<double>(p.macroTone);
    // The fast forms stay within an ulp or two of the library's, so the float coefficients come out the same.
    V fc = static_cast<double>(cutoff) * fastExp2(octaves);
    const V lowest = V {} + 25.0, highest = V {} + 0.4 * sampleRate;
    fc = fc < lowest ? lowest : fc;    // std::max(fc, 25.0)
    fc = highest < fc ? highest : fc;  // std::min(fc, 0.4 sr)
    g = roundedToFloat(fastTan(pi * fc / sampleRate));
    h = 1.0 / (1.0 + g * (svfDamping(p.resonance) + g));
}

// The control updates stay out of line: inlined into the cloned voice run (they run once every 16 samples)
// they cost the run more than they saved. They carry their own AVX2 clone (the divides and the exp2/tan
// chain take half the time there); without fused multiply-adds both clones give the same bits. They pass
// no lane vectors, which the clones and the baseline would pass differently.
KV_AVX2_CLONE_OUT_OF_LINE void controlUpdate(const Engine& e, Voice& v, const Modulation& mod, float cutoff) noexcept
{
    pitchHalf(e, v, mod);
    double g, h;
    filterCoefficients<double>(e, v.filterEnvLevel, v.accented, mod, cutoff, g, h);
    v.filterG = static_cast<float>(g);
    v.filterH = static_cast<float>(h);
}

// The filter half of the control update for four voices at once (their pitch halves one by one), with the
// same operations in every lane as controlUpdate; only the voices whose lanes are due take the results.
KV_AVX2_CLONE_OUT_OF_LINE void controlUpdateFour(const Engine& e, Voice* const (&voices)[4], const int32_t (&due)[4],
                                        const Modulation& mod, float cutoff) noexcept
{
    Double4 level {}, accented {};
    for (int n = 0; n < 4; ++n)
    {
        if (due[n] != 0)
            pitchHalf(e, *voices[n], mod);
        level[n] = static_cast<double>(voices[n]->filterEnvLevel);
        accented[n] = static_cast<double>(voices[n]->accented);
    }
    Double4 g, h;
    filterCoefficients(e, level, accented, mod, cutoff, g, h);
    for (int n = 0; n < 4; ++n)
    {
        if (due[n] == 0)
            continue;
        voices[n]->filterG = static_cast<float>(g[n]);
        voices[n]->filterH = static_cast<float>(h[n]);
    }
}

struct VoiceSignal
{
    double x, s;
};

// A run of one voice's samples, stage by stage: what each sample saw of the phases and coefficients,
// then the signal between the stages. Padded to whole groups of four lanes.
struct VoiceRun
{
    static constexpr int size = renderChunk;
    double t1[3][size], dt1[3][size], t2[3][size], dt2[3][size];
    double sub[size];
    double g[size], h[size], frequency[size];
    double x[size], s[size];
};

// One unison copy's output with FM or the spectral bank, in four lanes (samples), each lane with its own
// shape, FM index, bank mix and spectral sample; fm holds for every lane. The table reads go lane by lane.
[[gnu::always_inline]] inline Double4 modulatedCopies(const SpectralSample* spectral, Double4 t1, Double4 dt1, Double4 t2,
                                                      Double4 dt2, Double4 m, Double4 index, Double4 bank, bool fm,
                                                      double mix) noexcept
{
    const Double4 zero = {}, one = zero + 1.0;
    const Double4 o2 = classicWave(t2, dt2, m);
    const Double4 fmRadians = fm ? 4.0 * index * o2 : zero;
    Double4 read = zero;
    if (anyLane(bank > 0.0))
    {
        Double4 phase = t1;
        if (fm)
        {
            const Double4 shifted = t1 + fmRadians / twoPi;
            // Inside -1 .. 2 the floor is one of three values; elsewhere the lane takes the floor itself.
            const Mask4 near = (shifted >= -1.0) & (shifted < 2.0);
            phase = shifted - ((shifted >= 1.0 ? one : zero) - (shifted < 0.0 ? one : zero));
            if (!allLanes(near))
                for (int i = 0; i < 4; ++i)
                    if (near[i] == 0)
                        phase[i] = shifted[i] - std::floor(shifted[i]);
        }
        read = readSpectral(spectral, phase, dt1);
    }
    Double4 classic = zero;
    if (anyLane(bank < 1.0))
        classic = fm ? sineOfCycles((twoPi * t1 + fmRadians) * (1.0 / twoPi)) : classicWave(t1, dt1, m);
    const Double4 blended = classic + (read - classic) * bank;
    const Double4 o1 = bank >= 1.0 ? read : (bank > 0.0 ? blended : classic);
    return fm ? o1 : (1.0 - mix) * o1 + mix * o2;
}

// The filter settings of a run: the damping and the choices, clamped where they index.
struct FilterSetup
{
    double k;
    int select, legacyMode;
};

[[gnu::always_inline]] inline FilterSetup filterSetup(const Params& p) noexcept
{
    return { svfDamping(p.resonance), std::clamp(p.filterSelect, 0, 6), std::clamp(p.filterMode, 0, 2) };
}

// A voice's filter memories, held in locals through a run.
struct FilterMemory
{
    float state[4], side[4];
};

// The filter structures: the three Legacy modes, and the multimode responses.
enum FilterKind
{
    legacyLowPass,
    legacyAcid,
    legacyBandPass,
    multimode
};

[[gnu::always_inline]] inline int filterKind(const FilterSetup& setup) noexcept
{
    if (setup.select != 0)
        return multimode;
    return setup.legacyMode == 0 ? legacyLowPass : setup.legacyMode == 1 ? legacyAcid : legacyBandPass;
}

// What the chain reads of the setup, in values the loops hold in registers.
struct FilterChoice
{
    double k;
    int type; // multimode: 0 LP, 1 HP, 2 BP
    bool twoStages;
};

[[gnu::always_inline]] inline FilterChoice filterChoice(const FilterSetup& setup) noexcept
{
    return { setup.k, (setup.select - 1) / 2, setup.select % 2 == 0 };
}

// The filter chain of one structure over V: one voice (double), a voice and its side signal (Double2), or
// voices side by side (Double2, Double4). The memories are in the lanes, rounded to float as a voice's own
// float memories are, so every form gives each signal the same bits; the Legacy structures never touch the
// second stage's memories, and drive only the Acid's.
template <int Kind, typename V>
[[gnu::always_inline]] inline V filterChain(const FilterChoice& c, V u, V& a0, V& b0, V& a1, V& b1, V g, V h,
                                            double drive) noexcept
{
    const double k = c.k;
    if constexpr (Kind == legacyLowPass)
    {
        return svfStageLanes(u, a0, b0, g, h, k).lp;
    }
    else if constexpr (Kind == legacyBandPass)
    {
        return svfStageLanes(u, a0, b0, g, h, k).bp;
    }
    else if constexpr (Kind == legacyAcid)
    {
        const V w = fastTanh((2.0 * drive + 1.0) * svfStageLanes(u, a0, b0, g, h, k).lp);
        return svfStageLanes(w, a1, b1, g, h, k).lp;
    }
    else
    {
        V x = pick(svfStageLanes(u, a0, b0, g, h, k), c.type);
        if (c.twoStages)
            x = pick(svfStageLanes(x, a1, b1, g, h, k), c.type);
        return x;
    }
}

// Filters one voice's x and s in place on its float memories; the side signal passes the Legacy structures
// unfiltered.
template <int Kind>
[[gnu::always_inline]] inline void filters(const FilterSetup& setup, FilterMemory& v, VoiceSignal& sig, double drive, double g,
                                           double h) noexcept
{
    // A silent side path with empty memories stays exactly silent, so single unison skips it.
    const float* side = v.side;
    if (Kind != multimode || (sig.s == 0.0 && side[0] == 0.0f && side[1] == 0.0f && side[2] == 0.0f && side[3] == 0.0f))
    {
        double a0 = v.state[0], b0 = v.state[1], a1 = v.state[2], b1 = v.state[3];
        sig.x = filterChain<Kind>(filterChoice(setup), sig.x, a0, b0, a1, b1, g, h, drive);
        v.state[0] = static_cast<float>(a0);
        v.state[1] = static_cast<float>(b0);
        v.state[2] = static_cast<float>(a1);
        v.state[3] = static_cast<float>(b1);
        return;
    }
    Double2 a0 = { v.state[0], side[0] }, b0 = { v.state[1], side[1] }, a1 = { v.state[2], side[2] },
            b1 = { v.state[3], side[3] };
    const Double2 y = filterChain<multimode>(filterChoice(setup), Double2 { sig.x, sig.s }, a0, b0, a1, b1, Double2 {} + g,
                                             Double2 {} + h, drive);
    sig.x = y[0];
    sig.s = y[1];
    const Double2* lanes[4] = { &a0, &b0, &a1, &b1 };
    for (int j = 0; j < 4; ++j)
    {
        v.state[j] = static_cast<float>((*lanes[j])[0]);
        v.side[j] = static_cast<float>((*lanes[j])[1]);
    }
}
} // namespace

VoiceFrame makeVoiceFrame(const Engine& e, const Modulation& mod) noexcept
{
    const Params& p = e.params;
    const modulation::FrameTerms<double> terms
        = modulation::frameTerms<double>(p, e.modState.morphSmooth, mod.morph, mod.fm, mod.amp, mod.pan);
    VoiceFrame frame;
    frame.mod = mod;
    frame.shape = terms.shape;
    frame.fmIndex = terms.fmIndex;
    frame.bankMix = e.modState.bankMix;
    frame.fm = modulation::fmOn(p);
    frame.ampScale = terms.ampScale;
    frame.leftPan = terms.leftPan;
    frame.rightPan = terms.rightPan;
    frame.drive = driveAmount(p);
    return frame;
}

namespace
{
// The voices of one run, each with its amplitude levels and noise draws in (null while undrawn, at a +0
// level), its left and right terms out; the levels, the noise and the terms have room for the run padded to
// a whole group of four.
struct VoiceLane
{
    Voice* voice;
    const float* amp;
    const double* noise;
    double* termLeft;
    double* termRight;
};

// What every voice of a chunk shares of its oscillators in each sample, found once for all of them;
// padding repeats the last sample. The flags only choose between paths that give the same samples.
struct SharedRun
{
    const double *shape, *ampScale, *leftPan, *rightPan;
    double drive[renderChunk], fmIndex[renderChunk], bankMix[renderChunk];
    SpectralSample spectral[renderChunk];
    // FM is a setting, the same through a chunk: the first sample's switch is every sample's.
    bool allClassic, fm;
    double ownShape[renderChunk], ownAmpScale[renderChunk], ownLeftPan[renderChunk], ownRightPan[renderChunk];

    // From each context's frame.
    void prepare(const VoiceContext* context, int count) noexcept
    {
        const int padded = (count + 3) & ~3;
        for (int k = 0; k < padded; ++k)
        {
            const VoiceFrame& f = context[std::min(k, count - 1)].frame;
            ownShape[k] = f.shape;
            drive[k] = f.drive;
            ownAmpScale[k] = f.ampScale;
            ownLeftPan[k] = f.leftPan;
            ownRightPan[k] = f.rightPan;
        }
        shape = ownShape;
        ampScale = ownAmpScale;
        leftPan = ownLeftPan;
        rightPan = ownRightPan;
        prepareRest(context, count);
    }
    // From a chunk whose frame terms the modulation put in the engine's arrays. Lanes past count hold that
    // sample's own terms rather than the last one's; the voices never use them.
    void prepare(const Engine& e, const VoiceContext* context, int count) noexcept
    {
        const int padded = (count + 3) & ~3;
        const double amount = driveAmount(e.params);
        for (int k = 0; k < padded; ++k)
            drive[k] = amount;
        shape = e.scratch.chunkShape;
        ampScale = e.scratch.chunkAmpScale;
        leftPan = e.scratch.chunkLeftPan;
        rightPan = e.scratch.chunkRightPan;
        prepareRest(context, count);
    }
    void prepareRest(const VoiceContext* context, int count) noexcept
    {
        allClassic = true;
        fm = context[0].frame.fm;
        const int padded = (count + 3) & ~3;
        for (int k = 0; k < count; ++k)
            allClassic = allClassic && context[k].frame.bankMix == 0.0f && !context[k].frame.fm;
        if (allClassic)
            return;
        for (int k = 0; k < padded; ++k)
        {
            const VoiceContext& c = context[std::min(k, count - 1)];
            fmIndex[k] = c.frame.fmIndex;
            bankMix[k] = c.frame.bankMix;
            spectral[k] = spectralSample(c.spectral, c.frame.mod.morph);
        }
    }
};

// The filters of N voices side by side over a run, with the structure chosen once.
template <int Kind, std::size_t N>
[[gnu::always_inline]] inline void filterRun(const FilterSetup& setup, FilterMemory (&memory)[N], VoiceRun (&runs)[N],
                                             const SharedRun& shared, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        for (std::size_t n = 0; n < N; ++n)
        {
            VoiceRun& run = runs[n];
            VoiceSignal sig { run.x[k], run.s[k] };
            filters<Kind>(setup, memory[n], sig, shared.drive[k], run.g[k], run.h[k]);
            run.x[k] = sig.x;
            run.s[k] = sig.s;
        }
    }
}

// The lanes of one register holding N voices' values: two voices in SSE2's, four in AVX2's.
template <std::size_t N> struct VoiceLanes;
template <> struct VoiceLanes<2> { using type = Double2; };
template <> struct VoiceLanes<4> { using type = Double4; };

// The filters of N voices (2 or 4) in the lanes of one register, for the structures without a side path
// to filter: Legacy, or multimode when no voice has a side signal or side memories.
template <int Kind, std::size_t N>
[[gnu::always_inline]] inline void filterRunLanes(const FilterSetup& setup, FilterMemory (&memory)[N], VoiceRun (&runs)[N],
                                                  const SharedRun& shared, int count) noexcept
{
    using V = typename VoiceLanes<N>::type;
    const FilterChoice choice = filterChoice(setup);
    V a0 {}, b0 {}, a1 {}, b1 {};
    for (std::size_t n = 0; n < N; ++n)
    {
        a0[n] = memory[n].state[0];
        b0[n] = memory[n].state[1];
        a1[n] = memory[n].state[2];
        b1[n] = memory[n].state[3];
    }
    for (int i = 0; i < count; ++i)
    {
        V u {}, g {}, h {};
        for (std::size_t n = 0; n < N; ++n)
        {
            u[n] = runs[n].x[i];
            g[n] = runs[n].g[i];
            h[n] = runs[n].h[i];
        }
        const V x = filterChain<Kind>(choice, u, a0, b0, a1, b1, g, h, shared.drive[i]);
        for (std::size_t n = 0; n < N; ++n)
            runs[n].x[i] = x[n];
    }
    for (std::size_t n = 0; n < N; ++n)
    {
        memory[n].state[0] = static_cast<float>(a0[n]);
        memory[n].state[1] = static_cast<float>(b0[n]);
        memory[n].state[2] = static_cast<float>(a1[n]);
        memory[n].state[3] = static_cast<float>(b1[n]);
    }
}

// The multimode filters of pairs of voices with their side signals, each pair in the four lanes of one
// register (each voice's signal and side signal); the P pairs' chains run interleaved. A side that is
// silent, with empty memories, is left exactly as it was, as the single-signal form leaves it.
template <std::size_t P>
[[gnu::always_inline]] inline void filterPairsWithSide(const FilterSetup& setup, FilterMemory (&memory)[2 * P],
                                                       VoiceRun (&runs)[2 * P], int count) noexcept
{
    const FilterChoice choice = filterChoice(setup);
    Double4 a0[P], b0[P], a1[P], b1[P];
    for (std::size_t q = 0; q < P; ++q)
    {
        const FilterMemory &first = memory[2 * q], &second = memory[2 * q + 1];
        a0[q] = Double4 { first.state[0], first.side[0], second.state[0], second.side[0] };
        b0[q] = Double4 { first.state[1], first.side[1], second.state[1], second.side[1] };
        a1[q] = Double4 { first.state[2], first.side[2], second.state[2], second.side[2] };
        b1[q] = Double4 { first.state[3], first.side[3], second.state[3], second.side[3] };
    }
    for (int i = 0; i < count; ++i)
    {
        for (std::size_t q = 0; q < P; ++q)
        {
            VoiceRun &one = runs[2 * q], &two = runs[2 * q + 1];
            const Double4 u = { one.x[i], one.s[i], two.x[i], two.s[i] };
            const Double4 g = { one.g[i], one.g[i], two.g[i], two.g[i] };
            const Double4 h = { one.h[i], one.h[i], two.h[i], two.h[i] };
            const Mask4 silent = (u == 0.0) & (a0[q] == 0.0) & (b0[q] == 0.0) & (a1[q] == 0.0) & (b1[q] == 0.0);
            const Double4 oldA0 = a0[q], oldB0 = b0[q], oldA1 = a1[q], oldB1 = b1[q];
            Double4 y = filterChain<multimode>(choice, u, a0[q], b0[q], a1[q], b1[q], g, h, 0.0);
            for (int side = 1; side < 4; side += 2)
            {
                if (silent[side] != 0)
                {
                    a0[q][side] = oldA0[side];
                    b0[q][side] = oldB0[side];
                    a1[q][side] = oldA1[side];
                    b1[q][side] = oldB1[side];
                    y[side] = u[side];
                }
            }
            one.x[i] = y[0];
            one.s[i] = y[1];
            two.x[i] = y[2];
            two.s[i] = y[3];
        }
    }
    for (std::size_t q = 0; q < P; ++q)
    {
        for (int n = 0; n < 2; ++n)
        {
            FilterMemory& m = memory[2 * q + static_cast<std::size_t>(n)];
            for (int j = 0; j < 4; ++j)
            {
                const Double4& lane = j == 0 ? a0[q] : j == 1 ? b0[q] : j == 2 ? a1[q] : b1[q];
                m.state[j] = static_cast<float>(lane[2 * n]);
                m.side[j] = static_cast<float>(lane[2 * n + 1]);
            }
        }
    }
}

template <int Kind, std::size_t N>
[[gnu::always_inline]] inline void filterVoices(const FilterSetup& setup, FilterMemory (&memory)[N], VoiceRun (&runs)[N],
                                                const SharedRun& shared, int count, int copies) noexcept
{
    if constexpr (N == 2 || N == 4)
    {
        bool sideless = Kind != multimode;
        if constexpr (Kind == multimode)
        {
            sideless = copies == 1;
            for (const FilterMemory& m : memory)
                for (const float x : m.side)
                    sideless = sideless && x == 0.0f;
        }
        if (sideless)
        {
            filterRunLanes<Kind>(setup, memory, runs, shared, count);
            return;
        }
        if constexpr (Kind == multimode)
        {
            filterPairsWithSide<N / 2>(setup, memory, runs, count);
            return;
        }
    }
    filterRun<Kind>(setup, memory, runs, shared, count);
}

// The lane types of the running state: L voices side by side, one per lane of a register; one voice alone
// in plain floats, doubles and integers. lane() reads lane n, setLane() writes it; wrapped() adds one,
// wrapping instead of overflowing.
template <int L> struct StateLanes;
template <> struct StateLanes<1>
{
    using Float = float;
    using Int = int32_t;
    using Double = double;
};
template <> struct StateLanes<4>
{
    using Float = Float4;
    using Int = int32_t __attribute__((vector_size(16)));
    using Double = Double4;
};

template <typename T> [[gnu::always_inline]] inline auto lane(const T& x, int n) noexcept
{
    if constexpr (std::is_arithmetic_v<T>)
        return x;
    else
        return x[n];
}

template <typename T, typename V> [[gnu::always_inline]] inline void setLane(T& x, int n, V value) noexcept
{
    if constexpr (std::is_arithmetic_v<T>)
        x = value;
    else
        x[n] = value;
}

// All ones in the lanes whose control update falls due (every 16 samples).
[[gnu::always_inline]] inline int32_t dueMask(int32_t counter) noexcept
{
    return (counter & 15) == 0 ? -1 : 0;
}

[[gnu::always_inline]] inline StateLanes<4>::Int dueMask(StateLanes<4>::Int counter) noexcept
{
    return (counter & 15) == 0;
}

[[gnu::always_inline]] inline int32_t wrapped(int32_t x) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(x) + 1u);
}

[[gnu::always_inline]] inline StateLanes<4>::Int wrapped(StateLanes<4>::Int x) noexcept
{
    using Unsigned4 = uint32_t __attribute__((vector_size(16)));
    return reinterpret_cast<StateLanes<4>::Int>(reinterpret_cast<Unsigned4>(x) + 1u);
}

// Rows of four voices' values, one register a sample, into the four voices' runs (field of VoiceRun, copy
// j where it has copies), four samples at a time through a 4 x 4 transpose instead of a scalar store per
// voice and sample. Only moves values; the rows past count, padding, go in as +0.
template <typename Field>
[[gnu::always_inline]] inline void transposeRowsInto(Double4* rows, VoiceRun* runs, Field field, int count) noexcept
{
    const int padded = (count + 3) & ~3;
    for (int k = count; k < padded; ++k)
        rows[k] = Double4 {};
    for (int k = 0; k < padded; k += 4)
    {
        const Double4 r0 = rows[k], r1 = rows[k + 1], r2 = rows[k + 2], r3 = rows[k + 3];
        const Double4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
        const Double4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
        store4(field(runs[0]) + k, __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
        store4(field(runs[1]) + k, __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
        store4(field(runs[2]) + k, __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
        store4(field(runs[3]) + k, __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
    }
}

[[gnu::always_inline]] inline void transposeRows(Double4* rows, VoiceRun* runs, double (VoiceRun::*field)[VoiceRun::size],
                                                 int count) noexcept
{
    transposeRowsInto(rows, runs, [field](VoiceRun& run) { return run.*field; }, count);
}

[[gnu::always_inline]] inline void transposeRows(Double4* rows, VoiceRun* runs,
                                                 double (VoiceRun::*field)[3][VoiceRun::size], int j, int count) noexcept
{
    transposeRowsInto(rows, runs, [field, j](VoiceRun& run) { return (run.*field)[j]; }, count);
}

// The running state (filter envelope, zap, glide, control updates, phases) of L voices through a run, sample
// by sample, in the lanes of registers: a chain of dependent operations through memory would wait on the
// store of the sample before. Every lane takes the same operations, so four voices side by side give the
// bits of each alone. A lane whose control update falls due takes it on its own; several of four due
// together take the four-lane update.
template <int Copies, int L>
[[gnu::always_inline]] inline void stepVoiceLanes(const Engine& e, const VoiceLane* lanes, const VoiceContext* context,
                                                  VoiceRun* runs, int count, bool comb) noexcept
{
    using FloatL = typename StateLanes<L>::Float;
    using IntL = typename StateLanes<L>::Int;
    using DoubleL = typename StateLanes<L>::Double;
    const Params& p = e.params;
    FloatL filterEnvLevel {}, zap {}, pitch {}, target {};
    IntL counter {};
    constexpr std::size_t copies = Copies;
    DoubleL phase1[copies] {}, phase2[copies] {}, increment1[copies] {}, increment2[copies] {};
    DoubleL sub {}, subIncrement {}, g {}, h {}, frequency {};
    struct Rows
    {
        Double4 t1[copies][VoiceRun::size], dt1[copies][VoiceRun::size], t2[copies][VoiceRun::size],
            dt2[copies][VoiceRun::size], sub[VoiceRun::size], g[VoiceRun::size], h[VoiceRun::size],
            frequency[VoiceRun::size];
    };
    [[maybe_unused]] Rows rows;
    const auto loadCoefficients = [&](int n, const Voice& v) {
        for (int j = 0; j < Copies; ++j)
        {
            setLane(increment1[j], n, v.osc1Increment[j]);
            setLane(increment2[j], n, v.osc2Increment[j]);
        }
        setLane(subIncrement, n, v.subIncrement);
        setLane(g, n, v.filterG);
        setLane(h, n, v.filterH);
        setLane(frequency, n, v.frequency);
    };
    for (int n = 0; n < L; ++n)
    {
        const Voice& v = *lanes[n].voice;
        setLane(filterEnvLevel, n, v.filterEnvLevel);
        setLane(zap, n, v.zap);
        setLane(pitch, n, v.pitch);
        setLane(target, n, static_cast<float>(v.note));
        setLane(counter, n, v.controlCounter);
        for (int j = 0; j < Copies; ++j)
        {
            setLane(phase1[j], n, v.osc1Phase[j]);
            setLane(phase2[j], n, v.osc2Phase[j]);
        }
        setLane(sub, n, v.subPhase);
        loadCoefficients(n, v);
    }
    for (int k = 0; k < count; ++k)
    {
        const VoiceContext& c = context[k];
        if (p.filterEnvMode <= 0)
            filterEnvLevel *= c.legacyDecayCoef;
        else
            for (int n = 0; n < L; ++n)
                setLane(filterEnvLevel, n,
                        advanceEnvelope(lanes[n].voice->filterEnv, p.filterAttack, p.filterDecay, p.filterSustain,
                                        e.sampleRate));
        zap *= c.zapDecayCoef;
        // At the note the glide changes nothing; a step below the float's resolution would leave the pitch
        // short of the note for good.
        const FloatL glided = pitch + (target - pitch) * c.glideCoef;
        pitch = pitch != target ? (glided == pitch ? target : glided) : pitch;

        // Wraps instead of overflowing on a note held for days; 2^31 is a multiple of 16.
        const IntL due = dueMask(counter);
        counter = wrapped(counter);
        int dueCount = 0;
        for (int n = 0; n < L; ++n)
            dueCount += lane(due, n) != 0;
        if (dueCount > 0)
        {
            for (int n = 0; n < L; ++n)
            {
                if (lane(due, n) == 0)
                    continue;
                Voice& v = *lanes[n].voice;
                v.filterEnvLevel = lane(filterEnvLevel, n);
                v.zap = lane(zap, n);
                v.pitch = lane(pitch, n);
                if (dueCount == 1)
                    controlUpdate(e, v, c.frame.mod, c.cutoff);
            }
            if constexpr (L == 4)
            {
                if (dueCount > 1)
                {
                    Voice* const voices[4] = { lanes[0].voice, lanes[1].voice, lanes[2].voice, lanes[3].voice };
                    const int32_t dueLanes[4] = { due[0], due[1], due[2], due[3] };
                    controlUpdateFour(e, voices, dueLanes, c.frame.mod, c.cutoff);
                }
            }
            for (int n = 0; n < L; ++n)
                if (lane(due, n) != 0)
                    loadCoefficients(n, *lanes[n].voice);
        }

        if constexpr (L == 4)
        {
            // Whole registers into rows, turned into the voices' runs four samples at a time below.
            for (int j = 0; j < Copies; ++j)
            {
                rows.t1[j][k] = phase1[j];
                rows.dt1[j][k] = increment1[j];
                rows.t2[j][k] = phase2[j];
                rows.dt2[j][k] = increment2[j];
                advancePhase(phase1[j], increment1[j]);
                advancePhase(phase2[j], increment2[j]);
            }
            rows.sub[k] = sub;
            rows.g[k] = g;
            rows.h[k] = h;
            rows.frequency[k] = frequency;
        }
        else
        {
            for (int j = 0; j < Copies; ++j)
            {
                for (int n = 0; n < L; ++n)
                {
                    runs[n].t1[j][k] = lane(phase1[j], n);
                    runs[n].dt1[j][k] = lane(increment1[j], n);
                    runs[n].t2[j][k] = lane(phase2[j], n);
                    runs[n].dt2[j][k] = lane(increment2[j], n);
                }
                advancePhase(phase1[j], increment1[j]);
                advancePhase(phase2[j], increment2[j]);
            }
            for (int n = 0; n < L; ++n)
            {
                runs[n].sub[k] = lane(sub, n);
                runs[n].g[k] = lane(g, n);
                runs[n].h[k] = lane(h, n);
                if (comb)
                    runs[n].frequency[k] = lane(frequency, n);
            }
        }
        advancePhase(sub, subIncrement);
    }
    if constexpr (L == 4)
    {
        for (int j = 0; j < Copies; ++j)
        {
            transposeRows(rows.t1[j], runs, &VoiceRun::t1, j, count);
            transposeRows(rows.dt1[j], runs, &VoiceRun::dt1, j, count);
            transposeRows(rows.t2[j], runs, &VoiceRun::t2, j, count);
            transposeRows(rows.dt2[j], runs, &VoiceRun::dt2, j, count);
        }
        transposeRows(rows.sub, runs, &VoiceRun::sub, count);
        transposeRows(rows.g, runs, &VoiceRun::g, count);
        transposeRows(rows.h, runs, &VoiceRun::h, count);
        if (comb)
            transposeRows(rows.frequency, runs, &VoiceRun::frequency, count);
    }
    for (int n = 0; n < L; ++n)
    {
        Voice& v = *lanes[n].voice;
        v.filterEnvLevel = lane(filterEnvLevel, n);
        v.zap = lane(zap, n);
        v.pitch = lane(pitch, n);
        v.controlCounter = lane(counter, n);
        for (int j = 0; j < Copies; ++j)
        {
            v.osc1Phase[j] = lane(phase1[j], n);
            v.osc2Phase[j] = lane(phase2[j], n);
        }
        v.subPhase = lane(sub, n);
    }
}

// The running state of each of N voices through a run, into its run: four side by side, fewer one by one.
// The padding to a whole group of four is quiet.
template <int Copies, std::size_t N>
[[gnu::always_inline]] inline void stepVoices(const Engine& e, const VoiceLane (&lanes)[N], const VoiceContext* context,
                                              VoiceRun (&runs)[N], int count, bool comb) noexcept
{
    constexpr int copies = Copies;
    if constexpr (N == 4)
        stepVoiceLanes<Copies, 4>(e, lanes, context, runs, count, comb);
    else
        for (std::size_t n = 0; n < N; ++n)
            stepVoiceLanes<Copies, 1>(e, lanes + n, context, runs + n, count, comb);
    const int padded = (count + 3) & ~3;
    for (VoiceRun& run : runs)
    {
        for (int k = count; k < padded; ++k) // quiet padding lanes
        {
            for (int j = 0; j < copies; ++j)
                run.t1[j][k] = run.dt1[j][k] = run.t2[j][k] = run.dt2[j][k] = 0.0;
            run.sub[k] = 0.0;
            run.x[k] = run.s[k] = 0.0;
        }
    }
}

// The oscillators, sub and noise of N voices' runs into each run's signal and side signal, four samples at
// a time.
template <int Copies, std::size_t N>
[[gnu::always_inline]] inline void oscillatorRuns(const Engine& e, const VoiceLane (&lanes)[N], const SharedRun& shared,
                                                  VoiceRun (&runs)[N], int count) noexcept
{
    const Params& p = e.params;
    constexpr int copies = Copies;
    const int padded = (count + 3) & ~3;
    const double mix = p.mix, subLevel = p.sub, noiseLevel = p.noise;
    const bool allClassic = shared.allClassic, fm = shared.fm;
    for (std::size_t n = 0; n < N; ++n)
    {
        VoiceRun& run = runs[n];
        const double* noise = lanes[n].noise;
        for (int k = 0; k < padded; k += 4)
        {
            const Double4 m = load4(shared.shape + k);
            // Every path below writes each copy's lanes; zeroing them first cost a string store per group.
            Double4 h[3];
            for (int j = 0; j < copies; ++j)
            {
                const Double4 t1 = load4(run.t1[j] + k), dt1 = load4(run.dt1[j] + k);
                const Double4 t2 = load4(run.t2[j] + k), dt2 = load4(run.dt2[j] + k);
                if (allClassic)
                {
                    h[j] = (1.0 - mix) * classicWave(t1, dt1, m) + mix * classicWave(t2, dt2, m);
                }
                else
                {
                    h[j] = modulatedCopies(shared.spectral + k, t1, dt1, t2, dt2, m, load4(shared.fmIndex + k),
                                           load4(shared.bankMix + k), fm, mix);
                }
            }
            Double4 x = h[0], side = {};
            if constexpr (copies == 3)
            {
                x = (h[0] + h[1] + h[2]) / 3.0;
                side = (h[2] - h[0]) * 0.25 / 3.0;
            }
            const Double4 sub = sineOfCycles(load4(run.sub + k)) * subLevel;
            // Lanes past the run read whatever the padded noise holds; their results are never used.
            const Double4 sum = x + sub;
            // Undrawn noise has a +0 level: its term leaves every sum as it is (a NaN too) but a -0, which
            // it turns to +0 where the draw is not negative.
            if (noise == nullptr && anyLane(reinterpret_cast<Mask4>(sum) == INT64_MIN))
                for (int i = 0; i < std::min(4, count - k) && noise == nullptr; ++i)
                    if (reinterpret_cast<Mask4>(sum)[i] == INT64_MIN)
                        noise = e.drawnChunkNoiseOf(static_cast<int>(lanes[n].voice - e.voices.slots));
            store4(run.x + k, noise != nullptr ? sum + load4(noise + k) * noiseLevel : sum);
            store4(run.s + k, side);
        }
    }
}

// The filters, then the comb, of N voices' runs: both have memories, so they go sample by sample.
template <std::size_t N>
[[gnu::always_inline]] inline void filterRuns(const Engine& e, const VoiceLane (&lanes)[N], const SharedRun& shared,
                                              VoiceRun (&runs)[N], int count, int copies, bool comb) noexcept
{
    const Params& p = e.params;
    const FilterSetup setup = filterSetup(p);
    FilterMemory memory[N];
    for (std::size_t n = 0; n < N; ++n)
    {
        std::memcpy(memory[n].state, lanes[n].voice->filterState, sizeof memory[n].state);
        std::memcpy(memory[n].side, lanes[n].voice->sideFilterState, sizeof memory[n].side);
    }
    switch (filterKind(setup))
    {
        case legacyLowPass:
            filterVoices<legacyLowPass>(setup, memory, runs, shared, count, copies);
            break;
        case legacyAcid:
            filterVoices<legacyAcid>(setup, memory, runs, shared, count, copies);
            break;
        case legacyBandPass:
            filterVoices<legacyBandPass>(setup, memory, runs, shared, count, copies);
            break;
        default:
            filterVoices<multimode>(setup, memory, runs, shared, count, copies);
            break;
    }
    for (std::size_t n = 0; n < N; ++n)
    {
        std::memcpy(lanes[n].voice->filterState, memory[n].state, sizeof memory[n].state);
        std::memcpy(lanes[n].voice->sideFilterState, memory[n].side, sizeof memory[n].side);
    }
    if (comb)
        for (std::size_t n = 0; n < N; ++n)
            combRun(e.sampleRate, e.params.comb, lanes[n].voice->combBuffer, lanes[n].voice->combIndex, runs[n].x,
                    runs[n].frequency, count);
}

// Drive, amplitude and pan of N voices' runs into their left and right terms, four samples at a time.
template <std::size_t N>
[[gnu::always_inline]] inline void driveAndPan(const Engine& e, const VoiceLane (&lanes)[N], const SharedRun& shared,
                                               const VoiceRun (&runs)[N], int count) noexcept
{
    const Params& p = e.params;
    const int padded = (count + 3) & ~3;
    const int32_t driveMode = p.driveMode;
    for (std::size_t n = 0; n < N; ++n)
    {
        const VoiceRun& run = runs[n];
        const float velocity = lanes[n].voice->velocity;
        const float* amp = lanes[n].amp;
        for (int k = 0; k < padded; k += 4)
        {
            const Double4 d = driveShape(driveMode, load4(shared.drive + k), load4(run.x + k));
            // The amplitude level times the velocity in float, then the modulated factor in double.
            const Double4 gain = widened(loadFloats(amp + k) * velocity) * load4(shared.ampScale + k);
            const Double4 side = load4(run.s + k);
            store4(lanes[n].termLeft + k, (d - 0.15 * side) * gain * 0.17 * load4(shared.leftPan + k));
            store4(lanes[n].termRight + k, (d + 0.15 * side) * gain * 0.17 * load4(shared.rightPan + k));
        }
    }
}

// count samples (1 .. renderChunk) of N voices after their amplitude envelopes, from each sample's
// context; writes the terms each sample adds to the mix (padded to a whole group of four). Stage by stage:
// the stages without memory take four samples at once, and the stages with memory run the N voices side
// by side, so that one voice's chain of dependent operations fills the gaps in the other's.
template <int Copies, std::size_t N>
[[gnu::always_inline]] inline void renderRunOf(const Engine& e, const VoiceLane (&lanes)[N], const VoiceContext* context,
                                               const SharedRun& shared, int count) noexcept
{
    const bool comb = e.params.comb > 0.0f;
    VoiceRun runs[N];
    stepVoices<Copies>(e, lanes, context, runs, count, comb);
    oscillatorRuns<Copies>(e, lanes, shared, runs, count);
    filterRuns(e, lanes, shared, runs, count, Copies, comb);
    driveAndPan(e, lanes, shared, runs, count);
}
// renderRunOf with the unison copies fixed, so that the loops over them unroll.
template <std::size_t N>
[[gnu::always_inline]] inline void renderRun(const Engine& e, const VoiceLane (&lanes)[N], const VoiceContext* context,
                                             const SharedRun& shared, int count) noexcept
{
    if (isTriple(e.params))
        renderRunOf<3>(e, lanes, context, shared, count);
    else
        renderRunOf<1>(e, lanes, context, shared, count);
}
} // namespace

[[gnu::always_inline]] inline void Engine::renderVoicesBody(const int* sounding, int soundingCount) noexcept
{
    int longest = 0;
    for (int n = 0; n < soundingCount; ++n)
        longest = std::max(longest, scratch.chunkActive[sounding[n]]);
    SharedRun shared;
    shared.prepare(*this, scratch.chunkContext, longest);

    const auto lane = [this](int v) {
        return VoiceLane { &voices[v], scratch.chunkAmp[v], chunkNoiseOf(v), scratch.chunkLeft[v], scratch.chunkRight[v] };
    };
    // Voices sounding for the same number of samples go in fours, then pairs, so that their filters share
    // the lanes of one register.
    for (int n = 0; n < soundingCount;)
    {
        const int active = scratch.chunkActive[sounding[n]];
        int same = 1;
        while (same < 4 && n + same < soundingCount && scratch.chunkActive[sounding[n + same]] == active)
            ++same;
        if (same == 4)
        {
            const VoiceLane four[4] = { lane(sounding[n]), lane(sounding[n + 1]), lane(sounding[n + 2]), lane(sounding[n + 3]) };
            renderRun(*this, four, scratch.chunkContext, shared, active);
        }
        else if (same >= 2)
        {
            same = 2;
            const VoiceLane pair[2] = { lane(sounding[n]), lane(sounding[n + 1]) };
            renderRun(*this, pair, scratch.chunkContext, shared, active);
        }
        else
        {
            const VoiceLane single[1] = { lane(sounding[n]) };
            renderRun(*this, single, scratch.chunkContext, shared, active);
        }
        n += same;
    }
}

namespace
{
KV_AVX2_CLONE void renderVoicesRun(Engine& e, const int* sounding, int soundingCount) noexcept
{
    e.renderVoicesBody(sounding, soundingCount);
}
} // namespace

void Engine::renderVoices(const int* sounding, int soundingCount) noexcept
{
    renderVoicesRun(*this, sounding, soundingCount);
}

void renderVoiceSample(const Engine& e, Voice& voice, const VoiceContext& context, const float* amp,
                       const double* noise, double* termLeft, double* termRight) noexcept
{
    const VoiceLane lanes[1] = { { &voice, amp, noise, termLeft, termRight } };
    SharedRun shared;
    shared.prepare(&context, 1);
    renderRun(e, lanes, &context, shared, 1);
}

} // namespace kv
