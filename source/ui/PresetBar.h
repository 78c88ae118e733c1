#pragma once

#include "EditorWidgets.h"
#include "KorvaneProcessor.h"
#include "UserLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The preset bar under the header: a category box, `<`, the sound's name or the preset list, `>`.
// Not a component of its own: its four controls are the editor's children, placed and scaled with the
// rest of the canvas. It names where the sound came from (a program or a patch file) and marks it
// once edited since.
class PresetBar
{
public:
    explicit PresetBar(KorvaneProcessor& owner);

    // Adds the four controls to the editor and places them on the canvas.
    void addTo(juce::Component& editor);
    void setBounds();
    juce::Component* controls(int k) noexcept;

    // Fills the preset list for the chosen category and shows the loaded sound.
    void refresh();
    // `<` and `>`: the previous or next preset of the chosen category, wrapping around.
    void step(int delta);
    // After a patch load: the category stays when it holds the loaded sound, else all sounds show.
    void showLoadedSound();
    // The user's sounds as the browser last read them (the bar never reads the folder itself), and the
    // editor's patch load for them. libraryRead shows a new reading at once.
    const UserLibrary* library = nullptr;
    std::function<bool(const juce::File&)> loadUserSound;
    void libraryRead();
    // List ids: a program's number + 1, or userBase + the sound's index in the library.
    static constexpr int userBase = 1000;
    int loadedItem() const;
    // The refresh tick: follows a program or source change made elsewhere (host, undo, browser).
    // True when the program changed.
    bool follow();

    kvui::NamedComboBox categoryBox, presetBox;
    juce::TextButton previousButton { "<" }, nextButton { ">" };
    int shownProgram = -1;
    kv::SoundSource shownSource;

private:
    void showSoundName();
    void fillCategories();
    // The user folder a category id names, or empty for a factory one.
    juce::String userFolderOf(int categoryId) const;
    int categoryOfLoaded() const;
    juce::StringArray userFolders;
    std::size_t shownSounds = 0;

    KorvaneProcessor& processor;
};
