/*
 * Lists the factory presets and the user's patch files together, and filters, sorts, loads, marks,
 * auditions, renames and trashes them. An item is a factory program number, or userItemBase plus
 * an index into the library, or -1 for none; rows maps each list row to its item. A filter change
 * goes through rebuild and rebuildSelecting to updateSelection. After a folder reading,
 * updateCategories has to run before the rows are rebuilt, and the selection is carried over by
 * file, because library indices shift. A large folder's first reading runs on a thread with its
 * own copy of the library; its result is taken over on the message thread.
 */
#include "PresetBrowser.h"

#include "KorvaneProcessor.h"
#include "Palette.h"
#include "WindowScale.h"
#include "presets/Character.h"
#include "presets/FactoryBank.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace kvui::palette;

namespace
{
// A star, filled once marked: a shape of its own beside the preset bar's "*" for an edited sound.
void drawFavouriteMark(juce::Graphics& g, juce::Rectangle<float> area, bool marked)
{
    // Half the shorter side, but at most 6.5: a list row's 22 by 34 area gives 11 and is capped at
    // 6.5, while the page hint's 11 by 12 area gives 5.5.
    const float outer = std::min(6.5f, std::min(area.getWidth(), area.getHeight()) / 2.0f);
    juce::Path star;
    star.addStar(area.getCentre(), 5, outer * 0.45f, outer);
    if (marked)
    {
        g.setColour(accent);
        g.fillPath(star);
    }
    else
    {
        g.setColour(muted);
        g.strokePath(star, juce::PathStrokeType(1.1f));
    }
}

constexpr int numPresets = kv::numPresets;
// The note-on and the note-off must name the same channel and note, or the audition would not end.
constexpr int auditionChannel = 16;
constexpr int auditionNote = 48;
// In the category filter, id 1 is "All categories" and factory category k has id k + 2, so the
// user's categories start after them. With 8 factory categories these take 2 to 9 and the first
// user category is 10.
constexpr int firstUserCategoryId = kv::numCategories + 2;

juce::String presetNumber(int preset) { return juce::String(preset + 1).paddedLeft('0', 3); }

// Tells factory items from the rest: -1 fails, and so does a user item, which relies on
// userItemBase being no smaller than numPresets.
bool validPreset(int preset) noexcept { return preset >= 0 && preset < numPresets; }

// The bank's names and categories, made into framework strings once.
const juce::String& presetText(int preset, bool category)
{
    // Built on the first call and kept for the life of the program, so the references handed out
    // stay valid and painting makes no new strings. The index is not checked; callers pass a
    // factory item.
    static const auto texts = [] {
        std::array<std::vector<juce::String>, 2> result;
        for (const auto& entry : kv::presets())
        {
            result[0].emplace_back(entry.name);
            result[1].emplace_back(entry.category);
        }
        return result;
    }();
    return texts[category ? 1 : 0][static_cast<std::size_t>(preset)];
}

const juce::String& presetName(int preset) { return presetText(preset, false); }
const juce::String& presetCategory(int preset) { return presetText(preset, true); }
juce::String characterOf(const kv::Params& params) { return kv::character(params); }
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
    addAndMakeVisible(sourceFilter);

    searchBox.setInputRestrictions(120);
    searchBox.setFont(juce::Font(15.0f));
    searchBox.setJustification(juce::Justification::centredLeft);
    searchBox.setTextToShowWhenEmpty("Search name, category or sound character...", muted);
    searchBox.setTitle("Search sounds");
    searchBox.setTooltip("Finds sounds by name, category or character. Enter loads the selected match.");

    // Fills the filter box first, so that there is an entry 1 to select and restoreView has names
    // to compare with.
    updateCategories();
    categoryFilter.setSelectedId(1, juce::dontSendNotification);
    categoryFilter.setTitle("Category");
    categoryFilter.setTooltip("Shows one category, or all of them.");

    // A fixed choice box: its items numbered from 1, the first chosen.
    const auto setUpChoices = [](juce::ComboBox& box, const juce::StringArray& items, const char* title,
                                 const char* tip) {
        box.addItemList(items, 1);
        box.setSelectedId(1, juce::dontSendNotification);
        box.setTitle(title);
        box.setTooltip(tip);
    };
    setUpChoices(sortBox, { "Factory order", "Name A-Z", "Category A-Z" }, "Sort order",
                 "Orders the list by bank number, name or category.");
    setUpChoices(sourceFilter, { "All", "Factory", "User" }, "Source",
                 "Lists the factory sounds, your own patch files, or both.");

    favouritesOnlyToggle.setColour(juce::ToggleButton::textColourId, ink);
    favouritesOnlyToggle.setTitle("Favourites only");
    favouritesOnlyToggle.setTooltip("Shows only the sounds marked as favourites.");

    list.setRowHeight(34);
    list.setColour(juce::ListBox::backgroundColourId, listRow);
    list.setColour(juce::ListBox::outlineColourId, pageBorder);
    list.setOutlineThickness(1);
    list.setMultipleSelectionEnabled(false);
    list.setTitle("Sounds");
    list.setHelpText("Enter or double-click loads the selected sound; F marks it as a favourite; a right-click on "
                     "one of your own sounds renames, deletes or shows it.");

