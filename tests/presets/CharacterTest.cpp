// The character text of a sound: a few words from its values.
#include "presets/Character.h"
#include "presets/FactoryBank.h"
#include "support/PresetLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace
{
using kvtest::preset;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

// Expected character texts, worked out by hand from the bank's rules for the categories whose values follow
// from rules alone, and by a rule table over the values read by parameter identifier for the rest.
namespace
{
float valueOf(const kv::Params& params, const char* id)
{
    const auto values = kv::valuesFromParams(params);
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        if (std::strcmp(kv::specs[i].id, id) == 0)
            return values[i];
    ADD_FAILURE() << "no parameter " << id;
    return 0.0f;
}

std::string expectedCharacter(const kv::Params& params)
{
    const auto v = [&params](const char* id) { return static_cast<double>(valueOf(params, id)); };
    struct Rule
    {
        bool applies;
        const char* word;
    };
    const Rule source[] = { { v("waveBank") >= 1, "Spectral" }, { v("osc2") == 3, "FM" }, { true, "Classic" } };
    const Rule style[] = { { v("sequenceMode") >= 1, "Sequence" },
                           { v("arp") >= 1, "Arp" },
                           { v("attack") > 0.3, "Slow" },
                           { v("sustain") < 0.05, "Percussive" },
                           { true, "Sustain" } };
    const Rule extras[] = { { v("pitchEnv") > 3 || v("pitchEnv") < -3, "Zap" },
                            { std::max(v("lfoDepth"), v("lfo2Depth")) > 0.35, "Motion" },
                            { v("filterSelect") >= 3 && v("filterSelect") < 5, "High-pass" },
                            { v("filterSelect") >= 5, "Band-pass" },
                            { v("stereoWidth") == 0, "Mono" } };
    std::string text;
    for (const auto& rule : source)
        if (rule.applies)
        {
            text += rule.word;
            break;
        }
    for (const auto& rule : style)
        if (rule.applies)
        {
            text.append(" / ").append(rule.word);
            break;
        }
    for (const auto& rule : extras)
        if (rule.applies)
            text.append(" / ").append(rule.word);
    return text;
}
} // namespace

TEST(PresetCharacter, MatchesAnIndependentTableForAll240Presets)
{
    // Categories without preset-by-preset values: every word follows from the rules (position k = 0..9).
    const auto fmOrClassic = [](int k) { return std::string(k % 4 == 3 ? "FM" : "Classic"); };
    std::map<int, std::string> byHand;
    for (int k = 0; k < 10; ++k)
    {
        byHand[k] = fmOrClassic(k) + " / Sustain";              // Psy Bass: sustain 0.05 is not below 0.05
        byHand[20 + k] = fmOrClassic(k) + " / Sustain";         // Acid
        byHand[50 + k] = fmOrClassic(k) + " / Percussive";      // Pluck
        byHand[60 + k] = fmOrClassic(k) + " / Slow";            // Pad
        byHand[110 + k] = "Classic / Sustain / Motion";         // LFO Rhythms
        byHand[130 + k] = "Classic / Sequence";                 // Melodic Arps
        byHand[170 + k] = "FM / Sustain / Motion";              // Formant
        // Psy FX: attack 0.01 + 0.3 t passes 0.3 only at k = 9; pitchEnv 48 t - 24 is within 3 at k = 4, 5.
        byHand[160 + k] = std::string("FM / ") + (k == 9 ? "Slow" : "Sustain") + (k == 4 || k == 5 ? "" : " / Zap")
                          + " / Motion";
    }
    // Complete presets whose every value is known.
    byHand[10] = "Classic / Sustain / Zap / Band-pass";
    byHand[120] = "Classic / Sequence";
    byHand[239] = "Spectral / Sequence / Band-pass";

    for (const auto& [index, text] : byHand)
        EXPECT_EQ(kv::character(preset(index).params), text) << index << " " << preset(index).name;

    for (int i = 0; i < kv::numPresets; ++i)
    {
        const auto text = kv::character(preset(i).params);
        EXPECT_EQ(text, expectedCharacter(preset(i).params)) << i << " " << preset(i).name;
        // Category facts: arps arpeggiate with motion, rolling basses are mono and percussive.
        if (i / 10 == 3)
        {
            EXPECT_TRUE(contains(text, " / Arp / Motion")) << text;
        }
        if (i / 10 == 20)
        {
            EXPECT_TRUE(contains(text, " / Percussive") && endsWith(text, " / Mono")) << text;
        }
        if (i / 10 == 4 || i / 10 == 12 || i / 10 == 13 || i / 10 == 23)
        {
            EXPECT_TRUE(contains(text, " / Sequence")) << text;
        }
        if (i / 10 == 18)
        {
            EXPECT_TRUE(text.rfind("Spectral / ", 0) == 0) << text;
        }
        const auto words = std::count(text.begin(), text.end(), '/') + 1;
        EXPECT_GE(words, 2);
        EXPECT_LE(words, 6);
    }
}

TEST(PresetCharacter, BoundariesAreStrict)
{
    kv::Params p;
    EXPECT_EQ(kv::character(p), "Classic / Sustain");
    p.attack = 0.3f; // the float just above 0.3
    p.sustain = 0.04f;
    EXPECT_EQ(kv::character(p), "Classic / Slow");
    p.attack = 0.29f;
    EXPECT_EQ(kv::character(p), "Classic / Percussive");
    p.pitchEnv = -3.0f;
    p.lfo2Depth = 0.35f;
    p.filterSelect = 2;
    EXPECT_EQ(kv::character(p), "Classic / Percussive");
    p.pitchEnv = -3.5f;
    p.lfo2Depth = 0.36f;
    p.filterSelect = 4;
    p.stereoWidth = 0.0f;
    p.osc2 = 3;
    p.arp = 2;
    EXPECT_EQ(kv::character(p), "FM / Arp / Zap / Motion / High-pass / Mono");
    p.waveBank = 1;
    p.sequenceMode = 1;
    p.filterSelect = 5;
    EXPECT_EQ(kv::character(p), "Spectral / Sequence / Zap / Motion / Band-pass / Mono");
}

