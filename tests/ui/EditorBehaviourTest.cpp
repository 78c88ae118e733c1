// The editor's rules as a user meets them: pages, the preset bar, the size selector, the refresh and the
// wave editor's host gestures.
#include "EditorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"
#include "presets/FactoryBank.h"

#include <cmath>
#include <set>

using kvtest::EditorRig;

namespace
{
// Parameter controls shown besides the master output and the four macros.
int groupControlsShown(const KorvaneEditor& e)
{
    int shown = 0;
    // An index may have a slider, a box or neither, so both arrays are checked for null.
    // isVisible() reads the component's own flag and not its parents', which lets the count work
    // while the editor is in no window.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        shown += (e.sliders[i] != nullptr && e.sliders[i]->isVisible()) || (e.boxes[i] != nullptr && e.boxes[i]->isVisible());
    // The master output and the four macros stay visible on all pages, so 0 means that no group
    // control shows. Hiding one of those five would make the result too low.
    return shown - 5;
}

// Returns the texts of all lit page buttons instead of stopping at the first, so two lit at once
// come back as "SOUND|DESIGN" and fail a comparison with a single name.
juce::StringArray buttonsOn(KorvaneEditor& e)
{
    juce::StringArray on;
    // The casts give the initializer list one element type, which it needs if the members are of
    // different button classes.
    for (juce::Button* b : { static_cast<juce::Button*>(&e.soundButton), static_cast<juce::Button*>(&e.motionButton),
                             static_cast<juce::Button*>(&e.designButton), static_cast<juce::Button*>(&e.modButton),
                             static_cast<juce::Button*>(&e.effectsButton), static_cast<juce::Button*>(&e.melodyButton),
                             static_cast<juce::Button*>(&e.browserButton) })
        if (b->getToggleState())
            on.add(b->getButtonText());
    return on;
}
} // namespace

namespace
{
bool shown(EditorRig& rig, const char* id)
{
    const auto i = static_cast<std::size_t>(kv::paramIndex(id));
    auto& e = *rig.editor;
    return e.sliders[i] != nullptr ? e.sliders[i]->isVisible() : e.boxes[i]->isVisible();
}
} // namespace

TEST(EditorPages, EachButtonShowsItsPageAndIsTheOnlyOneOn)
{
    EditorRig rig;
    auto& e = *rig.editor;
    struct Case
    {
        juce::Button* button;
        int controls;        // parameter controls in the groups
        const char* only;    // a control no page before it in this list shows
        const char* absent;  // one this page leaves out
    };
    // Run in an order where every page follows one that shows other controls.
    const Case cases[] = {
        { &e.motionButton, 31, "sequenceMode", "mix" },   { &e.melodyButton, 0, nullptr, "arp" },
        { &e.designButton, 36, "morph", "sequenceMode" }, { &e.browserButton, 0, nullptr, "morph" },
        { &e.modButton, 29, "lfo1Filter", "cutoff" },     { &e.effectsButton, 23, "delayMs", "lfo1Filter" },
        { &e.melodyButton, 0, nullptr, "delayMs" },       { &e.browserButton, 0, nullptr, "attack" },
        { &e.soundButton, 36, "mix", "delayMs" },
    };
    EXPECT_EQ(buttonsOn(e).joinIntoString("|"), "SOUND");
    EXPECT_EQ(groupControlsShown(e), 36);
    for (const auto& c : cases)
    {
        c.button->triggerClick();
        kvtest::runDispatchLoop();
        SCOPED_TRACE(c.button->getButtonText());
        const bool groups = c.controls > 0;
        EXPECT_EQ(buttonsOn(e).joinIntoString("|"), c.button->getButtonText());
        EXPECT_EQ(groupControlsShown(e), c.controls);
        if (c.only != nullptr)
        {
            EXPECT_TRUE(shown(rig, c.only));
        }
        EXPECT_FALSE(shown(rig, c.absent));
        EXPECT_EQ(e.waveEditor->isVisible(), groups);
        EXPECT_EQ(e.melodyPanel->isVisible(), c.button == &e.melodyButton);
        EXPECT_EQ(e.browser->isVisible(), c.button == &e.browserButton);
        EXPECT_EQ(e.melodyToggle.isVisible(), c.button == &e.soundButton);
        // The macros, the master output and the keyboard stay on every page.
        EXPECT_TRUE(rig.slider("macroBite").isVisible() && rig.slider("gain").isVisible() && e.keyboard.isVisible());
    }
}