    for (auto* label : { &countLabel, &detailLabel, &currentLabel })
    {
        label->setColour(juce::Label::textColourId, muted);
        label->setFont(juce::Font(13.0f));
    }
    detailLabel.setColour(juce::Label::textColourId, ink);

    loadPresetButton.setTitle("Load preset");
    loadPresetButton.setHelpText("Loads the selected sound.");
    loadPresetButton.setTooltip("Loads the selected sound.");
    favouriteButton.setTitle("Favourite");
    favouriteButton.setToggleable(true); // announced as checked when the selected sound is marked
    favouriteButton.setHelpText("Marks or unmarks the selected sound as a favourite, kept for every Korvane window.");
    favouriteButton.setTooltip("Marks or unmarks the selected sound as a favourite, kept for every Korvane window.");
    auditionButton.setTitle("Hold to audition");
    auditionButton.setHelpText("Plays the loaded sound while held.");
    auditionButton.setTooltip("Plays the loaded sound while held.");

    // Restored before the handlers below are attached, and without notifications, so that reading
    // the stored view neither writes it back nor rebuilds the list; the rebuild at the end of the
    // constructor applies it.
    restoreView();
    searchBox.onTextChange = [this] { rememberView(); rebuild(); };
    searchBox.onReturnKey = [this] { loadFirstMatch(); };
    searchBox.onArrowKey = [this](int delta) { moveFromSearch(delta); };
    categoryFilter.onChange = [this] { rememberView(); rebuild(); };
    sortBox.onChange = [this] { rememberView(); rebuild(); };
    sourceFilter.onChange = [this] { rememberView(); rebuild(); };
    favouritesOnlyToggle.onClick = [this] { rememberView(); rebuild(); };
    loadPresetButton.onClick = [this] { loadSelected(); };
    favouriteButton.onClick = [this] { toggleFavourite(list.getSelectedRow()); };
    // Both the press and the release matter here, so it listens to the state and not to a
    // completed click.
    auditionButton.onStateChange = [this] { auditionStateChanged(); };
    list.onFavouriteKey = [this] { toggleFavourite(list.getSelectedRow()); };

    // The patch folder is read when the page is first shown, not while the editor opens.
    rebuild();
    currentLabel.setText("Current sound: " + loadedName(), juce::dontSendNotification);
}

juce::File PresetBrowser::viewFile()
{
    return WindowScaleMemory::settingsFile().getSiblingFile("browser.settings");
}

namespace
{
juce::PropertiesFile::Options viewOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 500; // typing a search writes once, after it settles
    return options;
}
} // namespace

// The file is the user's and may hold anything: each value counts only when it is one the box offers.
void PresetBrowser::restoreView()
{
    const auto file = viewFile();
    if (!file.existsAsFile())
        return;
    const juce::PropertiesFile stored(file, viewOptions());
    // The same limit as the box's input restriction; a longer stored text is ignored, not cut.
    if (const auto search = stored.getValue("search"); search.length() <= 120)
        searchBox.setText(search, false);
    for (auto [box, key] : { std::pair { &sortBox, "sort" }, std::pair { &sourceFilter, "source" } })
        if (const int id = stored.getIntValue(key); id >= 1 && id <= box->getNumItems())
            box->setSelectedId(id, juce::dontSendNotification);
    favouritesOnlyToggle.setToggleState(stored.getValue("favouritesOnly") == "1", juce::dontSendNotification);
    const auto category = stored.getValue("category");
    // Matched by name, because the id of a user category depends on which folders exist at the
    // time.
    for (int k = 0; k < categoryFilter.getNumItems(); ++k)
        if (categoryFilter.getItemText(k) == category)
        {
            categoryFilter.setSelectedId(categoryFilter.getItemId(k), juce::dontSendNotification);
            return;
        }
    // The user's categories are not in the box until the folder has been read. A name that starts
    // with "User" is kept, and updateCategories selects it once a reading brings it up; another
    // unknown name is dropped.
    pendingCategory = category.startsWith("User") ? category : juce::String();
}

void PresetBrowser::rememberView()
{
    // A choice made by hand replaces the stored category that was still waiting for the folder's
    // reading.
    pendingCategory = {};
    if (viewSettings == nullptr)
        viewSettings = std::make_unique<juce::PropertiesFile>(viewFile(), viewOptions());
    viewSettings->setValue("search", searchBox.getText());
    viewSettings->setValue("category", categoryFilter.getText());
    viewSettings->setValue("sort", sortBox.getSelectedId());
    viewSettings->setValue("source", sourceFilter.getSelectedId());
    viewSettings->setValue("favouritesOnly", favouritesOnlyToggle.getToggleState() ? "1" : "0");
}

PresetBrowser::~PresetBrowser()
{
    // The processor is only referenced here and can go on playing without the page, so a held note
    // has to be released now.
    stopAudition();
}

// When set, it runs on the reading thread just before the scan. It also makes refresh send the
// first reading to that thread whatever the size of the folder.
std::function<void()> PresetBrowser::beforeFirstReading;

