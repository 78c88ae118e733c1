/*
 * Edits one melody held in edited, a working copy of the processor's melody, through settings
 * boxes, a clickable step grid and generator buttons. An edit changes edited and then goes through
 * commit, which offers the whole melody to the processor and redraws once it is accepted. In the
 * other direction tick polls the processor and calls refresh when the melody or the shared arp
 * settings differ from what is shown. The updating flag keeps control changes made by the panel
 * itself from coming back as edits. Saving and dragging both write their MIDI file through
 * exportMidi.
 */
#include "MelodyPanel.h"

#include "KorvaneProcessor.h"
#include "Palette.h"
#include "melody/MelodyGenerator.h"

#include <algorithm>
#include <cmath>

using namespace kvui::palette;

namespace
{
// gridBottom must stay gridY + gridHeight (211 + 210 = 421). paint and mouseDown also use literals
// tied to these values, such as 420 for the last pixel row of the grid, so moving the grid means
// changing those too.
constexpr int gridX = 54, gridY = 211, gridHeight = 210, gridBottom = 421;

const char* const arpTooltip =
    "Shared Sound / ARP-Motion control. When ARP is on it changes the edited melody, not a separate factory pattern.";
const char* const exportTooltip =
    "SAVE / DRAG source only. Factory uses current Sound/Movement sequence, Root key, Register and Tempo BPM. "
    "MELODY ON uses the edited grid and shared ARP settings. Arps export a single held root.";
const char* const melodyOnTooltip = "ON loops the edited melody. OFF returns to normal MIDI keys. ARP direction, rate, "
                                    "octaves and gate below are shared with Sound / ARP-Motion.";
const char* const seedTooltip =
    "Fixed seed: GENERATE repeats it. NEW SEED makes a new phrase. MUTATE changes unlocked steps.";

// The last argument numbers middle C as octave 4, so note 60 reads C4 and note 36 reads C2, in
// line with the names in the register box.
juce::String noteName(int note) { return juce::MidiMessage::getMidiNoteName(note, true, true, 4); }

bool sameArp(const kv::MelodyArp& a, const kv::MelodyArp& b) noexcept
{
    // The gate is compared exactly. Both sides come from the same conversion in currentArp, so
    // unchanged parameters give equal values and cause no needless refresh.
    return a.mode == b.mode && a.rate == b.rate && a.octaves == b.octaves && a.gate == b.gate;
}

// The generator needs settings in range; the steps' degrees do not matter to it.
bool settingsInRange(kv::Melody m) noexcept
{
    // m is a copy, so clearing the degrees and the seed here leaves the caller's melody alone.
    // With those two neutral, the verdict rests on the remaining fields.
    for (auto& step : m.steps)
        step.degree = 0;
    m.seed = 1;
    return kv::melodyIsValid(m);
}

// A tooltip is also the control's description for assistive technology.
template <typename Control>
void setTip(Control& c, const char* text)
{
    // A template is used because the tooltip setter and the description setter come from different
    // base classes of the controls.
    c.setTooltip(text);
    c.setDescription(text);
}

void setAccessibleText(juce::Component& c, const juce::String& title, const juce::String& tooltip = {})
{
    // Without a tooltip the existing description is kept, so a title can be set on its own.
    c.setTitle(title);
    if (tooltip.isNotEmpty())
        c.setDescription(tooltip);
}

void addItems(juce::ComboBox& box, const juce::StringArray& items)
{
    // Ids start at 1 because a combo box uses 0 for no selection. The zero-based setting is
    // therefore the id minus 1, which is how settingsChanged and refresh convert between them.
    box.addItemList(items, 1);
}
} // namespace

//==============================================================================
void MidiDragButton::mouseDown(const juce::MouseEvent& event)
{
    // A new press may start a new drag. The flag is cleared here and not at the end of the drag,
    // because the button may be gone by then.
    dragStarted = false;
    juce::TextButton::mouseDown(event);
}

void MidiDragButton::mouseDrag(const juce::MouseEvent& event)
{
    juce::TextButton::mouseDrag(event);
    // Movement under 6 pixels still counts as a click, and once a drag has begun, later events of
    // the same press do not start another.
    if (dragStarted || event.getDistanceFromDragStart() < 6)
        return;
    // Set before the callback runs, since the drag can process further mouse events while the
    // callback is still on the stack.
    dragStarted = true;
    // The drag may close the window and this button with it: run a copy and touch nothing afterwards.
    if (auto callback = onDrag)
        callback();
}

