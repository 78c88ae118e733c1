/*
 * Checks the voice oscillators against closed-form values: pitch, harmonic levels, aliasing, FM,
 * unison spread, sub level, noise range and rounding. Most tests take their parameters from
 * cleanVoice(), hand them to a VoiceRig, play a note and measure the returned samples by zero
 * crossings, single-bin amplitudes or a spectrum. Parameters must be complete before the rig is
 * built, since they enter through its constructor; pitch bend is written into the engine
 * afterwards, before the note.
 */
#include "VoiceRig.h"
#include "support/ReferenceForms.h"

#include "engine/FastMath.h"
#include "engine/Oscillator.h"

#include <gtest/gtest.h>

#include <cmath>

using kvtest::VoiceRig;

namespace
{
// A ratio of 0 gives minus infinity, which still passes the less-than bounds used for absent
// harmonics.
double db(double ratio) { return 20.0 * std::log10(ratio); }

struct PitchCase
{
    const char* name;
    double sampleRate;
    int note;
    // Channels count from 1 and index pitchBend less 1, so a bendChannel of 0 has to skip the
    // write.
    int channel;
    int bendChannel; // 0: no bend
    float bend;
    int osc2;
    float mix;
    double expectedHz;
};

// The last three rows check the limits. Note 127 is about 12544 Hz, above 0.18 · 48000 = 8640 Hz,
// and note 120 is about 8372 Hz, above 0.18 · 44100 = 7938 Hz. An octave over the 8640 Hz ceiling
// would be 17280 Hz, so oscillator 2 stops at 0.2 · 48000 = 9600 Hz.
const PitchCase pitchCases[] = {
    { "A4 is 440 Hz", 48000, 69, 1, 0, 0.0f, 0, 0.0f, 440.0 },
    { "A2 at 44.1 kHz", 44100, 45, 1, 0, 0.0f, 0, 0.0f, 110.0 },
    { "bend +2 on the voice's channel", 48000, 69, 3, 3, 2.0f, 0, 0.0f, 440.0 * std::pow(2.0, 2.0 / 12.0) },
    { "bend on another channel is ignored", 48000, 69, 1, 3, 2.0f, 0, 0.0f, 440.0 },
    { "bend -2", 48000, 60, 16, 16, -2.0f, 0, 0.0f, kvtest::noteHz(58) },
    { "Octave: osc 2 alone an octave up", 48000, 57, 1, 0, 0.0f, 1, 1.0f, 440.0 },
    { "Fifth: osc 2 alone a fifth up", 48000, 69, 1, 0, 0.0f, 2, 1.0f, 440.0 * std::pow(2.0, 7.0 / 12.0) },
    { "Dual: osc 2 alone 7 cents up", 48000, 69, 1, 0, 0.0f, 0, 1.0f, 440.0 * std::pow(2.0, 0.07 / 12.0) },
    { "ceiling at 0.18 of the sample rate", 48000, 127, 1, 0, 0.0f, 0, 0.0f, 8640.0 },
    { "ceiling at 44.1 kHz", 44100, 120, 1, 0, 0.0f, 0, 0.0f, 7938.0 },
    { "osc 2 increment stops at 0.2", 48000, 127, 1, 0, 0.0f, 1, 1.0f, 9600.0 },
};
} // namespace

TEST(OscillatorPitch, SoundsAtTheNoteBendRatioAndCeiling)
{
    for (const auto& c : pitchCases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = kvtest::cleanVoice();
        p.osc2 = c.osc2;
        p.mix = c.mix;
        VoiceRig rig(p, c.sampleRate);
        if (c.bendChannel > 0)
            rig.e().keys.pitchBend[c.bendChannel - 1] = c.bend;
        rig.note(c.note, 1.0f, c.channel);
        const auto x = rig.settled(2000, static_cast<int>(c.sampleRate));
        EXPECT_NEAR(kvtest::zeroCrossingFrequency(x, c.sampleRate), c.expectedHz, c.expectedHz * 2e-5);
    }
}

