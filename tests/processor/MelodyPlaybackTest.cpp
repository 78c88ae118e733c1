/*
 * Runs melodies through the processor and checks at which sample each note starts, changes pitch
 * and releases. Timing tests render one-sample blocks through MelodyRun, which compares the
 * engine's voices before and after each block and turns the differences into a list of events. The
 * tests filter that list by kind and compare it with sample numbers worked out from the tempo.
 * Setup has to reach the harness before the melody is switched on, because the first rendered
 * sample already sounds step 0. The last tests use the harness directly for rejected melodies,
 * allocations and MIDI export.
 */
#include "melody/MelodyGenerator.h"
#include "support/ProcessorInternals.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using kvtest::Harness;

namespace
{
// 117.1875 BPM at 8 kHz advances exactly 2^-12 beat per sample: a beat is 4096 samples, a grid sixteenth
// 1024, and no rounding drift can move a step boundary by a sample.
constexpr double sampleRate = 8000.0;
constexpr double exactBpm = 117.1875;
constexpr int sixteenth = 1024;
constexpr int beat = 4096;
constexpr int gate65 = 666; // 0.1625 beat = 665.6 samples: released at the first sample past it

// A repitch is a held voice that changes its note while its age stays the same, so a slide without
// a new attack can be told from a fresh start.
enum class Kind { start, repitch, release };

// For a release, velocity and accented are recorded as 0 and mean nothing; only the sample and the
// note count.
struct VoiceEvent
{
    Kind kind;
    int sample;
    int note;
    float velocity;
    float accented;
};

// Plays a melody one sample per block and records what happens to channel-16 voices at each sample.
class MelodyRun
{
public:
    // The setup callback runs before the melody is set and playing, so arp and transport settings
    // already hold for sample 0. The closing snapshot is the baseline that the first compare()
    // measures against.
    explicit MelodyRun(const kv::Melody& melody, const std::function<void(Harness&)>& setup = {})
    {
        // A host that reports only its tempo: the phrase runs free at it.
        h.playHead.hasPosition = true;
        h.playHead.bpm = exactBpm;
        if (setup)
            setup(h);
        EXPECT_TRUE(h.processor->setMelody(melody));
        KorvaneProcessorInternals { *h.processor }.melodyPlaying() = true;
        snapshot();
    }

    // Renders numSamples blocks of one sample each. now is not reset between calls, so a later
    // run() carries on the same sample count and expected positions stay absolute from the start
    // of the test.
    void run(int numSamples, const std::function<void(int)>& beforeSample = {})
    {
        for (int i = 0; i < numSamples; ++i, ++now)
        {
            if (beforeSample)
                beforeSample(now);
            h.block(1);
            compare();
            // Pushed once per sample, so steps[k] is the step reported after sample k was
            // rendered, with -1 while the phrase stands still.
            steps.push_back(h.processor->melodyStepPlaying());
        }
    }

    // Keeps the order of recording, by sample first and by voice slot within one sample. Notes of
    // a chord therefore come in slot order, not in order of pitch.
    std::vector<VoiceEvent> of(Kind kind) const
    {
        std::vector<VoiceEvent> result;
        for (const auto& e : events)
            if (e.kind == kind)
                result.push_back(e);
        return result;
    }

    std::vector<int> samplesOf(Kind kind) const
    {
        std::vector<int> result;
        for (const auto& e : of(kind))
            result.push_back(e.sample);
        return result;
    }

    std::vector<int> notesOf(Kind kind) const
    {
        std::vector<int> result;
        for (const auto& e : of(kind))
            result.push_back(e.note);
        return result;
    }

    Harness h { sampleRate, 1 };
    // Number of the sample being rendered; between calls it equals steps.size().
    int now = 0;
    std::vector<VoiceEvent> events;
    std::vector<int> steps; // playingStep after each sample

private:
    // What a voice looked like after the previous sample. A changed age is taken as a new start in
    // that voice, even when the note is the same.
    struct Slot
    {
        uint64_t age;
        int note;
        // Key down and envelope not idle. A voice in its release tail has its key up and so counts
        // as released already.
        bool held;
    };

