/*
 * Hands out references to a processor's private members and forwards calls to its private methods,
 * so a caller works on the live state: a write reaches the next code that reads the member, with
 * no copy to put back. It is cheap enough to build on the spot, as in KorvaneProcessorInternals {
 * *processor }.engine().
 */
#pragma once

// The tests' and benchmarks' view of a processor's audio-thread state, which its interface keeps private:
// what they set up, step and read directly.

#include "KorvaneProcessor.h"

struct KorvaneProcessorInternals
{
    // Borrowed, not owned: the processor must outlive the references taken through this struct,
    // which stay valid after the struct is gone.
    KorvaneProcessor& p;

    kv::Engine& engine() { return p.engine; }
    std::array<std::atomic<float>*, kv::numParams>& rawValues() { return p.rawValues; }
    std::atomic<float>& outputPeak() { return p.outputPeak; }
    std::atomic<bool>& resetPending() { return p.resetPending; }
    std::atomic<int>& currentProgram() { return p.currentProgram; }
    std::atomic<bool>& melodyPlaying() { return p.melodyPlaying; }
    std::atomic<int>& playingStep() { return p.playingStep; }
    std::atomic<int>& melodyVersion() { return p.melodyVersion; }
    kv::Melody& melody() { return p.melody; }
    kv::Melody& playMelody() { return p.playMelody; }
    double& blockSampleRate() { return p.blockSampleRate; }
    double& phrasePosition() { return p.phrasePosition; }
    int64_t& lastMelodyStep() { return p.lastMelodyStep; }
    kv::SoundSource& source() { return p.source; }
    void midi(const juce::MidiMessage& message) { p.midi(message); }
    void renderMelodyStep() { p.renderMelodyStep(); }
    bool melodyQuietAt(double position) const { return p.melodyQuietAt(position); }
    void resetPhrase() { p.resetPhrase(); }
};
