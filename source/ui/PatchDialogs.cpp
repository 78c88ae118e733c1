#include "KorvaneEditor.h"

namespace
{
void finishPatchDialog(KorvaneEditor& editor, bool save, const juce::File& chosen)
{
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
                editor.statusLabel.setText("Saved: " + target.getFileName(), juce::dontSendNotification);
                editor.browser->showSaved(target);
            }
        }
        else
        {
            ok = editor.loadPatch(target);
        }

        if (!ok)
            editor.statusLabel.setText("Patch failed: file invalid or unavailable", juce::dontSendNotification);
    }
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
        statusLabel.setText("Patch failed: file invalid or unavailable", juce::dontSendNotification);
        return false;
    }
    statusLabel.setText("Loaded: " + file.getFileName(), juce::dontSendNotification);
    // The patch's program may lie outside the category the bar was showing.
    presetBar.showAllSounds();
    return true;
}

void KorvaneEditor::choosePatch(bool save)
{
    if (chooser != nullptr)
        return;

    const auto folder = patchFolder();
    if (save && !folder.createDirectory().wasOk())
    {
        statusLabel.setText("Cannot create patch folder", juce::dontSendNotification);
        return;
    }

    chooser = std::make_unique<juce::FileChooser>(save ? "Save your sound" : "Load your sound",
                                                  folder.getChildFile("My Sound.kvpatch"), "*.kvpatch", true, false,
                                                  nullptr);
    const int dialogFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting
                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The dialog may answer after the editor has closed; then there is nobody to tell.
    PatchDialogDone done = [editor = juce::Component::SafePointer<KorvaneEditor>(this), save](const juce::File& chosen) {
        if (editor != nullptr)
            finishPatchDialog(*editor, save, chosen);
    };

    if (patchDialogLauncher)
        patchDialogLauncher(*chooser, dialogFlags, std::move(done));
    else
        chooser->launchAsync(dialogFlags, [done](const juce::FileChooser& dialog) { done(dialog.getResult()); });
}