//==============================================================================
MelodyPanel::MelodyPanel(KorvaneProcessor& p) : processor(p)
{
    // dragMidi writes its files here and creates the folder when it is first needed. The
    // constructor touches no disk.
    exportFolder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                       .getChildFile("Korvane")
                       .getChildFile("MIDI Exports");
    saveFolder = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);

    setTitle("Melody Lab step grid");
    setDescription("Left and Right select a step, Up and Down change its pitch. R rest, A accent, S slide, L lock.");
    // Needed for grabKeyboardFocus in mouseDown to work and for keyPressed to receive the arrow
    // and letter keys.
    setWantsKeyboardFocus(true);

    // Settings boxes.
    addItems(keyBox, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" });
    for (const auto& scale : kv::melodyScales)
        scaleBox.addItem(scale.name, scaleBox.getNumItems() + 1);
    for (const auto* name : kv::harmonyNames)
        harmonyBox.addItem(name, harmonyBox.getNumItems() + 1);
    for (const auto* name : kv::progressionNames)
        progressionBox.addItem(name, progressionBox.getNumItems() + 1);
    addItems(lengthBox, { "16 steps", "32 steps", "64 steps" });
    addItems(styleBox, { "Acid 303", "Goa walk", "Forest random", "Rising spiral" });
    addItems(registerBox, { "Low / C2", "Mid / C3", "High / C4" });
    addItems(rangeBox, { "1 octave", "2 octaves", "3 octaves" });

    // The order of these two arrays is shared with captions, tips, labels and the placement tables
    // in resized. Entries 0 to 7 are the boxes and 8 to 13 the sliders, so the gate slider, fourth
    // in its array, owns label 8 + 3 = 11, which refresh renames. Adding a control means changing
    // these places together.
    const std::array<juce::ComboBox*, 8> settingBoxes { &keyBox,    &scaleBox,   &harmonyBox,  &progressionBox,
                                                        &lengthBox, &styleBox,   &registerBox, &rangeBox };
    const std::array<juce::Slider*, 6> settingSliders { &densitySlider, &accentsSlider, &slidesSlider,
                                                        &gateSlider,    &swingSlider,   &tempoSlider };
    const std::array<const char*, 14> captions { "Root key",     "Scale / mode", "Harmony voices", "Degree progression",
                                                 "Steps",        "Style",        "Register",       "Octave range",
                                                 "Density %",    "Accents %",    "Slides %",       "Gate %",
                                                 "Swing %",      "Tempo BPM" };
    const std::array<const char*, 14> tips {
        "Key the phrase is built on.",
        "Scale or mode the steps' degrees are taken from.",
        "How each step is voiced: a single note or chord tones with it.",
        "The chord roots the phrase moves through.",
        "Number of steps played, shown and exported.",
        "How the generator shapes the phrase.",
        "Octave the phrase sits in.",
        "Octave range of the grid.",
        "Chance that a generated step sounds.",
        "Chance that a generated step is accented.",
        "Chance that a generated step slides.",
        "Note length as a share of a sixteenth, while the arp is off.",
        "Delays every odd step by a share of a sixteenth.",
        "Tempo used when the host gives none, and for MIDI export." };
    for (std::size_t i = 0; i < labels.size(); ++i)
    {
        auto& label = labels[i];
        label.setText(captions[i], juce::dontSendNotification);
        label.setFont(juce::Font(11.0f));
        label.setColour(juce::Label::textColourId, labMuted);
        addAndMakeVisible(label);
    }
    for (std::size_t i = 0; i < settingBoxes.size(); ++i)
    {
        auto* box = settingBoxes[i];
        setAccessibleText(*box, captions[i]);
        setTip(*box, tips[i]);
        // While refresh or updateSelected is filling the controls, updating is true and a change
        // is not treated as the user's edit.
        box->onChange = [this] {
            if (!updating)
                settingsChanged(false);
        };
        addAndMakeVisible(*box);
    }

    // One minimum and maximum pair per slider, in the order of settingSliders: density starts at
    // 10 and tempo runs from 40 to 240.
    const std::array<std::array<int, 2>, 6> sliderRanges { { { 10, 100 }, { 0, 100 }, { 0, 100 }, { 10, 95 }, { 0, 60 },
                                                              { 40, 240 } } };
    for (std::size_t i = 0; i < settingSliders.size(); ++i)
    {
        auto* slider = settingSliders[i];
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 34, 22);
        slider->setRange(sliderRanges[i][0], sliderRanges[i][1], 1.0);
        slider->setColour(juce::Slider::thumbColourId, accent);
        slider->setWantsKeyboardFocus(true);
        // The slider captions and tips follow the eight box entries, hence the offset of 8.
        setAccessibleText(*slider, captions[i + 8]);
        setTip(*slider, tips[i + 8]);
        // settingsChanged has to know when the gate slider was the one moved, because with the arp
        // on that value goes to the arpGate parameter.
        const bool isGate = slider == &gateSlider;
        slider->onValueChange = [this, isGate] {
            if (!updating)
                settingsChanged(isGate);
        };
        slider->onDragStart = [this] { processor.beginEdit(); }; // a drag is one undo step
        slider->onDragEnd = [this] { processor.endEdit(); };
        addAndMakeVisible(*slider);
    }

    // Generator and export buttons. The generator never runs on settings outside their ranges.
    const auto ready = [this] {
        // Shared by the three generator handlers. It runs before they touch the seed or the steps,
        // so a refusal leaves edited unchanged.
        if (settingsInRange(edited))
            return true;
        setStatus("Invalid melody settings");
        return false;
    };
    generateButton.onClick = [this, ready] {
        const juce::String text = seedField.getText().trim();
        // Anything but digits becomes 0, and an empty field also parses as 0, so one range test
        // rejects both. The field holds at most ten digits, which fit in 64 bits without overflow.
        const juce::int64 value = text.containsOnly("0123456789") ? text.getLargeIntValue() : 0;
        // The upper bound is the largest 32-bit value. Without it 4294967296 would wrap to 0 in
        // the cast below.
        if (value < 1 || value > 4294967295LL)
        {
            // commit compares the status with this exact text to know when to clear it, so the two
            // wordings must change together.
            setStatus("Seed must be 1 to 4294967295");
            return;
        }
        if (!ready())
            return;
        edited.seed = static_cast<uint32_t>(value);
        kv::generateSteps(edited);
        commit();
    };
    newSeedButton.onClick = [this, ready] {
        if (!ready())
            return;
        // Setting the lowest bit keeps the seed from being 0, which GENERATE would refuse: 0
        // becomes 1 and 42 becomes 43. The cast turns a negative random number into a large
        // positive one.
        edited.seed = static_cast<uint32_t>(juce::Random::getSystemRandom().nextInt()) | 1u;
        // The field is written by hand because commit does not update it, and tick sees no
        // difference once the processor has accepted the same melody.
        seedField.setText(juce::String(edited.seed), false);
        kv::generateSteps(edited);
        commit();
    };
    mutateButton.onClick = [this, ready] {
        if (!ready())
            return;
        // The seed moves on before mutateSteps receives the melody, so the stored and displayed
        // seed is the one that call was given.
        edited.seed = kv::nextMutationSeed(edited.seed);
        seedField.setText(juce::String(edited.seed), false);
        kv::mutateSteps(edited);
        commit();
    };
    saveButton.onClick = [this] { saveMidi(); };
    dragButton.onDrag = [this] { dragMidi(); };
    // The cast gives the list a single element type, which a braced list in a range loop needs.
    for (auto* button : { &generateButton, &newSeedButton, &mutateButton, &saveButton,
                          static_cast<juce::TextButton*>(&dragButton) })
    {
        setAccessibleText(*button, button->getButtonText());
        addAndMakeVisible(*button);
    }
    setTip(generateButton, "Builds the phrase from the seed and the settings above.");
    setTip(newSeedButton, "Picks a new seed and builds a new phrase from it.");
    setTip(mutateButton, "Changes the unlocked steps, keeping the locked ones.");
    setTip(saveButton, "Saves the export source as a MIDI file.");
    setTip(dragButton, "Drag from this button onto a track to drop the phrase as a MIDI file.");

    melodyToggle.setColour(juce::ToggleButton::textColourId, accent);
    melodyToggle.setTooltip(melodyOnTooltip);
    setAccessibleText(melodyToggle, "MELODY ON", melodyOnTooltip);
    // The playing state belongs to the processor and is not part of edited, so this bypasses
    // commit. tick copies the state back to the button.
    melodyToggle.onClick = [this] {
        processor.setMelodyPlaying(melodyToggle.getToggleState());
    };
    addAndMakeVisible(melodyToggle);

    // Ten digits are enough for 4294967295, yet they also allow larger numbers, so GENERATE still
    // checks the range. Typing changes nothing in the melody until that button reads the field.
    seedField.setInputRestrictions(10, "0123456789");
    seedField.setTooltip(seedTooltip);
    setAccessibleText(seedField, "Seed", seedTooltip);
    addAndMakeVisible(seedField);

    statusLabel.setFont(juce::Font(11.0f));
    statusLabel.setColour(juce::Label::textColourId, labMuted);
    setAccessibleText(statusLabel, "Status");
    addAndMakeVisible(statusLabel);

    // The ids matter beyond this box: 2 selects the factory source in exportMidi, saveMidi and
    // dragMidi, and refresh renames item 1.
    exportBox.addItem("Export: Melody Lab", 1);
    exportBox.addItem("Export: Factory sequence / arp", 2);
    exportBox.setTooltip(exportTooltip);
    setAccessibleText(exportBox, "Export source", exportTooltip);
    exportBox.onChange = [this] {
        setStatus(exportBox.getSelectedId() == 2 ? "Factory: set root/register + BPM" : "Export the edited grid");
    };
    addAndMakeVisible(exportBox);
    // The selection itself changes at once, so refresh below already reads id 1. The onChange hint
    // arrives later from the message loop, after construction.
    exportBox.setSelectedId(1, juce::sendNotificationAsync);

    // The arp boxes share the sound's parameters; items must exist before the attachments read them.
    addItems(arpModeBox, { "ARP: Off", "ARP: Up", "ARP: Up / Down" });
    addItems(arpRateBox, { "Rate: 1/8", "Rate: 1/16", "Rate: 1/16 T", "Rate: 1/32" });
    addItems(arpOctavesBox, { "1 oct", "2 oct", "3 oct" });
    const std::array<kvui::NamedComboBox*, 3> arpBoxes { &arpModeBox, &arpRateBox, &arpOctavesBox };
    const std::array<const char*, 3> arpTitles { "Arp mode", "Arp rate", "Arp octaves" };
    const std::array<const char*, 3> arpIds { "arp", "arpRate", "arpOctaves" };
    for (std::size_t i = 0; i < arpBoxes.size(); ++i)
    {
        arpBoxes[i]->setTooltip(arpTooltip);
        // The choice is bracketed by a begin and an end so that the processor knows which
        // parameter is being edited. The captured id points to a string literal and therefore
        // outlives the local array.
        arpBoxes[i]->onChoiceStart = [this, id = arpIds[i]] { processor.beginEdit(kv::paramIndex(id)); };
        arpBoxes[i]->onChoiceEnd = [this] { processor.endEdit(); };
        setAccessibleText(*arpBoxes[i], arpTitles[i], arpTooltip);
        addAndMakeVisible(*arpBoxes[i]);
    }
    using Attachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    // From here the attachments carry changes between boxes and parameters in both directions. The
    // panel has no change handler for these boxes and notices a new arp setting when tick compares
    // currentArp with shownArp.
    arpModeAttachment = std::make_unique<Attachment>(processor.parameters, "arp", arpModeBox);
    arpRateAttachment = std::make_unique<Attachment>(processor.parameters, "arpRate", arpRateBox);
    arpOctavesAttachment = std::make_unique<Attachment>(processor.parameters, "arpOctaves", arpOctavesBox);

    // Selected step.
    setTip(restToggle, "The selected step plays no note.");
    setTip(accentToggle, "The selected step plays accented.");
    setTip(slideToggle, "The selected step glides into the next note.");
    setTip(lockToggle, "MUTATE leaves the selected step as it is.");
    for (auto* toggle : { &restToggle, &accentToggle, &slideToggle, &lockToggle })
    {
        toggle->setColour(juce::ToggleButton::textColourId, ink);
        setAccessibleText(*toggle, toggle->getButtonText());
        toggle->onClick = [this] {
            if (!updating)
                stepEdited();
        };
        addAndMakeVisible(*toggle);
    }
    degreeSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    degreeSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 40, 24);
    // A starting range only. updateSelected replaces it with the actual row count of the scale and
    // octave range.
    degreeSlider.setRange(0.0, 13.0, 1.0);
    degreeSlider.setWantsKeyboardFocus(true);
    setAccessibleText(degreeSlider, "Step degree");
    setTip(degreeSlider, "Scale degree of the selected step.");
    degreeSlider.onDragStart = [this] { processor.beginEdit(); };
    degreeSlider.onDragEnd = [this] { processor.endEdit(); };
    degreeSlider.onValueChange = [this] {
        if (updating)
            return;
        // Writes the degree alone, so a rest stays a rest here, unlike a click on the grid or the
        // Up and Down keys.
        edited.steps[static_cast<std::size_t>(selectedStep)].degree = kv::truncateToInt(degreeSlider.getValue());
        commit();
    };
    addAndMakeVisible(degreeSlider);

    stepLabel.setColour(juce::Label::textColourId, accent);
    setAccessibleText(stepLabel, "Selected step");
    addAndMakeVisible(stepLabel);

    // Comes last because it selects items and sets values, which needs the item lists and slider
    // ranges to exist.
    refresh();
}

