/*
 * Measures the voice filter from outside, by playing notes through a VoiceRig and comparing
 * amplitudes with a formula for the ideal response. One table covers filter types, cutoff limits
 * and modulation; further tests check resonance clamping, what the legacy path does differently,
 * and both filter envelope modes. The envelope stage tests read voice 0's state sample by sample
 * instead of measuring sound. Rendered samples are divided by voiceScale wherever a test needs
 * absolute levels.
 */
#include "VoiceRig.h"

#include <gtest/gtest.h>

#include <cmath>

using kvtest::VoiceRig;

namespace
{
constexpr double pi = 3.141592653589793;

enum Response
{
    LP,
    HP,
    BP
};

// Magnitude of `stages` trapezoidal SVF stages at f: the analog prototype at the prewarped frequency.
double svfMagnitude(Response type, int stages, double f, double fc, double sampleRate, double resonance)
{
    // k is the damping: 2 at zero resonance, down to 0.2425 at the 0.95 limit. At the cutoff w is
    // 1, so one stage has a gain of 1/k, which is 0.5 without resonance and 0.25 through two
    // stages.
    const double k = 2.0 - 1.85 * std::clamp(resonance, 0.0, 0.95);
    const double w = std::tan(pi * f / sampleRate) / std::tan(pi * fc / sampleRate);
    const double denominator = std::hypot(1.0 - w * w, k * w);
    // Only the numerator depends on the type. An octave above the cutoff w is about 2, and without
    // resonance the low-pass gives 1 / (1 + 4) = 0.2; the high-pass gives the same an octave
    // below.
    const double numerator = type == LP ? 1.0 : type == HP ? w * w : w;
    return std::pow(numerator / denominator, stages);
}

// One row of settings with the cutoff the filter should end up at. legacyMode goes to filterMode,
// which matters only when select is 0. expectedFc is the value after modulation and limits, so it
// can differ from cutoff. The defaults let plain rows stop early.
struct ResponseCase
{
    const char* name;
    int select;
    int legacyMode;
    Response type;
    int stages;
    float cutoff;
    float resonance;
    double expectedFc;
    double sampleRate = 48000.0;
    int note = 69;
    float filterEnv = 0.0f;
    float envSustain = -1.0f; // >= 0: ADSR mode held at this level
    float tone = 0.0f;
};

// The later rows derive expectedFc: 0.4 · 44100 = 17640 caps the 18 kHz cutoff, 100 Hz down five
// octaves is 3.125 Hz and stops at 25, and +2 octaves at sustain 0.5 is one octave, 220 to 440 Hz.
const ResponseCase responseCases[] = {
    { "LP 12 at the cutoff", 1, 0, LP, 1, 440.0f, 0.0f, 440.0 },
    { "LP 12 an octave above", 1, 0, LP, 1, 220.0f, 0.0f, 220.0 },
    { "LP 12 an octave below, resonant", 1, 0, LP, 1, 880.0f, 0.2f, 880.0 },
    { "LP 24 at the cutoff", 2, 0, LP, 2, 440.0f, 0.0f, 440.0 },
    { "LP 24 an octave above", 2, 0, LP, 2, 220.0f, 0.3f, 220.0 },
    { "HP 12 at the cutoff", 3, 0, HP, 1, 440.0f, 0.0f, 440.0 },
    { "HP 12 an octave below the cutoff", 3, 0, HP, 1, 880.0f, 0.0f, 880.0 },
    { "HP 24 an octave below the cutoff", 4, 0, HP, 2, 880.0f, 0.4f, 880.0 },
    { "BP 12 at the centre", 5, 0, BP, 1, 440.0f, 0.0f, 440.0 },
    { "BP 12 beside the centre", 5, 0, BP, 1, 660.0f, 0.4f, 660.0 },
    { "BP 24 beside the centre", 6, 0, BP, 2, 300.0f, 0.2f, 300.0 },
    { "LP 24 ignores the legacy Bandpass choice", 2, 2, LP, 2, 440.0f, 0.0f, 440.0 },
    { "Legacy LP 12", 0, 0, LP, 1, 300.0f, 0.4f, 300.0 },
    { "Legacy Bandpass", 0, 2, BP, 1, 600.0f, 0.0f, 600.0 },
    { "cutoff held at 0.4 of 44.1 kHz", 3, 0, HP, 1, 18000.0f, 0.0f, 17640.0, 44100.0, 127 },
    { "envelope -5 octaves stops at 25 Hz", 1, 0, LP, 1, 100.0f, 0.0f, 25.0, 48000.0, 69, -5.0f, 1.0f },
    { "envelope +2 octaves at sustain 0.5", 1, 0, LP, 1, 220.0f, 0.0f, 440.0, 48000.0, 69, 2.0f, 0.5f },
    { "TONE 0.4 adds an octave", 1, 0, LP, 1, 220.0f, 0.0f, 440.0, 48000.0, 69, 0.0f, -1.0f, 0.4f },
};
} // namespace

