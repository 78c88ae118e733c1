#include "KorvaneEditor.h"
#include "QualityChoice.h"

#include "Palette.h"
#include "presets/FactoryBank.h"

#include <BrandData.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>

using namespace kvui::palette;

namespace
{
// The layout numbers below are in these units, whatever the window's real size. A window of 840 by
// 660 gives a scale of 0.75, so a control placed at x 36 is drawn from pixel 27. The ratio of the
// two is also the one the constrainer holds the window to.
constexpr int canvasWidth = 1120, canvasHeight = 880;

using Titles = std::array<const char*, 6>;
using Slots = std::array<std::array<const char*, 6>, 6>; // parameter IDs, nullptr for an empty slot
using Groups = std::array<std::array<int, 6>, 6>;        // parameter indices, -1 for an empty slot

// Turns the readable ID tables into index tables once, so that layout and tab order need no string
// lookups for their slots. The tables below call it while the program's statics are being
// initialised, so kv::paramIndex has to work at that point already. A nullptr slot becomes -1,
// which the layout skips and leaves as a gap.
Groups indicesOf(const Slots& slots)
{
    Groups result {};
    for (std::size_t g = 0; g < 6; ++g)
        for (std::size_t n = 0; n < 6; ++n)
            result[g][n] = slots[g][n] == nullptr ? -1 : kv::paramIndex(slots[g][n]);
    return result;
}

// Titles go with the rows of the group table that follows, by position: the first three head the
// upper line of panels, the last three the lower one.
const Titles titles { "01   OSCILLATORS", "02   FILTER / COLOR", "03   AMPLITUDE", "04   FILTER ENVELOPE / ADSR",
                      "05   ARP / MELODY", "06   QUICK FX" };
// Slots fill a group in reading order, three to a line. There is a single component per parameter,
// so a parameter may turn up on several pages, as cutoff does here and on DESIGN, but should stand
// once within a page: a second slot would just move the same component away from the first.
const Groups groups = indicesOf({ {
    { "waveBank", "waveSet", "osc2", "mix", "detune", "unison" },
    { "filterSelect", "cutoff", "resonance", "filterEnv", "drive", "comb" },
    { "attack", "decay", "sustain", "release", "sub", "noise" },
    { "filterEnvMode", "filterAttack", "filterDecay", "filterSustain", "filterRelease", "glide" },
    { "arp", "arpRate", "arpOctaves", "arpGate", "arpLatch", "accent" },
    { "delay", "space", "chorus", "stereoWidth", "lfoRate", "lfoDepth" },
} });

const Titles movementTitles { "01   ARP / CLOCK / LATCH", "02   TWO LFO ROUTES", "03   ACCENT / SLIDE SEQUENCE",
                              "04   ECHO / AMBIENCE", "05   STEREO / COMB COLOR", "06   VOICE / ENVELOPE" };
const Groups movementGroups = indicesOf({ {
    { "arp", "arpRate", "arpOctaves", "arpGate", "arpLatch", nullptr },
    { "lfoTarget", "lfo2Depth", "lfo2Target", "lfo2Shape", "lfo2Sync", "lfo2SyncRate" },
    { "sequenceMode", "arpPattern", "glide", "accent", "pitchEnv", "pitchDecay" },
    { "delayFeedback", "delay", "space", nullptr, nullptr, nullptr },
    { "comb", "chorus", "stereoWidth", "detune", "sub", nullptr },
    { "lfo2Rate", "decay", "release", "osc2", "unison", "lfoRate" },
} });

const Titles designTitles { "01   OSCILLATOR DESIGN", "02   FILTER DESIGN", "03   LFO 1 / RATE",
                            "04   LFO 2 / CLOCK", "05   EFFECTS RACK", "06   ENVELOPE / PITCH" };
const Groups designGroups = indicesOf({ {
    { "morph", "detune", "waveBank", "wavePosition", "waveSet", "unison" },
    { "filterSelect", "cutoff", "resonance", "filterEnv", "drive", "filterMode" },
    { "lfoTarget", "lfoRate", "lfoDepth", "lfoShape", "lfoSync", "lfo2Rate" },
    { "lfo2Depth", "lfo2Target", "lfo2Shape", "lfo2Sync", "lfo2SyncRate", "stereoWidth" },
    { "delay", "space", "chorus", "delayFeedback", "comb", "noise" },
    { "attack", "decay", "sustain", "release", "pitchEnv", "pitchDecay" },
} });

const Titles modTitles { "01   FILTER ENVELOPE", "02   LFO 1 / LEGACY ROUTE", "03   LFO 1 / PARALLEL ROUTES",
                         "04   LFO 2 / LEGACY ROUTE", "05   LFO 2 / PARALLEL ROUTES", "06   ROUTING GUIDE" };
// The sixth group has no slots because the routing guide is drawn in its panel. That text spans x
// 770 to 1070 and y 524 to 666, inside the panel's 752 to 1096 and 482 to 692, so a slot added
// here would land on the text.
const Groups modGroups = indicesOf({ {
    { "filterEnvMode", "filterAttack", "filterDecay", "filterSustain", "filterRelease", "filterEnv" },
    { "lfoRate", "lfoDepth", "lfoShape", "lfoSync", "lfoTarget", nullptr },
    { "lfo1Filter", "lfo1Pitch", "lfo1Morph", "lfo1Amp", "lfo1Pan", "lfo1FM" },
    { "lfo2Rate", "lfo2Depth", "lfo2Target", "lfo2Shape", "lfo2Sync", "lfo2SyncRate" },
    { "lfo2Filter", "lfo2Pitch", "lfo2Morph", "lfo2Amp", "lfo2Pan", "lfo2FM" },
    { nullptr, nullptr, nullptr, nullptr, nullptr, nullptr },
} });

const Titles fxTitles { "01   DRIVE / COMB", "02   STEREO ECHO", "03   ROOM / DIFFUSION",
                        "04   CHORUS / WIDTH", "05   STEREO PHASER", "06   OUTPUT TONE" };
const Groups fxGroups = indicesOf({ {
    { "drive", "driveMode", "comb", nullptr, nullptr, nullptr },
    { "delay", "delayFeedback", "delaySync", "delayDivision", "delayMs", "delayDamp" },
    { "space", "roomDecay", "roomDamp", "roomMode", "roomSize", nullptr },
    { "chorus", "chorusRate", "chorusDepth", "stereoWidth", nullptr, nullptr },
    { "phaserMix", "phaserRate", "phaserDepth", nullptr, nullptr, nullptr },
    { "fxLowCut", "fxHighCut", nullptr, nullptr, nullptr, nullptr },
} });

const char* const routeTip = "Independent bipolar route: 0 off, negative reverses phase. Adds to the legacy "
                             "depth/target; several destinations can run together.";

// One help text for one parameter. The constructor gives it to whichever control the parameter
// has, both as a tooltip and as the description that screen readers use.
struct Tip
{
    const char* id;
    const char* text;
};

// The order is free, since an entry is looked up by ID, and a parameter without an entry just has
// no help text. An ID must name a real parameter, because the constructor uses the index it gets
// without a check.
const Tip parameterTips[] {
    { "lfoRate", "Host sync: 0=4 beats, 1=2 beats, 2=1 beat, 3=1/2 beat, 4=1/4 beat. Free mode: Hz." },
    { "filterSelect", "LP, HP or BP with 12/24 dB stages. Legacy uses the original filter setting to preserve old patches." },
    { "stereoWidth", "0 = mono, 1 = original stereo, 1.5 = wider. Applied to the complete effects output." },
    { "lfo2Rate", "LFO 2 free-running Hz; ignored when LFO 2 clock is Host sync." },
    { "wavePosition", "Scan six frames in the selected spectral family. LFO Morph routes scan the wavetable when Wave bank is Spectral." },
    { "filterEnvMode", "Decay keeps the original amplitude-decay-driven filter sweep. ADSR enables the four independent filter envelope controls." },
    { "lfo1Filter", routeTip }, { "lfo1Pitch", routeTip }, { "lfo1Morph", routeTip }, { "lfo1Amp", routeTip },
    { "lfo1Pan", routeTip },    { "lfo1FM", routeTip },    { "lfo2Filter", routeTip }, { "lfo2Pitch", routeTip },
    { "lfo2Morph", routeTip },  { "lfo2Amp", routeTip },   { "lfo2Pan", routeTip },    { "lfo2FM", routeTip },
    { "morph", "Classic wave shape: 0 = sine, 0.5 = square, 1 = saw, blended in between." },
    { "mix", "Balance between oscillator 1 and oscillator 2. With Osc 2 on FM: the FM amount." },
    { "detune", "Spread of the unison copies and the second oscillator. 0 = in tune." },
    { "sub", "Level of the sub oscillator one octave below the note." },
    { "noise", "White noise mixed into the oscillators." },
    { "cutoff", "Filter cutoff in Hz. The envelope, LFO routes, accents and TONE move it from here." },
    { "resonance", "Filter emphasis at the cutoff. High values ring and squelch." },
    { "filterEnv", "Filter envelope amount in octaves: 0 off, negative sweeps the cutoff down." },
    { "attack", "Amplitude envelope: time to full level, in seconds." },
    { "decay", "Amplitude envelope: time from full level down to the sustain level, in seconds." },
    { "sustain", "Amplitude envelope: level held while the key is down." },
    { "release", "Amplitude envelope: fade after the key is released, in seconds." },
    { "lfoDepth", "How far LFO 1 moves its legacy target. 0 = off." },
    { "drive", "Saturation after the filter. Drive shape picks its curve." },
    { "delay", "Echo level mixed into the output." },
    { "space", "Room level mixed into the output." },
    { "gain", "Master output level of the whole synth." },
    { "arpGate", "Arp and sequence note length as a share of each step." },
    { "osc2", "Second oscillator: Dual plays with the first, Octave one octave up, Fifth a fifth up, FM modulates it." },
    { "unison", "Single voice, or Triple: three detuned copies per note." },
    { "lfoShape", "LFO 1 wave: sine, triangle or stepped sample and hold." },
    { "lfoSync", "Free Hz runs LFO 1 at its own rate. Host sync locks it to the host's beat." },
    { "arp", "Arpeggiator off, or playing the held keys up, or up and down." },
    { "arpRate", "Arp and sequence step length in beats." },
    { "arpOctaves", "How many octaves the arp climbs through." },
    { "pitchEnv", "Zap: the note starts this many semitones away and falls back. 0 = off, negative rises from below." },
    { "pitchDecay", "How fast the zap returns to the note's pitch, in seconds." },
    { "lfoTarget", "What LFO 1's legacy depth moves." },
    { "lfo2Depth", "How far LFO 2 moves its legacy target. 0 = off." },
    { "lfo2Target", "What LFO 2's legacy depth moves." },
    { "glide", "Slide time between notes, in seconds. 0 = no glide." },
    { "accent", "Accented sequence steps open the filter by up to 2 octaves." },
    { "arpPattern", "Which of the eight factory sequences the sequence engine plays." },
    { "filterMode", "The legacy filter's response. Used while Filter is Legacy." },
    { "comb", "Short comb delay per voice: adds a metallic, hollow color. 0 = off." },
    { "chorus", "Stereo chorus level." },
    { "delayFeedback", "How much of each echo feeds the next one." },
    { "lfo2Shape", "LFO 2 wave: sine, triangle or stepped sample and hold." },
    { "sequenceMode", "Off, or play a factory sequence (Acid or Melody) from the lowest held key." },
    { "lfo2Sync", "Free Hz runs LFO 2 at LFO 2 Hz. Host sync locks it to the host's beat." },
    { "lfo2SyncRate", "LFO 2 cycle length while its clock is Host sync." },
    { "macroTone", "TONE macro: opens the filter by up to 2.5 octaves." },
    { "macroMotion", "MOTION macro: adds depth to both LFOs' legacy routes." },
    { "macroSpace", "SPACE macro: adds chorus, echo and room." },
    { "macroBite", "BITE macro: adds drive and FM bite." },
    { "waveBank", "Classic morphs sine, square and saw. Spectral scans a wavetable family." },
    { "waveSet", "The spectral wavetable family scanned by WT position." },
    { "filterAttack", "Filter ADSR: time to full sweep, in seconds." },
    { "filterDecay", "Filter ADSR: time down to the filter sustain level, in seconds." },
    { "filterSustain", "Filter ADSR: sweep level held while the key is down." },
    { "filterRelease", "Filter ADSR: sweep fade after the key is released, in seconds." },
    { "arpLatch", "On keeps the arp playing after the keys are released." },
    { "driveMode", "Drive curve: soft clip, hard clip or wave folding." },
    { "delaySync", "Free ms sets the echo time by Delay ms. Host sync uses Delay division." },
    { "delayDivision", "Echo time in beats while the delay clock is Host sync." },
    { "delayMs", "Echo time in milliseconds while the delay clock is Free ms." },
    { "delayDamp", "Softens the high end of each repeat." },
    { "chorusRate", "Chorus sweep speed in Hz." },
    { "chorusDepth", "Chorus sweep width." },
    { "roomDecay", "How long the room rings." },
    { "roomDamp", "Softens the room's high end." },
    { "roomMode", "Cave keeps distinct early echoes. Diffuse smears them into a smooth tail." },
    { "roomSize", "Size of the room." },
    { "phaserMix", "Stereo phaser level. 0 = off." },
    { "phaserRate", "Phaser sweep speed in Hz." },
    { "phaserDepth", "Phaser sweep width." },
    { "fxLowCut", "Removes lows below this frequency from the whole output, in Hz." },
    { "fxHighCut", "Removes highs above this frequency from the whole output, in Hz." },
};

// Names a button by pointer to member, so the table can be written before an editor exists; the
// constructor applies it to its own buttons.
struct ButtonTip
{
    juce::TextButton KorvaneEditor::*button;
    const char* text;
};

const ButtonTip buttonTips[] {
    { &KorvaneEditor::panicButton, "Stops every note and resets the voices and effects." },
    { &KorvaneEditor::saveButton, "Save the current sound as a .kvpatch file." },
    { &KorvaneEditor::loadButton, "Load a sound from a .kvpatch file." },
    { &KorvaneEditor::soundButton, "The main controls of the sound." },
    { &KorvaneEditor::motionButton, "Arp, sequences, LFO 2 and the echo." },
    { &KorvaneEditor::designButton, "Oscillator, filter and LFO design." },
    { &KorvaneEditor::modButton, "Filter envelope and every LFO route." },
    { &KorvaneEditor::effectsButton, "Drive, echo, room, chorus, phaser and output tone." },
    { &KorvaneEditor::melodyButton, "Generate and edit a melody that plays through the arp." },
    { &KorvaneEditor::browserButton, "Search, filter and mark the factory sounds and your own." },
};

const char* const waveTip = "Drag/click to scan the wave. Right click: select wavetable family.";
const char* const melodyTip = "ON plays the Melody Lab grid through the shared arp. OFF plays normal MIDI keys. "
                              "Edit notes in MELODY LAB.";

const char* const routingGuide = "Filter ADSR and its mode are on SOUND too. Select ADSR to use independent times.\n\n"
                                 "Parallel routes are independent of the legacy depth.\n0 = off   /   negative = inverted\n\n"
                                 "Filter, pitch, wave, amp, pan and FM can all move together.";

// Left to right order of the strip above the keyboard. These four and gain stand in no page table:
// resized places them by hand whatever the page. Their sliders are used without a null check, so
// each ID must belong to a parameter shown as a slider rather than a box.
constexpr const char* macroIds[4] = { "macroTone", "macroMotion", "macroSpace", "macroBite" };
using kvui::windowSize::percents;

using Page = KorvaneEditor::Page;

// What a page shows. The five sound pages have titled groups under the three previews; MELODY LAB and
// BROWSER fill the middle with their own panel.
struct PageRow
{
    // Must equal the row's position in pageTable, because rowOf uses it as the array index.
    Page page;
    juce::TextButton KorvaneEditor::*button;
    // Shown on the button and, read back through getButtonText, also the name a screen reader
    // announces.
    const char* caption;
    const Titles* titles; // null on the two panel pages
    // Null on the panel pages as well, and that null is the test for them: isSoundPage, the wave
    // editor's visibility, the slot layout and the tab order go by it.
    const Groups* groups;
    bool filterPreview;   // the third preview shows the filter envelope, else the amplitude envelope
    bool melodyToggle;    // "MELODY ON" in the fifth group's title row
    bool routingGuide;
};

// In the order of the page buttons, left to right, and of Page.
constexpr PageRow pageTable[] {
    { Page::sound, &KorvaneEditor::soundButton, "SOUND", &titles, &groups, true, true, false },
    { Page::motion, &KorvaneEditor::motionButton, "ARP / MOTION", &movementTitles, &movementGroups, false, false, false },
    { Page::design, &KorvaneEditor::designButton, "DESIGN", &designTitles, &designGroups, false, false, false },
    { Page::mod, &KorvaneEditor::modButton, "MOD / ENV", &modTitles, &modGroups, true, false, true },
    { Page::effects, &KorvaneEditor::effectsButton, "EFFECTS", &fxTitles, &fxGroups, false, false, false },
    { Page::melody, &KorvaneEditor::melodyButton, "MELODY LAB", nullptr, nullptr, false, false, false },
    { Page::browser, &KorvaneEditor::browserButton, "BROWSER", nullptr, nullptr, false, false, false },
};

// Evaluated by the compiler, so a row out of place or a table without exactly seven rows stops the
// build instead of showing the wrong page. The count has to be changed by hand when a page is
// added.
constexpr bool inPageOrder()
{
    for (std::size_t k = 0; k < std::size(pageTable); ++k)
        if (static_cast<std::size_t>(pageTable[k].page) != k)
            return false;
    return std::size(pageTable) == 7;
}
static_assert(inPageOrder());

// A plain lookup by the page's number, with no search and no range check; the assertion above is
// what makes row and page agree.
const PageRow& rowOf(Page page)
{
    return pageTable[static_cast<std::size_t>(page)];
}

int index(const char* id) { return kv::paramIndex(id); }
} // namespace

