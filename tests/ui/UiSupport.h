#pragma once

// Shared pieces of the editor tests: snapshot comparison with reference PNGs, the framework's own mouse
// and key events, and a short bounded run of the message loop.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kvtest
{

// Pixels whose channels all lie within this of the reference count as equal (font anti-aliasing may
// move by a few levels between builds); a snapshot fails when more than the fraction differs.
constexpr int snapshotChannelTolerance = 24;
constexpr double snapshotDifferingFraction = 0.002;

struct ImageDifference
{
    bool sameSize = false;
    int differingPixels = 0;
    int totalPixels = 0;
    bool matches() const noexcept
    {
        return sameSize && differingPixels <= snapshotDifferingFraction * totalPixels;
    }
};

ImageDifference compareImages(const juce::Image& actual, const juce::Image& reference);

// Compares with tests/ui/snapshots/<name>.png. With KORVANE_UPDATE_SNAPSHOTS=1 in the environment the
// reference is rewritten instead and the check passes; otherwise a mismatch or a missing reference
// writes the new image into the build tree and the message says where.
::testing::AssertionResult matchesSnapshot(const juce::Image& image, const juce::String& name);

// Puts a component on the desktop (a real window under Xvfb) for the lifetime of this object, so that
// events reach it through its window exactly as a user's would.
class OnDesktop
{
public:
    explicit OnDesktop(juce::Component& component);
    ~OnDesktop();
    juce::ComponentPeer& peer() const;

private:
    juce::Component& component;
    JUCE_DECLARE_NON_COPYABLE(OnDesktop)
};

// The framework's own mouse and key events, sent through the window of a component that is on the
// desktop (OnDesktop). Positions are in the target component's own coordinates, whatever transform
// its parents apply. Each event moves the event clock on, so presses far apart in a test never read
// as double clicks unless doubleClick asks for one.
void mouseMove(juce::Component& target, juce::Point<float> position);
void mouseDown(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods = {});
void mouseDrag(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods = {});
void mouseUp(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods = {});
// Press and release at one place. The right button: pass juce::ModifierKeys::rightButtonModifier.
void click(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods = {});
void doubleClick(juce::Component& target, juce::Point<float> position);
// Centre of the component.
void click(juce::Component& target);
// A key press delivered to the window, which hands it to the focused component.
bool pressKey(juce::Component& anyOnDesktop, const juce::KeyPress& key);

// Runs the message loop for a bounded time so that asynchronous messages are delivered.
void runDispatchLoop(int milliseconds = 20);

} // namespace kvtest
