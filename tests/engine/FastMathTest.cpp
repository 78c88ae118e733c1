#include "engine/Engine.h"
#include "engine/FastMath.h"
#include "engine/Oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

TEST(FastMath, SineStaysWithinAMillionthOfTheLibrarySine)
{
    // Oscillator phases (0..1 cycles, and beyond) and the FM carrier's range (±4 radians past a cycle).
    double worst = 0.0;
    for (int i = 0; i <= 4000000; ++i)
    {
        const double cycles = -1.0 + 3.0 * i / 4000000.0;
        worst = std::max(worst, std::abs(kv::sineOfCycles(cycles) - std::sin(kv::twoPi * cycles)));
        const double radians = -4.0 + (kv::twoPi + 8.0) * i / 4000000.0;
        worst = std::max(worst, std::abs(kv::sineOfRadians(radians) - std::sin(radians)));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(kv::sineOfCycles(0.0), 0.0);
    EXPECT_NEAR(kv::sineOfCycles(0.25), 1.0, 1e-7);
}

TEST(FastMath, TanhStaysWithinAMillionthOfTheLibraryTanh)
{
    double worst = 0.0;
    for (int i = 0; i <= 4000000; ++i)
    {
        const double x = -20.0 + 40.0 * i / 4000000.0;
        worst = std::max(worst, std::abs(kv::fastTanh(x) - std::tanh(x)));
    }
    for (const double x : { 1e-30, 1e-9, 0.001, 9.49, 9.5, 9.51, 1e6, 1e300 })
    {
        worst = std::max(worst, std::abs(kv::fastTanh(x) - std::tanh(x)));
        worst = std::max(worst, std::abs(kv::fastTanh(-x) - std::tanh(-x)));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(kv::fastTanh(0.0), 0.0);
    EXPECT_TRUE(std::isnan(kv::fastTanh(std::nan(""))));
    EXPECT_EQ(kv::fastTanh(INFINITY), 1.0);
    EXPECT_EQ(kv::fastTanh(-INFINITY), -1.0);
}

TEST(FastMath, LaneOscillatorsMatchTheScalarFormExactly)
{
    // The four-lane forms must give the same bits as the scalar ones: near the band-limiting corrections,
    // with the lanes' shapes in one region or spread over several.
    uint32_t rng = 12345u;
    const auto uniform = [&rng] { return static_cast<double>(kv::xorshift32(rng)) / 4294967296.0; };
    const auto shape = [&](int i, int lane) {
        switch ((i + (i % 11 == 0 ? lane : 0)) % 6)
        {
            case 0: return 1.0;
            case 1: return 0.5;
            case 2: return 0.0;
            case 3: return 0.5 + 0.5 * uniform();
            case 4: return 0.5 * uniform();
            default: return uniform();
        }
    };
    for (int i = 0; i < 200000; ++i)
    {
        kv::Double4 t {}, dt {}, m {};
        for (int lane = 0; lane < 4; ++lane)
        {
            t[lane] = i % 7 == lane ? 1.0 - 1e-3 * uniform() : uniform();
            dt[lane] = lane == 0 ? 0.2 * uniform() * uniform() : 0.2 * uniform();
            m[lane] = shape(i, lane);
        }
        const kv::Double4 w = kv::classicWave(t, dt, m);
        const kv::Double4 s = kv::sineOfCycles(t);
        const kv::Double2 pair = kv::sineOfCycles(kv::Double2 { t[0], t[1] });
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_EQ(w[lane], kv::classicWave(t[lane], dt[lane], m[lane])) << i << " lane " << lane;
            ASSERT_EQ(s[lane], kv::sineOfCycles(t[lane]));
        }
        ASSERT_EQ(pair[0], s[0]);
        ASSERT_EQ(pair[1], s[1]);
    }
}

TEST(FastMath, LaneTanhAndFoldMatchTheScalarFormExactly)
{
    uint32_t rng = 777u;
    const auto bipolar = [&rng] { return static_cast<double>(kv::bipolarFromRandom(kv::xorshift32(rng))); };
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = 0; i < 400000; ++i)
    {
        const kv::Double2 x = { 12.0 * bipolar(), i % 3 == 0 ? 1e-3 * bipolar() : 3.0 * bipolar() };
        const kv::Double2 t = kv::fastTanh(x);
        ASSERT_TRUE(same(t[0], kv::fastTanh(x[0]))) << x[0];
        ASSERT_TRUE(same(t[1], kv::fastTanh(x[1]))) << x[1];
    }
    for (const double edge : { 0.0, -0.0, 9.5, -9.5, 9.4999, 1e300, HUGE_VAL, -HUGE_VAL })
    {
        const kv::Double2 t = kv::fastTanh(kv::Double2 { edge, -0.25 });
        EXPECT_TRUE(same(t[0], kv::fastTanh(edge))) << edge;
        EXPECT_TRUE(same(t[1], kv::fastTanh(-0.25)));
    }
    EXPECT_TRUE(std::isnan(kv::fastTanh(kv::Double2 { 0.5, std::nan("") })[1]));

    // Four lanes, and the fold, the same way; a lane out of the fast range sends all four to the scalar form.
    for (int i = 0; i < 100000; ++i)
    {
        kv::Double4 x {};
        for (int lane = 0; lane < 4; ++lane)
            x[lane] = (i % 9 == lane ? 1e6 : 12.0) * bipolar();
        const kv::Double4 t = kv::fastTanh(x), f = kv::foldTriangle(x);
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_TRUE(same(t[lane], kv::fastTanh(x[lane]))) << x[lane];
            ASSERT_TRUE(same(f[lane], kv::foldTriangle(x[lane]))) << x[lane];
        }
    }
    const kv::Double4 edges = { -0.0, 2.0, -3.0, 1e300 };
    const kv::Double4 folded = kv::foldTriangle(edges);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_TRUE(same(folded[lane], kv::foldTriangle(edges[lane]))) << edges[lane];
}

