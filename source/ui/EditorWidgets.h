#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>
#include <functional>

namespace kv
{
struct ParamSpec;
}

namespace kvui
{

// A transparent drag surface over the wave preview: a left press and its drags scan, a right press
// asks for the family menu. Positions are reported as 0 at the left edge and 1 at the right.
class WaveEditor : public juce::Component, public juce::SettableTooltipClient
{
public:
    WaveEditor();

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    std::function<void(float)> onScan;
    std::function<void()> onMenu;
    std::function<void()> onGestureStart;
    std::function<void()> onGestureEnd;
    bool dragging = false;

private:
    float position(const juce::MouseEvent& event) const;
};

// A knob whose value text has a fixed number of decimals, as the parameter's own text does, and whose
// box reads typed text the parameter's way (a slip keeps the value). Dragging and the wheel go a tenth
// as fast with Shift; a wheel notch moves a fiftieth of the range; a right press asks for the menu.
class ReadableSlider : public juce::Slider
{
public:
    juce::String getTextFromValue(double value) override;
    double getValueFromText(const juce::String& text) override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    static constexpr double fineFactor = 0.1;
    static constexpr double notch = 1.0 / 50.0;

    int decimals = 2;
    // While not empty the value reads as the name of its whole part (a beat division), clamped to the names.
    juce::StringArray names;
    const kv::ParamSpec* paramRow = nullptr;
    bool wheeling = false; // true while a wheel notch moves the value
    std::function<void()> onMenu;

private:
    double dragLength() const;

    bool dragging = false;
    juce::Point<float> lastDrag;
};

// A combo box that a screen reader announces by its name (its title) with the shown choice as its
// value; the framework's own box announces only the choice.
//
// A choice made by the user (from its list or with the arrow keys) is told, between onChoiceStart and
// onChoiceEnd, so that it can be one undo step; a right press asks for onMenu when one is set.
class NamedComboBox : public juce::ComboBox
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void showPopup() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void mouseDown(const juce::MouseEvent& event) override;

    // Selects the item as the user's choice (what the list does when an item is picked).
    void choose(int itemId);

    std::function<void()> onChoiceStart, onChoiceEnd, onMenu;
    // The item the list opens at and ticks while none is selected (a box showing a text of its own).
    int openAt = 0;
};

// The framework's keyboard, drawn the same way, but a white key that is neither pressed nor under the
// mouse skips its fully transparent overlay fill: blending nothing over every key's area cost a large
// part of a window repaint. Its keys fill its width, it names note 60 C4 (as the Melody Lab does), and Z
// and X shift the computer keys' octave.
class Keyboard : public juce::MidiKeyboardComponent, public juce::SettableTooltipClient
{
public:
    Keyboard(juce::MidiKeyboardState& keys, Orientation direction);

    void resized() override;
    // The computer keys: A to ; play, Z and X shift their octave. The editor hands them keys that reach
    // it from any control, so they play wherever the focus is in the window.
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;
    // Ends the notes the computer keys hold.
    void releaseComputerKeys();
    // Draws the keys the keyboard state holds down: the editor's refresh calls it, in place of the
    // framework's own 20 Hz timer.
    void showKeyState() { juce::MidiKeyboardComponent::timerCallback(); }
    // Whether a key is held: the computer's own keys unless a test holds keys of its own.
    std::function<bool(const juce::KeyPress& key)> isKeyHeld;
    void drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                       juce::Colour lineColour, juce::Colour textColour) override;

    void mouseDown(const juce::MouseEvent& event) override;
    std::function<void()> onMenu; // a right press asks for it instead of playing

    // The octave whose C the computer key A plays.
    int keyOctave() const noexcept { return octave; }
    void shiftKeyOctave(int delta);

private:
    juce::MidiKeyboardState& keyState;
    std::bitset<128> computerNotes; // the notes the computer keys hold
    int octave = 5;
    juce::Font labelFont; // the C keys' names, kept while the key width stays
    float labelHeight = -1.0f;
};

} // namespace kvui