TEST(FilterResponse, MagnitudeAtAndAroundTheCutoff)
{
    for (const auto& c : responseCases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = kvtest::cleanVoice();
        p.filterSelect = c.select;
        p.filterMode = c.legacyMode;
        p.cutoff = c.cutoff;
        p.resonance = c.resonance;
        p.filterEnv = c.filterEnv;
        p.macroTone = c.tone;
        if (c.envSustain >= 0.0f)
        {
            p.filterEnvMode = 1;
            // Attack and decay together take 11 ms, so the envelope rests at its sustain level
            // long before the measurement and the cutoff stands still.
            p.filterAttack = 0.001f;
            p.filterDecay = 0.01f;
            p.filterSustain = c.envSustain;
        }
        VoiceRig rig(p, c.sampleRate);
        rig.note(c.note);
        // Holds the samples in one second, not a time. A window of one second fits whole periods
        // of any whole-number frequency.
        const int seconds = static_cast<int>(c.sampleRate);
        const auto x = rig.settled(seconds / 4, seconds);
        // The oscillator's pitch is expected to stop at 0.18 of the sample rate: note 127 would be
        // about 12544 Hz, but at 44.1 kHz the tone is looked for at 7938 Hz.
        const double f = std::min(kvtest::noteHz(c.note), 0.18 * c.sampleRate);
        const double expected = svfMagnitude(c.type, c.stages, f, c.expectedFc, c.sampleRate, c.resonance);
        EXPECT_NEAR(20.0 * std::log10(kvtest::amplitudeAt(x, f, c.sampleRate)), 20.0 * std::log10(expected), 0.02);
    }
}

TEST(FilterResponse, ResonanceOutsideItsRangeIsClamped)
{
    const auto render = [](float resonance) {
        kv::Params p = kvtest::cleanVoice();
        p.morph = 1.0f;
        p.cutoff = 600.0f;
        p.resonance = resonance;
        VoiceRig rig(p);
        rig.note(45);
        rig.run(4800);
        return rig.left;
    };
    // Whole renders are compared sample for sample, so a clamped value must behave exactly like
    // the limit itself. The last comparison shows that resonance changes the sound at all; without
    // it, a filter ignoring the setting would pass.
    EXPECT_EQ(render(1.5f), render(0.95f));
    EXPECT_EQ(render(-0.3f), render(0.0f));
    EXPECT_NE(render(0.95f), render(0.9f));
}

TEST(FilterStructure, LegacyLeavesTheSideSignalUnfilteredMultimodeFiltersIt)
{
    // Triple unison at 440 Hz into a 110 Hz low-pass: the side is R - L.
    const auto sideLevel = [](int select) {
        kv::Params p = kvtest::cleanVoice();
        p.unisonVoices = 3;
        p.detune = 0.5f;
        p.filterSelect = select;
        p.cutoff = 110.0f;
        VoiceRig rig(p);
        rig.note(69);
        rig.run(24000);
        double energy = 0.0;
        // The first 4800 samples are left out so the onset does not count; the result is the RMS
        // of the remaining 19200.
        for (size_t i = 4800; i < rig.left.size(); ++i)
            energy += std::pow((rig.right[i] - rig.left[i]) / (0.3 * kvtest::voiceScale), 2.0);
        return std::sqrt(energy / static_cast<double>(rig.left.size() - 4800));
    };
    const double legacy = sideLevel(0), multimode = sideLevel(1);
    // The floor proves there is a side signal to filter, since the ratio below would mean nothing
    // on near silence. At four times the cutoff one low-pass stage passes about 0.06, well under
    // the 0.1 allowed.
    EXPECT_GT(legacy, 0.02);
    EXPECT_LT(multimode, legacy * 0.1);
}

TEST(FilterStructure, Acid24SaturatesBetweenItsStages)
{
    // Same two low-pass stages; only Acid 24 puts tanh between them, so a full-level sine gains a third
    // harmonic and loses some fundamental.
    const auto render = [](int select, int mode) {
        kv::Params p = kvtest::cleanVoice();
        p.filterSelect = select;
        p.filterMode = mode;
        p.cutoff = 18000.0f;
        VoiceRig rig(p);
        rig.note(45);
        return rig.settled(4800, 48000);
    };
    // The cutoff is far above 110 Hz, so filtering hardly touches the fundamental and the
    // difference comes from the tanh, which turns a peak of 1 into about 0.76.
    const auto acid = render(0, 1), lp24 = render(2, 0);
    const double acidH1 = kvtest::amplitudeAt(acid, 110.0, 48000.0), lpH1 = kvtest::amplitudeAt(lp24, 110.0, 48000.0);
    EXPECT_NEAR(lpH1, 1.0, 1e-3);
    EXPECT_LT(acidH1, 0.9);
    EXPECT_GT(kvtest::amplitudeAt(acid, 330.0, 48000.0) / acidH1, 0.03);
    EXPECT_LT(kvtest::amplitudeAt(lp24, 330.0, 48000.0) / lpH1, 1e-5);
}

