/*
 * Turns mouse, wheel and computer-key input into value changes, choices and notes. The slider and
 * combo box notify synchronously, so listeners run inside the gesture or choice that caused the
 * change. A right press is taken out before the framework's handling and passed to a menu
 * callback. The keyboard writes computer-key notes into the shared MidiKeyboardState and remembers
 * which ones it started, so that it can end exactly those.
 */
#include "EditorWidgets.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace kvui
{

WaveEditor::WaveEditor()
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

float WaveEditor::position(const juce::MouseEvent& event) const
{
    // The width is at least 1 to avoid dividing by zero. The result is not clamped: a drag to x =
    // 250 on a width of 200 reports 1.25, and one past the left edge is negative.
    return event.position.x / static_cast<float>(std::max(1, getWidth()));
}

void WaveEditor::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown())
    {
        if (onMenu)
            onMenu();
        // Leaves dragging unset, so the drags and the release of a right press neither scan nor
        // end a gesture that never started.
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
    // The cast drops the fraction: with four names, 2.9 reads as names[2], and 7 is clamped to
    // names[3].
    if (!names.isEmpty())
        return names[std::clamp(static_cast<int>(value), 0, names.size() - 1)];
    return kv::valueText(static_cast<float>(value), decimals);
}

double ReadableSlider::getValueFromText(const juce::String& text)
{
    // Without a parameter row the framework parses the text, and the names are not tried.
    if (paramRow == nullptr)
        return juce::Slider::getValueFromText(text);
    // A typed name is matched first, ignoring case and outer spaces. Its index becomes the value,
    // held within the slider's range.
    for (int i = 0; i < names.size(); ++i)
        if (text.trim().equalsIgnoreCase(names[i]))
            return juce::jlimit(getMinimum(), getMaximum(), static_cast<double>(i));
    const auto value = kv::valueFromText(*paramRow, text.toStdString());
    return value ? static_cast<double>(*value) : getValue();
}

// The distance in pixels that covers the whole range: the drag sensitivity for a knob, the track's
// length for a linear slider. It is at least 1 because mouseDrag divides by it. The casts are
// there because the look's layout call takes a non-const slider.
double ReadableSlider::dragLength() const
{
    if (isRotary())
        return std::max(1, getMouseDragSensitivity());
    auto& look = const_cast<ReadableSlider&>(*this).getLookAndFeel();
    const auto layout = look.getSliderLayout(const_cast<ReadableSlider&>(*this));
    return std::max(1, isHorizontal() ? layout.sliderBounds.getWidth() : layout.sliderBounds.getHeight());
}

void ReadableSlider::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        if (onMenu && isEnabled())
            onMenu();
        return;
    }
    // Taken before the framework sees the press, since a press on a linear track moves the value
    // to the pointer.
    const double before = getValue();
    juce::Slider::mouseDown(event);
    // A press that resets (Ctrl-click) has already been handled; any other starts a drag of our own.
    dragging = isEnabled() && !(event.mods.withoutMouseButtons() == juce::ModifierKeys::commandModifier);
    lastDrag = event.getEventRelativeTo(this).position;
    // A fine drag starts where the value is, not where a linear track was pressed.
    if (dragging && event.mods.isShiftDown() && !isRotary())
        setValue(before, juce::sendNotificationSync);
}

void ReadableSlider::mouseDrag(const juce::MouseEvent& event)
{
    if (!dragging)
        return;
    const auto position = event.getEventRelativeTo(this).position;
    const bool fine = event.mods.isShiftDown();
    if (!fine && !isRotary())
    {
        // lastDrag is kept up to date here too, so pressing Shift halfway through continues from
        // the pointer's present place without a jump.
        juce::Slider::mouseDrag(event); // a plain drag on a track follows the mouse
        lastDrag = position;
        return;
    }
    // Each event adds just its own movement to the current value, so Shift can be pressed or let
    // go during a drag without rescaling the distance already covered.
    const auto moved = position - lastDrag;
    lastDrag = position;
    // Screen y grows downwards, so it is negated: moving up or right raises a knob.
    const double pixels = isRotary() ? static_cast<double>(moved.x - moved.y)
                                     : static_cast<double>(isHorizontal() ? moved.x : -moved.y);
    // Working in proportions keeps the slider's skew. With a drag length of 250, 25 pixels up add
    // 0.1 of the range, or 0.01 with Shift.
    const double proportion = valueToProportionOfLength(getValue()) + pixels / dragLength() * (fine ? fineFactor : 1.0);
    setValue(proportionOfLengthToValue(std::clamp(proportion, 0.0, 1.0)), juce::sendNotificationSync);
}

void ReadableSlider::mouseUp(const juce::MouseEvent& event)
{
    dragging = false;
    juce::Slider::mouseUp(event);
}

void ReadableSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (!isEnabled() || event.mods.isAnyMouseButtonDown() || !isScrollWheelEnabled())
    {
        juce::Slider::mouseWheelMove(event, wheel);
        return;
    }
    // The axis that moved more decides. Horizontal movement is negated, and a reversed wheel is
    // turned back.
    float amount = std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;
    if (amount == 0.0f)
        return;
    // A notched wheel sends one event per notch whatever its size; a smooth one is scaled so that the
    // distance of a notch (the framework's 50/256 on Linux) moves as far.
    double steps = wheel.isSmooth ? static_cast<double>(amount) / (50.0 / 256.0) : (amount > 0.0f ? 1.0 : -1.0);
    if (event.mods.isShiftDown())
        steps *= fineFactor;
    // From 0.50 one notch up gives 0.52, or 0.502 with Shift. A smooth delta of 0.09765625 is half
    // a notch and gives 0.51.
    const double proportion = std::clamp(valueToProportionOfLength(getValue()) + steps * notch, 0.0, 1.0);
    const double target = proportionOfLengthToValue(proportion);
    // At an end of the range nothing would change, so no empty gesture is sent.
    if (target == getValue())
        return;
    // The flag is set around the whole gesture. The inner block ends the drag notification before
    // the flag is cleared, so listeners to the start, the change and the end can all see that the
    // wheel did it.
    wheeling = true;
    {
        const ScopedDragNotification gesture(*this);
        setValue(target, juce::sendNotificationSync);
    }
    wheeling = false;
}

namespace
{
// Gives the box's title as the name and its text as a separate value. Everything is read from the
// box at the time of asking, so nothing here needs refreshing when the choice changes.
class NamedBoxHandler : public juce::AccessibilityHandler
{
public:
    // Both actions go through the virtual showPopup(), so a list opened by a screen reader ends in
    // choose() like one opened with the mouse.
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
    // A box without a title falls back to its shown text, so it still has a name when it shows
    // something.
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

// The framework's list, but a picked item is selected at once, between the choice's start and end.
void NamedComboBox::showPopup()
{
    // The framework keeps its text label private, but the popup options need it, so it is looked
    // up among the children. If it or the items are missing, the framework's own popup is used.
    auto* menu = getRootMenu();
    juce::Label* text = nullptr;
    for (auto* child : getChildren())
        if (auto* shownText = dynamic_cast<juce::Label*>(child))
            text = shownText;
    if (menu == nullptr || menu->getNumItems() == 0 || text == nullptr)
    {
        juce::ComboBox::showPopup();
        return;
    }
    // A copy, so the ticks set below do not alter the box's own menu. The iterator also walks into
    // submenus.
    auto shown = *menu;
    const int current = getSelectedId() != 0 ? getSelectedId() : openAt;
    for (juce::PopupMenu::MenuItemIterator item(shown, true); item.next();)
        if (item.getItem().itemID != 0)
            item.getItem().isTicked = item.getItem().itemID == current;
    auto& look = getLookAndFeel();
    shown.setLookAndFeel(&look);
    shown.showMenuAsync(look.getOptionsForComboBoxPopupMenu(*this, *text)
                            .withItemThatMustBeVisible(current)
                            .withInitiallySelectedItem(current),
                        [safe = juce::Component::SafePointer<NamedComboBox>(this)](int result) {
                            if (safe == nullptr)
                                return;
                            // This clears the box's popup-active state, also when the list was
                            // dismissed, which arrives as result 0 and chooses nothing.
                            safe->hidePopup();
                            if (result != 0)
                                safe->choose(result);
                        });
}

void NamedComboBox::choose(int itemId)
{
    // Choosing the selected item again makes no start and end pair, and so no empty undo step.
    if (itemId == getSelectedId())
        return;
    if (onChoiceStart)
        onChoiceStart();
    // The notification must be synchronous: an asynchronous one would reach listeners after
    // onChoiceEnd.
    setSelectedId(itemId, juce::sendNotificationSync);
    if (onChoiceEnd)
        onChoiceEnd();
}

bool NamedComboBox::keyPressed(const juce::KeyPress& key)
{
    int delta = 0;
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey)
        delta = -1;
    else if (key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey)
        delta = 1;
    else
        return juce::ComboBox::keyPressed(key);
    // With nothing selected the index is -1, so either direction lands on item 0. At the last
    // item, down stays there and choose() ignores it. The inner max keeps the clamp's bounds in
    // order for an empty box.
    const int item = std::clamp(getSelectedItemIndex() + delta, 0, std::max(0, getNumItems() - 1));
    if (getNumItems() > 0)
        choose(getItemId(item));
    return true;
}

void NamedComboBox::mouseDown(const juce::MouseEvent& event)
{
    // When a menu callback is set, a disabled box swallows the right press; without one the
    // framework handles it.
    if (event.mods.isPopupMenu() && onMenu)
    {
        if (isEnabled())
            onMenu();
        return;
    }
    juce::ComboBox::mouseDown(event);
}

namespace
{
// From C up an octave and a half, as the framework maps them.
constexpr char computerKeys[] = "awsedftgyhujkolp;";
// The terminating zero is not a key, which leaves 17. A key's index is its distance in semitones
// from C: a is 0, k is 12 and ; is 16.
constexpr int computerKeyCount = static_cast<int>(sizeof(computerKeys)) - 1;
} // namespace

Keyboard::Keyboard(juce::MidiKeyboardState& keys, Orientation direction)
    : juce::MidiKeyboardComponent(keys, direction), keyState(keys)
{
    setOctaveForMiddleC(4);
    setScrollButtonsVisible(false);
    clearKeyMappings(); // played here, for keys that reach the editor from any of its controls
    // The editor's refresh draws held keys (showKeyState); the framework's timer would wake the window
    // 20 times a second more. The timer base is private to the framework's class.
    auto& ownTimer = (juce::Timer&) *this;
    ownTimer.stopTimer();
}

void Keyboard::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu() && onMenu)
    {
        onMenu();
        return;
    }
    juce::MidiKeyboardComponent::mouseDown(event);
}