TEST(EditorPresetBar, SteppingWrapsInsideTheSelectedCategory)
{
    EditorRig rig;
    auto& e = *rig.editor;
    struct Case
    {
        int category, from, delta, to;
    };
    for (const auto& c : { Case { 1, 239, +1, 0 }, Case { 1, 0, -1, 239 }, Case { 6, 49, +1, 40 }, Case { 6, 40, -1, 49 },
                           Case { 6, 44, +1, 45 }, Case { 25, 230, -1, 239 } })
    {
        e.presetBar.categoryBox.setSelectedId(c.category, juce::dontSendNotification);
        rig.processor.setCurrentProgram(c.from);
        (c.delta > 0 ? e.presetBar.nextButton : e.presetBar.previousButton).triggerClick();
        kvtest::runDispatchLoop();
        SCOPED_TRACE(juce::String(c.category) + ": " + juce::String(c.from) + " by " + juce::String(c.delta));
        EXPECT_EQ(rig.processor.getCurrentProgram(), c.to);
        EXPECT_EQ(e.presetBar.shownProgram, c.to);
        EXPECT_EQ(e.presetBar.presetBox.getSelectedId(), c.to + 1);
        EXPECT_EQ(e.presetBar.presetBox.getNumItems(), c.category == 1 ? 240 : 10);
    }
}

TEST(EditorPresetBar, CategoryChoiceLoadsItsFirstPresetUnlessItHoldsTheLoadedOne)
{
    EditorRig rig;
    auto& e = *rig.editor;
    rig.processor.setCurrentProgram(42);
    e.presetBar.categoryBox.setSelectedId(6, juce::sendNotificationSync); // programs 40 to 49
    EXPECT_EQ(rig.processor.getCurrentProgram(), 42);
    EXPECT_EQ(e.presetBar.presetBox.getNumItems(), 10);
    EXPECT_EQ(e.presetBar.presetBox.getItemText(0), "041  /  " + juce::String(kv::presets()[40].name));
    EXPECT_EQ(e.presetBar.presetBox.getSelectedId(), 43);

    e.presetBar.categoryBox.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.getCurrentProgram(), 10);
    e.presetBar.categoryBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.getCurrentProgram(), 10);
    EXPECT_EQ(e.presetBar.presetBox.getNumItems(), 240);
    EXPECT_EQ(e.presetBar.categoryBox.getItemText(1), juce::String(kv::presets()[0].category));

    e.presetBar.presetBox.setSelectedId(200, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.getCurrentProgram(), 199);
}

TEST(EditorPresetBar, ProgramChangedElsewhereMovesTheCategoryWithinOneTick)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.presetBar.categoryBox.setSelectedId(3, juce::sendNotificationSync); // loads 10
    rig.processor.setCurrentProgram(57);                      // the host or the browser
    e.timerCallback();
    EXPECT_EQ(e.presetBar.categoryBox.getSelectedId(), 7);
    EXPECT_EQ(e.presetBar.shownProgram, 57);
    EXPECT_EQ(e.presetBar.presetBox.getSelectedId(), 58);
    EXPECT_EQ(e.presetBar.presetBox.getNumItems(), 10);

    e.presetBar.categoryBox.setSelectedId(1, juce::sendNotificationSync);
    rig.processor.setCurrentProgram(123);
    e.timerCallback();
    EXPECT_EQ(e.presetBar.categoryBox.getSelectedId(), 1);
    EXPECT_EQ(e.presetBar.presetBox.getSelectedId(), 124);
}

namespace
{
// The size a test chooses is remembered for the next editor: tests that choose one forget it after.
struct ForgetsTheChosenSize
{
    ForgetsTheChosenSize() { WindowScaleMemory::settingsFile().deleteFile(); }
    ~ForgetsTheChosenSize() { WindowScaleMemory::settingsFile().deleteFile(); }
};

juce::Rectangle<int> displayArea(const juce::Component& c)
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect(c.getScreenBounds())->userArea;
}
} // namespace

TEST(EditorWindow, SizeBoxShowsTheScaleAndSetsTheSize)
{
    const ForgetsTheChosenSize forgets;
    EditorRig rig;
    auto& e = *rig.editor;
    struct Case
    {
        int width, height;
        const char* text;
        int selectedId;
    };
    for (const auto& c : { Case { 840, 660, "SIZE / 75%", 3 }, Case { 1680, 1320, "SIZE / 150%", 7 },
                           Case { 1000, 786, "SIZE / 89%", 0 }, Case { 1120, 880, "SIZE / 100%", 5 } })
    {
        e.setSize(c.width, c.height);
        EXPECT_EQ(e.sizeBox.getText(), c.text);
        EXPECT_EQ(e.sizeBox.getSelectedId(), c.selectedId) << c.text;
    }
    // Every scaled component shares the one transform.
    e.setSize(840, 660);
    for (auto* c : e.components)
        EXPECT_EQ(c->getTransform(), juce::AffineTransform::scale(0.75f));

    const std::pair<int, juce::Point<int>> items[] = { { 2, { 672, 528 } }, { 4, { 1008, 792 } }, { 6, { 1400, 1100 } } };
    for (const auto& [id, size] : items)
    {
        e.sizeBox.setSelectedId(id, juce::sendNotificationSync);
        EXPECT_EQ(juce::Point<int>(e.getWidth(), e.getHeight()), size);
    }
    // FIT SCREEN on this display (1920 x 1200 under the test's Xvfb) gives the largest fitted scale, 1.25.
    e.sizeBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(juce::Point<int>(e.getWidth(), e.getHeight()), juce::Point<int>(1400, 1100));

    // The corner and the host resize within the limits and keep the canvas's proportions.
    auto* constrainer = e.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 616);
    EXPECT_EQ(constrainer->getMinimumHeight(), 484);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1680);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1320);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1120.0 / 880.0);
    EXPECT_TRUE(e.isResizable());
    EXPECT_NE(e.resizableCorner, nullptr);
    juce::Rectangle<int> bounds(0, 0, 2000, 900);
    constrainer->checkBounds(bounds, e.getBounds(), juce::Desktop::getInstance().getDisplays().getTotalBounds(true),
                             false, false, true, true);
    EXPECT_LE(bounds.getWidth(), 1680);
    EXPECT_NEAR(bounds.getWidth() / static_cast<double>(bounds.getHeight()), 1120.0 / 880.0, 0.01);
}

