/*
 * Writes a melody as written, a melody through its arp, or a sound's factory sequence to a
 * one-track MIDI file. A writer checks its input, opens a TrackBuilder with tempo and name, adds
 * notes at absolute ticks and finishes with writeTo, which sorts the events and saves them. The
 * melody writers take their timing from the playback functions and round to ticks last, while the
 * factory writer counts its steps in whole ticks.
 */
#include "MidiExport.h"

#include "MelodyPlayback.h"
#include "engine/Patterns.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{
constexpr int ticksPerBeat = 960;

// Nearest tick, halves away from zero.
double ticks(double beats) noexcept { return std::round(beats * ticksPerBeat); }

class TrackBuilder
{
public:
    TrackBuilder(int bpm, const juce::String& name)
    {
        // MIDI tempo is whole microseconds per quarter note, so 140 bpm becomes 428571. A bpm of
        // zero would divide by zero, which is why the writers validate before they build a track.
        sequence.addEvent(juce::MidiMessage::tempoMetaEvent(60000000 / bpm), 0.0);
        sequence.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
        sequence.addEvent(juce::MidiMessage::textMetaEvent(3, name), 0.0);
    }

    void note(int noteNumber, int velocity, double onTick, double offTick)
    {
        sequence.addEvent(juce::MidiMessage::noteOn(1, noteNumber, static_cast<juce::uint8>(velocity)), onTick);
        sequence.addEvent(juce::MidiMessage::noteOff(1, noteNumber, static_cast<juce::uint8>(0)), offTick);
    }

    bool writeTo(const juce::File& target, double endTick)
    {
        // The end marker sits at the loop length, so silence after the last note stays part of the
        // track.
        sequence.addEvent(juce::MidiMessage::endOfTrack(), endTick);
        sequence.sort();
        sequence.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote(ticksPerBeat);
        file.addTrack(sequence);

        // The inner block closes the stream before the swap, since an open file may not be
        // movable. On an early return the temporary file is deleted by its destructor.
        const juce::TemporaryFile temp(target);
        {
            juce::FileOutputStream out(temp.getFile(), 32768);
            if (!out.openedOk() || !file.writeTo(out, 0))
                return false;
            // Buffered bytes may fail only when they are flushed, so the status is read
            // afterwards.
            out.flush();
            if (out.getStatus().failed())
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }

private:
    juce::MidiMessageSequence sequence;
};

bool arpIsValid(const MelodyArp& arp) noexcept
{
    return arp.mode >= 0 && arp.mode <= 2 && arp.rate >= 0 && arp.rate <= 3 && arp.octaves >= 1 && arp.octaves <= 3
           && std::isfinite(arp.gate) && arp.gate >= 0.1f && arp.gate <= 0.95f;
}

// With sequencer and arp both at 0 there would be nothing to write, hence the combined test. The
// limits on arpRate and arpPattern also keep the table lookups in writeFactoryMidi within bounds.
bool factoryInputIsValid(const Params& p, int rootNote, int bpm) noexcept
{
    return rootNote >= 0 && rootNote <= 127 && bpm >= 40 && bpm <= 240 && p.sequenceMode >= 0 && p.sequenceMode <= 2
           && p.arp >= 0 && p.arp <= 2 && !(p.sequenceMode == 0 && p.arp == 0) && p.arpPattern >= 0
           && p.arpPattern <= 7 && p.arpOctaveCount >= 1 && p.arpOctaveCount <= 3 && p.arpRate >= 0
           && p.arpRate <= 3 && std::isfinite(p.arpGate) && p.arpGate >= 0.1f && p.arpGate <= 0.95f
           && std::isfinite(p.accent) && p.accent >= 0.0f && p.accent <= 1.0f;
}

int stepVelocity(bool accented) noexcept { return accented ? 118 : 88; }
} // namespace

bool writeMelodyMidi(const Melody& m, const juce::File& target)
{
    if (!melodyIsValid(m))
        return false;

    TrackBuilder track(m.tempo, "Korvane / generated melody");
    const double gate = m.gate * 0.01 * 0.25;
    for (int i = 0; i < m.length; ++i)
    {
        const auto& step = m.steps[static_cast<std::size_t>(i)];
        if (step.rest)
            continue;
        int chord[maxChordNotes] {};
        const int count = melodyChord(m, step.degree, chord);

        const int n = i + 1;
        const bool nextSounds = n < m.length && !m.steps[static_cast<std::size_t>(n)].rest;
        int nextChord[maxChordNotes] {};
        // When the next step is silent the count is 0, so the search below finds no repeat.
        const int nextCount = nextSounds ? melodyChord(m, m.steps[static_cast<std::size_t>(n)].degree, nextChord) : 0;
        const double start = melodyStepStart(m, i);
        const double nextStart = melodyStepStart(m, n);

        for (int k = 0; k < count; ++k)
        {
            // A gate of 50 ends the note 0.125 beats, or 120 ticks, after its start.
            double off = step.slide && nextSounds ? nextStart + 0.0125 : std::min(nextStart, start + gate);
            // Only the repeated note is cut; the rest of the chord keeps its overlap or gate.
            if (std::find(nextChord, nextChord + nextCount, chord[k]) != nextChord + nextCount)
                off = std::min(off, nextStart);
            track.note(chord[k], stepVelocity(step.accent), ticks(start), ticks(off));
        }
    }
    return track.writeTo(target, m.length * 240.0);
}

