#include "TemporaryHome.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include "KorvaneProcessor.h"
#include "presets/Character.h"
#include "presets/FactoryBank.h"
#include "support/PresetLookup.h"
#include "ui/KorvaneEditor.h"
#include "ui/PresetBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using kvtest::indexOf;
using kvtest::preset;

// Both ends are included: range(120, 129) gives ten values, and a first above last gives an empty
// vector.
std::vector<int> range(int first, int last)
{
    std::vector<int> result;
    for (int i = first; i <= last; ++i)
        result.push_back(i);
    return result;
}

// Records note events in the order they arrive. isNoteOn() shows just the present state, so a
// doubled or missing note-off is caught by counting these events.
struct NoteSpy : juce::MidiKeyboardState::Listener
{
    struct Event
    {
        bool on;
        int channel, note;
        float velocity;
    };
    std::vector<Event> events;

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back({ true, channel, note, velocity });
    }
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        events.push_back({ false, channel, note, velocity });
    }
};

class BrowserTest : public ::testing::Test
{
protected:
    BrowserTest()
    {
        PresetBrowser::viewFile().deleteFile(); // a view another test left in this process
        processor.keyboardState.addListener(&notes);
    }
    ~BrowserTest() override
    {
        desktop.reset();
        browser.reset();
        processor.keyboardState.removeListener(&notes);
    }

    // A new browser shown as a page of a window, the list focused.
    PresetBrowser& make(int loadedProgram = 0)
    {
        // A second call within one test destroys the earlier page, so references returned before
        // become invalid. The program is set before the new browser is built, because the browser
        // selects the loaded sound during construction.
        desktop.reset();
        browser.reset();
        processor.setCurrentProgram(loadedProgram);
        browser = std::make_unique<PresetBrowser>(processor);
        window.setBounds(0, 0, 1072, 539);
        window.addAndMakeVisible(*browser);
        browser->setBounds(window.getLocalBounds());
        desktop = std::make_unique<kvtest::OnDesktop>(window);
        // Focus can be given only to a component that is showing, so this comes after the window
        // is on the desktop.
        browser->list.grabKeyboardFocus();
        return *browser;
    }

    // A key typed into the list.
    void key(const juce::KeyPress& k)
    {
        // Focus is taken again for each key, since an earlier click may have moved it to another
        // control.
        browser->list.grabKeyboardFocus();
        kvtest::pressKey(browser->list, k);
    }

    // The search box reports its changes asynchronously, as it does while typing.
    void search(const juce::String& text)
    {
        browser->searchBox.setText(text, true);
        kvtest::runDispatchLoop();
    }

    // Translates the selected list row into a preset index, or -1 when nothing is selected or the
    // row lies past the end. With rows { 0, 7, 9 } and row 2 selected it returns 9.
    int selectedPreset() const
    {
        const int row = browser->list.getSelectedRow();
        return row >= 0 && row < static_cast<int>(browser->rows.size()) ? browser->rows[static_cast<std::size_t>(row)]
                                                                         : -1;
    }

    // A point in a row, x from the row's left edge, in the list's coordinates; the row is scrolled into view.
    juce::Point<float> inRow(int row, float x)
    {
        // Scrolling comes first because the position read next is relative to the list's visible
        // top, and would be out of date after a scroll.
        browser->list.scrollToEnsureRowIsOnscreen(row);
        const auto area = browser->list.getRowPosition(row, true).toFloat();
        return { area.getX() + x, area.getCentreY() };
    }

    // The component drawing a row.
    juce::Component& rowComponent(int row)
    {
        // x = 200 lies well right of the favourite column. A null result or the list itself means
        // that no row component covers the point, and throwing ends the test instead of handing
        // back a wrong reference.
        auto* component = browser->list.getComponentAt(inRow(row, 200.0f).toInt());
        if (component == nullptr || component == &browser->list)
            throw std::runtime_error("row " + std::to_string(row) + " is not on screen");
        return *component;
    }

