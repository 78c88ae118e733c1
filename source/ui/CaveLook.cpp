/*
 * Draws the buttons, combo boxes, labels, rotary knobs and tooltip positions of the interface in
 * one palette. The framework calls the draw methods on each repaint, and they read the component's
 * state afresh, such as enabled, hovered or focused. Their curved outlines come from three caches
 * of finished stroke paths, keyed by geometry and display scale, so that an unchanged control
 * costs a lookup and a fill. The caches are shared mutable state without a lock, so painting has
 * to stay on one thread.
 */
#include "CaveLook.h"

#include "Palette.h"

#include <algorithm>
#include <cmath>

using namespace kvui::palette;

// These are defaults: a component that sets one of these colours on itself keeps its own. The draw
// methods below take most of their colours straight from the palette, so changing an entry here
// does not always change what is drawn.
CaveLook::CaveLook()
{
    setColour(juce::Slider::textBoxTextColourId, ink);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxBackgroundColourId, bg);
    setColour(juce::ComboBox::backgroundColourId, bg);
    setColour(juce::ComboBox::textColourId, ink);
    setColour(juce::ComboBox::outlineColourId, comboOutline);
    setColour(juce::PopupMenu::backgroundColourId, panel);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, menuHighlight);
    setColour(juce::TextEditor::backgroundColourId, field);
    setColour(juce::TextEditor::textColourId, ink);
    setColour(juce::TextEditor::outlineColourId, editorOutline);
    setColour(juce::TextEditor::focusedOutlineColourId, accent);
    setColour(juce::TextEditor::highlightColourId, accent.withAlpha(0.25f));
    setColour(juce::TooltipWindow::backgroundColourId, tipFill);
    setColour(juce::TooltipWindow::outlineColourId, accent);
    setColour(juce::TooltipWindow::textColourId, ink);
    setColour(juce::TextButton::buttonColourId, panel);
    setColour(juce::TextButton::textColourOffId, accent);
}

// Chooses the filled accent look for both background and caption, so the two agree. A toggled-on
// button has it even when disabled, while the two named actions lose it when disabled. They are
// recognised by their exact caption, so rewording or translating one drops its accent.
bool CaveLook::isAccentStyle(const juce::Button& button)
{
    if (button.getToggleState())
        return true;
    const auto& text = button.getButtonText();
    return button.isEnabled() && (text == "GENERATE" || text == "LOAD PRESET");
}

void CaveLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                                    bool down)
{
    // Inset by half a pixel so that the 1 px outline, centred on the edge, covers whole pixels: a
    // 100 x 30 button gives a 99 x 29 area from 0.5 to 99.5 across, and its outline spans 0 to
    // 100. The limits keep a zero-sized button from giving a negative size.
    const auto area = juce::Rectangle<float>(0.5f, 0.5f, std::max(0.0f, static_cast<float>(button.getWidth()) - 1.0f),
                                             std::max(0.0f, static_cast<float>(button.getHeight()) - 1.0f));
    juce::Colour fill, outline;
    if (isAccentStyle(button))
    {
        // Pressed is tested before hovered, because a button held down under the pointer is
        // usually both.
        fill = down ? accent.darker(0.15f) : highlighted ? accent.brighter(0.1f) : accent;
        outline = accent;
    }
    else
    {
        fill = down ? buttonDown : highlighted ? buttonHover : buttonFill;
        outline = button.hasKeyboardFocus(true) ? accent : fieldOutline;
    }
    g.setColour(fill);
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(outline);
    // The physical scale sets how finely the curves are flattened, so a denser display gets a
    // smoother outline, kept separately from the one for another scale.
    g.fillPath(strokedFrame(area, 6.0f, g.getInternalContext().getPhysicalPixelScaleFactor()));
}

void CaveLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Accent fills take the dark background colour as text, other fills the light ink.
    const bool dark = isAccentStyle(button);
    g.setColour((dark ? bg : ink).withAlpha(button.isEnabled() ? 1.0f : 0.4f));
    g.setFont(boldFont);
    const auto area = juce::Rectangle<int>(7, 2, std::max(0, button.getWidth() - 14), std::max(0, button.getHeight() - 4));
    g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 1);
}

void CaveLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto area = juce::Rectangle<float>(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f);
    g.setColour(field);
    g.fillRoundedRectangle(area, 5.0f);
    // Focus outranks hover, so the box that receives the keys stays recognisable under the
    // pointer. Passing true counts focus or pointer on a child component as well.
    g.setColour(box.hasKeyboardFocus(true) ? accent
                : box.isMouseOver(true)    ? fieldHover
                                           : fieldOutline);
    g.fillPath(strokedFrame(area, 5.0f, g.getInternalContext().getPhysicalPixelScaleFactor()));

    // Centre of the arrow, 17 px in from the right edge. A 120 x 24 box puts it at (103, 12), so
    // the chevron runs from (99, 10) down to (103, 14) and up to (107, 10).
    const float ax = static_cast<float>(width) - 17.0f, ay = static_cast<float>(height) / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath(ax - 4.0f, ay - 2.0f);
    arrow.lineTo(ax, ay + 2.0f);
    arrow.lineTo(ax + 4.0f, ay - 2.0f);
    g.setColour(box.isEnabled() ? muted : muted.withAlpha(0.4f));
    g.strokePath(arrow, juce::PathStrokeType(1.6f));
}

void CaveLook::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // A value box is known either by the name createSliderTextBox gives it or by sitting directly
    // inside a slider; every other label takes the plain path.
    auto* slider = dynamic_cast<juce::Slider*>(label.getParentComponent());
    if (label.getName() != "ParameterValue" && slider == nullptr)
    {
        drawPlainLabel(g, label);
        return;
    }
    const auto bounds = label.getLocalBounds();
    g.setColour(field);
    g.fillRoundedRectangle(bounds.toFloat(), 4.0f);
    // During editing only the field is painted, as the text editor on top shows the text itself.
    if (!label.isBeingEdited())
    {
        g.setColour(slider != nullptr && !slider->isEnabled() ? ink.withAlpha(0.4f) : ink);
        g.setFont(boldFont);
        const auto area = juce::Rectangle<int>(3, 0, std::max(0, bounds.getWidth() - 6), bounds.getHeight());
        // Every value text fits its box, where drawText lays it out as drawFittedText would; the framework
        // keeps only 128 fitted layouts, and the window's captions and buttons alone nearly fill them.
        g.drawText(label.getText(), area, juce::Justification::centred, false);
    }
}

// The outline Graphics::strokePath would build for a 3 px arc, kept: every knob of a size shares its
// track, and a knob that has not moved keeps its value arc, so a repaint only fills.
const juce::Path& CaveLook::strokedArc(float cx, float cy, float r, float from, float to, float accuracy)
{
    // The key holds every input of the path, compared by exact value, so a hit can never be the
    // wrong shape. The returned reference points into the cache and a later call may empty it, so
    // callers fill the path at once and don't keep it.
    const ArcKey key { cx, cy, r, from, to, accuracy };
    if (const auto found = arcs.find(key); found != arcs.end())
        return found->second;
    // Turning a knob adds a new arc for each position, so the cache needs a limit. Emptying it
    // whole is simple, and the arcs still in use are rebuilt at their next repaint.
    if (arcs.size() >= 512)
        arcs.clear();
    juce::Path arc;
    arc.addCentredArc(cx, cy, r, r, 0.0f, from, to, true);
    juce::Path stroke;
    juce::PathStrokeType(3.0f).createStrokedPath(stroke, arc, {}, accuracy);
    return arcs.emplace(key, std::move(stroke)).first->second;
}

// The 1 px outline Graphics::drawRoundedRectangle would stroke, kept per size: buttons and boxes of a
// size share it.
const juce::Path& CaveLook::strokedFrame(juce::Rectangle<float> area, float corner, float accuracy)
{
    // Position is part of the key, but callers pass areas starting at (0.5, 0.5) in their own
    // coordinates, so equal sizes do meet in one entry.
    const FrameKey key { area.getX(), area.getY(), area.getWidth(), area.getHeight(), corner, accuracy };
    if (const auto found = frames.find(key); found != frames.end())
        return found->second;
    if (frames.size() >= 256)
        frames.clear();
    juce::Path frame;
    frame.addRoundedRectangle(area, corner);
    juce::Path stroke;
    juce::PathStrokeType(1.0f).createStrokedPath(stroke, frame, {}, accuracy);
    return frames.emplace(key, std::move(stroke)).first->second;
}

