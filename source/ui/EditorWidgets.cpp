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
    return kv::valueText(static_cast<float>(value), decimals);
}

} // namespace kvui
