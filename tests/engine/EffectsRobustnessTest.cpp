/*
 * Noise, impulses and swept settings are pushed through the effect rack and output stage to show
 * that a reset leaves no residue, that delays keep their times at several sample rates, and that
 * output stays within ±1. The reset and rate tests feed the stages directly, one stereo sample at
 * a time, effects before output stage, each overwriting l and r. The automation test instead
 * renders sounding voices and counts allocations while settings change. Engines carry their delay
 * lines, filter states and phases from call to call, so each check builds a fresh one or resets it
 * first.
 */
#include "EffectsTestSupport.h"
#include "support/ReferenceForms.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using kvtest::firstAbove;
using kvtest::impulse;
using kvtest::quietEngine;
using kvtest::runEffects;

namespace
{

// The comparison is exact, so even a tiny leftover or a NaN fails; an empty line counts as zero.
bool allZero(const std::vector<float>& line)
{
    return std::all_of(line.begin(), line.end(), [](float v) { return v == 0.0f; });
}

// Fixed arrays come here; T {} is the zero of the element type, so the same test serves integer
// line indexes and floating-point filter states.
template <typename T, std::size_t N>
bool allZero(const T (&values)[N])
{
    return std::all_of(std::begin(values), std::end(values), [](T v) { return v == T {}; });
}

// Everything on: chorus, echo, Diffuse room, phaser, both cuts, wide stereo.
void everyEffectOn(kv::Params& p)
{
    p.chorus = 0.5f;
    p.chorusDepth = 2.0f;
    p.delay = 0.5f;
    p.delayFeedback = 0.7f;
    p.delayDamp = 0.3f;
    p.space = 0.5f;
    // Mode 1 is Diffuse, so a caller that also wants Cave must set roomMode to 0 afterwards, as
    // the reset test does.
    p.roomMode = 1;
    p.roomDecay = 0.9f;
    p.roomDamp = 0.2f;
    p.roomSize = 2.0f;
    p.phaserMix = 0.7f;
    p.phaserDepth = 1.0f;
    p.fxLowCut = 80.0f;
    p.fxHighCut = 12000.0f;
    p.stereoWidth = 1.5f;
    p.gain = 1.0f;
}

// The seed restarts at 7 on each call, so every run of a given length and amplitude gets identical
// noise. State stays in the engine, so consecutive calls add to what earlier ones left.
void runRack(kv::Engine& engine, int samples, float amplitude)
{
    uint32_t seed = 7;
    for (int n = 0; n < samples; ++n)
    {
        float l = amplitude * kv::bipolarFromRandom(kv::xorshift32(seed));
        float r = amplitude * kv::bipolarFromRandom(kv::xorshift32(seed));
        kv::reference::processEffects(engine, l, r);
        kv::reference::processOutputStage(engine, l, r);
    }
}

TEST(RackReset, ClearsEveryMemorySoSilenceStaysSilent)
{
    auto engine = quietEngine(48000.0);
    everyEffectOn(engine->params);
    runRack(*engine, 48000, 0.8f);
    // The second run switches to Cave without clearing anything, so the Diffuse lines keep what
    // the first run wrote and reset has to clear lines that are no longer running.
    engine->params.roomMode = 0;
    runRack(*engine, 4800, 0.8f);

    engine->reset();
    // Each array decays to a pointer to its first line, so the two channels are checked by index.
    for (const auto* lines : { engine->rack.echoLines, engine->rack.roomLines, engine->rack.chorusLines })
        EXPECT_TRUE(allZero(lines[0]) && allZero(lines[1]));
    for (const auto& line : engine->rack.diffuseLines)
        EXPECT_TRUE(allZero(line));
    const kv::RackState& rack = engine->rack;
    EXPECT_TRUE(allZero(rack.diffuseIndex) && allZero(rack.diffuseDampState) && allZero(rack.roomIndex));
    EXPECT_TRUE(allZero(rack.echoDampState) && allZero(rack.roomDampState) && allZero(engine->output.dcState));
    EXPECT_TRUE(allZero(engine->output.lowCutState) && allZero(engine->output.highCutState));
    EXPECT_TRUE(allZero(engine->rack.phaserState[0]) && allZero(engine->rack.phaserState[1]));
    EXPECT_EQ(engine->rack.phaserPhase, 0.0);

    // Longer than the longest line: no tail survives anywhere.
    for (int mode = 1; mode >= 0; --mode)
    {
        engine->params.roomMode = mode;
        // At 48 kHz this is about 2.3 seconds per mode. The effects are still turned up, so any
        // value left in a line would come round and break the exact zero.
        for (int n = 0; n < 110000; ++n)
        {
            float l = 0.0f, r = 0.0f;
            kv::reference::processEffects(*engine, l, r);
            kv::reference::processOutputStage(*engine, l, r);
            ASSERT_EQ(l, 0.0f) << n;
            ASSERT_EQ(r, 0.0f) << n;
        }
    }
}

class RackAtRate : public testing::TestWithParam<double>
{
};

TEST_P(RackAtRate, EveryStageAnswersAtItsTimeInSamples)
{
    const double sr = GetParam();
    // A new engine per call keeps one stage's tail out of the next measurement. The search starts
    // at sample 1 to skip the dry impulse at 0, and 0.4 s covers the latest arrival tested, the
    // right echo at 0.384 s. If nothing arrives the result is -1.
    const auto arrival = [sr](auto configure, bool left = true) {
        auto engine = quietEngine(sr);
        configure(engine->params);
        engine->clock.tempo = 120.0;
        engine->reset();
        const auto out = runEffects(*engine, impulse(1.0f, 1.0f), static_cast<std::size_t>(0.4 * sr));
        return firstAbove(left ? out.left : out.right, 1e-4f, 1);
    };
    EXPECT_EQ(arrival([](kv::Params& p) { p.chorus = 0.5f; p.chorusDepth = 0.0f; }), static_cast<long>(0.014 * sr));
    // The cast truncates: at 44100 Hz, 16537.5 becomes 16537, and the right tap's 396.9 becomes
    // 396, giving 16933. The cases below set just the delay level, so they also depend on the
    // default sync and division.
    const auto echo = static_cast<long>(60.0 * sr / 120.0 * 0.75); // 1/8 dotted at 120 BPM
    EXPECT_EQ(arrival([](kv::Params& p) { p.delay = 0.5f; }), echo);
    EXPECT_EQ(arrival([](kv::Params& p) { p.delay = 0.5f; }, false), echo + static_cast<long>(0.009 * sr));
    EXPECT_EQ(arrival([](kv::Params& p) { p.space = 0.5f; }), static_cast<long>(0.149 * sr));
    EXPECT_EQ(arrival([](kv::Params& p) { p.space = 0.5f; }, false), static_cast<long>(0.173 * sr));
    // Size 2 doubles the 0.039 s tap. At 44100 Hz that is 3439.8 samples, hence the tolerance of
    // one.
    EXPECT_NEAR(static_cast<double>(arrival([](kv::Params& p) { p.space = 0.5f; p.roomMode = 1; p.roomSize = 2.0f; })), 0.078 * sr, 1.0);
}

TEST_P(RackAtRate, FullRackStaysFiniteAndInsideFullScale)
{
    const double sr = GetParam();
    auto engine = quietEngine(sr);
    everyEffectOn(engine->params);
    engine->params.phaserRate = 5.0f;
    engine->reset();
    double energy = 0.0;
    uint32_t seed = 3;
    for (int n = 0; n < static_cast<int>(2.0 * sr); ++n)
    {
        // A quarter second of noise is followed by silence, so the tails are checked too. The
        // right channel is the left inverted, which makes the input pure stereo difference, the
        // part that widening acts on.
        float l = n < sr / 4 ? kv::bipolarFromRandom(kv::xorshift32(seed)) : 0.0f;
        float r = -l;
        kv::reference::processEffects(*engine, l, r);
        kv::reference::processOutputStage(*engine, l, r);
        // A NaN fails these comparisons as well, so the range check also proves the output finite.
        ASSERT_TRUE(l >= -1.0f && l <= 1.0f && r >= -1.0f && r <= 1.0f) << n;
        energy += l * l;
    }
    // Without this, a rack that put out silence would pass the range check.
    EXPECT_GT(energy, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, RackAtRate, testing::Values(8000.0, 44100.0, 192000.0));

// Every effect setting swept across its whole range, block by block, while notes sound.
TEST(RackAutomation, SweepOfEverySettingRendersBoundedWithoutAllocating)
{
    static const char* const swept[] = { "comb",       "drive",        "driveMode",   "macroBite",  "chorus",
                                         "chorusRate", "chorusDepth",  "delay",       "delaySync",  "delayDivision",
                                         "delayMs",    "delayFeedback", "delayDamp",  "space",      "roomMode",
                                         "roomDecay",  "roomDamp",     "roomSize",    "macroSpace", "phaserMix",
                                         "phaserRate", "phaserDepth",  "fxLowCut",    "fxHighCut",  "gain",
                                         "stereoWidth", "waveBank",    "waveSet",     "wavePosition" };
    // A negative index cast to size_t would reach far outside the table, so an unknown name ends
    // the test here.
    for (const char* id : swept)
        ASSERT_GE(kv::paramIndex(id), 0) << id;
    for (double sr : { 8000.0, 48000.0, 192000.0 })
    {
        kv::ParamValues values {};
        for (int i = 0; i < kv::numParams; ++i)
            values[static_cast<std::size_t>(i)] = kv::specs[static_cast<std::size_t>(i)].defaultValue;
        // Full sustain keeps the notes from fading away during the sweep.
        values[static_cast<std::size_t>(kv::paramIndex("sustain"))] = 1.0f;
        values[static_cast<std::size_t>(kv::paramIndex("unison"))] = 1.0f; // Triple

        auto engine = std::make_unique<kv::Engine>();
        engine->params = kv::paramsFromValues(values);
        engine->prepare(sr);
        for (int v = 0; v < 6; ++v)
            engine->startVoice(1, 24 + v * 17, 1.0f);

        const int block = 64;
        // The first setting moves 0.0031 per block and needs about 645 blocks for a triangle of
        // length 2; the last moves 0.0227 and needs about 88.
        const int blocks = 1500; // the slowest setting still runs a whole triangle
        // Failures are gathered in a flag and asserted after the counted scope, since a failing
        // assertion may allocate its message.
        bool bounded = true;
        double energy = 0.0;
        {
            const kvtest::ScopedAllocationCheck allocations;
            for (int b = 0; b < blocks; ++b)
            {
                // Each setting runs its own triangle between min and max, at its own speed.
                for (std::size_t s = 0; s < std::size(swept); ++s)
                {
                    const auto index = static_cast<std::size_t>(kv::paramIndex(swept[s]));
                    const auto& paramSpec = kv::specs[index];
                    // The position wraps at 2 and its upper half is folded back: for the first
                    // setting, block 400 gives 1.24, hence a shape of 0.76.
                    const double cycle = std::fmod(b * (0.0031 + 0.0007 * static_cast<double>(s)), 2.0);
                    const double shape = cycle < 1.0 ? cycle : 2.0 - cycle;
                    double value = paramSpec.min + (paramSpec.max - paramSpec.min) * shape;
                    // Choices are rounded to the nearest whole option, with halves going up, so
                    // 1.3 selects 1 and 1.5 selects 2.
                    if (kv::isChoice(paramSpec))
                        value = std::floor(value + 0.5);
                    values[index] = static_cast<float>(value);
                }
                engine->params = kv::paramsFromValues(values);
                // The tempo climbs from 20 towards 400 BPM in about 77 blocks and then drops
                // straight back, so synced echo times jump as well as glide.
                engine->clock.tempo = 20.0 + 380.0 * std::fmod(b * 0.013, 1.0);
                for (int n = 0; n < block; ++n)
                {
                    float l = 0.0f, r = 0.0f;
                    kv::reference::render(*engine, l, r);
                    bounded = bounded && l >= -1.0f && l <= 1.0f && r >= -1.0f && r <= 1.0f;
                    energy += static_cast<double>(l) * l;
                }
            }
            EXPECT_EQ(allocations.allocations(), 0u) << sr;
        }
        EXPECT_TRUE(bounded) << sr;
        EXPECT_GT(energy, 1.0) << sr; // the notes were heard throughout
    }
}

} // namespace
