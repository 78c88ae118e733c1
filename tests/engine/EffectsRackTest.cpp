#include "EffectsTestSupport.h"
#include "support/ReferenceForms.h"
#include "VoiceRig.h"
#include "engine/VoiceEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using kvtest::firstAbove;
using kvtest::impulse;
using kvtest::quietEngine;
using kvtest::rms;
using kvtest::runEffects;

namespace
{

// The voice's last stages as the rendered voice runs them on a run of filter outputs x: the comb (when
// turned up) over the run at the voice's frequency, then the drive.
std::vector<double> combThenDrive(const kv::Engine& engine, kv::Voice& voice, std::vector<double> x)
{
    const std::vector<double> frequency(x.size(), voice.frequency);
    if (engine.params.comb > 0.0f)
        kv::combRun(engine.sampleRate, engine.params.comb, voice.combBuffer, voice.combIndex, x.data(), frequency.data(), static_cast<int>(x.size()));
    for (auto& sample : x)
        sample = kv::driveShape(engine.params.driveMode, kv::driveAmount(engine.params), sample);
    return x;
}

// ---- comb ----------------------------------------------------------------------------------------

struct CombCase
{
    double sampleRate;
    double frequency;
    long delay;
};

class CombDelay : public testing::TestWithParam<CombCase>
{
};

TEST_P(CombDelay, ResonatesOnePeriodOfTheNoteLater)
{
    const auto c = GetParam();
    auto engine = quietEngine(c.sampleRate);
    engine->params.comb = 0.7f;
    engine->params.drive = 0.0f;
    engine->params.driveMode = 1; // Hard at unity: the comb output is seen unshaped
    kv::Voice voice;
    voice.frequency = c.frequency;

    std::vector<double> input(2100, 0.0);
    input[0] = 1.0;
    std::vector<float> out;
    for (const double y : combThenDrive(*engine, voice, input))
        out.push_back(static_cast<float>(y));

    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(firstAbove(out, 0.0f, 1), c.delay);
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(c.delay)], 0.7f * std::tanh(1.0f));
}

INSTANTIATE_TEST_SUITE_P(Notes, CombDelay,
                         testing::Values(CombCase { 44100.0, 110.0, 400 },    // trunc(400.9)
                                         CombCase { 44100.0, 20.0, 2046 },    // below sr / 2046: the cap
                                         CombCase { 48000.0, 0.0, 2046 },     // a zero frequency stays capped
                                         CombCase { 48000.0, 30000.0, 2 })); // above sr / 2: two samples

TEST(Comb, AtZeroLeavesTheBufferUntouchedAndOnlyDrives)
{
    auto engine = quietEngine(48000.0);
    engine->params.comb = 0.0f;
    engine->params.drive = 0.0f;
    kv::Voice voice;
    voice.frequency = 220.0;
    std::vector<double> input;
    for (int n = 0; n < 3000; ++n)
        input.push_back(static_cast<float>(std::sin(n * 0.05)) * 2.0f);
    const auto out = combThenDrive(*engine, voice, input);
    // The drive's tanh is the fast one, within 1e-7 of the library's.
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_NEAR(out[n], std::tanh(input[n]), 2e-7);
    EXPECT_EQ(voice.combIndex, 0u);
    EXPECT_TRUE(std::all_of(std::begin(voice.combBuffer), std::end(voice.combBuffer), [](float v) { return v == 0.0f; }));
}

// ---- drive ---------------------------------------------------------------------------------------

struct DriveCase
{
    int mode;
    float drive, bite, input, expected;
};

class DriveCurve : public testing::TestWithParam<DriveCase>
{
};

