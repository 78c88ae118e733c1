/*
 * Drives MIDI controller learning through the editor's own right-click menus and checks the map,
 * tooltips and status line that result. The tests replace the menu launcher with one that keeps a
 * copy of the menu, then run its items by caption, so no popup opens. Controller messages go in
 * through processBlock followed by deliverControllers, and the status line is given its times by
 * hand, so seconds pass without waiting. The fixture points the default map at a temporary folder,
 * which keeps the user's own map out of reach.
 */
#include "EditorTestSupport.h"
#include "UiSupport.h"
#include "controller/DefaultMidiMap.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{

// Lists the items as the user would read them, submenus included, with " [x]" after a ticked one;
// separators and section headers are left out.
juce::StringArray captions(const juce::PopupMenu& menu)
{
    juce::StringArray result;
    for (juce::PopupMenu::MenuItemIterator item(menu, true); item.next();)
        if (!item.getItem().isSeparator && !item.getItem().isSectionHeader)
            result.add(item.getItem().text + (item.getItem().isTicked ? " [x]" : ""));
    return result;
}

// Runs the first item with this caption that has an action. The caption is matched without the "
// [x]" that captions() adds, so a ticked item is picked by its plain text. A missing item fails
// the test instead of passing silently.
void pick(const juce::PopupMenu& menu, const juce::String& caption)
{
    for (juce::PopupMenu::MenuItemIterator item(menu, true); item.next();)
        if (item.getItem().text == caption && item.getItem().action)
            return item.getItem().action();
    ADD_FAILURE() << "no item " << caption;
}

// Sends one controller change on channel 1 at the start of a 64-sample block, then calls
// deliverControllers, which has to follow the block that carried the message. Callers prepare the
// processor for blocks of 64 first.
void sendController(KorvaneProcessor& p, int number, int value)
{
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, number, value), 0);
    p.processBlock(buffer, midi);
    p.deliverControllers();
}

class ControllerLearn : public ::testing::Test
{
protected:
    // The folder member is initialised before this body runs. createTempFile only picks an unused
    // name and creates nothing, so a test that wants a file there makes the folder first.
    ControllerLearn() { kvmidi::setDefaultMapFolder(folder); }
    ~ControllerLearn() override
    {
        // The folder setting is replaced before the folder is deleted, so later tests don't
        // inherit a path that is gone.
        kvmidi::setDefaultMapFolder({});
        folder.deleteRecursively();
    }
    juce::File folder = juce::File::createTempFile("korvane-midimap");
};

} // namespace

