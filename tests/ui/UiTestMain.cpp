// The one main() of korvane-ui-tests. Listing the tests needs no display, so ctest can discover them
// on a machine without one; running them starts the framework's GUI and needs a display (Xvfb in CI).
#include "TemporaryHome.h"

#include <gtest/gtest.h>
#include "ui/KorvaneEditor.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
// A plug-in leaves X errors to its host, and a bare display without a window manager lacks atoms the
// framework asks for; Xlib's default handler would end the process on the first such error.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    XSetErrorHandler(ignoreXError);
    const juce::ScopedJuceInitialiser_GUI juce;
    // No test sees the real user's patches, favourites or settings.
    const kvtest::TemporaryHome home;
    const juce::TemporaryFile settings;
    WindowScaleMemory::setSettingsFolder(settings.getFile());
    const int result = RUN_ALL_TESTS();
    settings.getFile().deleteRecursively();
    return result;
}
