#include "EditorWidgets.h"

#include "Parameters.h"

#include <algorithm>

namespace kvui
{

WaveEditor::WaveEditor()
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

float WaveEditor::position(const juce::MouseEvent& event) const
{
    return event.position.x / static_cast<float>(std::max(1, getWidth()));
}

void WaveEditor::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        if (onMenu)
            onMenu();
        return;
    }
    dragging = true;
    if (onGestureStart)
        onGestureStart();
    if (onScan)
        onScan(position(event));
}

void WaveEditor::mouseDrag(const juce::MouseEvent& event)
{
    if (dragging && onScan)
        onScan(position(event));
}

void WaveEditor::mouseUp(const juce::MouseEvent&)
{
    if (dragging && onGestureEnd)
        onGestureEnd();
    dragging = false;
}

juce::String ReadableSlider::getTextFromValue(double value)
{
    if (!names.isEmpty())
        return names[std::clamp(static_cast<int>(value), 0, names.size() - 1)];
    return kv::valueText(static_cast<float>(value), decimals);
}

namespace
{
class NamedBoxHandler : public juce::AccessibilityHandler
{
public:
    explicit NamedBoxHandler(juce::ComboBox& boxToWrap)
        : juce::AccessibilityHandler(boxToWrap, juce::AccessibilityRole::comboBox,
                                     juce::AccessibilityActions()
                                         .addAction(juce::AccessibilityActionType::press, [&boxToWrap] { boxToWrap.showPopup(); })
                                         .addAction(juce::AccessibilityActionType::showMenu,
                                                    [&boxToWrap] { boxToWrap.showPopup(); }),
                                     { std::make_unique<ShownChoice>(boxToWrap) }),
          box(boxToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }
    juce::String getTitle() const override { return box.getTitle().isNotEmpty() ? box.getTitle() : box.getText(); }
    juce::String getHelp() const override { return box.getTooltip(); }

private:
    class ShownChoice : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ShownChoice(juce::ComboBox& b) : box(b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString(const juce::String&) override {}

    private:
        juce::ComboBox& box;
    };

    juce::ComboBox& box;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> NamedComboBox::createAccessibilityHandler()
{
    return std::make_unique<NamedBoxHandler>(*this);
}

Keyboard::Keyboard(juce::MidiKeyboardState& keys, Orientation direction)
    : juce::MidiKeyboardComponent(keys, direction)
{
    setOctaveForMiddleC(4);
    setScrollButtonsVisible(false);
    setKeyPressBaseOctave(octave);
}

void Keyboard::resized()
{
    int whiteKeys = 0;
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        whiteKeys += juce::MidiMessage::isMidiNoteBlack(note) ? 0 : 1;
    if (whiteKeys > 0 && getWidth() > 0)
        setKeyWidth(static_cast<float>(getWidth()) / static_cast<float>(whiteKeys)); // lays out when it changes
    juce::MidiKeyboardComponent::resized();
}

bool Keyboard::keyPressed(const juce::KeyPress& key)
{
    const bool down = key == juce::KeyPress('z'), up = key == juce::KeyPress('x');
    if (down || up)
    {
        shiftKeyOctave(up ? 1 : -1);
        return true;
    }
    return juce::MidiKeyboardComponent::keyPressed(key);
}

void Keyboard::shiftKeyOctave(int delta)
{
    // The computer keys span an octave and a half; they stay on the keys this keyboard shows.
    const int lowest = (getRangeStart() + 11) / 12, highest = std::max(lowest, (getRangeEnd() - 17) / 12);
    const int shifted = std::clamp(octave + delta, lowest, highest);
    if (shifted == octave)
        return;
    // Notes the computer keys hold were started in the old octave: they end here, and keys still down
    // start again in the new one at the next key change.
    juce::MidiKeyboardComponent::focusLost(focusChangedDirectly);
    octave = shifted;
    setKeyPressBaseOctave(octave);
}

void Keyboard::drawWhiteNote(int midiNoteNumber, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                             bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    auto c = juce::Colours::transparentWhite;
    if (isDown)
        c = findColour(keyDownOverlayColourId);
    if (isOver)
        c = c.overlaidWith(findColour(mouseOverKeyOverlayColourId));
    if (!c.isTransparent())
    {
        g.setColour(c);
        g.fillRect(area);
    }

    // The rest as the framework draws a horizontal keyboard's white key.
    const auto text = getWhiteNoteText(midiNoteNumber);
    if (text.isNotEmpty())
    {
        g.setColour(textColour);
        if (const float height = std::min(12.0f, getKeyWidth() * 0.9f); height != labelHeight)
        {
            labelFont = juce::Font(height).withHorizontalScale(0.8f);
            labelHeight = height;
        }
        g.setFont(labelFont);
        g.drawText(text, area.withTrimmedLeft(1.0f).withTrimmedBottom(2.0f), juce::Justification::centredBottom, false);
    }
    if (!lineColour.isTransparent())
    {
        g.setColour(lineColour);
        g.fillRect(area.withWidth(1.0f));
        if (midiNoteNumber == getRangeEnd())
            g.fillRect(area.expanded(1.0f, 0).removeFromRight(1.0f));
    }
}

} // namespace kvui
