// The preview curves at their edge cases: what the box draws must be the shape the sound has.
#include "engine/SpectralTable.h"
#include "ui/PreviewCurves.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pv = kvui::preview;

namespace
{
constexpr double twoPi = 6.283185307179586;
}

TEST(PreviewCurves, ClassicMorphRunsFromSineThroughSquareToSaw)
{
    for (int j = 0; j < pv::points; ++j)
        EXPECT_NEAR(pv::classicWave(0.0, j), std::sin(twoPi * ((j % 320) / 320.0)), 1.0e-6) << j; // the oscillator's sine series

    // Morph 0.5: a square, band-limited only next to its two edges.
    EXPECT_DOUBLE_EQ(pv::classicWave(0.5, 80), 1.0);
    EXPECT_DOUBLE_EQ(pv::classicWave(0.5, 240), -1.0);
    EXPECT_DOUBLE_EQ(pv::classicWave(0.5, 159), 1.0);
    EXPECT_DOUBLE_EQ(pv::classicWave(0.5, 161), -1.0);
    EXPECT_NEAR(pv::classicWave(0.5, 160), 0.0, 1.0e-12); // the edge itself: halfway

    // Morph 1: a saw, rising from 0 at the start through -0.5 at a quarter; its last point repeats its first.
    EXPECT_NEAR(pv::classicWave(1.0, 0), 0.0, 1.0e-12);
    EXPECT_DOUBLE_EQ(pv::classicWave(1.0, 80), -0.5);
    EXPECT_DOUBLE_EQ(pv::classicWave(1.0, 240), 0.5);
    EXPECT_EQ(pv::classicWave(1.0, 320), pv::classicWave(1.0, 0));
    for (double morph : { 0.0, 0.3, 0.5, 0.8, 1.0 })
        for (int j = 0; j < pv::points; ++j)
            EXPECT_LE(std::abs(pv::classicWave(morph, j)), 1.0 + 1.0e-9) << morph << " " << j;
}

TEST(PreviewCurves, SpectralPositionReadsOneFrameAtTheEndAndBlendsTwoHalfway)
{
    constexpr int frame = kv::SpectralTable::levels * kv::SpectralTable::levelSize;
    for (int family = 0; family < 4; ++family)
    {
        const float* table = kv::SpectralTable::data(family);
        for (int j = 0; j < 320; j += 5) // sample positions 3.2 j, whole numbers every fifth point
        {
            const int n = j * 1024 / 320;
            EXPECT_DOUBLE_EQ(pv::spectralWave(family, 1.0, j), table[5 * frame + n]);
            EXPECT_NEAR(pv::spectralWave(family, 0.5, j),
                        0.5 * (static_cast<double>(table[2 * frame + n]) + table[3 * frame + n]), 1.0e-12);
            EXPECT_DOUBLE_EQ(pv::spectralWave(family, 0.0, j), table[n]);
        }
        EXPECT_EQ(pv::spectralWave(family, 1.0, 320), pv::spectralWave(family, 1.0, 0));
        // Beyond the ends and NaN stay inside the table.
        EXPECT_EQ(pv::spectralWave(family, 7.0, 33), pv::spectralWave(family, 1.0, 33));
        EXPECT_EQ(pv::spectralWave(family, -1.0, 33), pv::spectralWave(family, 0.0, 33));
        EXPECT_EQ(pv::spectralWave(family, std::nan(""), 33), pv::spectralWave(family, 0.0, 33));
    }
}

TEST(PreviewCurves, LfoShapes)
{
    EXPECT_DOUBLE_EQ(pv::lfoShape(1, 0), -1.0);
    EXPECT_DOUBLE_EQ(pv::lfoShape(1, 160), 1.0);
    EXPECT_DOUBLE_EQ(pv::lfoShape(1, 320), -1.0);
    EXPECT_NEAR(pv::lfoShape(0, 320), 0.0, 1.0e-12); // not wrapped: the sine's end, not its start again
    EXPECT_DOUBLE_EQ(pv::lfoShape(0, 80), 1.0);

    // Sample and hold: the same eight steps every time, and a ninth value at the very end.
    for (int j = 0; j < 320; ++j)
        EXPECT_EQ(pv::lfoShape(2, j), std::sin((j / 40) * 2.71)) << j;
    EXPECT_EQ(pv::lfoShape(2, 320), std::sin(8 * 2.71));
    int steps = 1;
    for (int j = 1; j < 320; ++j)
        steps += pv::lfoShape(2, j) != pv::lfoShape(2, j - 1) ? 1 : 0;
    EXPECT_EQ(steps, 8);
}

TEST(PreviewCurves, EnvelopeViews)
{
    // A click of an envelope is a spike at the left and then the long flat floor of a zero sustain.
    EXPECT_DOUBLE_EQ(pv::adsrView(0.001, 0.01, 0.0, 0.01, 0), -1.0);
    EXPECT_GT(pv::adsrView(0.001, 0.01, 0.0, 0.01, 1), 0.99);
    for (int j = 11; j < pv::points; ++j)
        EXPECT_DOUBLE_EQ(pv::adsrView(0.001, 0.01, 0.0, 0.01, j), -1.0) << j;

    // A slow one: attack to the top at a quarter, the sustain level on its plateau, down to the floor at the end.
    // A 0.7 + D 0.7 + 0.3 + R 1.1 = 2.8 s over 320 points.
    EXPECT_DOUBLE_EQ(pv::adsrView(0.7, 0.7, 0.5, 1.1, 40), 2.0 * (0.35 / 0.7) - 1.0);
    EXPECT_DOUBLE_EQ(pv::adsrView(0.7, 0.7, 0.5, 1.1, 168), 0.0); // on the plateau: level 0.5
    EXPECT_NEAR(pv::adsrView(0.7, 0.7, 0.5, 1.1, 320), -1.0, 1.0e-12);

    EXPECT_DOUBLE_EQ(pv::legacyDecay(0), 1.0);
    EXPECT_DOUBLE_EQ(pv::legacyDecay(320), 2.0 * std::exp(-5.0) - 1.0);
}