// The order matters. The child controls are made first, then listed for scaling, and after that
// the window gets its real size, because resized touches nearly all of them. Showing the first
// page and running one tick by hand fill the window in before the frame callback is attached.
KorvaneEditor::KorvaneEditor(KorvaneProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner), presetBar(owner),
      keyboard(owner.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setLookAndFeel(&look);
    // A provisional size. The wave editor does not exist yet, so resized returns at once; the real
    // size is chosen near the end of the constructor.
    setSize(canvasWidth, canvasHeight);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus(true); // a click on the canvas keeps the keys in the window
    setTitle("Korvane");

    // Item ids start at 1 because a ComboBox uses 0 for nothing selected. Id 1 is the fit to the
    // screen, and ids 2 to 7 stand for percents[0] to percents[5].
    sizeBox.addItem("SIZE / FIT SCREEN", 1);
    for (int k = 0; k < 6; ++k)
        sizeBox.addItem("SIZE / " + juce::String(percents[k]) + "%", k + 2);

    // Ids 1 and 2 map to quality 0 and 1. Id 3 is not a quality but a switch kept apart from this
    // instance. Picking it leaves the box on row 3 with its old wording, so showQuality rebuilds
    // the rows and puts the selection back on the instance's own quality.
    qualityBox.onChange = [this] {
        const int id = qualityBox.getSelectedId();
        if (id == 1 || id == 2)
            processor.setQuality(id - 1);
        else if (id == 3)
            QualityChoice::setNewInstancesStartHigh(!QualityChoice::newInstancesStartHigh());
        showQuality();
    };
    showQuality();

    logo = juce::ImageCache::getFromMemory(BrandData::Logo_png, BrandData::Logo_pngSize);
    if (logo.isValid())
    {
        const juce::Image::BitmapData pixels(logo, juce::Image::BitmapData::readOnly);
        // Finds the smallest rectangle that holds each pixel with some alpha, so transparent
        // margins do not shrink the logo when it is fitted. The right and bottom edges are kept
        // one past the last pixel: columns 10 to 19 give x0 = 10, x1 = 20 and a width of 10. A
        // fully transparent image ends with a negative width, and paintLogo then draws nothing.
        int x0 = logo.getWidth(), y0 = logo.getHeight(), x1 = 0, y1 = 0;
        for (int y = 0; y < logo.getHeight(); ++y)
            for (int x = 0; x < logo.getWidth(); ++x)
                if (pixels.getPixelColour(x, y).getAlpha() != 0)
                {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
        logoArea = { x0, y0, x1 - x0, y1 - y0 };
    }

    sizeBox.onChange = [this] {
        const int id = sizeBox.getSelectedId();
        if (id == 1)
        {
            fitScreen();
            // Stores the scale the fit arrived at, since a fit has no percentage of its own.
            scaleMemory.remember(canvasScale());
        }
        else if (id >= 2 && id <= 7)
        {
            setWindowPercent(percents[id - 2]);
            // Stores the percentage asked for, not the size reached. setWindowPercent may have
            // reduced it for this display, and a later window, fitted again to its own display,
            // can still come up at the full choice.
            scaleMemory.remember(percents[id - 2] / 100.0);
        }
    };
    panicButton.onClick = [this] { processor.panic(); };
    for (const auto& row : pageTable)
    {
        auto& button = this->*row.button;
        button.setButtonText(row.caption);
        button.onClick = [this, shown = row.page] { showPage(shown); };
    }
    saveButton.onClick = [this] { choosePatch(true); };
    loadButton.onClick = [this] { choosePatch(false); };

    addAndMakeVisible(sizeBox);
    addAndMakeVisible(qualityBox);
    presetBar.addTo(*this);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &panicButton, &keyboard, &soundButton,
             &motionButton, &designButton, &modButton, &effectsButton, &melodyButton, &browserButton, &saveButton,
             &loadButton, &statusLabel })
        addAndMakeVisible(c);
    melodyPanel = std::make_unique<MelodyPanel>(processor);
    browser = std::make_unique<PresetBrowser>(processor);
    browser->loadPatch = [this](const juce::File& file) { return loadPatch(file); };
    // The bar borrows the browser's library by pointer, so the browser has to live for as long as
    // the bar uses it.
    presetBar.library = &browser->library;
    presetBar.loadUserSound = [this](const juce::File& file) { return loadPatch(file); };
    // Has to be in place before the background read below starts, or a quick read could end
    // without the bar being told.
    browser->onLibraryRead = [this] { presetBar.libraryRead(); };
    browser->readLibraryInBackground();
    // The two panels are added hidden; resized shows each on its own page.
    addChildComponent(*melodyPanel);
    addChildComponent(*browser);
    statusLabel.setColour(juce::Label::textColourId, muted);
    statusLabel.setFont(juce::Font(13.0f)); // as large as the pages' own status texts
    statusLabel.setBorderSize({});
    browser->onLoadedRenamed = [this](const juce::String& status) { showStatus(status); };
    // The second argument includes the children, so mouseDown and mouseMove also hear of the
    // pointer while it is over a control. The tooltip window's coming and going depends on that
    // too.
    addMouseListener(this, true); // any click ends a failure's message

    keyboard.setAvailableRange(24, 96);
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, whiteKey);
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, bg);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, keyDown);
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, keyHover);

    // Makes one label and exactly one control for each parameter: a box if it is a choice,
    // otherwise a slider. The other pointer at that index stays null, and the rest of the editor
    // tells the two kinds apart by that null. Labels, sliders and boxes all share the index of
    // kv::specs.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        const auto& row = kv::specs[i];
        auto& label = labels[i];
        label.setText(row.name, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setColour(juce::Label::textColourId, muted);
        label.setFont(juce::Font(13.0f));
        addAndMakeVisible(label);
        if (kv::isChoice(row))
        {
            auto box = std::make_unique<kvui::NamedComboBox>();
            auto names = juce::StringArray::fromTokens(row.choices, "|", "");
            // The short name fits the box; renaming an item later would leave the attached text stale.
            if (std::string_view(row.id) == "filterEnvMode")
                names.set(0, "Decay");
            // The items have to be present before the attachment is made below, since it selects
            // the one for the parameter's current value at once.
            for (int k = 0; k < names.size(); ++k)
                box->addItem(names[k], k + 1);
            box->setTitle(row.name);
            box->onChoiceStart = [&p = processor, i] { p.beginEdit(static_cast<int>(i)); };
            box->onChoiceEnd = [&p = processor] { p.endEdit(); };
            box->onMenu = [this, i] { showParameterMenu(static_cast<int>(i)); };
            addAndMakeVisible(*box);
            boxAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
                processor.parameters, row.id, *box));
            boxes[i] = std::move(box);
        }
        else
        {
            auto slider = std::make_unique<kvui::ReadableSlider>();
            slider->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
            slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 18);
            slider->decimals = kv::textDecimals(row);
            slider->paramRow = &row;
            // Every change a user makes (drag, wheel, typed text, reset) comes between these two.
            slider->onDragStart = [&p = processor, i, s = slider.get()] { p.beginEdit(static_cast<int>(i), s->wheeling); };
            slider->onDragEnd = [&p = processor] { p.endEdit(); };
            slider->onMenu = [this, i] { showParameterMenu(static_cast<int>(i)); };
            slider->setTitle(row.name);
            slider->setWantsKeyboardFocus(true);
            addAndMakeVisible(*slider);
            sliderAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                processor.parameters, row.id, *slider));
            // Has to follow the attachment, whose constructor sets a reset value with JUCE's
            // default modifier. This call keeps the double click and makes a single click with the
            // command key (Ctrl outside macOS) reset as well, in place of Alt.
            slider->setDoubleClickReturnValue(true, row.defaultValue, juce::ModifierKeys::commandModifier);
            slider->updateText();
            sliders[i] = std::move(slider);
        }
    }

    for (const auto& tip : parameterTips)
    {
        const auto i = static_cast<std::size_t>(index(tip.id));
        if (sliders[i] != nullptr)
        {
            sliders[i]->setTooltip(tip.text);
            sliders[i]->setDescription(tip.text);
        }
        if (boxes[i] != nullptr)
        {
            boxes[i]->setTooltip(tip.text);
            boxes[i]->setDescription(tip.text);
        }
    }
    for (const auto& tip : buttonTips)
        (this->*tip.button).setTooltip(tip.text);
    sizeBox.setTooltip("Window size. FIT SCREEN picks the largest size that fits this display.");
    qualityBox.setTooltip("Sound quality of this instance. HIGH keeps every pitch free of aliasing and a stolen voice "
                          "free of clicks, and costs several times STANDARD's processor time while notes play.");
    keyboard.setTooltip("Click to play. Computer keys A to ; play too; Z and X shift their octave.");
    // Runs after the parameter loop, which gave these sliders the rotary style like the others;
    // here they become flat bars with the number on the right.
    for (const char* id : macroIds)
    {
        auto& slider = *sliders[static_cast<std::size_t>(index(id))];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 44, 20);
        slider.setColour(juce::Slider::thumbColourId, accent);
        slider.setColour(juce::Slider::trackColourId, accent.darker(0.5f));
    }
    // Replaces the name taken from kv::specs on the label alone. The slider's title for screen
    // readers stays the parameter's own name.
    labels[static_cast<std::size_t>(index("delay"))].setText("Echo mix", juce::dontSendNotification);
    labels[static_cast<std::size_t>(index("space"))].setText("Room mix", juce::dontSendNotification);
    auto& gainLabel = labels[static_cast<std::size_t>(index("gain"))];
    gainLabel.setText("MASTER OUTPUT", juce::dontSendNotification);
    gainLabel.setColour(juce::Label::textColourId, accent);
    sliders[static_cast<std::size_t>(index("gain"))]->setTextBoxStyle(juce::Slider::TextBoxRight, false, 58, 22);

    waveEditor = std::make_unique<kvui::WaveEditor>();
    waveEditor->setTooltip(waveTip);
    waveEditor->setTitle("Wave editor");
    waveEditor->setDescription(waveTip);
    // Picks the parameter once, when the drag starts, and holds on to it. If the wave bank changed
    // in mid drag, through automation for instance, a fresh lookup would move one parameter while
    // the host had been told of a gesture on the other.
    waveEditor->onGestureStart = [this] {
        waveParameter = processor.parameters.getParameter(raw("waveBank") > 0.0f ? "wavePosition" : "morph");
        processor.beginEdit(waveParameter->getParameterIndex());
        waveParameter->beginChangeGesture();
    };
    waveEditor->onScan = [this](float position) { editWaveAt(position); };
    // A gesture that was begun must be ended once, on the same parameter. Clearing waveParameter
    // marks it as closed, so neither a second call nor the destructor ends it again.
    waveEditor->onGestureEnd = [this] {
        if (waveParameter != nullptr)
        {
            waveParameter->endChangeGesture();
            processor.endEdit();
        }
        waveParameter = nullptr;
    };
    waveEditor->onMenu = [this] { showWaveMenu(); };
    addAndMakeVisible(*waveEditor);
    melodyToggle.setTooltip(melodyTip);
    melodyToggle.setDescription(melodyTip);
    melodyToggle.onClick = [this] {
        processor.setMelodyPlaying(melodyToggle.getToggleState());
    };
    addAndMakeVisible(melodyToggle);

    // Screen readers announce the captions; the two pickers and the keyboard get names of their own.
    for (juce::Button* b : std::initializer_list<juce::Button*> {
             &modButton, &effectsButton, &panicButton, &soundButton, &motionButton,
             &designButton, &melodyButton, &browserButton, &saveButton, &loadButton, &melodyToggle })
        b->setTitle(b->getButtonText());
    sizeBox.setTitle("Window size");
    qualityBox.setTitle("Quality");
    keyboard.setTitle("Keyboard");
    statusLabel.setTitle("Status");

    // The list that resized scales. A child missing from it would be laid out in canvas units but
    // drawn unscaled, so it would sit in the wrong place at sizes other than 100%. The pointers
    // are borrowed; the components themselves belong to the editor's members.
    components = { &melodyToggle, &modButton, &effectsButton, waveEditor.get(), &sizeBox, &qualityBox, presetBar.controls(0),
                   presetBar.controls(2), presetBar.controls(1), presetBar.controls(3), &panicButton, &keyboard, &soundButton,
                   &motionButton, &designButton, &melodyButton, &browserButton, &saveButton, &loadButton,
                   &statusLabel, melodyPanel.get(), browser.get() };
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        components.push_back(&labels[i]);
        if (sliders[i] != nullptr)
            components.push_back(sliders[i].get());
        if (boxes[i] != nullptr)
            components.push_back(boxes[i].get());
    }
    // The lambda finds a parameter's control by the usual rule, the slider if there is one and the
    // box if not. The marks are added after the other controls, so they lie above them, and
    // resized gives them the whole canvas.
    controllerMarks = std::make_unique<kvui::ControllerMarks>(processor, [this](int i) -> juce::Component* {
        const auto k = static_cast<std::size_t>(i);
        return sliders[k] != nullptr ? static_cast<juce::Component*>(sliders[k].get()) : boxes[k].get();
    });
    addAndMakeVisible(*controllerMarks);
    components.push_back(controllerMarks.get());
    // When parameterMenuLauncher is set, the finished menu is handed to it instead of being shown;
    // showParameterMenu follows the same rule.
    keyboard.onMenu = [this] {
        auto menu = controllerMarks->mapMenu();
        if (parameterMenuLauncher)
            parameterMenuLauncher(menu, keyboard);
        else
            menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&keyboard));
    };

    // The window keeps its picture: a control that changes repaints its own place, and the refresh
    // repaints the places that move by themselves (the meter and the previews).
    setBufferedToImage(true);
    setOpaque(true);

    // Both limits have the canvas ratio: 616 / 1120 and 484 / 880 are 0.55, 1680 / 1120 and 1320 /
    // 880 are 1.5, so the window runs from 55% to 150%. Limits of another shape would clash with
    // the fixed ratio at the ends.
    constrainer.setSizeLimits(616, 484, 1680, 1320);
    constrainer.setFixedAspectRatio(static_cast<double>(canvasWidth) / canvasHeight);
    // A callback rather than a number, because the room changes when the window is moved.
    constrainer.room = [this] { return roomOnScreen(); };
    setConstrainer(&constrainer);
    setResizable(true, true);
    // Sets the size now that the controls exist. If the scale comes out at 100% the size equals
    // the provisional one and JUCE does not call resized, but showPage below calls it by hand, so
    // the first layout is done either way.
    if (!openAtRememberedScale())
        openAtFirstSize();

    showPage(Page::sound);
    presetBar.refresh();
    timerCallback();
    frames = juce::VBlankAttachment(this, [this] { onFrame(); });
    // Stands in when display frames stay away. It acts if nothing has ticked for more than 200 ms,
    // which also satisfies the 40 ms test in tickIfDue.
    fallbackTick.callback = [this] {
        if (juce::Time::getMillisecondCounter() - lastTick > 200)
            tickIfDue();
    };
    fallbackTick.startTimer(fallbackMs);
}