TEST(EditorWindow, SizeTheDisplayCannotHoldFallsBackToTheLargestThatFits)
{
    const ForgetsTheChosenSize forgets;
    EditorRig rig;
    auto& e = *rig.editor;
    if (displayArea(e).getHeight() != 1200)
        GTEST_SKIP() << "needs the 1920 x 1200 display of the test's Xvfb";
    // 150 % is 1320 high; 125 % (1100) leaves the 100 the window's frame needs.
    e.sizeBox.setSelectedId(7, juce::sendNotificationSync);
    EXPECT_EQ(juce::Point<int>(e.getWidth(), e.getHeight()), juce::Point<int>(1400, 1100));
    EXPECT_EQ(e.sizeBox.getText(), "SIZE / 125%");
    EXPECT_EQ(e.sizeBox.getSelectedId(), 6);
    // A size that fits is taken as asked.
    e.sizeBox.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(juce::Point<int>(e.getWidth(), e.getHeight()), juce::Point<int>(1120, 880));
}

TEST(EditorWindow, OpensAtTheSizeLastChosenWhichIsNoPartOfThePluginState)
{
    const ForgetsTheChosenSize forgets;
    KorvaneProcessor processor;
    juce::MemoryBlock before, after;
    processor.getStateInformation(before);
    {
        KorvaneEditor first(processor);
        EXPECT_EQ(juce::Point<int>(first.getWidth(), first.getHeight()), juce::Point<int>(1120, 880)); // 100 % fits the screen
        first.sizeBox.setSelectedId(4, juce::sendNotificationSync); // 90 %
    }
    EXPECT_TRUE(WindowScaleMemory::settingsFile().existsAsFile());
    {
        KorvaneEditor reopened(processor);
        EXPECT_EQ(juce::Point<int>(reopened.getWidth(), reopened.getHeight()), juce::Point<int>(1008, 792));
        EXPECT_EQ(reopened.sizeBox.getText(), "SIZE / 90%");
    }
    processor.getStateInformation(after);
    EXPECT_EQ(before, after);

    // A settings file that does not hold a plain scale inside the limits is ignored: a first start's size.
    for (const char* value : { "abc", "", "0.3", "2.5", "1e0", "nan", "0.9.1" })
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        {
            juce::PropertiesFile file(WindowScaleMemory::settingsFile(), options);
            file.setValue("windowScale", value);
        }
        KorvaneEditor opened(processor);
        EXPECT_EQ(juce::Point<int>(opened.getWidth(), opened.getHeight()), juce::Point<int>(1120, 880)) << value;
    }
    WindowScaleMemory::settingsFile().replaceWithText("<not xml");
    KorvaneEditor opened(processor);
    EXPECT_EQ(juce::Point<int>(opened.getWidth(), opened.getHeight()), juce::Point<int>(1120, 880));
}

// FIT SCREEN and a first start on the displays producers use: the frame keeps 60 pixels across and 100 down.
TEST(EditorWindow, FitScreenAndTheFirstSizeForEachDisplay)
{
    namespace ws = kvui::windowSize;
    struct Case
    {
        int width, height;
        double fit, first;
    };
    for (const auto& c : { Case { 2560, 1600, 1.5, 1.0 }, Case { 1920, 1200, 1.25, 1.0 }, Case { 1920, 1080, 980.0 / 880, 1.0 },
                           Case { 1366, 768, 668.0 / 880, 0.75 }, Case { 1280, 720, 620.0 / 880, 0.6 },
                           Case { 900, 1400, 840.0 / 1120, 0.75 }, Case { 1024, 600, 500.0 / 880, 500.0 / 880 },
                           Case { 640, 480, 0.55, 0.55 } })
    {
        const juce::Rectangle<int> area(0, 0, c.width, c.height);
        EXPECT_DOUBLE_EQ(ws::fitScale(area), c.fit) << c.width << " x " << c.height;
        EXPECT_DOUBLE_EQ(ws::firstScale(area), c.first) << c.width << " x " << c.height;
    }
}