    void snapshot()
    {
        for (int i = 0; i < kv::numVoices; ++i)
        {
            const auto& v = h.engine().voices[i];
            slots[i] = { v.age, v.note, v.keyDown && v.ampEnv.stage != kv::Idle };
        }
    }

    // Finds the events of one sample by comparing each channel-16 voice with its slot. It must run
    // after every block: two changes to one voice between calls would merge into one.
    void compare()
    {
        for (int i = 0; i < kv::numVoices; ++i)
        {
            const auto& v = h.engine().voices[i];
            if (v.channel != 16)
                continue;
            const Slot& was = slots[i];
            const bool held = v.keyDown && v.ampEnv.stage != kv::Idle;
            if (v.age != was.age)
            {
                // A voice restarted while still held gets its release first, under the old note,
                // so the previous note is closed in the list before the new one opens.
                if (was.held)
                    events.push_back({ Kind::release, now, was.note, 0.0f, 0.0f });
                events.push_back({ Kind::start, now, v.note, v.velocity, v.accented });
            }
            else if (v.note != was.note && held)
                events.push_back({ Kind::repitch, now, v.note, v.velocity, v.accented });
            // The age test keeps a restarted voice out of this branch, since its release was
            // recorded above; without it one note could be released twice.
            if (was.held && !held && v.age == was.age)
                events.push_back({ Kind::release, now, v.note, 0.0f, 0.0f });
        }
        snapshot();
    }

    Slot slots[kv::numVoices] {};
};

// 16 sounding steps on degrees 0..6 repeating (notes 48 50 51 53 55 56 58, 48 ...), plain.
kv::Melody plainMelody()
{
    kv::Melody m;
    m.length = 16;
    m.tempo = 120;
    // Fills the steps beyond the length of 16 too, so a test that lengthens the loop finds known
    // notes there: step 16 has degree 16 % 7 = 2.
    for (int i = 0; i < 64; ++i)
        m.steps[static_cast<std::size_t>(i)] = { i % 7, false, false, false, false };
    return m;
}

// Evenly spaced sample numbers: every(3, 0, 2048) gives 0, 2048, 4096.
std::vector<int> every(int count, int first, int spacing)
{
    std::vector<int> v;
    for (int k = 0; k < count; ++k)
        v.push_back(first + k * spacing);
    return v;
}

// The values are choice indices, not amounts: rate 0 is 1/8 and 1 is 1/16, octave index 0 is one
// octave and 1 is two.
void arpOn(Harness& h, int mode, int arpRate, int octaveIndex)
{
    h.set("arp", static_cast<float>(mode));
    h.set("arpRate", static_cast<float>(arpRate));
    h.set("arpOctaves", static_cast<float>(octaveIndex));
}
} // namespace

TEST(MelodyPlayback, SixteenStepsLoopEveryFourBeatsWithTheGateReleasingEachNote)
{
    MelodyRun run(plainMelody());
    // The extra sample is number 20480, where the 21st start falls. That note's release would come
    // at 21146, outside the run, which is why 20 releases are expected against 21 starts.
    run.run(5 * beat + 1);
    EXPECT_EQ(run.samplesOf(Kind::start), every(21, 0, sixteenth));
    EXPECT_EQ(run.samplesOf(Kind::release), every(20, gate65, sixteenth)); // gate 65 % of a sixteenth
    const auto notes = run.notesOf(Kind::start);
    EXPECT_EQ(notes[4], 55); // step 5 starts at beat 1.0
    EXPECT_EQ(notes[16], notes[0]);
    EXPECT_EQ(run.steps[beat - 1], 3);
    EXPECT_EQ(run.steps[beat], 4);
    EXPECT_EQ(run.steps[4 * beat], 0);
    EXPECT_TRUE(run.of(Kind::repitch).empty());
}

