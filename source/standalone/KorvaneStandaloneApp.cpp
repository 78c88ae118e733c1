// The standalone application: the framework's window and audio set-up, with an Options menu whose
// state items never throw the sound or its history away. "Load the initial sound" and "Load a saved
// state..." are undo steps like any program or patch load; the framework's own items would recreate
// the processor or restore as a host does, ending the history.
#include "KorvaneProcessor.h"

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// Each menu choice arrives later through a callback, so the window may have closed or lost its
// processor by then; the methods below look the processor up again at each use instead of keeping
// a pointer.
class KorvaneWindow : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

    // Keys that reach the window itself (nothing in it holds the focus, as after its menu) are the
    // editor's: undo and the computer keys work wherever the window is clicked.
    bool keyPressed(const juce::KeyPress& key) override
    {
        // With no editor open this returns false, which leaves the key unhandled for whatever
        // comes next.
        auto* shown = editor();
        return shown != nullptr && shown->keyPressed(key);
    }
    bool keyStateChanged(bool isKeyDown) override
    {
        auto* shown = editor();
        return shown != nullptr && shown->keyStateChanged(isKeyDown);
    }

private:
    // Numbering starts at 1 because a popup menu dismissed without a choice reports 0, which then
    // matches no branch in menuChosen.
    enum Item { audioSettings = 1, saveState, loadState, initialSound };

    juce::AudioProcessorEditor* editor() const
    {
        auto* processor = getAudioProcessor();
        return processor != nullptr ? processor->getActiveEditor() : nullptr;
    }

    // Null both when there is no processor and when it is of another type, so callers check before
    // use.
    KorvaneProcessor* korvane() const { return dynamic_cast<KorvaneProcessor*>(getAudioProcessor()); }

    void buttonClicked(juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem(audioSettings, TRANS("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem(saveState, TRANS("Save current state..."));
        m.addItem(loadState, TRANS("Load a saved state..."));
        m.addSeparator();
        m.addItem(initialSound, "Load the initial sound");
        // The call returns while the menu is still open. The safe pointer turns null if the window
        // is deleted meanwhile, and the choice is then dropped.
        m.showMenuAsync(juce::PopupMenu::Options(),
                        [safe = juce::Component::SafePointer<KorvaneWindow>(this)](int result) {
                            if (safe != nullptr)
                                safe->menuChosen(result);
                        });
    }

    void menuChosen(int result)
    {
        auto* processor = korvane();
        if (result == audioSettings)
            pluginHolder->showAudioSettingsDialog();
        else if (result == saveState)
            pluginHolder->askUserToSaveState();
        else if (result == loadState && processor != nullptr)
            chooseState();
        else if (result == initialSound && processor != nullptr)
            processor->loadProgram(0);
    }

    void chooseState()
    {
        // Held in a member because launchAsync returns at once: a local chooser would be
        // destroyed, and its dialog with it, before the user had picked anything.
        chooser = std::make_unique<juce::FileChooser>(TRANS("Load a saved state"), pluginHolder->getLastFile(), "*");
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [safe = juce::Component::SafePointer<KorvaneWindow>(this)](const juce::FileChooser& dialog) {
                                 // A cancelled dialog yields a default-constructed File, so
                                 // cancelling leaves the sound and the remembered file as they
                                 // were.
                                 if (safe == nullptr || dialog.getResult() == juce::File())
                                     return;
                                 // Remembered before the load is tried, so the next dialog starts
                                 // from this file even if it is refused.
                                 safe->pluginHolder->setLastFile(dialog);
                                 juce::MemoryBlock data;
                                 auto* processor = safe->korvane();
                                 // The tests run left to right and stop at the first failure:
                                 // loadState sees data only after a processor was found and the
                                 // file was read. All three failures end in the same message.
                                 if (processor == nullptr || !dialog.getResult().loadFileAsData(data)
                                     || !processor->loadState(data.getData(), static_cast<int>(data.getSize())))
                                     juce::AlertWindow::showMessageBoxAsync(
                                         juce::MessageBoxIconType::WarningIcon, TRANS("Error whilst loading"),
                                         "The file is not a Korvane state: " + dialog.getResult().getFileName());
                             });
    }

    std::unique_ptr<juce::FileChooser> chooser;
};

class KorvaneStandaloneApp : public juce::JUCEApplication
{
public:
    KorvaneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        // Must happen before initialise, which asks these properties for the user settings.
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // The final false leaves ownership of the settings with properties; the window only
        // borrows them.
        window = std::make_unique<KorvaneWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            properties.getUserSettings(), false);
        window->setVisible(true);
    }

    void shutdown() override
    {
        // The window goes first, since it borrows the settings and may still write to them while
        // closing; the save then picks that up.
        window = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // Saved before any quitting starts, while window and processor still exist. A retry below
        // saves again, which does no harm.
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        // True means some modal component was open and has been told to close. It needs the
        // message loop to finish, so the request is repeated after 100 ms until none is left, and
        // only then does quit run.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    // Declared before window so that it is destroyed after it, as the window uses its settings.
    juce::ApplicationProperties properties;
    std::unique_ptr<KorvaneWindow> window;
};
} // namespace

// JUCE's start-up code calls this function by name, so it stays outside the unnamed namespace. The
// caller takes ownership of the returned object.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KorvaneStandaloneApp();
}
