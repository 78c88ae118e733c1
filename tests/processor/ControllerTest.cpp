/*
 * Checks how MIDI controllers reach parameters, how the map between them is learnt, saved and
 * restored, and how program changes, bend range and the JACK input ring behave. The work is split
 * in two: processBlock takes in a message and lets the engine hear it at once, and
 * deliverControllers later passes the result to the parameters, the map or the program. Most tests
 * therefore run a block, call deliverControllers and then look at the processor. The default map
 * lives in a folder shared by the whole process, so the fixture redirects it before a test builds
 * its first harness.
 */
#include "controller/DefaultMidiMap.h"
#include "presets/FactoryBank.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using kvtest::Harness;

namespace
{

juce::MidiMessage cc(int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent(channel, number, value);
}

// One block through processBlock alone, counting its allocations.
std::size_t watchedBlock(Harness& h, int n, const std::vector<kvtest::TimedMidi>& events)
{
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (const auto& e : events)
        midi.addEvent(e.message, e.sample);
    // The check starts once the MIDI buffer is filled, and its count is read before the samples
    // are appended below, since both the buffer and the growing vector may allocate.
    const kvtest::ScopedAllocationCheck check;
    h.processor->processBlock(buffer, midi);
    const auto allocations = check.allocations();
    // Only the left channel is kept, so after this call h.left is longer than h.right.
    for (int i = 0; i < n; ++i)
        h.left.push_back(buffer.getSample(0, i));
    return allocations;
}

// Gives the value in the parameter's own units, such as hertz for a cutoff, not the 0 to 1 form.
// An unknown id yields a null pointer, so it must name an existing parameter.
float value(KorvaneProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue(id)->load();
}

// Every test here reads and writes its default map in a folder of its own.
class ProcessorControllers : public ::testing::Test
{
protected:
    // A new processor reads its map from this folder when it is built, so the redirection has to
    // come first. The folder member is already initialised when this body runs.
    ProcessorControllers() { kvmidi::setDefaultMapFolder(folder); }
    ~ProcessorControllers() override
    {
        // The redirection is process-wide and is undone before the folder goes, so later tests do
        // not point at a deleted place.
        kvmidi::setDefaultMapFolder({});
        folder.deleteRecursively();
    }
    // This picks an unused name but creates nothing on disk, which is why a test sees no map file
    // until one is saved.
    juce::File folder = juce::File::createTempFile("korvane-midimap");
};

// One parameter with the message that binds it and two later positions of the same source. In most
// rows the binding message comes on another channel than the later ones, because a binding holds
// for the source on any of these channels.
struct LearnCase
{
    const char* what;
    const char* param;
    juce::MidiMessage learnt; // the message that binds
    int source;
    juce::MidiMessage top;    // the source at its top
    float topValue;           // the parameter's real value there
    juce::MidiMessage middle;
    float middleValue;
};

} // namespace

