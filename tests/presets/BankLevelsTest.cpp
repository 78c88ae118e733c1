// The factory bank as a producer stepping through it hears it: each preset of the categories voiced preset by
// preset plays within a few LU of its category's median, and none of them sits on the output's hard limit.

#include "korvane-render/BankLevels.h"
#include "presets/FactoryBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace
{
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
} // namespace

TEST(BankLevels, MeterReadsAKnownToneAndCountsRunsAtTheLimit)
{
    // A full-scale 997 Hz sine in one channel reads -3.01 LUFS, so a sine of amplitude 0.1 in both reads -20.
    constexpr double rate = 48000.0;
    kvrender::LoudnessMeter meter(rate);
    std::vector<float> tone(static_cast<std::size_t>(rate * 5));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / rate));
    // Twelve samples pinned at the limit in the left channel only, split over two calls.
    for (std::size_t i = 100000; i < 100012; ++i)
        tone[i] = -1.0f;
    std::vector<float> right(tone);
    std::fill(right.begin() + 100000, right.begin() + 100012, 0.0f);
    meter.add(tone.data(), right.data(), 100006);
    meter.add(tone.data() + 100006, right.data() + 100006, static_cast<int>(tone.size()) - 100006);
    const auto l = meter.result();
    EXPECT_NEAR(l.integratedLufs, -20.0, 0.1);
    // The jump onto the pinned stretch overshoots between samples, as a true-peak meter should see.
    EXPECT_GE(l.truePeakDbtp, 0.0);
    EXPECT_LT(l.truePeakDbtp, 2.0);
    EXPECT_EQ(l.longestRunAtLimit, 12);
    EXPECT_EQ(l.samples, static_cast<int64_t>(tone.size()));

    kvrender::LoudnessMeter silent(rate);
    std::vector<float> zeros(48000, 0.0f);
    silent.add(zeros.data(), zeros.data(), 48000);
    EXPECT_TRUE(std::isinf(silent.result().integratedLufs));
    EXPECT_EQ(silent.result().longestRunAtLimit, 0);
}

// The limit is |x| >= 1 in either channel, a run goes on while either channel stays there, and the true
// peak is the higher channel's, whichever channel that is.
TEST(BankLevels, MeterTakesTheLimitAndThePeakFromEitherChannel)
{
    constexpr double rate = 48000.0;
    constexpr float belowOne = 0.99999994f; // the float just below 1
    struct Stretch
    {
        int from, count;
        float left, right;
    };
    struct Case
    {
        const char* what;
        std::vector<Stretch> stretches; // in silence
        int64_t longest;
    };
    const Case cases[] = {
        { "the right channel alone", { { 1000, 7, 0.0f, 1.0f } }, 7 },
        { "left then right, no gap", { { 1000, 3, -1.0f, 0.0f }, { 1003, 4, 0.0f, -1.0f } }, 7 },
        { "both at once", { { 1000, 5, 1.0f, -1.0f } }, 5 },
        { "just below the limit", { { 1000, 20, belowOne, -belowOne } }, 0 },
        { "beyond the limit", { { 1000, 2, 0.0f, 1.5f } }, 2 },
        { "the longer of two runs", { { 1000, 5, 1.0f, 0.0f }, { 1006, 9, 0.0f, 1.0f }, { 2000, 3, 1.0f, 1.0f } }, 9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
        for (const auto& s : c.stretches)
            for (int i = s.from; i < s.from + s.count; ++i)
            {
                left[static_cast<std::size_t>(i)] = s.left;
                right[static_cast<std::size_t>(i)] = s.right;
            }
        kvrender::LoudnessMeter meter(rate);
        meter.add(left.data(), right.data(), static_cast<int>(left.size()));
        EXPECT_EQ(meter.result().longestRunAtLimit, c.longest);
    }

    // A sine at half scale in one channel and a quarter in the other reads -6.02 dBTP either way round.
    std::vector<float> half(static_cast<std::size_t>(rate)), quarter(half.size());
    for (std::size_t i = 0; i < half.size(); ++i)
    {
        const double x = std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate);
        half[i] = static_cast<float>(0.5 * x);
        quarter[i] = static_cast<float>(0.25 * x);
    }
    for (const bool louderOnTheRight : { false, true })
    {
        SCOPED_TRACE(louderOnTheRight ? "louder on the right" : "louder on the left");
        kvrender::LoudnessMeter meter(rate);
        meter.add(louderOnTheRight ? quarter.data() : half.data(), louderOnTheRight ? half.data() : quarter.data(),
                  static_cast<int>(half.size()));
        EXPECT_NEAR(meter.result().truePeakDbtp, 20.0 * std::log10(0.5), 0.05);
    }
}

TEST(BankLevels, VoicedPresetsSitNearTheirCategoryAndOffTheLimit)
{
    const auto& bank = kv::presets();
    // Under a sanitizer every third program renders, which still covers each category.
    const bool subset = std::getenv("KORVANE_SANITIZED") != nullptr;
    std::vector<kvrender::ProgramLevel> results(kv::numPresets);
    std::vector<bool> rendered(kv::numPresets, false);
    std::atomic<int> next { 0 };
    std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (auto& w : workers)
        w = std::thread([&] {
            for (int i = next++; i < kv::numPresets; i = next++)
            {
                if (subset && i % 3 != 0)
                    continue;
                results[static_cast<std::size_t>(i)] = kvrender::measureProgram(i);
                rendered[static_cast<std::size_t>(i)] = true;
            }
        });
    for (auto& w : workers)
        w.join();

    std::cout << std::fixed << std::setprecision(1);
    for (std::size_t c = 0; c < bank.size(); c += 10)
    {
        std::vector<double> levels;
        for (std::size_t k = c; k < c + 10; ++k)
            if (rendered[k])
                levels.push_back(results[k].level());
        if (levels.size() < 2)
            continue;
        // With a subset the median is only an estimate, so the window widens by half.
        const double window = kvrender::levelWindowLu * (subset ? 1.5 : 1.0);
        const double mid = median(levels);
        const bool levelled = kvrender::levelledCategory(bank[c].category);
        double lo = 1e9, hi = -1e9;
        for (std::size_t k = c; k < c + 10; ++k)
        {
            if (!rendered[k])
                continue;
            const auto& r = results[k];
            const double d = r.level() - mid;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            const auto what = bank[k].name + " (" + bank[k].category + ", program " + std::to_string(k) + ")";
            ASSERT_TRUE(std::isfinite(r.level())) << what << " measured no loudness";
            if (!levelled || kvrender::completePreset(static_cast<int>(k)))
            {
                // Outside the window's rules; shown so that whoever voices them next sees where they stand.
                if (std::abs(d) > window || r.longestRunAtLimit() >= kvrender::clippingRun)
                    std::cout << "  (not held to the window) " << what << ": " << std::showpos << d << std::noshowpos
                              << " LU, " << r.longestRunAtLimit() << " samples at the limit\n";
                continue;
            }
            EXPECT_LE(std::abs(d), window) << what << " plays at " << r.level() << " LUFS, " << d
                                           << " LU from its category's median";
            EXPECT_LT(r.longestRunAtLimit(), kvrender::clippingRun)
                << what << " sits at the hard limit for " << r.longestRunAtLimit() << " samples in a row";
        }
        std::cout << "  " << std::left << std::setw(18) << bank[c].category << std::right << " median " << mid
                  << " LUFS, " << lo << " .. " << std::showpos << hi << std::noshowpos << " LU"
                  << (levelled ? "" : " (not levelled)") << "\n";
    }
}
