/*
 * Draws three framed boxes, each with a title, a grid and a curve of 321 points, from one array of
 * parameter values. read fills the array in the order of inputIds and paint picks values out of it
 * by the Input indices, so the table and the enum must stay in step. The preview functions give
 * the points, and strokes keeps the widened outlines of each box from one paint to the next.
 */
#include "PreviewStrip.h"

#include "Palette.h"
#include "PreviewCurves.h"

using namespace kvui::palette;

namespace
{
// In the order of PreviewStrip::Inputs.
constexpr const char* inputIds[] = { "waveBank",      "morph",       "wavePosition",  "waveSet",      "lfoShape",
                                     "filterEnvMode", "attack",      "decay",         "sustain",      "release",
                                     "filterAttack",  "filterDecay", "filterSustain", "filterRelease" };
// This checks the number of ids only; their order has to be kept by hand.
static_assert(std::size(inputIds) == std::tuple_size_v<PreviewStrip::Inputs>);
// Decay, sustain and release have no names here: they fill slots 7 to 9 after attack at 6, which
// is why filterAttack is set to 10.
enum Input { waveBank, morph, wavePosition, waveSet, lfoShape, filterEnvMode, attack, filterAttack = 10 };
} // namespace

PreviewStrip::Inputs PreviewStrip::read(juce::AudioProcessorValueTreeState& parameters)
{
    Inputs inputs {};
    // Each id must be a parameter of this tree, as getRawParameterValue gives a null pointer for
    // an unknown one.
    for (std::size_t k = 0; k < inputs.size(); ++k)
        inputs[k] = parameters.getRawParameterValue(inputIds[k])->load();
    return inputs;
}

juce::Rectangle<float> PreviewStrip::boxArea(int box)
{
    // The boxes start at x 24, 388 and 752, which leaves 20 units between neighbours.
    return { 24.0f + 364.0f * static_cast<float>(box), 153.0f, 344.0f, 93.0f };
}

void PreviewStrip::paint(juce::Graphics& g, const Inputs& in, bool filterPage)
{
    namespace pv = kvui::preview;
    const bool spectral = in[waveBank] > 0.0f;
    const bool filterAdsr = in[filterEnvMode] > 0.0f;
    const juce::Colour colours[3] = { accent, cyan, violet };
    const char* boxTitles[3] = {
        spectral ? "WAVETABLE / DRAG TO SCAN - RIGHT CLICK" : "CLASSIC OSCILLATOR / WAVE PREVIEW",
        "LFO 1 / SHAPE PREVIEW",
        filterPage ? (filterAdsr ? "FILTER ENVELOPE / ADSR" : "FILTER ENVELOPE / LEGACY DECAY")
                   : "AMPLITUDE ENVELOPE / ADSR",
    };

    // The values every point of a curve shares.
    const double shapeMorph = in[morph], position = in[wavePosition];
    const int family = static_cast<int>(in[waveSet]);
    const int shape = static_cast<int>(in[lfoShape]);
    int envelope = -1; // the first of four inputs, or none: the legacy decay
    if (!filterPage)
        envelope = attack;
    else if (filterAdsr)
        envelope = filterAttack;
    // The four values are read as a run from the envelope's first slot, so each group must stay
    // together in inputIds as attack, decay, sustain, release.
    double adsr[4] = {};
    if (envelope >= 0)
        for (std::size_t k = 0; k < 4; ++k)
            adsr[k] = in[static_cast<std::size_t>(envelope) + k];

    for (int box = 0; box < 3; ++box)
    {
        const auto frame = boxArea(box);
        const float u = frame.getX();
        g.setColour(panel.darker(0.12f));
        g.fillRoundedRectangle(frame, 6.0f);
        g.setColour(previewOutline);
        g.drawRoundedRectangle(frame, 6.0f, 1.0f);
        g.setColour(colours[box]);
        g.setFont(titleFont);
        g.drawText(boxTitles[box], juce::Rectangle<float>(u + 12.0f, 159.0f, 320.0f, 20.0f),
                   juce::Justification::centredLeft, true);

        g.setColour(previewGrid);
        for (int k = 0; k < 5; ++k)
            g.drawLine(u + 12.0f + 80.0f * static_cast<float>(k), 184.0f, u + 12.0f + 80.0f * static_cast<float>(k), 235.0f);
        g.drawLine(u + 12.0f, 209.0f, u + 332.0f, 209.0f);

        juce::Path curve;
        for (int j = 0; j < pv::points; ++j)
        {
            double v;
            if (box == 0)
                v = spectral ? pv::spectralWave(family, position, j) : pv::classicWave(shapeMorph, j);
            else if (box == 1)
                v = pv::lfoShape(shape, j);
            else if (envelope >= 0)
                v = pv::adsrView(adsr[0], adsr[1], adsr[2], adsr[3], j);
            else
                v = pv::legacyDecay(j);
            // Points are one unit apart, so 321 of them span the grid's 320. A value of 1 lands at
            // y 186 and -1 at y 232, inside the vertical lines from 184 to 235.
            const float x = u + 12.0f + static_cast<float>(j), y = 209.0f - 23.0f * static_cast<float>(v);
            if (j == 0)
                curve.startNewSubPath(x, y);
            else
                curve.lineTo(x, y);
        }
        // The curves rarely change between repaints: their outlines (the ones Graphics::strokePath
        // builds) are kept until the curve or the pixel scale does.
        auto& kept = strokes[static_cast<std::size_t>(box)];
        const float accuracy = g.getInternalContext().getPhysicalPixelScaleFactor();
        // A new Stroke has accuracy 0, which differs from a real pixel scale, so the first paint
        // builds the outlines.
        if (kept.accuracy != accuracy || kept.curve != curve)
        {
            kept.curve = curve;
            kept.accuracy = accuracy;
            kept.glow.clear();
            kept.line.clear();
            juce::PathStrokeType(6.0f).createStrokedPath(kept.glow, curve, {}, accuracy);
            juce::PathStrokeType(1.6f).createStrokedPath(kept.line, curve, {}, accuracy);
        }
        // The wide, faint glow is filled first so that the thin line lies on top of it.
        g.setColour(colours[box].withAlpha(0.12f));
        g.fillPath(kept.glow);
        g.setColour(colours[box]);
        g.fillPath(kept.line);
    }
}
