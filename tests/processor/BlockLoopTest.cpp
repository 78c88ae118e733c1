/*
 * Drives a whole processor through the harness, block by block, and checks what the engine holds
 * afterwards: voices, key state, tempo clock and LFO phases. A test queues MIDI events with sample
 * offsets or sets the harness play head, calls block() or render(), and then reads the engine
 * directly. Play head fields have to be set before the block that should see them, because the
 * block is what carries them into the clock. Several tests use a block of zero samples, which
 * still takes in the host position but moves nothing on by a sample.
 */
#include "support/AllocationCounter.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using kvtest::Harness;

namespace
{

// An empty vector passes, so a caller also has to check how many samples it holds.
bool allFinite(const std::vector<float>& samples)
{
    for (const float s : samples)
        if (!std::isfinite(s))
            return false;
    return true;
}

// A voice in its release still counts; Idle is the one stage left out.
int countSounding(const kv::Engine& e)
{
    int n = 0;
    for (const auto& v : e.voices)
        n += v.ampEnv.stage != kv::Idle ? 1 : 0;
    return n;
}

juce::MidiMessage controller(int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent(channel, number, value);
}

} // namespace

TEST(Processor, ReportsWhatHostsAsk)
{
    KorvaneProcessor p;
    EXPECT_EQ(p.getName(), "Korvane");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 12.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 240);
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout stereoOut;
    stereoOut.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.isBusesLayoutSupported(stereoOut));
    // Each refused layout is a copy of the accepted one with a single change, so the refusal can
    // be put down to the mono output or to the added input.
    auto monoOut = stereoOut;
    monoOut.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(p.isBusesLayoutSupported(monoOut));
    auto withInput = stereoOut;
    withInput.inputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.isBusesLayoutSupported(withInput));
}

TEST(Processor, BlocksOfAnySizeRenderFiniteAudio)
{
    Harness h(44100.0, 256);
    h.block(0, { Harness::noteOn(0, 60) }); // events of an empty block are discarded
    EXPECT_EQ(h.processor->outputLevel(), 0.0f);
    EXPECT_EQ(countSounding(h.engine()), 0);

    // The harness was built with 256, and 333, 1000 and 4096 go beyond that, so a block may be
    // larger than announced. The notes vary with the size: 333 gives 48 + 21 = 69.
    for (const int n : { 1, 7, 333, 256, 1000, 4096, 1 })
        h.block(n, { Harness::noteOn(0, 48 + n % 24) });
    // The samples pile up over all blocks, 5694 in total, and the empty block above adds none.
    EXPECT_EQ(h.left.size(), 1u + 7 + 333 + 256 + 1000 + 4096 + 1);
    EXPECT_TRUE(allFinite(h.left));
    EXPECT_TRUE(allFinite(h.right));
}

TEST(Processor, PrepareMayComeAgainAndRaisesLowRates)
{
    Harness h;
    h.render(100, { Harness::noteOn(0, 60) });
    // 4000 Hz is raised to 8000 Hz, in the engine and in the rate the processor itself keeps, and
    // the note started above is gone after the second prepare.
    h.processor->prepareToPlay(4000.0, 64);
    EXPECT_EQ(h.engine().sampleRate, 8000.0);
    EXPECT_EQ(KorvaneProcessorInternals { *h.processor }.blockSampleRate(), 8000.0);
    EXPECT_EQ(countSounding(h.engine()), 0);
    h.processor->prepareToPlay(96000.0, 2048);
    EXPECT_EQ(h.engine().sampleRate, 96000.0);
    // NaN compares false with everything, so a minimum written as a plain comparison can let it
    // through. It has to end at the same 8000 Hz as a rate that is too low.
    h.processor->prepareToPlay(std::numeric_limits<double>::quiet_NaN(), 512);
    EXPECT_EQ(h.engine().sampleRate, 8000.0);
}

TEST(Processor, NotesStartAtTheirExactSample)
{
    Harness h;
    h.render(64);
    // The offset 100 counts from the start of this block, not from the 64 samples rendered before
    // it.
    h.block(512, { Harness::noteOn(100, 60, 0.5f) });
    const auto& v = h.engine().voices[0];
    EXPECT_EQ(v.note, 60);
    EXPECT_EQ(v.channel, 1);
    // The velocity travels as a 7-bit byte, so it comes back as a whole number over 127 and cannot
    // be exactly 0.5.
    EXPECT_FLOAT_EQ(v.velocity, juce::MidiMessage::floatValueToMidiByte(0.5f) / 127.0f);
    // Rendered from sample 100 to the end of the block: 412 samples.
    EXPECT_EQ(v.controlCounter, 412);
}

