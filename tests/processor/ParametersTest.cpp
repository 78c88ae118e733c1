/*
 * Checks the parameter table against what the host sees, what a user reads and types, and what the
 * sound engine's record receives. Most tests build a processor and go through its JUCE parameters,
 * moving between plain values and the host's 0 to 1 range. The conversion tests need no processor
 * and work on the value array directly. The order of kv::specs ties it together: position i is the
 * host's parameter i, the cached raw value i and entry i of the array. The record's fields follow
 * an order of their own, so the last test matches them by name.
 */
#include "KorvaneProcessor.h"
#include "support/ProcessorInternals.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace
{

// The value is in the parameter's own unit, or the choice index for a choice; the tests convert it
// to the 0 to 1 range themselves.
struct ExpectedText
{
    const char* id;
    float value;
    const char* text;
};

// The id has to be one from kv::specs, since the result is returned as a reference.
juce::RangedAudioParameter& param(KorvaneProcessor& p, const char* id)
{
    auto* result = p.parameters.getParameter(id);
    EXPECT_NE(result, nullptr) << id;
    return *result;
}

} // namespace

TEST(Parameters, HostSeesEightySixParametersInTableOrderWithTheirRangesAndDefaults)
{
    KorvaneProcessor processor;
    const auto& list = processor.getParameters();
    // Has to stop the test on a mismatch, because the loop below indexes both the host's list and
    // the table up to 85.
    ASSERT_EQ(list.size(), 86);
    for (int i = 0; i < 86; ++i)
    {
        // The host's list is matched by position, not by id, so moving a row in the table or in
        // the layout fails here even if every parameter still exists.
        const auto& paramSpec = kv::specs[static_cast<std::size_t>(i)];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(list[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), paramSpec.id);
        EXPECT_EQ(ranged->getName(100), paramSpec.name);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        const auto& range = ranged->getNormalisableRange();
        if (kv::isChoice(paramSpec))
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged);
            ASSERT_NE(choice, nullptr) << paramSpec.id;
            EXPECT_EQ(choice->choices.joinIntoString("|"), paramSpec.choices);
            // A choice runs over its indices, so four names give the range 0 to 3.
            EXPECT_EQ(range.start, 0.0f);
            EXPECT_EQ(range.end, static_cast<float>(kv::numChoices(paramSpec) - 1));
        }
        else
        {
            ASSERT_NE(dynamic_cast<juce::AudioParameterFloat*>(ranged), nullptr) << paramSpec.id;
            EXPECT_EQ(range.start, paramSpec.min) << paramSpec.id;
            EXPECT_EQ(range.end, paramSpec.max) << paramSpec.id;
            EXPECT_EQ(range.skew, paramSpec.skew) << paramSpec.id;
            // An interval of 0 means the range does not snap, so the host can set values between
            // the ones the text shows.
            EXPECT_EQ(range.interval, 0.0f) << paramSpec.id;
            EXPECT_FALSE(range.symmetricSkew);
        }
        // Compared with a tolerance because the default passes through the 0 to 1 range and its
        // skew, which can cost the last digits.
        EXPECT_NEAR(ranged->convertFrom0to1(ranged->getDefaultValue()), paramSpec.defaultValue, 1e-4f) << paramSpec.id;
        // Compares addresses, not values: entry i of the processor's cache must point at the very
        // atomic that JUCE updates for this parameter. Two swapped entries would fail even when
        // their values happen to agree.
        EXPECT_EQ(KorvaneProcessorInternals { processor }.rawValues()[static_cast<std::size_t>(i)], processor.parameters.getRawParameterValue(paramSpec.id));
    }
}

TEST(Parameters, DefaultValueOfEveryParameterReadsWithItsDecimalsOrChoiceName)
{
    KorvaneProcessor processor;
    for (const auto& paramSpec : kv::specs)
    {
        auto& p = param(processor, paramSpec.id);
        // The text is asked for with a normalised value, as a host does it, so a rounding slip in
        // the conversion would show up in the digits.
        const auto text = p.getText(p.convertTo0to1(paramSpec.defaultValue), 100);
        if (kv::isChoice(paramSpec))
        {
            // The names are stored as one string split at "|"; the empty last argument means that
            // no character counts as a quote.
            const auto choices = juce::StringArray::fromTokens(paramSpec.choices, "|", "");
            EXPECT_EQ(text, choices[static_cast<int>(paramSpec.defaultValue)]) << paramSpec.id;
        }
        else
        {
            EXPECT_EQ(text.toStdString(), kv::valueText(paramSpec.defaultValue, kv::textDecimals(paramSpec))) << paramSpec.id;
        }
    }
}

