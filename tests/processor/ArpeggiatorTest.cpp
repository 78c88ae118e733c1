/*
 * Plays held keys into the processor under a simulated host transport and checks which notes the
 * arpeggiator and the step sequences start, slide and release, and at which sample. A typical test
 * sets parameters, places the play head with hostPlaysFrom, builds a VoiceWatch and then runs it
 * with MIDI. The watch renders one-sample blocks and compares the engine's voices before and after
 * each, so it has to exist before the first key arrives. Tests of audio equality, clamping and
 * allocation skip the watch and read buffers or engine state directly.
 */
#include "engine/Patterns.h"
#include "support/ReferenceForms.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using kvtest::Harness;
using kvtest::TimedMidi;

namespace
{
// 175.78125 BPM at 48 kHz advances exactly 2^-14 beat per sample, so 1/16 steps are exactly 4096
// samples long and step starts can be checked to the sample.
constexpr double exactBpm = 175.78125;
constexpr int step16 = 4096;

// A slide is a sounding voice whose note changed while its age did not, which is how a legato step
// differs from a newly started one.
enum class Kind { start, slide, release };

struct NoteEvent
{
    Kind kind;
    int sample;
    int note;
    int channel;
    float velocity;
    float accented;
};

// Renders one sample per block and reports what happened to the voices at each sample: new voices,
// voices whose note changed in place, voices entering their release.
class VoiceWatch
{
public:
    // Takes the baseline for the first compare(), so voices already sounding at this point are not
    // reported as starts. The harness is held by reference and must outlive the watch.
    explicit VoiceWatch(Harness& harness) : h(harness) { snapshot(); }

    // Event positions in midi count from the start of this call, while reported samples count from
    // the watch's creation. After a first run of 4 * 4096 samples, a key sent at 1000 in the
    // second run is reported at 17384. Events at or beyond numSamples are not delivered.
    void run(int numSamples, const std::vector<TimedMidi>& midi = {})
    {
        for (int i = 0; i < numSamples; ++i, ++now)
        {
            std::vector<TimedMidi> here;
            for (const auto& e : midi)
                if (e.sample == i)
                    here.push_back({ 0, e.message });
            h.block(1, here);
            compare();
        }
    }

    std::vector<NoteEvent> of(Kind kind) const
    {
        std::vector<NoteEvent> result;
        for (const auto& e : events)
            if (e.kind == kind)
                result.push_back(e);
        return result;
    }

    // Starts and in-place note changes: one per played step.
    std::vector<NoteEvent> played() const
    {
        std::vector<NoteEvent> result;
        for (const auto& e : events)
            if (e.kind != Kind::release)
                result.push_back(e);
        return result;
    }

    int now = 0;
    // Ordered by sample, but within one sample by voice slot, so the order of a release and a
    // start at the same sample says nothing about which the engine did first.
    std::vector<NoteEvent> events;

private:
    struct Slot
    {
        // A changed age marks a new start even when the same note begins again in the same slot,
        // where comparing notes alone would show nothing.
        uint64_t age;
        int note;
        int stage;
    };

    void snapshot()
    {
        for (int i = 0; i < kv::numVoices; ++i)
        {
            const auto& v = h.engine().voices[i];
            slots[i] = { v.age, v.note, v.ampEnv.stage };
        }
    }

    void compare()
    {
        for (int i = 0; i < kv::numVoices; ++i)
        {
            const auto& v = h.engine().voices[i];
            const Slot& was = slots[i];
            // A slot whose age changed but which is idle after the sample is not reported as a
            // start.
            const bool restarted = v.age != was.age && v.ampEnv.stage != kv::Idle;
            if (restarted)
                events.push_back({ Kind::start, now, v.note, v.channel, v.velocity, v.accented });
            else if (v.note != was.note && v.ampEnv.stage != kv::Idle)
                events.push_back({ Kind::slide, now, v.note, v.channel, v.velocity, v.accented });
            // The restarted test catches a slot that was already releasing, was taken by a new
            // note and was let go again within one sample. Its stage reads Release before and
            // after, so the stage comparison alone would miss that release. Such a voice yields a
            // start and then a release.
            if (v.ampEnv.stage == kv::Release && (restarted || was.stage != kv::Release))
                events.push_back({ Kind::release, now, v.note, v.channel, v.velocity, v.accented });
        }
        // Must follow the whole loop, since it overwrites the state the loop compares against.
        snapshot();
    }

