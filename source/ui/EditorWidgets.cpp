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

} // namespace kvui