    // The inverse of selectedPreset(): looks up the list row that shows a preset now. If a filter
    // has dropped the preset, the assertion fails and leaves this helper only, so the calling test
    // runs on with its old selection.
    void selectPreset(int presetIndex)
    {
        const auto found = std::find(browser->rows.begin(), browser->rows.end(), presetIndex);
        ASSERT_NE(found, browser->rows.end()) << presetIndex;
        browser->list.selectRow(static_cast<int>(found - browser->rows.begin()));
    }

    // The point is in the component's own coordinates, which is what the mouse helpers are given
    // along with that component.
    static juce::Point<float> centreOf(const juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }

    kvtest::TemporaryHome home;
    // Declared first, so it outlives the browser that refers to it. The window likewise outlives
    // the desktop helper built on it.
    KorvaneProcessor processor;
    NoteSpy notes;
    juce::Component window;
    std::unique_ptr<PresetBrowser> browser;
    std::unique_ptr<kvtest::OnDesktop> desktop;
};
} // namespace

TEST_F(BrowserTest, FirstBuildListsTheWholeBankAndSelectsTheLoadedSound)
{
    auto& b = make(57);
    EXPECT_EQ(b.rows, range(0, 239));
    EXPECT_EQ(b.list.getSelectedRow(), 57);
    EXPECT_EQ(b.countLabel.getText(), "240 / 240 sounds");
    EXPECT_EQ(b.currentLabel.getText(), "Current sound: Opal Rain");
    // Numbers on screen count from one, so index 57 reads 058.
    EXPECT_EQ(b.detailLabel.getText(), "058  Opal Rain\nPluck  |  FM / Percussive");
    EXPECT_TRUE(b.loadPresetButton.isEnabled());
    EXPECT_TRUE(b.favouriteButton.isEnabled());
    EXPECT_TRUE(b.auditionButton.isEnabled());
    EXPECT_FALSE(b.favouriteButton.getToggleState());
    // The selected row was scrolled into view.
    EXPECT_TRUE(b.list.getViewport()->getViewArea().contains(b.list.getRowPosition(57, false).translated(-1, -1)));
}

TEST_F(BrowserTest, SearchWordsFiltersAndCategoryCombine)
{
    const std::vector<int> acid303 = range(120, 129);
    std::vector<int> anyAcid = range(20, 29);
    for (int i : range(120, 129))
        anyAcid.push_back(i);
    for (const char* name : { "Acid Chord", "Acid Falcon", "Wet Acid Tongue", "Acid Reply", "Acid Caravan" })
        anyAcid.push_back(indexOf(name));
    std::sort(anyAcid.begin(), anyAcid.end());

    struct Case
    {
        const char* search;
        int category;       // categoryFilter id
        bool favouritesOnly; // nothing is marked
        std::vector<int> expected;
    };
    const std::vector<Case> cases {
        { "acid 303", 1, false, acid303 },
        { "  ACID   303  ", 1, false, acid303 }, // empty words between the spaces match everything
        { "303 Acid", 1, false, acid303 },
        { "ACID", 1, false, anyAcid }, // "Acid" and "303 Acid" alike
        { "acid", 4, false, range(20, 29) },
        { "", 7, false, range(50, 59) },
        { "mono", 1, false, range(200, 209) },
        { "", 1, true, {} },
        { "zzz", 1, false, {} },
        { "   ", 1, false, range(0, 239) },
    };

    auto& b = make();
    for (const auto& c : cases)
    {
        b.categoryFilter.setSelectedId(c.category, juce::dontSendNotification);
        b.favouritesOnlyToggle.setToggleState(c.favouritesOnly, juce::dontSendNotification);
        search(c.search);
        EXPECT_EQ(b.rows, c.expected) << '"' << c.search << "\" in category " << c.category;
        EXPECT_EQ(b.countLabel.getText(), juce::String(c.expected.size()) + " / 240 sounds") << c.search;
    }

    // Every listed row really holds every word somewhere in its name, category and character.
    b.categoryFilter.setSelectedId(1, juce::sendNotificationSync);
    search("SEQUENCE band-pass");
    ASSERT_FALSE(b.rows.empty());
    for (int p : b.rows)
    {
        const auto text = (juce::String(preset(p).name) + " " + preset(p).category + " "
                           + juce::String(kv::character(preset(p).params)))
                              .toLowerCase();
        EXPECT_TRUE(text.contains("sequence") && text.contains("band-pass")) << text;
    }
}

