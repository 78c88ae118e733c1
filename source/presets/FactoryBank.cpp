/*
 * Builds the factory preset bank in three passes and hands it out by reference. Each preset starts
 * from the Params defaults, takes values from its category's rules according to its position, and
 * in eighteen of the categories is then overwritten field by field from a table with one row per
 * preset. A last pass turns the gain targets into final levels, so it has to follow both kinds of
 * write. The tables are compile-time constants and share one way of naming a field, a member
 * pointer wrapped in Field. The bank itself is built on the first request and kept from then on.
 */
#include "FactoryBank.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kv
{

namespace
{
using P = Params;

// A field of the record, real-valued or whole. Converts from either kind of member pointer so the
// tables below can name fields as &P::cutoff.
struct Field
{
    // No default: a voicing with fewer columns than values must not compile.
    constexpr Field(float P::*m) : real(m) {}
    // Overload resolution picks the constructor from the member's declared type, so a table names
    // a field the same way whether it is real or whole. A member of some other type has no
    // matching constructor and fails to compile.
    constexpr Field(int32_t P::*m) : whole(m) {}

    // At most one of the two pointers is set, because each constructor fills one and leaves the
    // other at its null default. Both are null only in a Field built from a null pointer, which is
    // how an unused Rule is filled.
    float P::*real = nullptr;
    int32_t P::*whole = nullptr;
};

void store(Params& p, Field f, float value)
{
    // Comparing with null tells the two kinds apart. When both pointers are null nothing is
    // written, so the placeholder field of an unused rule does no harm.
    if (f.real != nullptr)
        p.*f.real = value;
    else if (f.whole != nullptr)
        p.*f.whole = static_cast<int32_t>(value);
}

// How a category gives a field its value from the preset's position k (t = k / 9).
enum class Op { none, set, ramp, perStep, cycle };

// One assignment that a category makes to all of its presets. Which of the numbers count depends
// on op, and the helper functions below fill the rest with neutral values. A default Rule has op
// none and a null field, which is what pads the unused end of a category's rule array.
struct Rule
{
    // Field has no default constructor, so an initial value has to be spelled out. The cast is
    // needed because a bare nullptr would fit the float and the int32_t constructor equally well
    // and be ambiguous.
    Field field { static_cast<float P::*>(nullptr) };
    Op op = Op::none;
    float a = 0.0f, b = 0.0f; // set: a; ramp: a + b t; perStep: a + b k
    // The default n of 1 keeps the modulus valid even in rules that never use it. A cycle with n
    // of 0 would divide by zero, so n has to be at least 1.
    int n = 1, shift = 0, add = 0; // cycle: ((k + shift) mod n) + add
};

// Takes a double so that a table can write 0 or 0.45 without a suffix. The explicit cast is
// required, since the braces of the return value refuse to narrow a double parameter to float on
// their own.
constexpr Rule set(Field f, double v) { return { f, Op::set, static_cast<float>(v), 0.0f, 1, 0, 0 }; }
// Spreads a value evenly over the category. The second number is the whole distance from first
// preset to last, not the end value: ramp(&P::resonance, 0.65, 0.23) starts at 0.65 and ends at
// 0.88. A negative offset works as well, as in the pitchEnv ramp of Psy FX, which runs from -24 to
// 24.
constexpr Rule ramp(Field f, double offset, double slope)
{
    return { f, Op::ramp, static_cast<float>(offset), static_cast<float>(slope), 1, 0, 0 };
}
// Here the second number is the distance between neighbouring presets, unlike in ramp. The Psy
// Bass cutoff, perStep(&P::cutoff, 130, 42), gives 130, 172, 214 and so on up to 130 + 9 * 42 =
// 508 for the tenth preset. Exchanging the two helpers would therefore change a range by a factor
// of nine.
constexpr Rule perStep(Field f, double offset, double slope)
{
    return { f, Op::perStep, static_cast<float>(offset), static_cast<float>(slope), 1, 0, 0 };
}
// Walks through n whole values and starts again, for fields that hold a choice or a count. shift
// moves the starting point within the cycle, while add moves the whole range, as is needed for a
// count that must not be 0.
constexpr Rule cycle(Field f, int n, int shift = 0, int add = 0) { return { f, Op::cycle, 0.0f, 0.0f, n, shift, add }; }

// Single precision throughout, so 0.2 + 0.5 * 2 / 9 is stored as the nearest float of that sum.
float ruleValue(const Rule& r, int k)
{
    // Runs from 0 at the first preset to 1 at the tenth. The divisor is written out as 9, so it
    // fits ten presets per category; with another count the ramps would stop short of their end
    // value or pass it.
    const float t = static_cast<float>(k) / 9.0f;
    switch (r.op)
    {
        case Op::set: return r.a;
        // At k = 0 the product is zero and the result is exactly the offset. For the Pluck decay,
        // ramp(0.12, 0.4), the third preset has t = 2/9 and gets about 0.209, and the tenth gets
        // 0.52.
        case Op::ramp: return r.b * t + r.a;
        // Multiplies by the position itself rather than by t, so the slope reads as the change
        // from one preset to the next.
        case Op::perStep: return r.b * static_cast<float>(k) + r.a;
        // The shift goes in before the modulus and add after it. With n = 6 and shift = 2, presets
        // 0 to 4 get 2, 3, 4, 5, 0. With n = 3 and add = 1, the values run 1, 2, 3, 1, so the
        // octave count never reaches 0. The result is a small whole number, which float holds
        // exactly until store converts it back.
        case Op::cycle: return static_cast<float>((k + r.shift) % r.n + r.add);
        // Naming this case and having no default label lets a compiler that checks enum switches
        // point out a newly added Op that is not handled here.
        case Op::none: break;
    }
    // Reached for Op::none. The value never lands in a preset, because buildBank skips such rules
    // before calling store.
    return 0.0f;
}

// Everything a category gives its presets by position. An entry's place in the categories array is
// its category number, which firstProgramOf turns into a range of the bank, so inserting or moving
// an entry moves every program after it.
struct Category
{
    // Also serves as the check text for CategoryIndex: changing the name of a voiced category
    // stops the build until the matching static_assert text is changed too.
    const char* name;
    // The place in this list is the k used by the rules and by the voiced rows, so moving a name
    // gives that name another preset's sound. A list that is too short would still compile and
    // leave null pointers at its end, while one that is too long is rejected.
    std::array<const char*, presetsPerCategory> presets;
    // The size is a limit for all categories together. Psy FX fills the most with 25 entries, and
    // going beyond 28 is a compile error, which is cured by raising this number. Entries run in
    // order, so if a field were listed twice the later rule would win.
    std::array<Rule, 28> rules; // unused entries are Op::none
};

// Level targets are written before the level rule: 0.65 plays at 0.728, 0.5 at 0.72, 0.9 at 0.98.
// A category without a gain entry keeps the default 0.65.
constexpr std::array<Category, numCategories> categories { {
    { "Psy Bass",
      { "Root Pressure", "Triplet Engine", "Granite Roller", "Sub Ritual", "Elastic Pulse", "Forest Floor",
        "Night Runner", "Kick Companion", "Liquid Rubber", "Deep Circuit" },
      { set(&P::sub, 0.45), set(&P::sustain, 0.05), set(&P::release, 0.045), set(&P::lfoDepth, 0),
        set(&P::drive, 0.2), set(&P::delay, 0), set(&P::space, 0),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::mix, 0.2, 0.5), ramp(&P::detune, 0.04, 0.32),
        perStep(&P::cutoff, 130, 42), ramp(&P::resonance, 0.15, 0.55), ramp(&P::filterEnv, 1, 3),
        ramp(&P::decay, 0.065, 0.1), cycle(&P::lfoRate, 5), cycle(&P::osc2, 4), cycle(&P::lfoShape, 3) } },
    { "Goa Lead",
      { "Astral Thread", "Sun Temple", "Lotus Spiral", "Mandala Flight", "Desert Ray", "Golden Serpent",
        "Eastern Horizon", "Karma Current", "Solar Memory", "Third Eye" },
      { set(&P::sub, 0), set(&P::filterEnv, -0.5), set(&P::lfoDepth, 0.12), set(&P::delay, 0.26),
        set(&P::space, 0.18), set(&P::gain, 0.9), set(&P::unisonVoices, 3), set(&P::lfoSync, 0),
        set(&P::chorus, 0.2), set(&P::lfoTarget, 2),
        perStep(&P::lfoRate, 0.17, 0.08) } },
    { "Acid",
      { "Acid Spring", "Chrome Coil", "Phosphor Bite", "Resonant Fossil", "Lime Tunnel", "Liquid Stone",
        "Copper Tongue", "Spore Line", "Neon Alchemy", "Melted Quartz" },
      { set(&P::decay, 0.12), set(&P::sustain, 0.2), set(&P::drive, 0.25),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::mix, 0.2, 0.5), ramp(&P::detune, 0.04, 0.32),
        perStep(&P::cutoff, 220, 95), ramp(&P::resonance, 0.65, 0.23), ramp(&P::filterEnv, 1, 3),
        cycle(&P::lfoRate, 5), ramp(&P::delay, 0.08, 0.22), cycle(&P::osc2, 4), cycle(&P::lfoShape, 3) } },
    { "Arp",
      { "Crystal Steps", "Fractal Ladder", "Orbit Runner", "Prism Cascade", "Cave Constellation",
        "Lotus Clock", "Photon Trail", "Spiral Code", "Moonlit Relay", "Infinite Stair" },
      { set(&P::release, 0.06), set(&P::lfoDepth, 0.4), set(&P::arp, 1),
        ramp(&P::mix, 0.2, 0.5), ramp(&P::detune, 0.04, 0.32), ramp(&P::resonance, 0.15, 0.55),
        cycle(&P::lfoRate, 5), ramp(&P::delay, 0.08, 0.22), cycle(&P::osc2, 4), cycle(&P::lfoShape, 3),
        cycle(&P::arpRate, 4), cycle(&P::arpOctaveCount, 3, 0, 1) } },
    { "Sequence",
      { "Jungle Clock", "Binary Totem", "Tribal Current", "Ritual Machine", "Quantum March",
        "Bamboo Voltage", "Ghost Grid", "Permutation", "Forest Relay", "Circuit Prayer" },
      { set(&P::decay, 0.09),
        ramp(&P::mix, 0.2, 0.5), ramp(&P::detune, 0.04, 0.32), cycle(&P::lfoRate, 5),
        ramp(&P::delay, 0.08, 0.22), ramp(&P::arpGate, 0.35, 0.4), cycle(&P::lfoShape, 3),
        cycle(&P::arpRate, 4), cycle(&P::arpOctaveCount, 3, 0, 1) } },
    { "Pluck",
      { "Amber Drop", "Glass Seed", "Bamboo Spark", "Tiny Galaxy", "Moon Pebble", "Silica Bell",
        "Water Temple", "Opal Rain", "Dew Signal", "Quartz String" },
      { set(&P::sub, 0.05), set(&P::attack, 0.002), set(&P::sustain, 0), set(&P::release, 0.15),
        set(&P::space, 0.3), set(&P::unisonVoices, 3),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::mix, 0.2, 0.5), ramp(&P::detune, 0.04, 0.32),
        perStep(&P::cutoff, 500, 310), ramp(&P::resonance, 0.15, 0.55), ramp(&P::filterEnv, 1, 3),
        ramp(&P::decay, 0.12, 0.4), cycle(&P::lfoRate, 5), ramp(&P::delay, 0.08, 0.22), cycle(&P::osc2, 4),
        cycle(&P::lfoShape, 3) } },
    { "Pad",
      { "Cavern Breath", "Nebula Veil", "Blue Mycelium", "Distant Ceremony", "Mineral Cloud", "Dawn Portal",
        "Ancient Air", "Luminous Moss", "Slow Eclipse", "Ocean Within" },
      { set(&P::detune, 0.3), set(&P::decay, 1.3), set(&P::sustain, 0.8), set(&P::lfoDepth, 0.3),
        set(&P::space, 0.5), set(&P::gain, 0.5), set(&P::unisonVoices, 3),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::mix, 0.2, 0.5), perStep(&P::cutoff, 500, 310),
        ramp(&P::resonance, 0.15, 0.55), ramp(&P::filterEnv, 1, 3), perStep(&P::attack, 0.6, 0.2),
        ramp(&P::release, 2, 2), cycle(&P::lfoRate, 5), ramp(&P::delay, 0.08, 0.22), cycle(&P::osc2, 4),
        cycle(&P::lfoShape, 3) } },
    { "FX",
      { "Portal Rise", "Alien Echo", "Meteor Dust", "Stalactite Call", "Cave Transmission", "Spore Burst",
        "Gravity Well", "Shimmer Field", "Tunnel Whisper", "Warp Beacon" },
      { set(&P::osc2, 3),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::detune, 0.04, 0.32), ramp(&P::resonance, 0.15, 0.55),
        cycle(&P::lfoRate, 5), cycle(&P::lfoShape, 3) } },
    { "FM / Metallic",
      { "Iron Lotus", "Cyber Cricket", "Bronze Gong", "Electric Insect", "Prism Teeth", "Magnetic Temple",
        "Silver Mantis", "Copper Star", "Plasma Chime", "Glass Reactor" },
      { set(&P::sub, 0), set(&P::attack, 0.001), set(&P::osc2, 3), set(&P::pitchDecay, 0.045),
        ramp(&P::detune, 0.04, 0.32), cycle(&P::lfoRate, 5), cycle(&P::lfoShape, 3) } },
    { "Dark Psy",
      { "Shadow Root", "Black Mycelium", "Underworld Pulse", "Night Fungus", "Obsidian Tongue", "Deep Shaman",
        "Hidden Network", "Void Spiral", "Twilight Fang", "Basalt Ritual" },
      { set(&P::decay, 0.09), set(&P::release, 0.08), set(&P::drive, 0.5), set(&P::arpRate, 3),
        ramp(&P::morph, 0.08, 0.83), ramp(&P::detune, 0.04, 0.32), cycle(&P::lfoRate, 5),
        ramp(&P::delay, 0.08, 0.22), cycle(&P::lfoShape, 3) } },
    { "Zaps",
      { "Photon Zap", "Laser Scorpion", "Bubble Strike", "Elastic Alien", "Quantum Pew", "Ion Whip",
        "Descending Comet", "Bionic Droplet", "Vacuum Ping", "Reverse Sting" },
      { set(&P::detune, 0), set(&P::sub, 0), set(&P::sustain, 0), set(&P::lfoDepth, 0), set(&P::gain, 0.9),
        set(&P::delayFeedback, 0.25) } },
    { "LFO Rhythms",
      { "Talking Vine", "Helical Gate", "Panorama Pulse", "Morphing Moth", "Binary Wobble", "Octave Tremor",
        "Rolling Prism", "Liquid PWM", "Stutter Moss", "Phase Ritual" },
      { set(&P::sub, 0.06), set(&P::filterEnv, 0), set(&P::sustain, 0.8), set(&P::release, 0.22),
        set(&P::space, 0.15), set(&P::unisonVoices, 3), set(&P::lfo2Depth, 0.25), set(&P::comb, 0.12),
        set(&P::chorus, 0.25),
        ramp(&P::morph, 0.12, 0.75), ramp(&P::mix, 0.2, 0.55), ramp(&P::detune, 0.08, 0.25),
        perStep(&P::cutoff, 700, 340), ramp(&P::resonance, 0.25, 0.45), cycle(&P::lfoRate, 5),
        ramp(&P::lfoDepth, 0.55, 0.4), ramp(&P::delay, 0.12, 0.18), ramp(&P::lfo2Rate, 0.13, 2.7),
        cycle(&P::lfoTarget, 6), cycle(&P::lfo2Target, 6, 2), cycle(&P::arpPattern, 8), cycle(&P::lfo2Shape, 3) } },
    { "303 Acid",
      { "Acid Anaconda", "Silver Slide", "Copper Accent", "Resonant Steps", "Midnight 303", "Rubber Temple",
        "Forest Acid", "Spiral Voltage", "Eastern Acid", "Squelch Ceremony" },
      { set(&P::detune, 0), set(&P::sub, 0.12), set(&P::sustain, 0.3), set(&P::release, 0.04),
        set(&P::lfoDepth, 0.06), set(&P::delay, 0.16), set(&P::space, 0.06), set(&P::filterMode, 1),
        set(&P::sequenceMode, 1),
        ramp(&P::resonance, 0.72, 0.2), ramp(&P::decay, 0.08, 0.13), cycle(&P::lfoRate, 5),
        ramp(&P::drive, 0.25, 0.4), ramp(&P::lfo2Rate, 0.13, 2.7), ramp(&P::glide, 0.035, 0.1),
        ramp(&P::accent, 0.45, 0.5), cycle(&P::lfo2Target, 6, 2), cycle(&P::lfo2Shape, 3) } },
    { "Melodic Arps",
      { "Lotus Melody", "Goa Navigator", "Minor Constellation", "Eastern Lantern", "Dancing Geometry",
        "Astral Sequencer", "Fractal Story", "Sunrise Circuit", "Triplet Oracle", "Kaleidoscope" },
      { set(&P::sub, 0.06), set(&P::decay, 0.12), set(&P::sustain, 0.15), set(&P::release, 0.09),
        set(&P::lfoDepth, 0.2), set(&P::delay, 0.3), set(&P::space, 0.15), set(&P::unisonVoices, 3),
        set(&P::glide, 0.025), set(&P::accent, 0.3), set(&P::chorus, 0.2), set(&P::lfoTarget, 2),
        set(&P::sequenceMode, 2),
        ramp(&P::morph, 0.12, 0.75), ramp(&P::mix, 0.2, 0.55), ramp(&P::detune, 0.08, 0.25),
        perStep(&P::cutoff, 700, 340), ramp(&P::resonance, 0.25, 0.45), cycle(&P::lfoRate, 5),
        cycle(&P::arpRate, 4), ramp(&P::lfo2Rate, 0.13, 2.7), ramp(&P::lfo2Depth, 0.08, 0.2),
        cycle(&P::arpPattern, 8), cycle(&P::lfo2Shape, 3) } },
    { "Atmospheres",
      { "Cave Ecosystem", "Interstellar Fog", "Alien Monastery", "Submerged Garden", "Glacial Breath",
        "Bioluminescence", "Distant Beacon", "Suspended Matter", "Mycelium Sky", "Dream Excavation" },
      { set(&P::sub, 0), set(&P::lfoSync, 0), set(&P::lfo2Depth, 0.18), set(&P::delayFeedback, 0.44) } },
    { "Stabs",
      { "Ritual Chord", "Chrome Stab", "Prism Brass", "Forest Knock", "Acid Chord", "Electric Clav",
        "Crystal Punch", "Temple Hit", "Plasma Stack", "Tribal Spark" },
      { set(&P::sub, 0), set(&P::lfoDepth, 0), set(&P::gain, 0.9) } },
    { "Psy FX",
      { "UFO Flyby", "Spore Telemetry", "Gravity Dive", "Insect Swarm", "Neural Transmission",
        "Stellar Sweep", "Liquid Creature", "Wormhole Return", "Machine Whisper", "Broken Satellite" },
      { set(&P::sub, 0.06), set(&P::release, 0.8), set(&P::space, 0.45), set(&P::osc2, 3),
        set(&P::lfoSync, 0), set(&P::lfo2Depth, 0.6), set(&P::chorus, 0.3), set(&P::delayFeedback, 0.55),
        set(&P::lfo2Target, 0),
        ramp(&P::morph, 0.12, 0.75), ramp(&P::mix, 0.2, 0.55), ramp(&P::detune, 0.08, 0.25),
        ramp(&P::noise, 0.08, 0.15), perStep(&P::cutoff, 700, 340), ramp(&P::resonance, 0.25, 0.45),
        ramp(&P::attack, 0.01, 0.3), ramp(&P::lfoRate, 0.6, 3.4), ramp(&P::lfoDepth, 0.2, 0.4),
        ramp(&P::delay, 0.12, 0.18), ramp(&P::pitchEnv, -24, 48), ramp(&P::pitchDecay, 0.1, 0.6),
        ramp(&P::lfo2Rate, 0.13, 2.7), ramp(&P::comb, 0.25, 0.3), cycle(&P::arpPattern, 8),
        cycle(&P::lfo2Shape, 3) } },
    { "Formant",
      { "Vowel Totem", "Talking Quartz", "Alien Throat", "Ceramic Resonator", "Forest Mouth",
        "Spectral Bamboo", "Glass Vocal", "Mantis Speech", "Liquid Reed", "Bronze Breath" },
      { set(&P::sub, 0.06), set(&P::noise, 0.025), set(&P::sustain, 0.55), set(&P::lfoDepth, 0.4),
        set(&P::space, 0.15), set(&P::osc2, 3), set(&P::lfo2Depth, 0.35), set(&P::comb, 0.25),
        set(&P::chorus, 0.12), set(&P::lfo2Target, 5), set(&P::filterMode, 2),
        ramp(&P::morph, 0.12, 0.75), ramp(&P::mix, 0.2, 0.55), ramp(&P::detune, 0.08, 0.25),
        perStep(&P::cutoff, 420, 200), ramp(&P::resonance, 0.65, 0.25), cycle(&P::lfoRate, 5),
        ramp(&P::delay, 0.12, 0.18), ramp(&P::lfo2Rate, 0.13, 2.7), cycle(&P::arpPattern, 8),
        cycle(&P::lfo2Shape, 3) } },
    { "Evolving Pads",
      { "Slow Metamorphosis", "Orbiting Temple", "Aurora Canopy", "Ancient Hologram", "Ocean Nebula",
        "Lunar Mycelium", "Shifting Horizon", "Sacred Vapour", "Infinite Cavern", "Solar Bloom" },
      { set(&P::detune, 0.28), set(&P::sub, 0), set(&P::filterEnv, 0.8), set(&P::sustain, 0.85),
        set(&P::lfoDepth, 0.3), set(&P::delay, 0.22), set(&P::space, 0.4), set(&P::gain, 0.78),
        set(&P::unisonVoices, 3), set(&P::lfoSync, 0), set(&P::lfo2Depth, 0.22), set(&P::chorus, 0.38),
        set(&P::lfoTarget, 2), set(&P::lfo2Target, 0), set(&P::waveBank, 1),
        perStep(&P::cutoff, 1100, 270), perStep(&P::lfoRate, 0.045, 0.013), cycle(&P::osc2, 3),
        perStep(&P::lfo2Rate, 0.09, 0.017), perStep(&P::wavePosition, 0, 0.1) } },
    { "Psy Lead II",
      { "Goa Supernova", "Acid Falcon", "FM Firefly", "Synaptic Lead", "Laser Lotus", "Galactic Serpent",
        "Electric Mandala", "Forest Resonance", "Plasma Voice", "Orbit Rider" },
      { set(&P::sub, 0), set(&P::space, 0.09), set(&P::gain, 0.9), set(&P::lfoSync, 0),
        set(&P::delayFeedback, 0.3) } },
    { "Psy Rolling Bass",
      { "Dry Sixteenth", "Round Offbeat", "Rubber Gallop", "Tight Saw Roller", "Pulse Runner",
        "Low Forest Roll", "Clickless Anchor", "Biting Midbass", "Compact Subline", "Night Gallop" },
      { set(&P::detune, 0), set(&P::attack, 0.0015), set(&P::sustain, 0), set(&P::release, 0.018),
        set(&P::lfoDepth, 0), set(&P::delay, 0), set(&P::space, 0), set(&P::gain, 0.9),
        set(&P::stereoWidth, 0),
        perStep(&P::drive, 0.12, 0.025) } },
    { "Psy Squelch",
      { "Wet Acid Tongue", "Resin Squelch", "Organic Chirp", "Nasal Serpent", "Liquid Jaw", "Forest Bubble",
        "Resonant Bark", "Metallic Croak", "Twisted Reed", "Acid Reply" },
      { set(&P::detune, 0), set(&P::sub, 0), set(&P::attack, 0.0015), set(&P::sustain, 0),
        set(&P::release, 0.045), set(&P::lfoDepth, 0), set(&P::delay, 0.14), set(&P::space, 0.035),
        set(&P::gain, 0.9), set(&P::pitchDecay, 0.035), set(&P::delayFeedback, 0.28) } },
    { "Psy FM Motion",
      { "FM Tick Talk", "Clockwork Mantis", "Stereo Tendril", "Syncopated Machine", "Binary Insect",
        "Morphing Circuit", "Tribal Tremolo", "Rubber Robot", "Alien Morse", "Helix Conversation" },
      { set(&P::detune, 0), set(&P::sub, 0), set(&P::resonance, 0.35), set(&P::filterEnv, 1.2),
        set(&P::attack, 0.004), set(&P::release, 0.065), set(&P::drive, 0.12), set(&P::delay, 0.17),
        set(&P::space, 0.06), set(&P::gain, 0.9), set(&P::osc2, 3), set(&P::delayFeedback, 0.3),
        cycle(&P::lfoShape, 3), perStep(&P::lfo2Rate, 0.37, 0.19), cycle(&P::lfoTarget, 6),
        cycle(&P::lfo2Sync, 2), cycle(&P::lfo2SyncRate, 5) } },
    { "Psy Goa Lines",
      { "Goa Minor Drive", "Acid Caravan", "Forest Stepper", "Eastern Pulse", "Lotus Sixteenths",
        "Rubber Spiral", "Night Circuitry", "Sun Temple Run", "Triplet Shaman", "Goa Dawn Reply" },
      { set(&P::detune, 0), set(&P::sub, 0.055), set(&P::attack, 0.0015), set(&P::release, 0.025),
        set(&P::lfoRate, 1), set(&P::lfoDepth, 0.045), set(&P::delay, 0.22), set(&P::space, 0.06),
        set(&P::gain, 0.9), set(&P::delayFeedback, 0.32), set(&P::filterMode, 1) } },
} };

