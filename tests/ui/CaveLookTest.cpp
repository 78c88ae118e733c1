// The look's drawing rules where a wrong branch would show: call-to-action buttons, toggled page
// buttons, the knob's value arc at its ends, and labels that keep the framework's look.
#include "ui/CaveLook.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour accent { 0xffb9ee72 };

juce::Image draw(juce::Component& c)
{
    // The snapshot paints the component into an image without a window; where nothing is painted,
    // a component that is not opaque leaves the pixel transparent.
    return c.createComponentSnapshot(c.getLocalBounds());
}

// Counts pixels whose red, green and blue each lie within the tolerance: for the accent's red,
// 185, the default takes 177 to 193. Pixels with alpha of 200 or less are left out, so faint
// antialiased edges don't count.
int pixelsNear(const juce::Image& image, juce::Colour colour, int tolerance = 8)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            n += std::abs(p.getRed() - colour.getRed()) <= tolerance && std::abs(p.getGreen() - colour.getGreen()) <= tolerance
                         && std::abs(p.getBlue() - colour.getBlue()) <= tolerance && p.getAlpha() > 200
                     ? 1
                     : 0;
        }
    return n;
}
} // namespace

TEST(CaveLook, CallToActionAndToggledButtonsUseTheAccentStyle)
{
    CaveLook look;
    juce::TextButton loadPreset("LOAD PRESET"), page("DESIGN"), plain("SAVE PATCH");
    for (auto* b : { &loadPreset, &page, &plain })
    {
        b->setLookAndFeel(&look);
        b->setSize(120, 30);
    }
    // Four pixels in from the left at half height: inside the 120 by 30 button's fill but clear of
    // its centred caption.
    const auto fillAt = [](juce::Button& b) { return draw(b).getPixelAt(4, 15); };

    EXPECT_EQ(fillAt(loadPreset), accent);
    EXPECT_EQ(fillAt(plain), juce::Colour(0xff1b2939));
    loadPreset.setEnabled(false); // a disabled call to action is a plain button with faded text
    EXPECT_EQ(fillAt(loadPreset), juce::Colour(0xff1b2939));
    EXPECT_EQ(pixelsNear(draw(loadPreset), juce::Colour(0xffedf3fa)), 0); // no full-strength ink

    page.setToggleState(true, juce::dontSendNotification);
    page.setEnabled(false); // the shown page's button stays lit
    EXPECT_EQ(fillAt(page), accent);
    // A component only borrows its look, so the buttons let go of it while it still exists.
    for (auto* b : { &loadPreset, &page, &plain })
        b->setLookAndFeel(nullptr);
}

TEST(CaveLook, KnobValueArcSpansNothingAtTheMinimumAndTheTrackAtTheMaximum)
{
    CaveLook look;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&look);
    knob.setSize(96, 62);
    knob.setRange(0.0, 1.0);
    const juce::Colour track(0xff344458);
    knob.setValue(0.0);
    EXPECT_EQ(pixelsNear(draw(knob), accent), 0);
    // Counted at the minimum, where no value arc hides the track. The tighter tolerance of 4 keeps
    // nearby dark colours out of the count.
    const int bareTrack = pixelsNear(draw(knob), track, 4);
    knob.setValue(1.0);
    const int full = pixelsNear(draw(knob), accent);
    EXPECT_GT(full, 150);
    // Some track pixels may survive at the arc's edges, so up to a tenth is tolerated: with 200
    // bare pixels, fewer than 20 may remain.
    EXPECT_LT(pixelsNear(draw(knob), track, 4), bareTrack / 10); // the track is covered
    knob.setValue(0.5);
    // Half the range should light half the arc, give or take a quarter of that half: for full =
    // 200, between 75 and 125 pixels.
    EXPECT_NEAR(pixelsNear(draw(knob), accent), full / 2, full / 8);
    knob.setLookAndFeel(nullptr);
}

TEST(CaveLook, BipolarKnobFillsFromItsCentreAndADisabledKnobShowsNoAccent)
{
    CaveLook look;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&look);
    knob.setSize(96, 62);
    knob.setRange(-48.0, 48.0);
    // Counts the accent on each side of the knob, skipping a strip of four pixels in the middle
    // where an arc starting at the centre would touch both halves. At a width of 96 that leaves
    // columns 0 to 45 and 50 to 95, 46 on each side, so the two counts can be compared.
    const auto accentLeftAndRight = [&] {
        const auto image = draw(knob);
        const int half = image.getWidth() / 2;
        return std::pair { pixelsNear(image.getClippedImage({ 0, 0, half - 2, image.getHeight() }), accent),
                           pixelsNear(image.getClippedImage({ half + 2, 0, image.getWidth() - half - 2, image.getHeight() }), accent) };
    };
    knob.setValue(0.0); // off: no arc at all
    EXPECT_EQ(pixelsNear(draw(knob), accent), 0);
    knob.setValue(48.0);
    const auto [upLeft, upRight] = accentLeftAndRight();
    EXPECT_EQ(upLeft, 0);
    EXPECT_GT(upRight, 60);
    knob.setValue(-48.0);
    const auto [downLeft, downRight] = accentLeftAndRight();
    EXPECT_EQ(downRight, 0);
    // The two extremes should mirror each other; 80 pixels on the right allow 72 to 88 on the
    // left.
    EXPECT_NEAR(downLeft, upRight, upRight / 10);

    // A range that is not centred on 0 still fills from its start.
    knob.setRange(-5.0, 10.0);
    // An arc drawn from 0 or from the middle of the range would leave accent pixels here.
    knob.setValue(-5.0);
    EXPECT_EQ(pixelsNear(draw(knob), accent), 0);

    knob.setRange(0.0, 1.0);
    // At the maximum an enabled knob shows its longest arc, so finding no accent is due to the
    // disabled state.
    knob.setValue(1.0);
    knob.setEnabled(false);
    EXPECT_EQ(pixelsNear(draw(knob), accent), 0);
    knob.setLookAndFeel(nullptr);
}

TEST(CaveLook, PlainLabelsKeepTheirOwnColourAndValueBoxesGetTheLooksFill)
{
    CaveLook look;
    juce::Label caption("caption", "Cutoff Hz"), value("ParameterValue", "1800");
    // Both labels get the same size, colour and font, so what differs in the pictures comes from
    // their names and texts.
    for (auto* l : { &caption, &value })
    {
        l->setLookAndFeel(&look);
        l->setSize(100, 20);
        l->setColour(juce::Label::textColourId, juce::Colours::red);
        l->setFont(juce::Font(16.0f, juce::Font::bold));
    }
    // Small glyphs are mostly blended edge pixels, hence the wide tolerance of 40.
    EXPECT_GT(pixelsNear(draw(caption), juce::Colours::red, 40), 10);
    EXPECT_EQ(draw(caption).getPixelAt(1, 10).getAlpha(), 0); // no fill of its own
    EXPECT_EQ(pixelsNear(draw(value), juce::Colours::red, 40), 0); // the value text is always ink
    // Top middle of the box, above the text, where only the fill shows.
    EXPECT_EQ(draw(value).getPixelAt(50, 1), juce::Colour(0xff101925));
    for (auto* l : { &caption, &value })
        l->setLookAndFeel(nullptr);
}
