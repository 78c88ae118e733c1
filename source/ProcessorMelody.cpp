#include "KorvaneProcessor.h"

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

void KorvaneProcessor::renderMelodyStep() noexcept {}

bool KorvaneProcessor::exportMelody(const juce::File&) const { return false; }
bool KorvaneProcessor::exportFactoryMidi(const juce::File&, int, int) const { return false; }
