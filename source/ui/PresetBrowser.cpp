#include "PresetBrowser.h"

#include "KorvaneProcessor.h"
#include "presets/FactoryBank.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour ink { 0xffedf3fa };
const juce::Colour muted { 0xffa0b3c8 };
const juce::Colour green { 0xffb9ee72 };
const juce::Colour cyan { 0xff6ed7ee };

constexpr int numPresets = kv::numPresets;
constexpr int auditionChannel = 16;
constexpr int auditionNote = 48;

juce::String presetNumber(int preset) { return juce::String(preset + 1).paddedLeft('0', 3); }

bool validPreset(int preset) noexcept { return preset >= 0 && preset < numPresets; }
} // namespace

PresetBrowser::PresetBrowser(KorvaneProcessor& p) : processor(p)
{
    addAndMakeVisible(searchBox);
    addAndMakeVisible(categoryFilter);
    addAndMakeVisible(sortBox);
    addAndMakeVisible(list);
    addAndMakeVisible(loadPresetButton);
    addAndMakeVisible(favouriteButton);
    addAndMakeVisible(auditionButton);
    addAndMakeVisible(favouritesOnlyToggle);
    addAndMakeVisible(countLabel);
    addAndMakeVisible(detailLabel);
    addAndMakeVisible(currentLabel);

    searchBox.setInputRestrictions(120);
    searchBox.setFont(juce::Font(15.0f));
    searchBox.setJustification(juce::Justification::centredLeft);
    searchBox.setTextToShowWhenEmpty("Search name, category or sound character...", muted);
    searchBox.setTitle("Search sounds");

    const auto& bank = kv::presets();
    categoryFilter.addItem("All categories", 1);
    for (int block = 0; block < numPresets / 10; ++block)
        categoryFilter.addItem(bank[static_cast<size_t>(block * 10)].category, block + 2);
    categoryFilter.setSelectedId(1, juce::dontSendNotification);
    categoryFilter.setTitle("Category");

    sortBox.addItem("Factory order", 1);
    sortBox.addItem("Name A-Z", 2);
    sortBox.addItem("Category A-Z", 3);
    sortBox.setSelectedId(1, juce::dontSendNotification);
    sortBox.setTitle("Sort order");

    favouritesOnlyToggle.setColour(juce::ToggleButton::textColourId, ink);
    favouritesOnlyToggle.setTitle("Favourites only");

    list.setRowHeight(34);
    list.setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff101925));
    list.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff34495e));
    list.setOutlineThickness(1);
    list.setMultipleSelectionEnabled(false);
    list.setTitle("Factory sounds");
    list.setHelpText("Enter or double-click loads the selected sound; F marks it as a favourite.");

    for (auto* label : { &countLabel, &detailLabel, &currentLabel })
    {
        label->setColour(juce::Label::textColourId, muted);
        label->setFont(juce::Font(13.0f));
    }
    detailLabel.setColour(juce::Label::textColourId, ink);

    loadPresetButton.setTitle("Load preset");
    loadPresetButton.setHelpText("Loads the selected sound.");
    favouriteButton.setTitle("Favourite");
    favouriteButton.setToggleable(true); // announced as checked when the selected sound is marked
    favouriteButton.setHelpText("Marks or unmarks the selected sound as a favourite for this open window.");
    auditionButton.setTitle("Hold to audition");
    auditionButton.setHelpText("Plays the loaded sound while held.");

    searchBox.onTextChange = [this] { rebuild(); };
    categoryFilter.onChange = [this] { rebuild(); };
    sortBox.onChange = [this] { rebuild(); };
    favouritesOnlyToggle.onClick = [this] { rebuild(); };
    loadPresetButton.onClick = [this] { loadSelected(); };
    favouriteButton.onClick = [this] { toggleFavourite(list.getSelectedRow()); };
    auditionButton.onStateChange = [this] { auditionStateChanged(); };
    list.onFavouriteKey = [this] { toggleFavourite(list.getSelectedRow()); };

    rebuild();
    currentLabel.setText("Current sound: " + processor.getProgramName(processor.currentProgram.load()),
                         juce::dontSendNotification);
}

