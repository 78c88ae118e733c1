#include "Engine.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Whether the count values written from start on, wrapping at the line's end, were all +0.
bool wroteSilence(const std::vector<float>& line, uint64_t start, int count) noexcept
{
    const uint64_t n = line.size();
    const int first = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), n - start));
    return allPositiveZero(line.data() + start, first) && allPositiveZero(line.data(), count - first);
}

// A line's quiet count after a run that wrote count values from start on.
uint64_t quietAfter(uint64_t quiet, const std::vector<float>& line, uint64_t start, int count) noexcept
{
    return wroteSilence(line, start, count) ? quiet + static_cast<uint64_t>(count) : 0;
}

// Silence into a line of +0 writes +0 and reads +0; so do one-pole memories at +0 with a finite coefficient.
bool silentLine(uint64_t quiet, const std::vector<float>& line) noexcept
{
    return quiet >= line.size();
}

bool silentMemories(const float* state, int count) noexcept
{
    return allPositiveZero(state, count);
}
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
    RackSettings s {};
    s.chorus = e.rack.chorusLines[0].size() != 0 && e.rack.chorusLines[1].size() != 0;
    if (s.chorus)
    {
        s.chorusSize = std::min(e.rack.chorusLines[0].size(), e.rack.chorusLines[1].size());
        s.chorusStep = p.chorusRate / sr;
        s.chorusMix = std::clamp(p.chorus + 0.3 * p.macroSpace, 0.0, 0.7);
        s.chorusDepth = p.chorusDepth * 0.004;
    }
    s.rest = e.rack.echoLines[0].size() != 0 && e.rack.echoLines[1].size() != 0 && e.rack.roomLines[0].size() != 0
             && e.rack.roomLines[1].size() != 0;
    if (!s.rest)
        return s;

    double d = p.delaySync != 0 ? 60.0 * sr / e.clock.tempo * echoBeats[std::clamp(p.delayDivision, 0, 5)]
                                : p.delayMs * sr * 0.001;
    const double longest = 1.9 * sr;
    if (!(d > 1.0)) // a NaN tempo lands here too
        d = 1.0;
    else if (d > longest)
        d = longest;
    s.echoDelayL = static_cast<uint64_t>(d);
    s.echoDelayR = std::min(s.echoDelayL + static_cast<uint64_t>(0.009 * sr), e.rack.echoLines[1].size() - 1);
    s.echoMix = std::clamp(p.delay + 0.3 * p.macroSpace, 0.0, 0.65);
    s.roomMix = std::clamp(p.space + 0.3 * p.macroSpace, 0.0, 0.65);

    s.diffuse = p.roomMode == 1;
    for (const auto& line : e.rack.diffuseLines)
        s.diffuse = s.diffuse && line.size() != 0;
    for (int k = 0; k < 4; ++k)
        s.diffuseDelay[k] = (0.039 + 0.013 * k) * sr * p.roomSize;
    return s;
}
} // namespace

namespace
{
// The rack's stages share no state, so a run can take them one after another, each over the whole run;
// one sample is the run of one. Each stage takes count samples of left and right.

// Returns true when it took the short path, leaving the run as it was.
[[gnu::always_inline]] inline bool chorusStage(Engine& e, const RackSettings& s, float* left, float* right, int count,
                                              bool silent) noexcept
{
    auto& lineL = e.rack.chorusLines[0];
    auto& lineR = e.rack.chorusLines[1];
    const uint64_t n = s.chorusSize;
    const uint64_t start = wrapIndex(e.rack.chorusIndex, n);
    // Silence into silent lines: only the clock and the index move (a read of +0 adds nothing).
    if (silent && lineL.size() == n && lineR.size() == n && silentLine(e.rack.chorusQuiet, lineL)
        && finiteValue(s.chorusMix))
    {
        double phase = e.rack.chorusPhase;
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k)
            phase = wrapPhase(phase + s.chorusStep);
        e.rack.chorusPhase = phase;
        e.rack.chorusIndex = wrapIndex(start + static_cast<uint64_t>(count), n);
        e.rack.chorusQuiet += static_cast<uint64_t>(count);
        return true;
    }
    for (int k = 0; k < count; ++k)
    {
        const uint64_t w = wrapIndex(e.rack.chorusIndex, n);
        lineL[w] = left[k];
        lineR[w] = right[k];

        e.rack.chorusPhase = wrapPhase(e.rack.chorusPhase + s.chorusStep);
        // A silent chorus still keeps its line and phase running; only the reads are skipped.
        if (s.chorusMix > 0.0)
        {
            const double delayL = (0.014 + sineOfCycles(e.rack.chorusPhase) * s.chorusDepth) * e.sampleRate;
            const double delayR = (0.017 + sineOfCycles(e.rack.chorusPhase + 0.25) * s.chorusDepth) * e.sampleRate;
            left[k] = static_cast<float>(left[k] + s.chorusMix * readInterpolated(lineL, w, delayL));
            right[k] = static_cast<float>(right[k] + s.chorusMix * readInterpolated(lineR, w, delayR));
        }
        e.rack.chorusIndex = wrapIndex(w + 1, n);
    }
    // Sound in is taken to leave sound in the lines: counting from zero again is never wrong.
    e.rack.chorusQuiet = silent && lineL.size() == n && lineR.size() == n && wroteSilence(lineR, start, count)
                        ? quietAfter(e.rack.chorusQuiet, lineL, start, count)
                        : 0;
    return false;
}

