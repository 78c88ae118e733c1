// A working day's edits: typing into a knob's box, undo and redo of every kind of gesture, fine
// control, the knob's right-click menu and the preset bar's changed mark.
#include "EditorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include <cmath>

using kvtest::EditorRig;

namespace
{
// Returns the first Label among the slider's direct children, which is where a JUCE slider keeps
// its value text. If there is none, the test is marked failed and an empty label is returned, so
// callers still hold a valid reference.
juce::Label& valueBox(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return *label;
    ADD_FAILURE() << "the knob has no value box";
    // Static because it is returned by reference and must outlive the call.
    static juce::Label none;
    return none;
}

// Opens the knob's box, types the text key by key and presses Enter.
void typeIntoBox(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    auto* editor = valueBox(slider).getCurrentTextEditor();
    // An ASSERT leaves just this helper, not the test that called it; the caller carries on with
    // the failure recorded.
    ASSERT_NE(editor, nullptr);
    // With the old text selected, one backspace empties the box, so an empty text argument really
    // enters nothing rather than confirming the old value.
    editor->selectAll();
    kvtest::pressKey(slider, juce::KeyPress(juce::KeyPress::backspaceKey));
    for (auto c : text)
        kvtest::pressKey(slider, juce::KeyPress(static_cast<int>(c), {}, c));
    kvtest::pressKey(slider, juce::KeyPress(juce::KeyPress::returnKey));
    kvtest::runDispatchLoop(5); // the box hears its Enter through a message
}

// Sends a wheel event through the window's native peer at the target's centre, so it is routed as
// a real one would be. The target must sit in a window on the desktop, since the peer is used
// without a check.
void wheel(juce::Component& target, float deltaY, juce::ModifierKeys mods = {})
{
    // Shared by all calls and moved on 100 ms per event: a JUCE slider drops a wheel event whose
    // time equals the last one's, so notches sent in quick succession need distinct times.
    static juce::int64 clock = juce::Time::currentTimeMillis();
    auto* top = target.getTopLevelComponent();
    const auto position = top->getLocalPoint(&target, target.getLocalBounds().toFloat().getCentre());
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    // The modifiers are global state, not part of the wheel event. They are cleared again
    // afterwards so that a Shift held here does not leak into later input.
    juce::ModifierKeys::currentModifiers = mods;
    top->getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, position, clock += 100, details);
    juce::ModifierKeys::currentModifiers = {};
}

// Builds a shortcut with JUCE's command modifier, which is Ctrl on Windows and Linux and Cmd on
// macOS. Further modifiers are merged in, so passing Shift with 'z' gives the redo key.
juce::KeyPress command(int key, juce::ModifierKeys extra = {})
{
    return juce::KeyPress(key, extra.withFlags(juce::ModifierKeys::commandModifier), 0);
}

// A knob's position along its range, as its arc shows it.
double proportion(EditorRig& rig, const char* id)
{
    auto& s = rig.slider(id);
    return s.valueToProportionOfLength(s.getValue());
}

// Where presses land on a knob, in the slider's own coordinates.
const juce::Point<float> knobCentre { 48.0f, 20.0f };
} // namespace