// The 0.8 px knob outline Graphics::drawEllipse would stroke, kept per place like the arcs.
const juce::Path& CaveLook::strokedRim(juce::Rectangle<float> knob, float accuracy)
{
    // Reuses the frame key, with the line thickness in the place of the corner radius. It is the
    // same for every rim, and rims have their own cache, so they cannot be mixed up with frames.
    const FrameKey key { knob.getX(), knob.getY(), knob.getWidth(), knob.getHeight(), 0.8f, accuracy };
    if (const auto found = rims.find(key); found != rims.end())
        return found->second;
    if (rims.size() >= 256)
        rims.clear();
    juce::Path ellipse;
    ellipse.addEllipse(knob);
    juce::Path stroke;
    juce::PathStrokeType(0.8f).createStrokedPath(stroke, ellipse, {}, accuracy);
    return rims.emplace(key, std::move(stroke)).first->second;
}

// Paints from back to front: focus frame, full track, value arc, knob body with its rim, then the
// pointer line.
void CaveLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Leaves a 3 px margin on each side, enough for the half of the 3 px arc that lies outside
    // radius r. A 60 x 60 area gives w = h = 54, centre (30, 30) and r = 27, so the arc reaches
    // 28.5 from the centre.
    const float w = static_cast<float>(std::max(0, width - 6)), h = static_cast<float>(std::max(0, height - 6));
    const float cx = static_cast<float>(x) + 3.0f + w / 2.0f, cy = static_cast<float>(y) + 3.0f + h / 2.0f;
    const float r = std::min(w, h) / 2.0f;
    const float a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // Keyboard focus shows as the accent outline buttons and boxes draw.
    if (slider.hasKeyboardFocus(true))
    {
        g.setColour(accent);
        g.drawRoundedRectangle(juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y),
                                                      static_cast<float>(width), static_cast<float>(height))
                                   .reduced(0.5f),
                               6.0f, 1.0f);
    }

    const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
    g.setColour(knobTrack);
    g.fillPath(strokedArc(cx, cy, r, rotaryStartAngle, rotaryEndAngle, accuracy));

    // A range centred on 0 (a bipolar amount) fills from its centre, so 0, which is off, shows no arc.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() == -slider.getMinimum();
    // The proportion of 0 is asked of the slider, so a skewed range still starts at the right
    // angle. On a linear -1 to 1 range it is 0.5: a value of 0.5 sits at proportion 0.75 and fills
    // from halfway to three quarters of the sweep.
    const float origin = bipolar ? rotaryStartAngle + static_cast<float>(slider.valueToProportionOfLength(0.0))
                                                          * (rotaryEndAngle - rotaryStartAngle)
                                 : rotaryStartAngle;
    if (a != origin)
    {
        const bool hot = slider.isMouseOverOrDragging();
        g.setColour(!slider.isEnabled() ? muted.withAlpha(0.4f) : hot ? accent.brighter(0.2f) : accent);
        // Values below the origin put a before it, so the ends are sorted to run from the smaller
        // angle to the larger.
        g.fillPath(strokedArc(cx, cy, r, std::min(origin, a), std::max(origin, a), accuracy));
    }

    // The body has radius r - 4, which leaves a 2.5 px gap to the inner edge of the arc at r -
    // 1.5. With r = 27 it is 46 px across; at r = 4 or less nothing would remain, hence the test
    // below.
    const auto knob = juce::Rectangle<float>(cx - r + 4.0f, cy - r + 4.0f, 2.0f * (r - 4.0f), 2.0f * (r - 4.0f));
    if (r > 4.0f)
    {
        g.setGradientFill(juce::ColourGradient(knobLight, cx - r, cy - r, knobShade,
                                               cx + r, cy + r, false));
        g.fillEllipse(knob);
        g.setColour(knobRim);
        g.fillPath(strokedRim(knob, accuracy));
    }

    g.setColour(slider.isEnabled() ? ink : ink.withAlpha(0.4f));
    // Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
    // cosine for y. With r = 27 and a = 0 the line goes straight up, from 9.45 to 18.9 px above
    // the centre.
    g.drawLine(cx + 0.35f * r * std::sin(a), cy - 0.35f * r * std::cos(a), cx + 0.7f * r * std::sin(a),
               cy - 0.7f * r * std::cos(a), 2.0f);
}

