#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace kvui::windowSize
{
constexpr int canvasWidth = 1120, canvasHeight = 880;
constexpr double smallest = 0.55, largest = 1.5; // the resize limits, 616 x 484 to 1680 x 1320
// The SIZE box's sizes, in percent.
constexpr int percents[6] = { 60, 75, 90, 100, 125, 150 };

// Whether a window at this scale fits a display's user area, with room left for its frame.
bool fits(double scale, juce::Rectangle<int> userArea);
// FIT SCREEN: the largest scale that fits, up to 150 %.
double fitScale(juce::Rectangle<int> userArea);
// A first start: the largest listed size up to 100 % that fits, else FIT SCREEN's scale.
double firstScale(juce::Rectangle<int> userArea);
// A chosen scale when it fits, else the largest listed size below it that does, else the smallest.
double scaleThatFits(double scale, juce::Rectangle<int> userArea);
} // namespace kvui::windowSize

// Keeps the canvas's proportions within the resize limits and, while `room` gives one, a size no larger
// than it: a window dragged by its corner stops at the display's edge.
class WindowConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    std::function<juce::Point<int>()> room; // the largest width and height; none when not positive

    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                     const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right) override;
};

// The window scale the user last chose, kept per user in "Korvane/editor.settings" under the
// application-data folder: shared by the standalone and the plug-ins, never part of the plug-in state.
class WindowScaleMemory
{
public:
    // Writes after a short settling time, so a corner drag writes once.
    void remember(double scale);
    // The stored scale when the file holds a plain number inside the resize limits, else nothing.
    static std::optional<double> remembered();

    static juce::File settingsFile();
    // Tests point the folder at a directory of their own.
    static void setSettingsFolder(const juce::File& folder);

private:
    std::unique_ptr<juce::PropertiesFile> settings; // opened on first use
};