// A corner drag in the standalone stops where the window would leave the display; a host's is the host's.
TEST(EditorWindow, TheCornerStopsAtTheDisplaysEdge)
{
    WindowConstrainer constrainer;
    constrainer.setSizeLimits(616, 484, 1680, 1320);
    constrainer.setFixedAspectRatio(1120.0 / 880.0);
    const auto dragged = [&constrainer](juce::Rectangle<int> wanted) {
        constrainer.checkBounds(wanted, { 100, 100, 1120, 880 }, { 0, 0, 4000, 4000 }, false, false, true, true);
        return wanted;
    };
    EXPECT_EQ(dragged({ 100, 100, 1400, 1100 }), juce::Rectangle<int>(100, 100, 1400, 1100));
    constrainer.room = [] { return juce::Point<int>(1300, 1000); };
    const auto stopped = dragged({ 100, 100, 1400, 1100 });
    EXPECT_EQ(stopped.getPosition(), juce::Point<int>(100, 100));
    EXPECT_LE(stopped.getWidth(), 1300);
    EXPECT_LE(stopped.getHeight(), 1000);
    EXPECT_GE(stopped.getHeight(), 999);
    EXPECT_EQ(dragged({ 100, 100, 1008, 792 }), juce::Rectangle<int>(100, 100, 1008, 792)); // room enough
    constrainer.room = [] { return juce::Point<int>(); }; // none given: a host's window
    EXPECT_EQ(dragged({ 100, 100, 1400, 1100 }).getWidth(), 1400);
}

TEST(EditorRefresh, FilterAdsrControlsFollowTheModeWithinOneTick)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // The mode is set explicitly both times, so the test doesn't depend on the parameter's
    // default.
    rig.set("filterEnvMode", 0.0f);
    e.timerCallback();
    for (const char* id : { "filterAttack", "filterDecay", "filterSustain", "filterRelease" })
        EXPECT_FALSE(rig.slider(id).isEnabled()) << id;
    rig.set("filterEnvMode", 1.0f);
    e.timerCallback();
    for (const char* id : { "filterAttack", "filterDecay", "filterSustain", "filterRelease" })
    {
        EXPECT_TRUE(rig.slider(id).isEnabled()) << id;
        // The caption is looked up by the same parameter index as the knob and has to be enabled
        // along with it.
        EXPECT_TRUE(e.labels[static_cast<std::size_t>(kv::paramIndex(id))].isEnabled()) << id;
    }
    // Ties the numbers above to their meaning: value 0, where the four knobs are disabled, is the
    // first item, "Decay".
    EXPECT_EQ(rig.box("filterEnvMode").getItemText(0), "Decay");
}

TEST(EditorRefresh, ClockModesDisableTheControlsTheyIgnoreAndLfoRateShowsItsDivision)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto live = [&](const char* id) {
        const auto i = static_cast<std::size_t>(kv::paramIndex(id));
        const bool control = e.sliders[i] != nullptr ? e.sliders[i]->isEnabled() : e.boxes[i]->isEnabled();
        EXPECT_EQ(control, e.labels[i].isEnabled()) << id;
        return control;
    };
    for (const float sync : { 1.0f, 0.0f, 1.0f })
    {
        SCOPED_TRACE(sync);
        const bool synced = sync > 0.5f;
        rig.set("delaySync", sync);
        rig.set("lfo2Sync", sync);
        e.timerCallback();
        EXPECT_EQ(live("delayMs"), !synced);
        EXPECT_EQ(live("delayDivision"), synced);
        EXPECT_EQ(live("lfo2Rate"), !synced);
        EXPECT_EQ(live("lfo2SyncRate"), synced);
    }

    // LFO 1's rate in Host sync plays the division of its whole part, and reads as its name.
    auto& rate = rig.slider("lfoRate");
    struct Case
    {
        float sync, value;
        const char* text;
    };
    for (const auto& c : { Case { 1.0f, 2.7f, "1 beat" }, Case { 1.0f, 0.0f, "4 beats" }, Case { 1.0f, 4.0f, "1/4 beat" },
                           Case { 1.0f, 3.2f, "1/2 beat" }, Case { 0.0f, 3.2f, "3.20" }, Case { 1.0f, 1.0f, "2 beats" } })
    {
        rig.set("lfoSync", c.sync);
        rig.set("lfoRate", c.value);
        e.timerCallback();
        EXPECT_EQ(rate.getTextFromValue(rate.getValue()), c.text) << c.value;
        EXPECT_TRUE(rate.isEnabled());
    }
}