// Each case starts from a known value, types a text and checks both the parameter and what the box
// reads afterwards. "2k" must give 2000, "99999" must stop at 18000, and "abc" must leave 777 in
// both places.
TEST(EditorTyping, TheBoxReadsUnitsClampsAndShowsTheValueAgainAfterASlip)
{
    EditorRig rig;
    kvtest::OnDesktop onDesktop(*rig.editor);
    struct Case
    {
        const char* id;
        const char* text;
        float expected; // < 0: the value as it was
        // The box's text after Enter; for refused input this is the starting value, formatted
        // again.
        const char* shown;
    };
    const Case cases[] = {
        { "cutoff", "abc", -1.0f, "777" },      { "cutoff", "", -1.0f, "777" },
        { "cutoff", "2k", 2000.0f, "2000" },    { "cutoff", "2 kHz", 2000.0f, "2000" },
        { "cutoff", "2000 Hz", 2000.0f, "2000" }, { "cutoff", "99999", 18000.0f, "18000" },
        { "attack", "250 ms", 0.25f, "0.250" }, { "attack", "0.25 s", 0.25f, "0.250" },
        { "attack", "fast", -1.0f, "0.700" },   { "sustain", "40%", 0.4f, "0.40" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " \"" + c.text + "\"");
        // The starts differ from every accepted result in the table, so a refused text cannot be
        // mistaken for an accepted one.
        const float start = juce::String(c.id) == "cutoff" ? 777.0f : juce::String(c.id) == "attack" ? 0.7f : 0.9f;
        rig.set(c.id, start);
        // Read back rather than taken from start, because the refused cases compare exactly and
        // the parameter may hold a slightly different float.
        const float before = rig.raw(c.id);
        typeIntoBox(rig.slider(c.id), c.text);
        if (c.expected < 0.0f)
            EXPECT_EQ(rig.raw(c.id), before);
        else
            EXPECT_NEAR(rig.raw(c.id), c.expected, 1e-3f * c.expected);
        EXPECT_EQ(valueBox(rig.slider(c.id)).getText(), c.shown);
    }

    // A knob that shows beat divisions takes one typed by name.
    rig.set("lfoSync", 1.0f);
    // Starts at 0 so that the 3 expected below can only come from the typed text.
    rig.set("lfoRate", 0.0f);
    // Runs the editor's periodic update by hand, so the knob has taken up the sync setting before
    // the text is typed.
    rig.editor->timerCallback();
    typeIntoBox(rig.slider("lfoRate"), "1/2 beat");
    EXPECT_EQ(rig.raw("lfoRate"), 3.0f);
}