    Harness& h;
    Slot slots[kv::numVoices] {};
};

std::vector<int> notesOf(const std::vector<NoteEvent>& events)
{
    std::vector<int> notes;
    for (const auto& e : events)
        notes.push_back(e.note);
    return notes;
}

// A host playing from `ppq` at the exact tempo.
void hostPlaysFrom(Harness& h, double ppq, double bpm = exactBpm)
{
    h.playHead.hasPosition = true;
    h.playHead.bpm = bpm;
    h.playHead.ppq = ppq;
    h.playHead.playing = true;
}

// Channels here and in the key events count from 1, while the engine's heldVelocity table is
// indexed from 0, so channel 1 is row 0.
TimedMidi controller(int sample, int channel, int number, int value)
{
    return { sample, juce::MidiMessage::controllerEvent(channel, number, value) };
}

struct Setting
{
    const char* id;
    // A plain value or choice index, not a normalised one: arpOctaves 1 gives two octaves and
    // arpRate 3 gives 1/32 steps.
    float value;
};

// All keys go down at sample 0 in list order. Some cases list them out of pitch order, which shows
// that the played order does not depend on the order of pressing.
struct Key
{
    int note;
    int channel;
};

struct PlayedNote
{
    int note;
    int channel;
};

struct StepCase
{
    // Becomes part of the GoogleTest test name, so it has to be unique and made of letters and
    // digits only.
    std::string name;
    std::vector<Setting> settings;
    std::vector<Key> keys;
    // The length of this list also decides how long the test renders.
    std::vector<PlayedNote> expected; // one per step from step 0
    int arpRate = 1;                  // 1/16 unless a case says otherwise
};

// Where step i starts at an arp rate: the first sample at or past its beat (2^14 samples a beat).
int stepStart(int arpRate, int i)
{
    // Indexed by the arpRate choice, which must be 0 to 3. At rate 2 a step lasts 2730.67 samples,
    // so steps 1 and 2 start at samples 2731 and 5462, while step 3 falls exactly on 8192.
    constexpr double beatsPerStep[] = { 0.5, 0.25, 1.0 / 6.0, 0.125 };
    return static_cast<int>(std::ceil(i * beatsPerStep[arpRate] * 16384.0));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StepCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArpeggiatorSteps : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(ArpeggiatorSteps, PlaysTheStepsInOrderOnTheHostGrid)
{
    const StepCase& c = GetParam();
    Harness h;
    // A case changes its rate through the arpRate field and not through settings, because
    // stepStart works out the expected samples from that field.
    h.set("arpRate", static_cast<float>(c.arpRate));
    for (const auto& s : c.settings)
        h.set(s.id, s.value);
    hostPlaysFrom(h, 0.0);
    std::vector<TimedMidi> keys;
    for (const auto& k : c.keys)
        keys.push_back(Harness::noteOn(0, k.note, 0.8f, k.channel));

    VoiceWatch watch(h);
    // Stops short of the step after the last expected one. Six steps at 1/16 render 24575 samples,
    // so step 6 at sample 24576 is not reached and adds no extra note.
    watch.run(stepStart(c.arpRate, static_cast<int>(c.expected.size())) - 1, keys);

    const auto played = watch.played();
    // Has to be fatal, because the loop below indexes expected by the number of notes played.
    ASSERT_EQ(played.size(), c.expected.size());
    for (std::size_t i = 0; i < played.size(); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(played[i].note, c.expected[i].note);
        EXPECT_EQ(played[i].channel, c.expected[i].channel);
        EXPECT_EQ(played[i].sample, stepStart(c.arpRate, static_cast<int>(i)));
    }
}

// Written out as notes and not computed from kv::patterns, so a change to the table makes these
// cases fail. Over the root 36 the offsets begin 0, 0, 12, 0, 7, 0, 3, 0.
const std::vector<int> acidCoilFromC2 { 36, 36, 48, 36, 43, 36, 39, 36, 36, 48, 46, 43, 36, 39, 43, 48 };

std::vector<PlayedNote> onChannel1(const std::vector<int>& notes)
{
    std::vector<PlayedNote> result;
    for (const int n : notes)
        result.push_back({ n, 1 });
    return result;
}

// Up-down does not repeat its end notes: three keys cycle in 4 steps, and two keys over two
// octaves make four notes that cycle in 6. A single key would leave a cycle of 0 steps, and the
// expected result is that the key simply repeats. Notes above 127 stay at 127, so 120 with octaves
// at 132 and 144 plays 120, 127, 127. Among keys of equal pitch the lower channel comes first,
// both in the arpeggio and as the root of a sequence.
INSTANTIATE_TEST_SUITE_P(
    Arpeggiator, ArpeggiatorSteps,
    ::testing::Values(
        StepCase { "UpTwoOctaves", { { "arp", 1 }, { "arpOctaves", 1 } }, { { 48, 1 }, { 52, 1 } },
                   onChannel1({ 48, 52, 60, 64, 48, 52 }) },
        StepCase { "UpDownThreeKeys", { { "arp", 2 } }, { { 55, 1 }, { 48, 1 }, { 52, 1 } },
                   onChannel1({ 48, 52, 55, 52, 48, 52, 55, 52, 48 }) },
        StepCase { "UpDownOneKey", { { "arp", 2 } }, { { 50, 1 } }, onChannel1({ 50, 50, 50, 50 }) },
        StepCase { "UpDownTwoOctavesTurnsOnce", { { "arp", 2 }, { "arpOctaves", 1 } },
                   { { 48, 1 }, { 52, 1 } }, onChannel1({ 48, 52, 60, 64, 60, 52, 48, 52 }) },
        StepCase { "SameNoteOnTwoChannelsLowerChannelFirst", { { "arp", 1 } },
                   { { 60, 2 }, { 64, 1 }, { 60, 1 } }, { { 60, 1 }, { 60, 2 }, { 64, 1 }, { 60, 1 } } },
        StepCase { "OctavesClampAtTheTopNote", { { "arp", 1 }, { "arpOctaves", 2 } }, { { 120, 1 } },
                   onChannel1({ 120, 127, 127, 120 }) },
        StepCase { "AcidCoilFromC2", { { "sequenceMode", 1 } }, { { 36, 1 } }, onChannel1(acidCoilFromC2) },
        StepCase { "AcidIgnoresTheOctaveCount", { { "sequenceMode", 1 }, { "arpOctaves", 2 } }, { { 36, 1 } },
                   onChannel1(acidCoilFromC2) },
        StepCase { "SequenceRootIsTheLowestKey", { { "sequenceMode", 1 }, { "arpPattern", 1 } },
                   { { 62, 1 }, { 57, 3 }, { 57, 2 } }, { { 57, 2 }, { 64, 2 }, { 69, 2 }, { 72, 2 } } },
        StepCase { "SequenceFromATopKeyClamps", { { "sequenceMode", 1 } }, { { 120, 1 } },
                   onChannel1({ 120, 120, 127, 120, 127, 120, 123, 120 }) },
        StepCase { "EighthsTakeHalfABeat", { { "arp", 1 } }, { { 48, 1 }, { 55, 1 } }, onChannel1({ 48, 55, 48, 55 }), 0 },
        StepCase { "TripletSixteenthsTakeASixthOfABeat", { { "arp", 1 } }, { { 48, 1 }, { 55, 1 } },
                   onChannel1({ 48, 55, 48, 55, 48, 55, 48, 55 }), 2 },
        StepCase { "ThirtySecondsTakeAnEighthOfABeat", { { "arp", 1 } }, { { 48, 1 }, { 55, 1 } },
                   onChannel1({ 48, 55, 48, 55 }), 3 }),
    [](const ::testing::TestParamInfo<StepCase>& p) { return p.param.name; });

TEST(Arpeggiator, MelodyModeClimbsAnOctavePerBarAndWraps)
{
    Harness h;
    h.set("arpRate", 3.0f); // 1/32: 2048 samples a step
    h.set("sequenceMode", 2.0f);
    h.set("arpPattern", 1.0f); // "Goa Minor"
    // Choice 2 means three octaves, so the shift per bar runs 0, 12, 24 and then starts over.
    h.set("arpOctaves", 2.0f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    // Four bars of 16 steps: one for each octave and a fourth that shows the wrap.
    watch.run(64 * 2048, { Harness::noteOn(0, 40) });

    const auto played = watch.played();
    ASSERT_EQ(played.size(), 64u);
    const auto& goa = kv::patterns[1].notes;
    for (int s = 0; s < 64; ++s)
    {
        SCOPED_TRACE("step " + std::to_string(s));
        const int bar = s / 16;
        // Step 35 is step 3 of bar 2 and plays 24 semitones up; step 48 opens bar 3, where 3 % 3
        // brings the shift back to 0.
        EXPECT_EQ(played[static_cast<std::size_t>(s)].note, 40 + goa[s % 16] + 12 * (bar % 3));
        EXPECT_EQ(played[static_cast<std::size_t>(s)].sample, s * 2048);
    }
}

TEST(Arpeggiator, AcidCoilSlidesLegatoAndAccentsItsSteps)
{
    Harness h;
    h.set("arpRate", 1.0f);
    h.set("sequenceMode", 1.0f);
    h.set("accent", 0.5f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    watch.run(16 * step16, { Harness::noteOn(0, 36, 1.0f) });

    const auto played = watch.played();
    ASSERT_EQ(played.size(), 16u);
    // These are the steps arrived at by a slide. The slide belongs to the step before each, hence
    // 3, 6, 9 and 13 in the release check further down.
    const std::vector<int> legato { 4, 7, 10, 14 };
    const std::vector<int> accented { 0, 2, 5, 8, 12 };
    for (int s = 0; s < 16; ++s)
    {
        SCOPED_TRACE("step " + std::to_string(s));
        const auto& e = played[static_cast<std::size_t>(s)];
        const bool isLegato = std::find(legato.begin(), legato.end(), s) != legato.end();
        const bool isAccented = std::find(accented.begin(), accented.end(), s) != accented.end();
        EXPECT_EQ(e.kind, isLegato ? Kind::slide : Kind::start);
        EXPECT_EQ(e.accented, isAccented ? 1.0f : 0.0f);
        // The key is pressed at velocity 1.0, so 0.8 and 0.9 show that a sequence step sets its
        // own velocity and ignores the key's.
        EXPECT_EQ(e.velocity, isAccented ? 0.9f : 0.8f);
    }

    // A sliding step holds through its whole step: nothing is released from its start until the
    // next step takes the voice over.
    for (const int s : { 3, 6, 9, 13 })
    {
        // Both ends of the range count: a release on the first sample of the next step would break
        // the legato just as one in the middle would.
        for (const auto& r : watch.of(Kind::release))
            EXPECT_FALSE(r.sample >= s * step16 && r.sample <= (s + 1) * step16) << "step " << s;
    }
}

TEST(Arpeggiator, SlideIntoARestReleasesWhenTheRestBegins)
{
    Harness h;
    h.set("arpRate", 1.0f);
    h.set("sequenceMode", 1.0f);
    h.set("arpPattern", 4.0f); // "Rubber Steps": step 6 slides, step 7 rests
    // Six quarter-beat steps put the transport at beat 1.5, so step 6 begins at sample 0 and the
    // rest begins at sample 4096.
    hostPlaysFrom(h, 6 * 0.25);
    VoiceWatch watch(h);
    watch.run(2 * step16, { Harness::noteOn(0, 45) });

    const auto starts = watch.of(Kind::start);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].note, 45);
    EXPECT_EQ(starts[0].sample, 0);
    const auto releases = watch.of(Kind::release);
    ASSERT_EQ(releases.size(), 1u);
    // The release comes a full step after the start and not at the gate's share of it, because a
    // sliding step is held until the next step begins.
    EXPECT_EQ(releases[0].sample, step16);
    // The clock's arpNote is -1 while no pattern note is held.
    EXPECT_EQ(h.engine().clock.arpNote, -1);
}

TEST(Arpeggiator, GateReleasesEachNoteAfterItsShareOfTheStep)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    h.set("arpGate", 0.65f);
    // At 120 BPM a sample is 1/24000 of a beat, which has no exact binary value. The beat position
    // may therefore cross a step boundary one sample off, which is why the starts below get a
    // tolerance of 1.
    hostPlaysFrom(h, 0.0, 120.0);
    VoiceWatch watch(h);
    watch.run(4 * 6000, { Harness::noteOn(0, 48), Harness::noteOn(0, 55) });

    const auto starts = watch.of(Kind::start);
    const auto releases = watch.of(Kind::release);
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(releases.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        // A 1/16 step at 120 BPM is 6000 samples; 0.65 x 0.125 s is 3900 of them.
        EXPECT_NEAR(starts[i].sample, static_cast<int>(i) * 6000, 1);
        EXPECT_EQ(releases[i].sample, static_cast<int>(i) * 6000 + 3900);
        EXPECT_EQ(releases[i].note, starts[i].note);
    }
}

TEST(Arpeggiator, SwitchingFromUpToASequenceReleasesAllAndPlaysTheCurrentStep)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    // The gate lasts 3891 of the 4096 samples, so the note of step 2 is still held when the mode
    // changes 1000 samples into that step. With a short gate there would be nothing left to
    // release.
    h.set("arpGate", 0.95f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    watch.run(2 * step16 + 1000, { Harness::noteOn(0, 48), Harness::noteOn(0, 52) });
    const std::size_t before = watch.events.size();

    h.set("sequenceMode", 1.0f); // takes effect at the next block, i.e. the next sample here
    const int switchSample = watch.now;
    watch.run(10);

    const std::vector<NoteEvent> after(watch.events.begin() + static_cast<std::ptrdiff_t>(before),
                                       watch.events.end());
    ASSERT_FALSE(after.empty());
    bool releasedUp = false, started = false;
    for (const auto& e : after)
    {
        // The ten samples rendered after the switch must hold no later event, so the new note is
        // neither cut nor started twice.
        EXPECT_EQ(e.sample, switchSample);
        releasedUp |= e.kind == Kind::release && e.note == 48; // step 2 of the arpeggio
        if (e.kind == Kind::start)
        {
            started = true;
            EXPECT_EQ(e.note, 48 + kv::patterns[0].notes[2]); // step 2 of "Acid Coil"
        }
    }
    EXPECT_TRUE(releasedUp);
    EXPECT_TRUE(started);
    for (const auto& v : h.engine().voices)
    {
        // 60 is the root 48 plus the offset 12 of step 2, the one note allowed to be held after
        // the switch. Earlier notes may still be fading, but only in their release.
        if (v.ampEnv.stage != kv::Idle && v.note != 60)
        {
            EXPECT_EQ(v.ampEnv.stage, kv::Release);
        }
    }
}

TEST(Arpeggiator, ReleasingAllKeysStopsAtOnce)
{
    for (const float mode : { 1.0f, 0.0f })
    {
        SCOPED_TRACE(mode != 0.0f ? "arpeggio" : "sequence");
        Harness h;
        h.set("arpRate", 1.0f);
        // The gate would end the note at sample 3891, so a release at 1500 can only come from the
        // keys being lifted.
        h.set("arpGate", 0.95f);
        h.set(mode != 0.0f ? "arp" : "sequenceMode", 1.0f);
        hostPlaysFrom(h, 0.0);
        VoiceWatch watch(h);
        watch.run(4 * step16, { Harness::noteOn(0, 48), Harness::noteOn(0, 55), Harness::noteOff(1500, 48),
                                Harness::noteOff(1500, 55) });

        // Only step 0 sounds: the three later steps inside the run find no key held.
        EXPECT_EQ(watch.of(Kind::start).size(), 1u);
        const auto releases = watch.of(Kind::release);
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(releases[0].sample, 1500);
        EXPECT_EQ(h.engine().clock.arpNote, -1);
    }
}

TEST(Arpeggiator, LatchKeepsTheChordUntilANewOneBegins)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    h.set("arpLatch", 1.0f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    watch.run(4 * step16, { Harness::noteOn(0, 48), Harness::noteOn(0, 52), Harness::noteOff(100, 48),
                            Harness::noteOff(200, 52) });
    EXPECT_EQ(notesOf(watch.played()), (std::vector<int> { 48, 52, 48, 52 }));

    // A key pressed while none is down starts a new chord at once; one pressed while it is down adds
    // to it.
    const std::size_t before = watch.played().size();
    // This run begins at step 4, which plays 48 from the latched chord. Key 60 replaces that chord
    // and sounds at once, then plays again at step 5. Key 62 joins just after step 5 begins, so
    // step 6 takes the first of two keys, 60, and step 7 the second, 62. Lifting 62 during step 7
    // leaves it latched.
    watch.run(4 * step16, { Harness::noteOn(1000, 60), Harness::noteOn(step16 + 10, 62),
                            Harness::noteOff(3 * step16 + 100, 62) });
    const auto played = watch.played();
    const std::vector<NoteEvent> after(played.begin() + static_cast<std::ptrdiff_t>(before), played.end());
    // Step 4 begins with the old chord; the new key replaces it at once.
    EXPECT_EQ(notesOf(after), (std::vector<int> { 48, 60, 60, 60, 62 }));
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[1].sample, 4 * step16 + 1000);

