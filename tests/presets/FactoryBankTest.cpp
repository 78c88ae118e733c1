/*
 * Pins down the factory bank through the values its presets end up holding: order, names, ranges,
 * four full records, formulas by position, gain and play styles. The index carries the layout, so
 * i / 10 is the category and i % 10 is the position k inside it, and moving a preset changes what
 * several tests expect of it. Records are mostly flattened with kv::valuesFromParams, whose order
 * matches kv::specs, so one index serves both a value and its parameter. Nearly all comparisons
 * are exact, which makes even a change in float rounding visible.
 */
#include "presets/FactoryBank.h"
#include "support/PresetLookup.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using kvtest::indexOf;
using kvtest::preset;

// Every field of two records, compared through their 86 values so a failure names the parameter.
void expectSameRecord(const kv::Params& actual, const kv::Params& expected, const std::string& what)
{
    const auto a = kv::valuesFromParams(actual);
    const auto e = kv::valuesFromParams(expected);
    // The loop carries on after a mismatch, so a single run lists every parameter that differs.
    // Equality is exact, so expected values have to be written as the very floats the bank stores.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i], e[i]) << what << ": " << kv::specs[i].id;
}
} // namespace

TEST(FactoryBank, CategoriesComeInBankOrderTenEach)
{
    const std::vector<std::string> categories { "Psy Bass", "Goa Lead", "Acid", "Arp", "Sequence", "Pluck",
                                                "Pad", "FX", "FM / Metallic", "Dark Psy", "Zaps", "LFO Rhythms",
                                                "303 Acid", "Melodic Arps", "Atmospheres", "Stabs", "Psy FX",
                                                "Formant", "Evolving Pads", "Psy Lead II", "Psy Rolling Bass",
                                                "Psy Squelch", "Psy FM Motion", "Psy Goa Lines" };
    // First preset of each category: catches a category table shifted against the name table.
    const std::vector<std::string> firsts { "Root Pressure", "Astral Thread", "Acid Spring", "Crystal Steps",
                                            "Jungle Clock", "Amber Drop", "Cavern Breath", "Portal Rise",
                                            "Iron Lotus", "Shadow Root", "Photon Zap", "Talking Vine",
                                            "Acid Anaconda", "Lotus Melody", "Cave Ecosystem", "Ritual Chord",
                                            "UFO Flyby", "Vowel Totem", "Slow Metamorphosis", "Goa Supernova",
                                            "Dry Sixteenth", "Wet Acid Tongue", "FM Tick Talk", "Goa Minor Drive" };
    // An assertion rather than an expectation, because the loop below indexes this list unchecked:
    // preset 239 reads entry 239 / 10 = 23, the last of the 24.
    ASSERT_EQ(categories.size(), 24u);
    for (int i = 0; i < kv::numPresets; ++i)
        EXPECT_EQ(preset(i).category, categories[static_cast<std::size_t>(i / 10)]) << i;
    for (std::size_t c = 0; c < firsts.size(); ++c)
        EXPECT_EQ(preset(static_cast<int>(c) * 10).name, firsts[c]);
    // These two pin the far end of the first category and of the whole bank, which the list of
    // first presets does not reach.
    EXPECT_EQ(preset(9).name, "Deep Circuit");
    EXPECT_EQ(preset(239).name, "Goa Dawn Reply");
}

TEST(FactoryBank, NamesAreUniqueAndNonEmpty)
{
    // insert() reports false in its second member when the name is already present, so the failure
    // names the later of two duplicates. Lookups by name, as in the play style test, rely on a
    // name meaning one preset.
    std::set<std::string> names;
    for (const auto& p : kv::presets())
    {
        EXPECT_FALSE(p.name.empty());
        EXPECT_TRUE(names.insert(p.name).second) << "duplicate " << p.name;
    }
}