namespace
{
// A folder whose first reading would hold the window up noticeably; a smaller one is read at once,
// so its rows never arrive after the page.
bool largeFolder(const juce::File& folder)
{
    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*.kvpatch", juce::File::findFiles))
    {
        juce::ignoreUnused(entry);
        // The walk stops at the 101st file, so even a huge folder is not counted to its end;
        // exactly 100 files still count as small.
        if (++files > 100)
            return true;
    }
    return false;
}
} // namespace

// The first reading checks every file, which takes long in a large folder: it runs on a thread of its
// own, on a copy of the library, while the factory rows show; later readings only walk the folder.
void PresetBrowser::readFolderFirstTime(bool onPage)
{
    everScanned = true;
    readingFolder = true;
    favourites.reload();
    rebuildSelecting(selectedItem(), {});
    if (onPage)
        showReadingNow();
    // The thread scans this copy, so the page can go on using its own library meanwhile. The
    // shared pointer keeps the copy alive until the message thread has taken the result, even when
    // the page closes first.
    auto reading = std::make_shared<UserLibrary>(library);
    juce::Thread::launch([reading, hook = beforeFirstReading, safe = juce::Component::SafePointer<PresetBrowser>(this)] {
        if (hook)
            hook();
        const bool folderRead = reading->scan();
        // The page is touched only on the message thread, and only there is it asked whether it
        // still exists.
        juce::MessageManager::callAsync([reading, folderRead, safe] {
            if (safe != nullptr)
                safe->firstReadingDone(*reading, folderRead);
        });
    });
}

void PresetBrowser::firstReadingDone(const UserLibrary& read, bool folderRead)
{
    readingFolder = false;
    // A save, a rename or the page shown meanwhile read the folder here already: the thread's reading
    // is older.
    if (!libraryRead)
        library = read;
    else
        folderRead = library.scan();
    libraryRead = true;
    // The categories come first because the rebuild filters by them. With a user patch loaded, the
    // -1 passed on lets the rebuild fall through to the loaded sound, whose row exists only now.
    updateCategories();
    // A loaded user sound could not be selected before.
    rebuildSelecting(processor.loadedPatch() != juce::File() ? -1 : selectedItem(), {});
    if (isVisible()) // a hidden page keeps its text; showing it reads the folder again anyway
        showReadingResult(folderRead);
    if (onLibraryRead)
        onLibraryRead();
}

void PresetBrowser::showReadingNow()
{
    showStatus(juce::String::fromUTF8("Reading your sounds\xe2\x80\xa6"));
}

bool PresetBrowser::scanLibrary()
{
    // Also tells firstReadingDone that the page has read the folder itself, so that a thread's
    // result arriving later does not replace the newer library.
    libraryRead = true;
    return library.scan();
}

void PresetBrowser::readLibraryInBackground()
{
    // Does nothing once a reading was started or done. The page is not told to show the "Reading"
    // text, as it may not be on screen.
    if (!everScanned)
        readFolderFirstTime(false);
}

void PresetBrowser::showReadingResult(bool folderRead)
{
    // One line has to serve for everything: a folder problem comes before a favourites problem,
    // and the current sound is named only when there is neither.
    if (!folderRead)
        showStatus(library.folderProblem());
    else if (favourites.problem().isNotEmpty())
        showStatus(favourites.problem());
    else
        currentLabel.setText("Current sound: " + loadedName(), juce::dontSendNotification);
}

void PresetBrowser::refresh()
{
    // Size matters only until the folder has been read once; after that the files are not counted
    // again and the reading happens right here.
    const bool large = !libraryRead && (beforeFirstReading || largeFolder(library.folder()));
    if (readingFolder && large)
    {
        showReadingNow();
        return; // the reading's end shows the page
    }
    if (!everScanned && large)
    {
        readFolderFirstTime(true);
        return;
    }
    // A small folder is read here even while a reading runs, so its rows never arrive after the page.
    // A loaded user sound could not be selected before the folder's first reading.
    const bool userSoundUnseen = !libraryRead && processor.loadedPatch() != juce::File();
    everScanned = true;
    // The selected file is noted before the scan. The item number and the pointer from userSound
    // belong to the old library, while the file can be found again in the new one at whatever
    // index it then has.
    const int item = userSoundUnseen ? -1 : selectedItem();
    const juce::File file = item >= userItemBase ? userSound(item)->file : juce::File();
    const bool folderRead = scanLibrary();
    favourites.reload();
    updateCategories();
    rebuildSelecting(file != juce::File() ? -1 : item, file);
    showReadingResult(folderRead);
    // Called last, when the library and the rows already agree, so that a listener sees the
    // finished reading.
    if (onLibraryRead)
        onLibraryRead();
}

void PresetBrowser::showSaved(const juce::File& file)
{
    currentLabel.setText("Current sound: " + loadedName(), juce::dontSendNotification);
    // A patch saved outside the library's folder gets no row, so the list stays as it is.
    if (!file.isAChildOf(library.folder()))
        return;
    scanLibrary();
    updateCategories();
    const int index = library.indexOf(file);
    if (index < 0)
        return;
    // A filter that would hide the new sound steps aside, so it shows where the user looks.
    if (!passesFilters(userItemBase + index, {}) || searchBox.getText().isNotEmpty())
    {
        // The filters change without notifications, so rememberView does not run and the stored
        // view keeps the user's own choices. "Favourites only" is among them, since a newly saved
        // sound is often not marked.
        searchBox.setText({}, juce::dontSendNotification);
        categoryFilter.setSelectedId(1, juce::dontSendNotification);
        sourceFilter.setSelectedId(1, juce::dontSendNotification);
        favouritesOnlyToggle.setToggleState(false, juce::dontSendNotification);
    }
    rebuildSelecting(-1, file);
}

