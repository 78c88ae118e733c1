#include "Engine.h"
#include "FastMath.h"

#include <cmath>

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
    OutputSettings s;
    s.phaserStep = p.phaserRate / sr;
    s.phaser = p.phaserMix > 0.0f;
    // 20 Hz and 20 kHz are the bypass positions, not very gentle filters.
    s.lowCutOn = p.fxLowCut > 20.0f;
    s.highCutOn = p.fxHighCut < 20000.0f;
    // The coefficients follow settings that change only between blocks.
    if (!(e.cutCoefLowHz == p.fxLowCut && e.cutCoefHighHz == p.fxHighCut && e.cutCoefRate == sr))
    {
        e.cutCoefLowHz = p.fxLowCut;
        e.cutCoefHighHz = p.fxHighCut;
        e.cutCoefRate = sr;
        e.lowCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxLowCut / sr);
        e.highCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxHighCut / sr);
    }
    s.lowCut = s.lowCutOn ? e.lowCutCoef : 0.0;
    s.highCut = s.highCutOn ? e.highCutCoef : 0.0;
    return s;
}
} // namespace

// One sample of the output stage at output gain `gain`.
[[gnu::always_inline]] inline void Engine::outputSample(const OutputSettings& s, float& left, float& right, float gain) noexcept
{
    const Params& p = params;
    const double sr = sampleRate;

    // The clock runs while the phaser is off, so switching it on starts mid-sweep.
    phaserPhase += s.phaserStep;
    if (phaserPhase >= 1.0)
        phaserPhase -= std::floor(phaserPhase);

    if (s.phaser)
    {
        left = phase(left, phaserState[0], phaserPhase, p.phaserDepth, p.phaserMix, sr);
        right = phase(right, phaserState[1], phaserPhase + 0.15, p.phaserDepth, p.phaserMix, sr);
    }

    float* channels[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float& x = *channels[ch];
        if (s.lowCutOn)
        {
            lowCutState[ch] = static_cast<float>(lowCutState[ch] + (x - lowCutState[ch]) * s.lowCut);
            x -= lowCutState[ch];
        }
        if (s.highCutOn)
        {
            highCutState[ch] = static_cast<float>(highCutState[ch] + (x - highCutState[ch]) * s.highCut);
            x = highCutState[ch];
        }
    }
    // +9 dB into a soft saturator: high gain compresses rather than clips.
    const Double2 saturated = fastTanh(Double2 { left * gain * 2.818383, right * gain * 2.818383 });
    left = static_cast<float>(saturated[0]);
    right = static_cast<float>(saturated[1]);

    widthSmooth += (p.stereoWidth - widthSmooth) * smoothing10ms;
    if (widthSmooth != 1.0f)
    {
        const float mid = (left + right) / 2.0f;
        const float side = (left - right) / 2.0f * widthSmooth;
        left = mid + side;
        right = mid - side;
    }

    // The DC memories keep the unlimited values.
    for (int ch = 0; ch < 2; ++ch)
    {
        float& x = *channels[ch];
        const float y = x - dcState[ch] + dcCoef * dcState[2 + ch];
        dcState[ch] = x;
        dcState[2 + ch] = y;
        x = limit(y);
    }
}

void Engine::processOutputStage(float& left, float& right) noexcept
{
    outputSample(outputSettings(*this), left, right, gainSmooth);
}

namespace
{
KV_AVX2_CLONE void outputRun(Engine& e, float* left, float* right, const float* gain, int count) noexcept
{
    const OutputSettings settings = outputSettings(e);
    for (int k = 0; k < count; ++k)
        e.outputSample(settings, left[k], right[k], gain[k]);
}
} // namespace

void Engine::processOutputStage(float* left, float* right, const float* gain, int count) noexcept
{
    outputRun(*this, left, right, gain, count);
}

} // namespace kv