TEST(MelodyPlayback, SwingDelaysOddStepsAndTheNextStepCutsTheirGate)
{
    auto m = plainMelody();
    m.swing = 60; // 0.15 beat late
    MelodyRun run(m);
    // Ends at sample 2748, just past the release of step 2 at 2048 + 666 = 2714.
    run.run(2 * sixteenth + 700);
    // 0.4 beat = 1638.4 samples.
    EXPECT_EQ(run.samplesOf(Kind::start), (std::vector<int> { 0, 1639, 2048 }));
    EXPECT_EQ(run.steps[1638], 0);
    EXPECT_EQ(run.steps[1639], 1);
    // Step 1 would gate at 0.5625 beat but step 2 starts at 0.5.
    EXPECT_EQ(run.samplesOf(Kind::release), (std::vector<int> { gate65, 2048, 2048 + gate65 }));
}

TEST(MelodyPlayback, ArpAtOneEighthDoublesEachStepAndUsesTheArpGate)
{
    MelodyRun run(plainMelody(), [](Harness& h) {
        arpOn(h, 1, 0, 0);
        h.set("arpGate", 0.5f);
    });
    // A 1/8 step lasts 2048 samples, so the three steps start at 0, 2048 and 4096. The arp gate of
    // 0.5 releases each 1024 samples later, where the melody's own gate of 65 % would give 1331.2.
    run.run(3 * 2 * sixteenth);
    EXPECT_EQ(run.samplesOf(Kind::start), every(3, 0, 2 * sixteenth));
    EXPECT_EQ(run.samplesOf(Kind::release), every(3, sixteenth, 2 * sixteenth)); // 0.5 x half a beat
}

TEST(MelodyPlayback, SlidesRepeatsAndRests)
{
    struct Case
    {
        const char* what;
        std::function<void(kv::Melody&)> edit;
        std::vector<int> starts, repitches, releases; // within the first two steps
    };
    const Case cases[] = {
        { "slide into another pitch re-pitches without a new attack",
          [](kv::Melody& m) { m.steps[0].slide = true; },
          { 0 }, { 1024 }, { 1024 + gate65 } },
        { "slide into the same pitch is cut and struck again",
          [](kv::Melody& m) {
              m.steps[0].slide = true;
              m.steps[1].degree = 0;
          },
          { 0, 1024 }, {}, { 1024, 1024 + gate65 } },
        { "slide into a rest releases at the gate",
          [](kv::Melody& m) {
              m.steps[0].slide = true;
              m.steps[1].rest = true;
          },
          { 0 }, {}, { gate65 } },
        { "a rest with accent and slide stays silent",
          [](kv::Melody& m) { m.steps[1] = { 3, true, true, true, false }; },
          { 0 }, {}, { gate65 } },
        { "triads slide as three re-pitched voices",
          [](kv::Melody& m) {
              // Harmony 4 makes 48 51 55 on degree 0 and 50 53 56 on degree 1. No note is shared,
              // so the three voices can all glide, and they release at 1024 + 666 = 1690.
              m.harmony = 4;
              m.steps[0].slide = true;
          },
          { 0, 0, 0 }, { 1024, 1024, 1024 }, { 1690, 1690, 1690 } },
        { "sevenths sharing notes with the next chord are all struck again",
          [](kv::Melody& m) {
              // Harmony 5 makes 48 51 55 58 on degree 0 and 51 55 58 62 on degree 2. Three notes
              // are shared, and the whole chord is struck again, including 62, which is new.
              m.harmony = 5;
              m.steps[0].slide = true;
              m.steps[1].degree = 2;
          },
          { 0, 0, 0, 0, 1024, 1024, 1024, 1024 }, {}, { 1024, 1024, 1024, 1024, 1690, 1690, 1690, 1690 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto m = plainMelody();
        c.edit(m);
        MelodyRun run(m);
        // Covers samples 0 to 2047 and so stops right before step 2 would add its own start.
        run.run(2 * sixteenth);
        EXPECT_EQ(run.samplesOf(Kind::start), c.starts);
        EXPECT_EQ(run.samplesOf(Kind::repitch), c.repitches);
        EXPECT_EQ(run.samplesOf(Kind::release), c.releases);
    }
}

TEST(MelodyPlayback, SlideOnTheLastStepReleasesAtTheGate)
{
    auto m = plainMelody();
    m.steps[15].slide = true;
    MelodyRun run(m);
    // Reaches sample 16384, the first of the second pass. Step 15 is on degree 1 and step 0 on
    // degree 0, so a slide carried over the loop end would show as a repitch instead of a start.
    run.run(16 * sixteenth + 1);
    const auto releases = run.samplesOf(Kind::release);
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back(), 15 * sixteenth + gate65);
    EXPECT_EQ(run.samplesOf(Kind::start).back(), 16 * sixteenth); // the loop strikes step 1 again
}

TEST(MelodyPlayback, AccentSetsVelocityAndVoiceAccent)
{
    auto m = plainMelody();
    m.steps[1].accent = true;
    MelodyRun run(m);
    run.run(2 * sixteenth);
    const auto starts = run.of(Kind::start);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FLOAT_EQ(starts[0].velocity, 88.0f / 127.0f);
    EXPECT_EQ(starts[0].accented, 0.0f);
    EXPECT_FLOAT_EQ(starts[1].velocity, 118.0f / 127.0f);
    EXPECT_EQ(starts[1].accented, 1.0f);
}

TEST(MelodyPlayback, EachHarmonySoundsItsChord)
{
    // Indexed by harmony, each chord built on degree 0, which is note 48.
    const std::vector<int> chords[8] = {
        { 48 }, { 48, 60 }, { 48, 51 }, { 48, 55 }, { 48, 51, 55 }, { 48, 51, 55, 58 }, { 48, 50, 55 }, { 48, 53, 55 },
    };
    for (int harmony = 0; harmony < 8; ++harmony)
    {
        auto m = plainMelody();
        m.harmony = harmony;
        MelodyRun run(m);
        run.run(1);
        auto notes = run.notesOf(Kind::start);
        // Voices are recorded in slot order, which need not rise in pitch, while the table is
        // sorted.
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, chords[harmony]) << kv::harmonyNames[static_cast<std::size_t>(harmony)];
    }
}

