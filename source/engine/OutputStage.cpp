#include "Engine.h"
#include "FastMath.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv
{

namespace
{
constexpr double pi = 3.141592653589793;

[[gnu::always_inline]] inline float phase(float x, float (&state)[4], double phi, float depth, float mix,
                                          double sampleRate) noexcept
{
    const double fc = (400.0 * sineOfCycles(phi) + 450.0) * depth + 300.0;
    const float t = static_cast<float>(tanOfSmall(pi * fc / sampleRate));
    const float a = (t - 1.0f) / (t + 1.0f);
    float y = x;
    for (float& s : state)
    {
        const float in = y;
        y = a * in + s;
        s = in - a * y;
    }
    return (1.0f - mix) * x + mix * y;
}

// NaN is the one input a clamp lets through; it would reach the host, so it becomes silence.
float limit(float x) noexcept
{
    if (!(x == x))
        return 0.0f;
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}
} // namespace

// What the output stage takes from settings that change only between blocks, found once per run.
struct OutputSettings
{
    double phaserStep = 0.0, lowCut = 0.0, highCut = 0.0;
    bool phaser = false, lowCutOn = false, highCutOn = false;
};

namespace
{
OutputSettings outputSettings(Engine& e) noexcept
{
    const Params& p = e.params;
    const double sr = e.sampleRate;
    OutputSettings s {};
    s.phaserStep = p.phaserRate / sr;
    s.phaser = p.phaserMix > 0.0f;
    // 20 Hz and 20 kHz are the bypass positions, not very gentle filters.
    s.lowCutOn = p.fxLowCut > 20.0f;
    s.highCutOn = p.fxHighCut < 20000.0f;
    // The coefficients follow settings that change only between blocks.
    if (!(e.coefs.cutCoefLowHz == p.fxLowCut && e.coefs.cutCoefHighHz == p.fxHighCut && e.coefs.cutCoefRate == sr))
    {
        e.coefs.cutCoefLowHz = p.fxLowCut;
        e.coefs.cutCoefHighHz = p.fxHighCut;
        e.coefs.cutCoefRate = sr;
        e.coefs.lowCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxLowCut / sr);
        e.coefs.highCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxHighCut / sr);
    }
    s.lowCut = s.lowCutOn ? e.coefs.lowCutCoef : 0.0;
    s.highCut = s.highCutOn ? e.coefs.highCutCoef : 0.0;
    return s;
}
} // namespace

namespace
{
// Whether the run is +0 with every memory of the stage at +0 and the settings that touch them finite and in
// range, so that every sample comes out +0 and the memories stay as they are.
// silentOutput for a run known to be +0.
bool silentOutputOfSilence(Engine& e, const OutputSettings& s, const float* gain, int count) noexcept
{
    const Params& p = e.params;
    if (!(allPositiveZero(&e.rack.phaserState[0][0], 8) && allPositiveZero(e.output.lowCutState, 2)
          && allPositiveZero(e.output.highCutState, 2) && allPositiveZero(e.output.dcState, 4)))
        return false;
    if (e.highPath() && !e.highSaturatorAtRest())
        return false;
    if (s.phaser && !(p.phaserDepth >= 0.0f && p.phaserDepth <= 1.0f && finiteValue(p.phaserMix)))
        return false;
    if (!(finiteValue(s.lowCut) && finiteValue(s.highCut) && finiteValue(e.output.widthSmooth) && finiteValue(p.stereoWidth)
          && finiteValue(e.coefs.smoothing10ms) && finiteValue(e.coefs.dcCoef)))
        return false;
    // Every gain finite and at +0 or above (a negative one turns +0 into -0): bits below those of +inf.
    uint32_t outside = 0;
    for (int k = 0; k < count; ++k)
    {
        uint32_t bits;
        std::memcpy(&bits, gain + k, sizeof bits);
        outside |= (bits + 0x00800000u) | bits;
    }
    return (outside & 0x80000000u) == 0;
}

bool silentOutput(Engine& e, const OutputSettings& s, const float* left, const float* right, const float* gain,
                  int count) noexcept
{
    return allPositiveZero(left, count) && allPositiveZero(right, count) && silentOutputOfSilence(e, s, gain, count);
}

// The output stage over count samples (1 .. renderChunk), each at its own output gain: the phaser and cuts
// sample by sample, the saturator four samples at a time, then width, DC blocking and the limit.
[[gnu::always_inline]] inline void outputStages(Engine& e, const OutputSettings& s, float* left, float* right,
                                                const float* gain, int count) noexcept
{
    const Params& p = e.params;
    const double sr = e.sampleRate;

    if (e.restShortcuts && silentOutput(e, s, left, right, gain, count))
    {
        // +0 in, every memory at +0: every stage gives +0 and keeps its memories, so only the phaser clock
        // and the width smoother move, exactly as they would.
        double phase = e.rack.phaserPhase;
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k)
        {
            phase += s.phaserStep;
            if (phase >= 1.0)
                phase -= std::floor(phase);
        }
        e.rack.phaserPhase = phase;
        modulation::smoothRun(e.output.widthSmooth, p.stereoWidth, e.coefs.smoothing10ms, count);
        return;
    }

