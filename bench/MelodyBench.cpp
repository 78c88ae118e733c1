#include "BenchSupport.h"
#include "KorvaneProcessor.h"
#include "support/ProcessorInternals.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// processBlock at the default sound with the Melody Lab playing. Arg 0: mono default melody; 1: sliding
// four-note chords, the most voices the melody carries from step to step.
void processBlockMelody(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    kvbench::loadDefaultSound(processor);
    processor.prepareToPlay(sampleRate, blockSize);

    kv::Melody melody = kv::defaultMelody();
    if (state.range(0) == 1)
    {
        melody.harmony = 5;
        for (int i = 0; i < melody.length; ++i)
            melody.steps[static_cast<std::size_t>(i)].slide = i % 2 == 0;
    }
    processor.setMelody(melody);
    processor.setMelodyPlaying(true);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

// The melody's own per-sample work for one block, without rendering the voices it starts.
void melodyStepOnly(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    processor.prepareToPlay(sampleRate, blockSize);
    KorvaneProcessorInternals inside { processor };
    inside.playMelody() = kv::defaultMelody();
    const double increment = 145.0 / (60.0 * sampleRate);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            inside.renderMelodyStep();
            inside.phrasePosition() += increment;
        }
        benchmark::DoNotOptimize(inside.lastMelodyStep());
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}
} // namespace

BENCHMARK(processBlockMelody)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(melodyStepOnly)->Unit(benchmark::kMicrosecond);
