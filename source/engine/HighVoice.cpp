// High quality's voice path: voices side by side in lanes, sample by sample, with the product's stages in
// their order but cleaner methods where the cheap ones alias or step: the classic waveform from band-limited
// tables, the filter coefficients computed sample by sample, Hard and Fold drive through their
// antiderivatives, and a stolen voice faded out before it restarts. It adds no latency and has no bit
// contract with Standard.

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
#include <cstring>
#include <limits>

namespace kv
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int controlPeriod = 16;
const double osc2Ratios[4] = { std::exp2(0.07 / 12.0), 2.0, std::exp2(7.0 / 12.0), std::exp2(0.07 / 12.0) };

// Voices side by side: four to a register.
using Lanes = Double4;
constexpr int lanesOf = 4;
constexpr std::size_t laneCount = lanesOf;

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
// Where the glide heads: the cutoff's octave moved by the Tone macro's two and a half.
inline double toneTargetOf(double cutoffLog, float macroTone) noexcept
{
    return cutoffLog + 2.5 * static_cast<double>(macroTone);
}

inline double glidedTone(const Engine& e, HighVoiceState& h, float cutoff, double coefficient) noexcept
{
    if (cutoff != h.toneCutoff)
    {
        h.toneCutoff = cutoff;
        h.toneLog = std::log2(static_cast<double>(std::max(cutoff, 1.0f)));
    }
    const double target = toneTargetOf(h.toneLog, e.params.macroTone);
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

// The antiderivatives of the Hard clip and the Fold (the triangle's is periodic over 4), in every lane.
template <typename V>
[[gnu::always_inline]] inline V hardAntiderivative(V u) noexcept
{
    const V a = magnitude(u);
    return a <= 1.0 ? 0.5 * u * u : a - 0.5;
}

template <typename V>
[[gnu::always_inline]] inline V foldAntiderivative(V y) noexcept
{
    const V u = y - 4.0 * nearestInteger(0.25 * y);
    const V a = magnitude(u);
    return a <= 1.0 ? 0.5 * u * u : 2.0 * a - 0.5 * u * u - 1.0;
}

// The drive's last input and its antiderivative there, lane by lane; valid is 1 once there is one.
template <typename V>
struct SegmentMemory
{
    V in, anti, valid;
};

// Hard and Fold as the mean of the shape over the segment since the last sample: the steps and corners
// they add to a signal no longer fold back as harshly. Soft (tanh) is smooth and stays as it is.
template <int Mode, typename V>
struct SegmentShape
{
    SegmentMemory<V>& h;
    double amount;

    [[gnu::always_inline]] V operator()(V x) noexcept
    {
        if constexpr (Mode != 1 && Mode != 2)
        {
            return driveShape(Mode, V {} + amount, x);
        }
        else
        {
            const V u = (1.0 + 5.0 * amount) * x;
            const V anti = Mode == 1 ? hardAntiderivative(u) : foldAntiderivative(u);
            const V step = u - h.in;
            const auto plain = (h.valid == 0.0) | (magnitude(step) < 1e-7);
            const V mid = h.valid == 0.0 ? u : 0.5 * (u + h.in);
            const V flat = Mode == 1 ? (mid < -1.0 ? V {} - 1.0 : (1.0 < mid ? V {} + 1.0 : mid)) : foldTriangle(mid);
            const V y = plain ? flat : (anti - h.anti) / (plain ? V {} + 1.0 : step);
            h.in = u;
            h.anti = anti;
            h.valid = V {} + 1.0;
            return y;
        }
    }
};

// The band-limited tables one oscillator copy reads in each lane: each shape's two neighbouring levels, and how
// far towards the fuller one. Chosen again only when a lane's increment changes.
struct TableLanes
{
    const float* start[2][2][laneCount]; // [shape][lower, upper][lane]
    Lanes size[2];
    Lanes toUpper;
};

// What a lane without a voice reads.
constexpr float silentCycle[4] {};

inline void tablesIntoLane(TableLanes& t, int l, const WaveLevels& w) noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        const int level = w.lower + k;
        t.size[k][l] = BandLimitedWave::size(level);
        for (int shape = 0; shape < 2; ++shape)
            t.start[shape][k][static_cast<std::size_t>(l)] = BandLimitedWave::table(shape, level);
    }
    t.toUpper[l] = static_cast<double>(w.toUpper);
}

