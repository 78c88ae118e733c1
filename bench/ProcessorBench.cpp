#include "BenchSupport.h"
#include "KorvaneProcessor.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <utility>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int tenSeconds = 938; // blocks of 512 at 48 kHz

void setParameter(KorvaneProcessor& processor, const char* id, float value)
{
    processor.setParameterValue(kv::indexOf(id), value);
}

// The heaviest sound the parameters allow: triple unison, the spectral bank in a family fade, FM, comb,
// Fold, LP 24, every effect and LFO route.
void loadWorstCase(KorvaneProcessor& processor)
{
    kvbench::loadDefaultSound(processor);
    const std::pair<const char*, float> settings[] = {
        { "unison", 1.0f },         { "waveBank", 1.0f },     { "wavePosition", 0.4f }, { "osc2", 3.0f },
        { "comb", 0.5f },           { "drive", 0.6f },        { "driveMode", 2.0f },    { "filterSelect", 2.0f },
        { "sustain", 1.0f },        { "noise", 0.1f },        { "lfoDepth", 0.5f },     { "lfo2Depth", 0.5f },
        { "lfo1Filter", 0.5f },     { "lfo1Pitch", 0.1f },    { "lfo1Morph", 0.5f },    { "lfo1Amp", 0.3f },
        { "lfo1Pan", 0.5f },        { "lfo1FM", 0.4f },       { "lfo2Filter", -0.4f },  { "lfo2Pitch", 0.05f },
        { "lfo2Morph", -0.3f },     { "lfo2Amp", 0.2f },      { "lfo2Pan", -0.5f },     { "lfo2FM", 0.3f },
        { "chorus", 0.5f },         { "delay", 0.4f },        { "delayDamp", 0.3f },    { "space", 0.4f },
        { "roomMode", 1.0f },       { "roomDamp", 0.2f },     { "roomSize", 1.5f },     { "phaserMix", 0.5f },
        { "fxLowCut", 60.0f },      { "fxHighCut", 15000.0f }, { "stereoWidth", 1.5f },
    };
    for (const auto& [id, value] : settings)
        setParameter(processor, id, value);
}

// Ten seconds of 512-sample blocks through processBlock, from the first block on: the notes (channel,
// key) start in it and are held throughout. Between blocks, betweenBlocks may move a parameter.
void processTenSeconds(benchmark::State& state, KorvaneProcessor& processor, int notes, int firstKey,
                       const std::function<void(int block)>& betweenBlocks = {})
{
    processor.prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (int v = 0; v < notes; ++v)
        midi.addEvent(juce::MidiMessage::noteOn(1 + v % 16, firstKey + v * 3, 0.8f), 0);

    int block = 0;
    for (auto _ : state)
    {
        if (betweenBlocks)
            betweenBlocks(block);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        ++block;
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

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

// (a) Eight held notes of the default sound for ten seconds. The argument of this and (c) and the rest is
// the quality (0 Standard, 1 High): run them side by side for High's cost against Standard's.
void processDefaultEight(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    processor.setQuality(static_cast<int>(state.range(0)));
    kvbench::loadDefaultSound(processor);
    processTenSeconds(state, processor, 8, 40);
}

// (b) Eight held notes of the heaviest factory program, "Alien Monastery", for ten seconds.
void processProgram142Eight(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    processor.setCurrentProgram(142);
    processTenSeconds(state, processor, 8, 40);
}

// (c) The worst case: sixteen held notes, with a new spectral family every block so that a family fade
// runs all the time.
void processWorstCase(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    processor.setQuality(static_cast<int>(state.range(0)));
    loadWorstCase(processor);
    auto* waveSet = processor.parameters.getParameter("waveSet");
    processTenSeconds(state, processor, 16, 36, [waveSet](int block) {
        waveSet->setValue(waveSet->convertTo0to1(static_cast<float>((block + 1) % 4)));
    });
}

// At rest: the default sound with no note, ten seconds.
void processRest(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    processor.setQuality(static_cast<int>(state.range(0)));
    kvbench::loadDefaultSound(processor);
    processTenSeconds(state, processor, 0, 40);
}
} // namespace

BENCHMARK(processBlockVoices)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(processDefaultEight)->Arg(0)->Arg(1)->Iterations(tenSeconds)->Unit(benchmark::kMicrosecond);
BENCHMARK(processProgram142Eight)->Iterations(tenSeconds)->Unit(benchmark::kMicrosecond);
BENCHMARK(processWorstCase)->Arg(0)->Arg(1)->Iterations(tenSeconds)->Unit(benchmark::kMicrosecond);
BENCHMARK(processRest)->Arg(0)->Arg(1)->Iterations(tenSeconds)->Unit(benchmark::kMicrosecond);