// Positions in categories of those entries that have a voiced table. The numbers left out, 0, 2,
// 5, 6, 11 and 17, belong to categories whose presets come from their rules alone. The enum is
// unscoped so that its values convert directly to the int that Voicing and named expect.
enum CategoryIndex
{
    goaLead = 1,
    arp = 3,
    sequence = 4,
    fx = 7,
    fmMetallic = 8,
    darkPsy = 9,
    zaps = 10,
    acid303 = 12,
    melodicArps = 13,
    atmospheres = 14,
    stabs = 15,
    psyFx = 16,
    evolvingPads = 18,
    psyLead2 = 19,
    rollingBass = 20,
    squelch = 21,
    fmMotion = 22,
    goaLines = 23
};

// Wrapping one side in string_view compares the characters rather than the addresses of two
// literals, and it does so during compilation. An index beyond the array cannot be evaluated as a
// constant, so it is refused as well instead of reading past the end.
constexpr bool named(int index, std::string_view name) { return categories[static_cast<std::size_t>(index)].name == name; }
// Ties each number to its category's name. Without this, inserting a category in the middle of the
// bank would leave the numbers pointing at the old places, and whole voiced tables would land on
// the wrong presets with no error. A new CategoryIndex value needs its own term here, as nothing
// adds one automatically.
static_assert(named(goaLead, "Goa Lead") && named(arp, "Arp") && named(sequence, "Sequence") && named(fx, "FX")
                  && named(fmMetallic, "FM / Metallic") && named(darkPsy, "Dark Psy") && named(zaps, "Zaps")
                  && named(acid303, "303 Acid") && named(melodicArps, "Melodic Arps")
                  && named(atmospheres, "Atmospheres") && named(stabs, "Stabs") && named(psyFx, "Psy FX")
                  && named(evolvingPads, "Evolving Pads") && named(psyLead2, "Psy Lead II")
                  && named(rollingBass, "Psy Rolling Bass") && named(squelch, "Psy Squelch")
                  && named(fmMotion, "Psy FM Motion") && named(goaLines, "Psy Goa Lines"),
              "category indices follow the bank order");

