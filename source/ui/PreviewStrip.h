#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <array>

// The three previews above a sound page's groups: the oscillator's wave, LFO 1's shape and an envelope,
// drawn on the editor's canvas (in canvas units) from the parameters they show.
class PreviewStrip
{
public:
    // What the previews show, in one read: a change here is what makes them repaint.
    using Inputs = std::array<float, 14>;
    static Inputs read(juce::AudioProcessorValueTreeState& parameters);
    // The canvas area of box 0, 1 or 2.
    static juce::Rectangle<float> boxArea(int box);

    // The third box shows the filter envelope on pages that say so, else the amplitude envelope.
    void paint(juce::Graphics& g, const Inputs& inputs, bool filterPage);

private:
    struct Stroke
    {
        juce::Path curve, glow, line;
        float accuracy = 0.0f;
    };
    std::array<Stroke, 3> strokes;
    const juce::Font titleFont { 11.0f };
};