PresetBrowser::~PresetBrowser()
{
    stopAudition();
}

void PresetBrowser::refresh()
{
    rebuild();
    currentLabel.setText("Current sound: " + processor.getProgramName(processor.currentProgram.load()),
                         juce::dontSendNotification);
}

juce::String PresetBrowser::character(const kv::Params& params)
{
    // Thresholds compare in double, as the decimal constants are written.
    juce::StringArray words;
    words.add(params.waveBank != 0 ? "Spectral" : params.osc2 == 3 ? "FM" : "Classic");

    if (params.sequenceMode != 0)
        words.add("Sequence");
    else if (params.arp != 0)
        words.add("Arp");
    else if (static_cast<double>(params.attack) > 0.3)
        words.add("Slow");
    else if (static_cast<double>(params.sustain) < 0.05)
        words.add("Percussive");
    else
        words.add("Sustain");

    if (std::abs(static_cast<double>(params.pitchEnv)) > 3.0)
        words.add("Zap");
    if (static_cast<double>(params.lfoDepth) > 0.35 || static_cast<double>(params.lfo2Depth) > 0.35)
        words.add("Motion");
    if (params.filterSelect > 2)
        words.add(params.filterSelect <= 4 ? "High-pass" : "Band-pass");
    if (params.stereoWidth == 0.0f)
        words.add("Mono");

    return words.joinIntoString(" / ");
}

void PresetBrowser::rebuild()
{
    const int remembered = selectedPreset();

    // Consecutive spaces give empty words, and an empty word matches everything.
    const auto search = searchBox.getText().trim().toLowerCase();
    juce::StringArray words;
    if (search.isNotEmpty())
        words = juce::StringArray::fromTokens(search, " ", "");

    const int category = categoryFilter.getSelectedId();
    const bool favouritesOnly = favouritesOnlyToggle.getToggleState();
    const auto& bank = kv::presets();

    rows.clear();
    for (int preset = 0; preset < numPresets; ++preset)
    {
        if (category != 1 && category != preset / 10 + 2)
            continue;
        if (favouritesOnly && !favourites[static_cast<size_t>(preset)])
            continue;
        if (!words.isEmpty())
        {
            const auto& entry = bank[static_cast<size_t>(preset)];
            const auto text = (juce::String(entry.name) + " " + juce::String(entry.category) + " "
                               + character(entry.params))
                                  .toLowerCase();
            const bool allFound = std::all_of(words.begin(), words.end(),
                                              [&text](const juce::String& word) { return text.contains(word); });
            if (!allFound)
                continue;
        }
        rows.push_back(preset);
    }

    // Byte order (std::string compares as unsigned char): case-sensitive, a prefix first.
    const int sort = sortBox.getSelectedId();
    if (sort == 2 || sort == 3)
    {
        const bool byCategory = sort == 3;
        std::sort(rows.begin(), rows.end(), [&bank, byCategory](int a, int b) {
            const auto& left = bank[static_cast<size_t>(a)];
            const auto& right = bank[static_cast<size_t>(b)];
            if (byCategory && left.category != right.category)
                return left.category < right.category;
            return left.name < right.name;
        });
    }

    list.updateContent();

    const auto rowOf = [this](int preset) {
        const auto found = std::find(rows.begin(), rows.end(), preset);
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    };
    int row = rowOf(remembered);
    if (row < 0)
        row = rowOf(processor.currentProgram.load());
    if (row < 0 && !rows.empty())
        row = 0;

    if (row < 0)
    {
        list.deselectAllRows();
    }
    else
    {
        list.selectRow(row);
        list.scrollToEnsureRowIsOnscreen(row);
    }

    countLabel.setText(juce::String(static_cast<int>(rows.size())) + " / " + juce::String(numPresets) + " sounds",
                       juce::dontSendNotification);
    updateSelection();
    repaint();
}

