#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace kv
{

constexpr int32_t restStep = -128;

// One factory sequence: 16 semitone offsets from the root key, with per-step accent and slide bits.
struct Pattern
{
    const char* name;
    int32_t notes[16];
    uint16_t accentMask;
    uint16_t slideMask; // bit i: step i ties into step i + 1
};

// Row i is choice i of the arpPattern parameter; the names equal its choice names.
extern const std::array<Pattern, 8> patterns;

// Beats per step for each arpRate choice: 1/8, 1/16, 1/16 T, 1/32.
constexpr std::array<double, 4> stepLengths { 0.5, 0.25, 1.0 / 6.0, 0.125 };

inline const Pattern& patternFor(int32_t arpPattern) noexcept
{
    return patterns[static_cast<std::size_t>(std::clamp(arpPattern, 0, 7))];
}

inline double stepLength(int32_t arpRate) noexcept
{
    return stepLengths[static_cast<std::size_t>(std::clamp(arpRate, 0, 3))];
}

} // namespace kv