TEST(MelodyPlayback, ArpWalksTriadsOverTwoOctaves)
{
    struct Case
    {
        int mode;
        std::vector<int> notes;
    };
    const Case cases[] = {
        { 1, { 48, 51, 55, 60, 63, 67, 48, 51, 55, 60, 63, 67, 48, 51, 55, 60, 48 } },
        // Up / Down has period 10, and the walk restarts with the loop at step 16.
        { 2, { 48, 51, 55, 60, 63, 67, 63, 60, 55, 51, 48, 51, 55, 60, 63, 67, 48 } },
    };
    for (const auto& c : cases)
    {
        auto m = plainMelody();
        m.harmony = 4;
        // One degree throughout keeps the chord at 48 51 55, so a change of note comes from the
        // arp's walk alone. Two octaves make six notes; Up gets through them twice and four notes
        // further in 16 steps, then starts again at 48.
        for (auto& s : m.steps)
            s.degree = 0;
        MelodyRun run(m, [&](Harness& h) { arpOn(h, c.mode, 1, 1); });
        run.run(16 * sixteenth + 1);
        EXPECT_EQ(run.notesOf(Kind::start), c.notes) << "mode " << c.mode;
    }
}

TEST(MelodyPlayback, HostStopFreezesThePhraseAndAJumpResyncs)
{
    MelodyRun run(plainMelody(), [](Harness& h) {
        h.playHead.ppq = 0.0;
        h.playHead.playing = true;
    });
    run.run(2 * sixteenth + 100);
    EXPECT_EQ(run.h.processor->melodyStepPlaying(), 2);

    run.h.playHead.playing = false;
    // The stop comes 100 samples into step 2, before its gate at 666, so a note is still held and
    // has to be let go.
    run.run(1);
    EXPECT_EQ(run.h.processor->melodyStepPlaying(), -1);
    const double frozen = KorvaneProcessorInternals { *run.h.processor }.phrasePosition();
    const auto before = run.events.size();
    run.run(3 * sixteenth);
    EXPECT_EQ(KorvaneProcessorInternals { *run.h.processor }.phrasePosition(), frozen);
    for (std::size_t k = before; k < run.events.size(); ++k)
        EXPECT_NE(run.events[k].kind, Kind::start);
    for (const auto& v : run.h.engine().voices)
        EXPECT_FALSE(v.channel == 16 && v.keyDown);

    // Playing again from beat 2.1: step 8 sounds at once.
    run.h.playHead.ppq = 2.1;
    // Beat 2.1 lies 0.1 beat into step 8, which began at 2.0 and is gated at 2.1625, so there is
    // still something to sound. Its degree is 8 % 7 = 1, note 50.
    run.h.playHead.playing = true;
    const auto resumed = run.events.size();
    run.run(1);
    EXPECT_EQ(run.h.processor->melodyStepPlaying(), 8);
    ASSERT_EQ(run.events.size(), resumed + 1);
    EXPECT_EQ(run.events.back().kind, Kind::start);
    EXPECT_EQ(run.events.back().note, 50);

    // A loop jump while playing releases and plays the step at the new position at once.
    run.run(100);
    // About 101 samples, or 0.025 beat, have passed since beat 2.1, so step 8 is still inside its
    // gate and the jump has a note to release. Beat 0.5 is the start of step 2, note 51.
    run.h.playHead.ppq = 0.5;
    const auto jumped = run.events.size();
    run.run(1);
    EXPECT_EQ(run.h.processor->melodyStepPlaying(), 2);
    ASSERT_EQ(run.events.size(), jumped + 2);
    EXPECT_EQ(run.events[jumped].kind, Kind::release);
    EXPECT_EQ(run.events[jumped + 1].kind, Kind::start);
    EXPECT_EQ(run.events[jumped + 1].note, 51);
}