inline void silentLane(TableLanes& t, int l) noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        t.size[k][l] = 1.0;
        for (int shape = 0; shape < 2; ++shape)
            t.start[shape][k][static_cast<std::size_t>(l)] = silentCycle;
    }
    t.toUpper[l] = 0.0;
}

using Int4 = int32_t __attribute__((vector_size(16)));

// Each lane's four neighbouring samples of a cycle (from sample i - 1), a register per sample.
struct Taps
{
    Lanes xm, x0, x1, x2;
};

[[gnu::always_inline]] inline Taps tapsOf(const TableLanes& tables, int shape, int k, Int4 index) noexcept
{
    Float4 row[4];
    for (std::size_t l = 0; l < laneCount; ++l)
        std::memcpy(&row[l], tables.start[shape][k][l] + index[l], sizeof(Float4));
    const Float4 low01 = __builtin_shufflevector(row[0], row[1], 0, 4, 1, 5);
    const Float4 low23 = __builtin_shufflevector(row[2], row[3], 0, 4, 1, 5);
    const Float4 high01 = __builtin_shufflevector(row[0], row[1], 2, 6, 3, 7);
    const Float4 high23 = __builtin_shufflevector(row[2], row[3], 2, 6, 3, 7);
    return { widened(__builtin_shufflevector(low01, low23, 0, 1, 4, 5)),
             widened(__builtin_shufflevector(low01, low23, 2, 3, 6, 7)),
             widened(__builtin_shufflevector(high01, high23, 0, 1, 4, 5)),
             widened(__builtin_shufflevector(high01, high23, 2, 3, 6, 7)) };
}

// Level k of the classic waveform's table shape at phases t (0 .. 1) by four-point Lagrange interpolation, each
// lane's cycle stored from index 1: the square from m 0.5 on, below that the saw's and the square's samples
// blended by m first (the interpolation is linear in them, and both tables of a level have one length).
[[gnu::always_inline]] inline Lanes readLevel(const TableLanes& tables, int k, Lanes t, double m) noexcept
{
    const Lanes size = tables.size[k];
    const Lanes position = t * size;
    Lanes whole = __builtin_convertvector(__builtin_convertvector(position, Int4), Lanes);
    const auto over = whole >= size;
    const Lanes f = over ? Lanes {} + 1.0 : position - whole;
    whole = over ? size - 1.0 : whole;
    const Int4 index = __builtin_convertvector(whole, Int4);
    Taps x = tapsOf(tables, 1, k, index);
    if (m < 0.5)
    {
        const Taps saw = tapsOf(tables, 0, k, index);
        x = { saw.xm + (x.xm - saw.xm) * 2.0 * m, saw.x0 + (x.x0 - saw.x0) * 2.0 * m,
              saw.x1 + (x.x1 - saw.x1) * 2.0 * m, saw.x2 + (x.x2 - saw.x2) * 2.0 * m };
    }
    const Lanes c1 = x.x1 - x.xm * (1.0 / 3.0) - x.x0 * 0.5 - x.x2 * (1.0 / 6.0);
    const Lanes c2 = 0.5 * (x.xm + x.x1) - x.x0;
    const Lanes c3 = (x.x2 - x.xm) * (1.0 / 6.0) + 0.5 * (x.x0 - x.x1);
    return ((c3 * f + c2) * f + c1) * f + x.x0;
}

// The classic waveform (shape m: 1 sine, 0.5 square, 0 saw) without aliasing, at phases t, in every lane.
[[gnu::always_inline]] inline Lanes bandLimitedLanes(const TableLanes& r, Lanes t, double m) noexcept
{
    if (m >= 1.0)
        return sineOfCycles(t);
    const Lanes a = readLevel(r, 0, t, m);
    const Lanes b = readLevel(r, 1, t, m);
    const Lanes tables = r.toUpper == 0.0 ? a : a + (b - a) * r.toUpper;
    if (m >= 0.5)
        return tables + (sineOfCycles(t) - tables) * (m - 0.5) * 2.0;
    return tables;
}

// While the quality changes, blended with the cheap classic waveform.
[[gnu::always_inline]] inline Lanes blendedClassic(const TableLanes& r, Lanes t, Lanes dt, double m, double share,
                                                   int n) noexcept
{
    const Lanes clean = bandLimitedLanes(r, t, m);
    if (share >= 1.0)
        return clean;
    Lanes cheap = clean;
    for (int l = 0; l < n; ++l)
        cheap[l] = classicWave(t[l], dt[l], m);
    return cheap + (clean - cheap) * share;
}