// The base class's label, without its fills and outlines in fully transparent colours: blending nothing
// over every label cost more than drawing its text.
void CaveLook::drawPlainLabel(juce::Graphics& g, juce::Label& label)
{
    // This rare combination goes to the base class whole, because the editing branch below takes
    // the outline at full strength, as for an enabled label.
    if (label.isBeingEdited() && !label.isEnabled())
    {
        juce::LookAndFeel_V4::drawLabel(g, label);
        return;
    }
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    juce::Colour outline;
    if (!label.isBeingEdited())
    {
        const juce::Font font(getLabelFont(label));
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto textArea = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
        // Allows as many lines as fit by height, but at least one: a 40 px area with a 15 px font
        // gives 2, and a 10 px area still gives 1.
        g.drawFittedText(label.getText(), textArea, label.getJustificationType(),
                         std::max(1, static_cast<int>(static_cast<float>(textArea.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
        outline = label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha);
    }
    else
        outline = label.findColour(juce::Label::outlineColourId);
    if (!outline.isTransparent())
    {
        g.setColour(outline);
        g.drawRect(label.getLocalBounds());
    }
}

// The name set here is what drawLabel looks for, so the two strings must stay the same. The slider
// that asked for the label takes ownership of it.
juce::Label* CaveLook::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setName("ParameterValue");
    label->setFont(juce::Font(14.0f, juce::Font::bold));
    label->setColour(juce::Label::textColourId, ink);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}

// Above the control the pointer rests on (below it when there is no room), so the tip never hides the
// control or its value; away from a control, where the framework puts it.
juce::Rectangle<int> CaveLook::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                juce::Rectangle<int> parentArea)
{
    // Supplies the tip's size in every case, and its place whenever no better one is found.
    const auto standard = juce::LookAndFeel_V4::getTooltipBounds(tipText, screenPos, parentArea);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    auto* control = mouse.getComponentUnderMouse();
    const auto tipOf = [](juce::Component* c) {
        auto* client = dynamic_cast<juce::TooltipClient*>(c);
        return client != nullptr ? client->getTooltip() : juce::String();
    };
    // The pointer may rest on a child without this tip, so the search climbs until a component
    // carries the text being shown.
    while (control != nullptr && tipOf(control) != tipText)
        control = control->getParentComponent();
    if (control == nullptr)
        return standard;
    // A slider's value box carries its slider's tip: the whole control is the outermost one with it.
    while (control->getParentComponent() != nullptr && tipOf(control->getParentComponent()) == tipText)
        control = control->getParentComponent();

    // screenPos is the pointer in the tip's parent's coordinates; the control's screen area moves by as much.
    const auto shift = mouse.getScreenPosition().roundToInt() - screenPos;
    // With the pointer at (500, 400) on screen and screenPos (100, 50), the shift is (400, 350),
    // and a control at (480, 380) on screen lands at (80, 30).
    const auto area = control->getScreenBounds() - shift;
    const int w = standard.getWidth(), h = standard.getHeight();
    // Centred on the control, then kept inside the parent. The inner max matters when the tip is
    // wider than the parent: std::clamp needs an upper bound not below the lower one, and the tip
    // then starts at the left edge.
    const int x = std::clamp(area.getCentreX() - w / 2, parentArea.getX(), std::max(parentArea.getX(), parentArea.getRight() - w));
    // A 4 px gap separates tip and control. With the parent's top at 0 and a 20 px tip, a control
    // at y = 30 puts the tip at 6; one at y = 10 would give -14, so the tip moves below.
    int y = area.getY() - h - 4;
    if (y < parentArea.getY())
        y = area.getBottom() + 4;
    // Reached when neither side has room, as with a control nearly as tall as the parent; the
    // framework's place is used then.
    if (y + h > parentArea.getBottom())
        return standard;
    return { x, y, w, h };
}