TEST_F(ProcessorControllers, LearningBindsTheNextControllerAndItMovesTheWholeRange)
{
    // A choice parameter moves in whole steps: filterSelect runs from 0 to 6, and 64 / 127 of 6 is
    // 3.02, which lands on 3.
    const LearnCase cases[] = {
        { "a float", "cutoff", cc(3, 20, 9), 20, cc(1, 20, 127), 18000.0f, cc(1, 20, 0), 25.0f },
        { "a choice by its steps", "filterSelect", cc(1, 21, 0), 21, cc(1, 21, 127), 6.0f, cc(1, 21, 64), 3.0f },
        { "a macro", "macroBite", cc(16, 7, 0), 7, cc(1, 7, 127), 1.0f, cc(1, 7, 0), 0.0f },
        { "aftertouch", "resonance", juce::MidiMessage::channelPressureChange(2, 5), kv::aftertouchSource,
          juce::MidiMessage::channelPressureChange(1, 127), 0.95f, juce::MidiMessage::channelPressureChange(1, 0),
          0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Harness h;
        auto& p = *h.processor;
        const int index = kv::paramIndex(c.param);
        p.learnController(index);
        EXPECT_EQ(p.learningController(), index);
        // The block catches the controller, and deliverControllers then completes the binding and
        // ends learning, which -1 stands for.
        h.block(64, { { 3, c.learnt } });
        p.deliverControllers();
        EXPECT_EQ(p.learningController(), -1);
        EXPECT_EQ(p.midiMap().sourceOf(index), c.source);
        h.block(64, { { 0, c.top } });
        p.deliverControllers();
        EXPECT_NEAR(value(p, c.param), c.topValue, 1e-3f);
        h.block(64, { { 0, c.middle } });
        p.deliverControllers();
        EXPECT_NEAR(value(p, c.param), c.middleValue, 1e-3f);
    }
}

TEST_F(ProcessorControllers, OneSourceDrivesOneControl)
{
    Harness h;
    auto& p = *h.processor;
    const int motion = kv::paramIndex("macroMotion"), bite = kv::paramIndex("macroBite");
    // Holds because the test folder has no saved map, so the processor starts with the built-in
    // one.
    ASSERT_EQ(p.midiMap().sourceOf(motion), 1); // the built-in map
    EXPECT_EQ(p.midiMap().sourceOf(kv::paramIndex("macroTone")), 74);

    // The mod wheel learnt for BITE leaves MOTION.
    p.learnController(bite);
    h.block(32, { { 0, cc(1, 1, 50) } });
    p.deliverControllers();
    EXPECT_EQ(p.midiMap().sourceOf(bite), 1);
    EXPECT_EQ(p.midiMap().sourceOf(motion), -1);
    // At the top of the wheel BITE goes to 1 and MOTION stays at 0, so the old binding is really
    // gone and not merely hidden.
    h.block(32, { { 0, cc(1, 1, 127) } });
    p.deliverControllers();
    EXPECT_EQ(value(p, "macroBite"), 1.0f);
    EXPECT_EQ(value(p, "macroMotion"), 0.0f);

    // A second source learnt for BITE replaces the first.
    p.learnController(bite);
    h.block(32, { { 0, cc(1, 2, 0) } });
    p.deliverControllers();
    EXPECT_EQ(p.midiMap().sourceOf(bite), 2);
    // target is indexed by source and holds a parameter index, or -1 for a free source. Learning a
    // second source has to free the first, or two controllers would move one parameter.
    EXPECT_EQ(p.midiMap().target[1], -1);

    // Forgotten, it moves nothing.
    auto map = p.midiMap();
    // The map is a copy, so forgetting a source changes nothing until setMidiMap hands it back.
    map.forget(2);
    p.setMidiMap(map);
    h.block(32, { { 0, cc(1, 2, 0) } });
    p.deliverControllers();
    // The message that bound controller 2 carried 0 as well, so a value still at 1 also shows that
    // learning does not apply the value it learns from.
    EXPECT_EQ(value(p, "macroBite"), 1.0f);
}

TEST_F(ProcessorControllers, PedalBankSelectAndModeMessagesAreNeverLearnt)
{
    Harness h;
    auto& p = *h.processor;
    const int cutoff = kv::paramIndex("cutoff");
    p.learnController(cutoff);
    h.block(32, { { 0, cc(1, 120, 0) }, { 1, cc(1, 64, 127) }, { 2, cc(1, 0, 1) }, { 3, cc(1, 32, 3) },
                  { 4, juce::MidiMessage::pitchWheel(1, 0) } });
    p.deliverControllers();
    // None of the five messages ends the learning; it stays armed for cutoff until it is
    // cancelled.
    EXPECT_EQ(p.learningController(), cutoff);
    EXPECT_TRUE(h.engine().keys.sustainDown[0]); // the pedal still works while learning
    p.cancelLearn();
    // Controller 30 comes after the cancel, so it must not bind.
    h.block(32, { { 0, cc(1, 30, 0) } });
    p.deliverControllers();
    EXPECT_EQ(p.midiMap().sourceOf(cutoff), -1);
}

// The value takes effect at its sample inside the block that carries it, stays through later blocks
// until the message thread has given it to the parameter, and never allocates (the real-time build
// watches the same blocks).
TEST_F(ProcessorControllers, ABoundControllerMovesItsParameterInsideProcessBlock)
{
    Harness h;
    auto& p = *h.processor;
    h.block(256, { Harness::noteOn(0, 57) });
    EXPECT_EQ(watchedBlock(h, 256, { { 100, cc(1, 74, 127) } }), 0u);
    EXPECT_EQ(h.engine().params.macroTone, 1.0f);
    EXPECT_EQ(value(p, "macroTone"), 0.0f); // not yet told to the parameter
    // A block without any controller event must not fall back to the parameter's old value, which
    // is still 0 here.
    h.block(64);
    EXPECT_EQ(h.engine().params.macroTone, 1.0f);

    // The host hears of it as of any change from the plug-in, inside a gesture.
    struct Listener : juce::AudioProcessorListener
    {
        int changes = 0, gestures = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    } listener;
    // The listener lives on the stack and is destroyed before the harness, so it is removed again
    // below; otherwise the processor would keep a pointer to a dead object.
    p.addListener(&listener);
    p.deliverControllers();
    p.removeListener(&listener);
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(listener.gestures, 1);
    EXPECT_EQ(value(p, "macroTone"), 1.0f);
    EXPECT_FALSE(p.undo()); // not an undo step

    // Two moves in one block: the last one holds, and the one before it sounded between them.
    h.block(128, { { 10, cc(1, 74, 0) }, { 90, cc(1, 74, 64) } });
    p.deliverControllers();
    // One delivery passes on the final position, 64 / 127 or about 0.504, and not the 0 that came
    // before it.
    EXPECT_NEAR(value(p, "macroTone"), 64.0f / 127.0f, 1e-6f);
}

TEST_F(ProcessorControllers, TheMapAndBendRangeLiveInTheStateNotInPatches)
{
    Harness h;
    auto& p = *h.processor;
    kv::MidiMap map;
    map.bind(kv::aftertouchSource, kv::paramIndex("cutoff"));
    map.bind(11, kv::paramIndex("filterMode"));
    p.setMidiMap(map);
    p.setBendRange(12);
    juce::MemoryBlock state;
    p.getStateInformation(state);

    Harness other;
    // The new processor starts with the built-in map and a bend range of 2, so equality with these
    // values shows that they came out of the state.
    other.processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(other.processor->midiMap(), map);
    EXPECT_EQ(other.processor->bendRange(), 12);

    // A patch file (the same document) leaves both alone.
    Harness third;
    const auto patch = folder.getChildFile("sound.kvpatch");
    // The fixture has only chosen a name for the folder, so it has to be made before a patch can
    // be written into it.
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(p.savePatchFile(patch));
    ASSERT_TRUE(third.processor->loadPatchFile(patch));
    EXPECT_EQ(third.processor->midiMap(), kv::builtInMidiMap());
    EXPECT_EQ(third.processor->bendRange(), 2);

    // Programs too.
    other.processor->setCurrentProgram(17);
    EXPECT_EQ(other.processor->midiMap(), map);
    EXPECT_EQ(other.processor->bendRange(), 12);
}

TEST_F(ProcessorControllers, AnOlderStateTakesTheDefaultMapAndABadSetupIsRefused)
{
    Harness h;
    juce::MemoryBlock state;
    h.processor->getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);

    // Saved after h was built but before the next harness, so old starts with this map. It is then
    // given another map and a bend range of 7, so the restore has to replace both to pass.
    kv::MidiMap saved;
    saved.bind(5, kv::paramIndex("drive"));
    ASSERT_TRUE(kvmidi::saveDefaultMap(saved));
    // Works on a fresh copy of the saved document, so rows do not affect each other, and goes
    // through restorePatch because setStateInformation returns nothing to tell a refusal by.
    const auto restoreWith = [&](const char* map, const char* bend, KorvaneProcessor& into) {
        auto changed = *xml;
        changed.removeAttribute("midiMap");
        changed.removeAttribute("bendRange");
        if (map != nullptr)
            changed.setAttribute("midiMap", map);
        if (bend != nullptr)
            changed.setAttribute("bendRange", bend);
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary(changed, data);
        return static_cast<bool>(into.restorePatch(data.getData(), static_cast<int>(data.getSize())));
    };

    Harness old;
    old.processor->setBendRange(7);
    kv::MidiMap other;
    other.bind(9, kv::paramIndex("sub"));
    old.processor->setMidiMap(other);
    juce::MemoryBlock oldState;
    {
        auto changed = *xml;
        changed.removeAttribute("midiMap");
        changed.removeAttribute("bendRange");
        juce::AudioProcessor::copyXmlToBinary(changed, oldState);
    }
    old.processor->setStateInformation(oldState.getData(), static_cast<int>(oldState.getSize()));
    EXPECT_EQ(old.processor->midiMap(), saved);
    EXPECT_EQ(old.processor->bendRange(), 2);

    // The text form is strict. Entries are separated by exactly one space, numbers carry no
    // leading zero, names are matched by case, and a source or a parameter may appear once. The
    // bend range is a whole number from 1 to 24. The pedal, bank select and mode controllers are
    // refused here just as in learning.
    const struct
    {
        const char* map;
        const char* bend;
        bool accepted;
    } cases[] = {
        { "", "24", true },
        { "cc1=cutoff aftertouch=sub", "1", true },
        { "cc1=cutoff", "25", false },
        { "cc1=cutoff", "0", false },
        { "cc1=cutoff", "02", false },
        { "cc1=cutoff", "2.5", false },
        { "cc64=cutoff", "2", false },
        { "cc0=cutoff", "2", false },
        { "cc32=cutoff", "2", false },
        { "cc120=cutoff", "2", false },
        { "cc01=cutoff", "2", false },
        { "cc1=cutoff cc2=cutoff", "2", false },
        { "cc1=cutoff cc1=sub", "2", false },
        { "cc1=nothing", "2", false },
        { "cc1=cutoff  cc2=sub", "2", false },
        { " cc1=cutoff", "2", false },
        { "cc1=cutoff ", "2", false },
        { "CC1=cutoff", "2", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.map) + " / " + c.bend);
        Harness target;
        // A value that is neither the default nor in the table, so a refused document that still
        // changed the bend range would show.
        target.processor->setBendRange(5);
        EXPECT_EQ(restoreWith(c.map, c.bend, *target.processor), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(target.processor->bendRange(), 5);
        }
    }
}

