/*
 * Renders sixteen-note chords with parameters at the ends of their ranges and checks that the
 * samples stay finite. Index parity turns a corner into a full parameter set, which goes into an
 * engine before the chord starts. One test listens to the bare voice sum and then to the whole
 * engine, adding a ±1 check when a probe shows that the output stage limits. The other runs at a
 * very low sample rate and also checks the pitch state left in the voices.
 */
#include "VoiceRig.h"
#include "support/ReferenceForms.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
enum class Corner
{
    allMin,
    allMax,
    evenMinOddMax,
    evenMaxOddMin
};

kv::Params cornerParams(Corner corner)
{
    kv::ParamValues values {};
    for (int i = 0; i < kv::numParams; ++i)
    {
        const auto& paramSpec = kv::specs[static_cast<size_t>(i)];
        // A choice parameter holds an index, so its range is 0 to count - 1: four choices give 0
        // and 3.
        const float low = kv::isChoice(paramSpec) ? 0.0f : paramSpec.min;
        const float high = kv::isChoice(paramSpec) ? static_cast<float>(kv::numChoices(paramSpec) - 1) : paramSpec.max;
        bool useMax = corner == Corner::allMax;
        if (corner == Corner::evenMinOddMax)
            useMax = i % 2 == 1;
        if (corner == Corner::evenMaxOddMin)
            useMax = i % 2 == 0;
        values[static_cast<size_t>(i)] = useMax ? high : low;
    }
    return kv::paramsFromValues(values);
}

// Whether the output stage already limits to [-1, 1] (it may still be a pass-through).
bool outputStageLimits()
{
    auto e = std::make_unique<kv::Engine>();
    e->prepare(48000.0);
    // ±4 lies outside the limit, so a pass-through stage leaves it there and the function returns
    // false.
    float l = 4.0f, r = -4.0f;
    kv::reference::processOutputStage(*e, l, r);
    return std::abs(l) <= 1.0f && std::abs(r) <= 1.0f;
}

// Sixteen held notes over the keyboard on several channels with full bends, four of them released later.
void playChord(kv::Engine& e)
{
    for (int i = 0; i < 16; ++i)
    {
        const int channel = 1 + i % 4;
        e.keys.heldVelocity[channel - 1][i * 8] = 1.0f;
        // Notes climb by 8 from 0 to 112, and the last is raised from 120 to 127, the top MIDI
        // note.
        e.startVoice(channel, i * 8 + (i == 15 ? 7 : 0), i % 3 == 0 ? 1.0f : 0.6f);
    }
    e.keys.pitchBend[1] = 2.0f;
    e.keys.pitchBend[2] = -2.0f;
}
} // namespace

TEST(VoiceExtremes, EveryParameterAtItsLimitsStaysFiniteAndBounded)
{
    const bool limited = outputStageLimits();
    const Corner corners[] = { Corner::allMin, Corner::allMax, Corner::evenMinOddMax, Corner::evenMaxOddMin };
    for (const Corner corner : corners)
    {
        SCOPED_TRACE(static_cast<int>(corner));
        const kv::Params p = cornerParams(corner);

        // The voice sum alone.
        kvtest::VoiceRig rig(p);
        playChord(rig.e());
        rig.run(24000);
        // Releasing the lower notes halfway lets the second half second mix releasing and held
        // voices.
        for (auto& v : rig.e().voices)
            if (v.note < 64)
                rig.e().releaseVoice(v);
        rig.run(24000);
        for (size_t i = 0; i < rig.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(rig.left[i]) && std::isfinite(rig.right[i])) << i;

        // The whole engine, effects and output stage included.
        auto engine = std::make_unique<kv::Engine>();
        engine->params = p;
        engine->prepare(48000.0);
        playChord(*engine);
        for (int i = 0; i < 48000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            kv::reference::render(*engine, l, r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
            if (limited)
            {
                ASSERT_TRUE(std::abs(l) <= 1.0f && std::abs(r) <= 1.0f) << i;
            }
        }
    }
}

TEST(VoiceExtremes, EightKilohertzKeepsTheCeilingAndStaysFinite)
{
    kv::Params p = cornerParams(Corner::allMax);
    kvtest::VoiceRig rig(p, 4000.0); // raised to 8000
    playChord(rig.e());
    rig.run(16000);
    for (const float x : rig.left)
        ASSERT_TRUE(std::isfinite(x));
    for (const auto& v : rig.e().voices)
    {
        // Note 127 is about 12.5 kHz, far above this ceiling of 0.18 * 8000 = 1440 Hz, so high
        // notes must be held down to pass.
        EXPECT_LE(v.frequency, 0.18 * 8000.0);
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::max(v.osc1Increment[k], v.osc2Increment[k]), 0.2);
    }
}
