/*
 * Turns held keys and the beat position into arpeggio or sequence notes. stepPattern settles latch
 * and mode changes, derives the step index from the beat, plays a step when that index changes and
 * ends the note when its gate has passed. Notes are chosen from the absolute step index, so with
 * the same keys and settings a position gives the same note after a jump. patternQuietAt applies
 * the same tests without changing anything, so the two must be altered together.
 */
#include "Engine.h"
#include "Patterns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv
{

namespace
{
// The default note of -1 means no key was found; playSequenceStep tests for it.
struct Key
{
    int channel = 0; // 1..16
    int note = -1;
    float velocity = 0.0f;
};

int countHeldKeys(const float (&held)[16][128]) noexcept
{
    int count = 0;
    for (const auto& row : held)
        for (const float v : row)
            count += v > 0.0f ? 1 : 0;
    return count;
}

// Key order: note number first, then channel.
Key heldKeyAt(const float (&held)[16][128], int index) noexcept
{
    for (int note = 0; note < 128; ++note)
        for (int ch = 0; ch < 16; ++ch)
            if (held[ch][note] > 0.0f && index-- == 0)
                return { ch + 1, note, held[ch][note] };
    return {};
}

int64_t positiveModulo(int64_t value, int64_t divisor) noexcept
{
    // The remainder of a negative value is negative in C++: -1 % 16 is -1, turned into 15 here.
    // The divisor must be positive.
    const int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

// A floored quotient as a step index: defined for any position, and never the "no step" marker.
int64_t stepIndex(double s) noexcept
{
    // Casting a double outside the int64_t range is undefined, so both ends are cut off just
    // inside it. The test s == s fails only for NaN, which becomes step 0.
    if (s >= 9.0e18)
        return std::numeric_limits<int64_t>::max();
    if (s > -9.0e18)
        return static_cast<int64_t>(s);
    return s == s ? noStep + 1 : 0;
}

void playArpeggioStep(Engine& e, int mode, int64_t s) noexcept
{
    // Comes before the key count, so the sounding note ends even when no key is held any more.
    e.endArpNote();

    const int n = countHeldKeys(e.keys.heldVelocity);
    if (n == 0)
        return;
    const int octaves = std::clamp(e.params.arpOctaveCount, 1, 3);
    const int64_t total = static_cast<int64_t>(n) * octaves;

    int64_t j = 0;
    if (mode == 1)
    {
        j = positiveModulo(s, total);
    }
    else
    {
        // The turning keys are played once per pass, not twice.
        const int64_t period = std::max<int64_t>(2 * total - 2, 1);
        const int64_t q = positiveModulo(s, period);
        j = q < total ? q : period - q;
    }

    // j picks the key by remainder and the octave by quotient: with three keys held, j = 4 is the
    // second key, 12 semitones up.
    const Key key = heldKeyAt(e.keys.heldVelocity, static_cast<int>(j % n));
    e.clock.arpChannel = key.channel;
    e.clock.arpNote = std::min(key.note + 12 * static_cast<int>(j / n), 127);
    e.startVoice(e.clock.arpChannel, e.clock.arpNote, key.velocity);
}

void playSequenceStep(Engine& e, int mode, int64_t s) noexcept
{
    const Key root = heldKeyAt(e.keys.heldVelocity, 0);
    const Pattern& pattern = patternFor(e.params.arpPattern);
    // Masking also works for steps before zero: step -1 gives 15, the last of its bar.
    const int k = static_cast<int>(s & 15);
    if (root.note < 0 || pattern.notes[k] == restStep)
    {
        e.endArpNote();
        return;
    }

    int shift = 0;
    if (mode == 4)
    {
        // The bar is counted with the same floor as the step within it, so a bar before the host's
        // zero keeps one octave throughout.
        const int64_t bar = s >> 4;
        // With two octaves, bars 0, 1, 2 shift by 0, 12, 0, and bar -1 by 12.
        shift = 12 * static_cast<int>(positiveModulo(bar, std::clamp(e.params.arpOctaveCount, 1, 3)));
    }
    const int note = std::clamp(root.note + pattern.notes[k] + shift, 0, 127);

    const bool accentedStep = ((pattern.accentMask >> k) & 1u) != 0;
    const float accentValue = accentedStep ? 1.0f : 0.0f;
    // An accented step scales the key's velocity from 0.8 up to 1.0 as the accent parameter goes
    // from 0 to 1; other steps stay at 0.8.
    const float velocity = accentedStep
                               ? static_cast<float>(static_cast<double>(root.velocity)
                                                    * (0.8 + 0.2 * static_cast<double>(e.params.accent)))
                               : static_cast<float>(static_cast<double>(root.velocity) * 0.8);

    Voice* carried = nullptr;
    // A slide set by the previous step kept its note open past the gate. If a voice still sounds
    // it on the root's channel, that voice moves to the new pitch without startVoice; otherwise a
    // new one starts.
    if (e.clock.arpSlide && root.channel == e.clock.arpChannel)
    {
        for (int i = numVoices - 1; i >= 0 && carried == nullptr; --i)
        {
            Voice& v = e.voices[i];
            if (v.note == e.clock.arpNote && v.channel == root.channel && v.ampEnv.stage != Idle)
                carried = &v;
        }
    }

    if (carried != nullptr)
    {
        carried->note = note;
        carried->controlCounter = 0;
        carried->accented = accentValue;
        carried->velocity = velocity;
    }
    else
    {
        e.releaseArpNote();
        e.startVoice(root.channel, note, velocity);
        // The voice just started is recognised by its age, which equals the `started` count.
        for (auto& v : e.voices)
            if (v.age == e.voices.started)
                v.accented = accentValue;
    }

    // Stored last, because the search for a carried voice needs the previous step's note, channel
    // and slide.
    e.clock.arpNote = note;
    e.clock.arpChannel = root.channel;
    e.clock.arpSlide = ((pattern.slideMask >> k) & 1u) != 0;
}

} // namespace

bool Engine::patternQuietAt(double beat) const noexcept
{
    const int mode = currentPatternMode();
    const bool latchWanted = params.arpLatch != 0 && mode != 0;
    if (clock.arpLatched != latchWanted || mode != clock.lastPatternMode)
        return false;
    if (mode == 0)
        return true;
    const double quotient = beat / stepLength(params.arpRate);
    const double whole = std::floor(quotient);
    if (stepIndex(whole) != clock.lastStep)
        return false;
    // Negated rather than written with <, so that a NaN counts as quiet here just as it fails the
    // gate test in stepPattern.
    return clock.arpSlide || clock.arpNote < 0 || !(quotient - whole >= static_cast<double>(params.arpGate));
}

void Engine::stepPattern() noexcept
{
    const int mode = currentPatternMode();
    const bool latchWanted = params.arpLatch != 0 && mode != 0;

    if (!clock.arpLatched)
    {
        clock.arpLatched = latchWanted;
    }
    else if (!latchWanted)
    {
        // When the latch goes off, keys already marked as released lose their velocity, except on
        // channels whose sustain pedal is down. Keys still pressed carry on.
        for (int ch = 0; ch < 16; ++ch)
            if (!keys.sustainDown[ch])
                for (int note = 0; note < 128; ++note)
                    if (keys.keyReleased[ch][note])
                        keys.heldVelocity[ch][note] = 0.0f;
        if (countHeldKeys(keys.heldVelocity) == 0)
            endArpNote();
        clock.arpLatched = false;
    }

    // Handled before the return for mode 0, so switching the pattern off also releases its notes.
    // Resetting lastStep makes the new mode play the current step at once instead of waiting for
    // the next.
    if (mode != clock.lastPatternMode)
    {
        for (auto& v : voices)
            releaseVoice(v);
        endArpNote();
        clock.lastStep = noStep;
        clock.lastPatternMode = mode;
    }

    if (mode == 0)
        return;

    // With a step length of 0.25, beat 2.6 gives 10.4: step 10, 0.4 of the way through. Flooring
    // keeps that fraction counting upwards before zero too: beat -0.1 gives -0.4, which is step -1
    // at 0.6.
    const double quotient = clock.beatPosition / stepLength(params.arpRate);
    const double whole = std::floor(quotient);
    const int64_t s = stepIndex(whole);
    // Any change counts, backwards as well. Steps jumped over are not made up for; only the
    // current one plays.
    if (s != clock.lastStep)
    {
        if (mode == 1 || mode == 2)
            playArpeggioStep(*this, mode, s);
        else if (mode == 3 || mode == 4)
            playSequenceStep(*this, mode, s);
        clock.lastStep = s;
    }

    // Tested after the step is played, so a step first reached beyond its gate starts and ends
    // within one call. A sliding step is left open for the next one to take over.
    if (!clock.arpSlide && clock.arpNote >= 0 && quotient - whole >= static_cast<double>(params.arpGate))
    {
        endArpNote();
    }
}

} // namespace kv