TEST(EditorRefresh, MelodyPlayLocksTheSequenceBoxesAndPanicStopsIt)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.melodyToggle.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_TRUE(rig.processor.melodyIsPlaying());
    e.timerCallback();
    for (const char* id : { "arpPattern", "sequenceMode", "arpLatch" })
        EXPECT_FALSE(rig.box(id).isEnabled()) << id;
    EXPECT_TRUE(rig.box("arp").isEnabled());

    KorvaneProcessorInternals { rig.processor }.playingStep().store(5);
    KorvaneProcessorInternals { rig.processor }.resetPending().store(false);
    e.panicButton.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_FALSE(rig.processor.melodyIsPlaying());
    EXPECT_TRUE(KorvaneProcessorInternals { rig.processor }.resetPending().load());
    e.timerCallback();
    EXPECT_FALSE(e.melodyToggle.getToggleState());
    for (const char* id : { "arpPattern", "sequenceMode", "arpLatch" })
        EXPECT_TRUE(rig.box(id).isEnabled()) << id;

    // Switching it off by hand also forgets the playing step.
    e.melodyToggle.triggerClick();
    kvtest::runDispatchLoop();
    e.melodyToggle.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_FALSE(rig.processor.melodyIsPlaying());
    EXPECT_EQ(rig.processor.melodyStepPlaying(), -1);
}

TEST(EditorRefresh, PanicReleasesKeyboardNotes)
{
    EditorRig rig;
    // Notes on two different channels, so that releasing channel 1 alone would not pass. The
    // 0xffff mask below asks about all sixteen channels.
    rig.processor.keyboardState.noteOn(1, 60, 1.0f);
    rig.processor.keyboardState.noteOn(3, 64, 1.0f);
    rig.editor->panicButton.triggerClick();
    kvtest::runDispatchLoop();
    EXPECT_FALSE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 60));
    EXPECT_FALSE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 64));
}

TEST(EditorRefresh, LevelBarFallsByAFactorPerTickOnceSilent)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ(e.meterLevel, 0.0f);
    KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.5f);
    e.timerCallback();
    EXPECT_EQ(e.meterLevel, 0.5f);
    KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.0f);
    float expected = 0.5f;
    for (int tick = 0; tick < 5; ++tick)
    {
        e.timerCallback();
        expected *= 0.86f;
        EXPECT_FLOAT_EQ(e.meterLevel, expected);
    }
    KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.9f); // a louder peak shows at once
    e.timerCallback();
    EXPECT_EQ(e.meterLevel, 0.9f);
}

TEST(EditorKnobs, ValueTextsHaveTheParametersDecimals)
{
    EditorRig rig;
    rig.set("cutoff", 1800.3f);
    EXPECT_EQ(rig.slider("cutoff").getTextFromValue(1800.3), "1800");
    EXPECT_EQ(rig.slider("cutoff").getTextFromValue(1800.5), "1801");
    rig.set("attack", 0.005f);
    EXPECT_EQ(rig.slider("attack").getTextFromValue(rig.slider("attack").getValue()), "0.005");
    EXPECT_EQ(rig.slider("attack").getTextFromValue(0.005), "0.005");
    EXPECT_EQ(rig.slider("resonance").getTextFromValue(0.25), "0.25");
    rig.set("lfoSync", 0.0f); // in Host sync LFO 1's rate reads as its beat division instead
    rig.editor->timerCallback();
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        if (auto& s = rig.editor->sliders[i])
        {
            auto* p = rig.processor.parameters.getParameter(kv::specs[i].id);
            EXPECT_EQ(s->getTextFromValue(s->getValue()), p->getCurrentValueAsText()) << kv::specs[i].id;
        }
}

TEST(WaveEditor, OneDragIsOneGestureOnTheParameterChosenAtThePress)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Mouse events are delivered through a real window, so the editor has to be on the desktop for
    // the whole drag.
    kvtest::OnDesktop onDesktop(*rig.editor);
    auto& wave = *e.waveEditor;
    {
        // The log lives as long as its block, so the next part starts with an empty list and its
        // own listener.
        kvtest::GestureLog log(rig.processor);
        kvtest::mouseDown(wave, { 160.0f, 20.0f });
        // The press already sets the value from the pointer's position: 160 gives 0.5 here, and 80
        // gives 0.25 below.
        EXPECT_NEAR(rig.raw("morph"), 0.5f, 1.0e-6f);
        rig.set("waveBank", 1.0f); // a bank change mid-drag keeps the dragged parameter
        // Drops the start of the gesture and the bank change, leaving only what the rest of the
        // drag sends.
        log.events.clear();
        kvtest::mouseDrag(wave, { 80.0f, 20.0f });
        EXPECT_NEAR(rig.raw("morph"), 0.25f, 1.0e-6f);
        // Beyond the right edge the value stops at 1.
        kvtest::mouseDrag(wave, { 900.0f, 20.0f });
        EXPECT_EQ(rig.raw("morph"), 1.0f);
        kvtest::mouseUp(wave, { 900.0f, 20.0f });
        // Two moves give two value changes, and the release ends the gesture without sending
        // another value. The bank was switched in between, yet all three name morph.
        EXPECT_EQ(log.events.joinIntoString("|"), "set morph|set morph|end morph");
        EXPECT_EQ(rig.raw("wavePosition"), 0.0f);
    }
    {
        kvtest::GestureLog log(rig.processor); // Spectral now: the drag scans the wavetable
        kvtest::mouseDown(wave, { 300.0f, 20.0f });
        // Left of the wave the value stops at 0, while morph keeps the 1 from the first drag.
        kvtest::mouseDrag(wave, { -50.0f, 20.0f });
        kvtest::mouseUp(wave, { -50.0f, 20.0f });
        EXPECT_EQ(log.gestures(), "begin wavePosition|end wavePosition");
        EXPECT_EQ(rig.raw("wavePosition"), 0.0f);
        EXPECT_EQ(rig.raw("morph"), 1.0f);
    }
    {
        kvtest::GestureLog log(rig.processor); // a right click asks for the menu and scans nothing
        const float before = rig.raw("wavePosition");
        kvtest::click(wave, { 200.0f, 20.0f }, juce::ModifierKeys::rightButtonModifier);
        EXPECT_FALSE(wave.dragging);
        EXPECT_EQ(rig.raw("wavePosition"), before);
        EXPECT_TRUE(log.events.isEmpty());
        // Lets a requested menu open before it is dismissed; the second run of the loop delivers
        // whatever the dismissal sends, which must not touch a parameter.
        kvtest::runDispatchLoop();
        juce::PopupMenu::dismissAllActiveMenus();
        kvtest::runDispatchLoop();
        EXPECT_TRUE(log.events.isEmpty());
    }
}