    // Switching the latch off drops the keys that are no longer down.
    EXPECT_GT(h.engine().keys.heldVelocity[0][62], 0.0f);
    h.set("arpLatch", 0.0f);
    // The engine takes up a changed setting at its next block, so something has to be rendered
    // before the held keys are read.
    watch.run(10);
    EXPECT_EQ(h.engine().keys.heldVelocity[0][62], 0.0f);
    // Key 60 was never lifted, so it stays held without the latch.
    EXPECT_GT(h.engine().keys.heldVelocity[0][60], 0.0f);
}

TEST(Arpeggiator, LatchedSequenceTakesANewRootFromTheNextChord)
{
    Harness h;
    h.set("arpRate", 1.0f);
    h.set("sequenceMode", 1.0f);
    h.set("arpLatch", 1.0f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    watch.run(3 * step16, { Harness::noteOn(0, 36), Harness::noteOff(10, 36), Harness::noteOn(2 * step16 + 5, 41),
                            Harness::noteOff(2 * step16 + 50, 41) });
    watch.run(2 * step16);
    // Root 36 plays offsets 0, 0 and 12. Root 41 then arrives inside step 2, which plays again as
    // 41 + 12 = 53, and steps 3 and 4 follow with offsets 0 and 7.
    EXPECT_EQ(notesOf(watch.played()), (std::vector<int> { 36, 36, 48, 53, 41, 48 }));
    EXPECT_EQ(watch.played()[3].sample, 2 * step16 + 5); // step 2 again, from the new root
}

TEST(Arpeggiator, SustainPedalKeepsReleasedKeysInTheArpeggio)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    hostPlaysFrom(h, 0.0);
    VoiceWatch watch(h);
    watch.run(4 * step16, { Harness::noteOn(0, 48), Harness::noteOn(0, 52), controller(10, 1, 64, 127),
                            Harness::noteOff(20, 52) });
    watch.run(4 * step16, { controller(0, 1, 64, 0) });
    // Controller 64 goes down before 52 is lifted, so 52 stays in for steps 0 to 3. The pedal
    // comes up at step 4, and steps 5 and 7, which would have been 52, fall to 48, the only key
    // still down.
    EXPECT_EQ(notesOf(watch.played()), (std::vector<int> { 48, 52, 48, 52, 48, 48, 48, 48 }));
}

