#include "KorvaneProcessor.h"

#include "melody/MelodyPlayback.h"
#include "melody/MidiExport.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maxCarriedVoices = 4;

// std::floor without the library call; exact for the magnitudes a beat position can reach.
int64_t floorToInt(double x) noexcept
{
    const auto t = static_cast<int64_t>(x);
    return static_cast<double>(t) > x ? t - 1 : t;
}

bool isHeldMelodyVoice(const kv::Voice& v) noexcept
{
    return v.channel == kv::melodyChannel && v.keyDown && v.ampEnv.stage != kv::Idle;
}

void releaseMelodyVoice(kv::Engine& engine, kv::Voice& v) noexcept
{
    v.keyDown = false;
    engine.releaseVoice(v);
}

// Where a beat position falls in the looped grid.
struct MelodyPlace
{
    int64_t loops;
    double local; // beats within the loop
    int index;
    int64_t absoluteStep;
};

// The one place the position arithmetic lives: playback and the quiet test must agree to the bit.
MelodyPlace melodyPlaceAt(const kv::Melody& m, const kv::MelodyArp& arp, double position) noexcept
{
    const double scale = kv::melodyBeatScale(arp);
    const double loopBeats = m.length * 0.25 * scale;
    // Every scale but the triplet one is a power of two, where multiplying by the reciprocal gives
    // exactly the quotient and keeps the divider out of the per-sample chain.
    const bool triplet = arp.mode != 0 && std::clamp(arp.rate, 0, 3) == 2;
    const int64_t loops = floorToInt(triplet ? position / loopBeats : position * (1.0 / loopBeats));
    const double local = position - static_cast<double>(loops) * loopBeats;
    const double grid = (triplet ? local / scale : local * (1.0 / scale)) + 1.0e-8;

    int i = static_cast<int>(std::clamp<int64_t>(floorToInt(grid * 4.0), 0, m.length - 1));
    if ((i & 1) != 0 && grid < kv::melodyStepStart(m, i))
        i -= 1; // swing: the odd step has not begun yet
    return { loops, local, i, loops * m.length + i };
}

bool pastGate(const kv::Melody& m, const kv::MelodyArp& arp, const MelodyPlace& place) noexcept
{
    bool tie = false;
    return place.local + 1.0e-8 >= kv::melodyStepOff(m, arp, place.index, tie);
}
} // namespace

kv::Melody KorvaneProcessor::getMelody() const
{
    const juce::SpinLock::ScopedLockType lock(melodyLock);
    return melody;
}

bool KorvaneProcessor::setMelody(const kv::Melody& newMelody)
{
    if (!kv::melodyIsValid(newMelody))
        return false;
    const juce::SpinLock::ScopedLockType lock(melodyLock);
    melody = newMelody;
    melodyVersion.fetch_add(1);
    return true;
}

void KorvaneProcessor::resetPhrase() noexcept
{
    melodyTie = false;
    melodyReleased = true;
    phrasePosition = 0.0;
    lastMelodyStep = -1;
    playingStep.store(-1);
}

void KorvaneProcessor::renderMelodyStep() noexcept
{
    const kv::Melody& m = playMelody;
    const MelodyPlace place = melodyPlaceAt(m, melodyArp, phrasePosition);
    const int i = place.index;
    const int64_t absoluteStep = place.absoluteStep;

    // The plan is worked out afresh whenever it is needed, so a host jump or an edit is followed exactly;
    // after the gate has closed nothing remains to compute until the next step.
    if (absoluteStep != lastMelodyStep)
    {
        const kv::MelodyStepPlan plan = kv::planMelodyStep(m, melodyArp, i);
        const bool legato = melodyTie && !melodyReleased;
        const bool accented = m.steps[static_cast<std::size_t>(i)].accent;
        const float velocity = kv::melodyVelocity(accented);
        const float accentValue = accented ? 1.0f : 0.0f;

        kv::Voice* carried[maxCarriedVoices] {};
        int numCarried = 0;
        for (auto& v : engine.voices)
        {
            if (!isHeldMelodyVoice(v))
                continue;
            if (numCarried < maxCarriedVoices)
                carried[numCarried++] = &v;
            else
                releaseMelodyVoice(engine, v);
        }
        for (int k = 0; k < numCarried; ++k)
            if (k >= plan.count || !legato)
                releaseMelodyVoice(engine, *carried[k]);

        for (int k = 0; k < plan.count; ++k)
        {
            if (legato && k < numCarried)
            {
                // Re-pitched in place: no new attack, the glide carries the pitch over.
                kv::Voice& v = *carried[k];
                v.note = plan.notes[k];
                v.controlCounter = 0;
                v.velocity = velocity;
                v.accented = accentValue;
            }
            else
            {
                engine.startVoice(kv::melodyChannel, plan.notes[k], velocity);
                for (auto& v : engine.voices)
                    if (v.age == engine.voices.started)
                        v.accented = accentValue;
            }
        }

        melodyReleased = plan.count == 0;
        melodyTie = plan.tie;
        lastMelodyStep = absoluteStep;
        playingStep.store(i);
    }

    if (!melodyReleased && !melodyTie && pastGate(m, melodyArp, place))
    {
        for (auto& v : engine.voices)
            if (isHeldMelodyVoice(v))
                releaseMelodyVoice(engine, v);
        melodyReleased = true;
    }
}

bool KorvaneProcessor::melodyQuietAt(double position) const noexcept
{
    const MelodyPlace place = melodyPlaceAt(playMelody, melodyArp, position);
    if (place.absoluteStep != lastMelodyStep)
        return false;
    return melodyReleased || melodyTie || !pastGate(playMelody, melodyArp, place);
}

bool KorvaneProcessor::exportMelody(const juce::File& target) const
{
    const kv::MelodyArp arp = kv::melodyArpFrom(kv::paramsFromValues(currentValues()));
    return kv::writePlayedMelodyMidi(getMelody(), arp, target);
}

bool KorvaneProcessor::exportFactoryMidi(const juce::File& target, int rootNote, int bpm) const
{
    return kv::writeFactoryMidi(kv::paramsFromValues(currentValues()), rootNote, bpm, target);
}