TEST(FastMath, PhaserTangentStaysWithinAMillionthOfTheLibraryTangent)
{
    // π fc / sr for the phaser's 300..1150 Hz at 8 kHz and up, with margin; beyond it the library answers.
    double worst = 0.0;
    for (int i = 0; i <= 2000000; ++i)
    {
        const double x = -0.5 + 1.0 * i / 2000000.0;
        worst = std::max(worst, std::abs(kv::tanOfSmall(x) - std::tan(x)));
    }
    EXPECT_LT(worst, 1e-6);
    for (const double x : { 0.6, -1.2, 1.5 })
        EXPECT_EQ(kv::tanOfSmall(x), std::tan(x));
    EXPECT_EQ(kv::tanOfSmall(0.0), 0.0);
    EXPECT_TRUE(std::isnan(kv::tanOfSmall(std::nan(""))));
}

TEST(FastMath, FoldIsTheTriangleTheSineFormulaDraws)
{
    constexpr double pi = 3.141592653589793;
    const auto formula = [](double y) { return 2.0 / pi * std::asin(std::sin(y * pi / 2.0)); };
    // Drive gains up to 6 on signals far past full scale; the formula's own error peaks near the folds.
    double worst = 0.0;
    for (int i = 0; i <= 4000000; ++i)
    {
        const double y = -60.0 + 120.0 * i / 4000000.0;
        worst = std::max(worst, std::abs(kv::foldTriangle(y) - formula(y)));
    }
    EXPECT_LT(worst, 1e-6);
    // Exact at the corners and on the straight pieces.
    for (const auto& [y, expected] : { std::pair { 1.0, 1.0 }, { 3.0, -1.0 }, { -1.0, -1.0 }, { 2.0, 0.0 }, { 0.25, 0.25 }, { 1.5, 0.5 }, { -5.5, -0.5 }, { 1e-300, 1e-300 } })
        EXPECT_EQ(kv::foldTriangle(y), expected) << y;
    for (const double y : { 3e15, -1e300 })
        EXPECT_EQ(kv::foldTriangle(y), formula(y));
    EXPECT_TRUE(std::isnan(kv::foldTriangle(std::nan(""))));
    EXPECT_TRUE(std::isnan(kv::foldTriangle(INFINITY)));
}