// One preset's voiced values, exactly as many as the voicing has columns (checked at compile time).
// Whole-number fields are written as whole numbers.
template <std::size_t N>
struct Row
{
    // Accepts any mix of integer and floating literals, because each argument keeps its own type
    // until the cast. It is not explicit, which lets a plain brace list in a table become a Row.
    // Whole values such as 2480 or -24 are exact in float, so they come through the later
    // conversion to int32_t unchanged.
    template <typename... V>
    constexpr Row(V... v) : values { static_cast<float>(v)... }
    {
        // Without this, a row with too few values would compile and fill its last columns with
        // zero, silently overwriting those fields of the preset. It also covers a table with a
        // missing row, since an empty Row has no values at all.
        static_assert(sizeof...(V) == N, "a voiced row needs one value per column");
    }
    // Matched to Voicing::columns by index alone. Two values exchanged within a row cannot be
    // detected by the compiler.
    std::array<float, N> values;
};

// A table of individually chosen values for one category: columns says which fields, rows says
// what each preset gets. N ties the two together, so adding a field means adding a column, a value
// in all rows and one to the number in the table's type.
template <std::size_t N>
struct Voicing
{
    // A position in categories, normally given as a CategoryIndex value so that the static_assert
    // above protects it.
    int category;
    std::array<Field, N> columns;
    // The preset names written after the rows are only comments. A row belongs to a preset by its
    // position, so it has to keep the same order as the name list in categories.
    std::array<Row<N>, presetsPerCategory> rows; // one per program of the category, in order
};