const UserLibrary::Sound* PresetBrowser::userSound(int item) const
{
    // Null for a factory item and for -1, which callers use to tell the two kinds apart. The
    // pointer leads into the library's own list, so it must not be kept across a scan.
    const int index = item - userItemBase;
    if (index < 0 || index >= static_cast<int>(library.sounds().size()))
        return nullptr;
    return &library.sounds()[static_cast<std::size_t>(index)];
}

juce::String PresetBrowser::favouriteKey(int item) const
{
    // Factory marks go by preset name and user marks by the sound's key, not by item number, so
    // they do not depend on where a sound stands in the list. No item gives an empty key, which
    // isMarked treats as unmarked.
    if (validPreset(item))
        return Favourites::factoryKey(presetName(item));
    if (const auto* sound = userSound(item))
        return Favourites::userKey(sound->key);
    return {};
}

bool PresetBrowser::isMarked(int item) const
{
    const auto key = favouriteKey(item);
    return key.isNotEmpty() && favourites.contains(key);
}

int PresetBrowser::loadedItem() const
{
    if (processor.loadedPatch() != juce::File())
    {
        const int index = library.indexOf(processor.loadedPatch());
        // A loaded patch that the library does not list gives -1. No row then shows the loaded
        // dot, and AUDITION stays disabled for whatever is selected.
        return index < 0 ? -1 : userItemBase + index;
    }
    return processor.getCurrentProgram();
}

juce::String PresetBrowser::loadedName() const
{
    if (processor.loadedPatch() != juce::File())
        return processor.loadedPatch().getFileNameWithoutExtension();
    return processor.getProgramName(processor.getCurrentProgram());
}

void PresetBrowser::updateCategories()
{
    juce::StringArray categories;
    for (const auto& sound : library.sounds())
        categories.addIfNotAlreadyThere(sound.category);
    std::sort(categories.begin(), categories.end(),
              [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; });
    // Unchanged categories leave the box and its selection alone. The count matters on the
    // constructor's call: both lists are empty and equal then, yet the box still has to be filled.
    if (categories == userCategories && categoryFilter.getNumItems() > 0)
        return;

    // Name and id are read before the box is cleared. A user category is followed by name because
    // a new folder sorted before it shifts its id, while factory ids stay the same.
    const auto shown = categoryFilter.getSelectedId() >= firstUserCategoryId ? categoryFilter.getText() : juce::String();
    const int selected = categoryFilter.getSelectedId();
    userCategories = categories;
    categoryFilter.clear(juce::dontSendNotification);
    const auto& bank = kv::presets();
    categoryFilter.addItem("All categories", 1);
    for (int block = 0; block < kv::numCategories; ++block)
        categoryFilter.addItem(bank[static_cast<size_t>(kv::firstProgramOf(block))].category, block + 2);
    for (int i = 0; i < userCategories.size(); ++i)
        categoryFilter.addItem(userCategories[i], firstUserCategoryId + i);

    // A user category keeps its selection by name; one that has gone shows all categories.
    int id = selected >= 1 && selected < firstUserCategoryId ? selected : 1;
    if (shown.isNotEmpty() && userCategories.contains(shown))
        id = firstUserCategoryId + userCategories.indexOf(shown);
    // The category restored from the stored view wins over the current one. If this reading does
    // not contain it, it stays pending for a later one.
    if (pendingCategory.isNotEmpty() && userCategories.contains(pendingCategory))
    {
        id = firstUserCategoryId + userCategories.indexOf(pendingCategory);
        pendingCategory = {};
    }
    categoryFilter.setSelectedId(id, juce::dontSendNotification);
}

bool PresetBrowser::passesFilters(int item, const juce::StringArray& words) const
{
    const int category = categoryFilter.getSelectedId();
    const int source = sourceFilter.getSelectedId();
    const auto* sound = userSound(item);
    // Source 2 keeps the factory sounds and 3 the user's; with 1 neither test applies.
    if ((source == 2 && sound != nullptr) || (source == 3 && sound == nullptr))
        return false;
    if (category != 1)
    {
        // A factory sound compares ids: one in category 3 passes only under id 5. A user sound
        // compares names, and the range test comes first because a factory id would give a
        // negative index into userCategories.
        if (sound == nullptr ? category != kv::categoryOf(item) + 2
                             : category < firstUserCategoryId
                                   || userCategories[category - firstUserCategoryId] != sound->category)
            return false;
    }
    if (favouritesOnlyToggle.getToggleState() && !isMarked(item))
        return false;
    if (words.isEmpty())
        return true;

    // Put together only when there are words to look for, as it works out the sound's character
    // for each factory preset. User sounds bring a ready searchText.
    juce::String factoryText;
    if (sound == nullptr)
    {
        const auto& entry = kv::presets()[static_cast<size_t>(item)];
        factoryText = (presetName(item) + " " + presetCategory(item) + " " + characterOf(entry.params)).toLowerCase();
    }
    const auto& text = sound != nullptr ? sound->searchText : factoryText;
    // The words may stand in any order and match inside longer words: "bass dark" finds a sound
    // whose category holds "bass" and whose character holds "dark".
    return std::all_of(words.begin(), words.end(), [&text](const juce::String& word) { return text.contains(word); });
}