// tick skips the melody comparison while the panel is hidden, so changes made meanwhile are picked
// up here, as soon as it is shown.
void MelodyPanel::visibilityChanged()
{
    if (isVisible())
        tick();
}

MelodyPanel::~MelodyPanel()
{
    // Drops a dialog that may still be open before the other members are destroyed.
    chooser.reset();
}

//==============================================================================
juce::Rectangle<int> MelodyPanel::rollBounds() const { return { gridX, gridY, getWidth() - 74, gridHeight }; }

// One row per scale degree and octave: a scale of 7 degrees over 2 octaves gives 14 rows, and
// valid degrees run from 0 to 13.
int MelodyPanel::rowCount() const noexcept
{
    // Clamped so that a working copy refused by the processor can never index outside the scale table.
    const auto& scale = kv::melodyScales[static_cast<std::size_t>(std::clamp(edited.scale, 0, 11))];
    return std::clamp(edited.range, 1, 3) * scale.size;
}

kv::MelodyArp MelodyPanel::currentArp() const noexcept
{
    // Converts the live parameter values anew at each call, so a comparison with shownArp reveals
    // changes made outside this panel.
    return kv::melodyArpFrom(kv::paramsFromValues(processor.currentValues()));
}

void MelodyPanel::setStatus(const juce::String& text) { statusLabel.setText(text, juce::dontSendNotification); }