TEST(WaveEditor, FamilyMenuChoiceIsTwoGestures)
{
    EditorRig rig;
    auto& e = *rig.editor;
    rig.set("waveBank", 0.0f);
    kvtest::GestureLog log(rig.processor);
    e.waveMenuChosen(3); // "Digital spectral"
    // The bank's gesture is closed before the set's begins, so the host sees two separate edits
    // and no nesting.
    EXPECT_EQ(log.events.joinIntoString("|"), "begin waveBank|set waveBank|end waveBank|begin waveSet|set waveSet|end waveSet");
    EXPECT_EQ(rig.raw("waveBank"), 1.0f);
    EXPECT_EQ(rig.raw("waveSet"), 1.0f);
    log.events.clear();
    // A popup menu reports 0 when it is closed without a choice, so nothing may be sent.
    e.waveMenuChosen(0); // dismissed
    EXPECT_TRUE(log.events.isEmpty());
    // Item 1 changes the bank alone; the wave set keeps its 1 and gets no gesture.
    e.waveMenuChosen(1);
    EXPECT_EQ(log.gestures(), "begin waveBank|end waveBank");
    EXPECT_EQ(rig.raw("waveBank"), 0.0f);
    EXPECT_EQ(rig.raw("waveSet"), 1.0f);
}

TEST(WaveEditor, ClosingTheEditorMidDragEndsTheGesture)
{
    EditorRig rig;
    // Listens to the processor, which outlives the editor, so the end sent while the editor is
    // being destroyed is still recorded.
    kvtest::GestureLog log(rig.processor);
    {
        // The inner block takes the editor off the desktop before it is destroyed, with the button
        // still down.
        kvtest::OnDesktop onDesktop(*rig.editor);
        kvtest::mouseDown(*rig.editor->waveEditor, { 10.0f, 10.0f });
    }
    rig.editor.reset();
    EXPECT_EQ(log.gestures(), "begin morph|end morph");

    // Let the button go somewhere else, so the mouse is up for the tests that follow.
    juce::Component elsewhere;
    elsewhere.setSize(50, 50);
    kvtest::OnDesktop onDesktop(elsewhere);
    kvtest::mouseUp(elsewhere, { 5.0f, 5.0f });
}

TEST(EditorKeyboard, NamesMiddleCAsC4AndFillsTheStripToItsLastKey)
{
    EditorRig rig;
    auto& keys = rig.editor->keyboard;
    // The Melody Lab's naming: note 48 is C3 and note 60 C4.
    EXPECT_EQ(keys.getWhiteNoteText(48), "C3");
    EXPECT_EQ(keys.getWhiteNoteText(60), "C4");
    EXPECT_EQ(keys.getWhiteNoteText(24), "C1");

    // The first key starts at the strip's left edge and the last one ends at its right edge.
    EXPECT_EQ(keys.getLowestVisibleKey(), 24);
    EXPECT_NEAR(keys.getKeyStartPosition(24), 0.0f, 0.01f);
    EXPECT_NEAR(keys.getTotalKeyboardWidth(), static_cast<float>(keys.getWidth()), 0.01f);
    rig.editor->setSize(840, 660); // the strip keeps its canvas width whatever the window's size
    EXPECT_NEAR(keys.getTotalKeyboardWidth(), static_cast<float>(keys.getWidth()), 0.01f);

    // A click by the right edge plays the last key.
    rig.editor->setSize(1120, 880);
    kvtest::OnDesktop shown(*rig.editor);
    const auto right = juce::Point<float>(static_cast<float>(keys.getWidth()) - 2.0f, static_cast<float>(keys.getHeight()) * 0.9f);
    kvtest::mouseDown(keys, right);
    EXPECT_TRUE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 96));
    kvtest::mouseUp(keys, right);
    EXPECT_FALSE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 96));
}