// Each kind of gesture is one step; Ctrl+Z takes them back in turn and Ctrl+Shift+Z / Ctrl+Y make them
// again, while the host's automation in between stays as the host left it.
TEST(EditorUndo, EveryKindOfGestureIsOneStepAndHostAutomationIsLeftAlone)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    auto& p = rig.processor;

    // Everything an undo step must bring back, captured by value so that later gestures cannot
    // alter it.
    struct Sound
    {
        kv::ParamValues values;
        kv::Melody melody;
        int program;
    };
    const int drive = kv::paramIndex("drive");
    const auto now = [&p] { return Sound { p.currentValues(), p.getMelody(), p.getCurrentProgram() }; };
    // Compares exactly, not within a tolerance: undo has to restore the very same values. The
    // drive parameter is left out because the host moves it partway through, and undoing later
    // steps must not move it back.
    const auto same = [drive](const Sound& a, const Sound& b) {
        for (int i = 0; i < kv::numParams; ++i)
            if (i != drive && a.values[static_cast<std::size_t>(i)] != b.values[static_cast<std::size_t>(i)])
                return false;
        return kv::equalMelodies(a.melody, b.melody) && a.program == b.program;
    };

    // A patch made from program 12 gives the "patch load" gesture a sound to change to. It is
    // prepared before the host picks program 3, since that choice empties the history and with it
    // anything the setup recorded.
    const auto patch = juce::File::createTempFile(".kvpatch");
    p.loadProgram(12);
    ASSERT_TRUE(p.savePatchFile(patch));
    p.setCurrentProgram(3); // the host's choice: no step, and the start of the history
    e.timerCallback();

    struct Gesture
    {
        const char* name;
        std::function<void()> run;
    };
    auto& cutoff = rig.slider("cutoff");
    auto& macro = rig.slider("macroTone");
    auto& filterBox = rig.box("filterSelect");
    // The order matters. Three steps precede the host automation, a number the undo loop below
    // relies on, and gestures on one page follow the click that opens it.
    const Gesture gestures[] = {
        { "preset bar", [&] { kvtest::click(e.presetBar.nextButton); } },
        { "browser load",
          [&] {
              kvtest::click(e.browserButton);
              e.browser->list.selectRow(7);
              kvtest::click(e.browser->loadPresetButton);
              // Goes back to the sound page, whose knobs, filter box and wave editor the next
              // gestures use.
              kvtest::click(e.soundButton);
          } },
        { "patch load", [&] { ASSERT_TRUE(p.loadPatch(patch)); } },
        { "host automation", [&] { rig.set("drive", 0.9f); } },
        { "knob drag",
          [&] {
              // Two moves between one press and one release must still count as a single step.
              kvtest::mouseDown(cutoff, knobCentre);
              kvtest::mouseDrag(cutoff, knobCentre + juce::Point<float>(0.0f, -30.0f));
              kvtest::mouseDrag(cutoff, knobCentre + juce::Point<float>(0.0f, -60.0f));
              kvtest::mouseUp(cutoff, knobCentre + juce::Point<float>(0.0f, -60.0f));
          } },
        { "wheel scroll",
          [&] {
              // Three separate events with no press or release around them, yet they must merge
              // into one step.
              for (int notch = 0; notch < 3; ++notch)
                  wheel(cutoff, 50.0f / 256.0f);
          } },
        { "box choice",
          [&] {
              filterBox.grabKeyboardFocus();
              // Down does nothing on the last item, so the choice goes up from there; either way
              // the selection changes and a step is due.
              const bool last = filterBox.getSelectedItemIndex() == filterBox.getNumItems() - 1;
              kvtest::pressKey(filterBox, juce::KeyPress(last ? juce::KeyPress::upKey : juce::KeyPress::downKey));
          } },
        { "wave drag",
          [&] {
              kvtest::mouseDown(*e.waveEditor, { 40.0f, 20.0f });
              kvtest::mouseDrag(*e.waveEditor, { 200.0f, 20.0f });
              kvtest::mouseUp(*e.waveEditor, { 200.0f, 20.0f });
          } },
        { "wave family menu", [&] { e.waveMenuChosen(rig.raw("waveBank") > 0.5f ? 1 : 4); } },
        { "macro move",
          [&] {
              kvtest::mouseDown(macro, { 30.0f, 18.0f });
              kvtest::mouseDrag(macro, { 60.0f, 18.0f });
              kvtest::mouseUp(macro, { 60.0f, 18.0f });
          } },
        { "melody grid edit",
          [&] {
              // Opens the melody page, which stays open for the remaining gestures and for the
              // undo and redo keys after them.
              kvtest::click(e.melodyButton);
              kvtest::click(*e.melodyPanel, { 300.0f, 260.0f }, juce::ModifierKeys::rightButtonModifier);
          } },
        { "melody arp box",
          [&] {
              auto& box = e.melodyPanel->arpRateBox;
              box.grabKeyboardFocus();
              const bool last = box.getSelectedItemIndex() == box.getNumItems() - 1;
              kvtest::pressKey(box, juce::KeyPress(last ? juce::KeyPress::upKey : juce::KeyPress::downKey));
          } },
        { "GENERATE", [&] { kvtest::click(e.melodyPanel->generateButton); } },
        { "NEW SEED", [&] { kvtest::click(e.melodyPanel->newSeedButton); } },
        { "MUTATE", [&] { kvtest::click(e.melodyPanel->mutateButton); } },
    };

    // sounds[0] is the state before any step and sounds[k] the state after step k. Host automation
    // adds no entry, so the indices match the undo steps.
    std::vector<Sound> sounds { now() };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE(g.name);
        const auto steps = p.editHistory().undoable();
        const juce::String name = g.name;
        g.run();
        if (name == "host automation")
        {
            // Automation must not add a step, and it is skipped here so that it gets no place in
            // sounds either.
            EXPECT_EQ(p.editHistory().undoable(), steps);
            continue;
        }
        EXPECT_EQ(p.editHistory().undoable(), steps + 1);
        // A gesture that changed nothing would make the undo and redo comparisons below pass
        // without proving anything.
        EXPECT_FALSE(same(sounds.back(), now()));
        sounds.push_back(now());
    }

    // Taken back from the Melody Lab page, one step per key, to the host's program.
    for (auto k = sounds.size() - 1; k > 0; --k)
    {
        EXPECT_TRUE(kvtest::pressKey(e, command('z')));
        EXPECT_TRUE(same(now(), sounds[k - 1])) << "after undoing step " << k;
        // Steps 4 and up came after the automation, so undoing them must leave drive at 0.9. Steps
        // 1 to 3 replaced the whole sound before it, so drive is not checked there.
        if (k > 3)
        {
            EXPECT_EQ(rig.raw("drive"), 0.9f) << "the host's value is no step of ours";
        }
    }
    // The key is still reported as handled when the history is empty.
    EXPECT_TRUE(kvtest::pressKey(e, command('z'))); // nothing left: a no-op
    EXPECT_TRUE(same(now(), sounds.front()));

    for (std::size_t k = 1; k < sounds.size(); ++k)
    {
        // Alternates the two redo shortcuts: odd steps use Ctrl+Shift+Z and even ones Ctrl+Y, so
        // both are exercised in one pass.
        EXPECT_TRUE(kvtest::pressKey(e, k % 2 == 0 ? command('y') : command('z', juce::ModifierKeys::shiftModifier)));
        EXPECT_TRUE(same(now(), sounds[k])) << "after redoing step " << k;
    }

    // A new step after an undo ends the redo; the host's program change and state restore end all.
    kvtest::pressKey(e, command('z'));
    // Automation between an undo and a redo must not discard the redo; the edit made by the MUTATE
    // button below must.
    rig.set("drive", 0.2f);
    EXPECT_EQ(p.editHistory().redoable(), 1u);
    kvtest::click(e.melodyPanel->mutateButton);
    EXPECT_EQ(p.editHistory().redoable(), 0u);
    p.setCurrentProgram(40);
    EXPECT_EQ(p.editHistory().undoable(), 0u);
    // With the history emptied by the host's program change, this must not bring back the earlier
    // program.
    kvtest::pressKey(e, command('z'));
    EXPECT_EQ(p.getCurrentProgram(), 40);
    patch.deleteFile();
}