bool writePlayedMelodyMidi(const Melody& m, const MelodyArp& arp, const juce::File& target)
{
    if (!melodyIsValid(m) || !arpIsValid(arp))
        return false;
    if (arp.mode == 0)
        return writeMelodyMidi(m, target);

    TrackBuilder track(m.tempo, "Korvane / Melody Lab + ARP");
    const double scale = melodyBeatScale(arp);
    for (int i = 0; i < m.length; ++i)
    {
        const auto& step = m.steps[static_cast<std::size_t>(i)];
        if (step.rest)
            continue;
        const MelodyStepPlan plan = planMelodyStep(m, arp, i);
        // A running arp yields one tone, so notes[0] is the whole step. plan.off is already
        // scaled, while the start is still in grid beats and needs the factor.
        track.note(plan.notes[0], stepVelocity(step.accent), ticks(melodyStepStart(m, i) * scale), ticks(plan.off));
    }
    return track.writeTo(target, ticks(m.length * 0.25 * scale));
}

bool writeFactoryMidi(const Params& p, int rootNote, int bpm, const juce::File& target)
{
    if (!factoryInputIsValid(p, rootNote, bpm))
        return false;

    constexpr int stepTicks[4] = { 480, 240, 160, 120 };
    const int t = stepTicks[p.arpRate];
    const int octaves = p.arpOctaveCount;
    const bool sequence = p.sequenceMode != 0;
    // Three octaves up and down last 4 steps, at octaves 0, 1, 2, 1. One octave would give 0, so
    // the cycle is held at 1 to keep the modulo valid.
    const int cycle = p.arp == 1 ? octaves : std::max(2 * octaves - 2, 1);
    const int steps = sequence ? (p.sequenceMode == 1 ? 16 : 16 * octaves) : cycle;
    const auto& pattern = patterns[static_cast<std::size_t>(p.arpPattern)];

    TrackBuilder track(bpm, sequence ? juce::String("Korvane / ") + pattern.name
                                     : juce::String("Korvane / single-root arp"));

    // The sequence's note at step u, or -1 for a rest.
    const auto sequenceNote = [&](int u) {
        const int entry = pattern.notes[u % 16];
        if (entry == restStep)
            return -1;
        // In mode 2, step 20 plays pattern entry 4 one octave up.
        const int lift = p.sequenceMode == 2 ? 12 * (u / 16) : 0;
        return std::clamp(rootNote + entry + lift, 0, 127);
    };
    // The gate end in single precision, as the float gate and the integer tick counts make it.
    const auto gateEnd = [&](int u) {
        // Step 3 at 120 ticks with gate 0.5 ends at 360 + 60 = 420.
        return std::round(static_cast<double>(static_cast<float>(u * t) + p.arpGate * static_cast<float>(t)));
    };

    for (int u = 0; u < steps; ++u)
    {
        const double on = static_cast<double>(u) * t;
        if (!sequence)
        {
            const int r = u % cycle;
            const int x = p.arp == 1 || r < octaves ? r : cycle - r;
            track.note(std::min(rootNote + 12 * x, 127), 102, on, gateEnd(u));
            continue;
        }

        const int note = sequenceNote(u);
        if (note < 0)
            continue;
        const int bit = 1 << (u % 16);
        int velocity = 82;
        if ((pattern.accentMask & bit) != 0)
        {
            // Accent 0 gives 81.6, which rounds to the plain 82; accent 1 gives 102.
            const float scaled = (0.2f * p.accent + 0.8f) * 102.0f;
            velocity = static_cast<int>(std::nearbyint(scaled)); // halves to even
        }
        double off = gateEnd(u);
        if ((pattern.slideMask & bit) != 0)
        {
            // A slide holds to the next step. One more tick overlaps a different pitch; a repeated
            // pitch, a rest or the final step gets none.
            off = on + t;
            if (u + 1 < steps)
            {
                const int next = sequenceNote(u + 1);
                if (next >= 0 && next != note)
                    off += 1.0;
            }
        }
        track.note(note, velocity, on, off);
    }
    return track.writeTo(target, static_cast<double>(steps) * t);
}

} // namespace kv