void MelodyPanel::resized()
{
    // Most positions are fixed. The width affects the export box, which is anchored to the right
    // edge, and the status label, which takes the space left over.
    const int width = getWidth();
    melodyToggle.setBounds(220, 8, 136, 27);
    arpModeBox.setBounds(364, 8, 158, 27);
    arpRateBox.setBounds(530, 8, 116, 27);
    arpOctavesBox.setBounds(654, 8, 70, 27);
    exportBox.setBounds(width - 340, 8, 320, 27);

    const std::array<juce::ComboBox*, 8> settingBoxes { &keyBox,    &scaleBox,   &harmonyBox,  &progressionBox,
                                                        &lengthBox, &styleBox,   &registerBox, &rangeBox };
    const std::array<std::array<int, 3>, 8> boxPlaces { { { 20, 61, 100 },
                                                          { 130, 61, 180 },
                                                          { 320, 61, 180 },
                                                          { 510, 61, 300 },
                                                          { 820, 61, 220 },
                                                          { 20, 118, 120 },
                                                          { 150, 118, 100 },
                                                          { 260, 118, 100 } } };
    for (std::size_t i = 0; i < settingBoxes.size(); ++i)
    {
        const auto& place = boxPlaces[i];
        settingBoxes[i]->setBounds(place[0], place[1], place[2], 27);
        // A caption sits 19 pixels above its box: 42 for the row at 61 and 99 for the row at 118.
        labels[i].setBounds(place[0], place[1] == 61 ? 42 : 99, place[2], 18);
    }
    const std::array<juce::Slider*, 6> settingSliders { &densitySlider, &accentsSlider, &slidesSlider,
                                                        &gateSlider,    &swingSlider,   &tempoSlider };
    for (std::size_t i = 0; i < settingSliders.size(); ++i)
    {
        // Sliders are 102 wide with a gap of 10, so the fourth one, the gate, starts at 370 + 3 *
        // 112 = 706.
        const int x = 370 + 112 * static_cast<int>(i);
        settingSliders[i]->setBounds(x, 118, 102, 27);
        labels[i + 8].setBounds(x, 99, 102, 18);
    }

    generateButton.setBounds(20, 160, 104, 32);
    newSeedButton.setBounds(134, 160, 104, 32);
    mutateButton.setBounds(248, 160, 94, 32);
    seedField.setBounds(352, 163, 120, 27);
    saveButton.setBounds(490, 160, 112, 32);
    dragButton.setBounds(614, 160, 130, 32);
    statusLabel.setBounds(756, 157, width - 776, 40);

    stepLabel.setBounds(20, 449, 155, 30);
    degreeSlider.setBounds(170, 449, 270, 30);
    restToggle.setBounds(470, 450, 130, 28);
    accentToggle.setBounds(610, 450, 130, 28);
    slideToggle.setBounds(750, 450, 130, 28);
    lockToggle.setBounds(890, 450, 130, 28);
}

