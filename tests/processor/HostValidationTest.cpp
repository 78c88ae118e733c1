// What a plug-in validator would do to the processor: random automation, several sample rates and
// block sizes (including blocks larger than prepared), repeated prepares, and checks on every sample.

#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

namespace
{

// A sample passes if it is finite, within full scale of -1 to 1 and not subnormal. Zero is its own
// class in fpclassify, so silence passes.
bool isCleanSample(float s)
{
    return std::isfinite(s) && std::abs(s) <= 1.0f && std::fpclassify(s) != FP_SUBNORMAL;
}

} // namespace

TEST(ProcessorValidation, RandomAutomationAtSeveralRatesAndBlockSizesStaysCleanAndAllocatesNothing)
{
    // The seed is fixed and the generator runs on across the rates, so each rate meets a different
    // stretch of the random sequence.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const double rate : { 8000.0, 44100.0, 96000.0, 192000.0 })
    {
        kvtest::Harness h(rate, 256);
        auto& processor = *h.processor;
        juce::AudioBuffer<float> buffer(2, 1024);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        std::size_t allocations = 0;
        for (int b = 0; b < 60; ++b)
        {
            // Automate a handful of parameters between blocks, anywhere in their ranges.
            for (int k = 0; k < 6; ++k)
            {
                auto* p = processor.getParameters()[static_cast<int>(random() % 86)];
                p->setValueNotifyingHost(unit(random));
            }
            const int n = std::array<int, 5> { 1, 64, 256, 700, 1024 }[static_cast<std::size_t>(b % 5)];
            // The buffer was made for 1024 samples and setSize is told to avoid reallocating, so
            // the smaller sizes reuse the same memory.
            buffer.setSize(2, n, false, false, true);
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(1 + b % 3, 30 + (b * 7) % 70, 0.3f + unit(random) * 0.7f),
                          static_cast<int>(random() % static_cast<unsigned>(n)));
            // Every fourth block releases, on its last sample, the note begun three blocks
            // earlier: block 7 ends the note of block 4, which is 30 + 28 = 58 on channel 2.
            if (b % 4 == 3)
                midi.addEvent(juce::MidiMessage::noteOff(1 + (b - 3) % 3, 30 + ((b - 3) * 7) % 70), n - 1);
            {
                const kvtest::ScopedAllocationCheck check;
                processor.processBlock(buffer, midi);
                allocations += check.allocations();
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(isCleanSample(buffer.getSample(ch, i)))
                        << "rate " << rate << " block " << b << " sample " << i << " = " << buffer.getSample(ch, i);
        }
        EXPECT_EQ(allocations, 0u) << "rate " << rate;
    }
}

TEST(ProcessorValidation, Lv2BundleListsTheParametersInTableOrder)
{
#ifdef KORVANE_LV2_TTL
    std::ifstream file(KORVANE_LV2_TTL);
    if (!file)
        GTEST_SKIP() << "LV2 bundle not built: " << KORVANE_LV2_TTL;
    std::stringstream text;
    text << file.rdbuf();
    const std::string ttl = text.str();
    // Captures id, label, default, minimum and maximum. The gap before the default has to cross
    // line ends, which a plain dot does not match, and it is lazy so that it stops at the nearest
    // default.
    const std::regex entry(R"re(plug:(\w+)\s+a lv2:Parameter ;\s+rdfs:label "([^"]*)" ;[\s\S]*?lv2:default ([-0-9.e]+) ;\s+lv2:minimum ([-0-9.e]+) ;\s+lv2:maximum ([-0-9.e]+)\s*[;.])re");
    std::size_t row = 0;
    for (auto it = std::sregex_iterator(ttl.begin(), ttl.end(), entry); it != std::sregex_iterator(); ++it, ++row)
    {
        // row indexes the table, so the test must stop here if the bundle lists more entries than
        // there are specs.
        ASSERT_LT(row, kv::specs.size());
        const auto& paramSpec = kv::specs[row];
        const auto& m = *it;
        EXPECT_EQ(m[1].str(), paramSpec.id);
        EXPECT_EQ(m[2].str(), paramSpec.name);
        // A choice parameter is listed by index, so four choices give a range of 0 to 3.
        const float high = kv::isChoice(paramSpec) ? static_cast<float>(kv::numChoices(paramSpec) - 1) : paramSpec.max;
        const float low = kv::isChoice(paramSpec) ? 0.0f : paramSpec.min;
        EXPECT_NEAR(std::stof(m[3].str()), paramSpec.defaultValue, 1e-4f) << paramSpec.id;
        EXPECT_NEAR(std::stof(m[4].str()), low, 1e-4f) << paramSpec.id;
        EXPECT_NEAR(std::stof(m[5].str()), high, 1e-4f) << paramSpec.id;
    }
    // Without this count, a bundle in which the pattern matches nothing would pass the loop
    // unchecked.
    EXPECT_EQ(row, 86u);
#else
    GTEST_SKIP() << "built without the LV2 bundle path";
#endif
}
