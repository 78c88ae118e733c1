#pragma once

#include "EditorWidgets.h"
#include "melody/Melody.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class KorvaneProcessor;

// DRAG MIDI: a text button that reports a drag away from it once per press.
class MidiDragButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~MidiDragButton() override = default;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;

    std::function<void()> onDrag;
    bool dragStarted = false;
};

// The MELODY LAB page: generator settings, the step grid, the shared arp boxes and MIDI export.
// It edits its own copy of the melody and hands every change to the processor.
class MelodyPanel : public juce::Component
{
public:
    explicit MelodyPanel(KorvaneProcessor& processor);
    ~MelodyPanel() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    // Follows the processor (the playing step, a melody or arp changed elsewhere): the editor's refresh
    // calls it while the page shows.
    void tick();
    void visibilityChanged() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    void refresh();
    void updateSelected();
    void commit();
    void settingsChanged(bool fromGate);
    juce::Rectangle<int> rollBounds() const;
    bool exportMidi(const juce::File& file);
    void saveMidi();
    void dragMidi();

    KorvaneProcessor& processor;
    kv::Melody edited;

    // Settings: key, scale, harmony, progression, steps, style, register, octave range.
    juce::ComboBox keyBox, scaleBox, harmonyBox, progressionBox, lengthBox, styleBox, registerBox, rangeBox;
    juce::Slider densitySlider, accentsSlider, slidesSlider, gateSlider, swingSlider, tempoSlider;
    // Captions of the eight boxes, then of the six sliders.
    std::array<juce::Label, 14> labels;

    juce::TextButton generateButton { "GENERATE" }, mutateButton { "MUTATE" }, newSeedButton { "NEW SEED" },
        saveButton { "SAVE MIDI" };
    juce::ToggleButton melodyToggle { "MELODY ON" };
    MidiDragButton dragButton { "DRAG MIDI" };
    juce::TextEditor seedField;
    juce::Label statusLabel;
    juce::ComboBox exportBox;

    kvui::NamedComboBox arpModeBox, arpRateBox, arpOctavesBox; // a choice there is an undo step
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> arpModeAttachment, arpRateAttachment,
        arpOctavesAttachment;
    kv::MelodyArp shownArp;

    juce::ToggleButton restToggle { "Rest" }, accentToggle { "Accent" }, slideToggle { "Slide" },
        lockToggle { "Lock step" };
    juce::Slider degreeSlider;
    juce::Label stepLabel;

    std::unique_ptr<juce::FileChooser> chooser;
    juce::File dragFile;
    bool updating = false;
    int selectedStep = 0;
    int shownStep = -1;

    // Where DRAG MIDI writes and where the save dialog starts; tests point them at scratch folders.
    juce::File exportFolder;
    juce::File saveFolder;

protected:
    // Opens the save dialog; `done` receives the chosen file, or an empty one when cancelled.
    // Tests answer the dialog here instead of a person.
    virtual void openSaveDialog(juce::FileChooser& dialog, int dialogFlags,
                                std::function<void(const juce::File&)> done);

private:
    void saveChosen(juce::File file);
    void stepEdited();
    int rowCount() const noexcept;
    kv::MelodyArp currentArp() const noexcept;
    void setStatus(const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MelodyPanel)
};
