/*
 * Tests the editor's save and load buttons from click to result, with no real file dialog. The
 * fixture swaps the editor's dialog launcher for a lambda that records how it was called and keeps
 * the callback. A test clicks a button, then answers through choose(), which runs the editor's own
 * completion code. The effect is read back from the status text, the preset bar, the files under a
 * temporary home, and the processor's state taken before and after.
 */
#include "TemporaryHome.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include "KorvaneProcessor.h"
#include "ui/KorvaneEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace
{
using kvtest::TemporaryHome;

class PatchDialogTest : public ::testing::Test
{
protected:
    PatchDialogTest()
    {
        PresetBrowser::viewFile().deleteFile(); // a view another test left in this process
        editor = std::make_unique<KorvaneEditor>(processor);
        // The dialog's stand-in: it remembers how it was opened and waits to be answered.
        editor->patchDialogLauncher = [this](juce::FileChooser&, int flags, KorvaneEditor::PatchDialogDone done) {
            ++launches;
            lastFlags = flags;
            suggested = editor->suggestedPatchFile();
            // Keeping the callback rather than calling it leaves the dialog open, so a test can
            // click again or destroy the editor before it answers.
            answer = std::move(done);
        };
        desktop = std::make_unique<kvtest::OnDesktop>(*editor);
    }
    ~PatchDialogTest() override
    {
        // The desktop wrapper was built on *editor, so it has to go before the editor does. The
        // processor is a plain member and outlives both.
        desktop.reset();
        editor.reset();
    }

    void clickSave() { kvtest::click(editor->saveButton); }
    void clickLoad() { kvtest::click(editor->loadButton); }

    // Answers the open dialog with a file, or cancels it with none.
    void choose(const juce::File& file)
    {
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(answer) << "no dialog is open";
        // The callback is taken out and the member cleared before the call: each answer is used
        // once, and a later choose() without a new dialog fails on the assertion above. The
        // explicit nullptr matters because a move alone need not leave the source empty.
        auto done = std::move(answer);
        answer = nullptr;
        done(file);
    }

    // The whole saved state as bytes, source included, for tests where nothing at all may change.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock data;
        processor.getStateInformation(data);
        return data;
    }

    // The sound alone: the state without the source it names.
    juce::String sound()
    {
        const auto data = state();
        auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
        if (xml == nullptr)
            return {};
        // Saving or loading a file changes which source the state names, so two equal sounds would
        // differ in these attributes alone.
        xml->removeAttribute("sourceFile");
        xml->removeAttribute("sourceEdited");
        return xml->toString();
    }

    juce::String status() const { return editor->statusLabel.getText(); }

    // Declared first, so it is constructed before the processor and destroyed after it.
    TemporaryHome home;
    KorvaneProcessor processor;
    std::unique_ptr<KorvaneEditor> editor;
    std::unique_ptr<kvtest::OnDesktop> desktop;
    // Counts over the whole test and is never reset; a click that was ignored shows as an
    // unchanged number.
    int launches = 0;
    int lastFlags = 0;
    juce::File suggested; // the file the last dialog opened at
    KorvaneEditor::PatchDialogDone answer;
};
} // namespace

TEST_F(PatchDialogTest, SavingAddsTheExtensionOnlyToANameWithoutOne)
{
    struct Case
    {
        const char* typed;
        const char* written;
    };
    // An extension other than the patch one counts as an extension too: "Bass.txt" is written as
    // typed, and only the bare "Bass" gains ".kvpatch".
    for (const auto& c : { Case { "Bass", "Bass.kvpatch" }, Case { "Bass.txt", "Bass.txt" },
                           Case { "Lead.kvpatch", "Lead.kvpatch" } })
    {
        clickSave();
        ASSERT_TRUE(answer) << "no dialog opened";
        EXPECT_EQ(lastFlags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting);
        EXPECT_TRUE(home.patches().isDirectory()); // made before the dialog opens
        choose(home.patches().getChildFile(c.typed));
        EXPECT_TRUE(home.patches().getChildFile(c.written).existsAsFile()) << c.typed;
        EXPECT_EQ(status(), juce::String("Saved: ") + c.written);
        EXPECT_EQ(editor->chooser, nullptr);
    }
    EXPECT_FALSE(home.patches().getChildFile("Bass.txt.kvpatch").exists());
    // One file per case: Bass.kvpatch, Bass.txt and Lead.kvpatch. A doubled extension or a stray
    // extra file would raise the count.
    EXPECT_EQ(home.patches().getNumberOfChildFiles(juce::File::findFiles), 3);
}

