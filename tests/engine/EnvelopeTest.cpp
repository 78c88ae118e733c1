/*
 * Steps a single voice at 48 kHz and reads its amplitude envelope directly, checking stage lengths
 * in samples and levels against the settings. Each case builds a VoiceRig, starts a note and runs
 * it, then looks at voice 0, or measures the sine's amplitude to show that the envelope really
 * reaches the output. The release is started by hand on the voice, so its first sample is known
 * exactly.
 */
#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <cmath>

using kvtest::VoiceRig;

TEST(AmpEnvelope, StagesTakeTheirTimesInSamples)
{
    struct Case
    {
        float attack, decay, sustain;
    };
    const Case cases[] = { { 0.01f, 0.02f, 0.5f }, { 0.1f, 0.05f, 0.0f }, { 0.002f, 0.3f, 0.8f }, { 0.005f, 0.01f, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.attack << " " << c.decay << " " << c.sustain);
        kv::Params p = kvtest::cleanVoice();
        p.attack = c.attack;
        p.decay = c.decay;
        p.sustain = c.sustain;
        VoiceRig rig(p);
        rig.note(60);
        const kv::Envelope& env = rig.e().voices[0].ampEnv;
        int peakAt = 0, sustainAt = 0;
        // The loop ends at the first Sustain sample. If that never comes within a second,
        // sustainAt stays 0 and the checks below fail.
        for (int n = 1; n <= 48000 && sustainAt == 0; ++n)
        {
            rig.run(1);
            // Any stage other than Attack marks the peak, so a Decay that is skipped or very short
            // is still caught.
            if (peakAt == 0 && env.stage != kv::Attack)
                peakAt = n;
            if (env.stage == kv::Sustain)
                sustainAt = n;
        }
        const double attackSamples = c.attack * 48000.0;
        // Decay time is the whole fall from 1 to the sustain level, whatever the depth: 0.02 s is
        // 960 samples even when the level only falls to 0.5.
        const double decaySamples = c.sustain < 1.0f ? c.decay * 48000.0 : 1.0; // nothing to fall
        // The float level gathers rounding over long segments: a sample or two late.
        EXPECT_NEAR(peakAt, attackSamples, std::max(2.0, attackSamples * 2e-4));
        EXPECT_NEAR(sustainAt - peakAt, decaySamples, std::max(2.0, decaySamples * 2e-4));
        EXPECT_EQ(env.level, c.sustain);
    }
}

TEST(AmpEnvelope, FirstSampleCarriesAnAttackStepAndASubSampleAttackIsImmediate)
{
    for (const float attack : { 0.001f, 0.00001f })
    {
        kv::Params p = kvtest::cleanVoice();
        p.attack = attack;
        VoiceRig rig(p);
        rig.note(60);
        rig.run(1);
        // An attack of 0.001 s spans 48 samples, so the first level is 1/48; 0.00001 s is 0.48 of
        // a sample, held to 1, and gives full level at once.
        EXPECT_FLOAT_EQ(rig.e().voices[0].ampEnv.level, static_cast<float>(1.0 / std::max(attack * 48000.0, 1.0)));
    }
}

TEST(AmpEnvelope, SustainFollowsTheSettingWhileHeld)
{
    VoiceRig rig;
    rig.note(69);
    rig.run(4800);
    rig.params().sustain = 0.3f;
    // A single sample is enough: in Sustain the level takes the new setting without a ramp.
    rig.run(1);
    EXPECT_EQ(rig.e().voices[0].ampEnv.level, 0.3f);

    // The voice sum follows: a 440 Hz sine at level 0.3.
    const auto x = rig.settled(0, 4800);
    EXPECT_NEAR(kvtest::amplitudeAt(x, 440.0, 48000.0), 0.3, 1e-4);
}

TEST(AmpEnvelope, ReleaseRampLastsReleaseTimesSampleRateThenTheVoiceIsFree)
{
    kv::Params p = kvtest::cleanVoice();
    p.sustain = 0.5f;
    p.decay = 0.01f;
    p.release = 0.12f;
    VoiceRig rig(p);
    rig.note(69);
    rig.run(4800);
    kv::Voice& v = rig.e().voices[0];
    ASSERT_EQ(v.ampEnv.level, 0.5f);

    v.keyDown = false;
    rig.e().releaseVoice(v);
    // Emptying the buffer makes its index count from the release, so index 5760 is the first
    // sample after the voice goes Idle.
    rig.left.clear();
    int freeAt = 0;
    for (int n = 1; n <= 6000 && freeAt == 0; ++n)
    {
        const float before = v.ampEnv.level;
        rig.run(1);
        if (v.ampEnv.stage == kv::Idle)
            freeAt = n;
        else
            ASSERT_NEAR(before - v.ampEnv.level, 0.5f / 5760.0f, 1e-7) << n;
    }
    // 0.12 s at 48 kHz is 5760 samples, falling in equal steps from the level held at release,
    // here 0.5.
    EXPECT_EQ(freeAt, 5760);
    rig.run(100);
    for (size_t i = 5760; i < rig.left.size(); ++i)
        ASSERT_EQ(rig.left[i], 0.0f);
}

TEST(AmpEnvelope, VelocityScalesTheVoiceLevel)
{
    for (const float velocity : { 1.0f, 0.5f, 0.1f })
    {
        VoiceRig rig;
        rig.note(69, velocity);
        // 4800 samples hold exactly 44 periods of 440 Hz, so the amplitude reading has no leakage
        // from a cut period.
        const auto x = rig.settled(4800, 4800);
        EXPECT_NEAR(kvtest::amplitudeAt(x, 440.0, 48000.0), velocity, velocity * 5e-4); // the open filter's -0.001 dB
    }
}