TEST_F(ProcessorControllers, TheDefaultMapFileSavedMissingOrDamaged)
{
    EXPECT_EQ(kvmidi::readDefaultMap(), kv::builtInMidiMap()); // missing
    kv::MidiMap saved;
    saved.bind(kv::aftertouchSource, kv::paramIndex("lfoDepth"));
    saved.bind(74, kv::paramIndex("cutoff"));
    ASSERT_TRUE(kvmidi::saveDefaultMap(saved));
    EXPECT_EQ(kvmidi::readDefaultMap(), saved);
    Harness h;
    EXPECT_EQ(h.processor->midiMap(), saved); // what a new instance starts with
    // Neither a missing file nor a good one leaves a notice.
    EXPECT_TRUE(kvmidi::takeDamagedMapNotice().isEmpty());

    // Among these are an unknown parameter, another number in the header, a line that is no
    // binding, and bytes that cannot occur in UTF-8 text.
    const char* damaged[] = { "", "KORVANE MIDI MAP 1\ncc1=nothing\n", "KORVANE MIDI MAP 2\ncc1=cutoff\n",
                              "KORVANE MIDI MAP 1\ncc1=cutoff\nmore\n", "\xff\xfe" };
    for (const char* text : damaged)
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(kvmidi::defaultMapFile().replaceWithText(text));
        // A damaged file gives the built-in map, not the good map saved earlier in this test.
        EXPECT_EQ(kvmidi::readDefaultMap(), kv::builtInMidiMap());
    }
    // Said once, however often it is read.
    const auto notice = kvmidi::takeDamagedMapNotice();
    EXPECT_TRUE(notice.contains("damaged")) << notice;
    // Taking the notice empties it, so several bad reads lead to a single message.
    EXPECT_TRUE(kvmidi::takeDamagedMapNotice().isEmpty());
}