// Runs on each display frame. Controller input is delivered every time, while the heavier refresh
// goes through tickIfDue and happens on some of the frames.
void KorvaneEditor::onFrame()
{
    // Each frame puts the stand-in off again, so it never fires while frames come: a timer of its own
    // would wake the process between frames.
    fallbackTick.startTimer(fallbackMs);
    processor.deliverControllersOnFrame();
    tickIfDue();
}

// Limits the refresh to one per 40 ms, whichever source asks. At 60 frames a second, frames come
// about 16.7 ms apart: the second, at 33 ms, is too early and the third, at 50 ms, runs, which
// gives about 20 refreshes a second.
void KorvaneEditor::tickIfDue()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastTick < 40)
        return;
    // Stamped before the work, so the time spent in timerCallback counts towards the next 40 ms.
    lastTick = now;
    timerCallback();
}

KorvaneEditor::~KorvaneEditor()
{
    if (waveParameter != nullptr)
    {
        waveParameter->endChangeGesture();
        processor.endEdit();
    }
    waveParameter = nullptr;
    fallbackTick.stopTimer();
    setLookAndFeel(nullptr);
}

// Gives the parameter's value in its own units, not the 0 to 1 form that hosts use. A choice reads
// as its index, so a test such as > 0.5 tells index 0 from index 1. The id has to exist in the
// tree, since the pointer is used without a check.
float KorvaneEditor::raw(const char* id) const
{
    return processor.parameters.getRawParameterValue(id)->load();
}