TEST(Arpeggiator, HostLoopBackPlaysTheNewStepAtOnce)
{
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    // The long gate keeps 48 held 2000 samples into step 33, so its release at the loop sample is
    // caused by the jump and not by the gate.
    h.set("arpGate", 0.95f);
    hostPlaysFrom(h, 8.0);
    VoiceWatch watch(h);
    watch.run(step16 + 2000, { Harness::noteOn(0, 48), Harness::noteOn(0, 52), Harness::noteOn(0, 55) });
    ASSERT_EQ(watch.played().size(), 2u); // steps 32 and 33: keys 3 and 1

    // Beat 0.6 lies within step 2, which spans 0.5 to 0.75. With three keys, 2 % 3 picks the
    // third, 55, without waiting for step 3.
    h.playHead.ppq = 0.5 + 0.1; // mid step 2
    const int loopSample = watch.now;
    watch.run(100);
    const auto played = watch.played();
    ASSERT_EQ(played.size(), 3u);
    EXPECT_EQ(played[2].sample, loopSample);
    EXPECT_EQ(played[2].note, 55);
    const auto releases = watch.of(Kind::release);
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back().sample, loopSample);
    EXPECT_EQ(releases.back().note, 48);
}

// A host that reports its sample frame and tempo but no beat (Ardour) must give the arp and the synced
// LFO the grid a host reporting the beat gives: the same samples, for a start at 0 and at bar 5, and
// across a jump; also as an LV2 host sends it, only in the blocks where the transport starts or jumps.
// Without either report the clock keeps running free.
TEST(Arpeggiator, HostFrameWithoutBeatLocksLikeTheBeat)
{
    enum class Report { beat, frame, lv2FrameOnChanges, neither };
    struct Run
    {
        std::vector<float> left, right;
        double beat, lfoPhase;
    };
    const auto play = [](Report report, double startBeat) {
        // Frame 70536, 904 samples into step 17. Dividing it by the 16384 samples of a beat is
        // exact in a double, so the beat report and the frame report name the same position.
        constexpr juce::int64 loopFrame = 4 * 4 * step16 + 5000;
        const bool lv2 = report == Report::lv2FrameOnChanges;
        Harness h(48000.0, 512, lv2 ? juce::AudioProcessor::wrapperType_LV2 : juce::AudioProcessor::wrapperType_Undefined);
        // An LV2 host's time event reaches only the first block after a change.
        const auto render = [&](int numSamples, std::vector<TimedMidi> events = {}) {
            if (!lv2)
                return h.render(numSamples, events);
            h.playHead.hasPosition = true;
            h.block(512, events);
            h.playHead.hasPosition = false;
            // The remaining blocks carry no position, so the clock has to continue from the single
            // report it got. The first block is fixed at 512 samples, so numSamples must not be
            // smaller.
            h.render(numSamples - 512);
        };
        h.set("arp", 1.0f);
        h.set("arpRate", 1.0f);
        h.set("lfoSync", 1.0f);
        h.set("lfoRate", 2.0f); // one cycle per beat
        h.set("lfoDepth", 0.8f);
        const auto startFrame = static_cast<juce::int64>(startBeat * step16 * 4);
        // Every variant gets a position with a tempo. The neither variant gets only that, with no
        // beat and no frame.
        h.playHead.hasPosition = true;
        h.playHead.bpm = exactBpm;
        if (report == Report::beat)
            h.playHead.ppq = startBeat;
        if (report == Report::frame || lv2)
            h.playHead.timeInSamples = startFrame;
        // The host is stopped for a while, so a free-running clock is off the host's grid.
        render(1000, { Harness::noteOn(0, 48), Harness::noteOn(0, 55) });
        h.playHead.playing = true;
        if (lv2)
            h.playHead.timeInSamples = startFrame;
        render(3 * step16 + 777);
        // A loop back into bar 2, mid step.
        if (report == Report::beat)
            h.playHead.ppq = loopFrame / (4.0 * step16);
        if (report == Report::frame || lv2)
            h.playHead.timeInSamples = loopFrame;
        render(2 * step16 + 300);
        return Run { h.left, h.right, h.engine().clock.beatPosition, h.engine().modState.lfoPhase };
    };

    for (const double start : { 0.0, 16.0 })
    {
        SCOPED_TRACE("start at beat " + std::to_string(start));
        const Run beat = play(Report::beat, start);
        const Run neither = play(Report::neither, start);
        for (const auto report : { Report::frame, Report::lv2FrameOnChanges })
        {
            SCOPED_TRACE(report == Report::frame ? "frame in every block" : "LV2: frame on changes only");
            const Run frame = play(report, start);
            // The buffers must agree in every sample, including the 1000 rendered before the
            // transport starts.
            EXPECT_TRUE(beat.left == frame.left && beat.right == frame.right);
            EXPECT_EQ(frame.beat, beat.beat);
            EXPECT_EQ(frame.lfoPhase, beat.lfoPhase);
        }
        // The jump sets the position outright, so the end is the loop frame plus the last 8492
        // samples, about beat 4.82, whichever beat the run started from.
        EXPECT_NEAR(beat.beat, (4 * 4 * step16 + 5000 + 2 * step16 + 300) / (4.0 * step16), 1e-9);

        EXPECT_FALSE(neither.left == beat.left);
        // A free-running clock counts every rendered sample, the stopped ones included, and
        // ignores the jump: 22557 samples are about 1.38 beats.
        const int total = 1000 + 3 * step16 + 777 + 2 * step16 + 300;
        EXPECT_NEAR(neither.beat, total / (4.0 * step16), 1e-9);
    }
}

