#include "BenchSupport.h"
#include "KorvaneProcessor.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void setValue(KorvaneProcessor& processor, const char* id, float value)
{
    processor.setParameterValue(kv::indexOf(id), value);
}

// processBlock with the step clock running over a held four-note chord at 1/32, free-running at
// 145 BPM. Arg 0: Up / Down over three octaves; arg 1: a Melody-mode factory sequence.
void processBlockArpeggio(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    kvbench::loadDefaultSound(processor);
    setValue(processor, "arpRate", 3.0f);
    setValue(processor, "arpOctaves", 2.0f);
    if (state.range(0) == 0)
        setValue(processor, "arp", 2.0f);
    else
        setValue(processor, "sequenceMode", 2.0f);
    processor.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    for (const int note : { 45, 48, 52, 55 })
        midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 0);
    processor.processBlock(buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

// The step clock alone, 512 samples a run, with a chord held: the cost of the samples between steps
// and of the key scans at each step.
void stepClockOnly(benchmark::State& state)
{
    kv::Engine engine;
    engine.prepare(sampleRate);
    engine.params.arp = 2;
    engine.params.arpRate = static_cast<int32_t>(state.range(0));
    engine.params.arpOctaveCount = 3;
    engine.clock.lastPatternMode = 2;
    for (const int note : { 45, 48, 52, 55 })
        engine.keys.heldVelocity[0][note] = 0.8f;
    const double advance = engine.clock.tempo / (60.0 * engine.sampleRate);

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            engine.stepPattern();
            engine.clock.beatPosition += advance;
        }
        benchmark::DoNotOptimize(engine.voices.started);
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}
} // namespace

BENCHMARK(processBlockArpeggio)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(stepClockOnly)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);
