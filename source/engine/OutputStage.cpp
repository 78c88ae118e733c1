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

KV_AVX2_CLONE void Engine::processOutputStage(float& left, float& right) noexcept
{
    const Params& p = params;
    const double sr = sampleRate;

    // The clock runs while the phaser is off, so switching it on starts mid-sweep.
    phaserPhase += p.phaserRate / sr;
    if (phaserPhase >= 1.0)
        phaserPhase -= std::floor(phaserPhase);

    if (p.phaserMix > 0.0f)
    {
        left = phase(left, phaserState[0], phaserPhase, p.phaserDepth, p.phaserMix, sr);
        right = phase(right, phaserState[1], phaserPhase + 0.15, p.phaserDepth, p.phaserMix, sr);
    }

    // 20 Hz and 20 kHz are the bypass positions, not very gentle filters.
    const bool lowCut = p.fxLowCut > 20.0f, highCut = p.fxHighCut < 20000.0f;
    // The coefficients follow settings that change only between blocks.
    if (!(cutCoefLowHz == p.fxLowCut && cutCoefHighHz == p.fxHighCut && cutCoefRate == sr))
    {
        cutCoefLowHz = p.fxLowCut;
        cutCoefHighHz = p.fxHighCut;
        cutCoefRate = sr;
        lowCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxLowCut / sr);
        highCutCoef = 1.0 - std::exp(-2.0 * pi * p.fxHighCut / sr);
    }
    const double lowC = lowCut ? lowCutCoef : 0.0;
    const double highC = highCut ? highCutCoef : 0.0;
    float* channels[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float& x = *channels[ch];
        if (lowCut)
        {
            lowCutState[ch] = static_cast<float>(lowCutState[ch] + (x - lowCutState[ch]) * lowC);
            x -= lowCutState[ch];
        }
        if (highCut)
        {
            highCutState[ch] = static_cast<float>(highCutState[ch] + (x - highCutState[ch]) * highC);
            x = highCutState[ch];
        }
    }
    // +9 dB into a soft saturator: high gain compresses rather than clips.
    const Double2 saturated = fastTanh(Double2 { left * gainSmooth * 2.818383, right * gainSmooth * 2.818383 });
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

} // namespace kv
