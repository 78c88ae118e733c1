/*
 * Feeds synthetic stereo signals through processOutputStage one sample at a time and compares the
 * result with closed-form responses of the phaser, cuts, width, DC blocker and final limit. Tests
 * that need a linear response run at a gain of 0.01, so that the closing tanh hardly bends the
 * signal. Gain and width are set before reset(), so that the first sample already has them; the
 * phaser's phase and the marks in filter memories are set after it.
 */
#include "EffectsTestSupport.h"
#include "support/ReferenceForms.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

using kvtest::quietEngine;
using kvtest::Stereo;

namespace
{
constexpr double pi = 3.141592653589793;

// Past the end of the input the stage is fed silence, so an impulse yields its decaying response
// over length samples. State stays in the engine, and a second call continues from it.
Stereo runOutput(kv::Engine& engine, const Stereo& input, std::size_t length)
{
    Stereo out { std::vector<float>(length), std::vector<float>(length) };
    for (std::size_t n = 0; n < length; ++n)
    {
        float l = n < input.left.size() ? input.left[n] : 0.0f;
        float r = n < input.right.size() ? input.right[n] : 0.0f;
        kv::reference::processOutputStage(engine, l, r);
        out.left[n] = l;
        out.right[n] = r;
    }
    return out;
}

Stereo sines(double freqL, double freqR, double amplitude, std::size_t length, double sampleRate)
{
    Stereo s { std::vector<float>(length), std::vector<float>(length) };
    for (std::size_t n = 0; n < length; ++n)
    {
        s.left[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * freqL * static_cast<double>(n) / sampleRate));
        s.right[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * freqR * static_cast<double>(n) / sampleRate));
    }
    return s;
}

// An output stage that is linear to within 1e-4: low gain keeps tanh on its straight part.
std::unique_ptr<kv::Engine> linearOutput(double sampleRate)
{
    auto engine = quietEngine(sampleRate);
    // An amplitude of 0.5 reaches tanh as 0.5 · 0.01 · 2.818383 = 0.0141, where its error, about
    // x²/3, is 7e-5 of the signal.
    engine->params.gain = 0.01f;
    engine->reset();
    return engine;
}

double peakAfter(const std::vector<float>& signal, std::size_t from)
{
    float peak = 0.0f;
    for (std::size_t n = from; n < signal.size(); ++n)
        peak = std::max(peak, std::abs(signal[n]));
    return peak;
}

// Amplitude of the sine at `frequency` over a whole number of its cycles.
double amplitudeAt(const std::vector<float>& signal, std::size_t from, std::size_t count, double frequency,
                   double sampleRate)
{
    double s = 0.0, c = 0.0;
    for (std::size_t n = from; n < from + count; ++n)
    {
        s += signal[n] * std::sin(2.0 * pi * frequency * static_cast<double>(n) / sampleRate);
        c += signal[n] * std::cos(2.0 * pi * frequency * static_cast<double>(n) / sampleRate);
    }
    return 2.0 / static_cast<double>(count) * std::hypot(s, c);
}

// Frequency of the deepest point of the magnitude response below `below` Hz.
double notchFrequency(const std::vector<float>& impulseResponse, double sampleRate, double below)
{
    constexpr int order = 14;
    const auto data = kvtest::fftMagnitudes(impulseResponse.data(), impulseResponse.size(), order);
    const double binHz = sampleRate / (1 << order);
    // Bin 0 is left out because the DC blocker makes a null of its own there, which could pass for
    // the notch.
    int best = 1;
    for (int k = 1; k * binHz < below; ++k)
        if (data[static_cast<std::size_t>(k)] < data[static_cast<std::size_t>(best)])
            best = k;
    return best * binHz;
}

TEST(Phaser, NotchFollowsTheSweepAndTheRightChannelRunsAhead)
{
    const double sr = 48000.0;
    // At a 50 % mix the lower notch sits below fc, where each of the four allpass stages turns by 45°.
    const auto centre = [](double phase) { return (400.0 * std::sin(2.0 * pi * phase) + 450.0) * 1.0 + 300.0; };
    // Each stage turns by twice atan(tan(πf/sr) / tan(πfc/sr)), so 45° needs a ratio of tan(π/8) =
    // 0.414, and four stages make 180°, which cancels the dry half. At phase 0.25 the centre is
    // 1150 Hz and the notch about 477 Hz.
    const auto expectedNotch = [sr, centre](double phase) {
        return sr / pi * std::atan(std::tan(pi * centre(phase) / sr) * std::tan(pi / 8.0));
    };
    for (double phase : { 0.25, 0.6, 0.75 })
    {
        auto engine = linearOutput(sr);
        engine->params.phaserMix = 0.5f;
        engine->params.phaserDepth = 1.0f;
        engine->params.phaserRate = 0.05f;
        engine->rack.phaserPhase = phase;
        const auto out = runOutput(*engine, kvtest::impulse(1.0f, 1.0f), 1 << 14);
        // The search stops at the centre because a second notch lies above it, where the stages
        // turn by 135° each. Bins are 2.93 Hz wide, so 6 Hz allows about two.
        EXPECT_NEAR(notchFrequency(out.left, sr, centre(phase)), expectedNotch(phase), 6.0) << "phase " << phase;
        // The right sweep leads by 0.15 of a cycle: at phase 0.25 it stands at 0.4, with a centre
        // near 985 Hz and a notch near 408 Hz.
        EXPECT_NEAR(notchFrequency(out.right, sr, centre(phase + 0.15)), expectedNotch(phase + 0.15), 6.0)
            << "phase " << phase;
    }

    // At depth 0 the sweep stands still at 300 Hz.
    for (double phase : { 0.1, 0.8 })
    {
        auto engine = linearOutput(sr);
        engine->params.phaserMix = 0.5f;
        engine->params.phaserDepth = 0.0f;
        engine->rack.phaserPhase = phase;
        const auto out = runOutput(*engine, kvtest::impulse(1.0f, 0.0f), 1 << 14);
        EXPECT_NEAR(notchFrequency(out.left, sr, 300.0), sr / pi * std::atan(std::tan(pi * 300.0 / sr) * std::tan(pi / 8.0)),
                    6.0);
    }
}

