// What a screen reader announces and where the Tab key goes.
#include "EditorTestSupport.h"
#include "UiSupport.h"

using kvtest::EditorRig;

namespace
{
// JUCE gives no handler to a component that can't be reached on screen; the placeholder text then
// shows up in the failed comparison instead of a null being followed.
juce::String titleOf(juce::Component& c)
{
    auto* handler = c.getAccessibilityHandler();
    return handler != nullptr ? handler->getTitle() : "<no handler>";
}

juce::String descriptionOf(juce::Component& c)
{
    auto* handler = c.getAccessibilityHandler();
    return handler != nullptr ? handler->getDescription() : "<no handler>";
}

// A short name for a control in the focus chain: a button's caption, a parameter's ID, or a role.
juce::String nameOf(const KorvaneEditor& e, juce::Component* c);

// Each knob is followed by its value field.
juce::String knobs(const juce::String& ids)
{
    juce::StringArray result;
    for (const auto& id : juce::StringArray::fromTokens(ids, " ", ""))
    {
        result.add(id);
        const auto i = kv::paramIndex(id.toStdString());
        // A choice parameter is a combo box without a value field: "osc2 cutoff" becomes "osc2
        // cutoff cutoff.value". The ids must name real parameters, since the index is used
        // unchecked.
        if (!kv::isChoice(kv::specs[static_cast<std::size_t>(i)]))
            result.add(id + ".value");
    }
    // The trailing space lets the result be joined directly to the next part of an expected chain.
    return result.joinIntoString(" ") + " ";
}

// Buttons are tried first, then parameter controls. A value field is a child of its slider, so it
// takes the slider's name through one recursive call, as in "cutoff.value". It is declared above
// its definition and used by the checks below both for the chain and for failure messages.
juce::String nameOf(const KorvaneEditor& e, juce::Component* c)
{
    if (auto* b = dynamic_cast<juce::Button*>(c))
        return b->getButtonText();
    // A parameter has either a slider or a box and the other pointer is null; c is never null
    // here, so the empty one can't match.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        if (c == e.sliders[i].get() || c == e.boxes[i].get())
            return kv::specs[i].id;
    // A knob's value field follows it: Tab into it to type a value.
    if (auto* slider = dynamic_cast<juce::Slider*>(c->getParentComponent()))
        return nameOf(e, slider) + ".value";
    if (c == &e.sizeBox)
        return "size";
    if (c == &e.presetBar.categoryBox)
        return "category";
    if (c == &e.presetBar.presetBox)
        return "preset";
    if (c == &e.keyboard)
        return "keyboard";
    // Anything else is shown by its title behind a question mark, such as "?Quality", so an
    // unexpected control appears in the chain instead of vanishing.
    return "?" + c->getTitle();
}

// Writes the Tab order as one line of names, so a test can compare a whole page at once and a
// failure shows where the order changed.
juce::String focusChain(KorvaneEditor& e)
{
    juce::StringArray names;
    // The traverser hands back the list by value, so the loop does not depend on the traverser
    // staying alive.
    for (auto* c : e.createKeyboardFocusTraverser()->getAllComponents(&e))
        names.add(nameOf(e, c));
    return names.joinIntoString(" ");
}
} // namespace

