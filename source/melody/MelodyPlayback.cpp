/*
 * Turns a stored melody into timed notes, with or without the arp. Pitches come from the step's
 * chord, out of which a running arp picks one tone by step index; times are worked out on a
 * quarter-beat grid and scaled to real beats last. planMelodyStep joins the two. Nothing here is
 * kept between calls, so steps can be asked for in any order.
 */
#include "MelodyPlayback.h"

#include "engine/Patterns.h"

#include <algorithm>

namespace kv
{

namespace
{
constexpr double gridStepBeats = 0.25;

// Chord members as scale-degree offsets above the root; "Octaves" is the one built in semitones.
struct Voicing
{
    int count;
    int degreeOffsets[maxChordNotes];
};

constexpr Voicing voicings[8] = {
    { 1, { 0 } },          { 2, { 0, 0 } },       { 2, { 0, 2 } },       { 2, { 0, 4 } },
    { 3, { 0, 2, 4 } },    { 4, { 0, 2, 4, 6 } }, { 3, { 0, 1, 4 } },    { 3, { 0, 3, 4 } },
};

bool stepSounds(const Melody& m, int k) noexcept
{
    // The length test comes first, so a step past the end counts as silent and a slide never
    // crosses the loop point.
    return k < m.length && !m.steps[static_cast<std::size_t>(k)].rest;
}
} // namespace

double melodyBeatScale(const MelodyArp& arp) noexcept
{
    if (arp.mode == 0)
        return 1.0;
    return 4.0 * stepLength(arp.rate);
}

double melodyStepStart(const Melody& m, int k) noexcept
{
    // Swing 50 delays an odd step by 0.125 beats, half a grid step.
    return k * gridStepBeats + ((k & 1) != 0 ? m.swing * 0.0025 : 0.0);
}

int melodyChord(const Melody& m, int degree, int (&notes)[maxChordNotes]) noexcept
{
    const int harmony = std::clamp(m.harmony, 0, 7);
    const auto& voicing = voicings[harmony];
    for (int k = 0; k < voicing.count; ++k)
        notes[k] = melodyNote(m, degree + voicing.degreeOffsets[k]);
    if (harmony == 1)
        notes[1] = notes[0] + 12;
    return voicing.count;
}

int melodyStepNotes(const Melody& m, const MelodyArp& arp, int i, int (&notes)[maxChordNotes]) noexcept
{
    const auto& step = m.steps[static_cast<std::size_t>(i)];
    if (step.rest)
        return 0;
    const int c = melodyChord(m, step.degree, notes);
    if (arp.mode == 0)
        return c;

    // Mode 1 climbs and restarts; otherwise the walk turns round without repeating its end tones.
    // Three notes over one octave give a period of 4 and tones 0, 1, 2, 1. Over two octaves, x = 4
    // is the second note raised by 12.
    const int x = [&] {
        const int span = c * std::clamp(arp.octaves, 1, 3);
        const int period = arp.mode == 1 ? span : std::max(2 * span - 2, 1);
        const int r = i % period;
        return r < span ? r : period - r;
    }();
    notes[0] = std::clamp(notes[x % c] + 12 * (x / c), 0, 127);
    return 1;
}

double melodyStepOff(const Melody& m, const MelodyArp& arp, int i, bool& tie) noexcept
{
    const double s = melodyBeatScale(arp);
    const double gate = arp.mode != 0 ? static_cast<double>(arp.gate) * gridStepBeats : m.gate * 0.01 * gridStepBeats;
    const int n = i + 1;
    const double startN = melodyStepStart(m, n);
    const bool nextSounds = stepSounds(m, n);

    if (!m.steps[static_cast<std::size_t>(i)].slide || !nextSounds)
    {
        // Never later than the next step's start, so a repeated pitch cannot move it.
        tie = false;
        return std::min(startN, melodyStepStart(m, i) + gate) * s;
    }

    int notes[maxChordNotes] {};
    int next[maxChordNotes] {};
    const int count = melodyStepNotes(m, arp, i, notes);
    const int nextCount = melodyStepNotes(m, arp, n, next);
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < nextCount; ++b)
            if (notes[a] == next[b])
            {
                // A repeated pitch is always cut at the next step so it is struck again.
                tie = false;
                return startN * s;
            }
    tie = true;
    // The 0.0125 overlap holds the old note while the new one starts; at scale 1 it is 12 ticks of
    // 960.
    return (startN + 0.0125) * s;
}

MelodyStepPlan planMelodyStep(const Melody& m, const MelodyArp& arp, int i) noexcept
{
    MelodyStepPlan plan;
    plan.count = melodyStepNotes(m, arp, i, plan.notes);
    plan.off = melodyStepOff(m, arp, i, plan.tie);
    return plan;
}

} // namespace kv