TEST(Phaser, ClockRunsWhileOffAndMemoriesStayPut)
{
    auto engine = linearOutput(48000.0);
    engine->params.phaserMix = 0.0f;
    engine->params.phaserRate = 5.0f;
    // Marks in the allpass memories: a stage that ran would overwrite them.
    engine->rack.phaserState[0][2] = 0.25f;
    engine->rack.phaserState[1][3] = -0.5f;
    const auto input = sines(440.0, 660.0, 0.5, 4800, 48000.0);
    const auto out = runOutput(*engine, input, 4800);

    // Repeats the clock as 4800 single additions, since one multiplication could round
    // differently; at 5 Hz they reach about 0.5.
    double phase = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        phase += 5.0f / 48000.0;
        if (phase >= 1.0)
            phase -= std::floor(phase);
    }
    EXPECT_DOUBLE_EQ(engine->rack.phaserPhase, phase);
    EXPECT_EQ(engine->rack.phaserState[0][2], 0.25f);
    EXPECT_EQ(engine->rack.phaserState[1][3], -0.5f);

    // An engine without the marks must give the same samples, so nothing of them may leak into the
    // output at a mix of 0.
    auto reference = linearOutput(48000.0);
    const auto dry = runOutput(*reference, input, 4800);
    EXPECT_EQ(out.left, dry.left);
    EXPECT_EQ(out.right, dry.right);
}

TEST(OutputCuts, BypassedExactlyAtTheirDefaults)
{
    auto engine = linearOutput(48000.0);
    engine->output.lowCutState[0] = 0.125f;
    engine->output.highCutState[1] = -0.375f;
    runOutput(*engine, sines(100.0, 5000.0, 0.9, 2000, 48000.0), 2000);
    // The marks survive and the zeros stay zero, so a bypassed cut neither runs nor clears its
    // memories.
    EXPECT_EQ(engine->output.lowCutState[0], 0.125f);
    EXPECT_EQ(engine->output.lowCutState[1], 0.0f);
    EXPECT_EQ(engine->output.highCutState[0], 0.0f);
    EXPECT_EQ(engine->output.highCutState[1], -0.375f);

    // A hair off the defaults of 20 and 20000 Hz must switch both cuts on; the two entries checked
    // next were still 0 after the first run.
    engine->params.fxLowCut = 20.001f;
    engine->params.fxHighCut = 19999.0f;
    runOutput(*engine, sines(100.0, 5000.0, 0.9, 10, 48000.0), 10);
    EXPECT_NE(engine->output.lowCutState[1], 0.0f);
    EXPECT_NE(engine->output.highCutState[0], 0.0f);
}

struct CutCase
{
    float lowCut, highCut;
    double frequency;
};

class OutputCut : public testing::TestWithParam<CutCase>
{
};