void PresetBrowser::updateSelection()
{
    const int preset = selectedPreset();
    if (!validPreset(preset))
    {
        loadPresetButton.setEnabled(false);
        favouriteButton.setEnabled(false);
        auditionButton.setEnabled(false);
        favouriteButton.setToggleState(false, juce::dontSendNotification);
        detailLabel.setText("No matching sounds. Clear the search or choose another category.",
                            juce::dontSendNotification);
        return;
    }

    const auto& entry = kv::presets()[static_cast<size_t>(preset)];
    loadPresetButton.setEnabled(true);
    favouriteButton.setEnabled(true);
    auditionButton.setEnabled(preset == processor.currentProgram.load());
    favouriteButton.setToggleState(favourites[static_cast<size_t>(preset)], juce::dontSendNotification);
    detailLabel.setText(presetNumber(preset) + "  " + juce::String(entry.name) + "\n" + juce::String(entry.category)
                            + "  |  " + character(entry.params),
                        juce::dontSendNotification);
}

void PresetBrowser::loadSelected()
{
    const int preset = selectedPreset();
    if (!validPreset(preset))
        return;

    stopAudition();
    processor.setMelodyPlaying(false);
    processor.loadProgram(preset);
    currentLabel.setText("Loaded: " + processor.getProgramName(preset) + ". Hold AUDITION to hear it.",
                         juce::dontSendNotification);
    updateSelection();
    list.repaint();
}

void PresetBrowser::stopAudition()
{
    if (!auditioning)
        return;
    processor.keyboardState.noteOff(auditionChannel, auditionNote, 0.0f);
    auditioning = false;
}

void PresetBrowser::auditionStateChanged()
{
    if (auditionButton.isDown())
    {
        if (loadPresetButton.isEnabled() && !auditioning)
        {
            processor.setMelodyPlaying(false);
            processor.keyboardState.noteOn(auditionChannel, auditionNote, 0.8f);
            auditioning = true;
        }
        return;
    }
    stopAudition();
}

int PresetBrowser::selectedPreset() const
{
    const int row = list.getSelectedRow();
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return -1;
    return rows[static_cast<size_t>(row)];
}

void PresetBrowser::toggleFavourite(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    auto& mark = favourites[static_cast<size_t>(rows[static_cast<size_t>(row)])];
    mark = !mark;
    rebuild();
}

int PresetBrowser::getNumRows()
{
    return static_cast<int>(rows.size());
}

void PresetBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    const int preset = rows[static_cast<size_t>(row)];
    const auto& entry = kv::presets()[static_cast<size_t>(preset)];
    const bool marked = favourites[static_cast<size_t>(preset)];

    if (selected)
        g.fillAll(green.withAlpha(0.13f));
    else
        g.fillAll(juce::Colour(row % 2 == 1 ? 0xff15202d : 0xff101925));

    g.setColour(marked ? green : muted);
    g.setFont(juce::Font(16.0f));
    g.drawText(marked ? "*" : "+", juce::Rectangle<int>(8, 0, 22, height), juce::Justification::centred, true);

    g.setColour(muted);
    g.setFont(juce::Font(12.0f));
    g.drawText(presetNumber(preset), juce::Rectangle<int>(38, 0, 40, height), juce::Justification::centredLeft, true);

    g.setColour(ink);
    g.setFont(juce::Font(14.0f, selected ? juce::Font::bold : juce::Font::plain));
    g.drawText(juce::String(entry.name), juce::Rectangle<int>(90, 0, 260, height), juce::Justification::centredLeft,
               true);

    g.setColour(muted);
    g.setFont(juce::Font(12.0f));
    g.drawText(juce::String(entry.category), juce::Rectangle<int>(360, 0, 190, height),
               juce::Justification::centredLeft, true);
    g.drawText(character(entry.params), juce::Rectangle<int>(560, 0, std::max(0, width - 590), height),
               juce::Justification::centredLeft, true);

    if (preset == processor.currentProgram.load())
    {
        g.setColour(cyan);
        g.fillEllipse(static_cast<float>(width - 20), static_cast<float>(height) / 2.0f - 3.0f, 6.0f, 6.0f);
    }
}