// The first use may come from several threads at once (editors, the host's program list, the audio
// side): each sees the one bank, complete.
TEST(FactoryBank, ConcurrentFirstUsesSeeOneCompleteBank)
{
    constexpr int threads = 8;
    std::atomic<int> waiting { threads };
    // Addresses are kept rather than copies, since a second bank with equal contents would
    // otherwise pass unnoticed. Each thread writes only the slot of its own number, so the arrays
    // need no lock.
    std::array<const std::array<kv::Preset, kv::numPresets>*, threads> seen {};
    std::array<std::string, threads> lastName;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // The counter works as a starting gate: each thread takes one off, then yields until
            // the eighth brings it to 0. Without it the early threads could finish before the
            // later ones had started, and the calls would not overlap.
            for (--waiting; waiting.load() > 0;)
                std::this_thread::yield();
            seen[static_cast<std::size_t>(t)] = &kv::presets();
            // The last preset is read inside the thread, at once after the call, because a bank
            // still being filled would show an empty or different name there.
            lastName[static_cast<std::size_t>(t)] = kv::presets().back().name;
        });
    // Joining makes the threads' writes visible here, so the slots may be read only after this
    // loop.
    for (auto& thread : pool)
        thread.join();
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]) << t;
        EXPECT_EQ(lastName[static_cast<std::size_t>(t)], kv::presets()[239].name) << t;
        EXPECT_FALSE(lastName[static_cast<std::size_t>(t)].empty()) << t;
    }
}

TEST(FactoryBank, EveryValueIsInsideItsParameterRange)
{
    for (const auto& p : kv::presets())
    {
        const auto values = kv::valuesFromParams(p.params);
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            const auto& paramSpec = kv::specs[i];
            const float v = values[i];
            // A choice is stored as an index, so its range comes from the number of choices: four
            // choices allow 0 to 3.
            const float hi = kv::isChoice(paramSpec) ? static_cast<float>(kv::numChoices(paramSpec) - 1) : paramSpec.max;
            const float lo = kv::isChoice(paramSpec) ? 0.0f : paramSpec.min;
            EXPECT_TRUE(std::isfinite(v) && v >= lo && v <= hi) << p.name << " " << paramSpec.id << " = " << v;
            // A choice of 1.5 would pass the range check yet select nothing, hence the test for a
            // whole number.
            if (kv::isChoice(paramSpec))
            {
                EXPECT_EQ(v, std::floor(v)) << p.name << " " << paramSpec.id;
            }
        }
        EXPECT_TRUE(p.params.unisonVoices == 1 || p.params.unisonVoices == 3) << p.name;
        EXPECT_GE(p.params.gain, 0.72f) << p.name;
        EXPECT_LE(p.params.gain, 0.98f) << p.name;
    }
}