// The host changes resonance between the press and the release on cutoff. Undoing the drag must
// restore cutoff alone, so the step cannot simply be a snapshot of all parameters before and
// after.
TEST(EditorUndo, AutomationDuringADragStaysOutOfTheDragsStep)
{
    EditorRig rig;
    kvtest::OnDesktop onDesktop(*rig.editor);
    auto& cutoff = rig.slider("cutoff");
    const float before = rig.raw("cutoff");
    kvtest::mouseDown(cutoff, knobCentre);
    kvtest::mouseDrag(cutoff, knobCentre + juce::Point<float>(0.0f, -40.0f));
    rig.set("resonance", 0.8f); // the host, mid-drag
    kvtest::mouseUp(cutoff, knobCentre + juce::Point<float>(0.0f, -40.0f));
    // Makes sure the drag moved the knob; otherwise the undo check would hold trivially.
    ASSERT_NE(rig.raw("cutoff"), before);
    kvtest::pressKey(*rig.editor, command('z'));
    EXPECT_EQ(rig.raw("cutoff"), before);
    EXPECT_FLOAT_EQ(rig.raw("resonance"), 0.8f);
}

// The history belongs to the processor, so a step made in one editor can be undone from the next.
// The second half overfills it to check its limit.
TEST(EditorUndo, TheHistoryOutlivesTheEditorAndIsBounded)
{
    EditorRig rig;
    const float before = rig.raw("cutoff");
    {
        // The inner scope ends the desktop guard, which was given this editor, before the editor
        // is destroyed.
        kvtest::OnDesktop onDesktop(*rig.editor);
        typeIntoBox(rig.slider("cutoff"), "3000");
    }
    // Destroys the old editor before the new one is built; assigning directly would have both
    // alive at once.
    rig.editor.reset();
    rig.editor = std::make_unique<KorvaneEditor>(rig.processor);
    kvtest::OnDesktop onDesktop(*rig.editor);
    rig.editor->keyboard.grabKeyboardFocus(); // it plays Z and X, but Ctrl+Z is the window's
    kvtest::pressKey(*rig.editor, command('z'));
    EXPECT_EQ(rig.raw("cutoff"), before);

    // The texts run from 100 to 349, so every entry changes the value and is due a step. The check
    // below needs a capacity of no more than 250; a larger one would need more edits here.
    for (int k = 0; k < 250; ++k)
        typeIntoBox(rig.slider("cutoff"), juce::String(100 + k));
    EXPECT_EQ(rig.processor.editHistory().undoable(), kv::EditHistory::capacity);
}

