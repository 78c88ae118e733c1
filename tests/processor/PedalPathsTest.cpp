#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using kvtest::Harness;

namespace
{
juce::MidiMessage pedal(int channel, bool down)
{
    return juce::MidiMessage::controllerEvent(channel, 64, down ? 127 : 0);
}

const kv::Voice* voiceOf(const kv::Engine& e, int channel, int note)
{
    for (const auto& v : e.voices)
        if (v.channel == channel && v.note == note && v.ampEnv.stage != kv::Idle)
            return &v;
    return nullptr;
}

bool releasing(const kv::Engine& e, int channel, int note)
{
    const auto* v = voiceOf(e, channel, note);
    return v != nullptr && v->ampEnv.stage == kv::Release;
}
} // namespace

// Two channels under their own pedals, each with a key still held and a key let go beneath the pedal:
// lifting one pedal ends only that channel's released key.
TEST(ProcessorPedals, APedalLiftedOnOneChannelLeavesTheOtherAlone)
{
    Harness h;
    h.set("release", 6.0f);
    h.block(64, { { 0, pedal(1, true) }, { 0, pedal(2, true) }, Harness::noteOn(1, 60, 1.0f, 1),
                  Harness::noteOn(1, 62, 1.0f, 1), Harness::noteOn(1, 60, 1.0f, 2), Harness::noteOn(1, 64, 1.0f, 2),
                  Harness::noteOff(20, 62, 1), Harness::noteOff(20, 64, 2) });
    const auto& e = h.engine();
    for (const auto& [channel, note] : { std::pair { 1, 60 }, { 1, 62 }, { 2, 60 }, { 2, 64 } })
    {
        SCOPED_TRACE(std::to_string(channel) + "/" + std::to_string(note));
        ASSERT_NE(voiceOf(e, channel, note), nullptr);
        EXPECT_FALSE(releasing(e, channel, note));
        EXPECT_GT(e.keys.heldVelocity[channel - 1][note], 0.0f);
    }

    h.block(64, { { 5, pedal(1, false) } });
    EXPECT_TRUE(releasing(e, 1, 62));
    EXPECT_EQ(e.keys.heldVelocity[0][62], 0.0f);
    EXPECT_FALSE(releasing(e, 1, 60)); // still held by its key
    EXPECT_GT(e.keys.heldVelocity[0][60], 0.0f);
    EXPECT_TRUE(e.keys.sustainDown[1]);
    EXPECT_FALSE(releasing(e, 2, 64)); // the other pedal still down
    EXPECT_GT(e.keys.heldVelocity[1][64], 0.0f);

    // Keys let go later on the sustained channel stay until its own pedal lifts.
    h.block(64, { Harness::noteOff(0, 60, 2), Harness::noteOff(0, 60, 1) });
    EXPECT_TRUE(releasing(e, 1, 60));
    EXPECT_FALSE(releasing(e, 2, 60));
    h.block(64, { { 0, pedal(2, false) } });
    EXPECT_TRUE(releasing(e, 2, 60));
    EXPECT_TRUE(releasing(e, 2, 64));
}

// The latch switched off while the pedal still holds keys: the pedal keeps them in the arpeggio, and
// lifting it ends them and the arpeggio.
TEST(ProcessorPedals, LatchOffUnderAHeldPedalHandsTheKeysToThePedal)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpLatch", 1.0f);
    h.block(256, { { 0, pedal(1, true) }, Harness::noteOn(0, 60), Harness::noteOn(0, 64), Harness::noteOff(100, 60),
                   Harness::noteOff(100, 64) });
    const auto& e = h.engine();
    EXPECT_GT(e.keys.heldVelocity[0][60], 0.0f);
    h.set("arpLatch", 0.0f);
    h.render(4800);
    EXPECT_GT(e.keys.heldVelocity[0][60], 0.0f);
    EXPECT_GT(e.keys.heldVelocity[0][64], 0.0f);
    EXPECT_NE(e.clock.arpNote, -1);

    h.block(64, { { 0, pedal(1, false) } });
    EXPECT_EQ(e.keys.heldVelocity[0][60], 0.0f);
    EXPECT_EQ(e.keys.heldVelocity[0][64], 0.0f);
    EXPECT_EQ(e.clock.arpNote, -1);
}