TEST_F(PatchDialogTest, OneDialogAtATimeAndACancelChangesNothing)
{
    processor.setCurrentProgram(57);
    editor->timerCallback();
    // Put there by hand, so that a cancel which cleared or replaced the status would be noticed.
    editor->statusLabel.setText("Saved: Earlier.kvpatch", juce::dontSendNotification);
    const auto before = state();
    const int category = editor->presetBar.categoryBox.getSelectedId();
    const int shownPreset = editor->presetBar.presetBox.getSelectedId();

    clickSave();
    EXPECT_EQ(launches, 1);
    EXPECT_NE(editor->chooser, nullptr);
    clickLoad(); // ignored while the save dialog is open
    clickSave();
    EXPECT_EQ(launches, 1);

    choose({});
    EXPECT_EQ(editor->chooser, nullptr);
    EXPECT_EQ(status(), "Saved: Earlier.kvpatch");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(editor->presetBar.categoryBox.getSelectedId(), category);
    EXPECT_EQ(editor->presetBar.presetBox.getSelectedId(), shownPreset);
    EXPECT_FALSE(home.patches().getChildFile("My Sound.kvpatch").exists());

    // The next click opens a new dialog: here the load dialog, which never makes the folder.
    home.patches().deleteRecursively();
    clickLoad();
    // One save dialog and one load dialog; the two clicks made while the first was open added
    // nothing.
    EXPECT_EQ(launches, 2);
    EXPECT_EQ(lastFlags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);
    EXPECT_FALSE(home.patches().exists());
    choose({});
    EXPECT_EQ(state(), before);
    EXPECT_EQ(status(), "Saved: Earlier.kvpatch");
}

TEST_F(PatchDialogTest, ASavedPatchLoadsBackToTheSameStateAndShowsAllSounds)
{
    processor.setCurrentProgram(57);
    // The cutoff and a flipped rest in step 3 set the sound apart from plain program 57, so a load
    // that restored only the program number would not pass.
    processor.parameters.getParameter("cutoff")->setValueNotifyingHost(0.37f);
    kv::Melody melody = processor.getMelody();
    melody.steps[3].rest = !melody.steps[3].rest;
    ASSERT_TRUE(processor.setMelody(melody));
    const auto saved = sound();

    clickSave();
    choose(home.patches().getChildFile("Round Trip"));
    ASSERT_EQ(status(), "Saved: Round Trip.kvpatch");

    // Somewhere else entirely, with a category chosen in the preset bar.
    processor.setCurrentProgram(141);
    editor->timerCallback();
    // Id 1 is "All sounds" and each category holds ten programs, so program p lies in id p / 10 +
    // 2: 141 / 10 = 14, giving id 16. The bar then lists only ten presets, which the load has to
    // undo.
    editor->presetBar.categoryBox.setSelectedId(141 / 10 + 2, juce::sendNotificationSync);
    ASSERT_EQ(processor.getCurrentProgram(), 141);
    ASSERT_EQ(editor->presetBar.presetBox.getNumItems(), 10);
    ASSERT_NE(sound(), saved);

    clickLoad();
    choose(home.patches().getChildFile("Round Trip.kvpatch"));
    EXPECT_EQ(status(), "Loaded: Round Trip.kvpatch");
    EXPECT_EQ(sound(), saved); // the source now names the file
    EXPECT_EQ(processor.getCurrentProgram(), 57);
    EXPECT_EQ(editor->presetBar.categoryBox.getSelectedId(), 1);
    EXPECT_EQ(editor->presetBar.categoryBox.getText(), "All sounds");
    EXPECT_EQ(editor->presetBar.presetBox.getNumItems(), 241); // the bank, then the user's folder with the saved sound
    EXPECT_EQ(editor->presetBar.presetBox.getText(), "Round Trip.kvpatch"); // the bar names the patch it came from
    EXPECT_EQ(editor->presetBar.shownProgram, 57);

    // The next refresh sees nothing to undo.
    editor->timerCallback();
    EXPECT_EQ(editor->presetBar.categoryBox.getSelectedId(), 1);
}

TEST_F(PatchDialogTest, AFailedSaveOrLoadSaysSoAndChangesNothing)
{
    ASSERT_TRUE(home.patches().createDirectory());
    const auto junk = home.patches().getChildFile("Junk.kvpatch");
    // Well-formed XML that still has to be refused, without its cutoff value reaching the
    // processor.
    ASSERT_TRUE(junk.replaceWithText("<KORVANE><PARAM id=\"cutoff\" value=\"1\"/></KORVANE>"));
    const auto empty = home.patches().getChildFile("Empty.kvpatch");
    ASSERT_TRUE(empty.create());
    const auto folder = home.patches().getChildFile("A Folder.kvpatch");
    // A directory whose name already ends in the patch extension, so a save keeps the name as it
    // is and meets the directory itself.
    ASSERT_TRUE(folder.createDirectory());

    processor.setCurrentProgram(33);
    kv::Melody melody = processor.getMelody();
    // The edit makes the state differ from plain program 33, so a failure that fell back to the
    // program would show.
    melody.steps[0].rest = !melody.steps[0].rest;
    ASSERT_TRUE(processor.setMelody(melody));
    editor->timerCallback();
    editor->presetBar.categoryBox.setSelectedId(33 / 10 + 2, juce::sendNotificationSync);
    const auto before = state();

    struct Case
    {
        bool save;
        juce::File file;
    };
    const Case cases[] = {
        { true, home.root().getChildFile("no such folder").getChildFile("Bass") }, // unwritable target
        { true, folder },
        { false, junk },
        { false, empty },
        { false, folder },
        { false, home.patches().getChildFile("Missing.kvpatch") },
    };
    for (const auto& c : cases)
    {
        // Every case expects the same message; without clearing it, the text left by the previous
        // case would satisfy the check.
        editor->statusLabel.setText({}, juce::dontSendNotification);
        c.save ? clickSave() : clickLoad();
        choose(c.file);
        EXPECT_EQ(status(), "Patch failed: file invalid or unavailable") << c.file.getFullPathName();
        EXPECT_EQ(state(), before) << c.file.getFullPathName();
        EXPECT_EQ(processor.getCurrentProgram(), 33);
        EXPECT_EQ(processor.getMelody().steps[0].rest, melody.steps[0].rest);
        EXPECT_EQ(editor->presetBar.categoryBox.getSelectedId(), 33 / 10 + 2);
        EXPECT_EQ(editor->chooser, nullptr);
    }
    // The failed save must not have created the missing parent folder on its way.
    EXPECT_FALSE(home.root().getChildFile("no such folder").exists());
    EXPECT_TRUE(junk.existsAsFile());
}