TEST(Arpeggiator, RunsFreeAt145WithoutAPlayHead)
{
    Harness h;
    h.processor->setPlayHead(nullptr);
    h.set("arp", 1.0f);
    h.set("arpRate", 1.0f);
    VoiceWatch watch(h);
    // A step lasts 4965.5 samples, so steps 1 to 4 start at 4966, 9932, 14897 and 19863. The run
    // of 21864 samples covers them and ends before step 5.
    watch.run(4 * 4966 + 2000, { Harness::noteOn(700, 48), Harness::noteOn(700, 52) });

    EXPECT_EQ(h.engine().clock.tempo, 145.0);
    const auto played = watch.played();
    ASSERT_EQ(played.size(), 5u);
    // The key plays at once; later steps fall on the free-running grid of 60 / 145 / 4 s.
    EXPECT_EQ(played[0].sample, 700);
    const double stepSamples = 0.25 * 60.0 / 145.0 * 48000.0;
    for (int s = 1; s < 5; ++s)
        EXPECT_NEAR(played[static_cast<std::size_t>(s)].sample, std::ceil(s * stepSamples), 1.0) << s;
    EXPECT_EQ(notesOf(played), (std::vector<int> { 48, 52, 48, 52, 48 }));
}

TEST(Arpeggiator, StepIndicesStayExactFarFromZeroAndBeforeIt)
{
    struct Case
    {
        double ppq;
        std::vector<int> expected; // four 1/32 steps of "Goa Minor" in Melody mode over 3 octaves
    };
    const auto& goa = kv::patterns[1].notes;
    // Steps near eight billion do not fit in 32 bits, and negative steps need floored division:
    // step -1 is step 15 of bar -1, where the C++ remainder would give -1.
    const std::vector<Case> cases {
        // Step 7 999 999 998 is step 14 of bar 499 999 999 (one octave up); the bar after it two up.
        { 1.0e9 - 0.25, { 40 + goa[14] + 12, 40 + goa[15] + 12, 40 + goa[0] + 24, 40 + goa[1] + 24 } },
        // Step -7 999 999 999 is step 1 of bar -500 000 000 (one octave up).
        { -1.0e9 + 0.125, { 40 + goa[1] + 12, 40 + goa[2] + 12, 40 + goa[3] + 12, 40 + goa[4] + 12 } },
        // Steps -2 and -1 close bar -1 (two octaves up, as its first step was); step 0 is at the root.
        { -0.25, { 40 + goa[14] + 24, 40 + goa[15] + 24, 40 + goa[0], 40 + goa[1] } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ppq);
        Harness h;
        h.set("arpRate", 3.0f);
        h.set("sequenceMode", 2.0f);
        h.set("arpPattern", 1.0f);
        h.set("arpOctaves", 2.0f);
        // Starts can still be exact this far out: a billion takes 30 bits and a step of 2^-14 beat
        // takes 14 more, which fits the 53 bits of a double.
        hostPlaysFrom(h, c.ppq);
        VoiceWatch watch(h);
        watch.run(4 * 2048 - 1, { Harness::noteOn(0, 40) });
        const auto played = watch.played();
        EXPECT_EQ(notesOf(played), c.expected);
        for (std::size_t i = 0; i < played.size(); ++i)
            EXPECT_EQ(played[i].sample, static_cast<int>(i) * 2048);
    }

    // Up over three keys: step -7 999 999 999 is 2 modulo 3, so the top key comes first.
    Harness h;
    h.set("arp", 1.0f);
    h.set("arpRate", 3.0f);
    hostPlaysFrom(h, -1.0e9 + 0.125);
    VoiceWatch watch(h);
    watch.run(3 * 2048 - 1, { Harness::noteOn(0, 48), Harness::noteOn(0, 51), Harness::noteOn(0, 55) });
    EXPECT_EQ(notesOf(watch.played()), (std::vector<int> { 55, 48, 51 }));
}