void PresetBrowser::rebuild()
{
    const int item = selectedItem();
    const auto* sound = userSound(item);
    rebuildSelecting(sound != nullptr ? -1 : item, sound != nullptr ? sound->file : juce::File());
}

// Rebuilds the rows from the filters and picks one to select: the remembered item if it still
// shows, else the loaded sound, else the first row, else none. A given file takes the place of the
// item number and is looked up in the library as it stands now. Callers pass -1 and an empty file
// to go straight to the loaded sound.
void PresetBrowser::rebuildSelecting(int remembered, const juce::File& rememberedFile)
{
    if (rememberedFile != juce::File())
    {
        const int index = library.indexOf(rememberedFile);
        remembered = index < 0 ? -1 : userItemBase + index;
    }

    // Consecutive spaces give empty words, and an empty word matches everything.
    const auto search = searchBox.getText().trim().toLowerCase();
    juce::StringArray words;
    if (search.isNotEmpty())
        words = juce::StringArray::fromTokens(search, " ", "");

    const int numUser = static_cast<int>(library.sounds().size());
    rows.clear();
    // Adding the factory items first and then the user's already gives "Factory order", so that
    // choice needs no sorting below.
    for (int item = 0; item < numPresets; ++item)
        if (passesFilters(item, words))
            rows.push_back(item);
    for (int item = userItemBase; item < userItemBase + numUser; ++item)
        if (passesFilters(item, words))
            rows.push_back(item);

    // Byte order (code points of UTF-8 texts): case-sensitive, a prefix first; equal texts keep the
    // factory sounds first.
    const int sort = sortBox.getSelectedId();
    if (sort == 2 || sort == 3)
    {
        const bool byCategory = sort == 3;
        const auto nameOf = [this](int item) -> const juce::String& {
            return item < userItemBase ? presetName(item) : userSound(item)->name;
        };
        const auto categoryOf = [this](int item) -> const juce::String& {
            return item < userItemBase ? presetCategory(item) : userSound(item)->category;
        };
        std::sort(rows.begin(), rows.end(), [&](int a, int b) {
            if (byCategory)
                if (const int c = categoryOf(a).compare(categoryOf(b)); c != 0)
                    return c < 0;
            if (const int n = nameOf(a).compare(nameOf(b)); n != 0)
                return n < 0;
            return a < b;
        });
    }

    // The list has to learn the new number of rows before a row is selected, since it checks the
    // selection against that number.
    list.updateContent();

    const auto rowOf = [this](int item) {
        const auto found = std::find(rows.begin(), rows.end(), item);
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    };
    int row = remembered < 0 ? -1 : rowOf(remembered);
    if (row < 0)
        row = rowOf(loadedItem());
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

    countLabel.setText(juce::String(static_cast<int>(rows.size())) + " / " + juce::String(numPresets + numUser)
                           + " sounds",
                       juce::dontSendNotification);
    // Called even though selecting a row reports changes: when the same row number now holds
    // another item, the list sees no change and the details would stay those of the old one.
    updateSelection();
    repaint();
}

void PresetBrowser::updateSelection()
{
    const int item = selectedItem();
    const auto* sound = userSound(item);
    // An empty list disables the three buttons, since each of them acts on a selected sound.
    if (!validPreset(item) && sound == nullptr)
    {
        loadPresetButton.setEnabled(false);
        favouriteButton.setEnabled(false);
        auditionButton.setEnabled(false);
        favouriteButton.setToggleState(false, juce::dontSendNotification);
        detailLabel.setText("No matching sounds. Clear the search or choose another category.",
                            juce::dontSendNotification);
        return;
    }

    // A patch file that cannot be loaded may still be marked as a favourite; only loading is
    // closed to it.
    loadPresetButton.setEnabled(sound == nullptr || sound->loadable());
    favouriteButton.setEnabled(true);
    // The audition plays whatever the processor has loaded, so it is offered only while the
    // selected row is that sound.
    auditionButton.setEnabled(item == loadedItem());
    favouriteButton.setToggleState(isMarked(item), juce::dontSendNotification);
    if (sound == nullptr)
    {
        const auto& entry = kv::presets()[static_cast<size_t>(item)];
        detailLabel.setText(presetNumber(item) + "  " + presetName(item) + "\n" + presetCategory(item) + "  |  "
                                + characterOf(entry.params),
                            juce::dontSendNotification);
    }
    else
    {
        detailLabel.setText(sound->name + "\n" + sound->category + "  |  "
                                + (sound->loadable() ? sound->character : "Cannot be loaded: " + sound->problem),
                            juce::dontSendNotification);
    }
}

