#pragma once

#include "Melody.h"

namespace kv
{

constexpr int maxChordNotes = 4;

// Real beats per grid beat: 1 with the arp off, else set by the arp rate (2, 1, 2/3, 0.5).
double melodyBeatScale(const MelodyArp& arp) noexcept;

// Swung start of grid step k, in grid beats; odd steps are delayed by the swing.
double melodyStepStart(const Melody& melody, int k) noexcept;

// The harmony chord of a degree, low to high; returns the number of notes.
int melodyChord(const Melody& melody, int degree, int (&notes)[maxChordNotes]) noexcept;

// What step i sounds: nothing for a rest, else its chord, collapsed to one walked tone when the arp runs.
int melodyStepNotes(const Melody& melody, const MelodyArp& arp, int i, int (&notes)[maxChordNotes]) noexcept;

// One grid step as playback and the played-melody export both perform it.
struct MelodyStepPlan
{
    int notes[maxChordNotes] {};
    int count = 0;
    bool tie = false;  // the notes carry over into the next step
    double off = 0.0;  // note-off time in beats within the loop
};

MelodyStepPlan planMelodyStep(const Melody& melody, const MelodyArp& arp, int i) noexcept;

// The plan's note-off time and tie alone; cheap enough for every sample of a gate.
double melodyStepOff(const Melody& melody, const MelodyArp& arp, int i, bool& tie) noexcept;

constexpr float melodyVelocity(bool accented) noexcept { return accented ? 118.0f / 127.0f : 88.0f / 127.0f; }

} // namespace kv