TEST(FilterEnvelope, LegacyDecayClosesTheFilterWithTheAmplitudeDecayTime)
{
    // Cutoff 110 Hz, envelope +2 octaves, decay 0.5 s: the 440 Hz tone follows the LP 12 magnitude at
    // fc(t) = 110 · 2^(2 e^(-t / 0.5)). Windows of 11 periods (1200 samples) keep the DFT exact.
    kv::Params p = kvtest::cleanVoice();
    p.cutoff = 110.0f;
    p.filterEnv = 2.0f;
    p.decay = 0.5f;
    VoiceRig rig(p);
    rig.note(69);
    rig.run(48000 * 2);
    for (const double t : { 0.05, 0.3, 0.6, 1.2, 1.8 })
    {
        const int centre = static_cast<int>(t * 48000.0);
        std::vector<double> window(rig.left.begin() + centre - 600, rig.left.begin() + centre + 600);
        for (auto& x : window)
            x /= kvtest::voiceScale;
        // The cutoff is taken at the window's centre, though it moves a little across the 25 ms;
        // the 2% tolerance leaves room for that. At t = 0.3 the envelope still adds 1.1 octaves,
        // giving about 235 Hz.
        const double fc = 110.0 * std::pow(2.0, 2.0 * std::exp(-t / 0.5));
        EXPECT_NEAR(kvtest::amplitudeAt(window, 440.0, 48000.0) / svfMagnitude(LP, 1, 440.0, fc, 48000.0, 0.0), 1.0, 0.02) << t;
    }
}

TEST(FilterEnvelope, AdsrStagesTakeTheirTimesInSamples)
{
    kv::Params p = kvtest::cleanVoice();
    p.filterEnvMode = 1;
    p.filterAttack = 0.01f;  // 480 samples
    p.filterDecay = 0.02f;   // 960 samples from 1 to the sustain level
    p.filterSustain = 0.25f;
    p.filterRelease = 0.005f; // 240 samples
    p.release = 1.0f;
    VoiceRig rig(p);
    rig.note(60);
    kv::Voice& v = rig.e().voices[0];

    rig.run(1);
    EXPECT_FLOAT_EQ(v.filterEnvLevel, 1.0f / 480.0f);
    int peakAt = 0, sustainAt = 0;
    // Counting starts at 2 because the first sample has already run, which keeps n equal to
    // samples since the note. 2000 leaves room beyond the expected 1440.
    for (int n = 2; n <= 2000; ++n)
    {
        rig.run(1);
        if (peakAt == 0 && v.filterEnv.stage == kv::Decay)
        {
            peakAt = n;
            EXPECT_EQ(v.filterEnvLevel, 1.0f);
        }
        if (sustainAt == 0 && v.filterEnv.stage == kv::Sustain)
            sustainAt = n;
    }
    EXPECT_NEAR(peakAt, 480, 1);
    EXPECT_NEAR(sustainAt, 480 + 960, 1);
    EXPECT_EQ(v.filterEnvLevel, 0.25f);

    rig.e().releaseVoice(v);
    // After 239 of the 240 release samples one step of 0.25 / 240 should remain; the next sample
    // must land on exactly zero and turn the stage Idle.
    rig.run(239);
    EXPECT_NEAR(v.filterEnvLevel, 0.25f / 240.0f, 1e-6);
    rig.run(1);
    EXPECT_EQ(v.filterEnvLevel, 0.0f);
    EXPECT_EQ(v.filterEnv.stage, kv::Idle);
    EXPECT_EQ(v.ampEnv.stage, kv::Release); // the amplitude envelope keeps its own, longer ramp
}

TEST(FilterEnvelope, ZeroSustainSettlesAtZeroAndReleasesInOneSample)
{
    kv::Params p = kvtest::cleanVoice();
    p.filterEnvMode = 1;
    p.filterSustain = 0.0f;
    VoiceRig rig(p);
    rig.note(60);
    kv::Voice& v = rig.e().voices[0];
    rig.run(48000);
    EXPECT_EQ(v.filterEnvLevel, 0.0f);
    // Releasing from zero leaves nothing to fall, so the stage must go Idle on the next sample
    // instead of waiting out filterRelease.
    rig.e().releaseVoice(v);
    rig.run(1);
    EXPECT_EQ(v.filterEnv.stage, kv::Idle);
}