TEST_F(PatchDialogTest, AFolderThatCannotBeMadeOpensNoSaveDialog)
{
    // With a plain file at this path, no directory can be created below it.
    ASSERT_TRUE(home.documents().replaceWithText("a file where the documents folder should be"));
    clickSave();
    EXPECT_EQ(launches, 0);
    // No chooser may be left behind, or the load click below would be ignored as a second dialog.
    EXPECT_EQ(editor->chooser, nullptr);
    EXPECT_EQ(status(), "Cannot create patch folder");

    // Loading never makes the folder, so its dialog still opens.
    clickLoad();
    EXPECT_EQ(launches, 1);
    choose({});
}

TEST_F(PatchDialogTest, AnAnswerAfterTheEditorClosedDoesNothing)
{
    const auto before = state();
    clickSave();
    ASSERT_TRUE(answer);
    // Held in a local so that it can be called after the editor is gone, as when a dialog is
    // answered late. The processor is still alive, which lets state() be compared afterwards.
    auto late = std::move(answer);
    desktop.reset();
    editor.reset();
    late(home.patches().getChildFile("Late"));
    // "Late" has no extension, so a save that went through would have written this name.
    EXPECT_FALSE(home.patches().getChildFile("Late.kvpatch").exists());
    EXPECT_EQ(state(), before);
}

TEST_F(PatchDialogTest, SaveSuggestsTheSoundsNameAndTheTextsNameTheNewFile)
{
    // A program: its name in the patch folder; a sound from a file: that file.
    processor.loadProgram(57);
    editor->timerCallback();
    clickSave();
    // The suggestion was recorded by the launcher during the click, before any answer was given.
    EXPECT_EQ(suggested, home.patches().getChildFile(processor.getProgramName(57) + ".kvpatch"));
    const auto saved = home.patches().getChildFile("Night Drive.kvpatch");
    choose(saved);
    clickSave();
    // After the save the sound has a file as its source, so the full path is suggested instead of
    // the program's name.
    EXPECT_EQ(suggested, saved);
    choose({});

    // After the save the status and the browser's current sound name the new file.
    editor->showPage(KorvaneEditor::Page::browser);
    processor.parameters.getParameter("cutoff")->setValueNotifyingHost(0.2f);
    clickSave();
    choose(home.patches().getChildFile("Night Drive 2"));
    EXPECT_EQ(status(), "Saved: Night Drive 2.kvpatch");
    // Checked before the timer runs, so the save itself has to update this label. It shows the
    // name without the extension, while the status and the preset bar keep it.
    EXPECT_EQ(editor->browser->currentLabel.getText(), "Current sound: Night Drive 2");
    editor->timerCallback();
    EXPECT_EQ(editor->presetBar.presetBox.getText(), "Night Drive 2.kvpatch");
}

TEST_F(PatchDialogTest, AFailureIsDrawnAsLargeAsTheOtherStatusTextsAndClearsWithTheNextAction)
{
    EXPECT_EQ(editor->statusLabel.getFont().getHeight(), editor->browser->currentLabel.getFont().getHeight());
    // Both ways of clearing the text need a failure on display first, so this runs before each.
    // The load fails because the file was never written.
    const auto failLoad = [this] {
        clickLoad();
        choose(home.patches().getChildFile("Missing.kvpatch"));
        ASSERT_EQ(status(), "Patch failed: file invalid or unavailable");
    };
    failLoad();
    editor->showPage(KorvaneEditor::Page::design);
    EXPECT_EQ(status(), "");
    failLoad();
    kvtest::click(editor->presetBar.nextButton);
    EXPECT_EQ(status(), "");
    // A success stays until replaced.
    clickSave();
    choose(home.patches().getChildFile("Kept"));
    // The same click that cleared the failure above; only the kind of message differs.
    kvtest::click(editor->presetBar.nextButton);
    EXPECT_EQ(status(), "Saved: Kept.kvpatch");
}