TEST(EditorKeyboard, ZAndXShiftTheComputerKeysOctaveWithinTheShownKeys)
{
    EditorRig rig;
    auto& keys = rig.editor->keyboard;
    kvtest::OnDesktop shown(*rig.editor);
    keys.grabKeyboardFocus();
    EXPECT_EQ(keys.keyOctave(), 5); // A plays C4, note 60
    struct Step
    {
        char key;
        int octave;
    };
    // The computer keys reach an octave and a half up: C6's run (84 to 101) would leave the keyboard.
    for (const auto& s : { Step { 'x', 6 }, Step { 'x', 6 }, Step { 'z', 5 }, Step { 'z', 4 }, Step { 'z', 3 },
                           Step { 'z', 2 }, Step { 'z', 2 }, Step { 'x', 3 } })
    {
        EXPECT_TRUE(kvtest::pressKey(*rig.editor, juce::KeyPress(s.key)));
        EXPECT_EQ(keys.keyOctave(), s.octave) << s.key;
    }
}

// A knob, a box, a button or the canvas may hold the focus: the computer keys play all the same, and
// stop while text is typed.
TEST(EditorKeyboard, ComputerKeysPlayWhereverTheFocusIsUnlessTextIsTyped)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop shown(e);
    std::set<int> held;
    e.keyboard.isKeyHeld = [&held](const juce::KeyPress& key) { return held.count(key.getKeyCode()) > 0; };
    const auto keyChange = [&](std::set<int> now) {
        held = std::move(now);
        shown.peer().handleKeyUpOrDown(!held.empty());
    };
    const auto c4On = [&] { return rig.processor.keyboardState.isNoteOnForChannels(0xffff, 60); };

    const std::pair<const char*, std::function<void()>> touches[] = {
        { "knob", [&] { kvtest::click(rig.slider("cutoff")); } },
        { "box", [&] { rig.box("osc2").grabKeyboardFocus(); } },
        { "button", [&] { kvtest::click(e.designButton); } },
        { "canvas", [&] { kvtest::click(e, { 450.0f, 40.0f }); } },
    };
    for (const auto& [what, touch] : touches)
    {
        touch();
        keyChange({ 'a' });
        EXPECT_TRUE(c4On()) << what;
        EXPECT_TRUE(kvtest::pressKey(e, juce::KeyPress('a'))) << what; // taken, not passed on to the host
        keyChange({});
        EXPECT_FALSE(c4On()) << what;
    }

    // Typing a value: the letters are text; a note held when the typing began ends with its key.
    e.showPage(KorvaneEditor::Page::sound);
    keyChange({ 's' });
    ASSERT_TRUE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 62));
    rig.slider("cutoff").showTextBox();
    ASSERT_NE(dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()), nullptr);
    keyChange({ 's', 'a' });
    EXPECT_FALSE(c4On());
    keyChange({});
    EXPECT_FALSE(rig.processor.keyboardState.isNoteOnForChannels(0xffff, 62));
    EXPECT_FALSE(c4On());
}

TEST(EditorTooltips, ShowAboveTheControlAndNeverCoverItsValue)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop shown(e);
    const auto inEditor = [&](juce::Component& c) { return e.getLocalArea(&c, c.getLocalBounds()); };
    struct Case
    {
        juce::Component* control;
        juce::String tip;
        juce::Component* pointed; // where the pointer rests
    };
    auto& cutoff = rig.slider("cutoff");
    auto* valueBox = cutoff.getChildComponent(0); // the value box carries its knob's tip
    const Case cases[] = {
        { &cutoff, cutoff.getTooltip(), &cutoff },
        { &cutoff, cutoff.getTooltip(), valueBox },
        { &e.panicButton, e.panicButton.getTooltip(), &e.panicButton },
        { &e.sizeBox, e.sizeBox.getTooltip(), &e.sizeBox },
        { &e.keyboard, e.keyboard.getTooltip(), &e.keyboard }, // at the bottom edge: above it
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tip);
        ASSERT_NE(c.pointed, nullptr);
        kvtest::mouseMove(*c.pointed, c.pointed->getLocalBounds().getCentre().toFloat());
        const auto pointer = e.getLocalPoint(nullptr, juce::Desktop::getMousePosition());
        const auto tip = e.look.getTooltipBounds(c.tip, pointer, e.getLocalBounds());
        EXPECT_FALSE(tip.intersects(inEditor(*c.control)));
        EXPECT_TRUE(e.getLocalBounds().contains(tip));
        EXPECT_GT(tip.getWidth(), 0);
        if (c.control == &cutoff) // in the middle of the window: centred over its knob
        {
            EXPECT_NEAR(tip.getCentreX(), inEditor(cutoff).getCentreX(), 1);
            EXPECT_EQ(tip.getBottom() + 4, inEditor(cutoff).getY());
        }
    }
    // The tip's own drawing stands out: an accent border around a fill lighter than the panels.
    EXPECT_EQ(e.look.findColour(juce::TooltipWindow::outlineColourId), juce::Colour(0xffb9ee72));
    EXPECT_GT(e.look.findColour(juce::TooltipWindow::backgroundColourId).getPerceivedBrightness(),
              juce::Colour(0xff182230).getPerceivedBrightness());
}

