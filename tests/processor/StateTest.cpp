/*
 * Checks that a processor's state survives saving and loading, that refused input leaves the
 * processor as it was, and that a host hears about value changes. Most tests save a state from the
 * fixture's processor, unwrap it to XML, edit it, wrap it again and offer it to a processor. A
 * Snapshot taken before is then compared with the processor afterwards. The fixture clears the
 * pending reset flag as its last step, so a test that later finds it set knows its own action did
 * that. The patch file tests build on the same fixture and add a temporary folder.
 */
#include "KorvaneProcessor.h"
#include "support/ProcessorInternals.h"
#include "melody/MelodyGenerator.h"
#include "presets/FactoryBank.h"
#include "support/OrdinaryUser.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <unistd.h>

namespace
{
juce::MemoryBlock saveState(KorvaneProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

// Gives null when the header doesn't match or the text doesn't parse. Most callers dereference the
// result at once, which relies on the data coming straight from saveState.
std::unique_ptr<juce::XmlElement> unwrap(const juce::MemoryBlock& data)
{
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
}

// Writes a fresh header with the right length, so an edited document that is refused is refused
// for its content and not for its wrapping.
juce::MemoryBlock wrap(const juce::XmlElement& xml)
{
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary(xml, data);
    return data;
}

// Whatever a processor accepts, the state it then saves loads again and gives the same state.
bool restore(KorvaneProcessor& p, const juce::MemoryBlock& data)
{
    if (!p.restorePatch(data.getData(), static_cast<int>(data.getSize())))
        return false;
    // Saved from p and not copied from data: an older or hand-edited document may differ from what
    // the processor writes, but its own output must be stable.
    const auto saved = saveState(p);
    KorvaneProcessor again;
    // A mismatch here fails the test without changing the return value, which only says whether p
    // accepted the data.
    EXPECT_TRUE(again.restorePatch(saved.getData(), static_cast<int>(saved.getSize())));
    EXPECT_EQ(saveState(again), saved);
    return true;
}

// Melodies are compared as text, so two count as equal when melodyTree writes the same thing for
// both.
juce::String melodyText(const kv::Melody& m) { return kv::melodyTree(m).toXmlString(); }

// Takes the value in the parameter's own units and sends it normalised, as a host would. What the
// parameter then holds has been through that conversion and back.
void setValue(KorvaneProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    // A fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_NE(param, nullptr) << id;
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// Has to give the same melody on every call, because tests call it again to get the expected text.
// The fixed seed and the edits made after generateSteps serve that.
kv::Melody customMelody()
{
    kv::Melody m;
    m.key = 9;
    m.scale = 3;
    m.length = 16;
    m.tempo = 138;
    m.seed = 4242;
    kv::generateSteps(m);
    m.steps[40].degree = 5;
    m.steps[3].locked = true;
    return m;
}

// Everything a rejected document must leave alone.
struct Snapshot
{
    // Leaves out the pending reset flag, so tests that care about it read it themselves.
    explicit Snapshot(KorvaneProcessor& p)
        : values(p.currentValues()), program(p.getCurrentProgram()), melody(melodyText(p.getMelody()))
    {
    }
    kv::ParamValues values;
    int program;
    juce::String melody;
};

// Also used to compare two processors, with the snapshot taken from one and p being the other.
// Values must match exactly, with no tolerance.
void expectUnchanged(KorvaneProcessor& p, const Snapshot& before, const std::string& what)
{
    // Values and kv::specs share one index order, which lets a failure name the parameter.
    const Snapshot now(p);
    for (std::size_t i = 0; i < now.values.size(); ++i)
        EXPECT_EQ(now.values[i], before.values[i]) << what << ": " << kv::specs[i].id;
    EXPECT_EQ(now.program, before.program) << what;
    EXPECT_EQ(now.melody, before.melody) << what;
}

// Returns the first match, still owned by root, or null if there is none. The edits below
// dereference it unchecked, so they must name an id that is present.
juce::XmlElement* childFor(juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

// A document of an older version: the first n parameters in table order, taken from a saved state.
std::unique_ptr<juce::XmlElement> olderDocument(const juce::XmlElement& saved, int n, const char* version)
{
    // Carries no melodyXml attribute, so restoring such a document also has to supply a melody.
    auto doc = std::make_unique<juce::XmlElement>("KORVANE");
    if (version != nullptr)
        doc->setAttribute("schemaVersion", version);
    // Not zero, because zero is what a missing program number restores to and a lost attribute
    // would go unnoticed.
    doc->setAttribute("program", 12);
    for (int i = 0; i < n; ++i)
    {
        const auto* id = kv::specs[static_cast<std::size_t>(i)].id;
        // The outer loop fixes the order as that of the table, whatever order the saved state
        // uses. Children are copied because the new document takes ownership of what it is given.
        for (auto* child : saved.getChildIterator())
            if (child->getStringAttribute("id") == id)
                doc->addChildElement(new juce::XmlElement(*child));
    }
    return doc;
}

// A processor away from every default: program 37 with some values moved, and its own melody.
class StateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program comes first because selecting one loads all its values and would overwrite
        // the two set below.
        p.setCurrentProgram(37);
        setValue(p, "cutoff", 3333.0f);
        setValue(p, "osc2", 2.0f);
        ASSERT_TRUE(p.setMelody(customMelody()));
        // Selecting a program requests a reset, so the flag is cleared after everything else in
        // the setup.
        KorvaneProcessorInternals { p }.resetPending().store(false);
    }

    KorvaneProcessor p;
};
} // namespace

TEST_F(StateTest, SavedStateCarriesProgramVersionMelodyAndEveryParameter)
{
    const auto xml = unwrap(saveState(p));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("KORVANE"));
    EXPECT_EQ(xml->getIntAttribute("program", -1), 37);
    EXPECT_EQ(xml->getStringAttribute("schemaVersion"), "5");
    EXPECT_EQ(xml->getStringAttribute("melodyXml"), melodyText(customMelody()));
    // Together with the loop below, the exact count rules out extra or repeated children as well
    // as absent ones.
    EXPECT_EQ(xml->getNumChildElements(), kv::numParams);
    for (const auto& paramSpec : kv::specs)
    {
        const auto* child = childFor(*xml, paramSpec.id);
        ASSERT_NE(child, nullptr) << paramSpec.id;
        EXPECT_TRUE(child->hasTagName("PARAM"));
    }
    // An exact comparison: 3333 has to survive the trip through the normalised range and be
    // written without losing digits.
    EXPECT_EQ(childFor(*xml, "cutoff")->getDoubleAttribute("value"), 3333.0);
}