// Echo: cross-fed, so every repeat changes side.
[[gnu::always_inline]] inline void echoSample(Engine& e, const RackSettings& s, float& left, float& right, uint64_t w,
                                              uint64_t tapIndexL, uint64_t tapIndexR, uint64_t writeIndexR) noexcept
{
    const Params& p = e.params;
    const float tapL = e.rack.echoLines[0][tapIndexL];
    const float tapR = e.rack.echoLines[1][tapIndexR];
    const float eL = damp(e.rack.echoDampState[0], tapL, p.delayDamp);
    const float eR = damp(e.rack.echoDampState[1], tapR, p.delayDamp);

    e.rack.echoLines[0][w] = left + p.delayFeedback * eR;
    e.rack.echoLines[1][writeIndexR] = right + p.delayFeedback * eL;

    left = static_cast<float>(left + s.echoMix * eL);
    right = static_cast<float>(right + s.echoMix * eR);
}

[[gnu::always_inline]] inline void echoRun(Engine& e, const RackSettings& s, float* left, float* right, int count) noexcept
{
    const uint64_t nL = e.rack.echoLines[0].size();
    const uint64_t nR = e.rack.echoLines[1].size();
    const uint64_t w = wrapIndex(e.rack.echoIndex, nL);
    const uint64_t tapL = wrapIndex(w + nL - s.echoDelayL, nL);
    const uint64_t tapR = wrapIndex(w + nR - s.echoDelayR, nR);
    const uint64_t writeR = wrapIndex(w, nR);
    const uint64_t span = static_cast<uint64_t>(count);
    // Away from the ends of the lines every index just moves on by one.
    if (w + span <= nL && tapL + span <= nL && tapR + span <= nR && writeR + span <= nR)
    {
        for (uint64_t k = 0; k < span; ++k)
            echoSample(e, s, left[k], right[k], w + k, tapL + k, tapR + k, writeR + k);
        e.rack.echoIndex = wrapIndex(w + span, nL);
        return;
    }
    for (int k = 0; k < count; ++k)
    {
        const uint64_t at = wrapIndex(e.rack.echoIndex, nL);
        echoSample(e, s, left[k], right[k], at, wrapIndex(at + nL - s.echoDelayL, nL), wrapIndex(at + nR - s.echoDelayR, nR),
                   wrapIndex(at, nR));
        e.rack.echoIndex = wrapIndex(at + 1, nL);
    }
}

[[gnu::always_inline]] inline bool echoStage(Engine& e, const RackSettings& s, float* left, float* right, int count,
                                             bool silent) noexcept
{
    const Params& p = e.params;
    const auto& lineL = e.rack.echoLines[0];
    const auto& lineR = e.rack.echoLines[1];
    const uint64_t n = lineL.size();
    const uint64_t start = wrapIndex(e.rack.echoIndex, n);
    const bool paired = lineR.size() == n; // both lines written at the same index
    if (silent && paired && silentLine(e.rack.echoQuiet, lineL) && silentMemories(e.rack.echoDampState, 2)
        && finiteValue(p.delayDamp) && finiteValue(p.delayFeedback) && finiteValue(s.echoMix))
    {
        e.rack.echoIndex = wrapIndex(start + static_cast<uint64_t>(count), n);
        e.rack.echoQuiet += static_cast<uint64_t>(count);
        return true;
    }
    echoRun(e, s, left, right, count);
    e.rack.echoQuiet =
        silent && paired && wroteSilence(lineR, start, count) ? quietAfter(e.rack.echoQuiet, lineL, start, count) : 0;
    return false;
}