TEST(EditorAccessibility, ControlsAnnounceTheirNamesAndTooltips)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e); // screen readers see windows only
    ASSERT_NE(e.getAccessibilityHandler(), nullptr);
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        // Picks whichever of the two controls the parameter has. Both branches are cast to
        // Component because a conditional needs one common type.
        juce::Component* control = e.sliders[i] != nullptr ? static_cast<juce::Component*>(e.sliders[i].get())
                                                            : static_cast<juce::Component*>(e.boxes[i].get());
        EXPECT_EQ(titleOf(*control), kv::specs[i].name) << kv::specs[i].id;
        auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(control);
        ASSERT_NE(tipped, nullptr);
        // The description a screen reader reads must be the tooltip itself, so a tip that changes
        // has to change in both places.
        EXPECT_EQ(descriptionOf(*control), tipped->getTooltip()) << kv::specs[i].id;
        EXPECT_TRUE(tipped->getTooltip().isNotEmpty()) << kv::specs[i].id;
    }
    // Every other control the editor places has a tip of its own too.
    for (auto* c : e.components)
    {
        auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(c);
        // Controls that can't carry a tip are passed over, and so are labels, which may have an
        // empty one.
        if (tipped != nullptr && dynamic_cast<juce::Label*>(c) == nullptr)
        {
            EXPECT_TRUE(tipped->getTooltip().isNotEmpty()) << nameOf(e, c);
        }
    }
    // From here the exact wording is pinned for some controls, so a change to one of these texts
    // must be made here too. The loop above has already shown that a parameter's description and
    // tooltip agree, so either may be read.
    EXPECT_EQ(descriptionOf(rig.slider("lfoRate")),
              "Host sync: 0=4 beats, 1=2 beats, 2=1 beat, 3=1/2 beat, 4=1/4 beat. Free mode: Hz.");
    EXPECT_EQ(descriptionOf(rig.box("filterEnvMode")), "Decay keeps the original amplitude-decay-driven filter sweep. ADSR "
                                                        "enables the four independent filter envelope controls.");
    EXPECT_EQ(descriptionOf(rig.slider("lfo2FM")), "Independent bipolar route: 0 off, negative reverses phase. Adds to the "
                                                   "legacy depth/target; several destinations can run together.");
    EXPECT_EQ(rig.slider("wavePosition").getTooltip(), "Scan six frames in the selected spectral family. LFO Morph routes "
                                                       "scan the wavetable when Wave bank is Spectral.");
    EXPECT_EQ(rig.slider("stereoWidth").getTooltip(),
              "0 = mono, 1 = original stereo, 1.5 = wider. Applied to the complete effects output.");
    EXPECT_EQ(rig.slider("lfo2Rate").getTooltip(), "LFO 2 free-running Hz; ignored when LFO 2 clock is Host sync.");
    EXPECT_EQ(rig.box("filterSelect").getTooltip(),
              "LP, HP or BP with 12/24 dB stages. Legacy uses the original filter setting to preserve old patches.");
    EXPECT_EQ(e.panicButton.getTooltip(), "Stops every note and resets the voices and effects.");
    EXPECT_EQ(rig.slider("comb").getTooltip(), "Short comb delay per voice: adds a metallic, hollow color. 0 = off.");

    // These buttons are announced by the caption they show.
    for (juce::Button* b : { static_cast<juce::Button*>(&e.soundButton), static_cast<juce::Button*>(&e.panicButton),
                             static_cast<juce::Button*>(&e.saveButton), static_cast<juce::Button*>(&e.melodyToggle) })
        EXPECT_EQ(titleOf(*b), b->getButtonText());
    EXPECT_EQ(descriptionOf(e.melodyToggle), "ON plays the Melody Lab grid through the shared arp. OFF plays normal MIDI "
                                             "keys. Edit notes in MELODY LAB.");
    EXPECT_EQ(e.melodyToggle.getTooltip(), descriptionOf(e.melodyToggle));
    EXPECT_EQ(descriptionOf(*e.waveEditor), "Drag/click to scan the wave. Right click: select wavetable family.");
    EXPECT_EQ(e.waveEditor->getTooltip(), descriptionOf(*e.waveEditor));
    EXPECT_EQ(titleOf(e.presetBar.presetBox), "Preset");
    // A box announces its choice as its value.
    auto* osc2 = rig.box("osc2").getAccessibilityHandler();
    // The value interface is what a screen reader asks for the current choice; without it the box
    // would announce only its name.
    ASSERT_NE(osc2->getValueInterface(), nullptr);
    EXPECT_EQ(osc2->getValueInterface()->getCurrentValueAsString(), rig.box("osc2").getText());
    EXPECT_TRUE(rig.box("osc2").getText().isNotEmpty());
}