TEST(Parameters, ValueTextsRoundAsTheUserReadsThem)
{
    // Values on both sides of a rounding edge: 1799.4 reads 1799, 1799.6 reads 1800 and 25.5 reads
    // 26. The number of decimals belongs to the parameter, so 0.3 reads 0.300 for glide while 0.65
    // reads 0.65 for gain. Choices are given by index and read as their name.
    const ExpectedText cases[] = {
        { "cutoff", 1799.4f, "1799" },   { "cutoff", 1799.6f, "1800" },  { "cutoff", 1800.0f, "1800" },
        { "cutoff", 25.5f, "26" },       { "attack", 0.005f, "0.005" },  { "gain", 0.65f, "0.65" },
        { "delayMs", 375.0f, "375" },    { "fxHighCut", 20000.0f, "20000" }, { "glide", 0.3f, "0.300" },
        { "filterEnv", -5.0f, "-5.00" }, { "lfo1Pan", 0.0f, "0.00" },    { "release", 6.0f, "6.000" },
        { "arpRate", 2.0f, "1/16 T" },   { "lfoSync", 1.0f, "Host sync" }, { "lfo2Target", 4.0f, "Pan" },
        { "delaySync", 1.0f, "Host sync" }, { "arpPattern", 7.0f, "Night Circuit" },
    };
    KorvaneProcessor processor;
    for (const auto& c : cases)
    {
        auto& p = param(processor, c.id);
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 100), c.text) << c.id << " " << c.value;
    }
}

TEST(Parameters, ConversionsFollowTheRecordRules)
{
    const kv::Params defaults;
    const auto values = kv::valuesFromParams(defaults);
    // The record's own initial values and the table's defaults are kept in two places; this holds
    // them equal, so a default has to be changed in both.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        EXPECT_EQ(values[i], kv::specs[i].defaultValue) << kv::specs[i].id;

    // The array is in table order and the fields are not, so a value must not be copied across by
    // position. Unison and octaves are also translated: choice 1 becomes 3 voices and choice 2
    // becomes 3 octaves.
    auto v = values;
    v[20] = 1.0f; // unison Triple
    v[25] = 2.0f; // arpOctaves "3"
    v[29] = 7.5f; // lfo2Rate lands in field 28
    v[28] = 3.0f; // lfoTarget lands in field 35
    const auto p = kv::paramsFromValues(v);
    EXPECT_EQ(p.unisonVoices, 3);
    EXPECT_EQ(p.arpOctaveCount, 3);
    EXPECT_EQ(p.lfo2Rate, 7.5f);
    EXPECT_EQ(p.lfoTarget, 3);
    // Truncation comes before the translation: 0.5 becomes choice 0, which is one voice.
    v[20] = 0.5f;
    EXPECT_EQ(kv::paramsFromValues(v).unisonVoices, 1);
    v[19] = 2.9f; // choice values truncate toward zero
    EXPECT_EQ(kv::paramsFromValues(v).osc2, 2);

    // Any values whole on choice parameters survive the round trip.
    kv::ParamValues mixed {};
    // Choices take their last index and the others a point 37 % into their range, for cutoff 25 +
    // 17975 * 0.37 = 6675.75. The comparison below can be exact because plain values are carried
    // over without arithmetic; a choice with a fraction would be truncated and fail.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        const auto& s = kv::specs[i];
        mixed[i] = kv::isChoice(s) ? static_cast<float>(kv::numChoices(s) - 1)
                                   : s.min + (s.max - s.min) * 0.37f;
    }
    EXPECT_EQ(kv::valuesFromParams(kv::paramsFromValues(mixed)), mixed);
}

