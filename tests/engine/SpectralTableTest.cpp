/*
 * Checks a bank of precomputed single-cycle waveforms and the functions that read it. The first
 * tests look at the stored samples directly: layout, peak, guard sample and harmonic content. The
 * later ones set an engine's modulation state, take its spectral view and compare interpolated
 * reads with values worked out from the raw table, with an FFT of a long read, or with the scalar
 * reader for the four-lane version. The last tests step the family fade one call at a time, so
 * there the order of parameter changes, advances and resets decides the outcome.
 */
#include "engine/SpectralTable.h"
#include "support/ReferenceForms.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using kv::SpectralTable;

namespace
{
constexpr double pi = 3.141592653589793;

// Within a family the levels of one frame lie next to each other and frames follow in order, so
// frame 2, level 3 starts at (2 * levels + 3) * levelSize. Only the family index is clamped, by
// data(); frame must stay in 0 to 5 and lvl in 0 to 4.
const float* level(int family, int frame, int lvl)
{
    return SpectralTable::data(family) + (frame * SpectralTable::levels + lvl) * SpectralTable::levelSize;
}

TEST(SpectralTable, EveryLevelPeaksAtOneStartsAtZeroAndCarriesItsGuardSample)
{
    for (int f = 0; f < 4; ++f)
        for (int r = 0; r < 6; ++r)
            for (int l = 0; l < 5; ++l)
            {
                const float* t = level(f, r, l);
                float peak = 0.0f;
                for (int j = 0; j < 1024; ++j)
                    peak = std::max(peak, std::abs(t[j]));
                // Exact equality is intended: the largest absolute sample has to be 1.0f itself,
                // not merely close to it.
                EXPECT_EQ(peak, 1.0f) << f << " " << r << " " << l;
                // The guard at index 1024 repeats sample 0, so interpolating after sample 1023 can
                // read its right-hand neighbour without wrapping the index.
                EXPECT_EQ(t[1024], t[0]);
                EXPECT_EQ(t[0], 0.0f);
            }
}

TEST(SpectralTable, FamilyIndexIsClamped)
{
    // These compare addresses, not contents: an index out of range must give the very same block
    // as the nearest valid family, and families are laid out familySize floats apart.
    EXPECT_EQ(SpectralTable::data(-1), SpectralTable::data(0));
    EXPECT_EQ(SpectralTable::data(7), SpectralTable::data(3));
    EXPECT_EQ(SpectralTable::data(2), SpectralTable::data(0) + 2 * SpectralTable::familySize);
}

TEST(SpectralTable, OneHarmonicLevelsAreSinesOfTheFundamental)
{
    for (int f = 0; f < 4; ++f)
        for (int r = 0; r < 6; ++r)
        {
            // Level 4 holds the fundamental alone. Index 256 is a quarter of the 1024-sample
            // cycle, where a unit sine reaches 1 or, if inverted, -1, so its sign tells which of
            // the two to expect.
            const float* t = level(f, r, 4);
            // Some Digital frames have a negative fundamental.
            const double sign = t[256] > 0.0f ? 1.0 : -1.0;
            // A step of 7 visits 147 points spread over the cycle at changing offsets, which is
            // enough to pin down a sine.
            for (int j = 0; j < 1024; j += 7)
                ASSERT_NEAR(t[j], sign * std::sin(2.0 * pi * j / 1024.0), 1e-6) << f << " " << r;
        }
    for (int l = 0; l < 5; ++l)
        EXPECT_NEAR(level(0, 0, l)[256], 1.0f, 1e-7f); // the first frame is a sine at every level
}

struct RecipeCase
{
    // Harmonic 1 is the fundamental. The frame is read at level 0, the one with the most
    // harmonics, so a ratio of 0.0 means the harmonic is absent from the recipe itself.
    int family, frame, harmonic;
    double ratio; // magnitude against the fundamental's
};

class SpectralRecipe : public testing::TestWithParam<RecipeCase>
{
};

TEST_P(SpectralRecipe, HarmonicStandsInItsRatioToTheFundamental)
{
    const auto c = GetParam();
    const float* t = level(c.family, c.frame, 0);
    // One bin of a plain DFT. The 1024 samples are exactly one cycle, so harmonic k falls wholly
    // on bin k and no window is needed. The guard sample is left out, as it would count sample 0
    // twice.
    const auto magnitude = [t](int k) {
        std::complex<double> sum;
        for (int j = 0; j < 1024; ++j)
            sum += static_cast<double>(t[j]) * std::polar(1.0, -2.0 * pi * k * j / 1024.0);
        return std::abs(sum);
    };
    // Dividing by the fundamental cancels both the missing DFT scaling and the peak normalisation
    // of the frame. Magnitudes drop the sign, so an inverted harmonic passes as well.
    EXPECT_NEAR(magnitude(c.harmonic) / magnitude(1), c.ratio, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Families, SpectralRecipe,
                         testing::Values(RecipeCase { 0, 1, 2, 0.5 }, RecipeCase { 0, 1, 31, 1.0 / 31.0 }, // saw
                                         RecipeCase { 0, 2, 2, 0.0 }, RecipeCase { 0, 2, 3, 1.0 / 3.0 },   // square
                                         RecipeCase { 0, 3, 5, 1.027285 },                                 // bump
                                         RecipeCase { 0, 4, 4, 1.25 }, RecipeCase { 0, 4, 2, 0.1 },
                                         RecipeCase { 0, 5, 3, 0.577350 }, RecipeCase { 0, 5, 33, 0.0 },
                                         RecipeCase { 1, 0, 2, 0.049880 }, RecipeCase { 1, 3, 5, 0.056351 },
                                         RecipeCase { 2, 0, 3, 1.404385 }, RecipeCase { 2, 4, 11, 1.052744 },
                                         RecipeCase { 3, 2, 4, 0.669643 }, RecipeCase { 3, 2, 9, 0.324405 },
                                         RecipeCase { 3, 2, 3, 0.035714 }));

// ---- reading -------------------------------------------------------------------------------------

kv::Engine readingEngine(float position, int family)
{
    // The state is written directly, without prepare(), so no smoothing or fade stands between the
    // requested position and the read. Equal family indices and a finished fade leave a single
    // family sounding.
    kv::Engine engine;
    engine.modState.wavePositionSmooth = position;
    engine.modState.family = engine.modState.previousFamily = family;
    engine.modState.familyFade = 1.0f;
    return engine;
}

struct PositionCase
{
    // The position used is position + 0.45 * morphMod, clamped to 0..1 and spread over the five
    // gaps between six frames. For 0.1 and 0.5 that is 0.325 * 5 = 1.625: frames 1 and 2, with
    // fraction 0.625.
    float position, morphMod;
    int frameA, frameB;
    double fraction;
};

class SpectralPosition : public testing::TestWithParam<PositionCase>
{
};

TEST_P(SpectralPosition, BlendsNeighbouringFramesAndSamples)
{
    const auto c = GetParam();
    const auto engine = readingEngine(c.position, 1);
    const float* a = level(1, c.frameA, 0);
    const float* b = level(1, c.frameB, 0);
    // Expected value of a bilinear read: first between samples j and j + 1 within each frame, then
    // between the two frames. For j = 1023 the right-hand sample is the guard.
    const auto expected = [&](int j, double e) {
        const double sa = a[j] + (a[j + 1] - a[j]) * e, sb = b[j] + (b[j + 1] - b[j]) * e;
        return sa + (sb - sa) * c.fraction;
    };
    // The increment of 0.001 is small enough for level 0, since 32 harmonics reach only 0.032 of
    // the sample rate; that is why a and b point into level 0.
    for (int j : { 0, 100, 511, 1023 })
        for (double e : { 0.0, 0.25, 0.75 })
            EXPECT_NEAR(kv::readSpectral(engine.modState.spectral(), (j + e) / 1024.0, 0.001, c.morphMod), expected(j, e), 2e-6)
                << j << " " << e;
}

INSTANTIATE_TEST_SUITE_P(Positions, SpectralPosition,
                         testing::Values(PositionCase { 1.0f, 0.0f, 5, 5, 0.0 },    // the last frame alone
                                         PositionCase { 0.0f, 0.0f, 0, 1, 0.0 },
                                         PositionCase { 0.1f, 0.5f, 1, 2, 0.625 },  // Wave modulation adds 0.45×
                                         PositionCase { 0.9f, 1.0f, 5, 5, 0.0 },    // clamped at 1
                                         PositionCase { 0.2f, -1.0f, 0, 1, 0.0 })); // clamped at 0

// Spectrum of a long read at a fixed increment dt = bin / 8192, an exact number of cycles per window.
std::vector<double> readSpectrum(const kv::Engine& engine, int bin)
{
    constexpr int order = 13, size = 1 << order;
    const double dt = bin / static_cast<double>(size);
    // Twice the window length: the reads fill the first 8192 entries, the rest stay zero, and the
    // full length is passed on to the FFT.
    std::vector<float> data(2 * size, 0.0f);
    double phase = 0.0;
    for (int n = 0; n < size; ++n)
    {
        data[static_cast<std::size_t>(n)] = kv::readSpectral(engine.modState.spectral(), phase, dt, 0.0f);
        // A bin over 8192 is exact in binary, so the sum and the wrap into 0..1 add no rounding
        // error and the phase is back at 0 after the window. Drift here would smear the partials
        // over neighbouring bins.
        phase += dt;
        phase -= std::floor(phase);
    }
    return kvtest::fftMagnitudes(data.data(), data.size(), order);
}

class SpectralLevelChoice : public testing::TestWithParam<std::pair<int, int>>
{
};

TEST_P(SpectralLevelChoice, KeepsEveryPartialAtOrBelowFourTenthsOfTheSampleRate)
{
    // The count is the largest level that fits under 0.4 * 8192 = 3276.8 bins. Bin 101 fits 32
    // harmonics (3232), while bin 103 would reach 3296 and has to drop to 16 (1648).
    const auto [bin, harmonicCount] = GetParam();
    const auto engine = readingEngine(0.2f, 0); // the saw frame: every harmonic present
    const auto spectrum = readSpectrum(engine, bin);
    const double fundamental = spectrum[static_cast<std::size_t>(bin)];

    // The richest allowed level plays: its top harmonic is there at the saw's 1/k ...
    const auto top = static_cast<std::size_t>(bin * harmonicCount);
    EXPECT_LE(top, 0.4 * 8192);
    // The tolerance scales with the expected value, so the top harmonic has to be right to one
    // percent of itself however weak it is.
    EXPECT_NEAR(spectrum[top] / fundamental, 1.0 / harmonicCount, 0.01 / harmonicCount);

    // ... and nothing else: no partial above 0.4 · sr and nothing folded back below it.
    double worst = 0.0;
    for (std::size_t k = 1; k < spectrum.size(); ++k)
    {
        // Multiples of the bin above top are not exempt: a harmonic that should have been removed
        // counts as an unwanted partial, just like a folded one. Bin 0 is skipped by the loop.
        const bool harmonic = k % static_cast<std::size_t>(bin) == 0 && k <= top;
        if (!harmonic)
            worst = std::max(worst, spectrum[k]);
    }
    // -60 dB means the strongest stray partial stays below a thousandth of the fundamental.
    EXPECT_LT(20.0 * std::log10(worst / fundamental), -60.0) << "bin " << bin;
}

// Odd bins keep folded partials off the harmonic bins. Level boundaries: 32, 16, 8 and 4 harmonics.
INSTANTIATE_TEST_SUITE_P(Notes, SpectralLevelChoice,
                         testing::Values(std::pair { 101, 32 }, std::pair { 103, 16 }, std::pair { 203, 16 },
                                         std::pair { 207, 8 }, std::pair { 409, 8 }, std::pair { 411, 4 },
                                         std::pair { 819, 4 }, std::pair { 821, 1 }, std::pair { 1601, 1 }));

TEST(SpectralRead, WildPhasesStayInsideTheTable)
{
    const auto engine = readingEngine(1.0f, 3);
    const float* last = level(3, 5, 0);
    // Every level starts at zero, so the expected value of these three reads is 0. A NaN result
    // would fail as well, because EXPECT_NEAR does not accept it.
    EXPECT_NEAR(kv::readSpectral(engine.modState.spectral(), 1.0, 0.001, 0.0f), last[0], 1e-7);
    EXPECT_NEAR(kv::readSpectral(engine.modState.spectral(), -0.5, 0.001, 0.0f), last[0], 1e-7);
    EXPECT_NEAR(kv::readSpectral(engine.modState.spectral(), std::nan(""), 0.001, std::nanf("")), level(3, 0, 0)[0], 1e-7);
    // For a NaN increment only a finite result is required; which level gets picked is left open.
    EXPECT_TRUE(std::isfinite(kv::readSpectral(engine.modState.spectral(), 0.3, std::nan(""), 0.0f)));
}

TEST(SpectralRead, FourLanesGiveTheScalarValuesExactly)
{
    // Every lane with its own frame position, family fade, phase (wild ones too) and increment (across
    // every level choice).
    uint32_t rng = 4242u;
    // Dividing by 2^32 maps the 32-bit value into 0 to just under 1. The fixed seed, together with
    // the left-to-right evaluation inside braces, gives the same cases on each run, so a reported
    // n and lane can be reproduced.
    const auto uniform = [&rng] { return static_cast<double>(kv::xorshift32(rng)) / 4294967296.0; };
    for (int n = 0; n < 100000; ++n)
    {
        kv::SpectralSample samples[4];
        kv::Double4 phase {}, dt {};
        for (int lane = 0; lane < 4; ++lane)
        {
            // The two family indices run through all sixteen pairs for each lane as n advances,
            // and every third round uses a finished fade.
            const kv::SpectralState bank { static_cast<float>(uniform()), n % 3 == 0 ? 1.0f : static_cast<float>(uniform()),
                                           static_cast<int32_t>(n % 4), static_cast<int32_t>((n / 4 + lane) % 4) };
            samples[lane] = kv::spectralSample(bank, static_cast<float>(uniform() - 0.5));
            // On the chosen rounds one lane gets a phase from -1 to 2 while the others stay in
            // 0..1, so a wild lane is also tested for disturbing its neighbours.
            phase[lane] = n % 13 == lane ? 3.0 * uniform() - 1.0 : uniform();
            // The product of two random numbers favours small increments, where the level
            // boundaries lie closest together (0.0125, 0.025, 0.05, 0.1), yet still reaches past
            // the last of them.
            dt[lane] = n % 17 == lane ? std::nan("") : 0.2 * uniform() * uniform();
        }
        const kv::Double4 read = kv::readSpectral(samples, phase, dt);
        // Equality is exact, with no tolerance, so both readers must round alike; a NaN from
        // either would fail, since NaN never equals itself.
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ(read[lane], static_cast<double>(kv::readSpectral(samples[lane], phase[lane], dt[lane])))
                << n << " lane " << lane;
    }
}

// ---- family change -------------------------------------------------------------------------------

TEST(SpectralFamily, CrossfadesLinearlyOverTwelveMsAndRestartsFromTheFamilyFadingIn)
{
    kv::Engine engine;
    engine.params.waveSet = 0;
    engine.params.wavePosition = 0.5f;
    engine.prepare(48000.0);
    const double phase = 0.1, dt = 0.001;
    const float original = kv::readSpectral(engine.modState.spectral(), phase, dt, 0.0f);
    // Setting both indices to the same family gives its pure sound whatever the fade holds. They
    // go back to 0 before the timed part, so that the change of waveSet is what starts the fade.
    engine.modState.family = engine.modState.previousFamily = 2;
    const float vocal = kv::readSpectral(engine.modState.spectral(), phase, dt, 0.0f);
    engine.modState.family = engine.modState.previousFamily = 0;
    // The fade is measured by dividing by this difference, so the two families have to differ
    // clearly at the chosen phase or rounding would swamp the 1e-4 tolerance.
    ASSERT_GT(std::abs(vocal - original), 0.05f);

    // 12 ms at 48 kHz is 576 samples; the mixture is linear in time.
    engine.params.waveSet = 2;
    for (int n = 1; n <= 600; ++n)
    {
        kv::reference::advanceSpectralFamily(engine);
        // Share of the new family in the output: 0 is pure original, 1 pure vocal. At n = 300 it
        // should be 300 / 576, about 0.52.
        const double heard = (kv::readSpectral(engine.modState.spectral(), phase, dt, 0.0f) - original) / (vocal - original);
        ASSERT_NEAR(heard, std::min(n / 576.0, 1.0), 1e-4) << n;
        if (n == 300)
        {
            // Back to Original mid-fade: Vocal is now the outgoing family and fades out from full.
            engine.params.waveSet = 0;
            for (int m = 1; m <= 576; ++m)
            {
                kv::reference::advanceSpectralFamily(engine);
                // Measured the other way round, from vocal to original. The first step expects 1 /
                // 576, so the half-finished mixture is not carried over: the new fade starts from
                // pure vocal.
                const double back = (kv::readSpectral(engine.modState.spectral(), phase, dt, 0.0f) - vocal) / (original - vocal);
                ASSERT_NEAR(back, m / 576.0, 1e-4) << m;
            }
            kv::reference::advanceSpectralFamily(engine); // float steps land a hair short of 1 after 576
            EXPECT_EQ(engine.modState.familyFade, 1.0f);
            EXPECT_EQ(engine.modState.family, 0);
            // The outgoing index stays at 2 after the fade ends; with the fade at 1 it no longer
            // affects the read.
            EXPECT_EQ(engine.modState.previousFamily, 2);
            return;
        }
    }
}

TEST(SpectralFamily, ResetNeverFades)
{
    kv::Engine engine;
    engine.prepare(44100.0);
    engine.params.waveSet = 3;
    kv::reference::advanceSpectralFamily(engine);
    // Confirms that a fade is really running; otherwise the checks after reset() would prove
    // nothing.
    EXPECT_LT(engine.modState.familyFade, 1.0f);
    engine.reset();
    EXPECT_EQ(engine.modState.familyFade, 1.0f);
    EXPECT_EQ(engine.modState.family, 3);
    // reset() must also have taken over the requested family, or this further step would see a
    // change and start fading again.
    kv::reference::advanceSpectralFamily(engine);
    EXPECT_EQ(engine.modState.familyFade, 1.0f);
}

} // namespace