TEST_F(StateTest, RoundTripRestoresIdenticalValuesProgramAndMelody)
{
    // Arbitrary values everywhere, including the ends of every range.
    std::mt19937 rng(7);
    // Indices 0, 7 and 14 go to the top of their range, 11 and 22 to the bottom, and the others
    // get a random position. Index 77 would go to the top, as the test for 7 comes first. The
    // generator's seed is fixed, so a failure can be repeated.
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
    {
        const auto& paramSpec = kv::specs[i];
        auto* param = p.parameters.getParameter(paramSpec.id);
        const float normalised = i % 7 == 0 ? 1.0f : i % 11 == 0 ? 0.0f : std::uniform_real_distribution<float>(0, 1)(rng);
        param->setValueNotifyingHost(normalised);
    }
    // Stored directly, because setCurrentProgram(201) would replace the values just set with those
    // of the program.
    KorvaneProcessorInternals { p }.currentProgram().store(201);
    const Snapshot saved(p);
    const auto data = saveState(p);

    KorvaneProcessor other;
    ASSERT_TRUE(restore(other, data));
    expectUnchanged(other, saved, "restored");
    EXPECT_TRUE(KorvaneProcessorInternals { other }.resetPending().load());

    // Saving the restored processor writes the same values again.
    KorvaneProcessor third;
    ASSERT_TRUE(restore(third, saveState(other)));
    expectUnchanged(third, saved, "restored twice");
}