// True on the five pages with groups. liveView, repaintLiveAreas and paint use it to leave the
// previews out on MELODY LAB and BROWSER.
bool KorvaneEditor::isSoundPage() const noexcept
{
    return rowOf(currentPage).groups != nullptr;
}

// The smaller of the two ratios, so the whole canvas fits even if the window has another shape:
// 1120 by 660 gives min(0.75, 1.0) = 0.75 and leaves space on the right.
float KorvaneEditor::canvasScale() const noexcept
{
    return std::min(static_cast<float>(getHeight()) / canvasHeight, static_cast<float>(getWidth()) / canvasWidth);
}

// Picks the display by the editor's own screen area. The result can be null, so a caller needs a
// fallback size or scale.
const juce::Displays::Display* KorvaneEditor::display() const
{
    return juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
}

void KorvaneEditor::fitScreen()
{
    const auto* shown = display();
    if (shown == nullptr)
    {
        // With no display to measure, falls back to 75%: 840 / 1120 and 660 / 880 are both 0.75,
        // the scale openAtFirstSize uses in the same case.
        setSize(840, 660);
        return;
    }
    const double s = kvui::windowSize::fitScale(shown->userArea);
    setSize(juce::roundToInt(canvasWidth * s), juce::roundToInt(canvasHeight * s));
    keepWindowOnScreen();
}