void MelodyPanel::paint(juce::Graphics& g)
{
    // Layers are painted from back to front: background, shaded rows, note names, row lines, then
    // the columns with their marks. Moving a fill later would cover what lies beneath it.
    const int width = getWidth();
    g.setColour(panel);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);
    g.setColour(pageBorder);
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 8.0f, 1.0f);
    g.setColour(ink);
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawText("MELODY LAB", 20, 8, 400, 27, juce::Justification::centredLeft);

    const float gridWidth = static_cast<float>(width - 74);
    g.setColour(gridFill);
    g.fillRoundedRectangle(static_cast<float>(gridX), static_cast<float>(gridY), gridWidth,
                           static_cast<float>(gridHeight), 4.0f);

    const int n = rowCount();
    const float h = static_cast<float>(gridHeight) / static_cast<float>(n);
    // Row 0 is the lowest pitch and lies at the bottom. With 14 rows a row is 15 pixels high, so
    // row 0 starts at 421 - 15 = 406 and row 13 at 211.
    const auto rowTop = [h](int r) { return static_cast<float>(gridBottom) - static_cast<float>(r + 1) * h; };
    g.setColour(shadedRow);
    for (int r = 0; r < n; r += 2)
        g.fillRect(static_cast<float>(gridX), rowTop(r), gridWidth, h);

    g.setColour(labMuted);
    g.setFont(juce::Font(9.0f));
    for (int r = 0; r < n; ++r)
        g.drawText(noteName(kv::melodyNote(edited, r)), juce::Rectangle<float>(16.0f, rowTop(r), 34.0f, h),
                   juce::Justification::centredLeft);
    g.setFont(juce::Font(10.0f));
    g.drawText("SEED", 353, 146, 100, 14, juce::Justification::centredLeft);

    g.setColour(rowLine);
    for (int r = 0; r <= n; ++r)
    {
        const float y = static_cast<float>(gridY) + static_cast<float>(r) * h;
        g.drawLine(static_cast<float>(gridX), y, static_cast<float>(width - 20), y);
    }

    // Clamped so that a refused length left in the working copy can neither divide by zero nor
    // index past the step array.
    const int length = std::clamp(edited.length, 1, kv::melodyMaxSteps);
    const float w = gridWidth / static_cast<float>(length);
    for (int i = 0; i < length; ++i)
    {
        const float x = static_cast<float>(gridX) + static_cast<float>(i) * w;
        const auto& step = edited.steps[static_cast<std::size_t>(i)];
        const juce::Rectangle<float> column { x, static_cast<float>(gridY), w, static_cast<float>(gridHeight) };
        // Both highlights are translucent, so a step that is selected and playing at once shows
        // both. A shownStep outside the displayed length marks no column.
        if (i == selectedStep)
        {
            g.setColour(accent.withAlpha(0.1f));
            g.fillRect(column);
        }
        if (i == shownStep)
        {
            g.setColour(cyan.withAlpha(0.18f));
            g.fillRect(column);
        }

        // Every fourth line is drawn in the bar colour, starting with the first step.
        g.setColour(i % 4 == 0 ? barLine : stepLine);
        g.drawLine(x, static_cast<float>(gridY), x, static_cast<float>(gridBottom));

        if (step.rest)
        {
            // A short dash around the middle of the grid, at height 316. A resting step keeps its
            // degree, accent and slide, but they are not drawn until the rest is removed.
            g.setColour(labMuted.withAlpha(0.5f));
            g.drawLine(x + 0.35f * w, 313.0f, x + 0.65f * w, 319.0f, 1.0f);
        }
        else
        {
            const float y = rowTop(step.degree);
            // The minimum width and height keep a note visible when many steps or rows make the
            // cells tiny. Three octaves of a 12-degree scale leave about 5.8 pixels per row.
            const juce::Rectangle<float> block { x + 2.0f, y + 1.0f, std::max(w - 4.0f, 2.0f),
                                                 std::max(h - 2.0f, 3.0f) };
            g.setColour(step.accent ? violet : accent);
            g.fillRoundedRectangle(block, 2.0f);
            if (step.slide)
            {
                g.setColour(cyan);
                // Runs from near the middle of the note to one pixel past the column's edge, so
                // that it visibly reaches into the next step.
                g.drawLine(x + 0.45f * w, block.getCentreY(), x + w + 1.0f, block.getCentreY(), 2.0f);
            }
        }

        if (step.locked)
        {
            // Drawn outside the rest test, so a locked rest shows its dot as well.
            g.setColour(ink);
            g.fillEllipse(x + w / 2.0f - 2.0f, 214.0f, 4.0f, 4.0f);
        }

        // With 64 steps the columns are too narrow for every number, so 1, 5, 9 and so on are
        // shown.
        if (length <= 32 || i % 4 == 0)
        {
            g.setColour(i == selectedStep ? accent : labMuted);
            g.setFont(juce::Font(10.0f));
            g.drawText(juce::String(i + 1), juce::Rectangle<float>(x, 425.0f, w, 15.0f), juce::Justification::centred);
        }
    }

    // Keyboard users need to see that the grid itself has the focus.
    if (hasKeyboardFocus(false))
    {
        g.setColour(accent.withAlpha(0.6f));
        g.drawRoundedRectangle(rollBounds().toFloat().expanded(1.5f), 5.0f, 1.0f);
    }

    g.setColour(labMuted);
    g.setFont(juce::Font(11.0f));
    g.drawText("Click grid: pitch  |  Right click: rest  |  Shift: slide  |  Ctrl: accent  |  Alt: lock", 20, 486,
               width - 40, 20, juce::Justification::centredLeft);
    g.drawText("MELODY ON loops this grid. ARP changes its step division, direction, octave and gate. Factory "
               "sequence is bypassed while Melody is ON.",
               20, 510, width - 40, 18, juce::Justification::centredLeft);
}