// Shares the width among the white keys. A range of 36 to 96 has 36 of them, so a width of 720
// makes each 20 wide. The base call follows in any case, because an unchanged key width lays
// nothing out.
void Keyboard::resized()
{
    int whiteKeys = 0;
    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
        whiteKeys += juce::MidiMessage::isMidiNoteBlack(note) ? 0 : 1;
    if (whiteKeys > 0 && getWidth() > 0)
        setKeyWidth(static_cast<float>(getWidth()) / static_cast<float>(whiteKeys)); // lays out when it changes
    juce::MidiKeyboardComponent::resized();
}

// Note keys are claimed here but start nothing; keyStateChanged() starts and ends the notes.
bool Keyboard::keyPressed(const juce::KeyPress& key)
{
    const bool down = key == juce::KeyPress('z'), up = key == juce::KeyPress('x');
    if (down || up)
    {
        shiftKeyOctave(up ? 1 : -1);
        return true;
    }
    for (int k = 0; k < computerKeyCount; ++k)
        if (key == juce::KeyPress(computerKeys[k]))
            return true;
    return false;
}

// Compares each key's present state with the notes remembered as held, so key repeat sends nothing
// new. In octave 5, a plays 60 and k plays 72.
bool Keyboard::keyStateChanged(bool)
{
    bool used = false;
    for (int k = 0; k < computerKeyCount; ++k)
    {
        const int note = 12 * octave + k;
        // Notes rise with k, so all later keys are out of range too: in octave 10 the first eight
        // keys reach 127 and the ninth ends the loop.
        if (note > 127)
            break;
        const juce::KeyPress key(computerKeys[k]);
        const bool held = isKeyHeld ? isKeyHeld(key) : key.isCurrentlyDown();
        const auto n = static_cast<std::size_t>(note);
        if (held != computerNotes[n])
        {
            computerNotes[n] = held;
            if (held)
                keyState.noteOn(getMidiChannel(), note, 1.0f);
            else
                keyState.noteOff(getMidiChannel(), note, 0.0f);
            used = true;
        }
    }
    return used;
}

void Keyboard::focusLost(FocusChangeType cause)
{
    // Without the focus a key's release may never arrive here, and its note would go on sounding.
    releaseComputerKeys();
    juce::MidiKeyboardComponent::focusLost(cause);
}

void Keyboard::releaseComputerKeys()
{
    for (int note = 0; note < 128; ++note)
        if (computerNotes[static_cast<std::size_t>(note)])
        {
            computerNotes[static_cast<std::size_t>(note)] = false;
            keyState.noteOff(getMidiChannel(), note, 0.0f);
        }
}

void Keyboard::shiftKeyOctave(int delta)
{
    // The computer keys span an octave and a half; they stay on the keys this keyboard shows.
    const int lowest = (getRangeStart() + 11) / 12, highest = std::max(lowest, (getRangeEnd() - 17) / 12);
    // For a range of 36 to 96, lowest is (36 + 11) / 12 = 3 and highest is (96 - 17) / 12 = 6,
    // whose top key plays 72 + 16 = 88. The max keeps the bounds in order when the range is too
    // short.
    const int shifted = std::clamp(octave + delta, lowest, highest);
    if (shifted == octave)
        return;
    // Notes the computer keys hold were started in the old octave: they end here, and keys still down
    // start again in the new one at the next key change.
    releaseComputerKeys();
    // Changed after the release because keyStateChanged() checks just the 17 notes from the
    // current octave's C: an old note outside them would not be ended when its key comes up.
    octave = shifted;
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
        // The font is rebuilt when the height changes, and labelHeight starts at -1 so the first
        // label builds it. A key width of 10 gives a height of 9; a width of 20 would give 18 and
        // is capped at 12.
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
        // Each white key draws the line at its own left edge. The last has no neighbour to close
        // it, so it adds one just past its right edge: for a key from 100 to 120, the strip from
        // 120 to 121.
        g.fillRect(area.withWidth(1.0f));
        if (midiNoteNumber == getRangeEnd())
            g.fillRect(area.expanded(1.0f, 0).removeFromRight(1.0f));
    }
}

} // namespace kvui