// A program change lands on bank x 128 + number, after the notes before it in its block sounded with
// the old program.
TEST_F(ProcessorControllers, ProgramChangeAndBankSelectLoadAFactoryProgram)
{
    Harness h;
    auto& p = *h.processor;
    p.setCurrentProgram(3);
    p.beginEdit();
    h.set("cutoff", 500.0f);
    p.endEdit();
    // Undo and redo both succeed here, which proves there is a history; without that, the failing
    // undo after the program change would show nothing.
    ASSERT_TRUE(p.undo());
    ASSERT_TRUE(p.redo());
    h.block(64);

    // Bank 1 and number 5 give 128 + 5 = 133. The 9 sent on controller 32 takes no part in the
    // sum.
    EXPECT_EQ(watchedBlock(h, 256, { Harness::noteOn(0, 60), { 100, cc(2, 0, 1) }, { 101, cc(2, 32, 9) },
                                     { 102, juce::MidiMessage::programChange(2, 5) } }),
              0u);
    float loud = 0.0f;
    // The last 256 samples are the block just watched, so earlier silence or sound cannot decide
    // the result.
    for (std::size_t i = h.left.size() - 256; i < h.left.size(); ++i)
        loud = std::max(loud, std::abs(h.left[i]));
    EXPECT_GT(loud, 0.0f);
    EXPECT_EQ(p.getCurrentProgram(), 3); // loaded on the message thread, not here
    p.deliverControllers();
    EXPECT_EQ(p.getCurrentProgram(), 133);
    Harness byHost;
    byHost.processor->setCurrentProgram(133);
    EXPECT_EQ(p.currentValues(), byHost.processor->currentValues());
    EXPECT_FALSE(p.undo()); // the history cleared, as with the host's program change

    // The bank is remembered per channel; outside the bank nothing happens.
    const struct
    {
        std::vector<kvtest::TimedMidi> events;
        int program;
    } cases[] = {
        { { { 0, juce::MidiMessage::programChange(2, 100) } }, 228 },
        { { { 0, juce::MidiMessage::programChange(3, 7) } }, 7 },
        { { { 0, juce::MidiMessage::programChange(2, 112) } }, 7 },  // 240: outside
        { { { 0, cc(4, 0, 2) }, { 1, juce::MidiMessage::programChange(4, 0) } }, 7 },
        { { { 0, cc(4, 0, 0) }, { 1, juce::MidiMessage::programChange(4, 127) } }, 127 },
    };
    // The rows share one processor and depend on their order. Channel 2 is still on bank 1, so 100
    // gives 228 and 112 gives 240, one past the last program. The two rows that fall outside
    // expect the 7 left by the row before them, and the last puts channel 4 back on bank 0.
    for (const auto& c : cases)
    {
        h.block(32, c.events);
        p.deliverControllers();
        EXPECT_EQ(p.getCurrentProgram(), c.program);
    }
}

