// The browser's user sounds (patch files in the patch folder) and the favourites kept between sessions.
#include "TemporaryHome.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include "KorvaneProcessor.h"
#include "support/OrdinaryUser.h"
#include "presets/Character.h"
#include "support/PresetLookup.h"
#include "ui/KorvaneEditor.h"
#include "ui/PresetBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kvtest::indexOf;
using kvtest::preset;

// A valid patch of a factory program, written by a processor of its own.
void writePatch(const juce::File& file, int program)
{
    // The patch is written by a separate processor, so the fixture's own processor keeps its
    // sound. A failed ASSERT here leaves this helper alone: the calling test is marked as failed
    // but runs on.
    KorvaneProcessor scratch;
    scratch.setCurrentProgram(program);
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(scratch.savePatchFile(file)) << file.getFullPathName();
}

// Puts XML text into the binary form JUCE uses for plug-in state, so a test can make a file whose
// wrapping is right and whose content is wrong. The text must be well-formed, because the result
// of parseXML is dereferenced without a check.
juce::MemoryBlock wrapped(const juce::String& xmlText)
{
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xmlText), data);
    return data;
}

// Runs a real editor on a temporary home. The three launchers that would open a dialog or menu are
// replaced by ones that store the callback, so a test triggers the action, looks at what was asked
// and then answers through pickFromMenu(), answerQuestion() or the stored patch dialog answer.
// close() and open() stand for the user closing the plug-in window and opening it again on the
// same processor.
class UserSoundsTest : public ::testing::Test
{
protected:
    UserSoundsTest()
    {
        PresetBrowser::viewFile().deleteFile(); // a view another test left in this process
        open();
    }
    ~UserSoundsTest() override { close(); }

    // Builds a new editor on the existing processor and installs the capturing launchers again,
    // since they belong to the editor and its browser and go away with them. A reference to the
    // browser taken before close() must not be used after it; tests fetch a new one from show() or
    // browser().
    void open()
    {
        editor = std::make_unique<KorvaneEditor>(processor);
        editor->patchDialogLauncher = [this](juce::FileChooser&, int, KorvaneEditor::PatchDialogDone done) {
            answer = std::move(done);
        };
        desktop = std::make_unique<kvtest::OnDesktop>(*editor);
        // The menu is copied so that a test can still read its items after the launcher has
        // returned.
        browser().menuLauncher = [this](juce::PopupMenu& m, PresetBrowser::MenuDone done) {
            menu = std::make_unique<juce::PopupMenu>(m);
            menuDone = std::move(done);
        };
        browser().questionLauncher = [this](const PresetBrowser::Question& q, PresetBrowser::QuestionDone done) {
            question = q;
            questionDone = std::move(done);
        };
    }
    // The desktop holder refers to the editor, so it goes first. A second call does nothing, which
    // lets a test end with the editor closed although the destructor calls this again.
    void close()
    {
        desktop.reset();
        editor.reset();
    }

    PresetBrowser& browser() { return *editor->browser; }
    // Shows the page and waits for the folder's first reading, which runs in the background.
    PresetBrowser& show()
    {
        // The wait is bounded at 1000 rounds: if the reading never ends, the test goes on and
        // fails at its own checks instead of hanging.
        editor->showPage(KorvaneEditor::Page::browser);
        for (int k = 0; k < 1000 && browser().readingFolderNow(); ++k)
            kvtest::runDispatchLoop(5);
        return browser();
    }

    // Builds the path only; nothing is created on disk.
    juce::File patch(const char* path) const { return home.patches().getChildFile(path); }

    // The row of a user sound by its path in the folder, -1 when not listed.
    int rowOf(const juce::String& key)
    {
        // Searches the rows as they are filtered now, so -1 can also mean that a search or filter
        // hides the sound. Factory rows are passed over because userSound() gives null for them.
        auto& b = browser();
        for (std::size_t r = 0; r < b.rows.size(); ++r)
            if (const auto* sound = b.userSound(b.rows[r]); sound != nullptr && sound->key == key)
                return static_cast<int>(r);
        return -1;
    }
    const UserLibrary::Sound* sound(const juce::String& key)
    {
        // The pointer leads into the browser's own data, so fetch it again after anything that
        // makes the browser read the folder.
        const int row = rowOf(key);
        return row < 0 ? nullptr : browser().userSound(browser().rows[static_cast<std::size_t>(row)]);
    }
    int selectedItem()
    {
        // Turns the selected row into an item number. Below userItemBase an item is a factory
        // program; from there on it is userItemBase plus the sound's index in the library. Rows
        // move with sorting and filtering, which is why tests compare items.
        const int row = browser().list.getSelectedRow();
        return row < 0 ? -1 : browser().rows[static_cast<std::size_t>(row)];
    }
    void select(const juce::String& key)
    {
        const int row = rowOf(key);
        ASSERT_GE(row, 0) << key;
        browser().list.selectRow(row);
    }
    juce::Point<float> inRow(int row, float x)
    {
        // The row has to be scrolled into view first, since its position is taken relative to the
        // list and a click outside the list would miss it. In these tests x = 15 hits the
        // favourite mark and x = 200 the body of the row.
        browser().list.scrollToEnsureRowIsOnscreen(row);
        const auto area = browser().list.getRowPosition(row, true).toFloat();
        return { area.getX() + x, area.getCentreY() };
    }
    void search(const juce::String& text)
    {
        // JUCE's text editor posts its change message instead of calling the listener at once, so
        // the rows are filtered only after the dispatch loop has run.
        browser().searchBox.setText(text, true);
        kvtest::runDispatchLoop();
    }
    std::vector<juce::String> shownNames()
    {
        std::vector<juce::String> names;
        for (int item : browser().rows)
            names.push_back(item < PresetBrowser::userItemBase ? juce::String(preset(item).name)
                                                                : browser().userSound(item)->name);
        return names;
    }
    // The bytes a host would save. Comparing them before and after an action shows whether the
    // action changed the sound at all.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock data;
        processor.getStateInformation(data);
        return data;
    }
    // Right-clicks a row and picks a menu item; false when no menu opened.
    bool pickFromMenu(int row, int item)
    {
        // Clearing the old callback first makes the check below meaningful: if the click opens no
        // menu, nothing left from an earlier menu can be taken for a new one.
        menuDone = nullptr;
        kvtest::click(browser().list, inRow(row, 200.0f), juce::ModifierKeys::rightButtonModifier);
        if (!menuDone)
            return false;
        // The callback is moved out before it runs. Picking rename or trash leads on to a
        // question, which the question launcher stores for answerQuestion().
        auto done = std::move(menuDone);
        done(item);
        return true;
    }
    void answerQuestion(bool confirmed, const juce::String& text = {})
    {
        ASSERT_TRUE(questionDone) << "no question is open";
        // Taken out and cleared before the call, not after it, so that a question asked from
        // inside the callback would stay stored.
        auto done = std::move(questionDone);
        questionDone = nullptr;
        done(confirmed, text);
    }

    // Declared first, so the temporary home exists before the processor and editor are built and
    // is destroyed after them.
    kvtest::TemporaryHome home;
    // Declared before the editor, which holds on to it; it also survives close() and open(), which
    // is what lets tests check what a reopened editor takes from it.
    KorvaneProcessor processor;
    std::unique_ptr<KorvaneEditor> editor;
    std::unique_ptr<kvtest::OnDesktop> desktop;
    KorvaneEditor::PatchDialogDone answer;
    std::unique_ptr<juce::PopupMenu> menu;
    PresetBrowser::MenuDone menuDone;
    PresetBrowser::Question question;
    PresetBrowser::QuestionDone questionDone;
};
} // namespace