TEST_F(StateTest, ValuesAtTheEndsOfTheirRangesRestore)
{
    // Neither 0.95 nor 0.7 has an exact float form, which makes these limits sensitive to how the
    // range check rounds.
    setValue(p, "resonance", 0.95f);
    setValue(p, "delayFeedback", 0.7f);
    setValue(p, "cutoff", 18000.0f);
    setValue(p, "filterEnv", -5.0f);
    const Snapshot saved(p);
    KorvaneProcessor other;
    ASSERT_TRUE(restore(other, saveState(p)));
    expectUnchanged(other, saved, "ends of ranges");

    // Also as a person would write them.
    auto xml = unwrap(saveState(p));
    // Read as a double, "0.95" is slightly more than the float 0.95f, which is about 0.949999988.
    // A check of the double against the widened float limit would refuse it, yet it must load and
    // give exactly 0.95f. The third value checks that exponent notation is read, 1.8e4 being
    // 18000.
    childFor(*xml, "resonance")->setAttribute("value", "0.95");
    childFor(*xml, "delayFeedback")->setAttribute("value", "0.7");
    childFor(*xml, "cutoff")->setAttribute("value", "1.8e4");
    ASSERT_TRUE(restore(other, wrap(*xml)));
    EXPECT_EQ(other.parameters.getRawParameterValue("resonance")->load(), 0.95f);
    EXPECT_EQ(other.parameters.getRawParameterValue("delayFeedback")->load(), 0.7f);
}

TEST_F(StateTest, RestoreStopsTheMelodyLabAndRequestsAReset)
{
    const auto data = saveState(p);
    // Puts the lab in the middle of playing, at step 5, without running any audio.
    KorvaneProcessorInternals { p }.melodyPlaying().store(true);
    KorvaneProcessorInternals { p }.playingStep().store(5);
    const int versionBefore = KorvaneProcessorInternals { p }.melodyVersion().load();
    ASSERT_TRUE(restore(p, data));
    EXPECT_FALSE(p.melodyIsPlaying());
    // -1 stands for no step playing.
    EXPECT_EQ(p.melodyStepPlaying(), -1);
    EXPECT_TRUE(KorvaneProcessorInternals { p }.resetPending().load());
    // Exactly one more: restore() loads p once, and its second load goes to a separate processor.
    EXPECT_EQ(KorvaneProcessorInternals { p }.melodyVersion().load(), versionBefore + 1);
}

TEST_F(StateTest, DocumentWithoutMelodyRestoresTheDefaultMelody)
{
    auto xml = unwrap(saveState(p));
    xml->removeAttribute("melodyXml");
    ASSERT_TRUE(restore(p, wrap(*xml)));
    // The fixture gave p a different melody, so finding the default here shows the restore
    // replaced it and did not just leave it alone.
    EXPECT_EQ(melodyText(p.getMelody()), melodyText(kv::defaultMelody()));
    EXPECT_EQ(p.parameters.getRawParameterValue("cutoff")->load(), 3333.0f);
}

TEST_F(StateTest, ProgramNumberIsTakenAsItIsClampedOrZero)
{
    // The last program is 239, so 240 is clamped to it. The twenty-digit number doesn't fit in 64
    // bits and must still clamp to 239, not wrap round to something else. Negative numbers, empty
    // text and words give 0. None of these makes the document invalid.
    const std::vector<std::pair<juce::String, int>> cases {
        { "12", 12 }, { "239", 239 }, { "240", 239 }, { "99999999999999999999", 239 }, { "-3", 0 }, { "", 0 },
        { "abc", 0 },
    };
    for (const auto& [text, expected] : cases)
    {
        auto xml = unwrap(saveState(p));
        xml->setAttribute("program", text);
        ASSERT_TRUE(restore(p, wrap(*xml))) << text;
        EXPECT_EQ(p.getCurrentProgram(), expected) << text;
    }
    auto xml = unwrap(saveState(p));
    xml->removeAttribute("program");
    ASSERT_TRUE(restore(p, wrap(*xml)));
    EXPECT_EQ(p.getCurrentProgram(), 0);
}

