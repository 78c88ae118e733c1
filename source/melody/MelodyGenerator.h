#pragma once

#include "Melody.h"

#include <array>
#include <cstdint>

namespace kv
{

// Chord-root scale degree of each quarter of the phrase, one row per progression.
constexpr std::array<std::array<int32_t, 4>, 5> progressionDegrees { {
    { 0, 0, 0, 0 },
    { 0, 5, 2, 6 },
    { 0, 3, 4, 0 },
    { 0, 6, 5, 6 },
    { 0, 1, 4, 0 },
} };

// Rewrites the unlocked steps among the first `length` from the melody's own seed and settings.
// Needs a melody whose settings are in range.
void generateSteps(Melody& melody) noexcept;

// The same walk, with one extra draw per unlocked step deciding whether it is rewritten.
void mutateSteps(Melody& melody) noexcept;

// MUTATE's seed advance: 4294967295 wraps to 1, never to the invalid 0.
constexpr uint32_t nextMutationSeed(uint32_t seed) noexcept { return seed == 0xffffffffu ? 1u : seed + 1u; }

} // namespace kv
