/*
 * Chooses, limits and stores the scale of the editor's window. The free functions find a scale
 * that leaves a margin inside the user's screen area, from the percents table or by exact fit.
 * WindowConstrainer trims a resize to the space that room reports, and WindowScaleMemory keeps the
 * last scale in a settings file whose folder can be overridden for the whole process.
 */
#include "WindowScale.h"

#include <algorithm>
#include <cmath>

namespace kvui::windowSize
{
bool fits(double scale, juce::Rectangle<int> userArea)
{
    // The margins of 60 and 100 are repeated in fitScale and must change together with it.
    return canvasWidth * scale <= userArea.getWidth() - 60.0 && canvasHeight * scale <= userArea.getHeight() - 100.0;
}

double fitScale(juce::Rectangle<int> userArea)
{
    // The smaller ratio decides, so both sides fit; the clamp can still raise the result to
    // smallest in a tiny area.
    const double s = std::min((userArea.getHeight() - 100.0) / canvasHeight, (userArea.getWidth() - 60.0) / canvasWidth);
    return std::clamp(s, smallest, largest);
}

double firstScale(juce::Rectangle<int> userArea)
{
    // Starts at index 3, so the table's entries 4 and 5, which scaleThatFits does consider, are
    // not offered as a first scale.
    for (int k = 3; k >= 0; --k)
        if (fits(percents[k] / 100.0, userArea))
            return percents[k] / 100.0;
    return fitScale(userArea);
}

double scaleThatFits(double scale, juce::Rectangle<int> userArea)
{
    if (fits(scale, userArea))
        return scale;
    for (int k = 5; k >= 0; --k)
        if (percents[k] / 100.0 < scale && fits(percents[k] / 100.0, userArea))
            return percents[k] / 100.0;
    // Reached when no lower step fits; this result is given without a fit test.
    return percents[0] / 100.0;
}
} // namespace kvui::windowSize

void WindowConstrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                    const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    juce::ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, top, left, bottom, right);
    if (!room)
        return;
    const auto most = room();
    // A room of zero or less in either direction sets no limit.
    if (most.x <= 0 || most.y <= 0 || (bounds.getWidth() <= most.x && bounds.getHeight() <= most.y))
        return;
    using namespace kvui::windowSize;
    // The smaller ratio keeps the canvas's proportions: 0.9 across and 0.8 down give 0.8 for both.
    const double s = std::max(smallest, std::min(most.x / double(canvasWidth), most.y / double(canvasHeight)));
    const int width = static_cast<int>(std::floor(canvasWidth * s)), height = static_cast<int>(std::floor(canvasHeight * s));
    // The edge or corner not being dragged stays where it was.
    const int x = left ? bounds.getRight() - width : bounds.getX();
    const int y = top ? bounds.getBottom() - height : bounds.getY();
    bounds = { x, y, width, height };
}

namespace
{
constexpr const char* scaleKey = "windowScale";

juce::File& settingsFolderOverride()
{
    // Built at the first call, so it does not depend on the order in which globals are set up.
    static juce::File folder;
    return folder;
}
} // namespace

juce::File WindowScaleMemory::settingsFile()
{
    const auto& folder = settingsFolderOverride();
    const auto base = folder != juce::File()
                          ? folder
                          : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Korvane");
    return base.getChildFile("editor.settings");
}

// An empty File restores the default folder. Call this before the first remember, as settings
// stays bound to the file it was opened with.
void WindowScaleMemory::setSettingsFolder(const juce::File& folder)
{
    settingsFolderOverride() = folder;
}

void WindowScaleMemory::remember(double scale)
{
    if (settings == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = 500; // a corner drag writes once, after it settles
        settings = std::make_unique<juce::PropertiesFile>(settingsFile(), options);
    }
    settings->reload(); // keeps what else the file holds (the quality choice) as it is now
    // Four decimals give plain text such as "0.8000", the form remembered accepts.
    settings->setValue(scaleKey, juce::String(scale, 4));
}

// The file is the user's and may hold anything: only a plain number inside the resize limits counts.
std::optional<double> WindowScaleMemory::remembered()
{
    const auto file = settingsFile();
    if (!file.existsAsFile())
        return std::nullopt;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::PropertiesFile stored(file, options);
    const auto text = stored.getValue(scaleKey).trim();
    // Without a dot both searches give -1, so "1" passes.
    if (text.isEmpty() || !text.containsOnly("0123456789.") || text.indexOfChar('.') != text.lastIndexOfChar('.'))
        return std::nullopt;
    const double scale = text.getDoubleValue();
    // A lone "." gets past the text test but reads as 0 and is refused here.
    if (!(scale >= 0.55 && scale <= 1.5))
        return std::nullopt;
    return scale;
}
