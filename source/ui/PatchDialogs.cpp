/*
 * Runs the editor's patch save and load dialogs and its status line. choosePatch opens one dialog
 * at a time and returns at once; the answer arrives later in finishPatchDialog, which saves or
 * loads and then releases the chooser so that the next dialog can open. loadPatch does the loading
 * for the dialog: it reports the outcome and brings the preset bar into step with the new sound.
 */
#include "KorvaneEditor.h"

namespace
{
void finishPatchDialog(KorvaneEditor& editor, bool save, const juce::File& chosen)
{
    // A cancelled dialog answers with an empty file: nothing is saved, loaded or reported.
    if (chosen != juce::File())
    {
        bool ok = false;
        auto target = chosen;
        if (save)
        {
            // A name typed without an extension gets ours; any other extension stays as typed.
            if (target.getFileExtension().isEmpty())
                target = target.getSiblingFile(target.getFileName() + ".kvpatch");
            ok = editor.processor.savePatch(target);
            if (ok)
            {
                editor.showStatus("Saved: " + target.getFileName());
                editor.browser->showSaved(target);
            }
        }
        else
        {
            ok = editor.loadPatch(target);
        }

        if (!ok)
            editor.showStatus("Patch failed: file invalid or unavailable", true);
    }
    // Also done after a cancel or a failure, because choosePatch refuses to open another dialog
    // while this one is held.
    editor.chooser.reset();
}
} // namespace

juce::File KorvaneEditor::patchFolder()
{
    return UserLibrary::patchFolder();
}

bool KorvaneEditor::loadPatch(const juce::File& file)
{
    if (!processor.loadPatch(file))
    {
        showStatus("Patch failed: file invalid or unavailable", true);
        return false;
    }
    showStatus("Loaded: " + file.getFileName());
    // The patch's program may lie outside the category the bar was showing.
    presetBar.showLoadedSound();
    return true;
}

// The current sound's own file when it came from one, else the patch folder and the program's name.
juce::File KorvaneEditor::suggestedPatchFile() const
{
    const auto& now = processor.soundSource();
    if (!now.patchFile.empty())
        if (const juce::File file(now.patchFile); file.getParentDirectory().isDirectory())
            return file;
    // A program name made only of characters a file name cannot hold comes out empty, and then "My
    // Sound" stands in.
    const auto name = juce::File::createLegalFileName(processor.getProgramName(now.program)).trim();
    return patchFolder().getChildFile((name.isEmpty() ? juce::String("My Sound") : name) + ".kvpatch");
}

void KorvaneEditor::showStatus(const juce::String& text, bool failure)
{
    statusLabel.setText(text, juce::dontSendNotification);
    statusFailed = failure;
}

void KorvaneEditor::clearFailure()
{
    // Only a failure is wiped; a "Saved" or "Loaded" message stays.
    if (statusFailed)
        showStatus({});
}

void KorvaneEditor::choosePatch(bool save)
{
    if (chooser != nullptr)
        return;

    const auto folder = patchFolder();
    // Only saving needs the folder to exist, so choosing a patch to load does not create it.
    if (save && !folder.createDirectory().wasOk())
    {
        showStatus("Cannot create patch folder", true);
        return;
    }

    chooser = std::make_unique<juce::FileChooser>(save ? "Save your sound" : "Load your sound",
                                                  save ? suggestedPatchFile() : folder, "*.kvpatch", true, false, nullptr);
    const int dialogFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The dialog may answer after the editor has closed; then there is nobody to tell.
    PatchDialogDone done = [editor = juce::Component::SafePointer<KorvaneEditor>(this), save](const juce::File& chosen) {
        if (editor != nullptr)
            finishPatchDialog(*editor, save, chosen);
    };

    // A launcher that is set answers in the dialog's place through the same callback.
    if (patchDialogLauncher)
        patchDialogLauncher(*chooser, dialogFlags, std::move(done));
    else
        chooser->launchAsync(dialogFlags, [done](const juce::FileChooser& dialog) { done(dialog.getResult()); });
}