TEST_F(ControllerLearn, AKnobLearnsShowsAndForgetsItsController)
{
    kvtest::EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    juce::PopupMenu shown;
    // The copy keeps its items' actions, so they can still be picked after the launcher returns;
    // each right click replaces it.
    e.parameterMenuLauncher = [&](juce::PopupMenu& menu, juce::Component&) { shown = menu; };
    auto& marks = *e.controllerMarks;
    auto& cutoff = rig.slider("cutoff");
    const int index = kv::paramIndex("cutoff");
    const juce::Point<float> knobCentre { static_cast<float>(cutoff.getWidth()) / 2.0f, 20.0f };

    kvtest::click(cutoff, knobCentre, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE(captions(shown).contains("Learn MIDI CC"));
    pick(shown, "Learn MIDI CC");
    EXPECT_EQ(rig.processor.learningController(), index);
    EXPECT_TRUE(cutoff.getTooltip().startsWith("Waiting for a MIDI controller"));

    // Marked in the accent colour while it waits.
    const auto picture = e.createComponentSnapshot(e.getLocalBounds());
    // Two pixels left of the knob at half its height, so the mark has to be drawn outside the
    // control. The position is relative to the knob's parent and fits the picture only because
    // that matches the editor's own coordinates.
    const auto edge = picture.getPixelAt(cutoff.getX() - 2, cutoff.getBounds().getCentreY());
    EXPECT_EQ(edge.getARGB(), kvui::palette::accent.getARGB());

    // A second "Learn" stops waiting, and so does Escape.
    kvtest::click(cutoff, knobCentre, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE(captions(shown).contains("Learn MIDI CC [x]"));
    pick(shown, "Learn MIDI CC");
    EXPECT_EQ(rig.processor.learningController(), -1);
    pick(shown, "Learn MIDI CC"); // the earlier menu's item starts it again
    kvtest::pressKey(e, juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(rig.processor.learningController(), -1);

    // Learnt: the tooltip and the menu name the source.
    rig.processor.prepareToPlay(48000.0, 64);
    rig.processor.learnController(index);
    sendController(rig.processor, 74, 3);
    // Called by hand, so the tooltip checks don't depend on when the editor next looks at the
    // processor.
    marks.update();
    // CC 74 belongs to macroTone in the built-in map. Learning it for the cutoff moves it rather
    // than sharing it, which the TONE tooltip confirms below.
    EXPECT_EQ(rig.processor.midiMap().sourceOf(index), 74);
    EXPECT_TRUE(cutoff.getTooltip().endsWith("MIDI: CC 74.")) << cutoff.getTooltip();
    EXPECT_FALSE(rig.slider("macroTone").getTooltip().contains("MIDI:")); // moved away from TONE
    kvtest::click(cutoff, knobCentre, juce::ModifierKeys::rightButtonModifier);
    pick(shown, "Forget CC 74");
    EXPECT_EQ(rig.processor.midiMap().sourceOf(index), -1);
    EXPECT_FALSE(cutoff.getTooltip().contains("MIDI:"));
}

TEST_F(ControllerLearn, TheKeyboardStripMenuListsForgetsSavesResetsAndBends)
{
    kvtest::EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    juce::PopupMenu shown;
    e.parameterMenuLauncher = [&](juce::PopupMenu& menu, juce::Component&) { shown = menu; };
    kvtest::click(e.keyboard, { 40.0f, 30.0f }, juce::ModifierKeys::rightButtonModifier);
    // The mask 0xffff covers the 16 MIDI channels: the right click must open the menu without
    // pressing a key.
    EXPECT_TRUE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 24) == false); // no note played
    const auto items = captions(shown);
    EXPECT_TRUE(items.contains("Forget CC 1 (MOTION)")) << items.joinIntoString("|");
    EXPECT_TRUE(items.contains("Forget CC 74 (TONE)"));
    EXPECT_TRUE(items.contains("Save as default map"));
    EXPECT_TRUE(items.contains("Reset map"));
    EXPECT_TRUE(items.contains("2 semitones [x]"));

    // These picks run on the one menu captured above; its items act on the processor, so the menu
    // need not be opened again between them.
    pick(shown, "Forget CC 1 (MOTION)");
    pick(shown, "12 semitones");
    EXPECT_EQ(rig.processor.bendRange(), 12);
    pick(shown, "Save as default map");
    // With CC 1 forgotten, the tone binding is what remains of the built-in map, so the saved file
    // must equal a map holding that alone.
    kv::MidiMap toneOnly;
    toneOnly.bind(74, kv::paramIndex("macroTone"));
    EXPECT_EQ(kvmidi::readDefaultMap(), toneOnly);
    pick(shown, "Reset map");
    // Reset returns to the built-in map, not to the default map saved a moment ago.
    EXPECT_EQ(rig.processor.midiMap(), kv::builtInMidiMap());
}

TEST_F(ControllerLearn, TheStandaloneWithoutAnAudioDeviceSaysSo)
{
    // The wrapper type is taken up when a processor is constructed, so it is set just before and
    // put back just after; otherwise later processors would count as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    KorvaneProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    KorvaneEditor editor(processor);
    auto& marks = *editor.controllerMarks;
    // Two seconds without a block, told by the clock and not by how often the editor looks.
    const auto opened = juce::Time::getMillisecondCounter();
    // The times lie 100 ms on either side of the two-second limit. The clock is read after the
    // editor is built, so the editor may have started counting slightly earlier, and the margin
    // absorbs that.
    marks.update(opened + 1900);
    EXPECT_TRUE(marks.shownLine().isEmpty());
    marks.update(opened + 2100);
    EXPECT_EQ(marks.shownLine(), kvui::ControllerMarks::noDeviceLine);

    // Blocks arriving take it away.
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    marks.update(opened + 2200);
    EXPECT_TRUE(marks.shownLine().isEmpty());
}

TEST_F(ControllerLearn, ADamagedDefaultMapIsSaidForTwelveSecondsOfShowing)
{
    // The damaged file must be in place before the processor and editor exist, because the notice
    // is expected as soon as the editor opens. Its one binding names no parameter.
    ASSERT_TRUE(kvmidi::defaultMapFile().getParentDirectory().createDirectory());
    ASSERT_TRUE(kvmidi::defaultMapFile().replaceWithText("KORVANE MIDI MAP 1\ncc1=nothing\n"));
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    KorvaneProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // The block comes before the look, so the marks find audio running; without it, the later
    // looks would again come after two seconds without a block.
    const auto blockThenLookAt = [&](kvui::ControllerMarks& marks, juce::uint32 time) {
        processor.processBlock(buffer, midi);
        marks.update(time);
    };
    KorvaneEditor editor(processor);
    auto& marks = *editor.controllerMarks;
    const auto opened = juce::Time::getMillisecondCounter();
    const auto notice = marks.shownLine();
    EXPECT_TRUE(notice.contains("damaged")) << notice;

    // Held back while the missing device is said: that time is not counted.
    marks.update(opened + 1500);
    EXPECT_EQ(marks.shownLine(), notice);
    marks.update(opened + 2100);
    EXPECT_EQ(marks.shownLine(), kvui::ControllerMarks::noDeviceLine);
    blockThenLookAt(marks, opened + 5000);
    EXPECT_EQ(marks.shownLine(), notice);
    // The notice had shown for about 2.1 s before it gave way and came back at 5 s, so this is 2.1
    // + 9 = 11.1 s of showing. Had the gap counted, 14 s would already be past twelve.
    blockThenLookAt(marks, opened + 14000);
    EXPECT_EQ(marks.shownLine(), notice);
    // 2.1 + 10 = 12.1 s of showing, just past the limit.
    blockThenLookAt(marks, opened + 15000);
    EXPECT_TRUE(marks.shownLine().isEmpty()) << marks.shownLine();
}