//==============================================================================
void MelodyPanel::mouseDown(const juce::MouseEvent& event)
{
    // The accepted area is that of rollBounds, from y 211 to 420. Clicks elsewhere on the panel
    // change neither the selection nor the focus.
    const int x = event.x, y = event.y;
    if (x < gridX || x >= getWidth() - 20 || y < gridY || y > 420)
        return;
    // Lets the arrow and letter keys continue from the step just clicked.
    grabKeyboardFocus();

    const int length = edited.length;
    // Multiplying before dividing keeps the integer result exact. With a grid 1020 pixels wide and
    // 16 steps, a click 200 pixels in gives 3200 / 1020 = 3, the fourth step.
    selectedStep = std::clamp(length * (x - gridX) / (getWidth() - 74), 0, length - 1);
    auto& step = edited.steps[static_cast<std::size_t>(selectedStep)];
    const auto& mods = event.mods;
    // The first match wins, so a right click with Alt held toggles the rest and not the lock. No
    // branch tests locked, so steps can be edited by hand even when they are locked.
    if (mods.isRightButtonDown())
        step.rest = !step.rest;
    else if (mods.isAltDown())
        step.locked = !step.locked;
    else if (mods.isCtrlDown())
        step.accent = !step.accent;
    else if (mods.isShiftDown())
        step.slide = !step.slide;
    else
    {
        const int n = rowCount();
        step.rest = false;
        // Inverts the row placement used in paint. With 7 rows of 30 pixels, y = 390 gives 30 * 7
        // / 210 = 1 and y = 391 gives 203 / 210 = 0, which is where row 0 begins.
        step.degree = std::min((420 - y) * n / gridHeight, n - 1);
    }
    commit();
}

bool MelodyPanel::keyPressed(const juce::KeyPress& key)
{
    // Keys left over by a focused control of the page are that control's, not the grid's.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf(focused))
        return false;

    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false; // the host's and the window's shortcuts

    // The selection is brought into range before it is used as an index.
    const int length = std::clamp(edited.length, 1, kv::melodyMaxSteps);
    selectedStep = std::clamp(selectedStep, 0, length - 1);
    // Refers to the step selected before the key acts. The Left and Right branches move
    // selectedStep but do not write through this reference.
    auto& step = edited.steps[static_cast<std::size_t>(selectedStep)];
    const int code = key.getKeyCode();
    // Letter key codes are folded to lower case, so R works with or without Shift.
    const auto c = juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(code));

    if (code == juce::KeyPress::leftKey)
        selectedStep = std::max(selectedStep - 1, 0);
    else if (code == juce::KeyPress::rightKey)
        selectedStep = std::min(selectedStep + 1, length - 1);
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        // Like a click on a row: the step sounds at the new pitch.
        const int delta = code == juce::KeyPress::upKey ? 1 : -1;
        step.rest = false;
        // At the top or bottom row the degree stays put, so holding the key down does not wrap
        // around.
        step.degree = std::clamp(step.degree + delta, 0, rowCount() - 1);
    }
    else if (c == 'r')
        step.rest = !step.rest;
    else if (c == 'a')
        step.accent = !step.accent;
    else if (c == 's')
        step.slide = !step.slide;
    else if (c == 'l')
        step.locked = !step.locked;
    else
        return false;
    // Left and Right commit too although the melody is unchanged, because commit also updates the
    // step controls and repaints the selection. Unknown keys have returned false by now and stay
    // available to others.
    commit();
    return true;
}

// The focus outline is drawn in paint, so gaining or losing the focus has to trigger a redraw.
void MelodyPanel::focusGained(FocusChangeType) { repaint(); }
void MelodyPanel::focusLost(FocusChangeType) { repaint(); }

// Reads back all four toggles whichever one was clicked. That works because updateSelected keeps
// the others equal to the selected step.
void MelodyPanel::stepEdited()
{
    auto& step = edited.steps[static_cast<std::size_t>(selectedStep)];
    step.rest = restToggle.getToggleState();
    step.accent = accentToggle.getToggleState();
    step.slide = slideToggle.getToggleState();
    step.locked = lockToggle.getToggleState();
    commit();
}

void MelodyPanel::commit()
{
    // A refused melody stays in edited for the moment. While the panel is visible, the next tick
    // finds it different from the processor's melody and refresh brings the accepted one back.
    if (!processor.editMelody(edited))
    {
        // The success path below looks for this exact text to clear it, and refresh leaves the
        // status alone, so the message outlasts the restored settings.
        setStatus("Invalid melody settings");
        return;
    }
    // An error speaks of the action that failed: one that works takes it away.
    if (const auto shown = statusLabel.getText(); shown == "Invalid melody settings" || shown == "Seed must be 1 to 4294967295")
        setStatus({});
    updateSelected();
    repaint();
}

