#include "Engine.h"

#include "FastMath.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The half-bands' memories decay for a while after their input ends, below what a float output shows
// long before they reach +0: the rest may skip them only once every bit is clear, or a later note would
// start from other memories than the full path leaves. Scanned once per silence, not per chunk.
bool Engine::highSaturatorAtRest() noexcept
{
    static_assert(std::is_trivially_copyable_v<FourTimes> && sizeof output.highRate % sizeof(uint64_t) == 0);
    if (output.highRateAtRest)
        return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(output.highRate);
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
    for (FourTimes& rate : output.highRate)
        rate = {};
    output.highRateAtRest = true;
    for (Voice& v : voices)
    {
        v.high.driveRate = {};
        v.high.driveValid = false;
        v.high.toneValid = false;
    }
}

} // namespace kv