TEST(OscillatorShape, MorphMovesFromSineThroughSquareToSaw)
{
    // A2 = 110 Hz spans exactly 1100 periods in one second at 48 kHz, so single-bin amplitudes are exact.
    struct Case
    {
        float morph;
        double odd[4];  // harmonics 1, 3, 5, 7 relative to the fundamental (0: absent)
        double even[3]; // harmonics 2, 4, 6
    };
    const double sineSquare = 0.5 * 4.0 / 3.141592653589793; // half a square's fundamental
    // Morph 0.25 is an equal mix of sine and square: the fundamental is 0.5 + 0.6366 = 1.1366 and
    // the third harmonic 0.6366 / 3 = 0.2122, a ratio of 0.187 or -14.6 dB. The saw keeps the
    // square's odd ratios and adds the even ones.
    const Case cases[] = {
        { 0.0f, { 1, 0, 0, 0 }, { 0, 0, 0 } },
        { 0.25f, { 1, sineSquare / 3 / (sineSquare + 0.5), sineSquare / 5 / (sineSquare + 0.5), sineSquare / 7 / (sineSquare + 0.5) }, { 0, 0, 0 } },
        { 0.5f, { 1, 1.0 / 3, 1.0 / 5, 1.0 / 7 }, { 0, 0, 0 } },
        { 1.0f, { 1, 1.0 / 3, 1.0 / 5, 1.0 / 7 }, { 1.0 / 2, 1.0 / 4, 1.0 / 6 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.morph);
        kv::Params p = kvtest::cleanVoice();
        p.morph = c.morph;
        VoiceRig rig(p);
        rig.note(45);
        const auto x = rig.settled(4800, 48000);
        const double h1 = kvtest::amplitudeAt(x, 110.0, 48000.0);
        // Starts at 1 because harmonic 1 over itself is 1 by construction.
        for (int i = 1; i < 4; ++i)
        {
            const double level = kvtest::amplitudeAt(x, 110.0 * (2 * i + 1), 48000.0) / h1;
            if (c.odd[i] == 0.0)
                EXPECT_LT(db(level), -100.0) << "harmonic " << 2 * i + 1;
            else
                EXPECT_NEAR(db(level), db(c.odd[i]), 0.05) << "harmonic " << 2 * i + 1;
        }
        for (int i = 0; i < 3; ++i)
        {
            const double level = kvtest::amplitudeAt(x, 110.0 * (2 * i + 2), 48000.0) / h1;
            if (c.even[i] == 0.0)
                EXPECT_LT(db(level), -90.0) << "harmonic " << 2 * i + 2;
            else
                EXPECT_NEAR(db(level), db(c.even[i]), 0.05) << "harmonic " << 2 * i + 2;
        }
    }
}

TEST(OscillatorShape, BandLimitedSawAliasesFarLessThanANaiveSaw)
{
    // Energy off the harmonic series below 15 kHz, where the open filter is nearly flat.
    const auto aliasEnergy = [](const std::vector<double>& x, double f0) {
        const kvtest::Spectrum spectrum(x, 48000.0);
        double energy = 0.0;
        for (size_t i = 1; i < spectrum.db.size(); ++i)
        {
            const double f = static_cast<double>(i) * spectrum.binHz;
            if (f > 15000.0)
                break;
            const double harmonic = f / f0;
            // Distance in Hz to the nearest harmonic; bins within 8 of one count as its own
            // leakage. With f0 = 2637 Hz, 4000 Hz is harmonic 1.517, 1274 Hz from the second, so
            // it counts, while 5274 Hz does not.
            if (std::abs(harmonic - std::round(harmonic)) * f0 > 8.0 * spectrum.binHz)
                energy += std::pow(10.0, spectrum.db[i] / 10.0);
        }
        return 10.0 * std::log10(energy);
    };

    const int note = 100;
    const double f0 = kvtest::noteHz(note);
    kv::Params p = kvtest::cleanVoice();
    p.morph = 1.0f;
    VoiceRig rig(p);
    rig.note(note);
    const auto blep = rig.settled(2000, 1 << 15);

    std::vector<double> naive(blep.size());
    double t = 0.0;
    for (auto& y : naive)
    {
        y = 2.0 * t - 1.0;
        t += f0 / 48000.0;
        t -= std::floor(t);
    }
    EXPECT_LT(aliasEnergy(blep, f0), aliasEnergy(naive, f0) - 15.0);
}

// In this mode mix is the modulation index, so at 0 the output must match the plain sine sample by
// sample, even with a saw as modulator.
TEST(OscillatorFm, IndexZeroIsAPureSineCarrierAndTheIndexAddsSidebands)
{
    kv::Params sine = kvtest::cleanVoice();
    kv::Params fm = sine;
    fm.osc2 = 3;
    fm.morph = 1.0f; // a saw modulator, heard only through the index
    VoiceRig sineRig(sine), fmRig(fm);
    sineRig.note(57);
    fmRig.note(57);
    const auto a = sineRig.settled(0, 4800);
    const auto b = fmRig.settled(0, 4800);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6) << i;

    fm.mix = 0.5f;
    VoiceRig modulated(fm);
    modulated.note(57);
    const auto y = modulated.settled(4800, 48000);
    EXPECT_GT(kvtest::amplitudeAt(y, 440.0, 48000.0), 0.05);
    EXPECT_LT(kvtest::amplitudeAt(y, 220.0, 48000.0), 0.9);
}

