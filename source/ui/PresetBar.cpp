/*
 * Drives the two boxes and the step buttons that choose a sound, and keeps them in line with what
 * the processor has loaded. The user's choices go out through loadProgram or loadUserSound;
 * changes made elsewhere come back through follow, showLoadedSound and libraryRead, which redraw
 * through refresh or showSoundName. refresh refills both boxes from the factory bank and the
 * library, so the ids of user folders and sounds hold only until the next reading. The boxes are
 * updated without notifications, because their onChange handlers load sounds.
 */
#include "PresetBar.h"

#include "presets/FactoryBank.h"

#include <algorithm>

namespace
{
// Category ids: 1 for all sounds, 2 + k for factory category k, 100 + k for the user's folder k. 0
// is the box's own value for nothing chosen, so categoryOfLoaded can return it for "none".
constexpr int allSounds = 1, firstFactory = 2, firstUser = 100;
} // namespace

PresetBar::PresetBar(KorvaneProcessor& owner) : processor(owner)
{
    fillCategories();
    categoryBox.setSelectedId(allSounds, juce::dontSendNotification);

    // Picking a category loads its first loadable sound, but leaves the sound alone when it
    // already belongs there. "All sounds" loads nothing, and neither does a folder without a
    // loadable sound; the list still changes to the new category.
    categoryBox.onChange = [this] {
        const int c = categoryBox.getSelectedId();
        if (c != categoryOfLoaded())
        {
            if (c >= firstFactory && c < firstUser)
                processor.loadProgram(kv::firstProgramOf(c - firstFactory));
            else if (const auto folder = userFolderOf(c); folder.isNotEmpty() && library != nullptr && loadUserSound)
                for (const auto& sound : library->sounds())
                    if (sound.category == folder && sound.loadable())
                    {
                        loadUserSound(sound.file);
                        break;
                    }
        }
        // Recorded here so that the next follow does not take this program change for one made
        // elsewhere.
        shownProgram = processor.getCurrentProgram();
        refresh();
    };
    presetBox.onChange = [this] {
        const int id = presetBox.getSelectedId();
        if (id > 0 && id <= kv::numPresets)
            processor.loadProgram(id - 1);
        else if (id >= userBase && library != nullptr && loadUserSound
                 && id - userBase < static_cast<int>(library->sounds().size()))
            loadUserSound(library->sounds()[static_cast<std::size_t>(id - userBase)].file);
    };
    previousButton.onClick = [this] { step(-1); };
    nextButton.onClick = [this] { step(+1); };

    previousButton.setTooltip("Previous sound in the chosen category.");
    nextButton.setTooltip("Next sound in the chosen category.");
    categoryBox.setTooltip("Show the sounds of one category or one of your folders, or all sounds.");
    presetBox.setTooltip("Choose a sound to load: the factory's by category, then your own by folder.");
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

void PresetBar::fillCategories()
{
    // Both are read before the box and userFolders are emptied, since the id stands for a folder
    // only through the old list.
    const int chosen = categoryBox.getSelectedId();
    const auto chosenFolder = userFolderOf(chosen);
    categoryBox.clear(juce::dontSendNotification);
    categoryBox.addItem("All sounds", allSounds);
    const auto& bank = kv::presets();
    for (int k = 0; k < kv::numCategories; ++k)
        categoryBox.addItem(juce::String(bank[static_cast<std::size_t>(kv::firstProgramOf(k))].category), k + firstFactory);
    userFolders.clear();
    if (library != nullptr)
        for (const auto& sound : library->sounds())
            userFolders.addIfNotAlreadyThere(sound.category);
    for (int k = 0; k < userFolders.size(); ++k)
        categoryBox.addItem(userFolders[k], firstUser + k);
    // A folder keeps its place in the box by name, whatever folders came or went.
    const int folderIndex = chosenFolder.isEmpty() ? -1 : userFolders.indexOf(chosenFolder);
    // With "Pads" at index 1, id 101 becomes 102 when a new folder lands before it; a folder that
    // has gone falls back to all sounds. On the constructor's call nothing is chosen yet, and the
    // constructor picks the first entry itself.
    if (chosen != 0)
        categoryBox.setSelectedId(chosen >= firstUser ? (folderIndex >= 0 ? firstUser + folderIndex : allSounds) : chosen,
                                  juce::dontSendNotification);
}

juce::String PresetBar::userFolderOf(int categoryId) const
{
    return categoryId >= firstUser ? userFolders[categoryId - firstUser] : juce::String();
}

int PresetBar::loadedItem() const
{
    const auto& now = processor.soundSource();
    if (!now.patchFile.empty() && library != nullptr)
    {
        const int index = library->indexOf(juce::File(now.patchFile));
        if (index >= 0)
            return userBase + index;
    }
    // A patch file the library does not list has no item, hence 0.
    return now.patchFile.empty() ? now.program + 1 : 0;
}

// The category id the loaded sound belongs to: a factory category, a user folder, or none.
int PresetBar::categoryOfLoaded() const
{
    const int item = loadedItem();
    if (item >= userBase)
    {
        // loadedItem returns an id from userBase up only when the library is set, so the pointer
        // needs no check here.
        const int folder = userFolders.indexOf(library->sounds()[static_cast<std::size_t>(item - userBase)].category);
        return folder >= 0 ? firstUser + folder : 0;
    }
    const auto& now = processor.soundSource();
    return now.patchFile.empty() ? kv::categoryOf(now.program) + firstFactory : 0;
}

// Grouped by category, the factory's 24 first, then the user's folders with their sounds.
void PresetBar::refresh()
{
    // Done before the chosen id is read, because refilling can move a user folder to another id.
    fillCategories();
    presetBox.clear(juce::dontSendNotification);
    const int c = categoryBox.getSelectedId();
    const auto& bank = kv::presets();
    for (int k = 0; k < kv::numCategories; ++k)
    {
        if (c != allSounds && c != k + firstFactory)
            continue;
        const int first = kv::firstProgramOf(k);
        presetBox.addSectionHeading(bank[static_cast<std::size_t>(first)].category);
        for (int i = first; i < first + kv::presetsPerCategory; ++i)
            presetBox.addItem(juce::String(i + 1).paddedLeft('0', 3) + "  /  "
                                  + juce::String(bank[static_cast<std::size_t>(i)].name),
                              i + 1);
    }
    if (library != nullptr)
        for (int f = 0; f < userFolders.size(); ++f)
        {
            if (c != allSounds && c != firstUser + f)
                continue;
            presetBox.addSectionHeading(userFolders[f]);
            const auto& sounds = library->sounds();
            for (std::size_t i = 0; i < sounds.size(); ++i)
                if (sounds[i].category == userFolders[f])
                {
                    // The id holds the index in the whole library, not in the shown folder: sound
                    // 7 is 1007 in either view.
                    const int id = userBase + static_cast<int>(i);
                    presetBox.addItem(sounds[i].name, id);
                    presetBox.setItemEnabled(id, sounds[i].loadable());
                }
        }
    showSoundName();
}

void PresetBar::step(int delta)
{
    const int c = categoryBox.getSelectedId();
    if (const auto folder = userFolderOf(c); folder.isNotEmpty())
    {
        // The folder's loadable sounds in the list's order, from the loaded one on.
        std::vector<int> items;
        if (library != nullptr)
            for (std::size_t i = 0; i < library->sounds().size(); ++i)
                if (library->sounds()[i].category == folder && library->sounds()[i].loadable())
                    items.push_back(static_cast<int>(i));
        if (items.empty() || !loadUserSound)
            return;
        const int size = static_cast<int>(items.size());
        const auto at = std::find(items.begin(), items.end(), loadedItem() - userBase);
        // When the loaded sound is not in the folder, `>` starts at the first and `<` at the last:
        // with 3 sounds, -1 + 1 gives 0, and 0 - 1 gives -1, which adding the size turns into 2.
        const int current = at == items.end() ? (delta > 0 ? -1 : 0) : static_cast<int>(at - items.begin());
        loadUserSound(library->sounds()[static_cast<std::size_t>(items[static_cast<std::size_t>(((current + delta) % size + size) % size)])].file);
        refresh();
        return;
    }
    const int base = c >= firstFactory ? kv::firstProgramOf(c - firstFactory) : 0;
    const int size = c >= firstFactory ? kv::presetsPerCategory : kv::numPresets;
    const int current = processor.getCurrentProgram();
    // The offset within the category wraps the same way. For a category of 24 programs starting at
    // 24, 47 + 1 goes to 24 and 24 - 1 goes to 47.
    processor.loadProgram(base + (((current + delta - base) % size) + size) % size);
    shownProgram = processor.getCurrentProgram();
    refresh();
}

void PresetBar::showLoadedSound()
{
    // categoryOfLoaded looks the folder up in userFolders, so these must be current first.
    fillCategories();
    if (categoryBox.getSelectedId() != categoryOfLoaded())
        categoryBox.setSelectedId(allSounds, juce::dontSendNotification);
    shownProgram = processor.getCurrentProgram();
    refresh();
}

void PresetBar::libraryRead()
{
    shownSounds = library != nullptr ? library->sounds().size() : 0;
    refresh();
}

bool PresetBar::follow()
{
    const int program = processor.getCurrentProgram();
    const bool moved = program != shownProgram;
    if (library != nullptr && library->sounds().size() != shownSounds)
    {
        shownSounds = library->sounds().size(); // the browser read the folder again
        if (!moved)
            refresh();
    }
    if (moved)
    {
        shownProgram = program;
        const int c = categoryBox.getSelectedId();
        // A chosen category that does not hold the new sound gives way to the one that does, or to
        // all sounds when there is none.
        if (c != allSounds && c != categoryOfLoaded())
            categoryBox.setSelectedId(categoryOfLoaded() != 0 ? categoryOfLoaded() : allSounds, juce::dontSendNotification);
        refresh();
    }
    else if (!kv::sameSource(shownSource, processor.soundSource()))
        showSoundName();
    return moved;
}

void PresetBar::showSoundName()
{
    const auto& now = processor.soundSource();
    // follow compares this copy with the processor's source to notice an edit or another patch
    // file under the same program.
    shownSource = now;
    presetBox.openAt = loadedItem();
    if (now.patchFile.empty() && !now.edited)
    {
        presetBox.setSelectedId(now.program + 1, juce::dontSendNotification);
        return;
    }
    juce::String name = juce::String(now.program + 1).paddedLeft('0', 3) + "  /  " + processor.getProgramName(now.program);
    if (!now.patchFile.empty())
        name = juce::File(now.patchFile).getFileName();
    // A patch or an edited sound is shown as text: program 4 once edited reads "005  /  ", its
    // name and " *". openAt keeps its place in the list.
    presetBox.setText(name + (now.edited ? " *" : ""), juce::dontSendNotification);
}
