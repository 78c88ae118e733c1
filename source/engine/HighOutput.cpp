#include "Engine.h"

#include "FastMath.h"

namespace kv
{

// The output stage's +9 dB into tanh, at four times the sample rate: what the curve adds above half the sample
// rate is filtered out before it can fold back. While the quality changes, blended with the plain curve.
void Engine::saturateHigh(float* left, float* right, const float* gain, int count) noexcept
{
    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = channels[ch];
        FourTimes& rate = output.highRate[ch];
        for (int k = 0; k < count; ++k)
        {
            const double in = static_cast<double>(x[k] * gain[k]) * 2.818383;
            const double clean = rate.run(in, [](double y) { return fastTanh(y); });
            const double share = highShareAt(k);
            x[k] = static_cast<float>(share >= 1.0 ? clean : fastTanh(in) + (clean - fastTanh(in)) * share);
        }
    }
}

} // namespace kv