void MelodyPanel::updateSelected()
{
    // The previous value is put back at the end, so a call made during a larger update would not
    // switch the guard off early.
    const bool wasUpdating = updating;
    updating = true;
    const auto& step = edited.steps[static_cast<std::size_t>(selectedStep)];
    restToggle.setToggleState(step.rest, juce::dontSendNotification);
    accentToggle.setToggleState(step.accent, juce::dontSendNotification);
    slideToggle.setToggleState(step.slide, juce::dontSendNotification);
    lockToggle.setToggleState(step.locked, juce::dontSendNotification);
    // The range goes first because a slider limits its value to its current range. With an old
    // maximum of 6, degree 10 would be shown as 6.
    degreeSlider.setRange(0.0, rowCount() - 1, 1.0);
    degreeSlider.setValue(step.degree, juce::dontSendNotification);
    // The name depends on key, scale and register as well as the degree, so it is worked out again
    // after each accepted edit.
    const juce::String name = noteName(kv::melodyNote(edited, step.degree));
    stepLabel.setText("STEP " + juce::String(selectedStep + 1) + "  /  " + name, juce::dontSendNotification);
    updating = wasUpdating;
}

void MelodyPanel::settingsChanged(bool fromGate)
{
    // Every box is read, not just the one that changed. An empty selection has id 0 and yields -1,
    // which is not corrected here but left for the processor to judge in commit.
    edited.key = keyBox.getSelectedId() - 1;
    edited.scale = scaleBox.getSelectedId() - 1;
    edited.harmony = harmonyBox.getSelectedId() - 1;
    edited.progression = progressionBox.getSelectedId() - 1;
    edited.style = styleBox.getSelectedId() - 1;
    edited.octave = registerBox.getSelectedId() - 1;
    const int lengthId = lengthBox.getSelectedId();
    // Ids 1, 2 and 3 stand for 16, 32 and 64 steps, and an id outside these gives 0.
    edited.length = lengthId == 1 ? 16 : lengthId == 2 ? 32 : lengthId == 3 ? 64 : 0;
    edited.range = rangeBox.getSelectedId();
    edited.density = kv::truncateToInt(densitySlider.getValue());
    edited.accents = kv::truncateToInt(accentsSlider.getValue());
    edited.slides = kv::truncateToInt(slidesSlider.getValue());
    edited.swing = kv::truncateToInt(swingSlider.getValue());
    edited.tempo = kv::truncateToInt(tempoSlider.getValue());

    if (fromGate && kv::truncateToInt(processor.parameters.getRawParameterValue("arp")->load()) != 0)
    {
        // With the arp on, this slider is the shared arp gate; the melody's own gate stays as it is.
        const float target = static_cast<float>(gateSlider.getValue() * 0.01);
        const float current = processor.parameters.getRawParameterValue("arpGate")->load();
        // The slider moves in hundredths of the gate, so a real step is far above this threshold.
        // The test spares the parameter a write when the value is in effect already there.
        if (std::abs(target - current) > 0.0001f)
            processor.setParameterValue(kv::param::arpGate, target);
    }
    else
        edited.gate = kv::truncateToInt(gateSlider.getValue());

    // A smaller scale or range removes rows, and degrees above the new top are pulled down to it:
    // with 7 rows left, degree 17 becomes 6. This covers the whole array, including steps beyond
    // the current length, and widening the range again does not restore the old pitches.
    const int n = rowCount();
    for (auto& step : edited.steps)
        step.degree = std::clamp(step.degree, 0, n - 1);

    // Going from 64 to 16 steps with step index 40 selected moves the selection to 15. The outer
    // clamp keeps a length of 0 from producing index -1.
    selectedStep = std::clamp(std::min(selectedStep, edited.length - 1), 0, kv::melodyMaxSteps - 1);
    commit();
}

//==============================================================================
void MelodyPanel::refresh()
{
    melodyToggle.setToggleState(processor.melodyIsPlaying(), juce::dontSendNotification);

    updating = true;
    // Replaces the working copy completely, including an edit the processor has refused.
    edited = processor.getMelody();
    keyBox.setSelectedId(edited.key + 1, juce::dontSendNotification);
    scaleBox.setSelectedId(edited.scale + 1, juce::dontSendNotification);
    harmonyBox.setSelectedId(edited.harmony + 1, juce::dontSendNotification);
    progressionBox.setSelectedId(edited.progression + 1, juce::dontSendNotification);
    // Lengths other than 16 and 32 are shown as the third item, 64 steps.
    lengthBox.setSelectedId(edited.length == 16 ? 1 : edited.length == 32 ? 2 : 3, juce::dontSendNotification);
    styleBox.setSelectedId(edited.style + 1, juce::dontSendNotification);
    registerBox.setSelectedId(edited.octave + 1, juce::dontSendNotification);
    rangeBox.setSelectedId(edited.range, juce::dontSendNotification);

    // Remembered so that tick can tell when the arp parameters have moved away from what the
    // labels and the gate slider show.
    shownArp = currentArp();
    const bool arpOn = shownArp.mode != 0;
    labels[11].setText(arpOn ? "ARP gate %" : "Gate %", juce::dontSendNotification);
    gateSlider.setTitle(labels[11].getText());
    const bool melodySource = exportBox.getSelectedId() == 1;
    exportBox.changeItemText(1, arpOn ? "Export: Melody + ARP" : "Export: Melody Lab");
    if (melodySource)
        exportBox.setSelectedId(1, juce::dontSendNotification); // shows the renamed item

    densitySlider.setValue(edited.density, juce::dontSendNotification);
    accentsSlider.setValue(edited.accents, juce::dontSendNotification);
    slidesSlider.setValue(edited.slides, juce::dontSendNotification);
    // The arp gate is a fraction and the slider shows percent, so 0.85 becomes 85. Rounding
    // removes the small float error of the multiplication.
    gateSlider.setValue(arpOn ? std::round(shownArp.gate * 100.0f) : static_cast<float>(edited.gate),
                        juce::dontSendNotification);
    swingSlider.setValue(edited.swing, juce::dontSendNotification);
    tempoSlider.setValue(edited.tempo, juce::dontSendNotification);
    // Replaces whatever was typed in the field. The text is otherwise left alone, because tick
    // refreshes only after a difference.
    seedField.setText(juce::String(edited.seed), false);

    updating = false;
    // Must precede updateSelected, which uses selectedStep as an index and could otherwise select
    // a step past a shorter melody.
    selectedStep = std::min(selectedStep, edited.length - 1);
    updateSelected();
    repaint();
}