// Used when no scale was remembered. The result is not stored either, so later windows work it out
// afresh until the user picks or drags a size.
void KorvaneEditor::openAtFirstSize()
{
    const auto* shown = display();
    const double s = shown == nullptr ? 0.75 : kvui::windowSize::firstScale(shown->userArea);
    setSize(juce::roundToInt(canvasWidth * s), juce::roundToInt(canvasHeight * s));
    keepWindowOnScreen();
}

// Takes a percentage of the canvas and reduces it if the display is too small. 125 asks for 1400
// by 1100.
void KorvaneEditor::setWindowPercent(int percent)
{
    const double s = scaleThatFits(percent / 100.0);
    setSize(juce::roundToInt(canvasWidth * s), juce::roundToInt(canvasHeight * s));
    keepWindowOnScreen();
}

// Fits a wanted scale to the present display; with no display known the wish is passed through as
// it is.
double KorvaneEditor::scaleThatFits(double scale) const
{
    const auto* shown = display();
    return shown == nullptr ? scale : kvui::windowSize::scaleThatFits(scale, shown->userArea);
}

// The room the standalone's window has from where it stands to the display's far edges; none in a
// host, whose window is the host's.
juce::Point<int> KorvaneEditor::roomOnScreen() const
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return {};
    const auto* window = getTopLevelComponent();
    // Until a window holds it, the editor is its own top level component, and then there is no
    // window edge to measure from.
    if (window == this || !window->isOnDesktop())
        return {};
    const auto bounds = window->getScreenBounds();
    const auto* shown = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
    if (shown == nullptr)
        return {};
    const auto area = shown->userArea;
    // The free space beyond the window's edge plus the editor's present size, that is, the largest
    // size it can grow to in place. With the usable area ending at 1920, the window at 1500 and an
    // editor 840 wide, the width is 1920 - 1500 + 840 = 1260. Measuring from the window's edge
    // takes its border into account.
    return { area.getRight() - bounds.getRight() + getWidth(), area.getBottom() - bounds.getBottom() + getHeight() };
}

// The standalone's window is ours to move; a host's window is the host's.
void KorvaneEditor::keepWindowOnScreen()
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    // Put off until the current work is done, because in the constructor no window holds the
    // editor yet. The editor can be deleted before the message arrives, so it is held through a
    // SafePointer.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<KorvaneEditor>(this)] {
        if (safe == nullptr)
            return;
        auto* window = safe->getTopLevelComponent();
        if (window == safe.getComponent() || !window->isOnDesktop())
            return;
        const auto bounds = window->getScreenBounds();
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds))
        {
            // Only the position is used. On an area from 0 to 1920, a window from 1300 to 2140
            // moves to 1080. For a window larger than the area constrainedWithin also shrinks the
            // rectangle, and that size is ignored.
            const auto inside = bounds.constrainedWithin(display->userArea);
            if (inside.getPosition() != bounds.getPosition())
                window->setTopLeftPosition(inside.getPosition());
        }
    });
}

// Returns false when nothing was stored, and the constructor then picks a first size. The stored
// scale is fitted to the present display but not written back, so opening once on a small screen
// does not lose a larger choice.
bool KorvaneEditor::openAtRememberedScale()
{
    const auto scale = WindowScaleMemory::remembered();
    if (!scale)
        return false;
    const double shown = scaleThatFits(*scale);
    setSize(juce::roundToInt(canvasWidth * shown), juce::roundToInt(canvasHeight * shown));
    keepWindowOnScreen();
    return true;
}

// The box shows the instance's quality; its third row turns the choice for new instances on or off.
void KorvaneEditor::showQuality()
{
    // Built again each time because the wording of the third row carries its state. The steps are
    // silent: a notification from here would run onChange, which calls this method again.
    qualityBox.clear(juce::dontSendNotification);
    qualityBox.addItem("QUALITY / STANDARD", 1);
    qualityBox.addItem("QUALITY / HIGH", 2);
    qualityBox.addSeparator();
    qualityBox.addItem(QualityChoice::newInstancesStartHigh() ? "New instances start in HIGH: on"
                                                              : "New instances start in HIGH: off",
                       3);
    qualityBox.setSelectedId(processor.quality() == 1 ? 2 : 1, juce::dontSendNotification);
}

// Places the controls in canvas units, hides the parameter controls, shows those of the current
// page and then applies the scale. showPage also calls it with the size unchanged, so it has to
// work as a page change as well as a resize.
void KorvaneEditor::resized()
{
    if (waveEditor == nullptr)
        return; // sized during construction, before the controls exist
    const auto& shown = rowOf(currentPage);

    melodyToggle.setBounds(566, 490, 154, 25);
    melodyToggle.setVisible(shown.melodyToggle);

    sizeBox.setBounds(24, 76, 160, 24);
    qualityBox.setBounds(380, 23, 176, 24);
    saveButton.setBounds(782, 20, 145, 30);
    loadButton.setBounds(939, 20, 153, 30);
    statusLabel.setBounds(24, 139, 1072, 14);
    browser->setBounds(24, 153, 1072, 539);
    browser->setVisible(currentPage == Page::browser);
    melodyPanel->setBounds(24, 153, 1072, 539);
    melodyPanel->setVisible(currentPage == Page::melody);
    presetBar.setBounds();
    panicButton.setBounds(988, 105, 108, 34);
    // Placed by page number, 126 apart: SOUND starts at 220 and BROWSER at 220 + 6 * 126 = 976,
    // ending at 1092.
    for (const auto& row : pageTable)
        (this->*row.button).setBounds(220 + 126 * static_cast<int>(row.page), 76, 116, 24);

    // Clears the previous page first. A parameter that is absent from the new page would otherwise
    // stay where the old page put it.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        labels[i].setVisible(false);
        if (sliders[i] != nullptr)
            sliders[i]->setVisible(false);
        if (boxes[i] != nullptr)
            boxes[i]->setVisible(false);
    }

    if (const auto* table = shown.groups)
        for (int g = 0; g < 6; ++g)
            for (int n = 0; n < 6; ++n)
            {
                const int p = (*table)[static_cast<std::size_t>(g)][static_cast<std::size_t>(n)];
                if (p < 0)
                    continue;
                const auto i = static_cast<std::size_t>(p);
                // g % 3 and g / 3 are the group's column and line, n % 3 and n / 3 the slot's
                // place inside it. Group 4, slot 5 gives x = 36 + 364 + 214 = 614 and y = 296 +
                // 222 + 80 = 598. The steps of 364 and 222 are those of the panels in paintCanvas,
                // so the two have to change together.
                const int x = 36 + 364 * (g % 3) + 107 * (n % 3), y = 296 + 222 * (g / 3) + 80 * (n / 3);
                labels[i].setBounds(x, y, 104, 18);
                labels[i].setVisible(true);
                if (sliders[i] != nullptr)
                {
                    sliders[i]->setComponentID(kv::specs[i].id);
                    sliders[i]->setBounds(x + 4, y + 17, 96, 62);
                    sliders[i]->setVisible(true);
                }
                if (boxes[i] != nullptr)
                {
                    boxes[i]->setComponentID(kv::specs[i].id);
                    boxes[i]->setBounds(x + 3, y + 30, 98, 28);
                    boxes[i]->setVisible(true);
                }
            }

    // The macros and the gain were hidden with the rest above and are shown again here, whatever
    // the page. The step of 271 is that of the macro panels in paintCanvas.
    for (int k = 0; k < 4; ++k)
    {
        const auto i = static_cast<std::size_t>(index(macroIds[k]));
        labels[i].setBounds(36 + 271 * k, 724, 75, 20);
        sliders[i]->setBounds(111 + 271 * k, 717, 163, 36);
        labels[i].setVisible(true);
        sliders[i]->setVisible(true);
    }
    const auto gain = static_cast<std::size_t>(index("gain"));
    labels[gain].setBounds(582, 10, 174, 19);
    sliders[gain]->setBounds(582, 27, 174, 40);
    labels[gain].setVisible(true);
    sliders[gain]->setVisible(true);

    waveEditor->setBounds(36, 181, 320, 56);
    waveEditor->setVisible(shown.groups != nullptr);
    keyboard.setBounds(24, 779, 1072, 65);
    if (controllerMarks != nullptr)
        controllerMarks->setBounds(0, 0, canvasWidth, canvasHeight);

    // The bounds above stay in canvas units and the transform alone does the scaling, so no
    // position needs rounding for a particular window size.
    const float s = canvasScale();
    for (auto* c : components)
        c->setTransform(juce::AffineTransform::scale(s));

    // Shows the scale reached, which after a drag need not be one of the listed ones. It is set
    // silently, since a notification would run sizeBox.onChange and resize the window from within
    // its own layout.
    sizeBox.setText("SIZE / " + juce::String(juce::roundToInt(100.0f * s)) + "%", juce::dontSendNotification);
    // From here, just a drag of the corner is remembered. Sizes set by a host or by the opening
    // code also end in this method, and storing them would overwrite the user's choice.
    if (resizableCorner != nullptr && resizableCorner->isMouseButtonDown())
        scaleMemory.remember(s);

    setFocusOrder();
}