// Cave lines run in both room modes, so switching back to Cave finds a live tail. Each line is read
// where it is written, one line length back, so a run shorter than a line reads only older samples: the
// damped taps come first, then the saturated feedback four samples at a time.
[[gnu::always_inline]] inline void caveRun(Engine& e, const float* left, const float* right, float* tapsL, float* tapsR,
                                           int count) noexcept
{
    const Params& p = e.params;
    auto& lineL = e.rack.roomLines[0];
    auto& lineR = e.rack.roomLines[1];
    const uint64_t nL = lineL.size(), nR = lineR.size();
    const uint64_t iL = wrapIndex(e.rack.roomIndex[0], nL);
    const uint64_t iR = wrapIndex(e.rack.roomIndex[1], nR);
    const uint64_t span = static_cast<uint64_t>(count);
    if (!(iL + span <= nL && iR + span <= nR))
    {
        for (int k = 0; k < count; ++k)
        {
            const uint64_t atL = wrapIndex(e.rack.roomIndex[0], nL);
            const uint64_t atR = wrapIndex(e.rack.roomIndex[1], nR);
            const float rL = damp(e.rack.roomDampState[0], lineL[atL], p.roomDamp);
            const float rR = damp(e.rack.roomDampState[1], lineR[atR], p.roomDamp);
            const Double2 fed = fastTanh(Double2 { p.roomDecay * rR + left[k], p.roomDecay * rL + right[k] });
            lineL[atL] = static_cast<float>(fed[0]);
            lineR[atR] = static_cast<float>(fed[1]);
            e.rack.roomIndex[0] = wrapIndex(atL + 1, nL);
            e.rack.roomIndex[1] = wrapIndex(atR + 1, nR);
            tapsL[k] = rL;
            tapsR[k] = rR;
        }
        return;
    }

    float* const readL = lineL.data() + iL;
    float* const readR = lineR.data() + iR;
    for (int k = 0; k < count; ++k)
    {
        tapsL[k] = damp(e.rack.roomDampState[0], readL[k], p.roomDamp);
        tapsR[k] = damp(e.rack.roomDampState[1], readR[k], p.roomDamp);
    }
    const float decay = p.roomDecay;
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        // In float, as one sample does it, then saturated in double.
        const Float4 inL = decay * loadFloats(tapsR + k) + loadFloats(left + k);
        const Float4 inR = decay * loadFloats(tapsL + k) + loadFloats(right + k);
        const Float4 fedL = __builtin_convertvector(fastTanh(widened(inL)), Float4);
        const Float4 fedR = __builtin_convertvector(fastTanh(widened(inR)), Float4);
        std::memcpy(readL + k, &fedL, sizeof fedL);
        std::memcpy(readR + k, &fedR, sizeof fedR);
    }
    for (; k < count; ++k)
    {
        const Double2 fed = fastTanh(Double2 { decay * tapsR[k] + left[k], decay * tapsL[k] + right[k] });
        readL[k] = static_cast<float>(fed[0]);
        readR[k] = static_cast<float>(fed[1]);
    }
    e.rack.roomIndex[0] = wrapIndex(iL + span, nL);
    e.rack.roomIndex[1] = wrapIndex(iR + span, nR);
}

// Returns false when the taps are all +0 and were not written out.
[[gnu::always_inline]] inline bool caveStage(Engine& e, const float* left, const float* right, float* tapsL, float* tapsR,
                                             int count, bool silent) noexcept
{
    const Params& p = e.params;
    const auto& lineL = e.rack.roomLines[0];
    const auto& lineR = e.rack.roomLines[1];
    const uint64_t startL = wrapIndex(e.rack.roomIndex[0], lineL.size());
    const uint64_t startR = wrapIndex(e.rack.roomIndex[1], lineR.size());
    if (silent && silentLine(e.rack.caveQuiet[0], lineL) && silentLine(e.rack.caveQuiet[1], lineR)
        && silentMemories(e.rack.roomDampState, 2) && finiteValue(p.roomDamp) && finiteValue(p.roomDecay))
    {
        e.rack.roomIndex[0] = wrapIndex(startL + static_cast<uint64_t>(count), lineL.size());
        e.rack.roomIndex[1] = wrapIndex(startR + static_cast<uint64_t>(count), lineR.size());
        e.rack.caveQuiet[0] += static_cast<uint64_t>(count);
        e.rack.caveQuiet[1] += static_cast<uint64_t>(count);
        return false;
    }
    caveRun(e, left, right, tapsL, tapsR, count);
    e.rack.caveQuiet[0] = silent ? quietAfter(e.rack.caveQuiet[0], lineL, startL, count) : 0;
    e.rack.caveQuiet[1] = silent ? quietAfter(e.rack.caveQuiet[1], lineR, startR, count) : 0;
    return true;
}

