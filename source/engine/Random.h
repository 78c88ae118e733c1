#pragma once

// The program's one random generator (the voices' noise, LFO 1's sample-and-hold, the melody generator)
// and its jumps ahead.

#include <cstdint>

namespace kv
{

// Xorshift32: the program's one random step.
constexpr uint32_t xorshift32(uint32_t& state) noexcept
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// The generator's state after steps more steps: the same as calling xorshift32 that many times.
uint32_t xorshift32Jump(uint32_t state, uint32_t steps) noexcept;

// Maps a generator output to -1 .. just under 1.
inline float bipolarFromRandom(uint32_t x) noexcept
{
    return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0) - 1.0);
}

// Jumps of up to 2^jumpPowers - 1 steps take one table look-up per set bit; longer ones repeat the largest.
constexpr int jumpPowers = 10;

} // namespace kv