TEST(Arpeggiator, OutOfRangeSettingsAreClampedWhereTheyIndex)
{
    Harness h;
    hostPlaysFrom(h, 0.0);
    h.block(1);
    auto& e = h.engine();
    // These fields are written past the parameters, whose own ranges would not let such values
    // through. The sample is then rendered on the engine directly, because a processor block would
    // take up the parameter settings again.
    e.params.sequenceMode = 2;
    e.params.arpRate = 9;       // as 1/32
    e.params.arpPattern = -4;   // as "Acid Coil"
    e.params.arpOctaveCount = 0; // as 1 octave
    // Matches the forced mode, so the render does not take it for a mode switch.
    e.clock.lastPatternMode = kv::patternMode(e.params);
    // Holds key 36 on channel 1 without sending MIDI.
    e.keys.heldVelocity[0][36] = 1.0f;
    e.clock.beatPosition = 16 * 0.125 + 2 * 0.125; // step 18: bar 1, step 2
    float l = 0.0f, r = 0.0f;
    kv::reference::render(e, l, r);
    // The step count is kept whole and not wrapped to the 16 steps of the pattern.
    EXPECT_EQ(e.clock.lastStep, 18);
    EXPECT_EQ(e.clock.arpNote, 48); // 12 over the root, no octave shift with one octave
}