// Copies a table into the bank entries of its category and leaves fields without a column as the
// rules or the defaults left them. If a field had both a rule and a column, the column would win,
// because this runs after the rules. N is deduced from the table, so tables of different widths
// need no extra code.
template <std::size_t N>
void apply(std::array<Preset, numPresets>& bank, const Voicing<N>& v)
{
    for (std::size_t k = 0; k < presetsPerCategory; ++k)
    {
        // Taken by reference so that store changes the bank itself and not a copy. firstProgramOf
        // gives the index of the category's first preset, and k counts on from there, just as in
        // buildBank; the two must agree for a row to meet its own preset.
        auto& p = bank[static_cast<std::size_t>(firstProgramOf(v.category)) + k].params;
        // For the first row of goaLeadVoices, column 3 names cutoff and value 3 is 2480, so Astral
        // Thread gets a cutoff of 2480. Column 10 names osc2, where the 0 is stored in the same
        // way.
        for (std::size_t c = 0; c < N; ++c)
            store(p, v.columns[c], v.rows[k].values[c]);
    }
}

// Voiced values, one row per preset in bank order.

constexpr Voicing<18> goaLeadVoices {
    goaLead,
    { &P::morph, &P::mix, &P::detune, &P::cutoff, &P::resonance, &P::attack, &P::decay, &P::sustain, &P::release,
      &P::drive, &P::osc2, &P::pitchEnv, &P::pitchDecay, &P::glide, &P::comb, &P::filterSelect, &P::wavePosition,
      &P::waveBank },
    { {
        { 0.48, 0.20, 0.24, 2480, 0.67, 0.012, 0.19, 0.54, 0.11, 0.24, 0, 7, 0.026, 0.00, 0.12, 5, 0.00, 0 }, // Astral Thread
        { 0.92, 0.40, 0.30, 3200, 0.45, 0.005, 0.25, 0.66, 0.18, 0.30, 2, 0, 0.100, 0.02, 0.00, 2, 0.00, 0 }, // Sun Temple
        { 0.62, 0.30, 0.20, 2800, 0.55, 0.008, 0.30, 0.60, 0.20, 0.20, 1, 5, 0.040, 0.04, 0.08, 1, 0.35, 1 }, // Lotus Spiral
        { 0.78, 0.45, 0.36, 4200, 0.40, 0.003, 0.22, 0.70, 0.25, 0.28, 0, 12, 0.030, 0.06, 0.00, 0, 0.00, 0 }, // Mandala Flight
        { 0.50, 0.25, 0.18, 2200, 0.60, 0.010, 0.20, 0.50, 0.14, 0.35, 2, -5, 0.050, 0.03, 0.10, 5, 0.00, 0 }, // Desert Ray
        { 0.30, 0.35, 0.15, 3600, 0.50, 0.004, 0.35, 0.55, 0.16, 0.22, 3, 0, 0.100, 0.08, 0.15, 2, 0.60, 1 }, // Golden Serpent
        { 0.66, 0.50, 0.28, 3000, 0.62, 0.015, 0.40, 0.62, 0.30, 0.18, 2, 3, 0.060, 0.05, 0.20, 1, 0.00, 0 }, // Eastern Horizon
        { 0.86, 0.30, 0.40, 5200, 0.35, 0.002, 0.18, 0.72, 0.12, 0.40, 1, 0, 0.100, 0.00, 0.00, 0, 0.00, 0 }, // Karma Current
        { 0.55, 0.40, 0.22, 2600, 0.50, 0.020, 0.45, 0.58, 0.35, 0.15, 0, 0, 0.100, 0.10, 0.10, 2, 0.80, 1 }, // Solar Memory
        { 0.70, 0.55, 0.32, 3800, 0.70, 0.006, 0.28, 0.60, 0.22, 0.30, 3, 9, 0.020, 0.03, 0.25, 5, 0.00, 0 }, // Third Eye
    } }
};

// The gain column holds targets from before the level rule. Prism Cascade's 0.875 becomes 0.98,
// Lotus Clock's 0.66 becomes 0.739, and Photon Trail's 0.64 would give 0.717 and is lifted to
// 0.72. Octave count and rate are absent because the category cycles them by position.
constexpr Voicing<9> arpVoices {
    arp,
    { &P::morph, &P::cutoff, &P::filterEnv, &P::decay, &P::sustain, &P::drive, &P::gain, &P::arpGate,
      &P::filterSelect },
    { {
        { 0.35, 2400, 2.5, 0.16, 0.20, 0.10, 0.70, 0.50, 0 }, // Crystal Steps
        { 0.80, 1600, 3.0, 0.12, 0.10, 0.57, 0.68, 0.45, 2 }, // Fractal Ladder
        { 0.60, 2000, 2.0, 0.20, 0.30, 0.05, 0.72, 0.60, 1 }, // Orbit Runner
        { 0.45, 2100, 1.5, 0.14, 0.25, 0.80, 0.875, 0.55, 5 }, // Prism Cascade
        { 0.25, 1400, 2.8, 0.22, 0.15, 0.08, 0.75, 0.40, 0 }, // Cave Constellation
        { 0.55, 2200, 1.8, 0.10, 0.35, 0.18, 0.66, 0.70, 1 }, // Lotus Clock
        { 0.90, 2800, 2.2, 0.13, 0.20, 0.25, 0.64, 0.35, 2 }, // Photon Trail
        { 0.70, 1800, 3.5, 0.11, 0.05, 0.04, 0.70, 0.50, 0 }, // Spiral Code
        { 0.40, 1200, 2.6, 0.25, 0.30, 0.56, 0.78, 0.62, 5 }, // Moonlit Relay
        { 0.65, 2600, 2.4, 0.15, 0.25, 0.20, 0.68, 0.55, 1 }, // Infinite Stair
    } }
};

// Every row picks sequenceMode 1 or 2, never 0, and gives an arpPattern to go with it.
// wavePosition is other than zero only in the rows whose waveBank is 1, and the other voiced
// tables with these two columns keep the same pairing.
constexpr Voicing<18> sequenceVoices {
    sequence,
    { &P::morph, &P::cutoff, &P::resonance, &P::filterEnv, &P::sustain, &P::release, &P::lfoDepth, &P::drive,
      &P::gain, &P::osc2, &P::glide, &P::accent, &P::lfoTarget, &P::arpPattern, &P::sequenceMode,
      &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.85, 900, 0.60, 2.5, 0.43, 0.06, 0.10, 0.85, 0.70, 0, 0.03, 0.50, 0, 2, 1, 0, 0.00, 0 }, // Jungle Clock
        { 0.50, 1400, 0.45, 2.0, 0.20, 0.08, 0.00, 0.20, 0.68, 1, 0.00, 0.30, 0, 4, 2, 2, 0.00, 0 }, // Binary Totem
        { 0.70, 1100, 0.55, 3.0, 0.05, 0.05, 0.20, 0.35, 0.70, 2, 0.02, 0.60, 2, 5, 2, 1, 0.00, 0 }, // Tribal Current
        { 0.95, 700, 0.75, 3.5, 0.00, 0.05, 0.15, 0.40, 0.72, 0, 0.05, 0.70, 0, 0, 1, 0, 0.00, 0 }, // Ritual Machine
        { 0.40, 1800, 0.35, 1.5, 0.30, 0.10, 0.25, 0.15, 0.66, 3, 0.00, 0.25, 5, 7, 2, 2, 0.50, 1 }, // Quantum March
        { 0.30, 1600, 0.70, 2.2, 0.55, 0.07, 0.10, 0.80, 0.74, 1, 0.01, 0.40, 3, 6, 2, 5, 0.00, 0 }, // Bamboo Voltage
        { 0.60, 1200, 0.65, 2.8, 0.10, 0.12, 0.30, 0.20, 0.72, 0, 0.04, 0.35, 2, 1, 2, 1, 0.25, 1 }, // Ghost Grid
        { 0.75, 1000, 0.70, 3.2, 0.05, 0.06, 0.05, 0.45, 0.66, 2, 0.06, 0.80, 0, 3, 1, 0, 0.00, 0 }, // Permutation
        { 0.55, 1500, 0.40, 2.4, 0.20, 0.09, 0.20, 0.18, 0.70, 1, 0.02, 0.45, 4, 2, 2, 2, 0.70, 1 }, // Forest Relay
        { 0.88, 800, 0.80, 3.8, 0.00, 0.05, 0.06, 0.50, 0.68, 3, 0.05, 0.90, 1, 7, 1, 0, 0.00, 0 }, // Circuit Prayer
    } }
};

