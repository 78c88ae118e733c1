// korvane-make-logo: draws the brand mark that the editor shows in its footer and writes it as a PNG
// with alpha (1920 x 2160). Only the opaque shape matters to the editor, which fills it with one colour.
// Usage: korvane-make-logo resources/Logo.png

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
juce::Image drawLogo()
{
    constexpr int width = 1920, height = 2160;
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);

    // A cave mouth: a pointed arch over the baseline, with a standing wave running through it.
    const float left = 160.0f, right = 1760.0f, base = 1300.0f, top = 860.0f;
    juce::Path arch;
    arch.startNewSubPath(left, base);
    arch.quadraticTo(left + 380.0f, top - 40.0f, 960.0f, top);
    arch.quadraticTo(right - 380.0f, top - 40.0f, right, base);
    g.strokePath(arch, juce::PathStrokeType(64.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path wave;
    for (int i = 0; i <= 400; ++i)
    {
        const float t = static_cast<float>(i) / 400.0f;
        const float x = left + 140.0f + t * (right - left - 280.0f);
        // A saw that grows into a sine from left to right, as the oscillator's morph does.
        const float phase = t * 3.0f - std::floor(t * 3.0f);
        const float saw = 2.0f * phase - 1.0f;
        const float sine = std::sin(juce::MathConstants<float>::twoPi * t * 3.0f);
        const float y = 1130.0f - 120.0f * (saw + (sine - saw) * t);
        if (i == 0)
            wave.startNewSubPath(x, y);
        else
            wave.lineTo(x, y);
    }
    g.strokePath(wave, juce::PathStrokeType(40.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

    g.fillRoundedRectangle(left - 40.0f, base + 20.0f, right - left + 80.0f, 36.0f, 18.0f);
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvane-make-logo OUTPUT.png\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    target.deleteFile();
    juce::FileOutputStream out(target);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(drawLogo(), out))
    {
        std::cerr << "cannot write " << target.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