TEST(MelodyPlayback, EditsDuringPlaybackContinueFromTheSamePosition)
{
    auto m = plainMelody();
    MelodyRun run(m);
    // Sample 2500 lies inside step 2 (2048 to 3071), so the edit to step 3 arrives before that
    // step is played.
    run.run(2500);

    auto edited = m;
    edited.steps[3].degree = 9; // 63 instead of 53
    edited.length = 32;
    ASSERT_TRUE(run.h.processor->setMelody(edited));
    run.run(4 * beat);
    EXPECT_EQ(run.steps[2500], 2); // no restart at the hand-over
    const auto starts = run.of(Kind::start);
    ASSERT_GE(starts.size(), 7u);
    EXPECT_EQ(starts[3].sample, 3 * sixteenth);
    EXPECT_EQ(starts[3].note, 63);
    // The longer loop plays on past step 16 instead of wrapping.
    EXPECT_EQ(run.steps[4 * beat + 500], 16);
    // 6500 / 1024 is 6.3, so the step still follows from the unbroken sample count.
    EXPECT_EQ(run.steps[6500], 6);
}

TEST(MelodyPlayback, RestAfterAnEditedTieReleasesAtItsStart)
{
    auto m = plainMelody();
    m.steps[0].slide = true;
    MelodyRun run(m);
    run.run(500);
    // The slide was taken at the start of step 0, so the note is already tied past its gate.
    // Turning step 1 into a rest now cannot bring back the release at 666; it comes at 1024. A
    // rest that is there from the beginning releases at 666, as the table of slides shows.
    auto edited = m;
    edited.steps[1].rest = true;
    ASSERT_TRUE(run.h.processor->setMelody(edited));
    // Ends at sample 2000, before step 2 would strike at 2048.
    run.run(1500);
    EXPECT_EQ(run.samplesOf(Kind::release), (std::vector<int> { sixteenth }));
    EXPECT_EQ(run.samplesOf(Kind::start), (std::vector<int> { 0 }));
}