TEST(OscillatorUnison, SideSignalCarriesTheOuterCopiesOnly)
{
    kv::Params p = kvtest::cleanVoice();
    p.unisonVoices = 3;
    p.detune = 1.0f;
    VoiceRig rig(p);
    rig.note(69);
    rig.run((1 << 16) + 2048);

    std::vector<double> mid, side;
    for (size_t i = 2048; i < rig.left.size(); ++i)
    {
        mid.push_back((rig.left[i] + rig.right[i]) / (2.0 * kvtest::voiceScale));
        // Right less left cancels the mid; dividing by 0.3 brings the side to the scale in which
        // an outer copy measures 0.25 / 3.
        side.push_back((rig.right[i] - rig.left[i]) / (0.3 * kvtest::voiceScale));
    }
    // Full detune puts the outer copies 35 cents either way, at about 431.2 and 449.0 Hz. The 2^16
    // samples kept give bins of 0.73 Hz, so they lie some 12 bins from the centre copy and each
    // level reads alone.
    const double low = 440.0 * std::pow(2.0, -0.35 / 12.0), high = 440.0 * std::pow(2.0, 0.35 / 12.0);
    const kvtest::Spectrum midSpectrum(mid, 48000.0, 16), sideSpectrum(side, 48000.0, 16);
    for (const double f : { low, 440.0, high })
        EXPECT_NEAR(midSpectrum.levelAt(f), db(1.0 / 3.0), 1.0) << f;
    EXPECT_NEAR(sideSpectrum.levelAt(low), db(0.25 / 3.0), 1.0);
    EXPECT_NEAR(sideSpectrum.levelAt(high), db(0.25 / 3.0), 1.0);
    // The centre copy must cancel in the side, hence an upper bound rather than a level.
    EXPECT_LT(sideSpectrum.levelAt(440.0), db(0.25 / 3.0) - 60.0);
}