TEST(Processor, NoteOnAndOffAtTheSameSampleBothApplyBeforeItRenders)
{
    Harness h;
    h.block(256, { Harness::noteOn(40, 64), Harness::noteOff(40, 64) });
    // Released at level 0 before its first sample, the voice renders that one sample and is free.
    const auto& v = h.engine().voices[0];
    EXPECT_EQ(v.note, 64);
    // Age is the running number of the note start, so the first note after construction has 1.
    EXPECT_EQ(v.age, 1u);
    EXPECT_FALSE(v.keyDown);
    EXPECT_EQ(v.ampEnv.stage, kv::Idle);
    EXPECT_EQ(v.controlCounter, 1);
}

TEST(Processor, SeventeenthNoteStealsTheOldestVoice)
{
    Harness h;
    // Sixteen notes, 40 to 55, start ten samples apart and fill voices 0 to 15 in that order.
    std::vector<kvtest::TimedMidi> events;
    for (int i = 0; i < 16; ++i)
        events.push_back(Harness::noteOn(i * 10, 40 + i));
    events.push_back(Harness::noteOff(200, 55)); // the newest voice releases; stealing ignores that
    events.push_back(Harness::noteOn(300, 90));
    h.block(512, events);
    const auto& e = h.engine();
    // Voice 0 holds the oldest note and is taken, although voice 15 is already releasing. Its new
    // age 17 makes it the youngest.
    EXPECT_EQ(e.voices[0].note, 90);
    EXPECT_EQ(e.voices[0].age, 17u);
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(e.voices[i].note, 40 + i);
    EXPECT_EQ(e.voices[15].ampEnv.stage, kv::Release);
}

TEST(Processor, AllSoundOffSilencesAtOnceAndAllNotesOffReleases)
{
    Harness h;
    // The last argument is the channel: voice 0 belongs to channel 1 and voice 1 to channel 5, so
    // a message for one channel must leave the other voice alone.
    h.block(128, { Harness::noteOn(0, 60, 1.0f, 1), Harness::noteOn(0, 64, 1.0f, 5) });
    h.block(128, { { 10, juce::MidiMessage::allNotesOff(5) } });
    const auto& e = h.engine();
    EXPECT_TRUE(e.voices[0].keyDown);
    EXPECT_EQ(e.voices[1].ampEnv.stage, kv::Release);
    EXPECT_FALSE(e.voices[1].keyDown);

    h.block(128, { { 0, juce::MidiMessage::allSoundOff(1) } });
    EXPECT_EQ(e.voices[0].ampEnv.stage, kv::Idle);
    // Cutting the sound clears the note to -1, whereas a voice that ends through its release keeps
    // its note number, as the test with on and off at one sample shows.
    EXPECT_EQ(e.voices[0].note, -1);
}

TEST(Processor, IgnoresNotesAboveTheMidiRangeAndLongEvents)
{
    Harness h;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    h.block(64, { { 0, juce::MidiMessage(0x90, 200, 100) },
                  { 1, juce::MidiMessage(sysex, static_cast<int>(sizeof sysex)) } });
    EXPECT_EQ(countSounding(h.engine()), 0);
    // The whole table is searched, because note 200 used as an index would land outside its own
    // channel's 128 keys.
    for (const auto& row : h.engine().keys.heldVelocity)
        for (const float v : row)
            EXPECT_EQ(v, 0.0f);
}

TEST(Processor, PitchWheelBendsOnlyItsChannel)
{
    Harness h;
    h.block(32, { { 0, juce::MidiMessage::pitchWheel(3, 16383) }, { 0, juce::MidiMessage::pitchWheel(4, 0) } });
    const auto& e = h.engine();
    // Channels count from 1 and the table from 0. The wheel's centre is 8192, so the top gives
    // (16383 - 8192) / 8192 of two semitones, just short of 2, while the bottom reaches exactly
    // -2.
    EXPECT_NEAR(e.keys.pitchBend[2], 2.0f * 8191.0f / 8192.0f, 1e-6f);
    EXPECT_EQ(e.keys.pitchBend[3], -2.0f);
    EXPECT_EQ(e.keys.pitchBend[0], 0.0f);
}

