// The window's first size: the size the user chose last when the settings hold one inside the limits,
// else a fit to the display, each as a function of the display's area.
#include "KorvaneProcessor.h"
#include "ui/KorvaneEditor.h"
#include "ui/WindowScale.h"

#include <gtest/gtest.h>

namespace
{
// One display of the given area in place of the real ones, for one test.
class FakeDisplay
{
public:
    explicit FakeDisplay(juce::Rectangle<int> area)
        : displays(const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays())), saved(displays.displays)
    {
        auto display = saved.getFirst();
        display.totalArea = display.userArea = area;
        display.isMain = true;
        displays.displays = { display };
    }
    ~FakeDisplay() { displays.displays = saved; }
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};

void remember(const char* scale)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile file(WindowScaleMemory::settingsFile(), options);
    file.setValue("windowScale", scale);
}

juce::Point<int> openedSize(KorvaneProcessor& processor)
{
    KorvaneEditor editor(processor);
    return { editor.getWidth(), editor.getHeight() };
}

struct Forgets
{
    Forgets() { WindowScaleMemory::settingsFile().deleteFile(); }
    ~Forgets() { WindowScaleMemory::settingsFile().deleteFile(); }
};
} // namespace

// With nothing remembered the window opens at the largest listed size up to 100 % that fits the display
// with room for a frame (60 wide, 100 high); where none fits, at the largest scale that does, never
// below 55 % whatever the display.
TEST(EditorWindowSize, WithNothingRememberedTheWindowFitsTheDisplayArea)
{
    const Forgets forgets;
    KorvaneProcessor processor;
    struct Case
    {
        juce::Rectangle<int> area;
        juce::Point<int> size;
    };
    const Case cases[] = {
        { { 0, 0, 1920, 1200 }, { 1120, 880 } }, // 100 %, the most it takes
        { { 0, 0, 1024, 768 }, { 840, 660 } },   // 668 / 880 holds 75 %, not 90 %
        { { 0, 0, 1280, 720 }, { 672, 528 } },   // the height decides: 60 %
        { { 0, 0, 800, 1000 }, { 672, 528 } },   // the width decides: 60 %
        { { 0, 0, 1024, 600 }, { 636, 500 } },   // not even 60 % fits: (600 - 100) / 880
        { { 0, 0, 800, 480 }, { 616, 484 } },    // never below 55 %, whatever the display
        { { 100, 50, 1280, 720 }, { 672, 528 } }, // where the area lies does not matter
    };
    for (const auto& c : cases)
    {
        const FakeDisplay display(c.area);
        EXPECT_EQ(openedSize(processor), c.size) << c.area.toString();
    }
}

// A remembered scale counts from 0.55 to 1.5, both ends included; it opens at that size, or at the
// largest listed size the display holds, or at the smallest listed size when none fits.
TEST(EditorWindowSize, ARememberedScaleCountsInsideItsRangeEndsIncluded)
{
    const Forgets forgets;
    KorvaneProcessor processor;
    struct Case
    {
        const char* scale;
        juce::Rectangle<int> area;
        juce::Point<int> size;
    };
    const Case cases[] = {
        { "0.55", { 0, 0, 1920, 1200 }, { 616, 484 } },   // the lower end
        { "0.5499", { 0, 0, 1920, 1200 }, { 1120, 880 } }, // below it: a first start's size
        { "1.5", { 0, 0, 2560, 1600 }, { 1680, 1320 } },  // the upper end, on a display that holds it
        { "1.5001", { 0, 0, 2560, 1600 }, { 1120, 880 } }, // above it: a first start's size
        { "1.5", { 0, 0, 1920, 1200 }, { 1400, 1100 } },  // held only at 125 %
        { "1.0", { 0, 0, 1280, 800 }, { 840, 660 } },     // 100 % and 90 % are too high: 75 %
        { "1.0", { 0, 0, 1024, 600 }, { 672, 528 } },     // not even 60 % fits: 60 %, the smallest
    };
    for (const auto& c : cases)
    {
        const FakeDisplay display(c.area);
        remember(c.scale);
        EXPECT_EQ(openedSize(processor), c.size) << c.scale << " on " << c.area.toString();
    }
}
