#include "BenchSupport.h"
#include "KorvaneProcessor.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// processBlock with N held notes of the default sound (0 = idle engine).
void processBlockVoices(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    kvbench::loadDefaultSound(processor);
    processor.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const int voices = static_cast<int>(state.range(0));
    for (int v = 0; v < voices; ++v)
        midi.addEvent(juce::MidiMessage::noteOn(1 + v % 16, 40 + v * 3, 0.8f), 0);
    processor.processBlock(buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}
} // namespace

BENCHMARK(processBlockVoices)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