TEST(Processor, SustainPedalHoldsReleasedKeysUntilLifted)
{
    Harness h;
    h.block(64, { { 0, controller(1, 64, 127) }, Harness::noteOn(1, 60), Harness::noteOff(10, 60) });
    const auto& e = h.engine();
    EXPECT_TRUE(e.keys.sustainDown[0]);
    EXPECT_FALSE(e.voices[0].keyDown);
    EXPECT_EQ(e.voices[0].ampEnv.stage != kv::Release, true);
    // A key held by the pedal keeps its velocity in the table after its note-off; lifting the
    // pedal clears the entry and releases the voice together.
    EXPECT_GT(e.keys.heldVelocity[0][60], 0.0f);
    h.block(64, { { 5, controller(1, 64, 0) } });
    EXPECT_EQ(e.voices[0].ampEnv.stage, kv::Release);
    EXPECT_EQ(e.keys.heldVelocity[0][60], 0.0f);
}

// One host report and the tempo it should lead to. Finite tempos are held between 20 and 400,
// while a missing or infinite one falls back to 145 rather than to a limit.
struct TempoCase
{
    const char* what;
    bool hasPosition;
    std::optional<double> bpm;
    std::optional<double> ppq;
    bool playing;
    double expectedTempo;
};

TEST(Processor, TempoFollowsTheHostWithinItsLimits)
{
    const TempoCase cases[] = {
        { "no position", false, {}, {}, false, 145.0 },
        { "position without tempo", true, {}, 3.0, true, 145.0 },
        { "tempo only", true, 128.0, {}, false, 128.0 },
        { "too fast", true, 500.0, {}, false, 400.0 },
        { "too slow", true, 5.0, {}, true, 20.0 },
        { "not finite", true, std::numeric_limits<double>::infinity(), {}, false, 145.0 },
    };
    for (const auto& c : cases)
    {
        // A new processor for each row, so that no tempo from the row before can pass for the
        // fallback.
        Harness h;
        h.playHead.hasPosition = c.hasPosition;
        h.playHead.bpm = c.bpm;
        h.playHead.ppq = c.ppq;
        h.playHead.playing = c.playing;
        h.block(64);
        EXPECT_EQ(h.engine().clock.tempo, c.expectedTempo) << c.what;
    }
}

TEST(Processor, NoPlayHeadRunsFreeAt145)
{
    Harness h;
    // No play head at all is a separate case from one that has no position to give.
    h.processor->setPlayHead(nullptr);
    h.block(480);
    EXPECT_EQ(h.engine().clock.tempo, 145.0);
    EXPECT_NEAR(h.engine().clock.beatPosition, 480 * 145.0 / (60.0 * 48000.0), 1e-12);
}

TEST(Processor, PlayingHostMovesTheBeatAndAJumpRestartsTheStepClock)
{
    Harness h;
    h.playHead.hasPosition = true;
    h.playHead.bpm = 120.0;
    h.playHead.ppq = 8.0;
    h.playHead.playing = true;
    h.set("lfoSync", 1.0f);
    h.set("lfoRate", 2.7f); // one cycle per beat
    h.set("lfo2Sync", 1.0f);
    h.set("lfo2SyncRate", 4.0f); // four cycles per beat
    h.block(1);
    auto& e = h.engine();
    // The clock stands at the end of the block: the host's 8.0 plus one sample at 120 bpm, about
    // 0.00004 beat.
    EXPECT_NEAR(e.clock.beatPosition, 8.0 + 120.0 / (60.0 * 48000.0), 1e-9);

    // A jump of more than 0.1 beat releases the arp note and restarts the step clock.
    e.clock.arpNote = 60;
    e.clock.lastStep = 31;
    h.playHead.ppq = -2.3;
    h.block(1);
    EXPECT_EQ(e.clock.arpNote, -1);
    EXPECT_EQ(e.clock.lastStep, kv::noStep);

    // LFO phases align to the host grid (fraction toward minus infinity).
    h.playHead.ppq = -2.3;
    h.playHead.playing = true;
    e.clock.arpNote = 61;
    e.clock.lastStep = 5;
    // The clock is one sample past -2.3, far inside the tolerance. With no samples rendered, the
    // phases stay exactly where the host position puts them.
    h.block(0);
    EXPECT_EQ(e.clock.arpNote, 61); // within 0.1 beat: no jump
    // One cycle per beat gives -2.3 + 3 = 0.7. Four cycles per beat give -9.2 + 10 = 0.8.
    // Truncating toward zero would give negative phases.
    EXPECT_NEAR(e.modState.lfoPhase, 0.7, 1e-9);
    EXPECT_NEAR(e.modState.lfo2Phase, 0.8, 1e-9);
}