TEST_F(BrowserTest, ASearchWithoutMatchEmptiesTheListAndDisablesTheButtons)
{
    auto& b = make(12);
    b.favouriteButton.setToggleState(true, juce::dontSendNotification);
    search("no such sound");
    EXPECT_TRUE(b.rows.empty());
    EXPECT_EQ(b.list.getSelectedRow(), -1);
    EXPECT_FALSE(b.loadPresetButton.isEnabled());
    EXPECT_FALSE(b.favouriteButton.isEnabled());
    EXPECT_FALSE(b.auditionButton.isEnabled());
    EXPECT_FALSE(b.favouriteButton.getToggleState());
    EXPECT_EQ(b.detailLabel.getText(), "No matching sounds. Clear the search or choose another category.");
    EXPECT_EQ(b.countLabel.getText(), "0 / 240 sounds");

    // Nothing to load, mark or audition.
    b.loadSelected();
    b.loadPresetButton.triggerClick();
    b.favouriteButton.triggerClick();
    kvtest::runDispatchLoop();
    key(juce::KeyPress('f'));
    EXPECT_EQ(processor.getCurrentProgram(), 12);
    for (int p = 0; p < kv::numPresets; ++p)
        EXPECT_FALSE(b.isMarked(p));

    search("");
    EXPECT_EQ(selectedPreset(), 12);
}

TEST_F(BrowserTest, SortsCompareBytesAndKeepTheSelection)
{
    auto& b = make();
    selectPreset(indexOf("Forest Floor"));

    // Sort id 2 orders by name, id 3 by category and then name, and id 1 restores bank order.
    b.sortBox.setSelectedId(2, juce::sendNotificationSync);
    ASSERT_EQ(b.rows.size(), 240u);
    // Gives the row of a named preset. It holds the browser by reference, so it follows the rows
    // as they are at the time of the call.
    const auto position = [&b](const std::string& name) {
        return std::find(b.rows.begin(), b.rows.end(), indexOf(name)) - b.rows.begin();
    };
    EXPECT_LT(position("FM Firefly"), position("Forest Floor")); // 'M' < 'o'
    EXPECT_LT(position("FM Tick Talk"), position("Fractal Ladder"));
    // The strict comparison of neighbours also fails on two equal names, so it proves the order
    // and that names are unique.
    for (std::size_t i = 1; i < b.rows.size(); ++i)
        EXPECT_LT(std::strcmp(preset(b.rows[i - 1]).name.c_str(), preset(b.rows[i]).name.c_str()), 0) << i;
    EXPECT_EQ(preset(b.rows.front()).name, "Acid Anaconda");
    // The selection follows the preset and not the row number, although the sort has moved the
    // sound to another row.
    EXPECT_EQ(selectedPreset(), indexOf("Forest Floor"));

    b.sortBox.setSelectedId(3, juce::sendNotificationSync);
    // The "303 Acid" block comes first, by name inside it; then "Acid", and so on.
    std::vector<std::string> firstTwelve;
    // Twelve rows reach two past the first block of ten, so both sort keys are tested: the
    // category order at the boundary and the name order on each side. "303 Acid" leads because
    // digits come before letters in byte order.
    for (std::size_t i = 0; i < 12; ++i)
        firstTwelve.push_back(preset(b.rows[i]).name);
    EXPECT_EQ(firstTwelve, (std::vector<std::string> { "Acid Anaconda", "Copper Accent", "Eastern Acid", "Forest Acid",
                                                        "Midnight 303", "Resonant Steps", "Rubber Temple",
                                                        "Silver Slide", "Spiral Voltage", "Squelch Ceremony",
                                                        "Acid Spring", "Chrome Coil" }));
    EXPECT_EQ(preset(b.rows.back()).category, "Zaps");
    EXPECT_EQ(selectedPreset(), indexOf("Forest Floor"));

    b.sortBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(b.rows, range(0, 239));
    EXPECT_EQ(selectedPreset(), indexOf("Forest Floor"));
}