// Rows with a pitchEnv of 0 still state a pitchDecay, here 0.10, since a row cannot leave a column
// out. The gain targets sit close to the lower limit: Warp Beacon's 0.645 becomes 0.7224, so a
// slightly smaller target would no longer make it quieter.
constexpr Voicing<15> fxVoices {
    fx,
    { &P::mix, &P::noise, &P::cutoff, &P::filterEnv, &P::attack, &P::decay, &P::sustain, &P::release,
      &P::lfoDepth, &P::delay, &P::space, &P::gain, &P::pitchEnv, &P::pitchDecay, &P::filterSelect },
    { {
        { 0.40, 0.10, 1200, 3.0, 0.800, 1.50, 0.20, 1.80, 0.40, 0.30, 0.45, 0.70, -24, 0.90, 0 }, // Portal Rise
        { 0.55, 0.00, 2400, 1.5, 0.005, 0.30, 0.40, 0.60, 0.30, 0.55, 0.35, 0.72, 12, 0.08, 1 }, // Alien Echo
        { 0.13, 0.35, 3000, -2.0, 0.010, 0.80, 0.10, 0.36, 0.20, 0.35, 0.50, 0.68, -36, 0.40, 0 }, // Meteor Dust
        { 0.65, 0.02, 1800, 2.0, 0.002, 0.90, 0.15, 0.90, 0.10, 0.45, 0.60, 0.74, 7, 0.03, 1 }, // Stalactite Call
        { 0.45, 0.15, 1500, 1.0, 0.050, 0.60, 0.40, 1.00, 0.60, 0.40, 0.55, 0.70, 0, 0.10, 1 }, // Cave Transmission
        { 0.70, 0.25, 4000, -3.0, 0.001, 0.15, 0.00, 0.50, 0.30, 0.25, 0.40, 0.76, 30, 0.05, 2 }, // Spore Burst
        { 0.29, 0.05, 600, 4.0, 0.020, 1.20, 0.30, 2.00, 0.50, 0.30, 0.50, 0.722, -48, 0.70, 2 }, // Gravity Well
        { 0.35, 0.08, 2500, 0.5, 1.200, 2.00, 0.70, 3.00, 0.40, 0.50, 0.65, 0.66, 0, 0.10, 3 }, // Shimmer Field
        { 0.20, 0.45, 900, 1.5, 0.400, 1.00, 0.50, 1.50, 0.35, 0.40, 0.60, 0.74, -7, 0.30, 5 }, // Tunnel Whisper
        { 0.60, 0.00, 2000, 2.5, 0.003, 0.10, 0.30, 0.10, 0.50, 0.20, 0.45, 0.645, 19, 0.15, 1 }, // Warp Beacon
    } }
};

// osc2 and pitchDecay are missing here because the category's rules give all ten presets the same
// value, 3 and 0.045. Only the pitchEnv amount differs from row to row, from -12 for Copper Star
// to 36 for Glass Reactor.
constexpr Voicing<17> fmMetallicVoices {
    fmMetallic,
    { &P::morph, &P::mix, &P::cutoff, &P::resonance, &P::filterEnv, &P::decay, &P::sustain, &P::release,
      &P::drive, &P::delay, &P::space, &P::gain, &P::pitchEnv, &P::comb, &P::filterSelect, &P::wavePosition,
      &P::waveBank },
    { {
        { 0.20, 0.55, 4200, 0.30, 1.5, 0.60, 0.20, 0.50, 0.15, 0.20, 0.25, 0.70, 0, 0.20, 0, 0.0, 0 }, // Iron Lotus
        { 0.60, 0.85, 2000, 0.90, 2.0, 0.12, 0.00, 0.10, 0.80, 0.30, 0.15, 0.875, 12, 0.10, 3, 0.0, 0 }, // Cyber Cricket
        { 0.10, 0.53, 2800, 0.20, 1.0, 2.50, 0.10, 5.67, 0.00, 0.15, 0.45, 0.645, -3, 0.35, 0, 0.3, 1 }, // Bronze Gong
        { 0.75, 0.95, 5000, 0.95, 2.5, 0.12, 0.05, 0.15, 0.90, 0.25, 0.20, 0.875, 24, 0.15, 5, 0.0, 0 }, // Electric Insect
        { 0.90, 0.65, 3500, 0.60, 3.0, 0.20, 0.15, 0.05, 0.05, 0.20, 0.15, 0.68, 5, 0.25, 2, 0.5, 1 }, // Prism Teeth
        { 0.30, 0.45, 2400, 0.35, 1.2, 1.20, 0.35, 1.60, 0.00, 0.35, 0.50, 0.72, 0, 0.40, 1, 0.0, 0 }, // Magnetic Temple
        { 0.50, 0.75, 2500, 0.40, 1.8, 0.15, 0.26, 0.20, 0.75, 0.30, 0.20, 0.66, 17, 0.30, 3, 0.7, 1 }, // Silver Mantis
        { 0.40, 0.60, 3200, 0.25, 2.2, 0.45, 0.25, 0.70, 0.18, 0.28, 0.35, 0.70, -12, 0.18, 0, 0.0, 0 }, // Copper Star
        { 0.15, 0.50, 8000, 0.20, 0.8, 0.90, 0.00, 1.20, 0.48, 0.40, 0.45, 0.72, 7, 0.50, 5, 0.9, 1 }, // Plasma Chime
        { 0.80, 0.90, 4500, 0.65, 3.5, 0.30, 0.30, 0.01, 0.00, 0.22, 0.25, 0.64, 36, 0.60, 2, 0.2, 1 }, // Glass Reactor
    } }
};

// The four Up / Down presets keep the sequencer off so that their arpeggio is heard.
constexpr Voicing<17> darkPsyVoices {
    darkPsy,
    { &P::mix, &P::noise, &P::cutoff, &P::resonance, &P::filterEnv, &P::lfoDepth, &P::osc2, &P::arp,
      &P::pitchEnv, &P::pitchDecay, &P::comb, &P::lfoTarget, &P::arpPattern, &P::sequenceMode, &P::filterSelect,
      &P::wavePosition, &P::waveBank },
    { {
        { 0.30, 0.00, 180, 0.55, 2.5, 0.00, 0, 0, 0, 0.10, 0.00, 0, 0, 0, 0, 0.0, 0 }, // Shadow Root
        { 0.45, 0.05, 320, 0.70, 3.0, 0.10, 2, 2, 0, 0.10, 0.15, 0, 0, 0, 2, 0.0, 0 }, // Black Mycelium
        { 0.25, 0.00, 150, 0.60, 3.5, 0.20, 1, 0, -12, 0.04, 0.00, 3, 0, 0, 0, 0.0, 0 }, // Underworld Pulse
        { 0.50, 0.08, 400, 0.75, 2.8, 0.15, 3, 2, 0, 0.10, 0.25, 2, 0, 0, 1, 0.4, 1 }, // Night Fungus
        { 0.35, 0.00, 260, 0.85, 4.0, 0.10, 0, 0, 5, 0.03, 0.10, 0, 0, 0, 2, 0.0, 0 }, // Obsidian Tongue
        { 0.40, 0.03, 220, 0.80, 3.2, 0.12, 2, 0, 0, 0.10, 0.20, 0, 7, 1, 0, 0.0, 0 }, // Deep Shaman
        { 0.60, 0.10, 500, 0.65, 2.2, 0.25, 3, 0, 7, 0.05, 0.30, 5, 0, 0, 5, 0.6, 1 }, // Hidden Network
        { 0.55, 0.04, 350, 0.78, 3.6, 0.20, 1, 2, -7, 0.06, 0.18, 2, 0, 0, 2, 0.0, 0 }, // Void Spiral
        { 0.40, 0.06, 600, 0.90, 4.5, 0.00, 2, 0, 12, 0.02, 0.35, 0, 0, 0, 5, 0.0, 0 }, // Twilight Fang
        { 0.35, 0.02, 280, 0.72, 3.0, 0.15, 0, 2, 0, 0.10, 0.12, 0, 0, 0, 1, 0.8, 1 }, // Basalt Ritual
    } }
};

// No row has a pitchEnv of 0; positive and negative amounts both occur. Gain has no column,
// because the category sets 0.9 for all ten presets and the level rule turns that into 0.98.
// Setting one zap apart in level would need a gain column here.
constexpr Voicing<18> zapVoices {
    zaps,
    { &P::morph, &P::mix, &P::cutoff, &P::resonance, &P::filterEnv, &P::attack, &P::decay, &P::release, &P::drive,
      &P::delay, &P::space, &P::osc2, &P::pitchEnv, &P::pitchDecay, &P::comb, &P::filterSelect, &P::wavePosition,
      &P::waveBank },
    { {
        { 0.00, 0.00, 6000, 0.20, 1.0, 0.001, 0.18, 0.10, 0.10, 0.20, 0.15, 0, 36, 0.06, 0.00, 0, 0.0, 0 }, // Photon Zap
        { 0.95, 0.40, 4000, 0.60, 2.0, 0.001, 0.25, 0.15, 0.40, 0.25, 0.10, 2, 48, 0.09, 0.20, 2, 0.0, 0 }, // Laser Scorpion
        { 0.30, 0.30, 2400, 0.75, 3.0, 0.001, 0.18, 0.08, 0.60, 0.15, 0.20, 1, -24, 0.05, 0.00, 1, 0.0, 0 }, // Bubble Strike
        { 0.50, 0.60, 3000, 0.50, 2.5, 0.002, 0.30, 0.20, 0.02, 0.30, 0.20, 3, 24, 0.15, 0.30, 1, 0.0, 0 }, // Elastic Alien
        { 0.30, 0.20, 8000, 0.30, 1.5, 0.001, 0.10, 0.06, 0.15, 0.35, 0.15, 0, 40, 0.03, 0.00, 0, 0.5, 1 }, // Quantum Pew
        { 0.80, 0.50, 5000, 0.65, 3.5, 0.001, 0.15, 0.10, 0.50, 0.20, 0.10, 3, 30, 0.02, 0.15, 2, 0.0, 0 }, // Ion Whip
        { 0.70, 0.35, 3500, 0.40, 1.0, 0.003, 0.20, 0.40, 0.00, 0.40, 0.30, 2, 48, 0.50, 0.10, 1, 0.3, 1 }, // Descending Comet
        { 0.25, 0.25, 1800, 0.80, 3.5, 0.001, 0.16, 0.08, 0.60, 0.30, 0.25, 1, -12, 0.02, 0.25, 1, 0.0, 0 }, // Bionic Droplet
        { 0.20, 0.15, 900, 0.55, 2.0, 0.001, 0.25, 0.12, 0.65, 0.45, 0.35, 0, 24, 0.01, 0.40, 3, 0.8, 1 }, // Vacuum Ping
        { 0.90, 0.45, 4500, 0.45, -2.0, 0.050, 0.55, 0.25, 0.90, 0.25, 0.15, 2, -36, 0.25, 0.20, 2, 0.0, 0 }, // Reverse Sting
    } }
};