[[gnu::always_inline]] inline void diffuseRun(Engine& e, const RackSettings& s, float* left, float* right, int count) noexcept
{
    const Params& p = e.params;
    for (int i = 0; i < count; ++i)
    {
        float taps[4];
        for (int k = 0; k < 4; ++k)
        {
            const auto& line = e.rack.diffuseLines[k];
            const uint64_t w = wrapIndex(e.rack.diffuseIndex[k], line.size());
            const double tap = readInterpolated(line, w, s.diffuseDelay[k]);
            e.rack.diffuseDampState[k] = static_cast<float>(e.rack.diffuseDampState[k]
                                                            + (tap - e.rack.diffuseDampState[k]) * (1.0f - p.roomDamp));
            taps[k] = e.rack.diffuseDampState[k];
        }

        // Feedback through half of all-ones minus the identity.
        const double half = 0.5 * (taps[0] + taps[1] + taps[2] + taps[3]);
        const Double2 fedFirst = fastTanh(Double2 { (half - taps[0]) * p.roomDecay + 0.5 * left[i],
                                                    (half - taps[1]) * p.roomDecay + 0.5 * right[i] });
        const Double2 fedSecond = fastTanh(Double2 { (half - taps[2]) * p.roomDecay + 0.5 * left[i],
                                                     (half - taps[3]) * p.roomDecay + 0.5 * right[i] });
        const double fed[4] = { fedFirst[0], fedFirst[1], fedSecond[0], fedSecond[1] };
        for (int k = 0; k < 4; ++k)
        {
            auto& line = e.rack.diffuseLines[k];
            const uint64_t w = wrapIndex(e.rack.diffuseIndex[k], line.size());
            line[w] = static_cast<float>(fed[k]);
            e.rack.diffuseIndex[k] = wrapIndex(w + 1, line.size());
        }

        left[i] = static_cast<float>(left[i] + (taps[0] + taps[2]) * s.roomMix * 0.7);
        right[i] = static_cast<float>(right[i] + (taps[1] + taps[3]) * s.roomMix * 0.7);
    }
}

[[gnu::always_inline]] inline void diffuseStage(Engine& e, const RackSettings& s, float* left, float* right, int count,
                                                bool silent) noexcept
{
    const Params& p = e.params;
    uint64_t start[4];
    bool quiet = silent && silentMemories(e.rack.diffuseDampState, 4) && finiteValue(p.roomDamp) && finiteValue(p.roomDecay)
                 && finiteValue(s.roomMix);
    for (int k = 0; k < 4; ++k)
    {
        start[k] = wrapIndex(e.rack.diffuseIndex[k], e.rack.diffuseLines[k].size());
        quiet = quiet && silentLine(e.rack.diffuseQuiet[k], e.rack.diffuseLines[k]);
    }
    if (quiet)
    {
        for (int k = 0; k < 4; ++k)
        {
            e.rack.diffuseIndex[k] = wrapIndex(start[k] + static_cast<uint64_t>(count), e.rack.diffuseLines[k].size());
            e.rack.diffuseQuiet[k] += static_cast<uint64_t>(count);
        }
        return;
    }
    diffuseRun(e, s, left, right, count);
    for (int k = 0; k < 4; ++k)
        e.rack.diffuseQuiet[k] = silent ? quietAfter(e.rack.diffuseQuiet[k], e.rack.diffuseLines[k], start[k], count) : 0;
}

// count samples (1 .. renderChunk) of the rack, stage by stage.
// A stage whose lines and memories hold only +0 and that gets only +0 gives +0 and keeps them so: it only
// moves its clock and indices on, as the full stage would.
[[gnu::always_inline]] inline void rackStages(Engine& e, const RackSettings& s, float* left, float* right, int count) noexcept
{
    bool silent = e.restShortcuts && allPositiveZero(left, count) && allPositiveZero(right, count);
    // A short path leaves the run as it was; after a full one, a silent run may no longer be.
    if (s.chorus && !chorusStage(e, s, left, right, count, silent))
        silent = silent && allPositiveZero(left, count) && allPositiveZero(right, count);
    if (!s.rest)
        return;
    if (!echoStage(e, s, left, right, count, silent))
        silent = silent && allPositiveZero(left, count) && allPositiveZero(right, count);

    float tapsL[renderChunk], tapsR[renderChunk];
    const bool taps = caveStage(e, left, right, tapsL, tapsR, count, silent);
    if (e.params.roomMode != 1)
    {
        if (!taps && finiteValue(s.roomMix)) // + mix · (+0) changes nothing
            return;
        if (!taps)
        {
            std::fill(tapsL, tapsL + count, 0.0f);
            std::fill(tapsR, tapsR + count, 0.0f);
        }
        for (int k = 0; k < count; ++k)
        {
            left[k] = static_cast<float>(left[k] + s.roomMix * tapsL[k]);
            right[k] = static_cast<float>(right[k] + s.roomMix * tapsR[k]);
        }
        return;
    }
    if (s.diffuse)
        diffuseStage(e, s, left, right, count, silent);
}