// A typed text through the parameter's own text-to-value, the path a host's text entry takes: one
// table for every kind of text, each starting from a value that a wrong reading would move.
TEST(Parameters, TypedTextsReadUnitsClampAndLeaveTheValueOnASlip)
{
    // A row whose expected value equals its start means that the text must be refused. Rows that
    // are accepted therefore need an expected value different from their start.
    struct Case
    {
        const char* id;
        float start;
        const char* text;
        float expected;
    };
    // The same unit is scaled to what the parameter is stored in: "250 ms" is 0.25 for attack,
    // which is in seconds, and "0.5 s" is 500 for delayMs. The bounds seen in the clamping rows
    // are 25 and 18000 for cutoff and 4 for attack.
    const Case cases[] = {
        // A slip leaves the value exactly as it was.
        { "cutoff", 777.0f, "abc", 777.0f },
        { "cutoff", 777.0f, "", 777.0f },
        { "cutoff", 777.0f, "   ", 777.0f },
        { "cutoff", 777.0f, "2 ms", 777.0f }, // not a unit cutoff is measured in
        { "cutoff", 777.0f, "2k2", 777.0f },
        { "cutoff", 777.0f, "nan", 777.0f },
        { "cutoff", 777.0f, "inf", 777.0f },
        { "attack", 0.2f, "0.25 Hz", 0.2f },
        { "sustain", 0.3f, "50 percent", 0.3f },
        { "filterEnv", 1.0f, "50%", 1.0f }, // a bipolar range is no amount
        // Units the parameter is measured in.
        { "cutoff", 777.0f, "2k", 2000.0f },
        { "cutoff", 777.0f, "2 kHz", 2000.0f },
        { "cutoff", 777.0f, "2KHZ", 2000.0f },
        { "cutoff", 777.0f, "2000 Hz", 2000.0f },
        { "cutoff", 777.0f, " 1500 ", 1500.0f },
        { "fxHighCut", 20000.0f, "4.5k", 4500.0f },
        { "attack", 0.2f, "250 ms", 0.25f },
        { "attack", 0.2f, "0.25 s", 0.25f },
        { "release", 0.2f, "1.5", 1.5f },
        { "delayMs", 375.0f, "0.5 s", 500.0f },
        { "delayMs", 375.0f, "250ms", 250.0f },
        { "sustain", 0.3f, "75%", 0.75f },
        { "resonance", 0.3f, "40 %", 0.4f },
        { "sustain", 0.3f, "0.6", 0.6f },
        { "filterEnv", 1.0f, "-2.5", -2.5f },
        // A leading "+" is the number's sign, once and right before the digits.
        { "filterEnv", 1.0f, "+2.5", 2.5f },
        { "cutoff", 777.0f, "+1500", 1500.0f },
        { "cutoff", 777.0f, "+2k", 2000.0f },
        { "attack", 0.2f, "+.5 s", 0.5f },
        { "filterEnv", 1.0f, "+-2", 1.0f },
        { "filterEnv", 1.0f, "++2", 1.0f },
        { "filterEnv", 1.0f, "+ 2", 1.0f },
        { "filterEnv", 1.0f, "+", 1.0f },
        // Out of range clamps.
        { "cutoff", 777.0f, "99k", 18000.0f },
        { "cutoff", 777.0f, "-5", 25.0f },
        { "sustain", 0.3f, "150%", 1.0f },
        { "attack", 0.2f, "1e3", 4.0f },
    };
    KorvaneProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " \"" + c.text + "\"");
        auto& p = param(processor, c.id);
        p.setValueNotifyingHost(p.convertTo0to1(c.start));
        // Read back instead of taken from the table, because the trip through the 0 to 1 range may
        // already have moved the last digits. Refused texts are compared with this value exactly.
        const float start = p.convertFrom0to1(p.getValue());
        // The conversion returns a normalised value in every case, so for a refused text it has to
        // return the parameter's present one; setting that must change nothing.
        p.setValueNotifyingHost(p.getValueForText(c.text));
        const float now = p.convertFrom0to1(p.getValue());
        if (c.expected == c.start)
            EXPECT_EQ(now, start); // exactly as it was, not a near value
        else
            EXPECT_NEAR(now, c.expected, 1e-3f * std::max(1.0f, std::abs(c.expected)));
    }
}