    for (int k = 0; k < count; ++k)
    {
        // The clock runs while the phaser is off, so switching it on starts mid-sweep.
        e.rack.phaserPhase += s.phaserStep;
        if (e.rack.phaserPhase >= 1.0)
            e.rack.phaserPhase -= std::floor(e.rack.phaserPhase);

        if (s.phaser)
        {
            left[k] = phase(left[k], e.rack.phaserState[0], e.rack.phaserPhase, p.phaserDepth, p.phaserMix, sr);
            right[k] = phase(right[k], e.rack.phaserState[1], e.rack.phaserPhase + 0.15, p.phaserDepth, p.phaserMix, sr);
        }

        float* channels[2] = { &left[k], &right[k] };
        for (int ch = 0; ch < 2; ++ch)
        {
            float& x = *channels[ch];
            if (s.lowCutOn)
            {
                e.output.lowCutState[ch] =
                    static_cast<float>(e.output.lowCutState[ch] + (x - e.output.lowCutState[ch]) * s.lowCut);
                x -= e.output.lowCutState[ch];
            }
            if (s.highCutOn)
            {
                e.output.highCutState[ch] =
                    static_cast<float>(e.output.highCutState[ch] + (x - e.output.highCutState[ch]) * s.highCut);
                x = e.output.highCutState[ch];
            }
        }
    }

    // +9 dB into a soft saturator: high gain compresses rather than clips. The level times the gain is a
    // float product, as in one sample.
    int k = 0;
    if (e.highPath())
    {
        e.saturateHigh(left, right, gain, count);
        e.output.highRateAtRest = false;
        k = count;
    }
    for (; k + 4 <= count; k += 4)
    {
        const Float4 g = loadFloats(gain + k);
        const Double4 l = widened(loadFloats(left + k) * g) * 2.818383;
        const Double4 r = widened(loadFloats(right + k) * g) * 2.818383;
        const Float4 saturatedL = __builtin_convertvector(fastTanh(l), Float4);
        const Float4 saturatedR = __builtin_convertvector(fastTanh(r), Float4);
        std::memcpy(left + k, &saturatedL, sizeof saturatedL);
        std::memcpy(right + k, &saturatedR, sizeof saturatedR);
    }
    for (; k < count; ++k)
    {
        const Double2 saturated = fastTanh(Double2 { left[k] * gain[k] * 2.818383, right[k] * gain[k] * 2.818383 });
        left[k] = static_cast<float>(saturated[0]);
        right[k] = static_cast<float>(saturated[1]);
    }

    // The memories stay in locals through the run: the stores to the output would otherwise reload them.
    float width = e.output.widthSmooth;
    float dc[4] = { e.output.dcState[0], e.output.dcState[1], e.output.dcState[2], e.output.dcState[3] };
    const float widthTarget = p.stereoWidth, widthCoef = e.coefs.smoothing10ms, dcCoef = e.coefs.dcCoef;
    for (k = 0; k < count; ++k)
    {
        modulation::smooth(width, widthTarget, widthCoef);
        if (width != 1.0f)
        {
            const float mid = (left[k] + right[k]) / 2.0f;
            const float side = (left[k] - right[k]) / 2.0f * width;
            left[k] = mid + side;
            right[k] = mid - side;
        }

        // The DC memories keep the unlimited values.
        const float yL = left[k] - dc[0] + dcCoef * dc[2];
        const float yR = right[k] - dc[1] + dcCoef * dc[3];
        dc[0] = left[k];
        dc[1] = right[k];
        dc[2] = yL;
        dc[3] = yR;
        left[k] = limit(yL);
        right[k] = limit(yR);
    }
    e.output.widthSmooth = width;
    std::copy(std::begin(dc), std::end(dc), std::begin(e.output.dcState));
}

KV_AVX2_CLONE void outputRun(Engine& e, float* left, float* right, const float* gain, int count) noexcept
{
    // The settings hold through a longer run of silence; the stages take it a chunk at a time.
    const OutputSettings s = outputSettings(e);
    for (int done = 0; done < count; done += renderChunk)
        outputStages(e, s, left + done, right + done, gain + done, std::min(count - done, renderChunk));
}
} // namespace

void Engine::processOutputStage(float* left, float* right, const float* gain, int count) noexcept
{
    outputRun(*this, left, right, gain, count);
}

// The short path of outputStages, decided once for the run: +0 in and +0 memories stay so piece after piece,
// and the gains are checked over the whole run. The width smoother moves here, the phaser clock is left
// to the caller.
bool Engine::restOutputStage(const float* gain, int count, RestClocks& clocks) noexcept
{
    if (!restShortcuts)
        return false;
    const OutputSettings s = outputSettings(*this);
    if (!silentOutputOfSilence(*this, s, gain, count))
        return false;
    clocks.phaserStep = s.phaserStep;
    modulation::smoothRun(output.widthSmooth, params.stereoWidth, coefs.smoothing10ms, count);
    return true;
}

} // namespace kv