TEST_F(StateTest, OlderVersionsAreUpgradedWithLaterParametersAtTheirDefaults)
{
    struct Version
    {
        int params;
        const char* schemaVersion;
    };
    // Pairs a parameter count with its version mark; the oldest layout has no mark at all. The
    // test relies on later versions having only appended to the table, so that the first n entries
    // are an older version's whole list.
    const Version versions[] { { 26, nullptr }, { 41, "2" }, { 45, "3" }, { 51, "4" } };

    // Old documents from a processor with every value moved away from its default.
    KorvaneProcessor source;
    for (std::size_t i = 0; i < kv::specs.size(); ++i)
        source.parameters.getParameter(kv::specs[i].id)->setValueNotifyingHost(i % 2 == 0 ? 1.0f : 0.0f);
    const auto full = unwrap(saveState(source));
    const auto sourceValues = source.currentValues();
    // Defaults as a parameter holds them: through its normalised value, like any value a host sets.
    KorvaneProcessor reference;
    for (const auto& paramSpec : kv::specs)
        setValue(reference, paramSpec.id, paramSpec.defaultValue);
    const auto defaults = reference.currentValues();

    for (const auto& v : versions)
    {
        KorvaneProcessor target;
        // Every value starts at the middle of its range, so a later parameter reaches its default
        // only if the restore sets it, not by having been left alone.
        for (const auto& paramSpec : kv::specs)
            target.parameters.getParameter(paramSpec.id)->setValueNotifyingHost(0.5f);
        ASSERT_TRUE(restore(target, wrap(*olderDocument(*full, v.params, v.schemaVersion)))) << v.params;

        const auto values = target.currentValues();
        for (int i = 0; i < kv::numParams; ++i)
        {
            const auto& paramSpec = kv::specs[static_cast<std::size_t>(i)];
            const auto value = values[static_cast<std::size_t>(i)];
            // With 41 parameters, for example, indices 0 to 40 must match the source and index 41
            // onwards the defaults.
            if (i < v.params)
                EXPECT_EQ(value, sourceValues[static_cast<std::size_t>(i)]) << "version " << v.params << " " << paramSpec.id;
            else
                EXPECT_EQ(value, defaults[static_cast<std::size_t>(i)]) << "version " << v.params << " " << paramSpec.id;
        }
        EXPECT_EQ(target.getCurrentProgram(), 12);
        EXPECT_EQ(melodyText(target.getMelody()), melodyText(kv::defaultMelody()));

        // Saving writes the current layout, whatever version was loaded.
        const auto resaved = unwrap(saveState(target));
        EXPECT_EQ(resaved->getStringAttribute("schemaVersion"), "5") << v.params;
        EXPECT_EQ(resaved->getNumChildElements(), kv::numParams) << v.params;
    }
}