// Tab moves in layout order: header, preset bar, page buttons, the page's groups left to right and top to
// bottom (each group's slots in reading order), the macros, then the keyboard.
void KorvaneEditor::setFocusOrder()
{
    // Starts at 1 because JUCE takes 0 as having no explicit place. Controls of other pages keep
    // numbers from an earlier call, which does not matter, as the focus passes over hidden
    // components.
    int order = 1;
    const auto next = [&order](juce::Component& c) { c.setExplicitFocusOrder(order++); };
    next(*sliders[static_cast<std::size_t>(index("gain"))]);
    next(saveButton);
    next(loadButton);
    next(qualityBox);
    next(sizeBox);
    next(presetBar.categoryBox);
    next(presetBar.previousButton);
    next(presetBar.presetBox);
    next(presetBar.nextButton);
    next(panicButton);
    for (const auto& row : pageTable)
        next(this->*row.button);
    next(*melodyPanel);
    next(*browser);
    if (const auto* table = rowOf(currentPage).groups)
        for (int g = 0; g < 6; ++g)
        {
            if (g == 4)
                next(melodyToggle); // it sits in the title row of the fifth group
            for (int p : (*table)[static_cast<std::size_t>(g)])
                if (p >= 0)
                {
                    const auto i = static_cast<std::size_t>(p);
                    if (sliders[i] != nullptr)
                        next(*sliders[i]);
                    if (boxes[i] != nullptr)
                        next(*boxes[i]);
                }
        }
    for (const char* id : macroIds)
        next(*sliders[static_cast<std::size_t>(index(id))]);
    next(keyboard);
}

void KorvaneEditor::mouseDown(const juce::MouseEvent&)
{
    clearFailure();
}

// The tooltip window exists while the pointer is in use. A move stamps the time and brings the
// window back if it is gone; timerCallback drops it after 10 seconds without a move.
void KorvaneEditor::mouseMove(const juce::MouseEvent&)
{
    lastMouseMove = juce::Time::getMillisecondCounter();
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(this);
}

// Switches the page and redoes what hangs on it. A panel page is refreshed before it is shown, so
// it does not appear with old content. resized is called by hand because the window's size has not
// changed, and repaint because titles and group panels are painted rather than being components.
void KorvaneEditor::showPage(Page page)
{
    clearFailure();
    currentPage = page;
    if (page == Page::melody)
        melodyPanel->refresh();
    else if (page == Page::browser)
        browser->refresh();
    for (const auto& row : pageTable)
        (this->*row.button).setToggleState(row.page == page, juce::dontSendNotification);
    resized();
    repaint();
}

// Brings what the processor or the host may have changed into the controls. The constructor and
// keyPressed call it directly too, so it cannot count on 40 ms having passed. The quality box and
// the melody button are set silently, so that showing a state does not send it back as if the user
// had chosen it.
void KorvaneEditor::timerCallback()
{
    takeFirstFocus();
    keyboard.showKeyState();
    // A tip still up under a pointer left resting goes too: its window's timer asks for the pointer
    // eight times a second.
    if (tooltipWindow != nullptr && juce::Time::getMillisecondCounter() - lastMouseMove > 10000)
        tooltipWindow.reset();
    if (controllerMarks != nullptr)
        controllerMarks->update();
    if (currentPage == Page::melody)
        melodyPanel->tick();
    melodyToggle.setToggleState(processor.melodyIsPlaying(), juce::dontSendNotification);
    // A host's state restore may change the quality while the window is open.
    if (const int shown = processor.quality() == 1 ? 2 : 1; qualityBox.getSelectedId() != shown && !qualityBox.isPopupActive())
        qualityBox.setSelectedId(shown, juce::dontSendNotification);

    // The four filter envelope controls matter in ADSR mode alone and are greyed out otherwise.
    // Index 0 is Decay and 1 is ADSR, hence the comparison with 0.5.
    const bool adsr = raw("filterEnvMode") > 0.5f;
    for (const char* id : { "filterAttack", "filterDecay", "filterSustain", "filterRelease" })
    {
        const auto i = static_cast<std::size_t>(index(id));
        labels[i].setEnabled(adsr);
        sliders[i]->setEnabled(adsr);
    }
    // While the Melody Lab grid plays, the sequence, its mode and the latch are locked; they come
    // back on the first tick after it stops.
    const bool free = !processor.melodyIsPlaying();
    for (const char* id : { "arpPattern", "sequenceMode", "arpLatch" })
        boxes[static_cast<std::size_t>(index(id))]->setEnabled(free);

    // A clocked control and its free twin: only the one the clock mode reads is live.
    const bool echoSynced = raw("delaySync") > 0.5f, lfo2Synced = raw("lfo2Sync") > 0.5f;
    // Within a pair exactly one is live, as the two flags are opposites. The entries may be
    // sliders or boxes, so the slider pointer decides which control is set.
    for (const auto& [id, live] : { std::pair { "delayMs", !echoSynced }, std::pair { "delayDivision", echoSynced },
                                    std::pair { "lfo2Rate", !lfo2Synced }, std::pair { "lfo2SyncRate", lfo2Synced } })
    {
        const auto i = static_cast<std::size_t>(index(id));
        labels[i].setEnabled(live);
        if (sliders[i] != nullptr)
            sliders[i]->setEnabled(live);
        else
            boxes[i]->setEnabled(live);
    }
    // In Host sync LFO 1's rate knob picks a beat division by its whole part.
    auto& lfoRate = *sliders[static_cast<std::size_t>(index("lfoRate"))];
    // Acts when the mode has changed: names is filled exactly while synced, so comparing the two
    // tells whether the knob's text is out of date. The division names are borrowed from
    // lfo2SyncRate, so that parameter's choices must stay in the order LFO 1 uses.
    if (const bool synced = raw("lfoSync") > 0.5f; synced != !lfoRate.names.isEmpty())
    {
        lfoRate.names = synced ? juce::StringArray::fromTokens(kv::specs[static_cast<std::size_t>(index("lfo2SyncRate"))].choices, "|", "")
                               : juce::StringArray();
        lfoRate.updateText();
    }

    // Rises at once and falls by 14% a tick. With the output silent, a level of 1.0 needs 62 ticks
    // to drop below 0.0001, about 2.5 seconds at one tick per 40 ms.
    meterLevel = std::max(0.86f * meterLevel, processor.outputLevel());
    if (meterLevel < 1.0e-4f)
        meterLevel = 0.0f; // silence ends the fall instead of creeping through denormals

    // follow stands first so that it runs on each tick, whatever page is open; swapping the two
    // tests would stop the bar from following on the other pages.
    if (presetBar.follow() && shownPage() == Page::browser)
        browser->refresh();
    repaintLiveAreas();
}

