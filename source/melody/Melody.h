#pragma once

#include <cstdint>

namespace kv
{

// Placeholder until the Melody Lab record lands.
struct MelodyStep
{
    int32_t degree = 0;
    bool rest = false, accent = false, slide = false, locked = false;
};

struct Melody
{
    int32_t key = 0, octave = 1, scale = 0, harmony = 0, progression = 0, length = 32, style = 0, range = 2,
            density = 85, accents = 35, slides = 25, gate = 65, swing = 0, tempo = 145;
    uint32_t seed = 1;
    MelodyStep steps[64] {};
};

struct MelodyArp
{
    int mode = 0;
    int rate = 1;
    int octaves = 1;
    float gate = 0.65f;
};

inline bool melodyIsValid(const Melody&) noexcept { return true; }
inline Melody defaultMelody() { return {}; }

} // namespace kv