TEST_F(StateTest, RejectedDocumentsChangeNothing)
{
    const auto saved = unwrap(saveState(p));
    using Edit = std::function<void(juce::XmlElement&)>;
    const auto valueOf = [](const char* id, const char* text) {
        // Keeps the two pointers and not the text, so the strings must live at least as long as
        // the list of documents.
        return Edit([id, text](juce::XmlElement& x) { childFor(x, id)->setAttribute("value", text); });
    };
    static const std::string manyNines(5000, '9');
    // The spaces alone exceed the limit of 32768. White space after the root element is harmless
    // in XML, so length is the only thing wrong with this melody.
    const auto longMelody = melodyText(customMelody()) + juce::String::repeatedString(" ", 32769);
    // Well-formed XML that differs from an accepted melody only in its version, so the refusal has
    // to come from reading the melody and not from parsing it.
    const auto wrongVersionMelody = [] {
        auto tree = kv::melodyTree(customMelody());
        tree.setProperty("version", 2, nullptr);
        return tree.toXmlString();
    }();
    // The returned edit runs after this call has ended, so it holds its arguments by value. Only
    // the saved document is held by reference, and that outlives the list.
    const auto older = [&saved](int n, const char* version, const Edit& edit) {
        return Edit([&saved, n, version, edit](juce::XmlElement& x) {
            // Discards the full document it was handed and puts the older one in its place.
            x = *olderDocument(*saved, n, version);
            // Passing nullptr makes an empty function, and calling one would throw.
            if (edit)
                edit(x);
        });
    };

    // Resonance 0.951 is refused here while 0.95 loads in the test above, so any allowance for
    // rounding must stay below 0.001. The version cases pair a mark with a parameter count that
    // belongs to another version: 45 parameters go with mark 3, so marking them 2 is refused. The
    // mark and the set of parameters must agree exactly.
    const std::vector<std::pair<std::string, Edit>> documents {
        { "wrong root", [](juce::XmlElement& x) { x.setTagName("KORVANX"); } },
        { "melody over 32768 characters", [&](juce::XmlElement& x) { x.setAttribute("melodyXml", longMelody); } },
        { "melody not XML", [](juce::XmlElement& x) { x.setAttribute("melodyXml", "<MELODY version=\"1\""); } },
        { "melody refused", [&](juce::XmlElement& x) { x.setAttribute("melodyXml", wrongVersionMelody); } },
        { "melody the parser would hang on", [](juce::XmlElement& x) { x.setAttribute("melodyXml", "<MELODY><?x?>text</MELODY>"); } },
        { "child not PARAM", [](juce::XmlElement& x) { childFor(x, "mix")->setTagName("PARAMETER"); } },
        { "missing value", [](juce::XmlElement& x) { childFor(x, "mix")->removeAttribute("value"); } },
        { "missing id", [](juce::XmlElement& x) { childFor(x, "mix")->removeAttribute("id"); } },
        { "unknown id", [](juce::XmlElement& x) { childFor(x, "mix")->setAttribute("id", "Mix"); } },
        { "repeated id", [](juce::XmlElement& x) { childFor(x, "detune")->setAttribute("id", "mix"); } },
        { "not finite", valueOf("mix", "1e999") },
        { "an exponent past any integer", valueOf("mix", "1e99999999999999999999") },
        { "thousands of digits", valueOf("cutoff", manyNines.c_str()) },
        { "nan", valueOf("mix", "nan") },
        { "not a number", valueOf("mix", "abc") },
        { "empty value", valueOf("mix", "") },
        { "trailing junk", valueOf("mix", "0.5x") },
        { "above range", valueOf("cutoff", "20000") },
        { "below range", valueOf("attack", "0.0009") },
        { "just above resonance", valueOf("resonance", "0.951") },
        { "fractional choice", valueOf("osc2", "1.5") },
        { "choice past its list", valueOf("osc2", "4") },
        { "negative choice", valueOf("osc2", "-1") },
        { "version 5 marked 4", [](juce::XmlElement& x) { x.setAttribute("schemaVersion", "4"); } },
        { "version 5 unmarked", [](juce::XmlElement& x) { x.removeAttribute("schemaVersion"); } },
        { "version as a decimal", [](juce::XmlElement& x) { x.setAttribute("schemaVersion", "5.0"); } },
        { "one child missing", [](juce::XmlElement& x) { x.removeChildElement(childFor(x, "lfo2FM"), true); } },
        { "deeply nested", [](juce::XmlElement& x) {
              // Each new element becomes the parent of the next, giving a chain 50 deep inside one
              // PARAM. The root's child count and the ids and values stay correct, so only the
              // nesting can cause the refusal.
              auto* parent = childFor(x, "mix");
              for (int depth = 0; depth < 50; ++depth)
                  parent = parent->createNewChildElement("a");
          } },
        { "version 1 marked", older(26, "1", nullptr) },
        { "version 2 unmarked", older(41, nullptr, nullptr) },
        { "version 3 marked 2", older(45, "2", nullptr) },
        { "version 2 with a later parameter instead of one of its own", older(41, "2", [](juce::XmlElement& x) {
              // The count is still 41 and all the ids are known, so checking those two things
              // would not catch it. The ids must be the very ones that version had.
              childFor(x, "sequenceMode")->setAttribute("id", "filterSelect");
          }) },
        { "version 4 with a bad value", older(51, "4", [](juce::XmlElement& x) {
              // The layout is right for version 4, so this shows that values are checked in older
              // documents too.
              childFor(x, "waveBank")->setAttribute("value", "0.5");
          }) },
    };

    for (const auto& [what, edit] : documents)
    {
        // Each case edits its own copy, so no damage carries over to the next.
        auto doc = std::make_unique<juce::XmlElement>(*saved);
        edit(*doc);
        const Snapshot before(p);
        const auto data = wrap(*doc);
        // Calls restorePatch directly, and not restore(), because the result also carries the
        // reason for the refusal.
        const auto restored = p.restorePatch(data.getData(), static_cast<int>(data.getSize()));
        EXPECT_FALSE(restored) << what;
        const juce::String why = restored.why();
        EXPECT_TRUE(why.isNotEmpty()) << what;
        expectUnchanged(p, before, what);
        // Nothing clears the flag between cases, so if one document were accepted, the cases after
        // it would fail here as well.
        EXPECT_FALSE(KorvaneProcessorInternals { p }.resetPending().load()) << what;
        if (what == "above range")
        {
            // The reason has to name both the parameter and the offending value.
            EXPECT_TRUE(why.contains("cutoff") && why.contains("20000")) << why;
        }
    }
}