namespace
{
// Stands in for the window's kept picture and records what each repaint asks to redraw.
struct RepaintLog : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { areas.push_back({ 0, 0, 1 << 20, 1 << 20 }); return false; }
    bool invalidate(const juce::Rectangle<int>& area) override { areas.push_back(area); return false; }
    void releaseResources() override {}
};
} // namespace

TEST(EditorRefresh, AnIdleTickDrawsNothingAndAChangeRedrawsOnlyItsPlace)
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.setVisible(true); // a hidden component asks for no redraw at all
    auto* log = new RepaintLog;
    e.setCachedComponentImage(log); // the editor owns it from here
    const auto meter = juce::Rectangle<int>(867, 58, 225, 5);
    const auto preview = juce::Rectangle<int>(24, 153, 344, 93);
    const auto touches = [&](juce::Rectangle<int> place) {
        return std::any_of(log->areas.begin(), log->areas.end(), [&](auto a) { return a.intersects(place); });
    };
    e.timerCallback();
    for (const auto page : { KorvaneEditor::Page::sound, KorvaneEditor::Page::melody, KorvaneEditor::Page::design })
    {
        e.showPage(page);
        e.timerCallback();
        log->areas.clear();
        for (int tick = 0; tick < 5; ++tick)
            e.timerCallback();
        EXPECT_TRUE(log->areas.empty()) << static_cast<int>(page);
    }

    // Sound at the output: the level bar, and nothing else.
    KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.5f);
    e.timerCallback();
    EXPECT_TRUE(touches(meter));
    EXPECT_FALSE(touches(preview));
    KorvaneProcessorInternals { rig.processor }.outputPeak().store(0.0f);
    for (int tick = 0; tick < 80; ++tick) // it falls to nothing (a factor 0.86 per tick), then rests
        e.timerCallback();
    EXPECT_EQ(e.meterLevel, 0.0f);
    log->areas.clear();
    e.timerCallback();
    EXPECT_TRUE(log->areas.empty());

    // A value a preview draws, changed by the host: the previews, not the level bar.
    rig.set("lfoShape", 1.0f);
    log->areas.clear();
    e.timerCallback();
    EXPECT_TRUE(touches(preview));
    EXPECT_FALSE(touches(meter));
    log->areas.clear();
    e.timerCallback();
    EXPECT_TRUE(log->areas.empty());
}

// A reopened project or a restarted standalone: the bar names the sound as it was left.
TEST(EditorPresetBar, AReopenedStateShowsTheSoundsSourceAndItsEditedMark)
{
    const juce::TemporaryFile patch(".kvpatch");
    KorvaneProcessor first;
    first.loadProgram(0);
    first.beginEdit();
    first.setParameterValue(kv::paramIndex("cutoff"), 900.0f);
    first.endEdit();
    juce::MemoryBlock edited;
    first.getStateInformation(edited);
    ASSERT_TRUE(first.savePatch(patch.getFile()));
    juce::MemoryBlock fromFile;
    first.getStateInformation(fromFile);

    const std::pair<const juce::MemoryBlock*, juce::String> cases[] = {
        { &edited, "001  /  " + first.getProgramName(0) + " *" },
        { &fromFile, patch.getFile().getFileName() },
    };
    for (const auto& [state, shown] : cases)
    {
        KorvaneProcessor reopened;
        reopened.setStateInformation(state->getData(), static_cast<int>(state->getSize()));
        KorvaneEditor editor(reopened);
        EXPECT_EQ(editor.presetBar.presetBox.getText(), shown);
    }
}

// The QUALITY box sets the instance's quality, and follows a host's state restore made while it is open.
TEST(EditorQuality, TheBoxSetsTheQualityAndFollowsAHostRestore)
{
    kvtest::EditorRig rig;
    auto& e = *rig.editor;
    juce::MemoryBlock standardState;
    rig.processor.getStateInformation(standardState);

    e.qualityBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(rig.processor.quality(), 1);
    EXPECT_EQ(e.qualityBox.getText(), "QUALITY / HIGH");

    rig.processor.setStateInformation(standardState.getData(), static_cast<int>(standardState.getSize()));
    ASSERT_EQ(rig.processor.quality(), 0);
    e.timerCallback();
    EXPECT_EQ(e.qualityBox.getSelectedId(), 1);
    EXPECT_EQ(e.qualityBox.getText(), "QUALITY / STANDARD");
}
