#pragma once

// The two phrases the factory bank's levels are judged on, and one program's measures on them: loudness
// with the same meter as `korvane-render --loudness`, plus brightness and envelope figures that tell
// whether a re-voiced sound kept its character.

#include "Loudness.h"
#include "Render.h"

#include <string>
#include <utility>
#include <vector>

namespace kvrender
{

struct Phrase
{
    std::vector<TimedEvent> events;
    RenderSettings settings;
};

// A: 64 sixteenths on MIDI 36 at 145 BPM, each held three quarters of a sixteenth, velocity 100, 2 s of tail.
Phrase bassLinePhrase();
// B: the chord 48-52-55-59 at velocity 100 held 2 s, then 3 s of tail.
Phrase chordPhrase();

struct PhraseMeasure
{
    Loudness loudness;
    double centroidHz = 0.0; // power-weighted spectral centroid of the mid signal
    double sounding = 0.0;   // seconds the 10 ms level stays within 20 dB of its maximum (first to last)
    double duty = 0.0;       // share of 10 ms windows within 12 dB of the maximum, over the played span
};

struct ProgramLevel
{
    int program = 0;
    PhraseMeasure bassLine, chord;
    // The preset's level: the louder of its two integrated loudnesses.
    double level() const { return std::max(bassLine.loudness.integratedLufs, chord.loudness.integratedLufs); }
    int64_t longestRunAtLimit() const
    {
        return std::max(bassLine.loudness.longestRunAtLimit, chord.loudness.longestRunAtLimit);
    }
};

// Parameter values set after the program is loaded, by identifier (for trying a voicing without a rebuild).
using Overrides = std::vector<std::pair<std::string, float>>;

PhraseMeasure measure(KorvaneProcessor& processor, const Phrase& phrase);
// Loads the program (then the overrides) into a fresh processor for each phrase, at a quality (0 Standard,
// 1 High). Thread-safe: every call has processors of its own.
ProgramLevel measureProgram(int program, const Overrides& overrides = {}, int quality = 0);

// The window the bank keeps: within this many LU of the category's median level, and no run this long at the
// hard limit.
constexpr double levelWindowLu = 3.0;
constexpr int64_t clippingRun = 8;

// The categories whose presets voice several fields one by one (the ones the level window applies to), and
// the complete presets that stay as they are.
bool levelledCategory(const std::string& category);
bool completePreset(int program);

} // namespace kvrender