void PresetBrowser::loadSelected()
{
    const int item = selectedItem();
    const auto* sound = userSound(item);
    if (!validPreset(item) && (sound == nullptr || !sound->loadable()))
        return;

    // Releases a held note before the sound under it changes.
    stopAudition();
    if (sound == nullptr)
    {
        processor.setMelodyPlaying(false);
        processor.loadProgram(item);
        currentLabel.setText("Loaded: " + processor.getProgramName(item) + ". Hold AUDITION to hear it.",
                             juce::dontSendNotification);
        updateSelection();
        list.repaint();
        return;
    }

    // A patch load stops the Melody Lab itself, and only when it succeeds.
    const auto file = sound->file;
    // The file was copied out of the library because a load can lead to a new reading, which would
    // leave `sound` pointing at an old entry. With loadPatch set the load goes through it;
    // otherwise the processor is asked directly.
    const bool loaded = loadPatch ? loadPatch(file) : processor.loadPatch(file);
    if (!loaded)
    {
        // It may have vanished or changed since it was listed: read the folder again.
        scanLibrary();
        updateCategories();
        rebuildSelecting(-1, file);
        showStatus("Patch failed: file invalid or unavailable");
        return;
    }
    currentLabel.setText("Loaded: " + file.getFileName(), juce::dontSendNotification);
    updateSelection();
    list.repaint();
}

void PresetBrowser::loadFirstMatch()
{
    // Enter keeps a row that is already selected and loads that one; the first row is taken only
    // when nothing is selected.
    if (list.getSelectedRow() < 0 && !rows.empty())
        list.selectRow(0);
    loadSelected();
}

void PresetBrowser::moveFromSearch(int delta)
{
    if (rows.empty())
        return;
    const int last = static_cast<int>(rows.size()) - 1;
    const int current = list.getSelectedRow();
    // Stops at both ends without wrapping: on row 0, up stays at 0, and on the last row, down
    // stays there. With nothing selected, either key goes to row 0.
    const int row = current < 0 ? 0 : juce::jlimit(0, last, current + delta);
    list.selectRow(row);
    list.scrollToEnsureRowIsOnscreen(row);
    // The list has the keyboard from here on, so further arrow keys are its own to handle.
    list.grabKeyboardFocus();
}

void PresetBrowser::showStatus(const juce::String& text)
{
    currentLabel.setText(text, juce::dontSendNotification);
}

void PresetBrowser::stopAudition()
{
    // Makes repeated calls harmless: release, hiding, loading, trashing and the destructor all
    // come here, and only the first one after a note-on sends the note-off.
    if (!auditioning)
        return;
    processor.keyboardState.noteOff(auditionChannel, auditionNote, 0.0f);
    auditioning = false;
}

void PresetBrowser::auditionStateChanged()
{
    if (auditionButton.isDown())
    {
        // The state can change more than once during one press, so the flag keeps a second note-on
        // from being sent. The Melody Lab is stopped first, so that the note is heard on its own.
        if (loadPresetButton.isEnabled() && !auditioning)
        {
            processor.setMelodyPlaying(false);
            processor.keyboardState.noteOn(auditionChannel, auditionNote, 0.8f);
            auditioning = true;
        }
        return;
    }
    // Reached in any state other than down, which includes the mouse being dragged off the button
    // while still pressed.
    stopAudition();
}

int PresetBrowser::selectedItem() const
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
    const int item = rows[static_cast<size_t>(row)];
    // When the favourites file cannot be written, set returns false and the status line says so.
    // The rebuild below leaves that line alone, so the message stays readable.
    if (!favourites.set(favouriteKey(item), !isMarked(item)))
        showStatus("Favourite kept for this window only: cannot write " + favourites.file().getFullPathName());
    // With "Favourites only" on, a sound just unmarked has to leave the list, so a repaint would
    // not be enough.
    rebuild();
}

juce::String PresetBrowser::renameSound(const juce::File& file, const juce::String& newName)
{
    const auto renamed = UserLibrary::rename(file, newName);
    juce::String status(renamed.why());
    if (renamed)
    {
        const auto& target = *renamed;
        // The mark is stored under a key made from the file, so it has to move to the new key or
        // the renamed sound would lose it.
        favourites.rename(Favourites::userKey(library.keyOf(file)), Favourites::userKey(library.keyOf(target)));
        // Asked before patchFileRenamed gives the processor the new path, after which the
        // comparison with the old file would fail.
        const bool loaded = processor.loadedPatch() == file;
        processor.patchFileRenamed(file, target);
        status = "Renamed: " + file.getFileName() + " to " + target.getFileName();
        if (loaded && onLoadedRenamed)
            onLoadedRenamed(status);
    }

    // The folder is read again after a failure too, since the file may have gone in the meantime.
    // The row is then looked for under the old name, otherwise under the new one.
    scanLibrary();
    updateCategories();
    rebuildSelecting(-1, renamed ? *renamed : file);
    showStatus(status);
    return status;
}

juce::String PresetBrowser::trashSound(const juce::File& file)
{
    const auto trashed = UserLibrary::moveToTrash(file);
    juce::String status(trashed.why());
    if (trashed)
    {
        // Otherwise a later patch that gets the same key would start out as a favourite.
        favourites.set(Favourites::userKey(library.keyOf(file)), false);
        status = "Moved to the trash: " + file.getFileName();
    }

    stopAudition();
    scanLibrary();
    updateCategories();
    rebuild();
    // Shown after the rebuild, so that the result of the move is the last thing written to the
    // status line.
    showStatus(status);
    return status;
}