// One copy's oscillators at its phases: the classic, FM and spectral-bank forms of the product path, the
// classic waveform band-limited.
[[gnu::always_inline]] inline Lanes highCopy(const VoiceContext& c, const SpectralSample* bank, const TableLanes& r1, const TableLanes& r2,
                                             Lanes t1, Lanes dt1, Lanes t2, Lanes dt2, double m, double mix,
                                             double share, int n) noexcept
{
    const VoiceFrame& f = c.frame;
    // As FM's modulator, oscillator 2 is heard only through the carrier's phase, which no table keeps below
    // half the sample rate; a table's full-level top harmonics and their ringing only add sidebands that fold
    // back, so the modulator stays the classic waveform.
    const Lanes o2 = f.fm ? classicWave(t2, dt2, Lanes {} + m) : blendedClassic(r2, t2, dt2, m, share, n);
    const Lanes fmRadians = f.fm ? 4.0 * f.fmIndex * o2 : Lanes {};
    Lanes spectral {};
    if (f.bankMix > 0.0f)
    {
        Lanes readPhase = t1 + fmRadians / twoPi;
        Lanes whole = nearestInteger(readPhase);
        whole = whole > readPhase ? whole - 1.0 : whole;
        spectral = readSpectral(bank, readPhase - whole, dt1);
    }
    Lanes classic {};
    if (f.bankMix < 1.0f)
        classic = f.fm ? sineOfCycles((twoPi * t1 + fmRadians) * (1.0 / twoPi)) : blendedClassic(r1, t1, dt1, m, share, n);
    const Lanes o1 = f.bankMix >= 1.0f ? spectral : classic + (spectral - classic) * static_cast<double>(f.bankMix);
    return f.fm ? o1 : (1.0 - mix) * o1 + mix * o2;
}