TEST(OscillatorUnison, WithoutDetuneTheCopiesDifferOnlyInStartPhase)
{
    // Legacy filters pass the side signal unfiltered, so it is exactly (h2 - h0) · 0.25 / 3 of three sines.
    kv::Params p = kvtest::cleanVoice();
    p.unisonVoices = 3;
    p.detune = 0.0f;
    VoiceRig triple(p);
    triple.note(69);
    triple.run(4800);
    const double dt = 440.0 / 48000.0;
    for (int n = 100; n < 4800; ++n)
    {
        // The copies start at 0 and 0.47 of a cycle. At n = 100 the first is at 0.9167 (-0.5) and
        // the other at 0.3867 (0.653), so the side is 1.153 / 12 = 0.096.
        const double h0 = std::sin(kv::twoPi * (0.0 + n * dt)), h2 = std::sin(kv::twoPi * (0.47 + n * dt));
        const double s = (triple.right[static_cast<size_t>(n)] - triple.left[static_cast<size_t>(n)]) / (0.3 * kvtest::voiceScale);
        ASSERT_NEAR(s, (h2 - h0) * 0.25 / 3.0, 2e-5) << n;
    }

    p.unisonVoices = 1;
    VoiceRig single(p);
    single.note(69);
    single.run(4800);
    EXPECT_EQ(single.left, single.right);
}

TEST(OscillatorSub, SubSoundsAnOctaveBelowAtItsLevel)
{
    // A cutoff at the note keeps the sum of note and sub inside the drive's clean range.
    kv::Params p = kvtest::cleanVoice();
    p.sub = 0.5f;
    p.cutoff = 440.0f;
    VoiceRig rig(p);
    rig.note(69);
    const auto x = rig.settled(4800, 48000);
    // Both tangents warp the frequencies as the bilinear transform does: w is about 0.5, the
    // low-pass gain 1 / (1 + w²) about 0.8 and the sub's expected level about 0.4. At the note
    // itself w is 1, which gives the 0.5 checked last.
    const double w = std::tan(3.141592653589793 * 220.0 / 48000.0) / std::tan(3.141592653589793 * 440.0 / 48000.0);
    const double lowPass = 1.0 / std::hypot(1.0 - w * w, 2.0 * w);
    EXPECT_NEAR(kvtest::amplitudeAt(x, 220.0, 48000.0), 0.5 * lowPass, 1e-4);
    EXPECT_NEAR(kvtest::amplitudeAt(x, 440.0, 48000.0), 0.5, 1e-4);
}

TEST(OscillatorNoise, ValuesSpanMinusOneToJustUnderOne)
{
    struct Case
    {
        uint32_t x;
        double expected;
    };
    const Case cases[] = {
        { 0u, -1.0 },
        { 0x80000000u, 0.0 },
        { 0xFFFFFFFFu, 1.0 - std::ldexp(1.0, -31) }, // a float would round this to 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::noiseFromRandom(c.x), c.expected) << c.x;
}

TEST(VoiceSum, EachVoiceJoinsTheSumRoundedOnce)
{
    // Started from minus its own float-rounded term, a voice leaves exactly the part a second rounding
    // would have thrown away.
    kv::Params p = kvtest::cleanVoice();
    p.morph = 0.6f;
    VoiceRig rig(p);
    rig.note(50, 0.7f);
    rig.run(100);
    kv::Engine& e = rig.e();
    const kv::Modulation mod = kv::reference::advanceModulation(e);
    int residuals = 0;
    for (int n = 0; n < 64; ++n)
    {
        // renderVoice advances the voice and may draw noise, so both states are saved and put back
        // to make the second render produce the same term.
        const kv::Voice before = e.voices[0];
        const uint32_t rng = e.modState.rngState;
        float left = 0.0f, right = 0.0f;
        kv::reference::renderVoice(e, e.voices[0], mod, left, right);
        e.voices[0] = before;
        e.modState.rngState = rng;
        // With t the voice's unrounded term, the second render gives t - float(t), its rounding
        // error. Rounding t to float before adding it would leave 0 every time.
        float restLeft = -left, restRight = -right;
        kv::reference::renderVoice(e, e.voices[0], mod, restLeft, restRight);
        ASSERT_LE(std::abs(restLeft), std::abs(left) * 6e-8f) << n;
        ASSERT_LE(std::abs(restRight), std::abs(right) * 6e-8f) << n;
        if (restLeft != 0.0f)
            ++residuals;
    }
    EXPECT_GT(residuals, 32);
}