TEST(FactoryBank, FourPresetsComeOutExactlyAsListed)
{
    // Each expected record starts from the defaults of kv::Params and lists only what departs from
    // them. A field left out, such as attack here, is therefore still compared, against its
    // default.
    kv::Params rootPressure;
    {
        auto& e = rootPressure;
        e.morph = 0.08f, e.mix = 0.2f, e.detune = 0.04f, e.sub = 0.45f, e.cutoff = 130.0f, e.resonance = 0.15f;
        e.filterEnv = 1.0f, e.decay = 0.065f, e.sustain = 0.05f, e.release = 0.045f, e.lfoRate = 0.0f;
        e.lfoDepth = 0.0f, e.drive = 0.2f, e.delay = 0.0f, e.space = 0.0f, e.gain = 0.728f;
    }
    kv::Params astralThread;
    {
        auto& e = astralThread;
        e.morph = 0.48f, e.mix = 0.2f, e.detune = 0.24f, e.sub = 0.0f, e.cutoff = 2480.0f, e.resonance = 0.67f;
        e.filterEnv = -0.5f, e.attack = 0.012f, e.decay = 0.19f, e.sustain = 0.54f, e.release = 0.11f;
        e.lfoRate = 0.17f, e.lfoDepth = 0.12f, e.drive = 0.24f, e.delay = 0.26f, e.space = 0.18f, e.gain = 0.98f;
        e.unisonVoices = 3, e.lfoSync = 0, e.pitchEnv = 7.0f, e.pitchDecay = 0.026f, e.comb = 0.12f;
        e.chorus = 0.2f, e.lfoTarget = 2, e.filterSelect = 5;
    }
    kv::Params acidAnaconda;
    {
        auto& e = acidAnaconda;
        e.morph = 0.01f, e.mix = 0.05f, e.detune = 0.0f, e.sub = 0.12f, e.cutoff = 160.0f, e.resonance = 0.72f;
        e.filterEnv = 1.2f, e.decay = 0.08f, e.sustain = 0.3f, e.release = 0.04f, e.lfoRate = 0.0f;
        e.lfoDepth = 0.06f, e.drive = 0.25f, e.delay = 0.16f, e.space = 0.06f, e.gain = 0.728f, e.arpGate = 0.25f;
        e.lfo2Rate = 0.13f, e.glide = 0.035f, e.accent = 0.45f, e.lfo2Target = 2, e.filterMode = 1;
        e.sequenceMode = 1, e.filterSelect = 2;
    }
    kv::Params goaDawnReply;
    {
        auto& e = goaDawnReply;
        e.morph = 0.4f, e.mix = 0.06f, e.detune = 0.0f, e.sub = 0.055f, e.cutoff = 2200.0f, e.resonance = 0.74f;
        e.filterEnv = -0.4f, e.attack = 0.0015f, e.decay = 0.1f, e.sustain = 0.12f, e.release = 0.025f;
        e.lfoRate = 1.0f, e.lfoDepth = 0.045f, e.drive = 0.28f, e.delay = 0.22f, e.space = 0.06f, e.gain = 0.98f;
        e.arpGate = 0.4f, e.arpRate = 0, e.arpOctaveCount = 2, e.glide = 0.035f, e.accent = 0.45f;
        e.delayFeedback = 0.32f, e.arpPattern = 2, e.filterMode = 1, e.sequenceMode = 1, e.filterSelect = 5;
        e.wavePosition = 0.9f, e.waveBank = 1;
    }

    EXPECT_EQ(preset(0).name, "Root Pressure");
    expectSameRecord(preset(0).params, rootPressure, "Root Pressure");
    EXPECT_EQ(preset(10).name, "Astral Thread");
    expectSameRecord(preset(10).params, astralThread, "Astral Thread");
    EXPECT_EQ(preset(120).name, "Acid Anaconda");
    expectSameRecord(preset(120).params, acidAnaconda, "Acid Anaconda");
    EXPECT_EQ(preset(239).name, "Goa Dawn Reply");
    expectSameRecord(preset(239).params, goaDawnReply, "Goa Dawn Reply");
}

TEST(FactoryBank, PositionRulesUseSinglePrecision)
{
    // t runs from 0 at k = 0 to exactly 1 at k = 9. The arithmetic stays in float throughout,
    // because a double literal in a formula could round to a neighbouring value and fail the exact
    // comparison.
    const auto t = [](int k) { return static_cast<float>(k) / 9.0f; };
    struct Case
    {
        int index;
        const char* id;
        float expected;
    };
    const Case cases[] {
        { 2, "mix", 0.5f * t(2) + 0.2f },            // ramp in t
        { 7, "cutoff", 130.0f + 42.0f * 7.0f },      // ramp in k
        { 9, "decay", 0.1f * t(9) + 0.065f },        // end of a ramp
        { 8, "osc2", 0.0f },                         // k mod 4
        { 8, "lfoShape", 2.0f },                     // k mod 3
        { 13, "lfoRate", 0.08f * 3.0f + 0.17f },     // Goa Lead rate steps
        { 35, "arpOctaves", 2.0f },                  // (5 mod 3) + 1 octaves, stored as index 2
        { 115, "lfo2Target", 1.0f },                 // (5 + 2) mod 6
        { 169, "pitchEnv", 48.0f * t(9) - 24.0f },   // Psy FX zap ramp, 24
        { 186, "wavePosition", 0.1f * 6.0f },        // Evolving Pads table sweep
        { 207, "drive", 0.12f + 0.025f * 7.0f },     // Rolling Bass drive steps
        { 229, "lfo2SyncRate", 4.0f },               // 9 mod 5
    };
    for (const auto& c : cases)
    {
        const auto values = kv::valuesFromParams(preset(c.index).params);
        // The column is found by identifier, so the table does not depend on the order of the
        // parameters.
        EXPECT_EQ(values[static_cast<std::size_t>(kv::paramIndex(c.id))], c.expected)
            << preset(c.index).name << " " << c.id;
    }
}