// What the meter and the previews show, read as they will be drawn: a tick repaints only what moved.
KorvaneEditor::LiveView KorvaneEditor::liveView() const
{
    LiveView view;
    // The meter's length in whole screen pixels, so a change too small to see causes no repaint.
    // At scale 0.75 and desktop scale 1, a level of 0.5 gives 84.4, rounded to 84; 0.5005 still
    // gives 84, and 0.503 gives 85.
    view.meterPixels = juce::roundToInt(225.0f * canvasScale() * std::clamp(meterLevel, 0.0f, 1.0f)
                                        * static_cast<float>(getDesktopScaleFactor()));
    if (isSoundPage())
        view.previewInputs = PreviewStrip::read(processor.parameters);
    return view;
}

void KorvaneEditor::repaintLiveAreas()
{
    const float s = canvasScale();
    // Turns a canvas rectangle into window pixels, rounded outwards with 2 pixels to spare for
    // smoothed edges. At 0.75 the meter's 867 to 1092 becomes 650.25 to 819, then 650 to 819 and
    // finally 648 to 821.
    const auto area = [s](float x, float y, float w, float h) {
        return juce::Rectangle<float>(x, y, w, h).transformedBy(juce::AffineTransform::scale(s)).getSmallestIntegerContainer().expanded(2);
    };
    const auto view = liveView();
    if (view.meterPixels != shownLive.meterPixels)
        repaint(area(867.0f, 58.0f, 225.0f, 5.0f));
    if (isSoundPage() && view.previewInputs != shownLive.previewInputs)
        for (int box = 0; box < 3; ++box)
        {
            const auto frame = PreviewStrip::boxArea(box);
            repaint(area(frame.getX(), frame.getY(), frame.getWidth(), frame.getHeight()));
        }
    shownLive = view;
}

// The position is sent as the 0 to 1 value that hosts use, whatever range the parameter has.
// During a drag the parameter picked at its start is moved; without one the current wave bank
// decides, by the same rule as onGestureStart.
void KorvaneEditor::editWaveAt(float position)
{
    auto* parameter = waveParameter != nullptr
                          ? waveParameter
                          : processor.parameters.getParameter(raw("waveBank") > 0.0f ? "wavePosition" : "morph");
    parameter->setValueNotifyingHost(std::clamp(position, 0.0f, 1.0f));
    repaint();
}

// Takes the index of the choice, not a 0 to 1 value. It opens no edit of its own, so the caller
// has to bracket it, as waveMenuChosen does around its calls.
void KorvaneEditor::setChoiceParameter(const char* id, int choice)
{
    processor.setParameterValue(kv::indexOf(id), static_cast<float>(choice));
}

void KorvaneEditor::showWaveMenu()
{
    juce::PopupMenu menu;
    menu.addItem(1, "Classic morph");
    menu.addSeparator();
    menu.addItem(2, "Original spectral");
    menu.addItem(3, "Digital spectral");
    menu.addItem(4, "Vocal / formant");
    menu.addItem(5, "Hollow / organ");
    juce::Component::SafePointer<KorvaneEditor> safe(this);
    // showMenuAsync returns at once and the answer comes later, when the window may already be
    // closed. The SafePointer is null by then and the answer is dropped.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(waveEditor.get()), [safe](int result) {
        if (safe != nullptr)
            safe->waveMenuChosen(result);
    });
}

void KorvaneEditor::waveMenuChosen(int result)
{
    // A menu closed without a choice answers 0, which ends here before an edit is opened.
    if (result < 1 || result > 5)
        return;
    // One bracket around both writes makes bank and family a single edit. Result 4, "Vocal /
    // formant", sets waveBank to 1 and waveSet to 4 - 2 = 2, so the menu's order has to follow the
    // order of waveSet's choices.
    processor.beginEdit();
    if (result == 1)
        setChoiceParameter("waveBank", 0);
    else
    {
        setChoiceParameter("waveBank", 1);
        setChoiceParameter("waveSet", result - 2);
    }
    processor.endEdit();
    repaint();
}

namespace
{
// True while a text field has the focus, such as the box for a typed value; letters meant for it
// must not play notes.
bool typingText()
{
    return dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}
} // namespace

// Returns true for a key that was used and false to let it travel on. Escape is first offered to a
// controller assignment in progress, keys without the command key go to the on-screen keyboard,
// and undo and redo come last.
bool KorvaneEditor::keyPressed(const juce::KeyPress& key)
{
    clearFailure();
    if (key == juce::KeyPress::escapeKey && controllerMarks != nullptr && controllerMarks->cancelLearning())
        return true;
    const auto mods = key.getModifiers();
    // Command together with Alt is not taken as a shortcut: on Windows AltGr arrives as Ctrl with
    // Alt, and typing with it must not trigger undo or redo.
    if (!mods.isCommandDown() || mods.isAltDown())
        return !typingText() && keyboard.keyPressed(key);
    // Raised to upper case so that either form of the letter matches; Shift is judged by the
    // modifier instead. Command+Z undoes, while Command+Shift+Z and Command+Y redo.
    const int code = juce::CharacterFunctions::toUpperCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
    if (code == 'Z')
        mods.isShiftDown() ? processor.redo() : processor.undo();
    else if (code == 'Y' && !mods.isShiftDown())
        processor.redo();
    else
        return false;
    timerCallback(); // the bar and the pages show the result at once
    return true;
}

// When a text field takes the focus while computer keys are held down, their releases would no
// longer reach the on-screen keyboard and the notes would hang, so the held keys are let go here.
bool KorvaneEditor::keyStateChanged(bool isKeyDown)
{
    if (typingText())
    {
        keyboard.releaseComputerKeys();
        return false;
    }
    return keyboard.keyStateChanged(isKeyDown);
}

// The standalone's window takes the keys when it first shows, so the computer keys play before
// anything was clicked; a host's window is the host's.
void KorvaneEditor::takeFirstFocus()
{
    if (focusTaken || !isShowing())
        return;
    // Set at the first showing whether or not the focus is then taken, so a later tick cannot pull
    // the keys away from another control.
    focusTaken = true;
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone
        && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();
}

// Builds the menu without showing it; index is the position in kv::specs. The entries run later,
// when the editor may be gone, so the ones made here go through a SafePointer. A parameter the
// tree does not know gives an empty menu.
juce::PopupMenu KorvaneEditor::parameterMenu(int index)
{
    juce::PopupMenu menu;
    const auto k = static_cast<std::size_t>(index);
    auto* parameter = processor.parameters.getParameter(kv::specs[k].id);
    if (parameter == nullptr)
        return menu;
    juce::Component::SafePointer<KorvaneEditor> safe(this);
    menu.addItem("Reset to default", [safe, index] {
        if (safe == nullptr)
            return;
        // Bracketed like a drag so that the reset counts as one edit. The value is in the
        // parameter's own units, the same default the slider's double click returns to.
        safe->processor.beginEdit(index);
        safe->processor.setParameterValue(index, kv::specs[static_cast<std::size_t>(index)].defaultValue);
        safe->processor.endEdit();
    });
    // Offered for sliders alone, since a choice box has no number to type.
    if (sliders[k] != nullptr)
        menu.addItem(juce::String::fromUTF8("Type a value\xe2\x80\xa6"), [safe, k] {
            // Once the menu's window is gone: the keys must come back to ours for the box.
            juce::MessageManager::callAsync([safe, k] {
                if (safe == nullptr)
                    return;
                if (auto* peer = safe->getTopLevelComponent()->getPeer())
                    peer->grabFocus();
                safe->sliders[k]->showTextBox();
            });
        });
    if (controllerMarks != nullptr)
    {
        menu.addSeparator();
        controllerMarks->addLearnItems(menu, index);
    }
    // A host may offer entries of its own for a parameter. Both the context and its menu can be
    // null, and then nothing is added.
    if (auto* host = getHostContext())
        if (auto hostMenu = host->getContextMenuForParameter(parameter))
        {
            menu.addSeparator();
            // Kept in a variable because the iterator just refers to the menu, which therefore has
            // to live as long as the loop.
            const auto entries = hostMenu->getEquivalentPopupMenu();
            for (juce::PopupMenu::MenuItemIterator item(entries); item.next();)
                menu.addItem(item.getItem());
        }
    return menu;
}