TEST_F(StateTest, DataThatIsNotWrappedXmlIsRejected)
{
    const auto good = saveState(p);
    const auto text = unwrap(good)->toString();
    std::vector<std::pair<std::string, juce::MemoryBlock>> inputs;
    inputs.emplace_back("empty", juce::MemoryBlock());
    inputs.emplace_back("bare XML text", juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()));
    // The first 8 bytes are the magic number and the text length, with no text after them.
    inputs.emplace_back("header only", juce::MemoryBlock(good.getData(), 8));
    // The header now promises more text than the block holds.
    inputs.emplace_back("cut in half", juce::MemoryBlock(good.getData(), good.getSize() / 2));
    juce::MemoryBlock badMagic(good);
    static_cast<char*>(badMagic.getData())[0] ^= 0x5a;
    inputs.emplace_back("wrong magic", badMagic);
    juce::MemoryBlock badUtf8(good);
    // Byte 20 lies past the 8-byte header, inside the text, and 0xff never occurs in valid UTF-8.
    static_cast<unsigned char*>(badUtf8.getData())[20] = 0xff;
    inputs.emplace_back("invalid UTF-8", badUtf8);
    // Wrapped the framework's way, but text no writer of ours produces.
    const auto wrapText = [](const juce::String& doc) {
        juce::MemoryBlock data;
        juce::MemoryOutputStream out(data, false);
        out.writeInt(0x21324356);
        out.writeInt(static_cast<int>(doc.getNumBytesAsUTF8()));
        out << doc;
        out.writeByte(0);
        // Trims the block to the bytes written. The stream may have grown it further, and its
        // destructor would run too late for the returned copy.
        out.flush();
        return data;
    };
    // The entity is defined as a reference to itself, so expanding it would never end.
    inputs.emplace_back("document type", wrapText("<!DOCTYPE KORVANE [<!ENTITY a \"&a;\">]><KORVANE program=\"&a;\"/>"));
    // The framework's parser never returns from this one.
    inputs.emplace_back("instruction inside an element", wrapText("<KORVANE><?x?>text</KORVANE>"));

    for (const auto& [what, data] : inputs)
    {
        const Snapshot before(p);
        EXPECT_FALSE(restore(p, data)) << what;
        expectUnchanged(p, before, what);
    }
    // A null pointer with a positive size and a real pointer with a negative size must both be
    // refused.
    EXPECT_FALSE(p.restorePatch(nullptr, 100));
    EXPECT_FALSE(p.restorePatch(good.getData(), -1));
    // The same data loads when left whole, so the refusals above were due to the damage.
    EXPECT_TRUE(restore(p, good));
}

TEST_F(StateTest, HostStateRestoreIgnoresBadDataAndAppliesGoodData)
{
    KorvaneProcessor other;
    const auto good = saveState(p);
    const Snapshot before(other);
    // This call returns nothing, so a refusal can only be seen from the processor staying as it
    // was.
    other.setStateInformation("garbage", 7);
    expectUnchanged(other, before, "garbage");
    other.setStateInformation(good.getData(), static_cast<int>(good.getSize()));
    expectUnchanged(other, Snapshot(p), "host state");
}

