#include "BenchSupport.h"
#include "engine/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Held notes for the whole run: the release setting is long enough that nothing ends.
std::unique_ptr<kv::Engine> heldEngine(const kv::Params& params, int voices)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->params = params;
    engine->prepare(sampleRate);
    for (int v = 0; v < voices; ++v)
    {
        const int channel = 1 + v % 16;
        engine->keys.heldVelocity[channel - 1][36 + v * 3] = 0.8f;
        engine->startVoice(channel, 36 + v * 3, 0.8f);
    }
    return engine;
}

void renderBlocks(benchmark::State& state, kv::Engine& engine)
{
    const juce::ScopedNoDenormals noDenormals;
    float left[blockSize], right[blockSize];
    for (auto _ : state)
    {
        engine.renderBlock(left, right, blockSize);
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

// The engine rendering 512-sample blocks with N held voices of the default sound.
void renderDefaultVoices(benchmark::State& state)
{
    auto engine = heldEngine(kv::Params {}, static_cast<int>(state.range(0)));
    renderBlocks(state, *engine);
}

// Sixteen voices of a heavy sound: triple unison, morph 0.3, LP 24, both LFOs on filter, pitch and morph.
void renderHeavyVoices(benchmark::State& state)
{
    kv::Params p;
    p.unisonVoices = 3;
    p.morph = 0.3f;
    p.filterSelect = 2;
    p.lfoSync = 0;
    p.lfoRate = 3.0f;
    p.lfo2Rate = 5.0f;
    p.lfo1Filter = 0.4f;
    p.lfo1Pitch = 0.1f;
    p.lfo1Morph = 0.3f;
    p.lfo2Filter = -0.3f;
    p.lfo2Pitch = 0.05f;
    p.lfo2Morph = 0.4f;
    auto engine = heldEngine(p, 16);
    renderBlocks(state, *engine);
}
} // namespace

BENCHMARK(renderDefaultVoices)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderHeavyVoices)->Unit(benchmark::kMicrosecond);
