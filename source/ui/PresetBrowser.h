#pragma once

#include "Favourites.h"
#include "Parameters.h"
#include "UserLibrary.h"
#include "presets/FactoryBank.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class KorvaneProcessor;

// The BROWSER page: finds, marks, loads and auditions the factory sounds and the user's own patch files.
class PresetBrowser : public juce::Component,
                      public juce::ListBoxModel
{
public:
    explicit PresetBrowser(KorvaneProcessor& processor);
    ~PresetBrowser() override;

    // Reads the patch folder and the favourites again, then rebuilds: the page is being shown.
    void refresh();
    void rebuild();
    void updateSelection();
    void loadSelected();
    void stopAudition();
    // A patch was just saved: if it lies in the patch folder its row is listed and selected.
    void showSaved(const juce::File& file);

    // Managing a user sound through the library; each returns the status text it shows.
    juce::String renameSound(const juce::File& file, const juce::String& newName);
    juce::String trashSound(const juce::File& file);

    // Row items: 0 to 239 a factory preset, from userItemBase on a user sound of the library.
    static constexpr int userItemBase = kv::numPresets;
    const UserLibrary::Sound* userSound(int item) const;
    juce::String favouriteKey(int item) const;
    bool isMarked(int item) const;
    // The item of the loaded sound: the user sound whose file was loaded, else the loaded program.
    int loadedItem() const;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void returnKeyPressed(int lastRow) override;
    void selectedRowsChanged(int lastRow) override;
    juce::String getNameForRow(int row) override;
    juce::String getTooltipForRow(int row) override;

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // The list also takes F to flip the selected sound's favourite mark.
    class SoundList : public juce::ListBox
    {
    public:
        using juce::ListBox::ListBox;
        bool keyPressed(const juce::KeyPress& key) override;
        std::function<void()> onFavouriteKey;
    };

    // Up and Down in the search box move the list's selection and the focus into the list.
    class SearchBox : public juce::TextEditor
    {
    public:
        bool keyPressed(const juce::KeyPress& key) override;
        std::function<void(int delta)> onArrowKey;
    };

    // Public so the page's tests can drive and read the controls as a user would.
    KorvaneProcessor& processor;
    SearchBox searchBox;
    juce::ComboBox categoryFilter;
    juce::ComboBox sortBox;
    juce::ComboBox sourceFilter;
    SoundList list { "Sounds", this };
    juce::TextButton loadPresetButton { "LOAD PRESET" };
    juce::TextButton favouriteButton { "FAVOURITE" };
    juce::TextButton auditionButton { "HOLD TO AUDITION" };
    juce::ToggleButton favouritesOnlyToggle { "Favourites only" };
    juce::Label countLabel;
    juce::Label detailLabel;
    juce::Label currentLabel;
    std::vector<int> rows;
    UserLibrary library;
    Favourites favourites;
    bool auditioning = false;

    // Loads a user sound's patch file; the editor points it at its own patch load (status line, preset
    // bar), and without an editor it is the processor's.
    // The loaded sound's file was renamed: the editor's status says so (its text given).
    std::function<void(const juce::String& status)> onLoadedRenamed;
    std::function<bool(const juce::File&)> loadPatch;

    // The right-click menu and the rename and delete questions open through these when set, so tests can
    // answer in their place; either way the answer goes to the same completion.
    using MenuDone = std::function<void(int chosen)>;
    std::function<void(juce::PopupMenu& menu, MenuDone done)> menuLauncher;
    struct Question
    {
        juce::String title, message, confirm;
        bool asksForText = false;
        juce::String text; // the text field's first content
    };
    using QuestionDone = std::function<void(bool confirmed, const juce::String& text)>;
    std::function<void(const Question& question, QuestionDone done)> questionLauncher;

    enum MenuItem
    {
        renameItem = 1,
        trashItem,
        showInFolderItem
    };

    // The search, filters and sort the user left, kept per user beside the editor's settings (never in
    // the plug-in state) and shown again by the next browser.
    static juce::File viewFile();
    // True while the folder's first reading runs; tests may hold that reading back with the hook, which
    // runs on the reading's thread before it starts.
    bool readingFolderNow() const noexcept { return readingFolder; }
    static std::function<void()> beforeFirstReading;
    // Starts the folder's first reading on its thread unless the folder was read already, so the preset
    // bar knows the user's sounds before this page is ever shown; onLibraryRead runs on the message
    // thread after each reading of the folder that lists its sounds anew.
    void readLibraryInBackground();
    std::function<void()> onLibraryRead;

private:
    void readFolderFirstTime(bool onPage);
    void firstReadingDone(const UserLibrary& read, bool folderRead);
    void showReadingResult(bool folderRead);
    bool readingFolder = false;
    bool scanLibrary();
    void showReadingNow();
    bool libraryRead = false; // the library was read on this thread or took the thread's reading
    void restoreView();
    void rememberView();
    std::unique_ptr<juce::PropertiesFile> viewSettings; // opened on the first change
    juce::String pendingCategory; // a user folder restored before the folder was read
    int selectedItem() const;
    void rebuildSelecting(int item, const juce::File& file);
    void updateCategories();
    void toggleFavourite(int row);
    void auditionStateChanged();
    void loadFirstMatch();
    void moveFromSearch(int delta);
    void showUserMenu(int row);
    void menuChosen(const juce::File& file, int chosen);
    void ask(const Question& question, QuestionDone done);
    void showStatus(const juce::String& text);
    juce::String loadedName() const;
    bool passesFilters(int item, const juce::StringArray& words) const;

    bool everScanned = false;
    juce::StringArray userCategories; // the category filter's ids after the factory's, in byte order
    std::unique_ptr<juce::AlertWindow> dialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};