TEST(Arpeggiator, NothingAllocatesWhileStepping)
{
    Harness h;
    h.set("arp", 2.0f);
    h.set("arpRate", 3.0f);
    h.set("arpOctaves", 2.0f);
    // The keys go down here and stay held, so the measured blocks can run on an empty MIDI buffer.
    // Allocations made by this first render are not counted.
    h.render(2048, { Harness::noteOn(0, 48), Harness::noteOn(0, 52), Harness::noteOn(0, 55) });
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::size_t allocations = 0;
    for (int b = 0; b < 40; ++b)
    {
        midi.clear();
        // The mode changes before the counter is armed, so the cost of setting the parameter is
        // left out while the engine's response to it in block 20 is counted.
        if (b == 20)
            h.set("sequenceMode", 2.0f);
        const kvtest::ScopedAllocationCheck check;
        h.processor->processBlock(buffer, midi);
        allocations += check.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    // Guards against an empty pass: an engine that never played a step would not allocate either.
    EXPECT_GT(h.engine().voices.started, 5u);
}

TEST(Arpeggiator, FactoryTableMatchesItsChoiceNames)
{
    Harness h;
    const auto* param = dynamic_cast<juce::AudioParameterChoice*>(h.processor->parameters.getParameter("arpPattern"));
    ASSERT_NE(param, nullptr);
    // The choice index selects the row of kv::patterns, so names and rows must agree in number and
    // order. The size check is fatal because the loop indexes eight choices.
    ASSERT_EQ(param->choices.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(param->choices[i], juce::String(kv::patterns[static_cast<std::size_t>(i)].name));
}

} // namespace
