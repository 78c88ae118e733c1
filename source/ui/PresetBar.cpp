#include "PresetBar.h"

#include "presets/FactoryBank.h"

PresetBar::PresetBar(KorvaneProcessor& owner) : processor(owner)
{
    categoryBox.addItem("All sounds", 1);
    const auto& bank = kv::presets();
    for (int k = 0; k < kv::numCategories; ++k)
        categoryBox.addItem(juce::String(bank[static_cast<std::size_t>(kv::firstProgramOf(k))].category), k + 2);
    categoryBox.setSelectedId(1, juce::dontSendNotification);

    categoryBox.onChange = [this] {
        const int c = categoryBox.getSelectedId();
        if (c >= 2 && c != kv::categoryOf(processor.getCurrentProgram()) + 2)
            processor.loadProgram(kv::firstProgramOf(c - 2));
        shownProgram = processor.getCurrentProgram();
        refresh();
    };
    presetBox.onChange = [this] {
        const int id = presetBox.getSelectedId();
        if (id > 0)
            processor.loadProgram(id - 1);
    };
    previousButton.onClick = [this] { step(-1); };
    nextButton.onClick = [this] { step(+1); };

    previousButton.setTooltip("Previous preset in the chosen category.");
    nextButton.setTooltip("Next preset in the chosen category.");
    categoryBox.setTooltip("Show the presets of one category, or all sounds.");
    presetBox.setTooltip("Choose a factory preset to load.");
    previousButton.setTitle(previousButton.getButtonText());
    nextButton.setTitle(nextButton.getButtonText());
    previousButton.setDescription("Previous preset");
    nextButton.setDescription("Next preset");
    categoryBox.setTitle("Category");
    presetBox.setTitle("Preset");

    shownProgram = processor.getCurrentProgram();
}

void PresetBar::addTo(juce::Component& editor)
{
    for (juce::Component* c : { static_cast<juce::Component*>(&categoryBox), static_cast<juce::Component*>(&previousButton),
                                static_cast<juce::Component*>(&presetBox), static_cast<juce::Component*>(&nextButton) })
        editor.addAndMakeVisible(c);
}

juce::Component* PresetBar::controls(int k) noexcept
{
    juce::Component* const all[] = { &categoryBox, &previousButton, &presetBox, &nextButton };
    return k >= 0 && k < 4 ? all[k] : nullptr;
}

void PresetBar::setBounds()
{
    categoryBox.setBounds(24, 105, 186, 34);
    previousButton.setBounds(220, 105, 30, 34);
    presetBox.setBounds(260, 105, 672, 34);
    nextButton.setBounds(942, 105, 30, 34);
}

void PresetBar::refresh()
{
    presetBox.clear(juce::dontSendNotification);
    const int c = categoryBox.getSelectedId();
    const auto& bank = kv::presets();
    for (int i = 0; i < kv::numPresets; ++i)
        if (c == 1 || c == kv::categoryOf(i) + 2)
            presetBox.addItem(juce::String(i + 1).paddedLeft('0', 3) + "  /  "
                                  + juce::String(bank[static_cast<std::size_t>(i)].name),
                              i + 1);
    presetBox.setSelectedId(processor.getCurrentProgram() + 1, juce::dontSendNotification);
    showSoundName();
}

void PresetBar::step(int delta)
{
    const int c = categoryBox.getSelectedId();
    const int base = c >= 2 ? kv::firstProgramOf(c - 2) : 0;
    const int size = c >= 2 ? kv::presetsPerCategory : kv::numPresets;
    const int current = processor.getCurrentProgram();
    processor.loadProgram(base + (((current + delta - base) % size) + size) % size);
    shownProgram = processor.getCurrentProgram();
    refresh();
}

void PresetBar::showAllSounds()
{
    categoryBox.setSelectedId(1, juce::dontSendNotification);
    shownProgram = processor.getCurrentProgram();
    refresh();
}

bool PresetBar::follow()
{
    const int program = processor.getCurrentProgram();
    const bool moved = program != shownProgram;
    if (moved)
    {
        shownProgram = program;
        const int c = categoryBox.getSelectedId();
        if (c != 1 && c != kv::categoryOf(program) + 2)
            categoryBox.setSelectedId(kv::categoryOf(program) + 2, juce::dontSendNotification);
        refresh();
    }
    else if (!kv::sameSource(shownSource, processor.soundSource()))
        showSoundName();
    return moved;
}

void PresetBar::showSoundName()
{
    const auto& now = processor.soundSource();
    shownSource = now;
    if (now.patchFile.empty() && !now.edited)
    {
        presetBox.setSelectedId(now.program + 1, juce::dontSendNotification);
        return;
    }
    juce::String name = juce::String(now.program + 1).paddedLeft('0', 3) + "  /  " + processor.getProgramName(now.program);
    if (!now.patchFile.empty())
        name = juce::File(now.patchFile).getFileName();
    presetBox.setText(name + (now.edited ? " *" : ""), juce::dontSendNotification);
}
