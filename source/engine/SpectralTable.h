#pragma once

#include <cstdint>

namespace kv
{

struct SpectralTable
{
    static constexpr int32_t harmonics[5] = { 32, 16, 8, 4, 1 };
    static constexpr int families = 4, frames = 6, levels = 5, levelSize = 1025;
    static constexpr int familySize = frames * levels * levelSize;

    // Family clamp(index, 0, 3), laid out [frame][level][sample]. Builds every family once per process.
    static const float* data(int family);
};

} // namespace kv

namespace kv
{
struct Engine;

// Oscillator 1's spectral value at read phase p (0..1) for a copy with increment dt.
inline float readSpectral(const Engine& engine, double phase, double dt, float morphMod) noexcept
{
    (void) engine;
    (void) phase;
    (void) dt;
    (void) morphMod;
    return 0.0f;
}
} // namespace kv
