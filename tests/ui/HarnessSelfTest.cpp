// The snapshot comparison and the event helpers themselves: a check that passes whatever is drawn, or
// events that never arrive, would make every editor test worthless.
#include "UiSupport.h"

namespace
{
// A 100 x 100 picture in one colour, so one pixel is 0.01% and the shares below are easy to work
// out.
juce::Image filled(juce::Colour colour)
{
    juce::Image image(juce::Image::ARGB, 100, 100, true);
    juce::Graphics g(image);
    g.fillAll(colour);
    return image;
}
} // namespace

TEST(UiHarness, SnapshotComparisonToleratesFontNoiseButNotAChangedPicture)
{
    const auto reference = filled(juce::Colour(0xff182230));

    // A juce::Image shares its pixels when copied, so createCopy() is needed to leave the
    // reference unchanged.
    auto noisy = reference.createCopy();
    noisy.setPixelAt(3, 4, juce::Colour(0xff182230).brighter(0.05f)); // a few levels off
    for (int i = 0; i < 20; ++i)                                     // 0.2 % of the pixels far off
        noisy.setPixelAt(i, 50, juce::Colours::white);
    EXPECT_TRUE(kvtest::compareImages(noisy, reference).matches());

    auto changed = reference.createCopy();
    // A new Graphics draws in black, so this changes 100 of 10,000 pixels, 1%, five times the
    // share accepted above.
    juce::Graphics(changed).fillRect(10, 10, 10, 10);
    EXPECT_FALSE(kvtest::compareImages(changed, reference).matches());

    // One row short: a different size must fail although the pixels they share could be compared.
    juce::Image smaller(juce::Image::ARGB, 100, 99, true);
    EXPECT_FALSE(kvtest::compareImages(smaller, reference).matches());
    // A missing reference, here a null image, must count as a failure and not as a match.
    EXPECT_FALSE(kvtest::compareImages(reference, juce::Image()).matches());
}

TEST(UiHarness, EventsReachComponentsThroughTheirWindow)
{
    struct Probe : juce::Component
    {
        juce::StringArray seen;
        void mouseDown(const juce::MouseEvent& e) override
        {
            // Writes down position, button, modifier and click count, so the expected string below
            // pins all of them at once.
            seen.add("down " + juce::String(e.x) + "," + juce::String(e.y) + (e.mods.isRightButtonDown() ? " right" : "")
                     + (e.mods.isShiftDown() ? " shift" : "") + (e.getNumberOfClicks() > 1 ? " double" : ""));
        }
        void mouseDrag(const juce::MouseEvent& e) override { seen.add("drag " + juce::String(e.x)); }
        void mouseUp(const juce::MouseEvent&) override { seen.add("up"); }
        bool keyPressed(const juce::KeyPress& k) override
        {
            seen.add("key " + k.getTextDescription());
            return true;
        }
    };

    juce::Component window;
    window.setBounds(0, 0, 400, 300);
    Probe probe;
    window.addAndMakeVisible(probe);
    probe.setBounds(100, 50, 100, 100);
    probe.setTransform(juce::AffineTransform::scale(2.0f)); // as the editor scales its canvas
    probe.setWantsKeyboardFocus(true);
    kvtest::OnDesktop onDesktop(window);

    // Positions are in the probe's own coordinates; the helper has to take them through the offset
    // and the scale of 2, and 10,20 must come back as 10,20.
    kvtest::mouseDown(probe, { 10, 20 }, juce::ModifierKeys::shiftModifier);
    kvtest::mouseDrag(probe, { 30, 20 });
    kvtest::mouseUp(probe, { 30, 20 });
    kvtest::click(probe, { 5, 5 }, juce::ModifierKeys::rightButtonModifier);
    kvtest::doubleClick(probe, { 7, 7 });
    // Key events go to the focused component, so the probe has to take the focus first.
    probe.grabKeyboardFocus();
    kvtest::pressKey(probe, juce::KeyPress('r'));

    // A double click arrives as two full clicks, and only the second press has a click count above
    // one.
    EXPECT_EQ(probe.seen.joinIntoString("|"),
              "down 10,20 shift|drag 30|up|down 5,5 right|up|down 7,7|up|down 7,7 double|up|key R");
}