namespace
{
// How far a is from the library's b, in units of b's last place.
double ulpsFrom(double a, double b)
{
    const double magnitude = std::abs(b);
    return std::abs(a - b) / (std::nextafter(magnitude, INFINITY) - magnitude);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
} // namespace

TEST(FastMath, ControlExp2AndTanStayWithinTwoUlpsOfTheLibrary)
{
    // The filter's octaves stay within ±20; the sweep goes further. Beyond ±1000, and for NaN and the
    // infinities, the library answers.
    double worstExp2 = 0.0;
    for (int i = 0; i <= 4000000; ++i)
    {
        const double x = -64.0 + 128.0 * i / 4000000.0;
        worstExp2 = std::max(worstExp2, ulpsFrom(kv::fastExp2(x), std::exp2(x)));
    }
    for (const double x : { 1e-300, 1e-17, 0.5, 0.4999999999999999, 0.5000000000000001, 999.7, 1000.0 })
    {
        worstExp2 = std::max(worstExp2, ulpsFrom(kv::fastExp2(x), std::exp2(x)));
        worstExp2 = std::max(worstExp2, ulpsFrom(kv::fastExp2(-x), std::exp2(-x)));
    }
    EXPECT_LE(worstExp2, 2.0);
    for (const int k : { -1000, -53, -1, 0, 1, 7, 1000 })
        EXPECT_EQ(kv::fastExp2(k), std::ldexp(1.0, k)) << k;
    for (const double x : { 1000.5, -1000.5, 1024.0, -1075.0, 1e300, HUGE_VAL, -HUGE_VAL })
        EXPECT_TRUE(sameBits(kv::fastExp2(x), std::exp2(x))) << x;
    EXPECT_TRUE(std::isnan(kv::fastExp2(std::nan(""))));

    // π fc / sr for fc from 25 Hz to 0.4 sr, past the fold at π/4 and on to the edge of the fast range.
    double worstTan = 0.0, worstAbsolute = 0.0;
    constexpr double quarterPi = 0.7853981633974483;
    const auto tanAt = [&](double x) {
        worstTan = std::max(worstTan, ulpsFrom(kv::fastTan(x), std::tan(x)));
        worstAbsolute = std::max(worstAbsolute, std::abs(kv::fastTan(x) - std::tan(x)));
    };
    for (int i = 0; i <= 4000000; ++i)
        tanAt(1.26 * i / 4000000.0);
    for (const double x : { 1e-300, 1e-9, std::nextafter(quarterPi, 0.0), quarterPi, std::nextafter(quarterPi, 2.0),
                            1.2566370614359172, 1.26 })
        tanAt(x);
    EXPECT_LE(worstTan, 2.0);
    EXPECT_LT(worstAbsolute, 1e-14);
    for (const double x : { -0.1, 0.0, -0.0, 1.2600000000000002, 1.5, 1e6, HUGE_VAL })
        EXPECT_TRUE(sameBits(kv::fastTan(x), std::tan(x))) << x;
    EXPECT_TRUE(std::isnan(kv::fastTan(std::nan(""))));
}

TEST(FastMath, FilterCoefficientsComeOutAsTheLibraryGivesThem)
{
    // The voice's g = tan(π fc / sr) is stored as a float (and h follows from that float): the fast forms
    // must round to the same floats over cutoffs, octaves of modulation and sample rates.
    constexpr double pi = 3.141592653589793;
    const auto coefficient = [pi](double cutoff, double octaves, double sampleRate, auto exp2, auto tan) {
        const double fc = std::min(std::max(cutoff * exp2(octaves), 25.0), 0.4 * sampleRate);
        return static_cast<float>(tan(pi * fc / sampleRate));
    };
    const auto fastExp2 = [](double x) { return kv::fastExp2(x); };
    const auto fastTan = [](double x) { return kv::fastTan(x); };
    const auto libExp2 = [](double x) { return std::exp2(x); };
    const auto libTan = [](double x) { return std::tan(x); };
    int compared = 0, differing = 0;
    for (const double sampleRate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int i = 0; i < 600000; ++i)
        {
            // Cutoffs 25 Hz .. 18 kHz on a log scale, octaves -20 .. 20 interleaved with them.
            const double cutoff = static_cast<double>(static_cast<float>(25.0 * std::exp2(9.5 * i / 600000.0)));
            const double spread = static_cast<double>((i * int64_t { 7919 }) % 600000) / 600000.0;
            const double octaves = static_cast<double>(static_cast<float>(-20.0 + 40.0 * spread));
            const float fast = coefficient(cutoff, octaves, sampleRate, fastExp2, fastTan);
            const float library = coefficient(cutoff, octaves, sampleRate, libExp2, libTan);
            ++compared;
            differing += fast != library;
        }
    EXPECT_EQ(differing, 0) << "of " << compared;
}

// Four voices' control updates go through the lane forms: each lane must give the scalar form's bits, the
// fold at π/4 and the library fallbacks included.
TEST(FastMath, LaneExp2AndTanMatchTheScalarFormExactly)
{
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    uint32_t state = 12345u;
    const auto unit = [&state] { return static_cast<double>(kv::xorshift32(state)) / 4294967296.0; };
    for (int i = 0; i < 200000; ++i)
    {
        kv::Double4 octaves {}, angle {};
        for (int lane = 0; lane < 4; ++lane)
        {
            octaves[lane] = i % 11 == lane ? 1e4 * (unit() - 0.5) : 40.0 * (unit() - 0.5);
            angle[lane] = i % 13 == lane ? 3.0 * (unit() - 0.5) : 1.26 * unit();
        }
        const kv::Double4 e = kv::fastExp2(octaves), t = kv::fastTan(angle);
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_TRUE(same(e[lane], kv::fastExp2(octaves[lane]))) << octaves[lane];
            ASSERT_TRUE(same(t[lane], kv::fastTan(angle[lane]))) << angle[lane];
        }
    }
    const kv::Double4 edges = { 0.7853981633974483, std::nextafter(0.7853981633974483, 1.0), 1.26, 1e-300 };
    const kv::Double4 t = kv::fastTan(edges);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_TRUE(same(t[lane], kv::fastTan(edges[lane]))) << edges[lane];
    const kv::Double4 e = kv::fastExp2(kv::Double4 { std::nan(""), -1000.0, 1000.0, 0.0 });
    EXPECT_TRUE(std::isnan(e[0]));
    EXPECT_TRUE(same(e[1], kv::fastExp2(-1000.0)) && same(e[2], kv::fastExp2(1000.0)) && e[3] == 1.0);
}