TEST_P(DriveCurve, ShapesTheVoice)
{
    const auto c = GetParam();
    kv::Engine engine;
    engine.params.comb = 0.0f;
    engine.params.driveMode = c.mode;
    engine.params.drive = c.drive;
    engine.params.macroBite = c.bite;
    kv::Voice voice;
    EXPECT_NEAR(combThenDrive(engine, voice, { c.input })[0], c.expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DriveCurve,
    testing::Values(DriveCase { 1, 1.0f, 0.0f, 0.1f, 0.6f },                 // Hard: ×6
                    DriveCase { 1, 1.0f, 0.0f, 0.5f, 1.0f },                 // ... clipped at +1
                    DriveCase { 1, 1.0f, 0.0f, -0.5f, -1.0f },               // ... and -1
                    DriveCase { 1, 0.8f, 0.8f, 0.1f, 0.6f },                 // BITE adds half, limited to 1
                    DriveCase { 1, 0.2f, 0.2f, 0.1f, 0.25f },                // 0.3 amount: ×2.5
                    DriveCase { 2, 0.1f, 0.0f, 1.0f, 0.5f },                 // Fold: y = 1.5 gives 0.5
                    DriveCase { 2, 0.0f, 0.0f, 0.4f, 0.4f },                 // identity while |y| <= 1
                    DriveCase { 2, 1.0f, 0.0f, 0.5f, -1.0f },                // y = 3 folds to -1
                    DriveCase { 0, 0.0f, 0.0f, 0.5f, 0.46211716f },          // Soft at unity is tanh
                    DriveCase { 7, 0.0f, 0.0f, 0.5f, 0.46211716f }));        // unknown shapes are Soft

TEST(Drive, CarriesTheFilterOutputInDoubleThroughCombAndDrive)
{
    kv::Engine engine;
    engine.params.comb = 0.5f;
    engine.params.drive = 0.0f;
    engine.params.driveMode = 1; // Hard at unity passes the value as it is
    kv::Voice voice;
    voice.frequency = 220.0;
    // 0.1 is no float: a float on the way would move it by 1.5e-9.
    EXPECT_EQ(combThenDrive(engine, voice, { 0.1 })[0], 0.1);
}

// The shapes as the voice renders them: a settled sine note, clean (Hard at amount 0), then through each
// shape at amount 0.1 (×1.5), where Fold bends the peaks back down and Soft and Hard flatten them.
TEST(Drive, ShapesTheRenderedVoice)
{
    kvtest::VoiceRig clean;
    clean.note(57);
    const auto x = clean.settled(4800, 2400);
    ASSERT_NEAR(*std::max_element(x.begin(), x.end()), 1.0, 0.05);

    const auto fold = [](double y) {
        const double t = std::fmod(y + 1.0, 4.0) + (y + 1.0 < 0.0 ? 4.0 : 0.0);
        return t <= 2.0 ? t - 1.0 : 3.0 - t;
    };
    const struct
    {
        int mode;
        std::function<double(double)> shape;
    } shapes[] = { { 0, [](double y) { return std::tanh(y); } },
                   { 1, [](double y) { return std::clamp(y, -1.0, 1.0); } },
                   { 2, fold } };
    for (const auto& s : shapes)
    {
        SCOPED_TRACE(s.mode);
        auto p = kvtest::cleanVoice();
        p.driveMode = s.mode;
        p.drive = 0.1f;
        kvtest::VoiceRig rig(p);
        rig.note(57);
        const auto y = rig.settled(4800, 2400);
        for (std::size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(y[n], s.shape(1.5 * x[n]), 1e-5) << "sample " << n;
    }
}

// ---- echo ----------------------------------------------------------------------------------------

struct EchoCase
{
    double sampleRate;
    int sync;
    double tempo;
    int division;
    float ms;
    long delay; // left delay in samples
};

class EchoTiming : public testing::TestWithParam<EchoCase>
{
};

TEST_P(EchoTiming, LeftTapFollowsTheClockAndRightComesNineMsLater)
{
    const auto c = GetParam();
    auto engine = quietEngine(c.sampleRate);
    engine->params.delay = 0.5f;
    engine->params.delaySync = c.sync;
    engine->params.delayDivision = c.division;
    engine->params.delayMs = c.ms;
    engine->params.delayFeedback = 0.05f;
    engine->clock.tempo = c.tempo;

    const auto right = std::min(c.delay + static_cast<long>(0.009 * c.sampleRate),
                                static_cast<long>(engine->rack.echoLines[1].size()) - 1);
    const auto out = runEffects(*engine, impulse(1.0f, 1.0f), static_cast<std::size_t>(right + 2));
    EXPECT_EQ(firstAbove(out.left, 0.0f, 1), c.delay);
    EXPECT_EQ(firstAbove(out.right, 0.0f, 1), right);
    EXPECT_FLOAT_EQ(out.left[static_cast<std::size_t>(c.delay)], 0.5f);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, EchoTiming,
    testing::Values(EchoCase { 48000.0, 1, 120.0, 0, 375.0f, 18000 },     // 1/8 dotted: 0.375 s
                    EchoCase { 44100.0, 1, 145.0, 1, 375.0f, 18248 },     // 1/4 at 145 BPM
                    EchoCase { 48000.0, 1, 400.0, 3, 375.0f, 1800 },      // 1/16 at the fastest tempo
                    EchoCase { 48000.0, 1, 20.0, 5, 375.0f, 91200 },      // 1/2 at 20 BPM hits 1.9 s
                    EchoCase { 48000.0, 1, 20.0, 4, 375.0f, 48000 },      // 1/8 triplet at 20 BPM
                    EchoCase { 48000.0, 1, 97.3, 9, 375.0f, 59198 },      // division clamped to 1/2
                    EchoCase { 48000.0, 1, 97.3, -3, 375.0f, 22199 },     // ... and to 1/8 dotted
                    EchoCase { 44100.0, 0, 145.0, 0, 1900.0f, 83790 },    // longest free time
                    EchoCase { 8000.0, 0, 145.0, 0, 10.0f, 80 },          // shortest free time
                    EchoCase { 192000.0, 0, 145.0, 0, 1900.0f, 364800 })); // 1.9 s at 192 kHz

TEST(Echo, RepeatsPingPongAtTheFeedbackGain)
{
    auto engine = quietEngine(48000.0);
    engine->params.delay = 0.5f;
    engine->params.delayMs = 100.0f;
    engine->params.delaySync = 0;
    engine->params.delayFeedback = 0.7f;
    const std::size_t d = 4800, dr = 4800 + 431;
    const auto out = runEffects(*engine, impulse(1.0f, 0.0f), 4 * (d + dr) + 10);

    // Left impulse: left at d, right at d + dr, left at 2d + dr, right at 2d + 2dr ...
    const std::size_t times[] = { d, d + dr, 2 * d + dr, 2 * d + 2 * dr, 3 * d + 2 * dr };
    float expected = 0.5f;
    for (int k = 0; k < 5; ++k)
    {
        const auto& heard = k % 2 == 0 ? out.left : out.right;
        const auto& silent = k % 2 == 0 ? out.right : out.left;
        EXPECT_NEAR(heard[times[k]], expected, 1e-6f) << "repeat " << k;
        EXPECT_EQ(silent[times[k]], 0.0f) << "repeat " << k;
        expected *= 0.7f;
    }
    // Nothing else sounds between the repeats.
    int nonZero = 0;
    for (std::size_t n = 1; n < out.left.size(); ++n)
        nonZero += (out.left[n] != 0.0f) + (out.right[n] != 0.0f);
    EXPECT_EQ(nonZero, 8); // the five above plus three later ones in range
}

TEST(Echo, DampingSoftensTheRepeatButKeepsItsSum)
{
    auto engine = quietEngine(48000.0);
    engine->params.delay = 0.5f;
    engine->params.delaySync = 0;
    engine->params.delayMs = 100.0f;
    engine->params.delayFeedback = 0.05f;
    engine->params.delayDamp = 0.9f;
    const auto out = runEffects(*engine, impulse(1.0f, 0.0f), 4800 + 4000);
    EXPECT_NEAR(out.left[4800], 0.5f * 0.1f, 1e-6f);
    double sum = 0.0;
    for (std::size_t n = 4800; n < out.left.size(); ++n)
        sum += out.left[n];
    EXPECT_NEAR(sum, 0.5, 1e-3);
}

// ---- room ----------------------------------------------------------------------------------------

struct RoomCase
{
    int mode;
    float decay, damp, size;
};

class RoomTail : public testing::TestWithParam<RoomCase>
{
};

TEST_P(RoomTail, DecaysAndNeverGrows)
{
    const auto c = GetParam();
    auto engine = quietEngine(48000.0);
    engine->params.space = 0.65f;
    engine->params.roomMode = c.mode;
    engine->params.roomDecay = c.decay;
    engine->params.roomDamp = c.damp;
    engine->params.roomSize = c.size;

    // A second of loud noise, then eight seconds of tail.
    kvtest::Stereo input;
    uint32_t seed = 1;
    for (int n = 0; n < 48000; ++n)
    {
        input.left.push_back(kv::bipolarFromRandom(kv::xorshift32(seed)));
        input.right.push_back(kv::bipolarFromRandom(kv::xorshift32(seed)));
    }
    const auto out = runEffects(*engine, input, 9 * 48000);
    double previous = rms(out.left, 48000, 72000) + rms(out.right, 48000, 72000);
    EXPECT_GT(previous, 1e-3);
    for (int w = 1; w < 16; ++w)
    {
        const auto from = static_cast<std::size_t>(48000 + w * 24000);
        const double level = rms(out.left, from, from + 24000) + rms(out.right, from, from + 24000);
        EXPECT_TRUE(level < previous || level < 1e-12) << "window " << w << ": " << level;
        previous = level;
    }
    EXPECT_LT(previous, 0.01);
    for (std::size_t n = 48000; n < out.left.size(); ++n)
        ASSERT_TRUE(std::abs(out.left[n]) < 2.0f && std::abs(out.right[n]) < 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomTail,
                         testing::Values(RoomCase { 0, 0.9f, 0.0f, 1.0f }, RoomCase { 0, 0.9f, 0.95f, 1.0f },
                                         RoomCase { 1, 0.9f, 0.0f, 2.0f }, RoomCase { 1, 0.9f, 0.0f, 0.25f },
                                         RoomCase { 1, 0.1f, 0.95f, 1.0f }));

TEST(Room, CaveAndDiffuseAnswerAtTheirOwnDelays)
{
    for (int mode = 0; mode < 2; ++mode)
    {
        auto engine = quietEngine(48000.0);
        engine->params.space = 0.5f;
        engine->params.roomMode = mode;
        const auto out = runEffects(*engine, impulse(1.0f, 1.0f), 10000);
        if (mode == 0)
        {
            EXPECT_EQ(firstAbove(out.left, 0.0f, 1), 7152);  // 0.149 s line
            EXPECT_EQ(firstAbove(out.right, 0.0f, 1), 8304); // 0.173 s line
        }
        else
        {
            EXPECT_NEAR(static_cast<double>(firstAbove(out.left, 1e-4f, 1)), 1872, 1);  // 0.039 s tap
            EXPECT_NEAR(static_cast<double>(firstAbove(out.right, 1e-4f, 1)), 2496, 1); // 0.052 s tap
        }
    }
}

// Each Diffuse tap passes a one-pole low-pass: the first echo of an impulse comes at (1 - damping) of
// the undamped one and then dies by the damping each sample, before the next line's tap arrives.
TEST(Room, DiffuseDampingIsAOnePoleOnEachTap)
{
    const auto firstEcho = [](float damping) {
        auto engine = quietEngine(48000.0);
        engine->params.space = 0.5f;
        engine->params.roomMode = 1;
        engine->params.roomDamp = damping;
        const auto out = runEffects(*engine, impulse(1.0f, 1.0f), 2000);
        EXPECT_EQ(firstAbove(out.left, 0.0f, 1), 1872); // 0.039 s, a whole number of samples
        return std::vector<float>(out.left.begin() + 1872, out.left.begin() + 1882);
    };
    const auto undamped = firstEcho(0.0f);
    ASSERT_GT(undamped[0], 0.1f);
    for (const float damping : { 0.3f, 0.5f, 0.8f, 0.95f })
    {
        SCOPED_TRACE(damping);
        const auto echo = firstEcho(damping);
        EXPECT_NEAR(echo[0], undamped[0] * (1.0f - damping), 1e-6f);
        for (std::size_t n = 1; n < echo.size(); ++n)
            EXPECT_NEAR(echo[n] / echo[n - 1], damping, 1e-4f) << "sample " << n;
    }
}

TEST(Room, CaveLinesKeepRunningUnheardWhileDiffuseLinesRestOutsideDiffuse)
{
    auto engine = quietEngine(48000.0);
    engine->params.space = 0.0f; // lines run, nothing is heard
    auto out = runEffects(*engine, impulse(1.0f, 1.0f), 9000);
    EXPECT_EQ(firstAbove(out.left, 0.0f, 1), -1);
    for (const auto& line : engine->rack.diffuseLines)
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(engine->rack.diffuseIndex[0], 0u);

    // SPACE up lets the existing Cave tail in at once.
    engine->params.space = 0.5f;
    out = runEffects(*engine, {}, 8000);
    // The impulses cross once through both lines (7152 + 8304 samples) before either side is heard.
    EXPECT_EQ(firstAbove(out.left, 0.0f), 15456 - 9000);
    EXPECT_EQ(firstAbove(out.right, 0.0f), 15456 - 9000);

    // In Diffuse the Cave lines still advance and ring, and come back audible at once.
    engine->params.roomMode = 1;
    const auto caveIndex = engine->rack.roomIndex[0];
    out = runEffects(*engine, {}, 100);
    EXPECT_EQ(engine->rack.roomIndex[0], (caveIndex + 100) % engine->rack.roomLines[0].size());
    EXPECT_EQ(engine->rack.diffuseIndex[0], 100u);
    engine->params.roomMode = 0;
    out = runEffects(*engine, {}, 7152);
    EXPECT_GT(rms(out.left, 0, 7152), 1e-4);
}

// ---- chorus --------------------------------------------------------------------------------------

TEST(Chorus, TapsSitAQuarterCycleApartAroundFourteenAndSeventeenMs)
{
    auto engine = quietEngine(48000.0);
    engine->params.chorus = 0.5f;
    engine->params.chorusDepth = 0.0f;
    const auto out = runEffects(*engine, impulse(1.0f, 1.0f), 1000);
    EXPECT_EQ(firstAbove(out.left, 0.0f, 1), 672);
    EXPECT_FLOAT_EQ(out.left[672], 0.5f);
    EXPECT_NEAR(static_cast<double>(firstAbove(out.right, 1e-6f, 1)), 816, 1);

    // With depth, the left tap swings by ±4 ms per unit of depth as the chorus phase turns.
    engine = quietEngine(48000.0);
    engine->params.chorus = 0.5f;
    engine->params.chorusDepth = 2.0f;
    engine->rack.chorusPhase = 0.25 - 0.23 / 48000.0; // sine at its top for the first sample
    const auto swung = runEffects(*engine, impulse(1.0f, 0.0f), 2000);
    EXPECT_NEAR(static_cast<double>(firstAbove(swung.left, 1e-3f, 1)), (0.014 + 0.008) * 48000.0, 3.0);
}

TEST(Rack, UnpreparedEngineSkipsEveryLine)
{
    kv::Engine engine;
    engine.params.chorus = 0.7f;
    engine.params.delay = 0.65f;
    engine.params.space = 0.65f;
    engine.params.roomMode = 1;
    for (float x : { 0.5f, -0.25f, 1.0f })
    {
        float l = x, r = -x;
        kv::reference::processEffects(engine, l, r);
        EXPECT_EQ(l, x);
        EXPECT_EQ(r, -x);
    }
}

} // namespace