// The category's rules already set sequenceMode to 1 and filterMode to 1 for all ten presets, and
// this table adds the pattern, rate and gate. filterSelect is a separate field from filterMode, so
// writing it here leaves the rule's value in place.
constexpr Voicing<9> acid303Voices {
    acid303,
    { &P::morph, &P::mix, &P::cutoff, &P::filterEnv, &P::arpGate, &P::osc2, &P::arpRate, &P::arpPattern,
      &P::filterSelect },
    { {
        { 0.01, 0.05, 160, 1.2, 0.25, 0, 2, 0, 2 }, // Acid Anaconda
        { 0.98, 0.10, 220, 3.5, 0.55, 0, 1, 1, 0 }, // Silver Slide
        { 0.50, 0.08, 260, 3.0, 0.45, 1, 1, 4, 0 }, // Copper Accent
        { 0.95, 0.15, 180, 4.0, 0.35, 0, 1, 3, 2 }, // Resonant Steps
        { 0.92, 0.05, 140, 3.8, 0.50, 0, 1, 7, 0 }, // Midnight 303
        { 0.55, 0.20, 300, 2.5, 0.65, 2, 2, 4, 1 }, // Rubber Temple
        { 0.85, 0.12, 240, 3.2, 0.40, 0, 1, 2, 0 }, // Forest Acid
        { 0.75, 0.25, 200, 4.2, 0.30, 1, 3, 5, 2 }, // Spiral Voltage
        { 0.90, 0.18, 280, 2.8, 0.50, 2, 1, 5, 0 }, // Eastern Acid
        { 1.00, 0.10, 170, 4.6, 0.60, 0, 1, 0, 0 }, // Squelch Ceremony
    } }
};

// A table of one column, for an order that no cycle rule gives. Counting 1, 2, 3 by position would
// hand Minor Constellation 3 octaves, while this list gives it 1. All other values of these
// presets come from the category's rules.
constexpr Voicing<1> melodicArpVoices {
    melodicArps,
    { &P::arpOctaveCount },
    { {
        { 1 }, // Lotus Melody
        { 2 }, // Goa Navigator
        { 1 }, // Minor Constellation
        { 2 }, // Eastern Lantern
        { 3 }, // Dancing Geometry
        { 2 }, // Astral Sequencer
        { 3 }, // Fractal Story
        { 1 }, // Sunrise Circuit
        { 2 }, // Triplet Oracle
        { 3 }, // Kaleidoscope
    } }
};

// Nearly the whole sound is written out here, as the category has only four rules. Eight of the
// ten gain targets lie below 0.643 and so all end at 0.72: Glacial Breath's 0.56 and Alien
// Monastery's neighbour at 0.64 come out equally loud in this field. The two rows with 0.875 end
// at 0.98.
constexpr Voicing<27> atmosphereVoices {
    atmospheres,
    { &P::morph, &P::mix, &P::detune, &P::noise, &P::cutoff, &P::resonance, &P::filterEnv, &P::attack, &P::decay,
      &P::sustain, &P::release, &P::lfoRate, &P::lfoDepth, &P::drive, &P::space, &P::gain, &P::osc2,
      &P::unisonVoices, &P::pitchEnv, &P::pitchDecay, &P::lfo2Rate, &P::comb, &P::chorus, &P::lfoTarget,
      &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.30, 0.40, 0.25, 0.06, 1400, 0.35, 1.0, 1.5, 2.0, 0.70, 3.5, 0.15, 0.35, 0.05, 0.60, 0.60, 0, 3, 0, 0.10, 0.30, 0.20, 0.30, 0, 0, 0.0, 0 }, // Cave Ecosystem
        { 0.15, 0.50, 0.35, 0.20, 2200, 0.20, 0.5, 2.5, 3.0, 0.80, 5.0, 0.08, 0.30, 0.00, 0.65, 0.58, 1, 3, 0, 0.10, 0.12, 0.00, 0.50, 2, 1, 0.4, 1 }, // Interstellar Fog
        { 0.45, 0.60, 0.20, 0.02, 1800, 0.55, 1.5, 1.2, 2.5, 0.65, 4.0, 0.25, 0.25, 0.10, 0.55, 0.875, 3, 3, 0, 0.10, 0.50, 0.35, 0.25, 5, 5, 0.7, 1 }, // Alien Monastery
        { 0.25, 0.30, 0.30, 0.10, 900, 0.45, 2.0, 2.0, 1.8, 0.75, 4.5, 0.40, 0.40, 0.00, 0.60, 0.64, 2, 3, -2, 0.80, 0.20, 0.15, 0.45, 0, 2, 0.0, 0 }, // Submerged Garden
        { 0.05, 0.25, 0.40, 0.30, 1200, 0.15, 0.0, 3.0, 3.5, 0.85, 6.0, 0.05, 0.20, 0.00, 0.65, 0.56, 1, 3, 0, 0.10, 0.08, 0.00, 0.60, 3, 3, 0.0, 0 }, // Glacial Breath
        { 0.60, 0.45, 0.22, 0.00, 2600, 0.50, 1.8, 0.8, 1.5, 0.60, 3.0, 0.60, 0.30, 0.08, 0.50, 0.62, 1, 3, 12, 0.90, 0.60, 0.25, 0.35, 2, 1, 0.9, 1 }, // Bioluminescence
        { 0.20, 0.35, 0.15, 0.04, 2000, 0.30, 0.8, 0.4, 1.2, 0.50, 4.0, 1.20, 0.20, 0.51, 0.65, 0.875, 2, 1, 0, 0.10, 0.40, 0.10, 0.20, 3, 5, 0.0, 0 }, // Distant Beacon
        { 0.50, 0.55, 0.30, 0.12, 1600, 0.40, 1.2, 2.2, 2.8, 0.70, 5.5, 0.02, 0.45, 0.00, 0.60, 0.60, 3, 3, 0, 0.10, 0.05, 0.30, 0.40, 5, 2, 0.5, 1 }, // Suspended Matter
        { 0.35, 0.40, 0.28, 0.08, 1200, 0.60, 2.5, 1.8, 2.2, 0.72, 4.8, 0.30, 0.35, 0.00, 0.58, 0.62, 0, 3, -5, 1.00, 0.25, 0.40, 0.38, 4, 0, 0.3, 1 }, // Mycelium Sky
        { 0.70, 0.50, 0.35, 0.15, 1000, 0.70, 3.0, 2.8, 3.8, 0.80, 6.0, 0.10, 0.30, 0.15, 0.62, 0.58, 2, 3, -7, 0.60, 0.15, 0.20, 0.55, 2, 2, 0.6, 1 }, // Dream Excavation
    } }
};

// The rules supply only sub, lfoDepth and gain, so each other difference from the Params defaults
// has to be a column here. unisonVoices is 1 or 3 by row instead of being fixed for the category.
constexpr Voicing<23> stabVoices {
    stabs,
    { &P::morph, &P::mix, &P::detune, &P::noise, &P::cutoff, &P::resonance, &P::filterEnv, &P::attack, &P::decay,
      &P::sustain, &P::release, &P::drive, &P::delay, &P::space, &P::osc2, &P::unisonVoices, &P::pitchEnv,
      &P::pitchDecay, &P::comb, &P::chorus, &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.85, 0.45, 0.30, 0.00, 1800, 0.35, 2.5, 0.002, 0.30, 0.10, 0.25, 0.43, 0.30, 0.30, 2, 3, 0, 0.10, 0.00, 0.25, 0, 0.0, 0 }, // Ritual Chord
        { 0.95, 0.50, 0.40, 0.00, 2400, 0.45, 3.0, 0.001, 0.22, 0.00, 0.20, 0.35, 0.25, 0.20, 0, 3, 0, 0.10, 0.10, 0.35, 2, 0.0, 0 }, // Chrome Stab
        { 0.80, 0.40, 0.25, 0.00, 1200, 0.25, 2.0, 0.020, 0.40, 0.30, 0.30, 0.25, 0.20, 0.25, 2, 3, 0, 0.10, 0.00, 0.20, 1, 0.4, 1 }, // Prism Brass
        { 0.20, 0.30, 0.05, 0.10, 1500, 0.60, 3.5, 0.001, 0.10, 0.00, 0.12, 0.15, 0.20, 0.35, 1, 1, -12, 0.02, 0.30, 0.00, 1, 0.0, 0 }, // Forest Knock
        { 0.90, 0.35, 0.20, 0.00, 900, 0.75, 4.0, 0.001, 0.20, 0.05, 0.18, 0.10, 0.35, 0.25, 2, 1, 0, 0.10, 0.15, 0.10, 0, 0.0, 0 }, // Acid Chord
        { 0.50, 0.55, 0.10, 0.00, 2800, 0.50, 2.2, 0.001, 0.50, 0.00, 0.10, 0.50, 0.15, 0.15, 1, 1, 3, 0.01, 0.20, 0.00, 5, 0.0, 0 }, // Electric Clav
        { 0.40, 0.40, 0.35, 0.00, 3500, 0.30, 2.8, 0.001, 0.18, 0.10, 0.22, 0.20, 0.30, 0.35, 1, 3, 12, 0.02, 0.10, 0.30, 2, 0.8, 1 }, // Crystal Punch
        { 0.65, 0.50, 0.20, 0.05, 2000, 0.40, 2.0, 0.002, 0.50, 0.15, 0.60, 0.03, 0.40, 0.50, 2, 3, -5, 0.05, 0.35, 0.25, 0, 0.0, 0 }, // Temple Hit
        { 0.75, 0.60, 0.45, 0.00, 2600, 0.55, 3.2, 0.001, 0.25, 0.05, 0.30, 0.09, 0.25, 0.30, 3, 3, 7, 0.03, 0.20, 0.40, 2, 0.6, 1 }, // Plasma Stack
        { 0.30, 0.30, 0.15, 0.15, 4000, 0.35, 1.5, 0.001, 0.08, 0.00, 0.10, 0.80, 0.20, 0.20, 0, 1, 24, 0.01, 0.25, 0.00, 3, 0.0, 0 }, // Tribal Spark
    } }
};

