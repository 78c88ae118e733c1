/*
 * Times the engine whole and in pieces: full blocks with all voices started, the effect rack on
 * noise, spectral reads, comb plus Fold, and the heap taken by prepare. Each benchmark builds its
 * own engine and prepares it before using it. The two block benchmarks share worstCase and report
 * a realtime factor; the two per-sample ones report items per second. Rendered results go into
 * DoNotOptimize so that the compiler can't drop the work.
 */
#include "BenchSupport.h"
#include "engine/Engine.h"
#include "engine/SpectralTable.h"
#include "engine/VoiceEffects.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>

namespace
{
// 512 samples last about 10.7 ms at 48 kHz, less than the 12 ms family fade in engineWorstCase.
// From 576 samples on, a fade could end before the next one starts.
constexpr int blockSize = 512;

// The heaviest sound a preset can ask for: every voice, every stage, every effect.
void worstCase(kv::Params& p)
{
    p.unisonVoices = 3;
    p.waveBank = 1;
    p.wavePosition = 0.4f;
    p.osc2 = 3; // FM: the spectral read takes the modulated phase
    p.comb = 0.5f;
    p.drive = 0.6f;
    p.driveMode = 2;
    p.filterSelect = 2; // LP 24
    p.sustain = 1.0f;
    p.noise = 0.1f;
    p.lfoDepth = 0.5f;
    p.lfo2Depth = 0.5f;
    p.lfo1Filter = 0.5f;
    p.lfo1Pitch = 0.1f;
    p.lfo1Morph = 0.5f;
    p.lfo1Amp = 0.3f;
    p.lfo1Pan = 0.5f;
    p.lfo1FM = 0.4f;
    p.lfo2Filter = -0.4f;
    p.lfo2Pitch = 0.05f;
    p.lfo2Morph = -0.3f;
    p.lfo2Amp = 0.2f;
    p.lfo2Pan = -0.5f;
    p.lfo2FM = 0.3f;
    p.chorus = 0.5f;
    p.delay = 0.4f;
    p.delayDamp = 0.3f;
    p.space = 0.4f;
    p.roomMode = 1;
    p.roomDamp = 0.2f;
    p.roomSize = 1.5f;
    p.phaserMix = 0.5f;
    p.fxLowCut = 60.0f;
    p.fxHighCut = 15000.0f;
    p.stereoWidth = 1.5f;
}

void engineWorstCase(benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    auto engine = std::make_unique<kv::Engine>();
    worstCase(engine->params);
    engine->prepare(sampleRate);
    for (int v = 0; v < kv::numVoices; ++v)
        engine->startVoice(1 + v % 16, 36 + v * 3, 0.8f);

    int family = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        // Flushes denormals to zero on this thread until the end of the pass; decaying filter and
        // delay tails could otherwise slow the arithmetic and distort the timing.
        const juce::ScopedNoDenormals noDenormals;
        // A new family every block keeps a 12 ms family fade running all the time.
        family = (family + 1) % 4;
        engine->params.waveSet = family;
        float left[blockSize], right[blockSize];
        engine->renderBlock(left, right, blockSize);
        for (int n = 0; n < blockSize; ++n)
            sink += left[n] + right[n];
        benchmark::DoNotOptimize(sink);
    }
    // A block holds 512 / 48000 s of audio, so 1 ms of CPU time per block reads as about 10.7.
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

// The rack and output stage alone, on noise, in the engine's chunks.
void effectsOnly(benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    auto engine = std::make_unique<kv::Engine>();
    worstCase(engine->params);
    engine->prepare(sampleRate);
    uint32_t seed = 1;
    float gain[kv::renderChunk];
    std::fill(std::begin(gain), std::end(gain), engine->params.gain);
    for (auto _ : state)
    {
        const juce::ScopedNoDenormals noDenormals;
        float left[blockSize], right[blockSize];
        for (int n = 0; n < blockSize; ++n)
        {
            // The stages below work in place, so each pass needs new noise, and making it is part
            // of the measured time. The right channel is the left inverted: no mid signal, all
            // side.
            left[n] = 0.5f * kv::bipolarFromRandom(kv::xorshift32(seed));
            right[n] = -left[n];
        }
        // Each call takes a full chunk, so blockSize has to be a multiple of kv::renderChunk; with
        // a remainder the last call would run past the arrays.
        for (int n = 0; n < blockSize; n += kv::renderChunk)
        {
            engine->processEffects(left + n, right + n, kv::renderChunk);
            engine->processOutputStage(left + n, right + n, gain, kv::renderChunk);
        }
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    kvbench::reportRealtimeFactor(state, sampleRate, blockSize);
}

// One spectral read per call, during a family fade (arg 1) or not (arg 0).
void spectralRead(benchmark::State& state)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->prepare(48000.0);
    engine->modState.wavePositionSmooth = 0.37f;
    engine->modState.family = 2;
    engine->modState.previousFamily = 1;
    // Nothing in the loop moves the fade: 0.5 holds it halfway between the two families, 1.0
    // stands for a finished one.
    engine->modState.familyFade = state.range(0) != 0 ? 0.5f : 1.0f;
    double phase = 0.0;
    const double dt = 0.0071;
    float sink = 0.0f;
    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            sink += kv::readSpectral(engine->modState.spectral(), phase, dt, 0.1f);
            phase += dt;
            // Keeps the phase from 0 up to but not including 1, carried over between passes:
            // 0.9940 + 0.0071 = 1.0011 becomes 0.0011.
            phase -= std::floor(phase);
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * blockSize);
}