TEST_P(OutputCut, AttenuatesLikeAOnePole)
{
    const auto c = GetParam();
    const double sr = 48000.0;
    auto engine = linearOutput(sr);
    engine->params.fxLowCut = c.lowCut;
    engine->params.fxHighCut = c.highCut;

    // Expected magnitude of the one-pole sections at the probe frequency (and the 10 Hz blocker).
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * c.frequency / sr); // z^-1
    // f sets the corner, while the response is taken at the probe frequency through z. The pole is
    // at 1 - k: for a 1000 Hz corner, k = 1 - exp(-0.1309) = 0.123.
    const auto lowPass = [&](double f) {
        const double k = 1.0 - std::exp(-2.0 * pi * f / sr);
        return k / (1.0 - (1.0 - k) * z);
    };
    std::complex<double> h = (1.0 - z) / (1.0 - std::exp(-2.0 * pi * 10.0 / sr) * z);
    // The low cut is the signal less its low-pass, hence 1 - H.
    if (c.lowCut > 20.0f)
        h *= 1.0 - lowPass(c.lowCut);
    if (c.highCut < 20000.0f)
        h *= lowPass(c.highCut);

    const std::size_t length = 48000;
    const auto out = runOutput(*engine, sines(c.frequency, c.frequency, 0.5, length, sr), length);
    const double gain = 0.01 * 2.818383;
    // Measuring only the second half lets the onset die away; 24000 samples are half a second, a
    // whole number of cycles for the even probe frequencies used here (100 Hz gives 50).
    const double measured = amplitudeAt(out.left, length / 2, length / 2, c.frequency, sr) / (0.5 * gain);
    EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(std::abs(h)), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cuts, OutputCut,
                         testing::Values(CutCase { 1000.0f, 20000.0f, 100.0 },   // low cut
                                         CutCase { 1000.0f, 20000.0f, 5000.0 },
                                         CutCase { 20.0f, 1000.0f, 10000.0 },    // high cut
                                         CutCase { 20.0f, 1000.0f, 200.0 },
                                         CutCase { 300.0f, 3000.0f, 1000.0 },    // both
                                         CutCase { 20.0f, 20000.0f, 15000.0 })); // neither

TEST(StereoWidth, ZeroGivesIdenticalChannelsAndWideScalesTheSide)
{
    for (float width : { 0.0f, 1.5f })
    {
        auto engine = quietEngine(48000.0);
        engine->params.stereoWidth = width;
        engine->params.gain = 0.01f;
        engine->reset();
        const auto input = sines(300.0, 470.0, 0.5, 4800, 48000.0);
        const auto out = runOutput(*engine, input, 4800);
        if (width == 0.0f)
        {
            EXPECT_EQ(out.left, out.right);
            // Two silent channels would also be equal, so there must be a signal too.
            EXPECT_GT(peakAfter(out.left, 0), 0.001);
            continue;
        }
        // The blocker is linear, so width scales the side of its output too.
        auto unity = linearOutput(48000.0);
        const auto plain = runOutput(*unity, input, 4800);
        for (std::size_t n = 0; n < 4800; n += 97)
            EXPECT_NEAR(out.left[n] - out.right[n], 1.5f * (plain.left[n] - plain.right[n]), 1e-6f);
    }
}

TEST(DcBlocker, ConstantOffsetDecaysWithATenHertzCorner)
{
    const double sr = 48000.0;
    auto engine = linearOutput(sr);
    const Stereo dc { std::vector<float>(48000, 10.0f), std::vector<float>(48000, -10.0f) };
    const auto out = runOutput(*engine, dc, 48000);
    const float start = out.left[0];
    // With empty memories the blocker passes the first sample whole: tanh(0.2818) = 0.2746.
    EXPECT_NEAR(start, std::tanh(10.0f * 0.01f * 2.818383f), 1e-6f);
    const auto tau = static_cast<std::size_t>(std::lround(sr / (2.0 * pi * 10.0)));
    EXPECT_NEAR(out.left[tau] / start, std::exp(-1.0), 0.005);
    EXPECT_LT(std::abs(out.left[47999]), 1e-6f);
    EXPECT_EQ(out.left[47999], -out.right[47999]);
}

TEST(OutputLimit, EveryInputLandsInsideFullScale)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int phaser = 0; phaser < 2; ++phaser)
    {
        auto engine = quietEngine(44100.0);
        engine->params.gain = 1.0f;
        engine->params.stereoWidth = 1.5f;
        engine->params.phaserMix = phaser != 0 ? 0.7f : 0.0f;
        engine->params.fxLowCut = 200.0f;
        engine->params.fxHighCut = 5000.0f;
        engine->reset();
        // A xorshift generator never leaves 0, so the seed must not be 0.
        uint32_t seed = 99;
        for (int n = 0; n < 20000; ++n)
        {
            float l = kv::bipolarFromRandom(kv::xorshift32(seed)) * 1e6f;
            // Every third pair is pure side, up to 1e6, which a width of 1.5 widens further.
            float r = n % 3 == 0 ? -l : 1.0f;
            // The samples after the infinity and the NaN are checked as well, so neither may
            // linger in a filter memory and spoil the output.
            if (n == 5000)
                l = inf;
            if (n == 9000)
                r = nan;
            kv::reference::processOutputStage(*engine, l, r);
            // NaN fails both comparisons, so this catches it as well as values out of range.
            ASSERT_TRUE(l >= -1.0f && l <= 1.0f) << n;
            ASSERT_TRUE(r >= -1.0f && r <= 1.0f) << n;
        }
    }

    // Full scale at full gain stays inside ±1 before the limit: tanh(2.818383) ≈ 0.993.
    auto engine = quietEngine(48000.0);
    engine->params.gain = 1.0f;
    engine->reset();
    float l = 1.0f, r = -1.0f;
    kv::reference::processOutputStage(*engine, l, r);
    EXPECT_NEAR(l, 0.99288, 1e-4);
    EXPECT_NEAR(r, -0.99288, 1e-4);
}

} // namespace