TEST(Programs, SelectingAProgramLoadsItsValuesAsHostGestures)
{
    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ends; }
        int changes = 0, begins = 0, ends = 0;
    };

    KorvaneProcessor p;
    EXPECT_EQ(p.getCurrentProgram(), 0);
    GestureCounter counter;
    // Added after construction, so only the selection below is counted.
    p.addListener(&counter);
    KorvaneProcessorInternals { p }.resetPending().store(false);
    p.setCurrentProgram(239);
    // The counter is destroyed before p, so it must not stay registered.
    p.removeListener(&counter);

    // One gesture for each parameter in the table, whether or not the two programs differ in it.
    EXPECT_EQ(counter.begins, kv::numParams);
    EXPECT_EQ(counter.ends, kv::numParams);
    EXPECT_EQ(p.getCurrentProgram(), 239);
    EXPECT_TRUE(KorvaneProcessorInternals { p }.resetPending().load());
    const auto expected = kv::valuesFromParams(kv::presets()[239].params);
    const auto values = p.currentValues();
    // Allows for the trip through the normalised value. The tolerance grows with the value:
    // 0.000001 for anything up to 1, but 0.018 for 18000.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 1e-6f * std::max(1.0f, std::abs(expected[i]))) << kv::specs[i].id;
}

namespace
{
// What an LV2 wrapper hears, as the normalised value each parameter last reported.
struct ValueRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { values[index] = value; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::map<int, float> values;
};

void expectEveryCurrentValue(KorvaneProcessor& p, const ValueRecorder& heard, const char* when)
{
    // Checked first because at() below throws for an index that was never reported.
    ASSERT_EQ(heard.values.size(), static_cast<std::size_t>(kv::numParams)) << when;
    for (auto* param : p.getParameters())
        EXPECT_EQ(heard.values.at(param->getParameterIndex()), param->getValue()) << when << " " << param->getName(64);
}
} // namespace

TEST(Programs, AnLv2HostIsToldEveryValueAfterActivationAndStateRestore)
{
    auto p = kvtest::Harness::create(juce::AudioProcessor::wrapperType_LV2);
    ValueRecorder heard;
    p->addListener(&heard); // as the wrapper does, after the instance has loaded program 0
    p->prepareToPlay(48000.0, 512);
    // The announcement is an asynchronous update, and no message loop runs here, so the test has
    // it delivered by hand.
    p->handleUpdateNowIfNeeded();
    expectEveryCurrentValue(*p, heard, "after activation");
    const auto* cutoff = p->parameters.getParameter("cutoff");
    // Compared in the parameter's own units, to show that the values told are those of program 0
    // and not just consistent with each other.
    EXPECT_NEAR(cutoff->convertFrom0to1(heard.values.at(cutoff->getParameterIndex())),
                kv::presets()[0].params.cutoff, 1e-2f);

    // A state equal to the current one changes no value, yet every value is told again.
    heard.values.clear();
    const auto state = saveState(*p);
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    p->handleUpdateNowIfNeeded();
    expectEveryCurrentValue(*p, heard, "after a state restore");

    heard.values.clear();
    p->setStateInformation("garbage", 7);
    p->handleUpdateNowIfNeeded();
    EXPECT_TRUE(heard.values.empty()) << "a refused state changes and tells nothing";
    p->removeListener(&heard);

    // A VST3 host reads values from the controller; an announcement would reach it as edits.
    auto vst3 = kvtest::Harness::create(juce::AudioProcessor::wrapperType_VST3);
    // The recorder should still be empty after the refused state, so whatever it holds at the end
    // came from this instance.
    vst3->addListener(&heard);
    vst3->prepareToPlay(48000.0, 512);
    vst3->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    vst3->handleUpdateNowIfNeeded();
    vst3->removeListener(&heard);
    for (const auto& [index, value] : heard.values)
        ADD_FAILURE() << "VST3 build announced parameter " << index;
}

TEST(Programs, OutOfRangeIndicesDoNothing)
{
    KorvaneProcessor p;
    p.setCurrentProgram(5);
    KorvaneProcessorInternals { p }.resetPending().store(false);
    const auto values = p.currentValues();
    // One past the last program, and one before the first.
    for (const int index : { 240, -1 })
    {
        p.setCurrentProgram(index);
        EXPECT_EQ(p.getCurrentProgram(), 5);
        EXPECT_FALSE(KorvaneProcessorInternals { p }.resetPending().load());
        EXPECT_EQ(p.currentValues(), values);
        EXPECT_EQ(p.getProgramName(index), "");
    }
    EXPECT_EQ(p.getProgramName(0), "Root Pressure");
    EXPECT_EQ(p.getProgramName(239), "Goa Dawn Reply");
}