// The constructor gave each index either a slider or a box, so when the slider is null the box can
// be used without a test. The menu opens next to that control.
void KorvaneEditor::showParameterMenu(int index)
{
    auto& target = sliders[static_cast<std::size_t>(index)] != nullptr
                       ? static_cast<juce::Component&>(*sliders[static_cast<std::size_t>(index)])
                       : static_cast<juce::Component&>(*boxes[static_cast<std::size_t>(index)]);
    auto menu = parameterMenu(index);
    if (parameterMenuLauncher)
        parameterMenuLauncher(menu, target);
    else
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target));
}

// The canvas is two layers that never overlap: what only a page or size change alters (backgrounds,
// panels, titles, the logo), kept as an image while pixels map one to one, and what moves (the level
// meter and the previews), drawn on top at every repaint.
void KorvaneEditor::paint(juce::Graphics& g)
{
    const float s = canvasScale();
    const auto page = shownPage();
    // At a factor of 1 the still layer is copied from an image of the window's size. On a denser
    // display that image would be stretched and look soft, so there the layer is drawn directly at
    // each repaint.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        // Size and page are the whole key of the stored image. Anything added to paintStill that
        // changes for another reason would stay out of date until one of them changes.
        if (canvasImage.getWidth() != getWidth() || canvasImage.getHeight() != getHeight() || canvasPage != page)
        {
            canvasImage = juce::Image(juce::Image::RGB, std::max(1, getWidth()), std::max(1, getHeight()), false,
                                      juce::SoftwareImageType());
            juce::Graphics still(canvasImage);
            paintStill(still, s);
            canvasPage = page;
        }
        g.drawImageAt(canvasImage, 0, 0);
    }
    else
        paintStill(g, s);

    const juce::Graphics::ScopedSaveState unscaled(g);
    g.addTransform(juce::AffineTransform::scale(s));
    g.setColour(panel.brighter(0.3f));
    // repaintLiveAreas names the same rectangle when it asks for a repaint; if the meter moves
    // here, it has to move there too.
    g.fillRoundedRectangle(867.0f, 58.0f, 225.0f, 5.0f, 2.0f);
    g.setColour(accent);
    g.fillRoundedRectangle(867.0f, 58.0f, 225.0f * std::clamp(meterLevel, 0.0f, 1.0f), 5.0f, 2.0f);
    if (isSoundPage())
        previews.paint(g, PreviewStrip::read(processor.parameters), rowOf(currentPage).filterPreview);
}

// The fill comes first because the window is declared opaque and the stored image starts out
// uncleared, so each pixel has to be covered. The logo is drawn outside paintCanvas because it
// works in window pixels, without that method's transform.
void KorvaneEditor::paintStill(juce::Graphics& g, float s)
{
    g.fillAll(bg);
    paintCanvas(g, s);
    paintLogo(g, s);
}

// Draws in canvas units by scaling the Graphics, which returns to its old state at the end. The
// panels have to match the places resized gives the controls: panel 4 starts at 24 + 364 = 388 and
// 260 + 222 = 482, and its first control at 400 and 518.
void KorvaneEditor::paintCanvas(juce::Graphics& g, float s)
{
    const juce::Graphics::ScopedSaveState unscaled(g);
    g.addTransform(juce::AffineTransform::scale(s));

    g.setGradientFill(juce::ColourGradient(headerTop, 0.0f, 0.0f, bg, 1120.0f, 88.0f, false));
    g.fillRect(0, 0, 1120, 88);
    g.setColour(accent);
    g.fillRoundedRectangle(24.0f, 22.0f, 3.0f, 35.0f, 1.0f);
    g.setColour(ink);
    g.setFont(juce::Font(26.0f));
    g.drawText("KORVANE", 40, 17, 470, 34, juce::Justification::centredLeft, true);
    g.setColour(muted);
    g.setFont(juce::Font(10.0f));
    g.drawText("PSYTRANCE SYNTHESIS  /  WAVETABLE  /  MIDI", 42, 51, 470, 18, juce::Justification::centredLeft, true);

    g.setColour(panel);
    g.fillRoundedRectangle(570.0f, 9.0f, 198.0f, 60.0f, 7.0f);
    g.setColour(accent);
    g.drawRoundedRectangle(570.0f, 9.0f, 198.0f, 60.0f, 7.0f, 1.3f);
    g.setColour(muted);
    g.setFont(juce::Font(11.0f));
    g.drawText("LEVEL", 782, 50, 74, 20, juce::Justification::centredRight, true);

    const auto& shown = rowOf(currentPage);
    if (const auto* pageTitles = shown.titles)
    {
        for (int k = 0; k < 6; ++k)
        {
            const float x = 24.0f + 364.0f * static_cast<float>(k % 3), y = 260.0f + 222.0f * static_cast<float>(k / 3);
            g.setColour(panel);
            g.fillRoundedRectangle(x, y, 344.0f, 210.0f, 6.0f);
            g.setColour(groupOutline);
            g.drawRoundedRectangle(x, y, 344.0f, 210.0f, 6.0f, 1.0f);
            g.setColour(accent);
            g.setFont(juce::Font(11.0f));
            g.drawText((*pageTitles)[static_cast<std::size_t>(k)], juce::Rectangle<float>(x + 14.0f, y + 8.0f, 316.0f, 23.0f),
                       juce::Justification::centredLeft, true);
        }
    }
    if (shown.routingGuide)
    {
        g.setColour(muted);
        g.setFont(juce::Font(14.0f));
        g.drawFittedText(routingGuide, 770, 524, 300, 142, juce::Justification::topLeft, 9);
    }

    // In the order of macroIds, since k picks the place in the strip as well as the colour.
    const juce::Colour macroColours[4] = { accent, cyan, violet, accent };
    for (int k = 0; k < 4; ++k)
    {
        const float x = 24.0f + 271.0f * static_cast<float>(k);
        g.setColour(panel);
        g.fillRoundedRectangle(x, 706.0f, 259.0f, 57.0f, 6.0f);
        g.setColour(macroColours[k]);
        g.fillRoundedRectangle(x, 706.0f, 3.0f, 57.0f, 1.0f);
    }

    g.setColour(muted);
    g.setFont(juce::Font(10.0f));
    g.drawText(juce::String("v") + JucePlugin_VersionString + "   /   " + juce::String(kv::numPresets) + " PRESETS   /   CLASSIC + SPECTRAL   /   MIDI", 24, 851, 660,
               20, juce::Justification::centredLeft, true);

}

void KorvaneEditor::paintLogo(juce::Graphics& g, float s)
{
    if (logo.isValid() && logoArea.getWidth() > 0 && logoArea.getHeight() > 0)
    {
        // Keeps the logo's proportions, centred in a box of 150 by 30. A visible area of 600 by 60
        // shrinks to 150 by 15 and sits at y = 846 + 7.5 = 853.5, which the cast cuts to 853.
        const auto fitted = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                                .appliedTo(logoArea.toFloat(), juce::Rectangle<float>(744.0f, 846.0f, 150.0f, 30.0f));
        const juce::Rectangle<int> target(static_cast<int>(fitted.getX()), static_cast<int>(fitted.getY()),
                                          static_cast<int>(fitted.getWidth()), static_cast<int>(fitted.getHeight()));
        // Resampling the large logo on every repaint would cost more than the rest of the window: its
        // shape is scaled once per window size and drawn pixel for pixel.
        const auto pixels = target.toFloat().transformedBy(juce::AffineTransform::scale(s)).getSmallestIntegerContainer();
        // Size alone decides whether the mask is made again. Its position and colour are applied
        // when it is drawn, so a change in those needs no new scaling.
        if (logoMask.getWidth() != pixels.getWidth() || logoMask.getHeight() != pixels.getHeight())
        {
            logoMask = juce::Image(juce::Image::ARGB, std::max(1, pixels.getWidth()), std::max(1, pixels.getHeight()), true,
                                   juce::SoftwareImageType());
            juce::Graphics mask(logoMask);
            mask.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            mask.drawImage(logo, 0, 0, logoMask.getWidth(), logoMask.getHeight(), logoArea.getX(), logoArea.getY(),
                           logoArea.getWidth(), logoArea.getHeight());
        }
        g.setColour(muted.brighter(0.2f));
        // The last argument makes the mask's alpha a stencil for the current colour, so the logo
        // appears in one tone and its own colours are not shown.
        g.drawImageAt(logoMask, pixels.getX(), pixels.getY(), true);
    }
}