// The filters on the signal x and the side signal s with this sample's coefficients, in every lane: m and side
// hold the voices' float memories (the stages round them to float as the voice stores them).
template <typename V>
[[gnu::always_inline]] inline void highFilters(const Params& p, V (&m)[4], V (&side)[4], bool sideOn, V& x, V& s,
                                               double drive, V g, double k) noexcept
{
    const V h = 1.0 / (1.0 + g * (k + g));
    const int select = std::clamp(p.filterSelect, 0, 6);
    if (select == 0)
    {
        const int legacy = std::clamp(p.filterMode, 0, 2);
        const SvfLanes<V> first = svfStageLanes(x, m[0], m[1], g, h, k);
        if (legacy == 0)
            x = first.lp;
        else if (legacy == 1)
            x = svfStageLanes(fastTanh((2.0 * drive + 1.0) * first.lp), m[2], m[3], g, h, k).lp;
        else
            x = first.bp;
        return;
    }
    const int type = (select - 1) / 2;
    const bool twoStages = select % 2 == 0;
    x = pick(svfStageLanes(x, m[0], m[1], g, h, k), type);
    if (twoStages)
        x = pick(svfStageLanes(x, m[2], m[3], g, h, k), type);
    // A silent side signal on silent memories stays silent.
    if (!sideOn)
        return;
    s = pick(svfStageLanes(s, side[0], side[1], g, h, k), type);
    if (twoStages)
        s = pick(svfStageLanes(s, side[2], side[3], g, h, k), type);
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

// The drive's half-bands take eight voices' lanes of floats: float's rounding noise stays far below what they
// let through, and one register holds twice the voices.
using WideLanes = float __attribute__((vector_size(32)));
constexpr std::size_t driveValues = sizeof(FourTimesOf<float>) / sizeof(float);
static_assert(sizeof(FourTimesOf<WideLanes>) == driveValues * sizeof(WideLanes),
              "the lanes hold the voice's filters as they are");

// A voice's drive memories into lane j of the registers', and back.
inline void intoLane(FourTimesOf<WideLanes>& lanes, SegmentMemory<Lanes>* segment, const HighVoiceState& h, int j) noexcept
{
    float values[driveValues];
    std::memcpy(values, &h.driveRate, sizeof values);
    auto* bytes = reinterpret_cast<unsigned char*>(&lanes);
    for (std::size_t k = 0; k < driveValues; ++k)
        std::memcpy(bytes + k * sizeof(WideLanes) + static_cast<std::size_t>(j) * sizeof(float), values + k, sizeof(float));
    SegmentMemory<Lanes>& s = segment[j / lanesOf];
    s.in[j % lanesOf] = h.driveIn;
    s.anti[j % lanesOf] = h.driveAnti;
    s.valid[j % lanesOf] = h.driveValid ? 1.0 : 0.0;
}

inline void outOfLane(const FourTimesOf<WideLanes>& lanes, const SegmentMemory<Lanes>* segment, HighVoiceState& h,
                      int j) noexcept
{
    float values[driveValues];
    const auto* bytes = reinterpret_cast<const unsigned char*>(&lanes);
    for (std::size_t k = 0; k < driveValues; ++k)
        std::memcpy(values + k, bytes + k * sizeof(WideLanes) + static_cast<std::size_t>(j) * sizeof(float), sizeof(float));
    std::memcpy(&h.driveRate, values, sizeof values);
    const SegmentMemory<Lanes>& s = segment[j / lanesOf];
    h.driveIn = s.in[j % lanesOf];
    h.driveAnti = s.anti[j % lanesOf];
    h.driveValid = s.valid[j % lanesOf] != 0.0;
}

// Two registers of doubles as one of floats, and back.
[[gnu::always_inline]] inline WideLanes narrowed(Lanes low, Lanes high) noexcept
{
    return __builtin_shufflevector(__builtin_convertvector(low, Float4), __builtin_convertvector(high, Float4), 0, 1, 2,
                                   3, 4, 5, 6, 7);
}

[[gnu::always_inline]] inline Lanes lowHalf(WideLanes x) noexcept
{
    return widened(__builtin_shufflevector(x, x, 0, 1, 2, 3));
}

[[gnu::always_inline]] inline Lanes highHalf(WideLanes x) noexcept
{
    return widened(__builtin_shufflevector(x, x, 4, 5, 6, 7));
}

// The drive's curve on the float lanes at the higher rate, computed in doubles (the antiderivatives' differences
// need them); the second half only when it holds voices.
template <int Mode, int Groups>
struct WideShape
{
    SegmentMemory<Lanes>* segment;
    double amount;

    [[gnu::always_inline]] WideLanes operator()(WideLanes y) const noexcept
    {
        const Lanes low = SegmentShape<Mode, Lanes> { segment[0], amount }(lowHalf(y));
        const Lanes high = Groups > 1 ? SegmentShape<Mode, Lanes> { segment[1], amount }(highHalf(y)) : Lanes {};
        return narrowed(low, high);
    }
};

// The voices' filter memories into lanes, and back.
inline void filterIntoLane(Lanes (&m)[4], Lanes (&side)[4], const Voice& v, int l) noexcept
{
    for (std::size_t j = 0; j < 4; ++j)
    {
        m[j][l] = static_cast<double>(v.filterState[j]);
        side[j][l] = static_cast<double>(v.sideFilterState[j]);
    }
}

inline void filterOutOfLane(const Lanes (&m)[4], const Lanes (&side)[4], Voice& v, int l) noexcept
{
    for (std::size_t j = 0; j < 4; ++j)
    {
        v.filterState[j] = static_cast<float>(m[j][l]);
        v.sideFilterState[j] = static_cast<float>(side[j][l]);
    }
}

// Up to 4 · Groups voices that sound for the same count of samples, side by side in lanes (Groups registers,
// whose chains interleave): each voice's envelopes, pitch and table choice on its own, then its oscillators,
// filters, comb and drive in its lane, and its stereo terms. The filter's g comes from each sample's own
// cutoff, envelope and modulation: no steps at the control rate. The drive runs at four times the rate because
// even Soft's tanh adds harmonics far above the signal's own, and Fold many more.
template <int Copies, int Mode, int Groups>
[[gnu::always_inline]] inline void renderGroup(Engine& e, const int* voices, int n, int count) noexcept
{
    const Params& p = e.params;
    const ChunkScratch& scratch = e.scratch;
    const double amount = driveAmount(p);
    constexpr auto registers = static_cast<std::size_t>(Groups);
    const double k = svfDamping(p.resonance);
    const bool comb = p.comb > 0.0f;
    const double sr = e.sampleRate;
    const double mix = p.mix, subLevel = p.sub, noiseLevel = p.noise;
    FourTimesOf<WideLanes> rate {};
    SegmentMemory<Lanes> segment[2] {};
    Lanes memory[registers][4] {}, sideMemory[registers][4] {}, accent[registers] {};
    Voice* lane[registers * laneCount] {};
    const double* noise[registers * laneCount] {};
    // Each copy's phases and increments and the sub's, lane by lane, and the tables each reads.
    Lanes phase1[registers][3] {}, increment1[registers][3] {}, phase2[registers][3] {}, increment2[registers][3] {};
    Lanes subPhase[registers] {}, subIncrement[registers] {};
    TableLanes tables[registers][2][3];
    const auto refresh = [&](int j) {
        Voice& v = *lane[j];
        const auto g = static_cast<std::size_t>(j / lanesOf);
        const int l = j % lanesOf;
        subIncrement[g][l] = v.subIncrement;
        for (int copy = 0; copy < Copies; ++copy)
        {
            increment1[g][copy][l] = v.osc1Increment[copy];
            increment2[g][copy][l] = v.osc2Increment[copy];
            tablesIntoLane(tables[g][0][copy], l, levelsOf(v.high, 0, copy, v.osc1Increment[copy]));
            tablesIntoLane(tables[g][1][copy], l, levelsOf(v.high, 1, copy, v.osc2Increment[copy]));
        }
    };
    for (int j = n; j < Groups * lanesOf; ++j)
        for (auto& osc : tables[j / lanesOf])
            for (TableLanes& t : osc)
                silentLane(t, j % lanesOf);
    Float4 filterLevel[registers] {}, zap[registers] {}, pitch[registers] {}, goal[registers] {}, velocity[registers] {};
    Lanes frequency[registers] {};
    int32_t counter[registers * laneCount] {};
    const float* amps[registers * laneCount] {};
    bool pending = false;
    bool sideOn = Copies > 1;
    for (int j = 0; j < Groups * lanesOf; ++j)
        amps[j] = scratch.chunkAmp[voices[j < n ? j : 0]];
    for (int j = 0; j < n; ++j)
    {
        Voice& v = e.voices[voices[j]];
        lane[j] = &v;
        const auto g = static_cast<std::size_t>(j / lanesOf);
        const int l = j % lanesOf;
        filterLevel[g][l] = v.filterEnvLevel;
        zap[g][l] = v.zap;
        pitch[g][l] = v.pitch;
        // While a stolen sound fades, it holds its pitch: the voice's note is already the new one.
        goal[g][l] = v.high.pending ? v.pitch : static_cast<float>(v.note);
        velocity[g][l] = v.velocity;
        frequency[g][l] = v.frequency;
        counter[j] = v.controlCounter;
        pending = pending || v.high.pending;
        subPhase[g][l] = v.subPhase;
        for (int copy = 0; copy < Copies; ++copy)
        {
            phase1[g][copy][l] = v.osc1Phase[copy];
            phase2[g][copy][l] = v.osc2Phase[copy];
        }
        refresh(j);
        noise[j] = e.chunkNoiseOf(voices[j]);
        intoLane(rate, segment, v.high, j);
        filterIntoLane(memory[j / lanesOf], sideMemory[j / lanesOf], v, j % lanesOf);
        accent[j / lanesOf][j % lanesOf] = 2.0 * static_cast<double>(v.accented) * static_cast<double>(p.accent);
        for (float a : v.sideFilterState)
            sideOn = sideOn || a != 0.0f;
    }
    const double toneCoefficient = 1.0 - std::exp(-1.0 / (0.001 * sr));
    // The glide's target, the same for every voice: its log2 again only when the cutoff moves.
    float toneCutoff = std::numeric_limits<float>::quiet_NaN();
    double toneLog = 0.0, settledTarget[registers] {};
    bool toneSettled[registers] {};
    for (int i = 0; i < count; ++i)
    {
        const VoiceContext& c = scratch.chunkContext[i];
        const double share = e.highShareAt(i);
        const double m = scratch.chunkShape[i];
        if (c.cutoff != toneCutoff)
        {
            toneCutoff = c.cutoff;
            toneLog = std::log2(static_cast<double>(std::max(c.cutoff, 1.0f)));
        }
        const double toneTarget = toneTargetOf(toneLog, p.macroTone);
        const double shared = 3.0 * static_cast<double>(c.frame.mod.filter);
        Lanes filtered[registers], sides[registers], levels[registers];
        // The spectral bank's sample of this sample's morph, the same in every lane.
        SpectralSample bank[laneCount] {};
        if (c.frame.bankMix > 0.0f)
            std::fill(bank, bank + laneCount, spectralSample(c.spectral, c.frame.mod.morph));
        for (int g = 0; g < Groups; ++g)
        {
            const int first = g * lanesOf, inGroup = std::min(lanesOf, n - first);
            // The envelopes, the zap and the glide in float lanes as each voice keeps them; the control update
            // and the ADSR filter envelope lane by lane.
            if (p.filterEnvMode <= 0)
                filterLevel[g] *= c.legacyDecayCoef;
            else
                for (int l = 0; l < inGroup; ++l)
                {
                    Voice& v = *lane[first + l];
                    filterLevel[g][l] = advanceEnvelope(v.filterEnv, p.filterAttack, p.filterDecay, p.filterSustain, sr);
                }
            zap[g] *= c.zapDecayCoef;
            const Float4 glided = pitch[g] + (goal[g] - pitch[g]) * c.glideCoef;
            pitch[g] = pitch[g] != goal[g] ? (glided == pitch[g] ? goal[g] : glided) : pitch[g];
            for (int l = 0; l < inGroup; ++l)
            {
                const int j = first + l;
                if ((counter[j] & (controlPeriod - 1)) == 0)
                {
                    Voice& v = *lane[j];
                    v.pitch = pitch[g][l];
                    v.zap = zap[g][l];
                    highControlUpdate(e, v, c.frame.mod);
                    refresh(j);
                    frequency[g][l] = v.frequency;
                    if (v.high.lead > 0)
                    {
                        v.subPhase = subPhase[g][l];
                        for (int copy = 0; copy < Copies; ++copy)
                        {
                            v.osc1Phase[copy] = phase1[g][copy][l];
                            v.osc2Phase[copy] = phase2[g][copy][l];
                        }
                        startLate(v, v.high.lead);
                        subPhase[g][l] = v.subPhase;
                        for (int copy = 0; copy < Copies; ++copy)
                        {
                            phase1[g][copy][l] = v.osc1Phase[copy];
                            phase2[g][copy][l] = v.osc2Phase[copy];
                        }
                    }
                }
                counter[j] = static_cast<int32_t>(static_cast<uint32_t>(counter[j]) + 1u);
            }
            const Lanes envelope = widened(filterLevel[g]);
            const Float4 amp { amps[first][i], amps[first + 1][i], amps[first + 2][i], amps[first + 3][i] };
            Lanes level = widened(amp * velocity[g]) * scratch.chunkAmpScale[i];
            if (pending)
                for (int l = 0; l < inGroup; ++l)
                {
                    HighVoiceState& hs = lane[first + l]->high;
                    if (hs.pending)
                    {
                        level[l] *= fadeGain(hs);
                        hs.fadeLeft = std::max(0, hs.fadeLeft - 1);
                    }
                }
            Lanes h[3];
            for (int j = 0; j < Copies; ++j)
            {
                h[j] = highCopy(c, bank, tables[g][0][j], tables[g][1][j], phase1[g][j], increment1[g][j], phase2[g][j],
                                increment2[g][j], m, mix, share, inGroup);
                advancePhase(phase1[g][j], increment1[g][j]);
                advancePhase(phase2[g][j], increment2[g][j]);
            }
            Lanes x = h[0], side {};
            if (Copies == 3)
            {
                x = (h[0] + h[1] + h[2]) / 3.0;
                side = (h[2] - h[0]) * 0.25 / 3.0;
            }
            x += sineOfCycles(subPhase[g]) * subLevel;
            advancePhase(subPhase[g], subIncrement[g]);
            for (int l = 0; l < inGroup; ++l)
                if (noise[first + l] != nullptr)
                    x[l] += noise[first + l][i] * noiseLevel;

            // A group whose glides have all reached the target stays there until the target moves.
            Lanes tone = Lanes {} + toneTarget;
            if (!(toneSettled[g] && settledTarget[g] == toneTarget))
            {
                bool settled = true;
                for (int l = 0; l < inGroup; ++l)
                {
                    HighVoiceState& hs = lane[first + l]->high;
                    tone[l] = glidedTone(e, hs, c.cutoff, toneCoefficient);
                    settled = settled && hs.toneOctaves[0] == toneTarget && hs.toneOctaves[1] == toneTarget;
                }
                toneSettled[g] = settled;
                settledTarget[g] = toneTarget;
            }
            const Lanes octaves = tone + static_cast<double>(p.filterEnv) * envelope + shared + accent[g];
            Lanes fc = fastExp2(octaves);
            fc = fc < 25.0 ? Lanes {} + 25.0 : (0.4 * sr < fc ? Lanes {} + 0.4 * sr : fc);
            highFilters(p, memory[g], sideMemory[g], sideOn, x, side, amount, fastTan(pi * fc / sr), k);
            if (comb)
                for (int l = 0; l < inGroup; ++l)
                {
                    Voice& v = *lane[first + l];
                    x[l] = combTap(sr, p.comb, v.combBuffer, v.combIndex, x[l], frequency[g][l]);
                }
            filtered[g] = x;
            sides[g] = side;
            levels[g] = level;
        }
        const WideLanes driven = rate.run(narrowed(filtered[0], Groups > 1 ? filtered[registers - 1] : Lanes {}),
                                          WideShape<Mode, Groups> { segment, amount });
        for (int g = 0; g < Groups; ++g)
        {
            Lanes d = g == 0 ? lowHalf(driven) : highHalf(driven);
            if (share < 1.0)
            {
                const Lanes plain = driveShape(Mode, Lanes {} + amount, filtered[g]);
                d = plain + (d - plain) * share;
            }
            const int first = g * lanesOf, inGroup = std::min(lanesOf, n - first);
            for (int l = 0; l < inGroup; ++l)
            {
                const int v = voices[first + l];
                e.scratch.chunkLeft[v][i] = (d[l] - 0.15 * sides[g][l]) * levels[g][l] * 0.17 * scratch.chunkLeftPan[i];
                e.scratch.chunkRight[v][i] = (d[l] + 0.15 * sides[g][l]) * levels[g][l] * 0.17 * scratch.chunkRightPan[i];
            }
        }
    }
    for (int j = 0; j < n; ++j)
    {
        const auto g = static_cast<std::size_t>(j / lanesOf);
        const int l = j % lanesOf;
        Voice& v = *lane[j];
        v.filterEnvLevel = filterLevel[g][l];
        v.zap = zap[g][l];
        v.pitch = pitch[g][l];
        v.controlCounter = counter[j];
        v.subPhase = subPhase[g][l];
        for (int copy = 0; copy < Copies; ++copy)
        {
            v.osc1Phase[copy] = phase1[g][copy][l];
            v.osc2Phase[copy] = phase2[g][copy][l];
        }
        outOfLane(rate, segment, lane[j]->high, j);
        filterOutOfLane(memory[j / lanesOf], sideMemory[j / lanesOf], *lane[j], j % lanesOf);
    }
}

template <int Copies, int Mode>
[[gnu::always_inline]] inline void renderAll(Engine& e, const int* sounding, int soundingCount) noexcept
{
    // Voices sounding for the same count of samples go together, eight at a time where there are that many.
    for (int n = 0; n < soundingCount;)
    {
        const int active = e.scratch.chunkActive[sounding[n]];
        int same = 1;
        while (same < 2 * lanesOf && n + same < soundingCount && e.scratch.chunkActive[sounding[n + same]] == active)
            ++same;
        if (same > lanesOf)
            renderGroup<Copies, Mode, 2>(e, sounding + n, same, active);
        else
            renderGroup<Copies, Mode, 1>(e, sounding + n, same, active);
        n += same;
    }
}

template <int Copies>
[[gnu::always_inline]] inline void renderCopies(Engine& e, const int* sounding, int soundingCount) noexcept
{
    const int32_t mode = e.params.driveMode;
    if (mode == 1)
        renderAll<Copies, 1>(e, sounding, soundingCount);
    else if (mode == 2)
        renderAll<Copies, 2>(e, sounding, soundingCount);
    else
        renderAll<Copies, 0>(e, sounding, soundingCount);
}

KV_AVX2_CLONE void renderHighVoices(Engine& e, const int* sounding, int soundingCount) noexcept
{
    if (e.params.unisonVoices > 1)
        renderCopies<3>(e, sounding, soundingCount);
    else
        renderCopies<1>(e, sounding, soundingCount);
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
