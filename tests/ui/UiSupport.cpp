/*
 * Checks rendered images against reference PNGs and plays input into a component's window.
 * matchesSnapshot either rewrites the reference or loads it, has compareImages count the differing
 * pixels, and reports the outcome as a gtest result. The mouse helpers all end in send, which
 * turns the position into window coordinates, advances the shared eventClock and hands the event
 * to the window's peer. The component must be on the desktop first; without a peer the mouse and
 * key helpers record a test failure and deliver nothing.
 */
#include "UiSupport.h"

#include <cstdlib>

namespace juce
{
// Declared by hand so that runDispatchLoop can call it; the signature has to agree with the
// framework's definition or the link fails.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace kvtest
{

// An invalid image or a size mismatch returns the default result, whose sameSize is false, so
// matches() is false as well. With equal sizes, a 100 x 100 image may have up to 0.002 * 10000 =
// 20 differing pixels.
ImageDifference compareImages(const juce::Image& actual, const juce::Image& reference)
{
    ImageDifference result;
    if (!actual.isValid() || !reference.isValid() || actual.getWidth() != reference.getWidth()
        || actual.getHeight() != reference.getHeight())
        return result;

    result.sameSize = true;
    result.totalPixels = actual.getWidth() * actual.getHeight();
    const juce::Image::BitmapData a(actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(reference, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto p = a.getPixelColour(x, y);
            const auto q = b.getPixelColour(x, y);
            // The limit is inclusive: 100 against 124 is near, 100 against 125 is not. One channel
            // out of range, alpha included, makes the pixel differ.
            const auto near = [](juce::uint8 u, juce::uint8 v) {
                return std::abs(int(u) - int(v)) <= snapshotChannelTolerance;
            };
            if (!(near(p.getRed(), q.getRed()) && near(p.getGreen(), q.getGreen())
                  && near(p.getBlue(), q.getBlue()) && near(p.getAlpha(), q.getAlpha())))
                ++result.differingPixels;
        }
    return result;
}

namespace
{
bool writePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so without this the new PNG would be
    // appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
} // namespace

::testing::AssertionResult matchesSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File reference(juce::String(KORVANE_UI_SNAPSHOT_DIR) + "/" + name + ".png");
    const juce::File actualFile(juce::String(KORVANE_UI_ACTUAL_DIR) + "/" + name + ".png");

    if (!image.isValid())
        return ::testing::AssertionFailure() << "snapshot " << name << ": no image was drawn";

    // Handled before the reference is loaded, so a snapshot that has no reference yet can be
    // created this way. Values other than exactly "1" leave the comparison on.
    if (const char* update = std::getenv("KORVANE_UPDATE_SNAPSHOTS"); update != nullptr && juce::String(update) == "1")
    {
        if (!writePng(image, reference))
            return ::testing::AssertionFailure() << "cannot write " << reference.getFullPathName();
        return ::testing::AssertionSuccess() << "rewrote " << reference.getFullPathName();
    }

    // A missing file loads as an invalid image, which compareImages reports as a mismatch. The
    // message below therefore tests validity before size.
    const auto referenceImage = juce::ImageFileFormat::loadFrom(reference);
    const auto difference = compareImages(image, referenceImage);
    if (difference.matches())
        return ::testing::AssertionSuccess();

    writePng(image, actualFile);
    auto failure = ::testing::AssertionFailure();
    failure << "snapshot " << name << " differs from " << reference.getFullPathName() << ": ";
    if (!referenceImage.isValid())
        failure << "no reference image";
    else if (!difference.sameSize)
        failure << "size " << image.getWidth() << " x " << image.getHeight() << ", reference "
                << referenceImage.getWidth() << " x " << referenceImage.getHeight();
    else
        failure << difference.differingPixels << " of " << difference.totalPixels << " pixels differ";
    failure << ". The new image is " << actualFile.getFullPathName()
            << " (run with KORVANE_UPDATE_SNAPSHOTS=1 to accept it as the reference)";
    return failure;
}

// Keeps only a reference, so the component must outlive this object.
OnDesktop::OnDesktop(juce::Component& c) : component(c)
{
    component.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    component.setVisible(true);
}

OnDesktop::~OnDesktop()
{
    component.removeFromDesktop();
}

juce::ComponentPeer& OnDesktop::peer() const
{
    auto* p = component.getPeer();
    jassert(p != nullptr);
    return *p;
}

namespace
{
// Far enough apart that separate presses never count as a double click.
juce::int64 eventClock = juce::Time::currentTimeMillis();

// Converts position in place from target's coordinates to those of its top-level component, which
// the peer expects. On failure it returns null and leaves position as it was.
juce::ComponentPeer* peerOf(juce::Component& target, juce::Point<float>& position)
{
    auto* top = target.getTopLevelComponent();
    auto* peer = top->getPeer();
    if (peer == nullptr)
    {
        ADD_FAILURE() << "the component is not on the desktop (use kvtest::OnDesktop)";
        return nullptr;
    }
    position = top->getLocalPoint(&target, position);
    return peer;
}

// step is in milliseconds. The global modifiers are set before the event goes out, so handlers
// that read them there see the same state as in the event.
void send(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods, juce::int64 step)
{
    if (auto* peer = peerOf(target, position))
    {
        eventClock += step;
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, mods,
                               juce::MouseInputSource::defaultPressure, 0.0f, eventClock);
    }
}

// Adds the left button only when mods names no button: shift alone becomes shift plus left, while
// the right button stays as it is.
juce::ModifierKeys pressed(juce::ModifierKeys mods)
{
    return mods.isAnyMouseButtonDown() ? mods : mods.withFlags(juce::ModifierKeys::leftButtonModifier);
}
} // namespace

void mouseMove(juce::Component& target, juce::Point<float> position)
{
    send(target, position, {}, 10);
}

void mouseDown(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    // Moves there with no button held, then presses. The 1000 ms step puts a new press over a
    // second after the previous one, too late for a double click.
    send(target, position, mods.withoutMouseButtons(), 1000);
    send(target, position, pressed(mods), 10);
}

void mouseDrag(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    send(target, position, pressed(mods), 10);
}

void mouseUp(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    send(target, position, mods.withoutMouseButtons(), 10);
    // Clears keys such as shift too, which the release event still carried, so they do not leak
    // into later steps.
    juce::ModifierKeys::currentModifiers = {};
}

void click(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    mouseDown(target, position, mods);
    mouseUp(target, position, mods);
}

void click(juce::Component& target)
{
    click(target, target.getLocalBounds().toFloat().getCentre());
}

void doubleClick(juce::Component& target, juce::Point<float> position)
{
    // The second press goes through send directly, because mouseDown would add its 1000 ms pause.
    // It falls 10 + 50 = 60 ms after the first press.
    mouseDown(target, position);
    mouseUp(target, position);
    send(target, position, pressed({}), 50);
    send(target, position, {}, 10);
}

bool pressKey(juce::Component& anyOnDesktop, const juce::KeyPress& key)
{
    auto* peer = anyOnDesktop.getTopLevelComponent()->getPeer();
    if (peer == nullptr)
    {
        ADD_FAILURE() << "the component is not on the desktop (use kvtest::OnDesktop)";
        return false;
    }
    return peer->handleKeyPress(key);
}

void runDispatchLoop(int milliseconds)
{
    // The plug-in builds without modal loops, so the framework's timed loop is not compiled in; this is
    // the step it repeats, which returns at once when nothing is pending.
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(milliseconds);
    // The time is checked between messages, so a slow handler can run past the end. The sleep
    // keeps an idle wait from spinning.
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

} // namespace kvtest
