#pragma once

#include "Melody.h"
#include "Parameters.h"

#include <juce_core/juce_core.h>

namespace kv
{

// Standard MIDI Files, format 0, 960 ticks per quarter note. Each writer validates first and returns false
// without touching the disk for bad input; the target is replaced only by a completely written file.

// The grid as written, at the melody's tempo.
bool writeMelodyMidi(const Melody& melody, const juce::File& target);

// The grid as it sounds through the arp; arp mode 0 writes it as written.
bool writePlayedMelodyMidi(const Melody& melody, const MelodyArp& arp, const juce::File& target);

// The sound's factory sequence from a root note, or one arp cycle of that root when no sequence is set.
bool writeFactoryMidi(const Params& params, int rootNote, int bpm, const juce::File& target);

} // namespace kv