TEST_F(BrowserTest, FavouriteColumnMarksAndFavouritesOnlyDropsUnmarkedRows)
{
    auto& b = make(0);

    // A click right of the column only selects.
    kvtest::click(b.list, inRow(5, 120.0f));
    EXPECT_EQ(selectedPreset(), 5);
    EXPECT_FALSE(b.isMarked(5));

    // A click in the column (x at most 33) selects that row and marks it.
    kvtest::click(b.list, inRow(7, 33.0f));
    EXPECT_EQ(selectedPreset(), 7);
    EXPECT_TRUE(b.isMarked(7));
    EXPECT_TRUE(b.favouriteButton.getToggleState());

    // The mark is drawn as a filled green star (the edited mark is the preset bar's "*").
    auto& row7 = rowComponent(7);
    const auto image = row7.createComponentSnapshot(row7.getLocalBounds());
    int greenPixels = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 8; x < 30; ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            greenPixels += pixel.getGreen() > 180 && pixel.getRed() > 130 && pixel.getBlue() < 160 ? 1 : 0;
        }
    EXPECT_GT(greenPixels, 5);

    b.favouriteButton.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_FALSE(b.isMarked(7));
    b.favouriteButton.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_TRUE(b.isMarked(7));

    kvtest::click(b.list, inRow(0, 15.0f));
    kvtest::click(b.list, inRow(9, 15.0f));
    b.favouritesOnlyToggle.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_EQ(b.rows, (std::vector<int> { 0, 7, 9 }));
    EXPECT_EQ(b.countLabel.getText(), "3 / 240 sounds");
    EXPECT_EQ(selectedPreset(), 9);

    // Unmarking a row removes it at once; the selection moves to the loaded sound's row.
    kvtest::click(b.list, inRow(2, 15.0f));
    EXPECT_EQ(b.rows, (std::vector<int> { 0, 7 }));
    EXPECT_EQ(selectedPreset(), 0);

    // With the loaded sound gone too, it moves to row 0. The F key marks from the keyboard.
    key(juce::KeyPress('f'));
    EXPECT_EQ(b.rows, (std::vector<int> { 7 }));
    EXPECT_EQ(b.list.getSelectedRow(), 0);
    EXPECT_EQ(selectedPreset(), 7);

    // F with a command modifier is left to the list; F on the last mark empties the list.
    key(juce::KeyPress('f', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_TRUE(b.isMarked(7));
    key(juce::KeyPress('F', juce::ModifierKeys::shiftModifier, 'F'));
    EXPECT_TRUE(b.rows.empty());
    EXPECT_FALSE(b.favouriteButton.isEnabled());
}

TEST_F(BrowserTest, AuditionStopsTheMelodyAndHoldsNote48OnChannel16)
{
    auto& b = make(0);
    KorvaneProcessorInternals { processor }.melodyPlaying() = true;
    KorvaneProcessorInternals { processor }.playingStep() = 6;

    kvtest::mouseDown(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_TRUE(b.auditioning);
    EXPECT_FALSE(processor.melodyIsPlaying());
    EXPECT_EQ(processor.melodyStepPlaying(), -1);
    EXPECT_TRUE(processor.keyboardState.isNoteOn(16, 48));
    ASSERT_EQ(notes.events.size(), 1u);
    EXPECT_TRUE(notes.events[0].on);
    EXPECT_EQ(notes.events[0].channel, 16);
    EXPECT_EQ(notes.events[0].note, 48);
    EXPECT_FLOAT_EQ(notes.events[0].velocity, 0.8f);

    // Drawn pressed, as on screen: a button released before it was ever drawn down flashes down once more.
    b.auditionButton.createComponentSnapshot(b.auditionButton.getLocalBounds());
    kvtest::mouseUp(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_FALSE(b.auditioning);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
    ASSERT_EQ(notes.events.size(), 2u);
    EXPECT_FALSE(notes.events[1].on);
    EXPECT_EQ(notes.events[1].channel, 16);
    EXPECT_EQ(notes.events[1].note, 48);

    // Hiding the page while holding releases the note.
    kvtest::mouseDown(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_TRUE(processor.keyboardState.isNoteOn(16, 48));
    b.setVisible(false);
    EXPECT_FALSE(b.auditioning);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
    kvtest::mouseUp(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_EQ(notes.events.size(), 4u);
    b.setVisible(true);

    // So does destroying it (held here without a window, so only the destructor can release it).
    desktop.reset();
    b.auditionButton.setState(juce::Button::buttonDown);
    EXPECT_TRUE(processor.keyboardState.isNoteOn(16, 48));
    browser.reset();
    EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
    EXPECT_EQ(notes.events.size(), 6u);
}

TEST_F(BrowserTest, TheAuditionNoteReachesTheEngine)
{
    auto& b = make(57);
    // The engine has to be prepared before the first block is processed.
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    // Renders the given number of blocks and returns the highest level found in channel 0. Engine
    // state carries over between calls, so each call continues the sound where the last one
    // stopped.
    const auto peakOfBlocks = [&](int blocks) {
        float peak = 0.0f;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            processor.processBlock(buffer, midi);
            peak = std::max(peak, buffer.getMagnitude(0, 0, buffer.getNumSamples()));
        }
        return peak;
    };
    // Exact silence before the press proves that the level measured next comes from the audition
    // note.
    EXPECT_EQ(peakOfBlocks(20), 0.0f);

    kvtest::mouseDown(b.auditionButton, centreOf(b.auditionButton));
    const float held = peakOfBlocks(10);
    EXPECT_GT(held, 0.01f);
    b.auditionButton.createComponentSnapshot(b.auditionButton.getLocalBounds());
    kvtest::mouseUp(b.auditionButton, centreOf(b.auditionButton));
    // 200 blocks of 512 samples at 48000 Hz last about 2.1 seconds.
    peakOfBlocks(200); // the release, most of the room's tail
    // The limit is a hundredth of the held peak, 40 dB below it, so the check does not depend on
    // how loud the preset is.
    EXPECT_LT(peakOfBlocks(10), 0.01f * held);
}

TEST_F(BrowserTest, AuditionPlaysOnlyTheLoadedSound)
{
    auto& b = make(0);
    selectPreset(3);
    EXPECT_FALSE(b.auditionButton.isEnabled());
    KorvaneProcessorInternals { processor }.melodyPlaying() = true;
    kvtest::mouseDown(b.auditionButton, centreOf(b.auditionButton));
    kvtest::mouseUp(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_TRUE(notes.events.empty());
    EXPECT_TRUE(processor.melodyIsPlaying());

    // Selecting another row while holding ends the note: the button is disabled under the finger.
    selectPreset(0);
    kvtest::mouseDown(b.auditionButton, centreOf(b.auditionButton));
    EXPECT_TRUE(b.auditioning);
    selectPreset(1);
    EXPECT_FALSE(b.auditioning);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
    kvtest::mouseUp(b.auditionButton, centreOf(b.auditionButton));
}

TEST_F(BrowserTest, LoadingByDoubleClickEnterOrButtonStopsAuditionAndMelody)
{
    enum class Way
    {
        doubleClick,
        enter,
        button
    };
    for (const auto way : { Way::doubleClick, Way::enter, Way::button })
    {
        auto& b = make(0);
        notes.events.clear();
        // Held as the framework would hold it: one mouse cannot hold this and click elsewhere.
        b.auditionButton.setState(juce::Button::buttonDown);
        ASSERT_TRUE(b.auditioning);
        KorvaneProcessorInternals { processor }.melodyPlaying() = true;
        KorvaneProcessorInternals { processor }.playingStep() = 3;

        // Loading the loaded sound again: the audition stops and the confirmation stays.
        const auto load = [&](int row) {
            if (way == Way::doubleClick)
                kvtest::doubleClick(b.list, inRow(row, 200.0f));
            else if (way == Way::enter)
                key(juce::KeyPress(juce::KeyPress::returnKey));
            else
                kvtest::click(b.loadPresetButton, centreOf(b.loadPresetButton));
        };
        load(0);
        EXPECT_FALSE(b.auditioning);
        EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
        EXPECT_FALSE(processor.melodyIsPlaying());
        EXPECT_EQ(processor.melodyStepPlaying(), -1);
        EXPECT_EQ(b.currentLabel.getText(), "Loaded: Root Pressure. Hold AUDITION to hear it.");
        b.auditionButton.setState(juce::Button::buttonNormal);
        EXPECT_EQ(notes.events.size(), 2u);

        selectPreset(141);
        EXPECT_FALSE(b.auditionButton.isEnabled());
        KorvaneProcessorInternals { processor }.melodyPlaying() = true;
        load(141);
        EXPECT_EQ(processor.getCurrentProgram(), 141);
        EXPECT_FALSE(processor.melodyIsPlaying());
        EXPECT_EQ(selectedPreset(), 141);
        EXPECT_TRUE(b.auditionButton.isEnabled());
        EXPECT_EQ(b.currentLabel.getText(), "Loaded: Interstellar Fog. Hold AUDITION to hear it.");

        // The editor's refresh after it sees the change names the current sound.
        b.refresh();
        EXPECT_EQ(b.currentLabel.getText(), "Current sound: Interstellar Fog");
        EXPECT_EQ(selectedPreset(), 141);
    }
}

TEST_F(BrowserTest, EnterInTheSearchBoxLoadsTheSelectedMatchAndArrowsMoveIntoTheList)
{
    auto& b = make(0);
    const auto typeKey = [&](const juce::KeyPress& k) {
        b.searchBox.grabKeyboardFocus();
        const bool used = kvtest::pressKey(b.searchBox, k);
        kvtest::runDispatchLoop(); // the box reports Enter asynchronously
        return used;
    };
    const juce::KeyPress enter(juce::KeyPress::returnKey), down(juce::KeyPress::downKey), up(juce::KeyPress::upKey);

    b.searchBox.grabKeyboardFocus();
    search("acid 303");
    ASSERT_EQ(b.rows, range(120, 129));
    selectPreset(124);
    KorvaneProcessorInternals { processor }.melodyPlaying() = true;
    typeKey(enter);
    EXPECT_EQ(processor.getCurrentProgram(), 124);
    EXPECT_FALSE(processor.melodyIsPlaying());
    EXPECT_TRUE(b.searchBox.hasKeyboardFocus(true)); // typing can go on

    // With nothing selected, the first match.
    b.list.deselectAllRows();
    typeKey(enter);
    EXPECT_EQ(processor.getCurrentProgram(), 120);
    EXPECT_EQ(selectedPreset(), 120);

    // Down and Up move the selection a row and the focus into the list, and stop at the ends.
    struct Move
    {
        juce::KeyPress key;
        int from, to; // rows; -1 none selected
    };
    for (const auto& m : { Move { down, 3, 4 }, Move { up, 3, 2 }, Move { down, -1, 0 }, Move { up, -1, 0 },
                           Move { up, 0, 0 }, Move { down, 9, 9 } })
    {
        if (m.from < 0)
            b.list.deselectAllRows();
        else
            b.list.selectRow(m.from);
        EXPECT_TRUE(typeKey(m.key));
        EXPECT_EQ(b.list.getSelectedRow(), m.to) << m.from;
        EXPECT_TRUE(b.list.hasKeyboardFocus(true)) << m.from;
    }
    // From the list, Down goes on as the list's own key; Enter there loads.
    key(down);
    EXPECT_EQ(b.list.getSelectedRow(), 9);
    key(up);
    key(enter);
    EXPECT_EQ(processor.getCurrentProgram(), 128);

    // With a modifier the box keeps its own keys; with no match there is nothing to load or move to.
    b.list.selectRow(2);
    typeKey(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ(b.list.getSelectedRow(), 2);
    search("no such sound");
    typeKey(enter);
    typeKey(down);
    EXPECT_EQ(processor.getCurrentProgram(), 128);
    EXPECT_EQ(b.list.getSelectedRow(), -1);
}

TEST_F(BrowserTest, RowsAnnounceNumberNameCategoryCharacterAndMarks)
{
    auto& b = make(0);
    EXPECT_EQ(b.getNameForRow(0), "001, Root Pressure, Psy Bass, Classic / Sustain, loaded");
    EXPECT_EQ(b.getNameForRow(10), "011, Astral Thread, Goa Lead, Classic / Sustain / Zap / Band-pass");
    // The key marks the selected row, so row 10 is selected before F is typed.
    b.list.selectRow(10);
    key(juce::KeyPress('f'));
    EXPECT_EQ(b.getNameForRow(10), "011, Astral Thread, Goa Lead, Classic / Sustain / Zap / Band-pass, favourite");
    // Row 240 is one past the last row and yields an empty text instead of reading beyond the
    // rows.
    EXPECT_EQ(b.getNameForRow(240), "");

    // The row's accessibility title must be the same text as the row name, since that is what a
    // screen reader announces.
    auto* handler = rowComponent(10).getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getTitle(), b.getNameForRow(10));

    for (auto* child : b.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*>(child))
        {
            EXPECT_TRUE(button->getTitle().isNotEmpty()) << button->getButtonText();
        }
    }
    EXPECT_TRUE(b.list.getTitle().isNotEmpty());
    EXPECT_TRUE(b.searchBox.getTitle().isNotEmpty());
}

TEST(BrowserPage, TheEditorShowsRefreshesAndHidesTheBrowser)
{
    KorvaneProcessor processor;
    KorvaneEditor editor(processor);
    kvtest::OnDesktop desktop(editor);
    auto& browser = *editor.browser;
    EXPECT_FALSE(browser.isVisible());

    processor.setCurrentProgram(9);
    editor.timerCallback(); // not on the page: the browser keeps its old text
    EXPECT_EQ(browser.currentLabel.getText(), "Current sound: Root Pressure");

    kvtest::click(editor.browserButton);
    EXPECT_TRUE(browser.isVisible());
    EXPECT_EQ(browser.getBounds(), juce::Rectangle<int>(24, 153, 1072, 539));
    EXPECT_EQ(browser.currentLabel.getText(), "Current sound: Deep Circuit");

    // A program change seen by the refresh while the page is shown.
    processor.setCurrentProgram(239);
    editor.timerCallback();
    EXPECT_EQ(browser.currentLabel.getText(), "Current sound: Goa Dawn Reply");
    EXPECT_EQ(browser.list.getSelectedRow(), 0); // the selection made when the editor opened stays

    // Loading from the browser: the confirmation shows until the refresh sees the new program.
    browser.list.selectRow(3);
    kvtest::click(browser.loadPresetButton);
    EXPECT_EQ(browser.currentLabel.getText(), "Loaded: Sub Ritual. Hold AUDITION to hear it.");
    editor.timerCallback();
    EXPECT_EQ(browser.currentLabel.getText(), "Current sound: Sub Ritual");
    EXPECT_EQ(editor.presetBar.presetBox.getSelectedId(), 4);

    // Switching page while the audition is held releases its note.
    browser.auditionButton.setState(juce::Button::buttonDown);
    ASSERT_TRUE(processor.keyboardState.isNoteOn(16, 48));
    kvtest::click(editor.soundButton);
    EXPECT_FALSE(browser.isVisible());
    EXPECT_FALSE(browser.auditioning);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(16, 48));
}

TEST(BrowserSnapshot, ThePageAtFullSizeAndWithASearchThatMatchesNothing)
{
    const kvtest::TemporaryHome home;
    KorvaneProcessor processor;
    processor.setCurrentProgram(21);
    CaveLook look;
    PresetBrowser browser(processor);
    browser.setLookAndFeel(&look);
    browser.setBounds(0, 0, 1072, 539);
    browser.favourites.set(Favourites::factoryKey(juce::String(preset(23).name)), true);
    browser.rebuild();
    EXPECT_TRUE(kvtest::matchesSnapshot(browser.createComponentSnapshot(browser.getLocalBounds()), "browser-100"));

    browser.searchBox.setText("nothing like this", true);
    kvtest::runDispatchLoop();
    ASSERT_TRUE(browser.rows.empty());
    EXPECT_TRUE(
        kvtest::matchesSnapshot(browser.createComponentSnapshot(browser.getLocalBounds()), "browser-no-match-100"));
    browser.setLookAndFeel(nullptr);
}