void PresetBrowser::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    if (row < 0 || row >= static_cast<int>(rows.size()) || event.position.x > 33.0f)
        return;
    list.selectRow(row);
    toggleFavourite(row);
}

void PresetBrowser::listBoxItemDoubleClicked(int, const juce::MouseEvent&)
{
    loadSelected();
}

void PresetBrowser::returnKeyPressed(int)
{
    loadSelected();
}

void PresetBrowser::selectedRowsChanged(int)
{
    updateSelection();
}

juce::String PresetBrowser::getNameForRow(int row)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return {};
    const int preset = rows[static_cast<size_t>(row)];
    const auto& entry = kv::presets()[static_cast<size_t>(preset)];
    auto name = presetNumber(preset) + ", " + juce::String(entry.name) + ", " + juce::String(entry.category) + ", "
                + character(entry.params);
    if (favourites[static_cast<size_t>(preset)])
        name << ", favourite";
    if (preset == processor.currentProgram.load())
        name << ", loaded";
    return name;
}

juce::String PresetBrowser::getTooltipForRow(int)
{
    // Rows carry no hover tooltip; the list's help text explains the keys.
    return {};
}

void PresetBrowser::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.setColour(juce::Colour(0xff182230));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    g.setColour(ink);
    g.setFont(juce::Font(19.0f, juce::Font::bold));
    g.drawText("PRESET BROWSER", juce::Rectangle<int>(20, 10, 500, 28), juce::Justification::centredLeft, true);

    g.setColour(muted);
    g.setFont(juce::Font(11.0f));
    g.drawText("Search / select / load. Double-click or press Enter to load.",
               juce::Rectangle<int>(510, 12, std::max(0, w - 530), 24), juce::Justification::centredRight, true);
    g.drawText("FAV     #       PRESET NAME", juce::Rectangle<int>(20, 92, 355, 22), juce::Justification::centredLeft,
               true);
    g.drawText("CATEGORY", juce::Rectangle<int>(380, 92, 180, 22), juce::Justification::centredLeft, true);
    g.drawText("CHARACTER", juce::Rectangle<int>(580, 92, 240, 22), juce::Justification::centredLeft, true);
    g.drawText("+ marks a favourite for this open editor. Audition plays the loaded sound while held.",
               juce::Rectangle<int>(20, 509, std::max(0, w - 40), 18), juce::Justification::centredLeft, true);
}

void PresetBrowser::resized()
{
    const int w = getWidth();
    searchBox.setBounds(20, 52, 445, 32);
    categoryFilter.setBounds(477, 52, 215, 32);
    sortBox.setBounds(704, 52, 170, 32);
    favouritesOnlyToggle.setBounds(885, 52, 170, 32);
    list.setBounds(20, 118, std::max(0, w - 40), 290);
    countLabel.setBounds(20, 409, 300, 22);
    detailLabel.setBounds(20, 438, 580, 54);
    loadPresetButton.setBounds(610, 446, 140, 36);
    favouriteButton.setBounds(762, 446, 125, 36);
    auditionButton.setBounds(899, 446, 153, 36);
    currentLabel.setBounds(20, 487, std::max(0, w - 40), 20);

    // A row selected before the list had a size could not be scrolled to then.
    if (const int row = list.getSelectedRow(); row >= 0)
        list.scrollToEnsureRowIsOnscreen(row);
}

void PresetBrowser::visibilityChanged()
{
    if (!isVisible())
        stopAudition();
}

bool PresetBrowser::SoundList::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plainF = key.getKeyCode() < 256
                        && juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode())) == 'f'
                        && !mods.isCommandDown() && !mods.isCtrlDown() && !mods.isAltDown();
    if (!plainF)
        return juce::ListBox::keyPressed(key);
    if (onFavouriteKey)
        onFavouriteKey();
    return true;
}
