#include "Engine.h"

#include "FastMath.h"

#include <algorithm>

namespace kv
{

namespace
{
struct Saturation
{
    [[gnu::always_inline]] Double2 operator()(Double2 y) const noexcept { return fastTanh(y); }
};

// The output stage's +9 dB into tanh, at four times the sample rate: what the curve adds above half the sample
// rate is filtered out before it can fold back. While the quality changes, blended with the plain curve.
KV_AVX2_CLONE void saturateRun(Engine& e, float* left, float* right, const float* gain, int count) noexcept
{
    constexpr int block = FourTimesOf<Double2>::blockLength;
    for (int start = 0; start < count; start += block)
    {
        const int length = std::min(block, count - start);
        Double2 in[block], out[block];
        for (int k = 0; k < length; ++k)
        {
            const int at = start + k;
            in[k] = Double2 { static_cast<double>(left[at] * gain[at]), static_cast<double>(right[at] * gain[at]) }
                    * 2.818383;
            out[k] = in[k];
        }
        e.output.highRate.runBlock(out, length, Saturation {});
        for (int k = 0; k < length; ++k)
        {
            const int at = start + k;
            const double share = e.highShareAt(at);
            if (share < 1.0)
            {
                const Double2 plain = fastTanh(in[k]);
                out[k] = plain + (out[k] - plain) * share;
            }
            left[at] = static_cast<float>(out[k][0]);
            right[at] = static_cast<float>(out[k][1]);
        }
    }
}
} // namespace

void Engine::saturateHigh(float* left, float* right, const float* gain, int count) noexcept
{
    saturateRun(*this, left, right, gain, count);
}

} // namespace kv