TEST(FactoryBank, LevelRuleRaisesQuietAndCapsLoudPresets)
{
    // 0.5 x 1.12 is 0.56, under the floor of 0.72, so the whole category lands on the floor
    // itself.
    for (int i = 60; i < 70; ++i)
        EXPECT_EQ(preset(i).params.gain, 0.72f) << preset(i).name; // Pad: 0.5 raised
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(preset(i).params.gain, 0.728f) << preset(i).name; // Psy Bass: default 0.65 x 1.12
    // Floats near 0.87 lie about 6e-8 apart, so this tolerance lets the product differ by one
    // rounding step and no more.
    for (int i = 180; i < 190; ++i)
        EXPECT_NEAR(preset(i).params.gain, 0.8736f, 1e-7f) << preset(i).name; // Evolving Pads: 0.78 x 1.12
    for (int i = 200; i < 210; ++i)
        EXPECT_EQ(preset(i).params.gain, 0.98f) << preset(i).name; // capped
}

TEST(FactoryBank, PlayStylesAreSwitchedOnWhereStated)
{
    for (int i = 0; i < kv::numPresets; ++i)
    {
        const auto& p = preset(i);
        if (p.category == "Sequence" || p.category == "303 Acid" || p.category == "Melodic Arps"
            || p.category == "Psy Goa Lines" || p.name == "Deep Shaman")
        {
            EXPECT_NE(p.params.sequenceMode, 0) << p.name;
        }
        if (p.category == "Arp")
        {
            // At k = 5 this gives rate 1 and 3 octaves. The field holds the octave count itself,
            // while the flattened value of the same preset, 35, is the choice index 2.
            const int k = i % 10;
            EXPECT_EQ(p.params.arp, 1) << p.name;
            EXPECT_EQ(p.params.arpRate, k % 4) << p.name;
            EXPECT_EQ(p.params.arpOctaveCount, k % 3 + 1) << p.name;
            EXPECT_EQ(p.params.sequenceMode, 0) << p.name;
        }
        if (p.category == "Psy Rolling Bass")
        {
            EXPECT_EQ(p.params.stereoWidth, 0.0f) << p.name;
        }
    }
    // These four use arp mode 2, unlike the Arp category's mode 1, and are looked up by name, so
    // their place in the bank does not matter here.
    for (const char* name : { "Black Mycelium", "Night Fungus", "Void Spiral", "Basalt Ritual" })
    {
        const auto& p = preset(indexOf(name));
        EXPECT_EQ(p.params.arp, 2) << name;
        EXPECT_EQ(p.params.arpRate, 3) << name;
        // A running sequencer would take over from the arpeggio.
        EXPECT_EQ(p.params.sequenceMode, 0) << name;
    }
}

TEST(FactoryBank, NoTwoPresetsShareTheirValues)
{
    std::vector<kv::ParamValues> values;
    for (const auto& p : kv::presets())
        values.push_back(kv::valuesFromParams(p.params));
    // Starting b at a + 1 compares each pair once and never a preset with itself. One differing
    // value is enough to pass, and names do not count, so a renamed copy fails.
    for (std::size_t a = 0; a < values.size(); ++a)
        for (std::size_t b = a + 1; b < values.size(); ++b)
            EXPECT_NE(values[a], values[b]) << preset(static_cast<int>(a)).name << " / " << preset(static_cast<int>(b)).name;
}