// LFO 1 destinations: 0 filter, 1 pitch, 2 morph, 3 amplitude, 4 pan, 5 FM.
constexpr Voicing<1> psyFxVoices {
    psyFx,
    { &P::lfoTarget },
    { {
        { 1 }, // UFO Flyby
        { 0 }, // Spore Telemetry
        { 1 }, // Gravity Dive
        { 5 }, // Insect Swarm
        { 2 }, // Neural Transmission
        { 0 }, // Stellar Sweep
        { 2 }, // Liquid Creature
        { 1 }, // Wormhole Return
        { 3 }, // Machine Whisper
        { 5 }, // Broken Satellite
    } }
};

// The slow movement is not in this table. The rules step cutoff, both LFO rates and wavePosition
// by place, for example lfoRate from 0.045 to 0.162 and wavePosition from 0 to 0.9. Exchanging two
// rows therefore exchanges only the values below and leaves those steps where they were.
constexpr Voicing<9> evolvingPadVoices {
    evolvingPads,
    { &P::morph, &P::mix, &P::resonance, &P::attack, &P::decay, &P::release, &P::drive, &P::pitchDecay,
      &P::filterSelect },
    { {
        { 0.40, 0.35, 0.30, 2.5, 2.0, 4.0, 0.05, 0.30, 0 }, // Slow Metamorphosis
        { 0.55, 0.45, 0.35, 1.8, 1.6, 3.5, 0.08, 0.50, 1 }, // Orbiting Temple
        { 0.25, 0.30, 0.20, 3.0, 2.5, 5.0, 0.00, 0.80, 2 }, // Aurora Canopy
        { 0.70, 0.55, 0.45, 1.2, 1.4, 3.0, 0.65, 0.20, 5 }, // Ancient Hologram
        { 0.35, 0.40, 0.25, 3.5, 3.0, 5.5, 0.04, 0.60, 0 }, // Ocean Nebula
        { 0.60, 0.50, 0.50, 2.0, 1.8, 4.5, 0.10, 0.40, 1 }, // Lunar Mycelium
        { 0.80, 0.35, 0.40, 1.5, 2.2, 3.8, 0.15, 0.70, 2 }, // Shifting Horizon
        { 0.20, 0.60, 0.15, 2.2, 3.5, 6.0, 0.00, 1.00, 1 }, // Sacred Vapour
        { 0.50, 0.45, 0.55, 2.8, 2.8, 6.0, 0.06, 0.25, 2 }, // Infinite Cavern
        { 0.90, 0.55, 0.35, 0.8, 1.2, 3.2, 0.05, 0.15, 1 }, // Solar Bloom
    } }
};

// The category turns lfoSync off, which is why lfoRate holds fractions such as 0.20 and 3.50 here.
// In fmMotionVoices the same field holds a division index, so values cannot be copied between the
// two tables as they stand.
constexpr Voicing<24> psyLead2Voices {
    psyLead2,
    { &P::morph, &P::mix, &P::detune, &P::cutoff, &P::resonance, &P::filterEnv, &P::attack, &P::decay, &P::sustain,
      &P::release, &P::lfoRate, &P::lfoDepth, &P::drive, &P::delay, &P::osc2, &P::unisonVoices, &P::pitchEnv,
      &P::pitchDecay, &P::glide, &P::comb, &P::lfoTarget, &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.90, 0.45, 0.35, 3800, 0.45, 1.5, 0.003, 0.30, 0.70, 0.20, 0.20, 0.10, 0.30, 0.30, 0, 3, 0, 0.10, 0.02, 0.00, 2, 2, 0.0, 0 }, // Goa Supernova
        { 0.95, 0.15, 0.10, 1200, 0.80, 3.5, 0.001, 0.18, 0.30, 0.10, 1.50, 0.05, 0.45, 0.25, 0, 1, 0, 0.10, 0.08, 0.10, 0, 0, 0.0, 0 }, // Acid Falcon
        { 0.30, 0.55, 0.20, 5000, 0.30, 1.0, 0.002, 0.25, 0.54, 0.18, 3.00, 0.25, 0.00, 0.30, 3, 1, 12, 0.03, 0.03, 0.15, 5, 1, 0.0, 0 }, // FM Firefly
        { 0.70, 0.40, 0.25, 3000, 0.55, 2.0, 0.004, 0.22, 0.65, 0.15, 0.50, 0.15, 0.74, 0.28, 2, 3, 5, 0.04, 0.04, 0.20, 2, 5, 0.4, 1 }, // Synaptic Lead
        { 0.85, 0.50, 0.30, 4500, 0.40, -1.0, 0.002, 0.35, 0.72, 0.22, 0.30, 0.12, 0.35, 0.32, 1, 3, 24, 0.02, 0.02, 0.10, 2, 2, 0.0, 0 }, // Laser Lotus
        { 0.60, 0.35, 0.40, 2600, 0.65, 1.2, 0.010, 0.40, 0.60, 0.30, 0.25, 0.20, 0.20, 0.35, 0, 3, 0, 0.10, 0.10, 0.25, 0, 1, 0.6, 1 }, // Galactic Serpent
        { 0.75, 0.60, 0.30, 3400, 0.50, 1.8, 0.003, 0.28, 0.66, 0.20, 2.00, 0.30, 0.83, 0.26, 3, 3, 7, 0.05, 0.05, 0.30, 5, 5, 0.0, 0 }, // Electric Mandala
        { 0.50, 0.30, 0.15, 1800, 0.85, 2.5, 0.005, 0.20, 0.20, 0.16, 0.80, 0.25, 0.40, 0.24, 2, 1, -5, 0.06, 0.06, 0.40, 0, 0, 0.0, 0 }, // Forest Resonance
        { 0.55, 0.45, 0.22, 2200, 0.60, 0.8, 0.020, 0.45, 0.62, 0.28, 0.40, 0.18, 0.18, 0.30, 1, 3, 0, 0.10, 0.07, 0.30, 2, 5, 0.9, 1 }, // Plasma Voice
        { 0.80, 0.40, 0.28, 4000, 0.35, 1.6, 0.002, 0.26, 0.68, 0.18, 3.50, 0.10, 0.75, 0.30, 0, 3, 3, 0.03, 0.03, 0.00, 4, 2, 0.0, 0 }, // Orbit Rider
    } }
};

// drive is left to the category's perStep rule, 0.12 + 0.025 k, which gives Dry Sixteenth 0.12 and
// Night Gallop 0.345. It follows the position, so a preset moved to another row needs its drive
// checked as well.
constexpr Voicing<11> rollingBassVoices {
    rollingBass,
    { &P::morph, &P::mix, &P::sub, &P::cutoff, &P::resonance, &P::filterEnv, &P::decay, &P::osc2, &P::pitchEnv,
      &P::pitchDecay, &P::filterSelect },
    { {
        { 0.70, 0.20, 0.30, 260, 0.20, 2.5, 0.14, 0, 0, 0.100, 0 }, // Dry Sixteenth
        { 0.35, 0.15, 0.55, 200, 0.10, 2.0, 0.100, 1, 0, 0.100, 1 }, // Round Offbeat
        { 0.55, 0.35, 0.40, 320, 0.45, 3.0, 0.080, 0, 5, 0.020, 2 }, // Rubber Gallop
        { 0.95, 0.30, 0.65, 380, 0.30, 3.2, 0.060, 0, 0, 0.100, 2 }, // Tight Saw Roller
        { 0.50, 0.25, 0.35, 300, 0.25, 2.8, 0.075, 2, 3, 0.015, 0 }, // Pulse Runner
        { 0.60, 0.20, 0.50, 180, 0.35, 3.5, 0.090, 1, 0, 0.100, 1 }, // Low Forest Roll
        { 0.20, 0.10, 0.60, 150, 0.05, 1.5, 0.120, 0, 0, 0.100, 1 }, // Clickless Anchor
        { 0.85, 0.45, 0.20, 480, 0.75, 3.8, 0.09, 2, 7, 0.010, 2 }, // Biting Midbass
        { 0.40, 0.10, 0.65, 220, 0.15, 2.2, 0.085, 1, 0, 0.100, 0 }, // Compact Subline
        { 0.75, 0.40, 0.30, 280, 0.50, 3.4, 0.070, 3, 4, 0.020, 0 }, // Night Gallop
    } }
};