class PatchFileTest : public StateTest
{
protected:
    void SetUp() override
    {
        // The base setup must be called explicitly, since this override hides it from the test
        // runner.
        StateTest::SetUp();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    // A random name: ctest runs these tests as parallel processes, and a shared
    // "nonexistent" name races between them.
    juce::TemporaryFile dirName;
    // Initialised from dirName, so it must be declared after it. TemporaryFile only picks the
    // name; SetUp makes a folder there.
    juce::File dir = dirName.getFile();
};

TEST_F(PatchFileTest, SavedPatchLoadsBackIdentically)
{
    const auto file = dir.getChildFile("ritual.kvpatch");
    ASSERT_TRUE(p.savePatchFile(file));
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // no temporary left behind

    KorvaneProcessor other;
    ASSERT_TRUE(other.loadPatchFile(file));
    expectUnchanged(other, Snapshot(p), "patch file");

    // Saving over an existing patch replaces it.
    setValue(p, "cutoff", 444.0f);
    ASSERT_TRUE(p.savePatchFile(file));
    ASSERT_TRUE(other.loadPatchFile(file));
    EXPECT_EQ(other.parameters.getRawParameterValue("cutoff")->load(), 444.0f);
}

TEST_F(PatchFileTest, SizeLimitsAreExact)
{
    const auto state = saveState(p);
    // Puts a valid state at the front of a zero-filled file of the given size. The loader must
    // therefore go by the length in the header and ignore the zeros after the text.
    const auto padded = [&](std::size_t size) {
        juce::MemoryBlock data(size, true);
        data.copyFrom(state.getData(), 0, state.getSize());
        const auto file = dir.getChildFile("size" + juce::String(static_cast<juce::int64>(size)) + ".kvpatch");
        file.replaceWithData(data.getData(), data.getSize());
        return file;
    };
    const auto empty = dir.getChildFile("empty.kvpatch");
    ASSERT_TRUE(empty.create());

    const Snapshot before(p);
    juce::String why;
    EXPECT_FALSE(p.loadPatchFile(empty, why));
    EXPECT_EQ(why, "it is empty");
    // One byte over the limit of 1 MiB, which is 1024 * 1024 = 1048576. A file of exactly that
    // size loads below.
    EXPECT_FALSE(p.loadPatchFile(padded(1048577)));
    EXPECT_FALSE(p.loadPatchFile(dir.getChildFile("missing.kvpatch")));
    EXPECT_FALSE(p.loadPatchFile(dir));
    expectUnchanged(p, before, "refused files");

    KorvaneProcessor other;
    EXPECT_TRUE(other.loadPatchFile(padded(1048576)));
    expectUnchanged(other, before, "1 MiB file");
}

TEST_F(PatchFileTest, FailedSaveReturnsFalseAndLeavesTheOldFileAlone)
{
    // The target's parent is a regular file: nothing can be created there, even by root.
    const auto notADir = dir.getChildFile("plain");
    ASSERT_TRUE(notADir.replaceWithText("plain"));
    EXPECT_FALSE(p.savePatchFile(notADir.getChildFile("patch.kvpatch")));
    EXPECT_EQ(notADir.loadFileAsString(), "plain");

    // The target is a folder with something in it.
    const auto folder = dir.getChildFile("folder.kvpatch");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("keep").replaceWithText("keep"));
    EXPECT_FALSE(p.savePatchFile(folder));
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getChildFile("keep").loadFileAsString(), "keep");
    // Just "plain" and "folder.kvpatch": a temporary file left by either failed save would make it
    // three.
    EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST_F(PatchFileTest, SaveIntoAReadOnlyFolderFails)
{
    if (kvtest::runsAsRoot())
        return kvtest::runAgainAsOrdinaryUser();
    const auto locked = dir.getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory());
    const auto file = locked.getChildFile("old.kvpatch");
    ASSERT_TRUE(file.replaceWithText("old"));
    // Locks only the folder, not the file inside, so the save must fail because it cannot create
    // anything next to the old patch.
    ASSERT_TRUE(locked.setReadOnly(true));
    EXPECT_FALSE(p.savePatchFile(file));
    // Unlocked again so that TearDown can delete what is inside.
    locked.setReadOnly(false);
    EXPECT_EQ(file.loadFileAsString(), "old");
}
