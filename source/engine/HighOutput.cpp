#include "Engine.h"

#include "FastMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The half-bands' memories decay for a while after their input ends, below what a float output shows
// long before they reach +0: the rest may skip them only once every bit is clear, or a later note would
// start from other memories than the full path leaves. Scanned once per silence, not per chunk.
bool Engine::highSaturatorAtRest() noexcept
{
    static_assert(std::is_trivially_copyable_v<FourTimesOf<Double2>> && sizeof output.highRate % sizeof(uint64_t) == 0);
    if (output.highRateAtRest)
        return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&output.highRate);
    uint64_t any = 0;
    for (std::size_t at = 0; at < sizeof output.highRate; at += sizeof any)
    {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        any |= word;
    }
    output.highRateAtRest = any == 0;
    return output.highRateAtRest;
}

// High's memories, left behind when Standard took over: a return to High starts from silence and the
// glide's target, not from the sound it left (which would come back as a click, even into a rest).
void Engine::clearHighMemories() noexcept
{
    output.highRate = {};
    output.highRateAtRest = true;
    for (Voice& v : voices)
    {
        v.high.driveRate = {};
        v.high.driveValid = false;
        v.high.toneValid = false;
    }
}

} // namespace kv
