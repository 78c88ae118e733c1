#pragma once

#include "../Checked.h"
#include "../Parameters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>

namespace kv
{

struct MelodyStep
{
    int32_t degree = 0;
    bool rest = false;
    bool accent = false;
    bool slide = false;
    bool locked = false;
};

// The Melody Lab record. Plain data: copied whole across threads and components.
struct Melody
{
    int32_t key = 0;
    int32_t octave = 1;
    int32_t scale = 0;
    int32_t harmony = 0;
    int32_t progression = 0;
    int32_t length = 32;
    int32_t style = 0;
    int32_t range = 2;
    int32_t density = 85;
    int32_t accents = 35;
    int32_t slides = 25;
    int32_t gate = 65;
    int32_t swing = 0;
    int32_t tempo = 145;
    uint32_t seed = 1;
    std::array<MelodyStep, 64> steps {};
};

constexpr int melodyMaxSteps = 64;

struct MelodyScale
{
    const char* name;
    int32_t intervals[8];
    int32_t size;
};

constexpr std::array<MelodyScale, 12> melodyScales { {
    { "Natural minor", { 0, 2, 3, 5, 7, 8, 10, 0 }, 7 },
    { "Major / Ionian", { 0, 2, 4, 5, 7, 9, 11, 0 }, 7 },
    { "Dorian", { 0, 2, 3, 5, 7, 9, 10, 0 }, 7 },
    { "Phrygian", { 0, 1, 3, 5, 7, 8, 10, 0 }, 7 },
    { "Lydian", { 0, 2, 4, 6, 7, 9, 11, 0 }, 7 },
    { "Mixolydian", { 0, 2, 4, 5, 7, 9, 10, 0 }, 7 },
    { "Locrian", { 0, 1, 3, 5, 6, 8, 10, 0 }, 7 },
    { "Harmonic minor", { 0, 2, 3, 5, 7, 8, 11, 0 }, 7 },
    { "Melodic minor", { 0, 2, 3, 5, 7, 9, 11, 0 }, 7 },
    { "Phrygian dominant", { 0, 1, 4, 5, 7, 8, 10, 0 }, 7 },
    { "Minor pentatonic", { 0, 3, 5, 7, 10, 0, 0, 0 }, 5 },
    { "Whole tone", { 0, 2, 4, 6, 8, 10, 0, 0 }, 6 },
} };

constexpr std::array<const char*, 8> harmonyNames { "Mono acid",       "Octaves",           "Scale thirds",
                                                    "Scale fifths",    "Diatonic triads",   "Diatonic sevenths",
                                                    "Sus 2",           "Sus 4" };

constexpr std::array<const char*, 5> progressionNames { "Root pedal", "i - VI - III - VII", "i - iv - v - i",
                                                        "i - VII - VI - VII", "i - II - v - i" };

// The MIDI channel the Melody Lab plays on, apart from the keys' channels.
constexpr int melodyChannel = 16;

// The arp settings as the melody uses them.
struct MelodyArp
{
    int mode = 0;   // 0 Off, 1 Up, 2 Up / Down
    int rate = 1;   // 0 "1/8", 1 "1/16", 2 "1/16 T", 3 "1/32"
    int octaves = 1;
    float gate = 0.65f;
};

// The arp settings the melody plays with, from the sound's.
inline MelodyArp melodyArpFrom(const Params& p) noexcept
{
    return { p.arp, p.arpRate, p.arpOctaveCount, p.arpGate };
}

// The one validity rule: every field in range and all 64 degrees inside the grid.
bool melodyIsValid(const Melody& melody) noexcept;

// MIDI note of a degree; degrees above the grid keep climbing by the same rule.
int melodyNote(const Melody& melody, int degree) noexcept;

juce::ValueTree melodyTree(const Melody& melody);

// Strict parse: the melody the tree holds, every number in its canonical text, or why it is none.
Checked<Melody> readMelody(const juce::ValueTree& tree);

// Defaults with the first 32 steps generated from seed 1 (MelodyGenerator.cpp, where the steps are made).
Melody defaultMelody();

} // namespace kv