// Makes the same drag without and with Shift and compares the distance travelled along the range,
// then checks the wheel and the Ctrl+click reset. The cutoff drag is diagonal and the macro's
// horizontal, so both drag directions count.
TEST(EditorFineControl, ShiftDragAndShiftWheelGoATenthAsFarAndCtrlClickResets)
{
    EditorRig rig;
    kvtest::OnDesktop onDesktop(*rig.editor);
    struct Case
    {
        const char* id;
        juce::Point<float> from, by;
    };
    const Case cases[] = { { "cutoff", knobCentre, { 10.0f, -30.0f } }, { "macroTone", { 40.0f, 18.0f }, { 50.0f, 0.0f } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto& knob = rig.slider(c.id);
        double moved[2] = {};
        for (int fine = 0; fine < 2; ++fine)
        {
            const auto mods = fine == 1 ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
            // Both runs start at 0.3 of the range, leaving room to move without hitting an end,
            // which would spoil the ratio.
            rig.set(c.id, static_cast<float>(rig.slider(c.id).proportionOfLengthToValue(0.3)));
            kvtest::mouseDown(knob, c.from, mods);
            // Read after the press, so a jump caused by the press itself would not count as drag
            // distance.
            const double start = proportion(rig, c.id);
            kvtest::mouseDrag(knob, c.from + c.by * 0.5f, mods);
            kvtest::mouseDrag(knob, c.from + c.by, mods);
            kvtest::mouseUp(knob, c.from + c.by, mods);
            moved[fine] = proportion(rig, c.id) - start;
        }
        // Also keeps the division below away from a zero or tiny divisor.
        EXPECT_GT(moved[0], 0.05);
        EXPECT_NEAR(moved[1] / moved[0], 0.1, 0.002);

        // One notch of the wheel moves a fiftieth of the range, with Shift a five-hundredth.
        rig.set(c.id, static_cast<float>(rig.slider(c.id).proportionOfLengthToValue(0.5)));
        wheel(knob, 50.0f / 256.0f);
        EXPECT_NEAR(proportion(rig, c.id), 0.52, 1e-4);
        // Starts from the 0.52 just reached: a tenth of 0.02 back down is 0.002, which gives
        // 0.518.
        wheel(knob, -50.0f / 256.0f, juce::ModifierKeys::shiftModifier);
        EXPECT_NEAR(proportion(rig, c.id), 0.518, 1e-4);

        kvtest::click(knob, c.from, juce::ModifierKeys::commandModifier);
        EXPECT_NEAR(rig.raw(c.id), kv::specs[static_cast<std::size_t>(kv::paramIndex(c.id))].defaultValue, 1e-4f);
    }
}

namespace
{
// Stands in for a host's own parameter menu with two entries. The native menu does nothing because
// the test reads the entries through the equivalent PopupMenu.
struct FakeHostMenu : juce::HostProvidedContextMenu
{
    juce::PopupMenu getEquivalentPopupMenu() const override
    {
        juce::PopupMenu menu;
        menu.addItem(9001, "Show automation lane");
        menu.addItem(9002, "MIDI learn");
        return menu;
    }
    void showNativeMenu(juce::Point<int>) const override {}
};

struct FakeHost : juce::AudioProcessorEditorHostContext
{
    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter(const juce::AudioProcessorParameter* p) const override
    {
        asked = p;
        return std::make_unique<FakeHostMenu>();
    }
    // Records which parameter the editor asked about; mutable because the JUCE method that sets it
    // is const.
    mutable const juce::AudioProcessorParameter* asked = nullptr;
};

// Flattens a menu to its captions, with "-" for a separator, so order and grouping can be compared
// as one string. Submenus are not entered.
juce::StringArray captions(const juce::PopupMenu& menu)
{
    juce::StringArray result;
    for (juce::PopupMenu::MenuItemIterator item(menu); item.next();)
        result.add(item.getItem().isSeparator ? "-" : item.getItem().text);
    return result;
}

// Runs an item's action directly, as if it had been chosen. An item that has the caption but no
// action is passed over and ends in the failure below.
void pick(const juce::PopupMenu& menu, const juce::String& caption)
{
    for (juce::PopupMenu::MenuItemIterator item(menu); item.next();)
        if (item.getItem().text == caption && item.getItem().action)
            return item.getItem().action();
    ADD_FAILURE() << "no item " << caption;
}
} // namespace

TEST(EditorParameterMenu, RightClickOffersResetTypingAndTheHostsEntries)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    juce::PopupMenu shown;
    juce::Component* target = nullptr;
    // Replaces the launching of the menu, so nothing pops up: the menu is copied for inspection
    // and the component it was meant for is noted.
    e.parameterMenuLauncher = [&](juce::PopupMenu& menu, juce::Component& on) {
        shown = menu;
        target = &on;
    };

    auto& cutoff = rig.slider("cutoff");
    rig.set("cutoff", 5000.0f);
    kvtest::click(cutoff, knobCentre, juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ(target, &cutoff);
    EXPECT_FLOAT_EQ(rig.raw("cutoff"), 5000.0f); // the press itself changes nothing
    EXPECT_EQ(captions(shown).joinIntoString("|"),
              juce::String::fromUTF8("Reset to default|Type a value\xe2\x80\xa6|-|Learn MIDI CC"));
    pick(shown, "Reset to default");
    // 1800 is the default. Setting 5000 above recorded no step, so the reset is the one step in
    // the history.
    EXPECT_FLOAT_EQ(rig.raw("cutoff"), 1800.0f);
    EXPECT_EQ(rig.processor.editHistory().undoable(), 1u);

    // The value box answers the right press too; "Type a value…" opens it for typing.
    kvtest::click(valueBox(cutoff), { 20.0f, 8.0f }, juce::ModifierKeys::rightButtonModifier);
    pick(shown, juce::String::fromUTF8("Type a value\xe2\x80\xa6"));
    // Lets pending messages run before the box's editor is looked up.
    kvtest::runDispatchLoop(5);
    auto* editor = valueBox(cutoff).getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    // Nothing is selected or deleted first: the opened box must let typing replace the old 1800,
    // or the result would not be 2500.
    for (auto c : juce::String("2.5k"))
        kvtest::pressKey(e, juce::KeyPress(static_cast<int>(c), {}, c));
    kvtest::pressKey(e, juce::KeyPress(juce::KeyPress::returnKey));
    kvtest::runDispatchLoop(5);
    EXPECT_FLOAT_EQ(rig.raw("cutoff"), 2500.0f);

    // A host that offers entries for the parameter gets them after ours; a box has no typing.
    FakeHost host;
    // The host object is a local that goes away before the rig, so the editor is detached from it
    // at the end of the test.
    e.setHostContext(&host);
    kvtest::click(rig.box("filterSelect"), { 10.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(host.asked, rig.processor.parameters.getParameter("filterSelect"));
    EXPECT_EQ(captions(shown).joinIntoString("|"), "Reset to default|-|Learn MIDI CC|-|Show automation lane|MIDI learn");
    e.setHostContext(nullptr);
}

// Follows the bar's text through automation, edits, undo and redo, saving and loading. A trailing
// " *" marks a sound edited since it was loaded or saved.
TEST(EditorPresetBar, AnEditMarksTheSoundAndALoadNamesItsSource)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    auto& p = rig.processor;
    p.loadProgram(65);
    e.timerCallback();
    // The bar counts from 1 and pads to three digits, so program 65 reads "066".
    const juce::String name = "066  /  " + p.getProgramName(65);
    EXPECT_EQ(e.presetBar.presetBox.getText(), name);

    rig.set("cutoff", 900.0f); // the host's automation is no edit of the user's
    e.timerCallback();
    EXPECT_EQ(e.presetBar.presetBox.getText(), name);

    typeIntoBox(rig.slider("cutoff"), "3k");
    e.timerCallback();
    EXPECT_EQ(e.presetBar.presetBox.getText(), name + " *");

    kvtest::pressKey(e, command('z'));
    // Undo back to the loaded sound removes the mark and redo restores it, here without running
    // the timer first.
    EXPECT_EQ(e.presetBar.presetBox.getText(), name);
    kvtest::pressKey(e, command('y'));
    EXPECT_EQ(e.presetBar.presetBox.getText(), name + " *");

    const auto file = juce::File::createTempFile(".kvpatch");
    ASSERT_TRUE(p.savePatch(file));
    e.timerCallback();
    // Saving makes the file the sound's source: its name replaces the program's and the mark goes.
    EXPECT_EQ(e.presetBar.presetBox.getText(), file.getFileName());
    kvtest::click(e.presetBar.nextButton);
    // Next still counts from program 65 although the bar showed a file name, so it arrives at 66,
    // shown as "067".
    EXPECT_EQ(e.presetBar.presetBox.getText(), "067  /  " + p.getProgramName(66));
    ASSERT_TRUE(p.loadPatch(file));
    e.timerCallback();
    EXPECT_EQ(e.presetBar.presetBox.getText(), file.getFileName());
    typeIntoBox(rig.slider("cutoff"), "4k");
    e.timerCallback();
    EXPECT_EQ(e.presetBar.presetBox.getText(), file.getFileName() + " *");

    // Picking the program again from the bar loads it afresh and clears the mark.
    kvtest::pressKey(e, command('z'));
    e.timerCallback();
    // Previous goes to program 64 and Next returns to 65, so the bar ends on the original name
    // rather than the patch file's.
    kvtest::click(e.presetBar.previousButton);
    kvtest::click(e.presetBar.nextButton);
    EXPECT_EQ(e.presetBar.presetBox.getText(), name);
    file.deleteFile();
}