TEST(Processor, MelodyResyncToleranceTakesTheTempoTheHostReports)
{
    // A playing melody is released on a resync only when the phrase is further from the host than
    // 2.5 samples at the reported tempo; a non-finite report makes that distance unbounded.
    struct Case
    {
        const char* what;
        std::optional<double> bpm;
        bool released;
    };
    const Case cases[] = {
        { "finite", 120.0, true },
        { "none reported: 145", {}, true },
        { "infinite", std::numeric_limits<double>::infinity(), false },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), false },
    };
    for (const auto& c : cases)
    {
        Harness h;
        h.playHead.hasPosition = true;
        h.playHead.playing = true;
        h.playHead.bpm = c.bpm;
        h.playHead.ppq = 0.0;
        KorvaneProcessorInternals { *h.processor }.melodyPlaying() = true;
        // 4800 samples are a tenth of a second, 0.2 beat at 120 bpm, enough for the melody to have
        // entered a step.
        h.block(4800);
        ASSERT_GE(KorvaneProcessorInternals { *h.processor }.lastMelodyStep(), 0) << c.what;
        const auto step = KorvaneProcessorInternals { *h.processor }.lastMelodyStep();
        h.playHead.ppq = 8.0;
        // The phrase goes from a fraction of a beat to 8.0, far more than 2.5 samples, which are
        // about 0.0001 beat at 120 bpm. The position follows the host in every row; what differs
        // is whether the sounding step is let go, shown by -1.
        h.block(0);
        EXPECT_EQ(KorvaneProcessorInternals { *h.processor }.phrasePosition(), 8.0) << c.what;
        EXPECT_EQ(KorvaneProcessorInternals { *h.processor }.lastMelodyStep(), c.released ? -1 : step) << c.what;
    }
}

TEST(Processor, NothingAllocatesWhileProcessing)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_LV2 })
    for (const int quality : { 0, 1 })
    {
        Harness h(48000.0, 512, wrapper);
        h.processor->setQuality(quality);
        h.set("unison", 1.0f);
        // This warm-up has to stay outside the count.
        h.render(2048, { Harness::noteOn(0, 48) }); // first blocks may size host-side buffers
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        std::size_t allocations = 0;
        for (int b = 0; b < 40; ++b)
        {
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1 + b % 16, 36 + b, 0.8f), b * 7);
            midi.addEvent(juce::MidiMessage::pitchWheel(1 + b % 16, 1000 + b * 300), 100);
            midi.addEvent(controller(1 + b % 16, 64, b % 2 == 0 ? 127 : 0), 200);
            midi.addEvent(juce::MidiMessage::noteOff(1 + (b + 8) % 16, 36 + (b + 24) % 40), 300);
            if (b == 30)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 400);
            if (b == 35)
                h.processor->setQuality(1 - quality); // the glide between the qualities too
            if (b == 20)
            {
                // From here a playing host reports only its sample frame and tempo.
                h.playHead.hasPosition = true;
                h.playHead.playing = true;
                h.playHead.bpm = 138.0;
                h.playHead.timeInSamples = 96000 + b * 512;
            }
            if (b == 25)
                h.playHead.hasPosition = false; // an LV2 host's last report moves on
            // The check opens after the events, quality and play head are set, so the count covers
            // processBlock and not the test's own preparation.
            const kvtest::ScopedAllocationCheck check;
            h.processor->processBlock(buffer, midi);
            allocations += check.allocations();
        }
        EXPECT_EQ(allocations, 0u) << "wrapper " << wrapper << ", quality " << quality;
    }
}