TEST(EditorAccessibility, TabRunsInLayoutOrder)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // The controls above the pages, which come first whichever page is shown. Plain words are
    // button captions or names from nameOf, and "<" and ">" are the buttons on either side of the
    // preset box.
    const juce::String header = "gain gain.value SAVE PATCH LOAD PATCH ?Quality size category < preset > PANIC SOUND ARP / MOTION DESIGN "
                                "MOD / ENV EFFECTS MELODY LAB BROWSER ";
    // The four macro knobs and the keyboard close the chain on each page tested here.
    const juce::String footer = knobs("macroTone macroMotion macroSpace macroBite") + "keyboard";
    // The page the editor opens on. Disabled controls are skipped by the traverser, so this list
    // depends on the default patch as well as on the layout.
    EXPECT_EQ(focusChain(e),
              header
                  + knobs("waveBank waveSet osc2 mix detune unison "
                          "filterSelect cutoff resonance filterEnv drive comb "
                          "attack decay sustain release sub noise "
                          "filterEnvMode glide") // the four filter ADSR knobs are disabled in Decay mode
                  + "MELODY ON " + knobs("arp arpRate arpOctaves arpGate arpLatch accent "
                                         "delay space chorus stereoWidth lfoRate lfoDepth")
                  + footer);
    e.showPage(KorvaneEditor::Page::effects); // Delay ms is disabled while the echo runs on Host sync
    EXPECT_EQ(focusChain(e), header
                                 + knobs("drive driveMode comb delay delayFeedback delaySync delayDivision delayDamp "
                                         "space roomDecay roomDamp roomMode roomSize chorus chorusRate chorusDepth stereoWidth "
                                         "phaserMix phaserRate phaserDepth fxLowCut fxHighCut")
                                 + footer);
    e.showPage(KorvaneEditor::Page::browser);
    // The browser page has no parameter controls, so its part is spelled out without knobs(); the
    // entries with a question mark are known by title alone.
    EXPECT_EQ(focusChain(e), header
                                 + "?Search sounds ?Category ?Sort order ?Source Favourites only ?Sounds LOAD PRESET "
                                   "FAVOURITE HOLD TO AUDITION "
                                 + footer);
}

TEST(EditorAccessibility, FocusedControlsShowTheAccentOutline)
{
    EditorRig rig;
    auto& e = *rig.editor;
    kvtest::OnDesktop onDesktop(e);
    // Photographs the editor's area under the control rather than the control alone, so an outline
    // painted by the editor or an overlay counts too. getLocalArea turns the control's bounds into
    // editor coordinates.
    const auto accentPixels = [&](juce::Component& c) {
        const auto image = e.createComponentSnapshot(e.getLocalArea(&c, c.getLocalBounds()));
        int n = 0;
        // The match is exact, with no tolerance, so blended edge pixels don't count.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt(x, y).getPixelARGB().getNativeARGB() == 0xffb9ee72 ? 1 : 0;
        return n;
    };
    for (juce::Component* c : { static_cast<juce::Component*>(&e.panicButton), static_cast<juce::Component*>(&e.presetBar.presetBox),
                                static_cast<juce::Component*>(&rig.slider("cutoff")) })
    {
        // A control may contain the accent without focus, as a knob's value arc does, so the gain
        // is measured: from 100 pixels it must rise above 140.
        const int before = accentPixels(*c);
        c->grabKeyboardFocus();
        // Passing true also accepts focus held by a child of the control. The focus can only be
        // taken while the editor is in a window, which onDesktop provides.
        ASSERT_TRUE(c->hasKeyboardFocus(true));
        EXPECT_GT(accentPixels(*c), before + 40) << nameOf(e, c);
    }

    // Tab moves the focus from one control to the next through the window.
    e.presetBar.presetBox.grabKeyboardFocus();
    kvtest::pressKey(e, juce::KeyPress(juce::KeyPress::tabKey));
    // Passing false demands that the button itself has the focus. It is the ">" that follows the
    // preset box in the header chain.
    EXPECT_TRUE(e.presetBar.nextButton.hasKeyboardFocus(false));
    // Shift+Tab must lead back the same way, so the order is checked in both directions.
    kvtest::pressKey(e, juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE(e.presetBar.presetBox.hasKeyboardFocus(true));
}