void PresetBrowser::showUserMenu(int row)
{
    // The row must be valid, which listBoxItemClicked has checked. A factory sound has no file of
    // its own to rename or delete, so it gets no menu.
    const auto* sound = userSound(rows[static_cast<size_t>(row)]);
    if (sound == nullptr)
        return;

    juce::PopupMenu menu;
    menu.addItem(renameItem, juce::String::fromUTF8("Rename\xe2\x80\xa6"));
    menu.addItem(trashItem, "Move to Trash");
    menu.addItem(showInFolderItem, "Show in folder");

    // The menu may answer after the page has closed; then there is nothing to do.
    MenuDone done = [browser = juce::Component::SafePointer<PresetBrowser>(this), file = sound->file](int chosen) {
        if (browser != nullptr)
            browser->menuChosen(file, chosen);
    };
    // The callback holds a copy of the file, not the list's entry, so a reading of the folder
    // while the menu is open does not change which sound is meant.
    if (menuLauncher)
        menuLauncher(menu, std::move(done));
    else
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&list).withMousePosition(),
                           [done](int chosen) { done(chosen); });
}

void PresetBrowser::menuChosen(const juce::File& file, int chosen)
{
    const auto fileName = file.getFileName();
    // A menu closed without a choice answers 0, which matches none of the three items.
    if (chosen == renameItem)
    {
        ask({ "Rename sound", "New name for " + fileName + ":", "Rename", true, file.getFileNameWithoutExtension() },
            [browser = juce::Component::SafePointer<PresetBrowser>(this), file](bool confirmed,
                                                                                const juce::String& text) {
                if (browser != nullptr && confirmed)
                    browser->renameSound(file, text);
            });
    }
    else if (chosen == trashItem)
    {
        ask({ "Move to Trash", "Move " + fileName + " to the trash?", "Move to Trash", false, {} },
            [browser = juce::Component::SafePointer<PresetBrowser>(this), file](bool confirmed, const juce::String&) {
                if (browser != nullptr && confirmed)
                    browser->trashSound(file);
            });
    }
    else if (chosen == showInFolderItem)
    {
        // The file can disappear while the menu is open, so its presence is checked only now.
        if (file.existsAsFile())
            file.revealToUser();
        else
            showStatus("Show in folder failed: " + fileName + " is no longer in the patch folder");
    }
}

void PresetBrowser::ask(const Question& question, QuestionDone done)
{
    // A launcher that is set gets the question and the callback, and no window is made.
    if (questionLauncher)
    {
        questionLauncher(question, std::move(done));
        return;
    }

    // Replaces, and so deletes, the hidden window of the question before.
    dialog = std::make_unique<juce::AlertWindow>(question.title, question.message,
                                                 juce::MessageBoxIconType::QuestionIcon, this);
    if (question.asksForText)
        dialog->addTextEditor("text", question.text);
    // The button numbers are the modal result: 1, also from Return, confirms, while Escape or
    // Cancel gives 0. The last argument of enterModalState is false because `dialog` owns the
    // window and would otherwise be left pointing at a deleted one.
    dialog->addButton(question.confirm, 1, juce::KeyPress(juce::KeyPress::returnKey));
    dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    dialog->enterModalState(
        true, juce::ModalCallbackFunction::create([browser = juce::Component::SafePointer<PresetBrowser>(this),
                                                   answer = std::move(done)](int result) {
            if (browser == nullptr || browser->dialog == nullptr)
                return;
            // Read before the answer is passed on, since that may ask something new and replace
            // the window. Without a text field the text is empty.
            const auto text = browser->dialog->getTextEditorContents("text");
            browser->dialog->setVisible(false); // it stays until the next question replaces it
            answer(result == 1, text);
        }),
        false);
    // A new name is typed at once, over the old one.
    if (auto* nameField = dialog->getTextEditor("text"))
    {
        nameField->grabKeyboardFocus();
        nameField->selectAll();
    }
}

int PresetBrowser::getNumRows()
{
    return static_cast<int>(rows.size());
}

void PresetBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list box can ask for row numbers past the last sound to fill its empty space, so these
    // must be turned away.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    const int item = rows[static_cast<size_t>(row)];
    const auto* sound = userSound(item);
    const bool marked = isMarked(item);
    const bool usable = sound == nullptr || sound->loadable();

    if (selected)
        g.fillAll(accent.withAlpha(0.13f));
    else
        g.fillAll(row % 2 == 1 ? listRowShade : listRow);

    drawFavouriteMark(g, juce::Rectangle<int>(8, 0, 22, height).toFloat(), marked);

    g.setColour(muted);
    g.setFont(juce::Font(12.0f));
    // Only factory sounds have a bank number; for the user's own the column stays blank.
    if (sound == nullptr)
        g.drawText(presetNumber(item), juce::Rectangle<int>(38, 0, 40, height), juce::Justification::centredLeft, true);

    g.setColour(usable ? ink : unusable);
    g.setFont(juce::Font(14.0f, selected ? juce::Font::bold : juce::Font::plain));
    g.drawText(sound == nullptr ? presetName(item) : sound->name, juce::Rectangle<int>(90, 0, 260, height),
               juce::Justification::centredLeft, true);

    g.setColour(usable ? muted : unusable);
    g.setFont(juce::Font(12.0f));
    g.drawText(sound == nullptr ? presetCategory(item) : sound->category, juce::Rectangle<int>(360, 0, 190, height),
               juce::Justification::centredLeft, true);
    const auto characterText = sound == nullptr ? characterOf(kv::presets()[static_cast<size_t>(item)].params)
                               : usable         ? sound->character
                                                : juce::String("Cannot be loaded");
    // The text starts at 560 and ends 30 short of the row's right edge, clear of the loaded dot.
    // In a row 1000 wide it runs from 560 to 970 and the dot from 980 to 986.
    g.drawText(characterText, juce::Rectangle<int>(560, 0, std::max(0, width - 590), height),
               juce::Justification::centredLeft, true);

    if (item == loadedItem())
    {
        g.setColour(cyan);
        g.fillEllipse(static_cast<float>(width - 20), static_cast<float>(height) / 2.0f - 3.0f, 6.0f, 6.0f);
    }
}

