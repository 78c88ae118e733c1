#include "Engine.h"

#include "FastMath.h"

namespace kv
{

namespace
{
struct Saturation
{
    [[gnu::always_inline]] Double2 operator()(Double2 y) const noexcept { return fastTanh(y); }
};
} // namespace

// The output stage's +9 dB into tanh, at four times the sample rate: what the curve adds above half the sample
// rate is filtered out before it can fold back. While the quality changes, blended with the plain curve.
void Engine::saturateHigh(float* left, float* right, const float* gain, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        const Double2 in = Double2 { static_cast<double>(left[k] * gain[k]), static_cast<double>(right[k] * gain[k]) }
                           * 2.818383;
        Double2 out = output.highRate.run(in, Saturation {});
        const double share = highShareAt(k);
        if (share < 1.0)
        {
            const Double2 plain = fastTanh(in);
            out = plain + (out - plain) * share;
        }
        left[k] = static_cast<float>(out[0]);
        right[k] = static_cast<float>(out[1]);
    }
}

} // namespace kv