// Puts three good patches, five files with the right extension that cannot be loaded, and one text
// file in the folder. The five stay in the list with a reason instead of vanishing, and the text
// file is left out because of its extension.
TEST_F(UserSoundsTest, EveryFileInTheFolderIsListedAndOnlyValidPatchesLoad)
{
    writePatch(patch("Bass.kvpatch"), indexOf("Opal Rain"));
    writePatch(patch("Basses/Deep.kvpatch"), 0);
    writePatch(patch("Basses/Dark/Night.kvpatch"), 0);
    ASSERT_TRUE(patch("Empty.kvpatch").create());
    ASSERT_TRUE(patch("Text.kvpatch").replaceWithText("just some words"));
    // The wrapping and the XML are both valid here, so the refusal has to come from the root
    // element's name.
    const auto other = wrapped("<OTHERSYNTH><PARAM id=\"cutoff\" value=\"1\"/></OTHERSYNTH>");
    ASSERT_TRUE(patch("Other.kvpatch").replaceWithData(other.getData(), other.getSize()));
    const auto hostile = wrapped("<KORVANE/>").toString().replace("<KORVANE/>", "<!DOCTYPE x [<!ENTITY a \"b\">]><KORVANE/>");
    ASSERT_TRUE(patch("Hostile.kvpatch").replaceWithText(hostile));
    // 1 MiB is 1024 * 1024 = 1048576 bytes, so this is the smallest size above the limit.
    juce::MemoryBlock huge(1048577, true);
    ASSERT_TRUE(patch("Huge.kvpatch").replaceWithData(huge.getData(), huge.getSize()));
    ASSERT_TRUE(patch("Notes.txt").replaceWithText("not a patch by its name"));

    // What one file should look like in the browser. The problem is compared as a part of the
    // message, so the full wording may say more.
    struct Case
    {
        const char* key;
        const char* category;
        const char* problem; // empty: loadable
    };
    const Case cases[] = {
        { "Bass.kvpatch", "User", "" },
        { "Basses/Deep.kvpatch", "User / Basses", "" },
        { "Basses/Dark/Night.kvpatch", "User / Basses / Dark", "" },
        { "Empty.kvpatch", "User", "it is empty" },
        { "Text.kvpatch", "User", "not a Korvane document" },
        { "Other.kvpatch", "User", "OTHERSYNTH, not a KORVANE state" },
        { "Hostile.kvpatch", "User", "not a Korvane document" },
        { "Huge.kvpatch", "User", "larger than 1 MiB" },
    };

    auto& b = show();
    // 240 factory sounds plus the 8 files with the patch extension, the unloadable ones included.
    EXPECT_EQ(b.countLabel.getText(), "248 / 248 sounds");
    EXPECT_EQ(rowOf("Notes.txt"), -1);
    for (const auto& c : cases)
    {
        const auto* s = sound(c.key);
        ASSERT_NE(s, nullptr) << c.key;
        EXPECT_EQ(s->name, juce::File(c.key).getFileNameWithoutExtension()) << c.key;
        EXPECT_EQ(s->category, c.category) << c.key;
        EXPECT_EQ(s->loadable(), juce::String(c.problem).isEmpty()) << c.key;
        EXPECT_TRUE(s->problem.contains(c.problem)) << c.key << ": " << s->problem;

        // The load button and the detail text follow the selection, so the row is selected before
        // they are checked.
        select(c.key);
        EXPECT_EQ(b.loadPresetButton.isEnabled(), s->loadable()) << c.key;
        EXPECT_TRUE(b.detailLabel.getText().startsWith(s->name + "\n" + c.category + "  |  ")) << c.key;
        if (!s->loadable())
        {
            EXPECT_TRUE(b.detailLabel.getText().contains("Cannot be loaded: " + s->problem)) << c.key;
        }
    }
    // The character shown for a user sound is worked out from the parameters in its file, so a
    // patch saved from Opal Rain gets the same one as the factory program.
    EXPECT_EQ(sound("Bass.kvpatch")->character, juce::String(kv::character(preset(indexOf("Opal Rain")).params)));

    // A greyed file cannot be loaded, by any way.
    processor.setCurrentProgram(5);
    // A disabled button is not enough: loadSelected() and the Return key do not go through it, so
    // both are tried and the state has to stay the same byte for byte.
    const auto before = state();
    select("Text.kvpatch");
    b.loadSelected();
    kvtest::pressKey(b.list, juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(state(), before);

    // The user categories follow the 24 factory ones, in byte order.
    ASSERT_EQ(b.categoryFilter.getNumItems(), 28);
    // The list holds 28 entries: one for all categories at index 0, the factory ones at 1 to 24
    // and the user ones from 25. Ids are one higher than the index, so "User" has id 26.
    EXPECT_EQ(b.categoryFilter.getItemText(25), "User");
    EXPECT_EQ(b.categoryFilter.getItemText(26), "User / Basses");
    EXPECT_EQ(b.categoryFilter.getItemText(27), "User / Basses / Dark");
}

// Mixes four user files into the bank and checks that the text search, the two filters, the three
// sort orders and the favourites toggle treat both kinds of row by the same rules.
TEST_F(UserSoundsTest, SearchFiltersAndSortsTakeFactoryAndUserRowsAlike)
{
    writePatch(patch("Opal Rain.kvpatch"), indexOf("Opal Rain")); // the same name as a factory sound
    writePatch(patch("Acid Morning.kvpatch"), 20);
    writePatch(patch("Basses/Deep One.kvpatch"), 0);
    ASSERT_TRUE(patch("Broken Acid.kvpatch").replaceWithText("junk"));
    auto& b = show();
    // Gives the item number of a user sound. It looks the file up in the library each time, so it
    // needs the folder to have been read, and an old result may be wrong after the folder changes.
    const auto user = [&](const char* key) { return PresetBrowser::userItemBase + b.library.indexOf(patch(key)); };

    // One combination of search text and filters with the names expected from top to bottom.
    // Sounds in the patch folder itself come before those in its subfolders, which is why "Deep
    // One" follows "Opal Rain".
    struct Case
    {
        const char* search;
        int source;   // 1 all, 2 factory, 3 user
        int category; // id; 26 on are the user categories
        std::vector<juce::String> expected;
    };
    const std::vector<Case> cases {
        { "deep one", 1, 1, { "Deep One" } },
        { "", 3, 1, { "Acid Morning", "Broken Acid", "Opal Rain", "Deep One" } },
        { "user / basses", 1, 1, { "Deep One" } },
        { "", 1, 27, { "Deep One" } },
        { "opal", 1, 1, { "Opal Rain", "Opal Rain" } },
        { "opal", 2, 1, { "Opal Rain" } },
        { "acid", 3, 1, { "Acid Morning", "Broken Acid" } },
        { "deep one", 2, 1, {} },
    };
    for (const auto& c : cases)
    {
        // The synchronous notification applies each filter at once. The count label keeps the full
        // total of 240 + 4 = 244 whatever the filters hide.
        b.sourceFilter.setSelectedId(c.source, juce::sendNotificationSync);
        b.categoryFilter.setSelectedId(c.category, juce::sendNotificationSync);
        search(c.search);
        EXPECT_EQ(shownNames(), c.expected) << c.search << " source " << c.source << " category " << c.category;
        EXPECT_EQ(b.countLabel.getText(), juce::String(c.expected.size()) + " / 244 sounds") << c.search;
    }

    // Factory order puts the user sounds after the bank; Name A-Z mixes them, a factory sound first on a tie.
    b.sourceFilter.setSelectedId(1, juce::dontSendNotification);
    b.categoryFilter.setSelectedId(1, juce::dontSendNotification);
    search("");
    EXPECT_EQ(b.rows.size(), 244u);
    // The factory sounds fill rows 0 to 239, so row 240 is the first user sound.
    EXPECT_EQ(b.rows[240], user("Acid Morning.kvpatch"));
    b.sortBox.setSelectedId(2, juce::sendNotificationSync);
    const auto at = [&](int item) { return std::find(b.rows.begin(), b.rows.end(), item) - b.rows.begin(); };
    // Both sounds have the same name, so their order shows the tie rule: the user's row comes
    // directly after the factory one.
    EXPECT_EQ(at(user("Opal Rain.kvpatch")), at(indexOf("Opal Rain")) + 1);
    EXPECT_LT(at(indexOf("Acid Anaconda")), at(user("Acid Morning.kvpatch")));
    EXPECT_LT(at(user("Acid Morning.kvpatch")), at(indexOf("Acid Reply")));
    b.sortBox.setSelectedId(3, juce::sendNotificationSync);
    // "User" then "User / Basses", side by side among the factory categories in byte order.
    const auto first = at(user("Acid Morning.kvpatch"));
    EXPECT_EQ(at(user("Broken Acid.kvpatch")), first + 1);
    EXPECT_EQ(at(user("Opal Rain.kvpatch")), first + 2);
    EXPECT_EQ(at(user("Basses/Deep One.kvpatch")), first + 3);

    // Favourites only over both kinds.
    b.sortBox.setSelectedId(1, juce::sendNotificationSync);
    // Each click at x = 15 marks a favourite. With factory order and no filter, row 3 is program
    // 3, so the second click marks that program.
    kvtest::click(b.list, inRow(rowOf("Basses/Deep One.kvpatch"), 15.0f));
    kvtest::click(b.list, inRow(3, 15.0f));
    b.favouritesOnlyToggle.triggerClick();
    // triggerClick() is delivered through the message queue, so the toggle takes effect only once
    // the loop has run.
    kvtest::runDispatchLoop();
    EXPECT_EQ(b.rows, (std::vector<int> { 3, user("Basses/Deep One.kvpatch") }));
}

// Tries the four ways a user can load a row and expects the same result from each: the state a
// direct patch load gives, the melody stopped, and the status, the bar and the loaded mark all
// naming the file.
TEST_F(UserSoundsTest, LoadingAUserSoundIsAPatchLoadAndItsRowCarriesTheLoadedMark)
{
    writePatch(patch("Bass.kvpatch"), 57);
    // A processor that loads the file directly gives the state to compare with, independent of the
    // browser.
    KorvaneProcessor reference;
    ASSERT_TRUE(reference.loadPatch(patch("Bass.kvpatch")));
    juce::MemoryBlock expected;
    reference.getStateInformation(expected);

    enum class Way { doubleClick, enter, button, searchEnter };
    for (const auto way : { Way::doubleClick, Way::enter, Way::button, Way::searchEnter })
    {
        // Each round starts from another program with the melody playing, so the result of the
        // round before cannot satisfy the checks.
        processor.setCurrentProgram(141);
        KorvaneProcessorInternals { processor }.melodyPlaying() = true;
        editor->timerCallback();
        auto& b = show();
        // The bank has ten programs to a category and id 1 means all categories, so program 141
        // belongs to id 141 / 10 + 2 = 16. The load has to bring this back to 1.
        editor->presetBar.categoryBox.setSelectedId(141 / 10 + 2, juce::sendNotificationSync);
        const int row = rowOf("Bass.kvpatch");
        select("Bass.kvpatch");
        if (way == Way::doubleClick)
            kvtest::doubleClick(b.list, inRow(row, 200.0f));
        else if (way == Way::enter)
            kvtest::pressKey(b.list, juce::KeyPress(juce::KeyPress::returnKey));
        else if (way == Way::button)
            kvtest::click(b.loadPresetButton);
        else
        {
            b.searchBox.grabKeyboardFocus();
            // One word comes from the sound's name and the other from its category. The search is
            // cleared afterwards because the checks below need the full list, where row 57 is
            // program 57.
            search("bass user");
            kvtest::pressKey(b.searchBox, juce::KeyPress(juce::KeyPress::returnKey));
            search("");
        }

        EXPECT_EQ(state(), expected);
        EXPECT_FALSE(processor.melodyIsPlaying());
        EXPECT_EQ(processor.loadedPatch(), patch("Bass.kvpatch"));
        EXPECT_EQ(editor->statusLabel.getText(), "Loaded: Bass.kvpatch");
        EXPECT_EQ(b.currentLabel.getText(), "Loaded: Bass.kvpatch");
        EXPECT_EQ(editor->presetBar.categoryBox.getSelectedId(), 1);
        // loadedItem() gives an item number, not a row, so the row is translated before the two
        // are compared.
        EXPECT_EQ(b.loadedItem(), b.rows[static_cast<std::size_t>(rowOf("Bass.kvpatch"))]);
        EXPECT_TRUE(b.getNameForRow(rowOf("Bass.kvpatch")).endsWith(", loaded"));
        EXPECT_FALSE(b.getNameForRow(57).endsWith(", loaded")); // the patch's program is not what plays
        EXPECT_TRUE(b.auditionButton.isEnabled());
    }

    // The mark and the name outlast the editor; a program load moves the mark back to the bank.
    close();
    // The new browser did not do the load, so it names the sound it finds in the processor,
    // without the extension, instead of repeating "Loaded: Bass.kvpatch".
    open();
    auto& b = show();
    EXPECT_EQ(b.currentLabel.getText(), "Current sound: Bass");
    EXPECT_EQ(selectedItem(), b.loadedItem());
    EXPECT_NE(b.userSound(b.loadedItem()), nullptr);
    processor.setCurrentProgram(57);
    // The program was changed behind the browser's back, so it has to be told to look again.
    b.refresh();
    EXPECT_EQ(b.loadedItem(), 57);
    EXPECT_TRUE(b.getNameForRow(57).endsWith(", loaded"));
    EXPECT_FALSE(b.getNameForRow(rowOf("Bass.kvpatch")).endsWith(", loaded"));
}

// Spoils two files after the browser has read them as good, so a load has to check the file itself
// and not rely on the list.
TEST_F(UserSoundsTest, AFileThatVanishesOrChangesBeforeLoadingIsRefused)
{
    writePatch(patch("Gone.kvpatch"), 10);
    writePatch(patch("Spoilt.kvpatch"), 11);
    processor.setCurrentProgram(33);
    auto& b = show();
    const auto before = state();

    ASSERT_TRUE(patch("Gone.kvpatch").deleteFile());
    ASSERT_TRUE(patch("Spoilt.kvpatch").replaceWithText("spoilt"));
    // The two files take different paths. Loading Gone.kvpatch fails and makes the browser read
    // the folder again, which already greys Spoilt.kvpatch. In the second round the click
    // therefore meets a disabled button: no load is tried, the editor's line is empty, and the
    // browser's label still shows the first failure.
    for (const char* key : { "Gone.kvpatch", "Spoilt.kvpatch" })
    {
        select(key);
        kvtest::click(b.loadPresetButton);
        EXPECT_EQ(state(), before) << key;
        // The editor's line says so for the load that failed; its text clears with the next click.
        EXPECT_EQ(editor->statusLabel.getText(),
                  juce::String(key) == "Gone.kvpatch" ? "Patch failed: file invalid or unavailable" : "") << key;
        EXPECT_EQ(b.currentLabel.getText(), "Patch failed: file invalid or unavailable") << key;
    }
    // The list was read again: the vanished file has gone, the spoilt one is greyed and still selected.
    EXPECT_EQ(rowOf("Gone.kvpatch"), -1);
    ASSERT_NE(sound("Spoilt.kvpatch"), nullptr);
    EXPECT_FALSE(sound("Spoilt.kvpatch")->loadable());
    EXPECT_EQ(b.list.getSelectedRow(), rowOf("Spoilt.kvpatch"));
}

// Covers when the folder is read again, and which files are then opened again.
TEST_F(UserSoundsTest, ChangesMadeOutsideShowTheNextTimeThePageIsShown)
{
    writePatch(patch("Keep.kvpatch"), 1);
    writePatch(patch("Remove.kvpatch"), 2);
    auto& b = show();
    EXPECT_EQ(b.countLabel.getText(), "242 / 242 sounds");

    writePatch(patch("Added/New.kvpatch"), 3);
    ASSERT_TRUE(patch("Remove.kvpatch").deleteFile());
    // Leaving the page and showing it again is what triggers the new reading; the changes on disk
    // alone do not.
    editor->showPage(KorvaneEditor::Page::sound);
    EXPECT_NE(rowOf("Remove.kvpatch"), -1); // nothing is read while the page is hidden
    show();
    EXPECT_EQ(rowOf("Remove.kvpatch"), -1);
    ASSERT_NE(sound("Added/New.kvpatch"), nullptr);
    EXPECT_EQ(sound("Added/New.kvpatch")->category, "User / Added");

    // A reading is kept while size and modification time stay; either changing reads the file again.
    const auto file = patch("Keep.kvpatch");
    // The junk has exactly the size of the patch, and the old time is put back after the write,
    // since writing changes it. To the browser the file then looks untouched, so the first refresh
    // keeps the earlier verdict. Moving the time by five seconds makes the second refresh open the
    // file and find it unloadable.
    const auto time = file.getLastModificationTime();
    juce::MemoryBlock junk(static_cast<std::size_t>(file.getSize()), true);
    ASSERT_TRUE(file.replaceWithData(junk.getData(), junk.getSize()));
    ASSERT_TRUE(file.setLastModificationTime(time));
    b.refresh();
    EXPECT_TRUE(sound("Keep.kvpatch")->loadable());
    ASSERT_TRUE(file.setLastModificationTime(time + juce::RelativeTime::seconds(5)));
    b.refresh();
    EXPECT_FALSE(sound("Keep.kvpatch")->loadable());
}

// Saves into the patch folder while two filters would hide the new file, then saves outside the
// folder.
TEST_F(UserSoundsTest, ASavedPatchAppearsSelectedEvenUnderAFilterThatWouldHideIt)
{
    writePatch(patch("Older.kvpatch"), 4);
    auto& b = show();
    // Source 2 shows factory sounds only and the search text matches nothing, so the new row can
    // appear only if the browser resets both.
    b.sourceFilter.setSelectedId(2, juce::sendNotificationSync);
    search("zzz");
    processor.setCurrentProgram(88);

    kvtest::click(editor->saveButton);
    ASSERT_TRUE(answer);
    auto done = std::move(answer);
    // The chosen name has no extension; the save adds it, so the file, the status and the row all
    // carry .kvpatch.
    done(patch("Fresh"));
    EXPECT_EQ(editor->statusLabel.getText(), "Saved: Fresh.kvpatch");
    ASSERT_NE(rowOf("Fresh.kvpatch"), -1);
    EXPECT_EQ(b.list.getSelectedRow(), rowOf("Fresh.kvpatch"));
    EXPECT_EQ(b.searchBox.getText(), "");
    EXPECT_EQ(b.sourceFilter.getSelectedId(), 1);
    EXPECT_EQ(sound("Fresh.kvpatch")->character, juce::String(kv::character(preset(88).params)));

    // Saved elsewhere: the list does not change.
    const auto rows = b.rows;
    kvtest::click(editor->saveButton);
    done = std::move(answer);
    done(home.root().getChildFile("Elsewhere"));
    EXPECT_EQ(b.rows, rows);
}

// Follows one file through refused, cancelled and successful renames and then into the trash, and
// ends with answers that arrive too late to be carried out.
TEST_F(UserSoundsTest, RenameAndDeleteFromTheRowMenu)
{
    writePatch(patch("Bass.kvpatch"), 1);
    writePatch(patch("Lead.kvpatch"), 2);
    auto& b = show();

    // Factory sounds offer no menu.
    EXPECT_FALSE(pickFromMenu(0, PresetBrowser::renameItem));

    kvtest::click(b.list, inRow(rowOf("Bass.kvpatch"), 15.0f)); // a favourite
    ASSERT_TRUE(b.isMarked(b.rows[static_cast<std::size_t>(rowOf("Bass.kvpatch"))]));
    ASSERT_TRUE(pickFromMenu(rowOf("Bass.kvpatch"), PresetBrowser::renameItem));
    ASSERT_NE(menu, nullptr);
    std::vector<juce::String> items;
    for (juce::PopupMenu::MenuItemIterator it(*menu); it.next();)
        items.push_back(it.getItem().text);
    // The escaped bytes are the UTF-8 form of the ellipsis character, so the string has to go
    // through fromUTF8.
    EXPECT_EQ(items, (std::vector<juce::String> { juce::String::fromUTF8("Rename\xe2\x80\xa6"), "Move to Trash",
                                                   "Show in folder" }));
    EXPECT_TRUE(question.asksForText);
    EXPECT_EQ(question.text, "Bass");

    // A name taken by another file is refused: both files stay as they were.
    const auto leadBytes = patch("Lead.kvpatch").getSize();
    // The typed name has no extension, so it has to be completed to Lead.kvpatch before it is
    // compared with the files that exist.
    answerQuestion(true, "Lead");
    EXPECT_EQ(b.currentLabel.getText(), "Rename refused: Lead.kvpatch already exists");
    EXPECT_TRUE(patch("Bass.kvpatch").existsAsFile());
    EXPECT_EQ(patch("Lead.kvpatch").getSize(), leadBytes);

    struct Refusal
    {
        const char* typed;
        const char* status;
    };
    // Calls the rename directly, without the menu and the question, and compares the status text
    // it returns. A slash would otherwise turn the name into a path to another folder.
    for (const auto& r : { Refusal { "  ", "Rename refused: the new name is empty" },
                           Refusal { "a/b", "Rename refused: a name cannot hold / \\ or : nor start with a dot" },
                           Refusal { ".hidden", "Rename refused: a name cannot hold / \\ or : nor start with a dot" } })
        EXPECT_EQ(b.renameSound(patch("Bass.kvpatch"), r.typed), r.status) << r.typed;
    // Cancelling changes nothing.
    ASSERT_TRUE(pickFromMenu(rowOf("Bass.kvpatch"), PresetBrowser::renameItem));
    answerQuestion(false, "Whatever");
    EXPECT_TRUE(patch("Bass.kvpatch").existsAsFile());

    // A rename keeps the favourite mark and the selection.
    ASSERT_TRUE(pickFromMenu(rowOf("Bass.kvpatch"), PresetBrowser::renameItem));
    // Here the extension is typed in full and must not be added a second time.
    answerQuestion(true, "Sub Bass.kvpatch");
    EXPECT_EQ(b.currentLabel.getText(), "Renamed: Bass.kvpatch to Sub Bass.kvpatch");
    EXPECT_FALSE(patch("Bass.kvpatch").exists());
    ASSERT_NE(rowOf("Sub Bass.kvpatch"), -1);
    EXPECT_EQ(b.list.getSelectedRow(), rowOf("Sub Bass.kvpatch"));
    // Favourites are stored under the file's path in the folder, so a rename has to move the mark
    // from the old key to the new one. The selection also has to follow the file and not the row
    // number.
    EXPECT_TRUE(b.isMarked(selectedItem()));

    // Move to Trash asks first; a no keeps the file, a yes moves it to the trash (made where there was
    // none), where a file manager finds its original path, and drops its mark.
    ASSERT_TRUE(pickFromMenu(rowOf("Sub Bass.kvpatch"), PresetBrowser::trashItem));
    EXPECT_FALSE(question.asksForText);
    EXPECT_EQ(question.message, "Move Sub Bass.kvpatch to the trash?");
    answerQuestion(false);
    EXPECT_TRUE(patch("Sub Bass.kvpatch").existsAsFile());
    ASSERT_TRUE(pickFromMenu(rowOf("Sub Bass.kvpatch"), PresetBrowser::trashItem));
    answerQuestion(true);
    EXPECT_EQ(b.currentLabel.getText(), "Moved to the trash: Sub Bass.kvpatch");
    EXPECT_FALSE(patch("Sub Bass.kvpatch").exists());
    // The trash holds the file itself and, apart from it, an information file with the original
    // path. That path is percent-encoded, so the space in the name appears as %20.
    EXPECT_TRUE(home.trash().getChildFile("Sub Bass.kvpatch").existsAsFile());
    EXPECT_TRUE(home.trashInfo().getChildFile("Sub Bass.kvpatch.trashinfo").loadFileAsString().contains(
        "\nPath=" + patch("Sub Bass.kvpatch").getFullPathName().replace(" ", "%20") + "\n"));
    EXPECT_EQ(rowOf("Sub Bass.kvpatch"), -1);
    // A new Favourites object reads the file on disk, which shows that the mark was removed there
    // as well as on the page.
    EXPECT_FALSE(Favourites(home.favourites()).contains(Favourites::userKey("Sub Bass.kvpatch")));

    // A file gone before the answer, and answers that come after the page has closed.
    ASSERT_TRUE(pickFromMenu(rowOf("Lead.kvpatch"), PresetBrowser::trashItem));
    // The file is moved away while the question is open, so the check for it has to happen when
    // the answer arrives, not when the question is asked.
    ASSERT_TRUE(patch("Lead.kvpatch").moveFileTo(home.root().getChildFile("Lead.kvpatch")));
    answerQuestion(true);
    EXPECT_EQ(b.currentLabel.getText(), "Delete failed: Lead.kvpatch is no longer in the patch folder");
    ASSERT_TRUE(home.root().getChildFile("Lead.kvpatch").moveFileTo(patch("Lead.kvpatch")));
    b.refresh();
    kvtest::click(b.list, inRow(rowOf("Lead.kvpatch"), 200.0f), juce::ModifierKeys::rightButtonModifier);
    // Both callbacks are taken out of the fixture and called after close() has destroyed the
    // browser. They must notice that it has gone and do nothing; the file still being in place
    // shows that neither acted.
    auto lateMenu = std::move(menuDone);
    lateMenu(PresetBrowser::trashItem);
    auto lateQuestion = std::move(questionDone);
    close();
    lateQuestion(true, {});
    lateMenu(PresetBrowser::renameItem);
    EXPECT_TRUE(patch("Lead.kvpatch").existsAsFile());
}

// Uses two editors on the same favourites file, then a new processor and editor, to show that the
// marks live in the file and not in the plug-in.
TEST_F(UserSoundsTest, FavouritesOutlastTheEditorTheProcessorAndReachASecondInstance)
{
    writePatch(patch("Mine.kvpatch"), 3);
    auto& b = show();
    kvtest::click(b.list, inRow(7, 15.0f));
    kvtest::click(b.list, inRow(rowOf("Mine.kvpatch"), 15.0f));
    EXPECT_TRUE(home.favourites().existsAsFile());

    // A second instance sees them, and its marks show here the next time the page is shown.
    KorvaneProcessor second;
    KorvaneEditor secondEditor(second);
    secondEditor.showPage(KorvaneEditor::Page::browser);
    auto& other = *secondEditor.browser;
    EXPECT_TRUE(other.isMarked(7));
    EXPECT_TRUE(other.isMarked(PresetBrowser::userItemBase + other.library.indexOf(patch("Mine.kvpatch"))));
    other.list.selectRow(9);
    other.favouriteButton.triggerClick();
    kvtest::runDispatchLoop();
    // The second window's mark is on disk by now, but this page learns of it only when it
    // refreshes.
    EXPECT_FALSE(b.isMarked(9));
    b.refresh();
    EXPECT_TRUE(b.isMarked(9));
    // A mark made here before this page reads them again keeps the other window's marks.
    other.list.selectRow(10);
    other.favouriteButton.triggerClick();
    kvtest::runDispatchLoop();
    // This page has not yet seen the mark on 10. Adding 11 must therefore start from what is on
    // disk: writing out its own list would lose the other window's 10.
    kvtest::click(b.list, inRow(11, 15.0f));
    const Favourites onDisk(home.favourites());
    for (int p : { 7, 9, 10, 11 })
        EXPECT_TRUE(onDisk.contains(Favourites::factoryKey(preset(p).name))) << p;

    // A new editor on a new processor, as after a host restart; the plug-in state carries no marks.
    juce::MemoryBlock hostState;
    processor.getStateInformation(hostState);
    EXPECT_FALSE(hostState.toString().contains("Mine"));
    close();
    KorvaneProcessor restarted;
    KorvaneEditor restartedEditor(restarted);
    restartedEditor.showPage(KorvaneEditor::Page::browser);
    auto& again = *restartedEditor.browser;
    EXPECT_TRUE(again.isMarked(7));
    EXPECT_TRUE(again.isMarked(9));
    EXPECT_TRUE(again.isMarked(PresetBrowser::userItemBase + again.library.indexOf(patch("Mine.kvpatch"))));
    // Program 8 was never marked, so this shows that the marks were read back one by one and not
    // set for every row.
    EXPECT_FALSE(again.isMarked(8));
    open(); // for the fixture's teardown
}

// Each damaged text has to be refused as a whole, reported on the page, and replaced by a good
// file with the next mark. None of the old content may come back.
TEST_F(UserSoundsTest, ADamagedFavouritesFileStartsEmptyAndIsRewrittenOnTheNextChange)
{
    // One byte more than the limit, the smallest size that is refused.
    juce::MemoryBlock tooLarge(static_cast<std::size_t>(Favourites::maxFileBytes) + 1, true);
    // A single bad element discards the whole file: the second text names Opal Rain correctly but
    // has a foreign element beside it, and the sound must still come out unmarked. The others
    // include plain text, an entry without a key, a wrong root element and a document type with an
    // entity.
    const juce::String damaged[] = {
        "not xml at all",
        "<FAVOURITES><SOUND key=\"factory:Opal Rain\"/><OTHER/></FAVOURITES>",
        "<FAVOURITES><SOUND/></FAVOURITES>",
        "<SOMETHING><SOUND key=\"factory:Opal Rain\"/></SOMETHING>",
        "<!DOCTYPE x [<!ENTITY a \"factory:Opal Rain\">]><FAVOURITES><SOUND key=\"&a;\"/></FAVOURITES>",
        juce::String::fromUTF8("\xff\xfe<FAVOURITES/>", 14),
    };
    const int opal = indexOf("Opal Rain");
    for (const auto& text : damaged)
    {
        ASSERT_TRUE(home.favourites().getParentDirectory().createDirectory());
        ASSERT_TRUE(home.favourites().replaceWithText(text));
        // The editor is replaced so that a new browser reads the damaged file from the start.
        close();
        open();
        auto& b = show();
        EXPECT_FALSE(b.isMarked(opal)) << text;
        EXPECT_TRUE(b.currentLabel.getText().endsWith("; starting without favourites")) << text;

        b.list.selectRow(3);
        b.favouriteButton.triggerClick();
        kvtest::runDispatchLoop();
        // Read again from disk: an empty problem shows that the file is valid now, and program 3
        // is the mark just made.
        Favourites reread(home.favourites());
        EXPECT_EQ(reread.problem(), "") << text;
        EXPECT_TRUE(reread.contains(Favourites::factoryKey(preset(3).name))) << text;
        EXPECT_FALSE(reread.contains(Favourites::factoryKey("Opal Rain"))) << text;
        ASSERT_TRUE(home.favourites().deleteFile());
    }
    ASSERT_TRUE(home.favourites().replaceWithData(tooLarge.getData(), tooLarge.getSize()));
    EXPECT_EQ(Favourites(home.favourites()).problem(),
              "Favourites file " + home.favourites().getFullPathName()
                  + " is larger than 1 MiB; starting without favourites");
}

// Puts a plain file at the folder's path. The page has to name the problem and still offer the
// whole bank.
TEST_F(UserSoundsTest, AFileWhereTheFolderShouldBeSaysSoAndListsTheBank)
{
    ASSERT_TRUE(home.documents().createDirectory());
    ASSERT_TRUE(home.patches().replaceWithText("a file, not a folder"));
    auto& b = show();
    EXPECT_EQ(b.currentLabel.getText(),
              "Cannot read the patch folder " + home.patches().getFullPathName() + ": it is a file");
    EXPECT_EQ(b.countLabel.getText(), "240 / 240 sounds");
    // One entry for all categories plus the 24 factory ones; without a folder there are no user
    // categories.
    EXPECT_EQ(b.categoryFilter.getNumItems(), 25);
}

TEST_F(UserSoundsTest, AFolderThatCannotBeReadSaysSoAndListsTheBank)
{
    // Root can read a folder whatever its mode bits say, so as root the test is run again as an
    // ordinary user and this run ends here.
    if (kvtest::runsAsRoot())
        return kvtest::runAgainAsOrdinaryUser();
    writePatch(patch("Hidden.kvpatch"), 1);
    ASSERT_EQ(::chmod(home.patches().getFullPathName().toRawUTF8(), 0), 0);
    // Other rights can also get past the mode bits. The mode is put back before the skip so that
    // the folder can be used and removed normally.
    if (home.patches().hasReadAccess())
    {
        ::chmod(home.patches().getFullPathName().toRawUTF8(), 0755);
        GTEST_SKIP() << "running with rights that read any folder";
    }
    auto& b = show();
    EXPECT_EQ(b.currentLabel.getText(), "Cannot read the patch folder " + home.patches().getFullPathName());
    EXPECT_EQ(b.countLabel.getText(), "240 / 240 sounds");
    ::chmod(home.patches().getFullPathName().toRawUTF8(), 0755);
    // With the rights restored, a refresh is enough to recover: the one patch joins the 240
    // factory sounds.
    b.refresh();
    EXPECT_EQ(b.countLabel.getText(), "241 / 241 sounds");
}

// Builds the browser alone, without an editor or the fixture, so the picture holds nothing but the
// page. The size is fixed because the picture is compared with a stored one.
TEST(UserSoundsSnapshot, ThePageWithUserRowsAndAGreyedFile)
{
    const kvtest::TemporaryHome home;
    writePatch(home.patches().getChildFile("Morning Acid.kvpatch"), 21);
    writePatch(home.patches().getChildFile("Basses/Night Roller.kvpatch"), 2);
    ASSERT_TRUE(home.patches().getChildFile("Broken Lead.kvpatch").replaceWithText("broken"));
    KorvaneProcessor processor;
    // Declared before the browser, so it outlives it; the browser also lets go of it at the end of
    // the test.
    CaveLook look;
    PresetBrowser browser(processor);
    browser.setLookAndFeel(&look);
    browser.setBounds(0, 0, 1072, 539);
    browser.favourites.set(Favourites::userKey("Morning Acid.kvpatch"), true);
    ASSERT_TRUE(processor.loadPatchFile(home.patches().getChildFile("Morning Acid.kvpatch")));
    browser.refresh();
    browser.sourceFilter.setSelectedId(3, juce::sendNotificationSync);
    // With user sounds only, Broken Lead comes first: it lies in the top folder, before Morning
    // Acid by name, and Night Roller follows from its subfolder. The greyed file is therefore the
    // one selected.
    browser.list.selectRow(0);
    ASSERT_EQ(browser.rows.size(), 3u);
    ASSERT_FALSE(browser.loadPresetButton.isEnabled()); // the greyed file
    EXPECT_TRUE(kvtest::matchesSnapshot(browser.createComponentSnapshot(browser.getLocalBounds()), "browser-user-100"));
    browser.setLookAndFeel(nullptr);
}

// The real questions, as a user answers them in their window.
TEST_F(UserSoundsTest, TheRenameAndDeleteDialogsAnswerThroughTheirButtons)
{
    writePatch(patch("Bass.kvpatch"), 1);
    ASSERT_TRUE(home.trash().createDirectory());
    auto& b = show();
    // Without a launcher the browser opens its own alert window, which the tests above replace.
    b.questionLauncher = nullptr;
    const auto openDialog = [&]() -> juce::AlertWindow* {
        // Gives null when nothing is modal or when the modal component is not an alert window, so
        // the same call also checks that a dialog has closed.
        return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    };

    ASSERT_TRUE(pickFromMenu(rowOf("Bass.kvpatch"), PresetBrowser::renameItem));
    auto* rename = openDialog();
    ASSERT_NE(rename, nullptr);
    ASSERT_NE(rename->getTextEditor("text"), nullptr);
    EXPECT_EQ(rename->getTextEditorContents("text"), "Bass");
    EXPECT_TRUE(rename->getTextEditor("text")->hasKeyboardFocus(false)); // typing replaces the old name
    rename->getTextEditor("text")->setText("Low Bass");
    // Ends the dialog with 1, the result for going ahead; 0 further down is Cancel. JUCE calls the
    // modal callback later from the message loop, so the file is renamed only after the loop has
    // run.
    rename->exitModalState(1);
    kvtest::runDispatchLoop();
    EXPECT_TRUE(patch("Low Bass.kvpatch").existsAsFile());

    ASSERT_TRUE(pickFromMenu(rowOf("Low Bass.kvpatch"), PresetBrowser::trashItem));
    ASSERT_NE(openDialog(), nullptr);
    openDialog()->exitModalState(0); // Cancel
    kvtest::runDispatchLoop();
    EXPECT_TRUE(patch("Low Bass.kvpatch").existsAsFile());

    // Closing the editor with the question open closes it unanswered.
    ASSERT_TRUE(pickFromMenu(rowOf("Low Bass.kvpatch"), PresetBrowser::trashItem));
    ASSERT_NE(openDialog(), nullptr);
    close();
    kvtest::runDispatchLoop();
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_TRUE(patch("Low Bass.kvpatch").existsAsFile());
    open();
}

TEST_F(UserSoundsTest, RenamingTheLoadedSoundRenamesItInTheBarAndTheStatus)
{
    writePatch(patch("Bass.kvpatch"), 3);
    auto& b = show();
    // Loaded through the editor, so both the processor and the status line know the file under its
    // old name before it is renamed.
    ASSERT_TRUE(editor->loadPatch(patch("Bass.kvpatch")));
    ASSERT_TRUE(pickFromMenu(rowOf("Bass.kvpatch"), PresetBrowser::renameItem));
    answerQuestion(true, "Deep Bass");
    EXPECT_EQ(b.currentLabel.getText(), "Renamed: Bass.kvpatch to Deep Bass.kvpatch");
    EXPECT_EQ(editor->statusLabel.getText(), "Renamed: Bass.kvpatch to Deep Bass.kvpatch");
    // The test calls the timer's function itself, so the bar is brought up to date without waiting
    // for a tick.
    editor->timerCallback();
    EXPECT_EQ(editor->presetBar.presetBox.getText(), "Deep Bass.kvpatch");
}

// The preset bar knows the library: its list grouped by category, the user's folders after the bank,
// opening at the loaded sound, and < > stepping through a folder's sounds.
TEST_F(UserSoundsTest, ThePresetBarGroupsTheLibraryAndStepsThroughAUserFolder)
{
    writePatch(patch("Acid One.kvpatch"), 20);
    writePatch(patch("Acid Two.kvpatch"), 21);
    ASSERT_TRUE(home.patches().getChildFile("Basses").createDirectory());
    writePatch(home.patches().getChildFile("Basses").getChildFile("Deep.kvpatch"), 30);
    show(); // the browser reads the folder
    editor->timerCallback();
    auto& bar = editor->presetBar;

    // 24 factory headings and two folders, in that order.
    juce::StringArray headings;
    // The headings are section headers in the same menu as the sounds, not submenus, so going
    // through the top level finds them all.
    for (juce::PopupMenu::MenuItemIterator item(*bar.presetBox.getRootMenu()); item.next();)
        if (item.getItem().isSectionHeader)
            headings.add(item.getItem().text);
    ASSERT_EQ(headings.size(), 26);
    EXPECT_EQ(headings[0], juce::String(kv::presets()[0].category));
    EXPECT_EQ(headings[24], "User");
    EXPECT_EQ(headings[25], "User / Basses");
    // 240 factory sounds and 3 user sounds; the combo box does not count headings as items.
    EXPECT_EQ(bar.presetBox.getNumItems(), 243);

    // An edited program: no item selected, the list still opens at it.
    processor.loadProgram(57);
    processor.beginEdit();
    processor.setParameterValue(kv::paramIndex("cutoff"), 900.0f);
    processor.endEdit();
    editor->timerCallback();
    // Id 0 means that nothing is selected, as the edited sound is no longer the stored program.
    // The list still opens at id 58, which is program 57, because factory ids start at 1.
    EXPECT_EQ(bar.presetBox.getSelectedId(), 0);
    EXPECT_EQ(bar.presetBox.openAt, 58);

    // A user folder as the category: its sounds, and < > go round them.
    bar.categoryBox.setSelectedId(bar.categoryBox.getItemId(bar.categoryBox.getNumItems() - 2), juce::sendNotificationSync);
    EXPECT_EQ(bar.categoryBox.getText(), "User");
    EXPECT_EQ(processor.loadedPatch(), patch("Acid One.kvpatch"));
    EXPECT_EQ(bar.presetBox.getNumItems(), 2);
    EXPECT_EQ(bar.presetBox.openAt, PresetBar::userBase + 0);
    // The category holds two sounds, so the second step already wraps from Acid Two to Acid One.
    // The file in Basses must never turn up.
    for (const char* expected : { "Acid Two.kvpatch", "Acid One.kvpatch", "Acid Two.kvpatch" })
    {
        kvtest::click(bar.nextButton);
        EXPECT_EQ(processor.loadedPatch(), patch(expected));
        EXPECT_EQ(bar.categoryBox.getText(), "User");
    }
    kvtest::click(bar.previousButton);
    EXPECT_EQ(processor.loadedPatch(), patch("Acid One.kvpatch"));
    EXPECT_EQ(bar.presetBox.getText(), "Acid One.kvpatch");
    // Picking a user sound in the list loads it.
    bar.presetBox.setSelectedId(PresetBar::userBase + 1, juce::sendNotificationSync);
    EXPECT_EQ(processor.loadedPatch(), patch("Acid Two.kvpatch"));
}

// The next editor (a restarted standalone, a reopened project) shows the browser as the user left it;
// a view file that holds nonsense shows the defaults.
TEST_F(UserSoundsTest, TheBrowsersViewIsKeptForTheUser)
{
    writePatch(patch("Basses/Deep.kvpatch"), 30);
    auto& b = show();
    search("deep");
    b.sortBox.setSelectedId(2, juce::sendNotificationSync);
    b.sourceFilter.setSelectedId(3, juce::sendNotificationSync);
    b.categoryFilter.setSelectedId(b.categoryFilter.getItemId(b.categoryFilter.getNumItems() - 1), juce::sendNotificationSync);
    ASSERT_EQ(b.categoryFilter.getText(), "User / Basses");
    // Clicked on and off again, so the value to be kept is the last one, off.
    kvtest::click(b.favouritesOnlyToggle);
    kvtest::click(b.favouritesOnlyToggle);
    close();
    open();
    auto& again = show();
    EXPECT_EQ(again.searchBox.getText(), "deep");
    EXPECT_EQ(again.sortBox.getSelectedId(), 2);
    EXPECT_EQ(again.sourceFilter.getSelectedId(), 3);
    // The user categories exist only after the folder has been read, so this choice can be
    // restored only then, unlike the fixed sort and source lists.
    EXPECT_EQ(again.categoryFilter.getText(), "User / Basses"); // once the folder was read
    EXPECT_FALSE(again.favouritesOnlyToggle.getToggleState());
    EXPECT_GE(rowOf("Basses/Deep.kvpatch"), 0);

    close();
    // Written while no editor is open, so the next one reads exactly this text. Sort 9 and source
    // -1 are outside their lists and no category is called Nowhere; each has to fall back to id 1
    // by itself.
    ASSERT_TRUE(PresetBrowser::viewFile().replaceWithText(
        "<PROPERTIES><VALUE name=\"sort\" val=\"9\"/><VALUE name=\"source\" val=\"-1\"/>"
        "<VALUE name=\"category\" val=\"Nowhere\"/></PROPERTIES>"));
    open();
    auto& fresh = show();
    EXPECT_EQ(fresh.sortBox.getSelectedId(), 1);
    EXPECT_EQ(fresh.sourceFilter.getSelectedId(), 1);
    EXPECT_EQ(fresh.categoryFilter.getSelectedId(), 1);
}

// A large folder's first reading blocks nothing: the factory rows show at once, the user's when read.
TEST_F(UserSoundsTest, TheFactoryRowsShowWhileTheFolderIsRead)
{
    writePatch(patch("Slow.kvpatch"), 5);
    juce::WaitableEvent release;
    // Holds the reading back until the test signals, for at most five seconds so that a failing
    // test cannot block for ever. The hook is static and refers to a local variable, so it has to
    // be cleared before the test ends.
    PresetBrowser::beforeFirstReading = [&release] { release.wait(5000); };
    // The fixture's first editor was built without the hook, so it is replaced by one whose
    // reading will wait.
    close();
    open(); // the reading starts with the editor
    editor->showPage(KorvaneEditor::Page::browser);
    auto& b = browser();
    EXPECT_TRUE(b.readingFolderNow());
    EXPECT_EQ(b.getNumRows(), 240);
    EXPECT_EQ(b.currentLabel.getText(), juce::String::fromUTF8("Reading your sounds\xe2\x80\xa6"));
    b.refresh(); // showing the page again meanwhile waits for the same reading
    EXPECT_EQ(b.getNumRows(), 240);
    release.signal();
    PresetBrowser::beforeFirstReading = nullptr;
    for (int k = 0; k < 1000 && b.readingFolderNow(); ++k)
        kvtest::runDispatchLoop(5);
    EXPECT_FALSE(b.readingFolderNow());
    // The one patch joins the 240 factory rows without the page being shown again.
    EXPECT_EQ(b.getNumRows(), 241);
    EXPECT_GE(rowOf("Slow.kvpatch"), 0);
    EXPECT_TRUE(b.currentLabel.getText().startsWith("Current sound: "));
}

// The bar knows the user's sounds before the browser page was ever shown: the editor's one reading of
// the folder, in the background, fills the bar's list when it ends.
TEST_F(UserSoundsTest, ThePresetBarKnowsTheLibraryWithoutTheBrowser)
{
    ASSERT_TRUE(home.patches().getChildFile("Basses").createDirectory());
    writePatch(home.patches().getChildFile("Basses").getChildFile("Deep.kvpatch"), 30);
    juce::WaitableEvent release;
    PresetBrowser::beforeFirstReading = [&release] { release.wait(5000); };
    close();
    open();
    PresetBrowser::beforeFirstReading = nullptr;
    auto& bar = editor->presetBar;
    EXPECT_NE(editor->shownPage(), KorvaneEditor::Page::browser);
    EXPECT_TRUE(browser().readingFolderNow());
    // While the reading is held back, the bar lists the bank alone.
    EXPECT_EQ(bar.presetBox.getNumItems(), 240); // the message thread runs on meanwhile

    release.signal();
    for (int k = 0; k < 1000 && browser().readingFolderNow(); ++k)
        kvtest::runDispatchLoop(5);
    ASSERT_FALSE(browser().readingFolderNow());
    // The page was never shown, so the added item can only have come from the background reading.
    EXPECT_FALSE(browser().isVisible());
    EXPECT_EQ(bar.presetBox.getNumItems(), 241);
    EXPECT_EQ(bar.categoryBox.getItemText(bar.categoryBox.getNumItems() - 1), "User / Basses");

    // Chosen through the bar's own boxes, the folder's sound loads.
    bar.categoryBox.setSelectedId(bar.categoryBox.getItemId(bar.categoryBox.getNumItems() - 1), juce::sendNotificationSync);
    EXPECT_EQ(processor.loadedPatch(), home.patches().getChildFile("Basses").getChildFile("Deep.kvpatch"));
    // With a single sound in the folder, the next button wraps round to the same one and does not
    // leave the category.
    kvtest::click(bar.nextButton);
    EXPECT_EQ(processor.loadedPatch(), home.patches().getChildFile("Basses").getChildFile("Deep.kvpatch"));
}