// Meant to be called repeatedly. The play state and the playing step are updated even while
// hidden, and the comparison of whole melodies is left for when the panel can be seen.
void MelodyPanel::tick()
{
    melodyToggle.setToggleState(processor.melodyIsPlaying(), juce::dontSendNotification);
    const int playing = processor.melodyStepPlaying();
    if (playing != shownStep)
    {
        // Repaints only when the playing step has changed, not at every call.
        shownStep = playing;
        repaint();
    }
    if (!isVisible())
        return;
    // Catches changes that did not come from this panel. After an accepted edit both copies match,
    // so the user's own edits cause no refresh.
    if (!kv::equalMelodies(processor.getMelody(), edited) || !sameArp(currentArp(), shownArp))
        refresh();
}

//==============================================================================
bool MelodyPanel::exportMidi(const juce::File& file)
{
    // The root is built from the edited key and register: key 9 in register 1 gives 9 + 12 + 36 =
    // 57, which is A3. Key 0 in register 0 gives 36, or C2.
    if (exportBox.getSelectedId() == 2)
        return processor.exportFactoryMidi(file, edited.key + 12 * edited.octave + 36, edited.tempo);
    // Takes no melody argument, so what is exported is the processor's copy, which grid edits
    // reach through commit.
    return processor.exportMelody(file);
}

void MelodyPanel::saveMidi()
{
    // A chooser that still exists means the dialog is open, so a second press is ignored.
    // saveChosen clears it again.
    if (chooser != nullptr)
        return;
    const bool factory = exportBox.getSelectedId() == 2;
    chooser = std::make_unique<juce::FileChooser>(
        "Save MIDI", saveFolder.getChildFile(factory ? "Korvane Factory Sequence.mid" : "Korvane Melody.mid"), "*.mid");
    const int dialogFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting;
    // The dialog can answer after the page has closed; then nothing happens.
    const juce::Component::SafePointer<MelodyPanel> page { this };
    openSaveDialog(*chooser, dialogFlags, [page](const juce::File& chosen) {
        if (auto* shown = page.getComponent())
            shown->saveChosen(chosen);
    });
}

void MelodyPanel::openSaveDialog(juce::FileChooser& dialog, int dialogFlags,
                                 std::function<void(const juce::File&)> done)
{
    // A cancelled dialog yields an empty file, which is passed on like any other answer so that
    // saveChosen can release the chooser.
    dialog.launchAsync(dialogFlags,
                       [whenDone = std::move(done)](const juce::FileChooser& answered) { whenDone(answered.getResult()); });
}

// The file is taken by value, so it stays valid after the chooser that supplied it has been
// destroyed.
void MelodyPanel::saveChosen(juce::File file)
{
    // Comes before the test for an empty file, so cancelling also lets SAVE open a new dialog.
    chooser.reset();
    if (file == juce::File())
        return;
    // A name such as Lead is saved as Lead.mid, while an extension the user has typed is kept.
    if (file.getFileExtension().isEmpty())
        file = file.withFileExtension(".mid");
    setStatus(exportMidi(file) ? "MIDI saved" : "MIDI save failed");
}

void MelodyPanel::dragMidi()
{
    // The folder is created as part of this test. Creating one that already exists succeeds, so
    // the test can run on each drag.
    if (exportFolder == juce::File() || exportFolder.createDirectory().failed() || !exportFolder.isDirectory())
    {
        setStatus("Export folder unavailable");
        return;
    }
    const bool factory = exportBox.getSelectedId() == 2;
    // A name already in use gets a number, so a file from an earlier drag that another program may
    // still be reading is not overwritten.
    dragFile = exportFolder.getNonexistentChildFile(factory ? "Korvane Factory Sequence" : "Korvane Melody", ".mid");
    if (!exportMidi(dragFile))
    {
        setStatus("Enable factory Seq/Arp, or choose Melody Lab");
        return;
    }
    // On some systems the drag runs its own loop, in which the window may close.
    const juce::Component::SafePointer<MelodyPanel> page { this };
    // The false argument tells the target that it may not move the file, only copy it.
    const bool started =
        juce::DragAndDropContainer::performExternalDragDropOfFiles({ dragFile.getFullPathName() }, false, &dragButton);
    // Neither the status label nor another member may be touched once the panel is gone. The
    // calling button follows the same rule and does nothing after its callback.
    if (page == nullptr)
        return;
    setStatus(started ? "Drop on a DAW MIDI track" : "Use SAVE MIDI instead");
}