// Comb and Fold drive for one voice sample.
void combAndFold(benchmark::State& state)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->prepare(48000.0);
    engine->params.comb = 0.5f;
    engine->params.driveMode = 2;
    engine->params.drive = 0.6f;
    kv::Voice voice;
    voice.frequency = 123.0;
    std::vector<double> x(blockSize), frequency(blockSize, voice.frequency);
    const double amount = kv::driveAmount(engine->params);
    float sink = 0.0f;
    for (auto _ : state)
    {
        // combRun writes its result into x, so the input is set again each pass; otherwise the
        // comb would be fed its own output.
        for (int n = 0; n < blockSize; ++n)
            x[static_cast<std::size_t>(n)] = n % 2 == 0 ? -0.3 : 0.3;
        kv::combRun(engine->sampleRate, engine->params.comb, voice.combBuffer, voice.combIndex, x.data(), frequency.data(), blockSize);
        for (const double y : x)
            sink += static_cast<float>(kv::driveShape(engine->params.driveMode, amount, y));
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * blockSize);
}

std::size_t delayLineBytes(const kv::Engine& e)
{
    std::size_t floats = 0;
    // The three arrays decay to pointers, which lets one loop take both lines of each. Capacity is
    // summed, not size, because it is the reserved memory that counts.
    for (const auto* lines : { e.rack.echoLines, e.rack.roomLines, e.rack.chorusLines })
        floats += lines[0].capacity() + lines[1].capacity();
    for (const auto& line : e.rack.diffuseLines)
        floats += line.capacity();
    return floats * sizeof(float);
}

// Heap held by one engine: its delay lines, the only allocation it makes.
void engineHeap(benchmark::State& state)
{
    const double sampleRate = static_cast<double>(state.range(0));
    auto engine = std::make_unique<kv::Engine>();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        engine->prepare(sampleRate);
        bytes = delayLineBytes(*engine);
    }
    state.counters["heap_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["heap_bytes"] = static_cast<double>(bytes);
}
} // namespace

BENCHMARK(engineWorstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(effectsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(spectralRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(combAndFold)->Unit(benchmark::kMicrosecond);
// One iteration, so that prepare is timed on a new engine and not on one that already has its
// lines.
BENCHMARK(engineHeap)->Arg(48000)->Arg(192000)->Iterations(1)->Unit(benchmark::kMillisecond);
