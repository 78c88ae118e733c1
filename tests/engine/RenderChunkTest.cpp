#include "engine/Clock.h"
#include "engine/Engine.h"
#include "support/ReferenceForms.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// renderBlock renders voice by voice in chunks; it must give exactly the samples of render() called once
// per sample, whatever the block sizes, with voices ending inside a chunk, steals, pattern steps and the
// noise generator shared with the sample-and-hold LFO.

namespace
{
// Denormals flushed to zero and read as zero for a scope, as the processor's block loop has them.
struct FlushDenormals
{
    const unsigned int saved = _mm_getcsr();
    FlushDenormals() noexcept { _mm_setcsr(saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr(saved); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};

struct Event
{
    int at;
    std::function<void(kv::Engine&)> apply;
};

struct ChunkCase
{
    const char* name;
    std::function<void(kv::Params&)> setup;
    std::vector<Event> events;
    double sampleRate = 44100.0;
    int samples = 9000;
};

void hold(kv::Engine& e, int note, bool start)
{
    e.keys.heldVelocity[0][note] = 0.9f;
    if (start)
        e.startVoice(1, note, 0.9f);
}

void releaseAll(kv::Engine& e)
{
    for (auto& row : e.keys.heldVelocity)
        std::fill(std::begin(row), std::end(row), 0.0f);
    for (auto& v : e.voices)
    {
        v.keyDown = false;
        e.releaseVoice(v);
    }
}

std::unique_ptr<kv::Engine> makeEngine(const ChunkCase& c)
{
    auto e = std::make_unique<kv::Engine>();
    c.setup(e->params);
    e->prepare(c.sampleRate);
    return e;
}

// The case one sample at a time, each sample from renderSample, with the events at their samples.
std::vector<float> renderSampleBySample(const ChunkCase& c, void (*renderSample)(kv::Engine&, float&, float&))
{
    auto e = makeEngine(c);
    std::vector<float> out;
    for (int i = 0; i < c.samples; ++i)
    {
        for (const auto& ev : c.events)
            if (ev.at == i)
                ev.apply(*e);
        float l = 0.0f, r = 0.0f;
        renderSample(*e, l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

std::vector<float> renderPerSample(const ChunkCase& c)
{
    return renderSampleBySample(c, [](kv::Engine& e, float& l, float& r) { kv::reference::render(e, l, r); });
}

// Each voice rendered on its own, then the rack and the output stage: the stages of render() one by one.
void renderStageByStage(kv::Engine& e, float& l, float& r)
{
    e.stepPattern();
    e.clock.beatPosition += e.clock.tempo / (60.0 * e.sampleRate);
    const kv::Modulation mod = kv::reference::advanceModulation(e);
    kv::reference::advanceSpectralFamily(e);
    for (auto& v : e.voices)
        if (v.ampEnv.stage != kv::Idle)
            kv::reference::renderVoice(e, v, mod, l, r);
    ++e.clock.sampleCounter;
    kv::reference::processEffects(e, l, r);
    kv::reference::processOutputStage(e, l, r);
}

std::vector<float> renderVoiceByVoice(const ChunkCase& c)
{
    return renderSampleBySample(c, renderStageByStage);
}

// The case in blocks of changing sizes; states, when given, takes the noise generator's state after each block.
std::vector<float> renderInBlocks(const ChunkCase& c, bool restShortcuts = true,
                                  const std::function<void(kv::Engine&)>& configure = {},
                                  std::vector<uint32_t>* states = nullptr)
{
    static constexpr int sizes[] = { 512, 1, 7, 32, 100, 33, 250 };
    auto e = makeEngine(c);
    e->restShortcuts = restShortcuts;
    if (configure)
        configure(*e);
    std::vector<float> out;
    std::vector<float> left(512), right(512);
    int i = 0;
    for (int block = 0; i < c.samples; ++block)
    {
        for (const auto& ev : c.events)
            if (ev.at == i)
                ev.apply(*e);
        int n = std::min(sizes[block % 7], c.samples - i);
        for (const auto& ev : c.events)
            if (ev.at > i)
                n = std::min(n, ev.at - i);
        e->renderBlock(left.data(), right.data(), n);
        if (states != nullptr)
            states->push_back(e->modState.rngState);
        for (int k = 0; k < n; ++k)
        {
            out.push_back(left[static_cast<std::size_t>(k)]);
            out.push_back(right[static_cast<std::size_t>(k)]);
        }
        i += n;
    }
    return out;
}

const std::vector<Event> staggeredNotes = {
    { 0, [](kv::Engine& e) { for (int n = 40; n < 45; ++n) hold(e, n, true); } },
    { 300, [](kv::Engine& e) { e.voices[1].keyDown = false; e.releaseVoice(e.voices[1]); } },
    { 301, [](kv::Engine& e) { e.voices[3].keyDown = false; e.releaseVoice(e.voices[3]); } },
    { 1000, [](kv::Engine& e) { for (int n = 50; n < 64; ++n) hold(e, n, true); } }, // steals the oldest
    { 5000, releaseAll },
};

const ChunkCase cases[] = {
    // LFO 1's hold draws many times a chunk while the noise level goes from 0 to a level and back, and
    // through -0 (which must draw as any level does).
    { "FastSampleAndHoldWithNoiseOnAndOff",
      [](kv::Params& p) {
          p.lfoShape = 2;
          p.lfoSync = 0;
          p.lfoRate = 2500.0f;
          p.lfoDepth = 0.8f;
          p.sub = 0.0f;
          p.release = 0.0113f;
      },
      [] {
          auto events = staggeredNotes;
          events.push_back({ 1500, [](kv::Engine& e) { e.params.noise = 0.25f; } });
          events.push_back({ 2500, [](kv::Engine& e) { e.params.noise = 0.0f; } });
          events.push_back({ 3500, [](kv::Engine& e) { e.params.noise = -0.0f; } });
          events.push_back({ 4200, [](kv::Engine& e) { e.params.noise = 0.0f; } });
          return events;
      }() },
    { "NoiseAndSampleAndHold",
      [](kv::Params& p) {
          p.noise = 0.3f;
          p.lfoShape = 2;
          p.lfoSync = 0;
          p.lfoRate = 4.0f;
          p.lfoDepth = 0.8f;
          p.release = 0.0113f; // ends voices inside chunks
          p.glide = 0.05f;
      },
      staggeredNotes },
    { "TripleSpectralFamilyFade",
      [](kv::Params& p) {
          p.unisonVoices = 3;
          p.waveBank = 1;
          p.waveSet = 2;
          p.osc2 = 3;
          p.filterSelect = 4;
          p.comb = 0.4f;
          p.driveMode = 2;
          p.filterEnvMode = 1;
          p.lfo2Morph = 0.5f;
          p.release = 0.03f;
      },
      [] {
          auto events = staggeredNotes;
          events.push_back({ 2000, [](kv::Engine& e) { e.params.waveSet = 3; } });
          events.push_back({ 2100, [](kv::Engine& e) { e.params.waveBank = 0; } });
          return events;
      }() },
    { "ArpeggioStepsInsideBlocks",
      [](kv::Params& p) {
          p.arp = 2;
          p.arpRate = 3;
          p.arpOctaveCount = 2;
          p.arpGate = 0.3f;
          p.noise = 0.1f;
          p.lfoShape = 2;
      },
      { { 0, [](kv::Engine& e) { hold(e, 48, false); hold(e, 52, false); hold(e, 55, false); } },
        // The smoothers settle, leave their targets and settle again.
        { 2500, [](kv::Engine& e) { e.params.cutoff = 600.0f; e.params.gain = 0.4f; e.params.morph = 0.7f; } },
        { 4000, [](kv::Engine& e) { e.params.arpLatch = 1; } },
        { 4500, releaseAll },
        { 7000, [](kv::Engine& e) { e.params.arpLatch = 0; } } } },
    { "AcidSequence",
      [](kv::Params& p) {
          p.sequenceMode = 1;
          p.accent = 0.7f;
          p.glide = 0.04f;
          p.pitchEnv = 12.0f;
      },
      { { 0, [](kv::Engine& e) { hold(e, 45, false); } }, { 6000, releaseAll } } },
    // Four voices glide at once, each from its own distance, down to the step below the float's
    // resolution where the pitch snaps to the note.
    { "FourVoicesGlideToTheirNotes",
      [](kv::Params& p) { p.glide = 0.0005f; },
      { { 0,
          [](kv::Engine& e) {
              for (int n = 0; n < 4; ++n)
              {
                  hold(e, 48 + 5 * n, true);
                  e.voices[n].pitch = static_cast<float>(36 + 7 * n) + 0.37f * static_cast<float>(n);
              }
          } },
        { 3000, releaseAll } } },
    // Side memories left by triple unison die away to exact silence after the switch to one copy.
    { "UnisonDropsToOneCopy",
      [](kv::Params& p) {
          p.unisonVoices = 3;
          p.filterSelect = 2;
          p.resonance = 0.7f;
      },
      { { 0, [](kv::Engine& e) { for (int n = 40; n < 46; ++n) hold(e, n, true); } },
        { 2000, [](kv::Engine& e) { e.params.unisonVoices = 1; } },
        { 6000, [](kv::Engine& e) { e.params.filterSelect = 3; } } } },
    // Every effect line passes its end at 8 kHz, the echo on a delay shorter than a chunk; then the
    // diffuse room.
    { "EffectsAcrossLineEnds",
      [](kv::Params& p) {
          p.chorus = 0.5f;
          p.phaserMix = 0.5f;
          p.delay = 0.5f;
          p.delaySync = 0;
          p.delayMs = 2.0f; // below the range: 16 samples
          p.delayFeedback = 0.7f;
          p.space = 0.5f;
          p.release = 0.5f;
      },
      { { 0, [](kv::Engine& e) { for (int n = 40; n < 44; ++n) hold(e, n, true); } },
        { 9000, [](kv::Engine& e) { e.params.delayMs = 700.0f; } },
        { 12000, releaseAll },
        { 20000, [](kv::Engine& e) { e.params.roomMode = 1; } },
        { 21000, [](kv::Engine& e) { hold(e, 60, true); } } },
      8000.0,
      40000 },
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class RenderChunk : public ::testing::TestWithParam<ChunkCase>
{
};
} // namespace

namespace
{
void expectSameSamples(const std::vector<float>& reference, const std::vector<float>& blocks)
{
    ASSERT_EQ(reference.size(), blocks.size());
    float peak = 0.0f;
    for (const float x : reference)
        peak = std::max(peak, std::abs(x));
    ASSERT_GT(peak, 0.01f) << "the case must sound";
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(std::memcmp(&reference[i], &blocks[i], sizeof(float)), 0)
            << "sample " << i / 2 << (i % 2 == 0 ? " left: " : " right: ") << reference[i] << " vs " << blocks[i];
}
} // namespace

TEST_P(RenderChunk, BlocksGiveTheSamplesOfSingleSteps)
{
    expectSameSamples(renderPerSample(GetParam()), renderInBlocks(GetParam()));
}

// Voices render in fours or pairs, side by side in the lanes of registers; alone, each takes the plain form.
TEST_P(RenderChunk, PairedVoicesGiveTheSamplesOfVoicesAlone)
{
    expectSameSamples(renderVoiceByVoice(GetParam()), renderInBlocks(GetParam()));
}

// At a noise level of +0 the draws are skipped and the generator jumps over them; forced, every chunk
// replays its draws afterwards instead, at any level. Both must give the full path's samples and leave
// the generator where it leaves it.
TEST_P(RenderChunk, NoiseShortcutsGiveTheSamplesOfTheFullPath)
{
    std::vector<uint32_t> fullStates;
    const std::vector<float> full
        = renderInBlocks(GetParam(), true, [](kv::Engine& e) { e.noiseShortcuts = false; }, &fullStates);
    for (const bool forced : { false, true })
    {
        SCOPED_TRACE(forced ? "every chunk replayed" : "shortcuts");
        std::vector<uint32_t> states;
        expectSameSamples(full, renderInBlocks(GetParam(), true, [forced](kv::Engine& e) { e.forceNoiseReplay = forced; },
                                               &states));
        EXPECT_EQ(fullStates, states);
    }
}

namespace
{
std::string caseName(const ::testing::TestParamInfo<ChunkCase>& param) { return param.param.name; }
} // namespace

INSTANTIATE_TEST_SUITE_P(Engine, RenderChunk, ::testing::ValuesIn(cases), caseName);

// Chords of two, three and four voices that start together render in the lanes of registers (a four, or
// a pair and one alone): on every filter structure they must give the samples of voices rendered alone.
TEST(RenderChunk, ChordsOnEveryFilterStructureGiveTheSamplesOfVoicesAlone)
{
    const struct
    {
        const char* name;
        int select, legacyMode;
    } structures[] = { { "Legacy LP 12", 0, 0 }, { "Legacy Acid 24", 0, 1 }, { "Legacy band-pass", 0, 2 },
                       { "LP 12", 1, 0 },         { "LP 24", 2, 0 },          { "HP 12", 3, 0 },
                       { "HP 24", 4, 0 },         { "BP 12", 5, 0 },          { "BP 24", 6, 0 } };
    for (const auto& s : structures)
    {
        for (const int voices : { 2, 3, 4 })
        {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(voices) + " voices");
            const ChunkCase chord { "Chord",
                                    [&s](kv::Params& p) {
                                        p.filterSelect = s.select;
                                        p.filterMode = s.legacyMode;
                                        p.resonance = 0.8f;
                                        p.cutoff = 700.0f;
                                        p.drive = 0.7f;
                                        p.release = 0.02f;
                                    },
                                    { { 0,
                                        [voices](kv::Engine& e) {
                                            for (int n = 0; n < voices; ++n)
                                                hold(e, 40 + 7 * n, true);
                                        } },
                                      { 2500, releaseAll } },
                                    44100.0,
                                    4000 };
            expectSameSamples(renderVoiceByVoice(chord), renderInBlocks(chord));
        }
    }
}

// While nothing sounds and the effects' memories are exactly zero, the engine only moves its clocks (LFOs
// with their sample-and-hold draws, chorus and phaser phases, smoothers, line indices); the notes after a
// rest, in both room modes, must come out as the full paths give them.
TEST(RenderChunk, RestGivesTheSamplesOfTheFullPaths)
{
    const ChunkCase rest { "Rest",
                           [](kv::Params& p) {
                               p.chorus = 0.5f;
                               p.phaserMix = 0.5f;
                               p.delay = 0.5f;
                               p.delaySync = 0;
                               p.delayMs = 60.0f;
                               p.delayFeedback = 0.05f;
                               p.space = 0.5f;
                               p.roomDecay = 0.1f;
                               p.fxLowCut = 80.0f;
                               p.fxHighCut = 3000.0f;
                               p.stereoWidth = 1.3f;
                               p.lfoShape = 2;
                               p.lfoSync = 0;
                               p.lfoRate = 3.0f;
                               p.lfo2Rate = 7.0f;
                               p.noise = 0.2f;
                               p.release = 0.05f;
                           },
                           { { 0, [](kv::Engine& e) { hold(e, 48, true); } },
                             { 2000, releaseAll },
                             { 60000, [](kv::Engine& e) { e.params.gain = 0.9f; e.params.stereoWidth = 0.7f; } },
                             { 100003, [](kv::Engine& e) { hold(e, 55, true); } },
                             { 104000, releaseAll },
                             { 110000, [](kv::Engine& e) { e.params.roomMode = 1; } },
                             { 200001, [](kv::Engine& e) { hold(e, 60, true); } } },
                           8000.0,
                           206000 };
    const FlushDenormals noDenormals; // as the processor renders: tails end in exact zeros
    // High's saturator keeps a few samples of its oversampling filters' memories after its input ends.
    for (const kv::Quality quality : { kv::Quality::standard, kv::Quality::high })
    {
        SCOPED_TRACE(quality == kv::Quality::high ? "High" : "Standard");
        const auto inQuality = [quality](kv::Engine& e) {
            e.setQuality(quality);
            e.reset();
        };
        const std::vector<float> shortcuts = renderInBlocks(rest, true, inQuality);
        expectSameSamples(renderInBlocks(rest, false, inQuality), shortcuts);
        // The rests are exactly silent, so the short paths were taken.
        for (const int at : { 90000, 190000 })
            EXPECT_TRUE(std::all_of(shortcuts.begin() + 2 * (at - 5000), shortcuts.begin() + 2 * at,
                                    [](float x) { return x == 0.0f; }));
    }
}

// High's saturator runs through half-bands whose memories outlast their input. A change to Standard while
// a note sounds, and back to High in the rest after it: the return stays silent (nothing of the note the
// memories held comes back), the rest takes its short path under High too, and the next note comes out as
// the full path gives it.
TEST(RenderChunk, HighRestLeavesTheSaturatorsMemoriesAsTheFullPathDoes)
{
    const FlushDenormals noDenormals; // as the processor renders: tails end in exact zeros
    constexpr int block = 256, backToHigh = 1400;
    const auto render = [](bool restShortcuts, std::vector<float>& out) {
        auto e = std::make_unique<kv::Engine>();
        kv::Params& p = e->params;
        p.release = 0.01f;
        p.delaySync = 0;
        p.delayMs = 60.0f;
        p.delayFeedback = 0.05f;
        p.roomDecay = 0.1f;
        e->prepare(48000.0);
        e->setQuality(kv::Quality::high);
        e->reset();
        e->restShortcuts = restShortcuts;
        std::vector<float> left(block), right(block);
        for (int n = 0; n < backToHigh + 200; ++n)
        {
            if (n == 0 || n == backToHigh + 100)
                hold(*e, n == 0 ? 60 : 67, true);
            if (n == 10 || n == backToHigh)
                e->setQuality(n == 10 ? kv::Quality::standard : kv::Quality::high);
            if (n == 20 || n == backToHigh + 120)
                releaseAll(*e);
            e->renderBlock(left.data(), right.data(), block);
            for (int k = 0; k < block; ++k)
            {
                out.push_back(left[static_cast<std::size_t>(k)]);
                out.push_back(right[static_cast<std::size_t>(k)]);
            }
            if (n == backToHigh - 1 || n == backToHigh + 99)
            {
                EXPECT_EQ(e->lastChunkSilent, restShortcuts) << "the rest's short path, block " << n;
            }
        }
        return e;
    };
    std::vector<float> full, shortcuts;
    const auto a = render(false, full);
    const auto b = render(true, shortcuts);
    expectSameSamples(full, shortcuts);
    EXPECT_TRUE(std::all_of(full.begin() + 2 * block * backToHigh, full.begin() + 2 * block * (backToHigh + 100),
                            [](float x) { return x == 0.0f; }))
        << "the return to High is silent";
    EXPECT_EQ(std::memcmp(&a->output.highRate, &b->output.highRate, sizeof a->output.highRate), 0);
}

// Long silences between notes, with both LFOs (sample-and-hold drawing many times a chunk, one synced to
// the beat), the chorus, the phaser, the echo and both rooms running: the rest takes its one decision per
// chunk and jumps its clocks, and every note after a gap, every tail and the clocks themselves must come out
// as one sample at a time gives them.
TEST(RenderChunk, LongSilentGapsGiveTheSamplesOfSingleSteps)
{
    const auto stateOf = [](const kv::Engine& e) {
        return std::vector<double> { e.clock.beatPosition, e.modState.lfoPhase, e.modState.lfo2Phase,
                                     e.modState.lfoHold, e.modState.lfo2Hold, static_cast<double>(e.modState.rngState),
                                     static_cast<double>(e.modState.rng2State), e.rack.chorusPhase, e.rack.phaserPhase,
                                     static_cast<double>(e.clock.sampleCounter) };
    };
    const ChunkCase gaps { "LongSilentGaps",
                           [](kv::Params& p) {
                               p.chorus = 0.4f;
                               p.chorusRate = 0.77f;
                               p.phaserMix = 0.6f;
                               p.phaserRate = 1.3f;
                               p.delay = 0.3f;
                               p.delaySync = 0;
                               p.delayMs = 80.0f;
                               p.delayFeedback = 0.05f;
                               p.space = 0.5f;
                               p.roomDecay = 0.1f;
                               p.lfoShape = 2;
                               p.lfoSync = 0;
                               p.lfoRate = 37.0f;
                               p.lfoDepth = 0.6f;
                               p.lfoTarget = 1;
                               p.lfo2Sync = 1;
                               p.lfo2SyncRate = 3;
                               p.lfo2Depth = 0.5f;
                               p.noise = 0.05f;
                               p.release = 0.03f;
                           },
                           { { 0, [](kv::Engine& e) { hold(e, 50, true); } },
                             { 3000, releaseAll },
                             { 400001, [](kv::Engine& e) { hold(e, 57, true); } },
                             { 402000, releaseAll },
                             { 410000, [](kv::Engine& e) { e.params.roomMode = 1; } },
                             { 633333, [](kv::Engine& e) { hold(e, 62, true); hold(e, 65, true); } },
                             { 636000, releaseAll },
                             { 900007, [](kv::Engine& e) { hold(e, 45, true); } } },
                           48000.0,
                           904000 };
    const FlushDenormals noDenormals; // as the processor renders: tails end in exact zeros
    // One sample at a time on the full paths: no rest shortcut at all.
    const std::vector<float> single = renderSampleBySample(gaps, [](kv::Engine& e, float& l, float& r) {
        e.restShortcuts = false;
        kv::reference::render(e, l, r);
    });
    const std::vector<float> blocks = renderInBlocks(gaps);
    expectSameSamples(single, blocks);
    // The gaps are exactly silent, so the rest's short paths ran through them.
    for (const int at : { 399000, 632000, 899000 })
        EXPECT_TRUE(std::all_of(blocks.begin() + 2 * (at - 20000), blocks.begin() + 2 * at,
                                [](float x) { return x == 0.0f; }))
            << "up to " << at;

    // The clocks after a last gap, without a note to show them.
    auto one = makeEngine(gaps), many = makeEngine(gaps);
    one->restShortcuts = false;
    for (auto* e : { one.get(), many.get() })
    {
        hold(*e, 50, true);
        float l, r;
        for (int i = 0; i < 2000; ++i)
            kv::reference::render(*e, l, r);
        releaseAll(*e);
    }
    float l, r;
    for (int i = 0; i < 500000; ++i)
        kv::reference::render(*one, l, r);
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 500000; i += 500)
        many->renderBlock(left.data(), right.data(), 500);
    const std::vector<double> a = stateOf(*one), b = stateOf(*many);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

// The bank smoother moves on while nothing sounds and snaps to its target within 1e-5 of it, 115 ms after
// a change: notes that start while it is on its way, or just after the snap, must find it where the full
// path leaves it, in both directions.
TEST(RenderChunk, BankSmootherAtRestMovesAsTheFullPathMovesIt)
{
    for (const int delay : { 2000, 3500, 4600, 5100, 5600 }) // 45 to 127 ms at 44.1 kHz
    {
        SCOPED_TRACE(delay);
        const ChunkCase change { "BankChange",
                                 [](kv::Params& p) {
                                     p.wavePosition = 0.6f;
                                     p.release = 0.02f;
                                 },
                                 { { 1000, [](kv::Engine& e) { e.params.waveBank = 1; } },
                                   { 1000 + delay, [](kv::Engine& e) { hold(e, 57, true); } },
                                   { 8000, releaseAll },
                                   { 10000, [](kv::Engine& e) { e.params.waveBank = 0; } },
                                   { 10000 + delay, [](kv::Engine& e) { hold(e, 45, true); } },
                                   { 17000, releaseAll } },
                                 44100.0,
                                 18000 };
        expectSameSamples(renderInBlocks(change, false), renderInBlocks(change));
    }
}

// The bank crossfade ends by snapping to its target, either way, at any rate and whether or not a note
// sounds: by the time a 10 ms one-pole takes to come within 1e-5 (115 ms), and gliding, not jumping, till
// close to it. Towards the spectral bank the float smoother used to stall just short of 1 - 1e-5 above
// about 34 kHz, so the classic oscillator ran under every spectral sound.
TEST(RenderChunk, BankCrossfadeEndsInTheSmoothersTime)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int toBank : { 1, 0 })
            for (const bool sounding : { false, true })
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, to bank " << toBank
                                                << (sounding ? ", a note sounds" : ", at rest"));
                auto e = std::make_unique<kv::Engine>();
                e->params.sustain = 1.0f;
                e->params.waveBank = 1 - toBank;
                e->prepare(rate);
                if (sounding)
                    hold(*e, 57, true);
                e->params.waveBank = toBank;
                const float target = static_cast<float>(toBank);
                float left = 0.0f, right = 0.0f;
                int samples = 0;
                while (e->modState.bankMix != target && samples < static_cast<int>(rate))
                {
                    e->renderBlock(&left, &right, 1);
                    ++samples;
                }
                const double smootherTime = std::log(1e5) * 0.010 * rate;
                EXPECT_LE(samples, smootherTime * 1.01 + 2) << "the crossfade took " << samples << " samples";
                EXPECT_GE(samples, smootherTime * 0.85) << "the crossfade took " << samples << " samples";
                for (int n = 0; n < 64; ++n)
                    e->renderBlock(&left, &right, 1);
                EXPECT_EQ(e->modState.bankMix, target) << "the crossfade left its end";
            }
}

// The block loop's copy finds the peak four samples at a time; it must be the one-by-one std::max, NaN
// included (which the one-by-one form lets through in some positions and not in others).
TEST(RenderChunk, CopyOutputFindsThePeakOfOneByOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t seed = 7;
    for (int count = 1; count <= kv::renderChunk; ++count)
    {
        for (int variant = 0; variant < 4; ++variant)
        {
            float left[kv::renderChunk], right[kv::renderChunk];
            for (int k = 0; k < count; ++k)
            {
                left[k] = kv::bipolarFromRandom(kv::xorshift32(seed));
                right[k] = k % 3 == 0 ? -0.0f : kv::bipolarFromRandom(kv::xorshift32(seed));
            }
            if (variant == 1)
                left[count / 2] = nan;
            if (variant == 2)
                right[count - 1] = nan;
            const float start = variant == 3 ? 2.0f : 0.25f;
            float expected = start;
            for (int k = 0; k < count; ++k)
                expected = std::max(expected, std::max(std::abs(left[k]), std::abs(right[k])));
            float outLeft[kv::renderChunk] {}, outRight[kv::renderChunk] {};
            const float peak = kv::copyOutput(left, right, outLeft, variant == 0 ? nullptr : outRight, count, start);
            ASSERT_EQ(std::memcmp(&peak, &expected, sizeof peak), 0) << count << " samples, variant " << variant;
            ASSERT_EQ(std::memcmp(outLeft, left, sizeof(float) * static_cast<std::size_t>(count)), 0);
            if (variant != 0)
            {
                ASSERT_EQ(std::memcmp(outRight, right, sizeof(float) * static_cast<std::size_t>(count)), 0);
            }
        }
    }
}

// The generator's jumps are its steps one by one, from states that reach every byte of the tables.
TEST(RenderChunk, GeneratorJumpsAreItsSteps)
{
    std::vector<uint32_t> starts = { 0x87654321u, 0xFFFFFFFFu, 0x80000000u };
    for (int j = 0; j < 32; ++j)
        starts.push_back(uint32_t { 1 } << j);
    uint32_t seed = 99;
    for (int i = 0; i < 8; ++i)
        starts.push_back(kv::xorshift32(seed));
    for (const uint32_t start : starts)
    {
        uint32_t stepped = start;
        for (uint32_t steps = 0; steps <= 2100; ++steps)
        {
            ASSERT_EQ(kv::xorshift32Jump(start, steps), stepped) << steps << " steps from " << start;
            kv::xorshift32(stepped);
        }
    }
}

// A clock's exact jump is its additions one by one: from every binade a phase or the beat takes, with
// steps from below half an ulp up to a whole binade, halfway cases included, and wraps at 1.
TEST(RenderChunk, ClockJumpsAreItsAdditions)
{
    uint64_t seed = 0x9E3779B97F4A7C15u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const auto uniform = [&next] { return static_cast<double>(next() >> 11) * 0x1p-53; };
    for (int trial = 0; trial < 200000; ++trial)
    {
        double x = std::ldexp(0.5 + 0.5 * uniform(), -static_cast<int>(next() % 40)); // 2^-40 .. 1
        if (trial % 3 == 0)
            x *= 1024.0 * static_cast<double>(next() % 100000); // a beat position
        double step = std::ldexp(0.5 + 0.5 * uniform(), -static_cast<int>(next() % 60));
        if (trial % 7 == 0) // halfway cases and exact multiples of x's ulp
        {
            int e;
            std::frexp(x, &e);
            step = std::ldexp(static_cast<double>(next() % 4096) + (trial % 2 == 0 ? 0.5 : 0.0), e - 53);
        }
        const int count = 1 + static_cast<int>(next() % 256);
        double looped = x, jumped = x, added = x, addedByJumps = x;
        std::vector<int> wrapsLooped, wrapsJumped;
        for (int k = 0; k < count; ++k)
        {
            looped += step;
            if (looped >= 1.0)
            {
                looped -= std::floor(looped);
                wrapsLooped.push_back(k);
            }
            added += step;
        }
        kv::runWrappingClock(jumped, step, count, [&](int k) { wrapsJumped.push_back(k); });
        kv::runAddingClock(addedByJumps, step, count);
        ASSERT_EQ(std::memcmp(&looped, &jumped, sizeof looped), 0) << x << " + " << step << " x " << count;
        ASSERT_EQ(wrapsLooped, wrapsJumped) << x << " + " << step << " x " << count;
        ASSERT_EQ(std::memcmp(&added, &addedByJumps, sizeof added), 0) << x << " + " << step << " x " << count;
    }
}

// A voice whose oscillators and sub sum to -0 is where a +0 noise level's term still counts (it gives +0
// where the draw is not negative): the chunk's noise must then be drawn after all, as the full path
// draws it, here from the second voice of a pair.
TEST(RenderChunk, NegativeZeroSumsDrawTheNoise)
{
    const auto render = [](bool shortcuts) {
        auto e = std::make_unique<kv::Engine>();
        e->params.morph = 0.0f; // sines, which give -0 at a phase of -0
        e->params.mix = 0.0f;
        e->prepare(48000.0);
        e->noiseShortcuts = shortcuts;
        e->startVoice(1, 60, 0.9f);
        e->startVoice(1, 64, 0.9f);
        for (kv::Voice& v : e->voices)
            if (v.note == 64)
            {
                std::fill(std::begin(v.osc1Phase), std::end(v.osc1Phase), -0.0);
                std::fill(std::begin(v.osc2Phase), std::end(v.osc2Phase), -0.0);
                v.subPhase = -0.0;
            }
        float left[kv::renderChunk], right[kv::renderChunk];
        e->renderBlock(left, right, kv::renderChunk);
        return e;
    };
    const auto full = render(false), shortcuts = render(true);
    ASSERT_TRUE(shortcuts->scratch.chunkNoiseDrawn);
    EXPECT_EQ(full->modState.rngState, shortcuts->modState.rngState);
    for (int v = 0; v < 2; ++v)
    {
        const kv::ChunkScratch &a = full->scratch, &b = shortcuts->scratch;
        EXPECT_EQ(std::memcmp(a.chunkNoise[v], b.chunkNoise[v], sizeof a.chunkNoise[v]), 0) << v;
        EXPECT_EQ(std::memcmp(a.chunkLeft[v], b.chunkLeft[v], sizeof a.chunkLeft[v]), 0) << v;
    }
}
