#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <tuple>

// The editor's look: a dark scheme on the framework's colour ids, and its own knobs, buttons, boxes and
// value labels. Everything else is the base class's drawing in these colours.
class CaveLook : public juce::LookAndFeel_V4
{
public:
    CaveLook();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawLabel(juce::Graphics& g, juce::Label& label) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;

    void drawPlainLabel(juce::Graphics& g, juce::Label& label);

    // A toggled-on button, or an enabled call-to-action button, draws in the accent style.
    static bool isAccentStyle(const juce::Button& button);

private:
    // Built once: a font made per drawn text cost a part of every repaint.
    const juce::Font boldFont { 14.0f, juce::Font::bold };

    const juce::Path& strokedArc(float cx, float cy, float r, float from, float to, float accuracy);

    using ArcKey = std::tuple<float, float, float, float, float, float>;
    std::map<ArcKey, juce::Path> arcs;

    const juce::Path& strokedFrame(juce::Rectangle<float> area, float corner, float accuracy);

    using FrameKey = std::tuple<float, float, float, float, float, float>;
    std::map<FrameKey, juce::Path> frames;

    const juce::Path& strokedRim(juce::Rectangle<float> knob, float accuracy);
    std::map<FrameKey, juce::Path> rims;
};