// filterMode is a column here, with 0, 1 and 2 all in use, whereas 303 Acid and Psy Goa Lines fix
// it by rule. pitchDecay stays at the category's 0.035 in every row, so only the amount of
// pitchEnv varies.
constexpr Voicing<14> squelchVoices {
    squelch,
    { &P::morph, &P::mix, &P::cutoff, &P::resonance, &P::filterEnv, &P::decay, &P::drive, &P::osc2, &P::pitchEnv,
      &P::comb, &P::filterMode, &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.90, 0.15, 300, 0.82, 3.8, 0.14, 0.30, 0, 0, 0.10, 1, 0, 0.0, 0 }, // Wet Acid Tongue
        { 0.80, 0.20, 260, 0.88, 4.2, 0.12, 0.40, 0, 2, 0.00, 1, 0, 0.0, 0 }, // Resin Squelch
        { 0.50, 0.30, 500, 0.83, 3.5, 0.08, 0.80, 2, 12, 0.15, 0, 5, 0.0, 0 }, // Organic Chirp
        { 0.70, 0.35, 410, 0.80, 2.5, 0.18, 0.85, 0, 0, 0.30, 2, 0, 0.3, 1 }, // Nasal Serpent
        { 0.60, 0.25, 350, 0.90, 4.5, 0.16, 0.35, 1, -5, 0.05, 1, 2, 0.0, 0 }, // Liquid Jaw
        { 0.20, 0.40, 400, 0.85, 4.0, 0.10, 0.20, 1, 7, 0.20, 0, 1, 0.0, 0 }, // Forest Bubble
        { 0.95, 0.20, 450, 0.92, 3.2, 0.09, 0.50, 2, -3, 0.10, 1, 0, 0.0, 0 }, // Resonant Bark
        { 0.55, 0.50, 380, 0.78, 3.6, 0.25, 1.00, 3, 0, 0.45, 0, 5, 0.6, 1 }, // Metallic Croak
        { 0.65, 0.30, 600, 0.70, 2.8, 0.20, 0.79, 2, 0, 0.35, 2, 0, 0.8, 1 }, // Twisted Reed
        { 0.85, 0.18, 280, 0.86, 4.4, 0.15, 0.38, 0, 5, 0.05, 1, 2, 0.0, 0 }, // Acid Reply
    } }
};

// LFO 1 is host-synced here, so lfoRate holds a division index.
constexpr Voicing<12> fmMotionVoices {
    fmMotion,
    { &P::morph, &P::mix, &P::cutoff, &P::sustain, &P::lfoRate, &P::lfoDepth, &P::lfo2Depth, &P::comb,
      &P::lfo2Target, &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.20, 0.60, 2400, 0.30, 3, 0.40, 0.30, 0.10, 5, 0, 0.0, 0 }, // FM Tick Talk
        { 0.40, 0.70, 3000, 0.20, 4, 0.15, 0.25, 0.20, 0, 1, 0.0, 0 }, // Clockwork Mantis
        { 0.30, 0.45, 2000, 0.50, 2, 0.35, 0.50, 0.05, 4, 0, 0.3, 1 }, // Stereo Tendril
        { 0.60, 0.80, 3500, 0.10, 3, 0.10, 0.35, 0.00, 3, 2, 0.0, 0 }, // Syncopated Machine
        { 0.70, 0.90, 4500, 1.00, 4, 0.30, 0.40, 0.25, 5, 5, 0.0, 0 }, // Binary Insect
        { 0.50, 0.55, 2800, 0.61, 2, 0.55, 0.30, 0.10, 2, 1, 0.7, 1 }, // Morphing Circuit
        { 0.25, 0.50, 1100, 0.24, 3, 0.40, 0.45, 0.05, 3, 0, 0.0, 0 }, // Tribal Tremolo
        { 0.45, 0.75, 1800, 0.25, 2, 0.20, 0.20, 0.30, 1, 2, 0.5, 1 }, // Rubber Robot
        { 0.35, 0.65, 3200, 0.90, 4, 0.60, 0.35, 0.15, 3, 5, 0.0, 0 }, // Alien Morse
        { 0.55, 0.60, 2600, 0.66, 3, 0.45, 0.50, 0.20, 2, 1, 0.9, 1 }, // Helix Conversation
    } }
};

// Rate, octave count, pattern and sequenceMode are chosen together for each line, and sequenceMode
// is 1 or 2 in every row. Goa Dawn Reply has the only negative filterEnv in the table, -0.4, so
// the sign has to survive any edit of that column.
constexpr Voicing<19> goaLineVoices {
    goaLines,
    { &P::morph, &P::mix, &P::cutoff, &P::resonance, &P::filterEnv, &P::decay, &P::sustain, &P::drive, &P::arpGate,
      &P::osc2, &P::arpRate, &P::arpOctaveCount, &P::glide, &P::accent, &P::arpPattern, &P::sequenceMode,
      &P::filterSelect, &P::wavePosition, &P::waveBank },
    { {
        { 0.90, 0.10, 1800, 0.60, 1.5, 0.12, 0.20, 0.35, 0.50, 0, 1, 1, 0.020, 0.40, 1, 2, 0, 0.0, 0 }, // Goa Minor Drive
        { 0.95, 0.05, 900, 0.80, 3.0, 0.10, 0.15, 0.40, 0.45, 0, 1, 1, 0.050, 0.60, 0, 1, 0, 0.0, 0 }, // Acid Caravan
        { 0.60, 0.15, 1400, 0.65, 2.2, 0.09, 0.10, 0.30, 0.40, 2, 1, 2, 0.030, 0.50, 2, 2, 2, 0.0, 0 }, // Forest Stepper
        { 0.75, 0.20, 2000, 0.85, 1.2, 0.14, 1.00, 1.00, 0.55, 2, 1, 1, 0.020, 0.35, 5, 2, 5, 0.0, 0 }, // Eastern Pulse
        { 0.50, 0.12, 2400, 0.50, 0.8, 0.11, 0.30, 0.00, 0.60, 1, 1, 2, 0.010, 0.30, 3, 2, 1, 0.4, 1 }, // Lotus Sixteenths
        { 0.80, 0.25, 1200, 0.70, 2.6, 0.10, 0.10, 0.32, 0.42, 0, 1, 3, 0.040, 0.55, 4, 1, 0, 0.0, 0 }, // Rubber Spiral
        { 0.85, 0.08, 1000, 0.78, 3.2, 0.08, 0.05, 0.45, 0.35, 3, 3, 1, 0.030, 0.65, 7, 1, 0, 0.0, 0 }, // Night Circuitry
        { 0.70, 0.30, 2600, 0.45, 1.0, 0.13, 0.35, 0.28, 0.60, 2, 1, 2, 0.020, 0.30, 1, 2, 2, 0.6, 1 }, // Sun Temple Run
        { 0.65, 0.18, 1600, 0.81, 2.4, 0.12, 0.80, 0.90, 0.50, 1, 2, 2, 0.040, 0.50, 6, 1, 5, 0.0, 0 }, // Triplet Shaman
        { 0.40, 0.06, 2200, 0.74, -0.4, 0.10, 0.12, 0.28, 0.40, 0, 0, 2, 0.035, 0.45, 2, 1, 5, 0.9, 1 }, // Goa Dawn Reply
    } }
};

// Applies each voiced table once. The order of the calls makes no difference, since every table
// belongs to another category and so writes to other presets. A new table has an effect only once
// it is added here; defining it is not enough.
void voiceFactory(std::array<Preset, numPresets>& bank)
{
    apply(bank, goaLeadVoices);
    apply(bank, arpVoices);
    apply(bank, sequenceVoices);
    apply(bank, fxVoices);
    apply(bank, fmMetallicVoices);
    apply(bank, darkPsyVoices);
    apply(bank, zapVoices);
    apply(bank, acid303Voices);
    apply(bank, melodicArpVoices);
    apply(bank, atmosphereVoices);
    apply(bank, stabVoices);
    apply(bank, psyFxVoices);
    apply(bank, evolvingPadVoices);
    apply(bank, psyLead2Voices);
    apply(bank, rollingBassVoices);
    apply(bank, squelchVoices);
    apply(bank, fmMotionVoices);
    apply(bank, goaLineVoices);
}

// Fills the bank in a fixed order: defaults, rules, voiced tables, level. Each step relies on the
// one before it, and the level step must run exactly once, because a second pass would scale the
// gains again.
std::array<Preset, numPresets> buildBank()
{
    std::array<Preset, numPresets> bank {};
    for (std::size_t c = 0; c < categories.size(); ++c)
    {
        const auto& category = categories[c];
        // k is an int because ruleValue calculates with signed positions. It counts within the
        // category, while the index into the bank below counts over all categories.
        for (int k = 0; k < presetsPerCategory; ++k)
        {
            // The same index calculation as in apply. It gives each category its own block of the
            // bank, with its presets next to each other in list order.
            auto& preset = bank[static_cast<std::size_t>(firstProgramOf(static_cast<int>(c)) + k)];
            // Both texts are string literals from the table, which live as long as the program, so
            // the preset can refer to them without any ownership.
            preset.name = category.presets[static_cast<std::size_t>(k)];
            preset.category = category.name;
            // Has to come before the rules, as it resets every field. Whatever no rule and no
            // column names keeps its default from Params.
            preset.params = Params {};
            // Each entry is tested instead of stopping at the first unused one, so the rules need
            // not stand without gaps.
            for (const auto& rule : category.rules)
                if (rule.op != Op::none)
                    store(preset.params, rule.field, ruleValue(rule, k));
        }
    }

    // Must follow the loop, where the reset to default Params would wipe out the voiced values,
    // and must come before the level rule, because several tables write unscaled gain targets.
    // Applied afterwards, Prism Cascade would stay at 0.875 instead of reaching 0.98.
    voiceFactory(bank);

    // Level rule: no factory preset plays below 0.72 or above 0.98.
    for (auto& preset : bank)
        preset.params.gain = static_cast<float>(std::min(0.98, std::max(0.72, 1.12 * static_cast<double>(preset.params.gain))));
    // All gains are final here. The limits are reached at targets of about 0.643 and 0.875, so
    // only targets between them keep their differences: 0.70 becomes 0.784 and 0.78 becomes
    // 0.8736, but 0.56 and 0.60 both become 0.72.
    return bank;
}
} // namespace

// The way into the bank from outside. Callers get a const reference to one shared array, so they
// can read presets without copying but have to copy the params before changing them.
const std::array<Preset, numPresets>& presets()
{
    // A local static is built on the first call, and the language guarantees that this happens
    // once even if several threads arrive together; the others wait. That first call carries the
    // whole cost of building. Since the tables are constexpr, they are ready even if the call
    // comes while other globals are still being initialised.
    static const std::array<Preset, numPresets> bank = buildBank();
    return bank;
}

} // namespace kv