KV_AVX2_CLONE void rackRun(Engine& e, float* left, float* right, int count) noexcept
{
    // The settings hold through a longer run of silence; the stages take it a chunk at a time.
    const RackSettings s = rackSettings(e);
    for (int done = 0; done < count; done += renderChunk)
        rackStages(e, s, left + done, right + done, std::min(count - done, renderChunk));
}
} // namespace

void Engine::processEffects(float* left, float* right, int count) noexcept
{
    rackRun(*this, left, right, count);
}

// Each stage's short path, decided once for the run: every stage that would take it for the run's first
// piece takes it for every piece (+0 out of a short path is +0 into the next stage, its counts only grow),
// so the indices and counts move as rackRun would move them piece by piece, and only the chorus clock is
// left to the caller.
bool Engine::restEffects(int count, RestClocks& clocks) noexcept
{
    if (!restShortcuts)
        return false;
    const Params& p = params;
    const RackSettings s = rackSettings(*this);
    auto& chorusL = rack.chorusLines[0];
    auto& chorusR = rack.chorusLines[1];
    if (s.chorus
        && !(chorusL.size() == s.chorusSize && chorusR.size() == s.chorusSize && silentLine(rack.chorusQuiet, chorusL)
             && finiteValue(s.chorusMix)))
        return false;
    if (s.rest)
    {
        const auto& echoL = rack.echoLines[0];
        if (!(rack.echoLines[1].size() == echoL.size() && silentLine(rack.echoQuiet, echoL)
              && silentMemories(rack.echoDampState, 2) && finiteValue(p.delayDamp) && finiteValue(p.delayFeedback)
              && finiteValue(s.echoMix)))
            return false;
        if (!(silentLine(rack.caveQuiet[0], rack.roomLines[0]) && silentLine(rack.caveQuiet[1], rack.roomLines[1])
              && silentMemories(rack.roomDampState, 2) && finiteValue(p.roomDamp) && finiteValue(p.roomDecay)))
            return false;
        if (p.roomMode != 1 && !finiteValue(s.roomMix))
            return false;
        if (p.roomMode == 1 && s.diffuse)
        {
            bool quiet = silentMemories(rack.diffuseDampState, 4) && finiteValue(s.roomMix);
            for (int k = 0; k < 4; ++k)
                quiet = quiet && silentLine(rack.diffuseQuiet[k], rack.diffuseLines[k]);
            if (!quiet)
                return false;
        }
    }

    const auto run = static_cast<uint64_t>(count);
    clocks.chorus = s.chorus;
    clocks.chorusStep = s.chorusStep;
    if (s.chorus)
    {
        rack.chorusIndex = wrapIndex(wrapIndex(rack.chorusIndex, s.chorusSize) + run, s.chorusSize);
        rack.chorusQuiet += run;
    }
    if (!s.rest)
        return true;
    const uint64_t echoSize = rack.echoLines[0].size();
    rack.echoIndex = wrapIndex(wrapIndex(rack.echoIndex, echoSize) + run, echoSize);
    rack.echoQuiet += run;
    for (int ch = 0; ch < 2; ++ch)
    {
        const uint64_t n = rack.roomLines[ch].size();
        rack.roomIndex[ch] = wrapIndex(wrapIndex(rack.roomIndex[ch], n) + run, n);
        rack.caveQuiet[ch] += run;
    }
    if (p.roomMode == 1 && s.diffuse)
    {
        for (int k = 0; k < 4; ++k)
        {
            const uint64_t n = rack.diffuseLines[k].size();
            rack.diffuseIndex[k] = wrapIndex(wrapIndex(rack.diffuseIndex[k], n) + run, n);
            rack.diffuseQuiet[k] += run;
        }
    }
    return true;
}

} // namespace kv