TEST(Parameters, TypedChoiceReadsItsNameOrIndexAndOtherwiseKeepsTheChoice)
{
    KorvaneProcessor processor;
    auto& p = param(processor, "arpRate"); // 1/8|1/16|1/16 T|1/32, default 2
    // A whole number is an index counted from 0 and is clamped, so "9" gives 3, the last choice.
    // "1.5" is neither a name nor a whole index and leaves choice 2 in place.
    const struct
    {
        const char* text;
        int expected;
    } cases[] = { { "1/32", 3 }, { "1/16 t", 2 }, { "0", 0 }, { "9", 3 }, { "abc", 2 }, { "", 2 }, { "1.5", 2 },
                  { "+1", 1 }, { "+-1", 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Goes back to choice 2 before each row, so that a refused text is measured against a
        // known choice and not against the previous row's result.
        p.setValueNotifyingHost(p.convertTo0to1(2.0f));
        p.setValueNotifyingHost(p.getValueForText(c.text));
        EXPECT_EQ(static_cast<int>(p.convertFrom0to1(p.getValue())), c.expected);
    }
}

// Every parameter drives the record's field of its own name (unison and arpOctaves, converted, are
// checked above): each row given its own value, each field must hold its parameter's, so rows that
// trade fields fail even though the round trip survives them.
TEST(Parameters, EachParameterReachesTheFieldOfItsName)
{
// Builds the id text and the member pointer from one word, so the two cannot disagree within a
// row.
#define KV_FIELD(name) std::pair { #name, &kv::Params::name }
    const std::pair<const char*, float kv::Params::*> floats[] = {
        KV_FIELD(morph), KV_FIELD(mix), KV_FIELD(detune), KV_FIELD(sub), KV_FIELD(noise), KV_FIELD(cutoff),
        KV_FIELD(resonance), KV_FIELD(filterEnv), KV_FIELD(attack), KV_FIELD(decay), KV_FIELD(sustain),
        KV_FIELD(release), KV_FIELD(lfoRate), KV_FIELD(lfoDepth), KV_FIELD(drive), KV_FIELD(delay), KV_FIELD(space),
        KV_FIELD(gain), KV_FIELD(arpGate), KV_FIELD(pitchEnv), KV_FIELD(pitchDecay), KV_FIELD(lfo2Rate),
        KV_FIELD(lfo2Depth), KV_FIELD(glide), KV_FIELD(accent), KV_FIELD(comb), KV_FIELD(chorus),
        KV_FIELD(delayFeedback), KV_FIELD(stereoWidth), KV_FIELD(macroTone), KV_FIELD(macroMotion),
        KV_FIELD(macroSpace), KV_FIELD(macroBite), KV_FIELD(wavePosition), KV_FIELD(filterAttack),
        KV_FIELD(filterDecay), KV_FIELD(filterSustain), KV_FIELD(filterRelease), KV_FIELD(delayMs),
        KV_FIELD(delayDamp), KV_FIELD(chorusRate), KV_FIELD(chorusDepth), KV_FIELD(roomDecay), KV_FIELD(roomDamp),
        KV_FIELD(roomSize), KV_FIELD(phaserMix), KV_FIELD(phaserRate), KV_FIELD(phaserDepth), KV_FIELD(fxLowCut),
        KV_FIELD(fxHighCut), KV_FIELD(lfo1Filter), KV_FIELD(lfo1Pitch), KV_FIELD(lfo1Morph), KV_FIELD(lfo1Amp),
        KV_FIELD(lfo1Pan), KV_FIELD(lfo1FM), KV_FIELD(lfo2Filter), KV_FIELD(lfo2Pitch), KV_FIELD(lfo2Morph),
        KV_FIELD(lfo2Amp), KV_FIELD(lfo2Pan), KV_FIELD(lfo2FM),
    };
    // A separate table because a pointer to an int32_t member has another type than a pointer to a
    // float member.
    const std::pair<const char*, int32_t kv::Params::*> choices[] = {
        KV_FIELD(osc2), KV_FIELD(lfoShape), KV_FIELD(lfoSync), KV_FIELD(arp), KV_FIELD(arpRate), KV_FIELD(lfoTarget),
        KV_FIELD(lfo2Target), KV_FIELD(arpPattern), KV_FIELD(filterMode), KV_FIELD(lfo2Shape),
        KV_FIELD(sequenceMode), KV_FIELD(filterSelect), KV_FIELD(lfo2Sync), KV_FIELD(lfo2SyncRate),
        KV_FIELD(waveBank), KV_FIELD(waveSet), KV_FIELD(filterEnvMode), KV_FIELD(arpLatch), KV_FIELD(driveMode),
        KV_FIELD(delaySync), KV_FIELD(delayDivision), KV_FIELD(roomMode),
    };
#undef KV_FIELD
    // The 2 stands for unison and arpOctaves: 62 + 22 + 2 = 86. A parameter added to the table
    // without a row here fails at this point.
    ASSERT_EQ(std::size(floats) + std::size(choices) + 2, kv::specs.size());

    kv::ParamValues values {};
    // Starts at 1, so no row carries 0 and each value names its row: lfo2Rate in row 29 must
    // arrive as 30. Many of these values lie outside their parameter's range, so the test relies
    // on the conversion not clamping.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i + 1);
    const auto p = kv::paramsFromValues(values);
    for (const auto& [id, field] : floats)
    {
        // A negative index means the name is not in the table; the expected value on the next line
        // would then have no meaning.
        ASSERT_GE(kv::paramIndex(id), 0) << id;
        EXPECT_EQ(p.*field, static_cast<float>(kv::paramIndex(id) + 1)) << id;
    }
    for (const auto& [id, field] : choices)
    {
        ASSERT_GE(kv::paramIndex(id), 0) << id;
        // Whole numbers pass the truncation unchanged, so osc2 in row 19 must hold exactly 20.
        EXPECT_EQ(p.*field, kv::paramIndex(id) + 1) << id;
    }
}
