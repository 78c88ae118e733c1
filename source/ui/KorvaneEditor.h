#pragma once

#include "CaveLook.h"
#include "ControllerMarks.h"
#include "EditorWidgets.h"
#include "MelodyPanel.h"
#include "PresetBar.h"
#include "KorvaneProcessor.h"
#include "PresetBrowser.h"
#include "PreviewStrip.h"
#include "WindowScale.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The plug-in window: one 1120 x 880 canvas scaled to the window, seven pages, and around them the
// header, the preset bar, the macro strip and the keyboard.
//
// Members are public: the pages (Melody Lab, browser, patch dialogs) and the tests work with the
// status line, the preset bar and the refresh directly. Their declaration order is the construction
// order: attachments die before their controls, the look dies last.
class KorvaneEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit KorvaneEditor(KorvaneProcessor& owner);
    ~KorvaneEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (Cmd on a Mac), on every page.
    bool keyPressed(const juce::KeyPress& key) override;
    // The computer keys play the keyboard wherever the focus is in the window, unless text is typed.
    bool keyStateChanged(bool isKeyDown) override;

    void fitScreen();
    void editWaveAt(float position);
    void choosePatch(bool save);
    // The family menu's result: 1 classic, 2 to 5 a spectral family, anything else nothing.
    void waveMenuChosen(int result);

    // The seven pages, in the order of their buttons; what each shows is one row of the page table.
    enum class Page { sound, motion, design, mod, effects, melody, browser };
    void showPage(Page page);
    Page shownPage() const noexcept { return currentPage; }
    // SOUND, ARP / MOTION, DESIGN, MOD / ENV and EFFECTS: parameter groups under the three previews.
    bool isSoundPage() const noexcept;
    // The canvas scale of the current window size.
    float canvasScale() const noexcept;

    // Our own processor, typed: it stands in for the base class's plain reference of the same name.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wshadow-field"
#endif
    KorvaneProcessor& processor;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CaveLook look;
    std::unique_ptr<kvui::WaveEditor> waveEditor;
    juce::RangedAudioParameter* waveParameter = nullptr;
    juce::TextButton modButton, effectsButton;
    Page currentPage = Page::sound;
    PresetBar presetBar;
    kvui::NamedComboBox sizeBox;
    kvui::NamedComboBox qualityBox; // the instance's quality, and the choice for new instances
    void showQuality();
    std::vector<juce::Component*> components;
    juce::TextButton panicButton { "PANIC" };
    kvui::Keyboard keyboard;
    juce::TextButton soundButton, motionButton, designButton, melodyButton;
    juce::ToggleButton melodyToggle { "MELODY ON" };
    std::unique_ptr<MelodyPanel> melodyPanel;
    juce::TextButton browserButton;
    std::unique_ptr<PresetBrowser> browser;
    juce::TextButton saveButton { "SAVE PATCH" }, loadButton { "LOAD PATCH" };
    juce::Label statusLabel;
    bool statusFailed = false;
    bool focusTaken = false;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Image logo;
    juce::Rectangle<int> logoArea;
    std::array<juce::Label, kv::numParams> labels;
    std::array<std::unique_ptr<kvui::ReadableSlider>, kv::numParams> sliders;
    std::array<std::unique_ptr<kvui::NamedComboBox>, kv::numParams> boxes;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> boxAttachments;
    float meterLevel = 0.0f;
    // Made on the first mouse move and let go after a while without one: its own timer would wake an
    // untouched window eight times a second.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::uint32 lastMouseMove = 0;
    WindowScaleMemory scaleMemory;
    WindowConstrainer constrainer;
    juce::Image logoMask;    // the logo's shape at the window's size
    juce::Image canvasImage; // the canvas's still layer for canvasPage at the window's size
    Page canvasPage = Page::sound;
    PreviewStrip previews;
    // What the level bar and the previews showed at the last tick.
    struct LiveView
    {
        int meterPixels = -1;
        PreviewStrip::Inputs previewInputs {};
    };
    LiveView shownLive;

    // Patch dialogs. The open dialog is launched through patchDialogLauncher when one is set, so tests
    // can answer in the dialog's place (a native dialog cannot be driven without a desktop session);
    // either way the answer goes to the same completion.
    using PatchDialogDone = std::function<void(const juce::File& chosen)>;
    std::function<void(juce::FileChooser& dialog, int flags, PatchDialogDone done)> patchDialogLauncher;
    static juce::File patchFolder();
    // Every patch load of the editor (dialog or browser): status line and preset bar follow it.
    bool loadPatch(const juce::File& file);
    // The name SAVE PATCH suggests: the current sound's.
    juce::File suggestedPatchFile() const;
    // The status line; a failure clears with the next click, key or page change.
    void showStatus(const juce::String& text, bool failure = false);
    void clearFailure();
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;

    // A knob's or box's right-click menu: reset, type a value, then the host's own entries. It opens
    // through parameterMenuLauncher when one is set (tests pick its items there).
    juce::PopupMenu parameterMenu(int index);
    void showParameterMenu(int index);
    std::function<void(juce::PopupMenu& menu, juce::Component& target)> parameterMenuLauncher;
    // MIDI learn's marks and menus, over the whole canvas.
    std::unique_ptr<kvui::ControllerMarks> controllerMarks;

private:
    void takeFirstFocus();
    void setWindowPercent(int percent);
    void openAtFirstSize();
    const juce::Displays::Display* display() const;
    double scaleThatFits(double scale) const;
    juce::Point<int> roomOnScreen() const;
    bool openAtRememberedScale();
    void keepWindowOnScreen();
    LiveView liveView() const;
    void repaintLiveAreas();
    void paintStill(juce::Graphics& g, float scale);
    void paintCanvas(juce::Graphics& g, float scale);
    void paintLogo(juce::Graphics& g, float scale);
    void showWaveMenu();
    void setChoiceParameter(const char* id, int index);
    float raw(const char* id) const;
    void setFocusOrder();

    // The refresh rides on the display's own frame callbacks, which the window's peer runs anyway, at
    // about 24 Hz, and so do the controller marks, the Melody Lab and the processor's controller pump:
    // an idle window wakes only for its frames. A slow timer stands in where no frames come (a window
    // not on a display).
    void onFrame();
    void tickIfDue();
    static constexpr int fallbackMs = 250;
    struct FallbackTick : juce::Timer
    {
        std::function<void()> callback;
        void timerCallback() override { callback(); }
    };
    juce::uint32 lastTick = 0;
    FallbackTick fallbackTick;
    juce::VBlankAttachment frames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneEditor)
};