TEST(MelodyPlayback, InvalidMelodyIsRejectedAndTheOldOneKeepsPlaying)
{
    Harness h(sampleRate, 64);
    const auto before = h.processor->getMelody();
    const int version = KorvaneProcessorInternals { *h.processor }.melodyVersion().load();
    auto bad = plainMelody();
    // Step 50 lies far outside the loop of 16, so the check has to cover steps that are not played
    // as well.
    bad.steps[50].degree = 14;
    EXPECT_FALSE(h.processor->setMelody(bad));
    EXPECT_EQ(KorvaneProcessorInternals { *h.processor }.melodyVersion().load(), version);
    EXPECT_EQ(std::memcmp(&before, &KorvaneProcessorInternals { *h.processor }.melody(), sizeof(kv::Melody)), 0);
    // The processor starts with the generated default melody.
    const auto fresh = kv::defaultMelody();
    EXPECT_EQ(std::memcmp(&before, &fresh, sizeof(kv::Melody)), 0);
}

TEST(MelodyPlayback, NothingAllocatesWhileTheMelodyPlays)
{
    Harness h(48000.0, 512);
    auto m = plainMelody();
    m.harmony = 5;
    for (int i = 0; i < 16; i += 2)
        m.steps[static_cast<std::size_t>(i)].slide = true;
    ASSERT_TRUE(h.processor->setMelody(m));
    KorvaneProcessorInternals { *h.processor }.melodyPlaying() = true;
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    // One block is rendered before counting starts, so first-time work in it is not counted. The
    // melody is then replaced, which puts the first block after a hand-over inside the counted
    // stretch.
    h.processor->processBlock(buffer, midi);
    ASSERT_TRUE(h.processor->setMelody(kv::defaultMelody()));
    std::size_t allocations = 0;
    {
        const kvtest::ScopedAllocationCheck check;
        for (int b = 0; b < 100; ++b)
            h.processor->processBlock(buffer, midi);
        allocations = check.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    // Shows that notes were really played; a silent melody would pass the allocation check for
    // nothing.
    EXPECT_GT(h.engine().voices.started, 8u);
}

TEST(MelodyPlayback, ExportsUseTheMelodyAndTheCurrentArpParameters)
{
    Harness h(sampleRate, 64);
    const juce::TemporaryFile file(".mid");
    // Returns -1 when the file cannot be read or does not hold exactly one track, a value that no
    // expected length equals.
    const auto endTick = [&file] {
        juce::FileInputStream in(file.getFile());
        juce::MidiFile midi;
        if (!in.openedOk() || !midi.readFrom(in) || midi.getNumTracks() != 1)
            return -1.0;
        return midi.getTrack(0)->getEndTime();
    };

    ASSERT_TRUE(h.processor->exportMelody(file.getFile()));
    EXPECT_EQ(endTick(), 7680.0);
    // At 1/8 each step lasts twice as long as a sixteenth, so the same melody ends at 15360 ticks
    // instead of 7680. The parameter is read at export; no block is rendered here in between.
    arpOn(h, 1, 0, 0);
    ASSERT_TRUE(h.processor->exportMelody(file.getFile()));
    EXPECT_EQ(endTick(), 15360.0);

    // Arp Up at 1/8, one octave: a single step of the root.
    ASSERT_TRUE(h.processor->exportFactoryMidi(file.getFile(), 45, 145));
    EXPECT_EQ(endTick(), 480.0);
    // With the arp off and sequenceMode not yet set there is no pattern to write, and the export
    // reports false. Mode 2 supplies 32 steps, each 480 ticks at the 1/8 rate still set.
    h.set("arp", 0.0f);
    EXPECT_FALSE(h.processor->exportFactoryMidi(file.getFile(), 45, 145));
    h.set("sequenceMode", 2.0f);
    h.set("arpOctaves", 1.0f);
    ASSERT_TRUE(h.processor->exportFactoryMidi(file.getFile(), 45, 145));
    EXPECT_EQ(endTick(), 32 * 480.0);
}