void PresetBrowser::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    if (event.mods.isPopupMenu())
    {
        list.selectRow(row);
        showUserMenu(row);
        return;
    }
    // The star is drawn between 8 and 30, so a click up to 33 counts as meant for it. Further
    // right, a click only selects the row, which the list does itself.
    if (event.position.x > 33.0f)
        return;
    // Selected first, because the rebuild inside toggleFavourite keeps the selected item, and that
    // should be the one clicked.
    list.selectRow(row);
    toggleFavourite(row);
}

void PresetBrowser::listBoxItemDoubleClicked(int, const juce::MouseEvent&)
{
    // The row number can be ignored, since the clicks have already selected that row.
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
    // This text stands for the row where it is not seen, as in a screen reader, so the star, the
    // loaded dot and the greyed state are put into words.
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return {};
    const int item = rows[static_cast<size_t>(row)];
    juce::String name;
    if (const auto* sound = userSound(item))
        name = sound->name + ", " + sound->category + ", "
               + (sound->loadable() ? sound->character : "cannot be loaded: " + sound->problem);
    else
        name = presetNumber(item) + ", " + presetName(item) + ", " + presetCategory(item) + ", "
               + characterOf(kv::presets()[static_cast<size_t>(item)].params);
    if (isMarked(item))
        name << ", favourite";
    if (item == loadedItem())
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
    g.setColour(panel);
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
    // The headings line up with the columns in paintListBoxItem: the list's left edge at 20 plus
    // the column's 360 gives 380, and 20 plus 560 gives 580. Moving one means moving the other.
    g.drawText("CATEGORY", juce::Rectangle<int>(380, 92, 180, 22), juce::Justification::centredLeft, true);
    g.drawText("CHARACTER", juce::Rectangle<int>(580, 92, 240, 22), juce::Justification::centredLeft, true);
    // The hint starts with the mark it explains.
    drawFavouriteMark(g, juce::Rectangle<float>(21.0f, 512.0f, 11.0f, 12.0f), false);
    g.setColour(muted);
    g.drawText("marks a favourite, kept for you in every Korvane window. Right-click your own sound to rename, "
               "delete or show it. Audition plays the loaded sound while held.",
               juce::Rectangle<int>(35, 509, std::max(0, w - 55), 18), juce::Justification::centredLeft, true);
}

void PresetBrowser::resized()
{
    // Positions are fixed to match the headings and the hint drawn in paint; only the list and the
    // status line follow the width, and they are kept from going negative.
    const int w = getWidth();
    searchBox.setBounds(20, 52, 365, 32);
    categoryFilter.setBounds(397, 52, 195, 32);
    sortBox.setBounds(604, 52, 150, 32);
    sourceFilter.setBounds(766, 52, 110, 32);
    favouritesOnlyToggle.setBounds(885, 52, 170, 32);
    // At 34 a row, the 290 of height shows eight whole rows and part of a ninth, a sign that there
    // is more to scroll to.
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
    // A page hidden while AUDITION is held may not get the release, and the note would go on
    // sounding.
    if (!isVisible())
        stopAudition();
}

bool PresetBrowser::SoundList::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // F works with or without Shift, but not with Command, Ctrl or Alt, which may belong to
    // shortcuts. Codes from 256 up are left out before the conversion to a character, as they
    // stand for no plain letter.
    const bool plainF = key.getKeyCode() < 256
                        && juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode())) == 'f'
                        && !mods.isCommandDown() && !mods.isCtrlDown() && !mods.isAltDown();
    // Arrows, Enter and the other keys keep the list box's own behaviour.
    if (!plainF)
        return juce::ListBox::keyPressed(key);
    if (onFavouriteKey)
        onFavouriteKey();
    return true;
}

bool PresetBrowser::SearchBox::keyPressed(const juce::KeyPress& key)
{
    const bool plain = !key.getModifiers().isAnyModifierKeyDown();
    // Plain up and down leave the one-line search for the list: down passes 1 and up -1. With a
    // modifier held they stay with the text editor.
    if (plain && (key.isKeyCode(juce::KeyPress::downKey) || key.isKeyCode(juce::KeyPress::upKey)))
    {
        if (onArrowKey)
            onArrowKey(key.isKeyCode(juce::KeyPress::downKey) ? 1 : -1);
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}