TEST_F(ProcessorControllers, BendRangeTwelveBendsAnOctaveOnEveryChannelAndTheMelody)
{
    Harness h;
    auto& p = *h.processor;
    p.setBendRange(12);
    h.block(64, { Harness::noteOn(0, 69) });
    // Later pitches are compared with this one as ratios, so the test does not depend on the
    // voice's own tuning.
    const double straight = h.engine().voices[0].frequency;
    h.block(64, { { 0, juce::MidiMessage::pitchWheel(1, 0) } });
    EXPECT_NEAR(h.engine().voices[0].frequency / straight, 0.5, 1e-6);
    // The wheel's top is 8191 steps above its centre and the bottom 8192 below, so upward the bend
    // ends just short of an octave, while the bottom gives exactly half the frequency.
    h.block(64, { { 0, juce::MidiMessage::pitchWheel(1, 16383) } });
    EXPECT_NEAR(h.engine().voices[0].frequency / straight, std::pow(2.0, 8191.0 / 8192.0), 1e-6);

    p.setMelodyPlaying(true);
    h.block(64, { { 0, juce::MidiMessage::pitchWheel(1, 0) } });
    // The wheel moved on channel 1, yet the entry for channel 16 follows while the melody plays.
    EXPECT_EQ(h.engine().keys.pitchBend[15], -12.0f);

    // Out of range asks give the nearest range.
    p.setBendRange(40);
    EXPECT_EQ(p.bendRange(), 24);
    p.setBendRange(0);
    EXPECT_EQ(p.bendRange(), 1);
}

// The JACK client's messages reach the block in the order they came; a full ring drops the newest.
TEST(ProcessorJackMidi, TheRingKeepsOrderAndDropsWhenFull)
{
    kv::JackMidiInput input;
    // Pushing and draining work without an open client, so the test needs no JACK server.
    EXPECT_FALSE(input.isOpen());
    for (int i = 0; i < 1030; ++i)
    {
        // The two data bytes spell out the message's number: 1029 becomes 5 and 9. That lets the
        // reader below check the order, and the added 1 keeps the velocity above zero.
        const uint8_t bytes[3] = { 0x90, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 + 1) };
        input.push(bytes, 3);
    }
    const uint8_t tooLong[4] = { 0xf0, 1, 2, 0xf7 };
    int seen = 0;
    bool inOrder = true;
    input.drain([&](const uint8_t* bytes, int size) {
        inOrder = inOrder && size == 3 && bytes[0] == 0x90 && bytes[1] == seen % 128 && bytes[2] == seen / 128 + 1;
        ++seen;
    });
    // The ring takes 1024 messages, so the last six of the 1030 are dropped and those already
    // waiting are not overwritten.
    EXPECT_EQ(seen, 1024);
    EXPECT_TRUE(inOrder);
    const uint8_t programChange[2] = { 0xc0, 9 };
    input.push(tooLong, 4);
    input.push(programChange, 2);
    // The four-byte message is not stored, so the two-byte one is the first and last to arrive,
    // with its own length and not padded to three.
    input.drain([&](const uint8_t* bytes, int size) {
        EXPECT_EQ(size, 2);
        EXPECT_EQ(bytes[1], 9);
        ++seen;
    });
    EXPECT_EQ(seen, 1025);
}
