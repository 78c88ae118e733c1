// Every document that loads saves a state that loads again and gives the same state; what is checked
// is what is applied.

#include "KorvaneProcessor.h"
#include "PatchDocument.h"
#include "SafeXml.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock saveState(KorvaneProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

juce::String savedText(KorvaneProcessor& p)
{
    const auto data = saveState(p);
    return juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()))->toString();
}

// The framework's wrapping around any text, so that a test can write what its XML classes cannot
// (an attribute twice).
juce::MemoryBlock wrapText(const juce::String& text)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream out(data, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out << text;
    out.writeByte(0);
    out.flush();
    return data;
}

juce::MemoryBlock withDetune(const juce::String& attributes)
{
    KorvaneProcessor p;
    auto text = savedText(p);
    const int start = text.indexOf("<PARAM id=\"detune\"");
    const int end = text.indexOf(start, "/>");
    return wrapText(text.replaceSection(start, end - start, "<PARAM id=\"detune\" " + attributes));
}

// Loads data into a fresh processor; when it loads, its saved state must load again to the same.
kv::Checked<> expectRoundTrip(const juce::MemoryBlock& data, const std::string& what)
{
    KorvaneProcessor first;
    auto loaded = first.restorePatch(data.getData(), static_cast<int>(data.getSize()));
    if (!loaded)
        return loaded;
    const auto saved = saveState(first);
    KorvaneProcessor second;
    const auto again = second.restorePatch(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_TRUE(again) << what << ": " << again.why();
    EXPECT_EQ(saveState(second), saved) << what;
    EXPECT_EQ(second.currentValues(), first.currentValues()) << what;
    EXPECT_EQ(second.getCurrentProgram(), first.getCurrentProgram()) << what;
    return loaded;
}
} // namespace

TEST(RoundTrip, EveryDocumentOfTheFuzzCorpusThatLoadsLoadsAgainAfterSaving)
{
    const auto corpus = juce::File(KORVANE_FUZZ_CORPUS).getChildFile("restore-patch");
    const auto files = corpus.findChildFiles(juce::File::findFiles, false);
    ASSERT_GE(files.size(), 9);
    int loaded = 0;
    for (const auto& file : files)
    {
        juce::MemoryBlock data;
        ASSERT_TRUE(file.loadFileAsData(data));
        if (expectRoundTrip(data, file.getFileName().toStdString()))
            ++loaded;
    }
    EXPECT_GT(loaded, 0);
}

TEST(RoundTrip, EveryMelodyOfTheFuzzCorpusThatReadsWritesBackTheSame)
{
    const auto corpus = juce::File(KORVANE_FUZZ_CORPUS).getChildFile("read-melody");
    for (const auto& file : corpus.findChildFiles(juce::File::findFiles, false))
    {
        const auto xml = kv::parseUntrustedXml(file.loadFileAsString());
        if (!xml)
            continue;
        const auto melody = kv::readMelody(juce::ValueTree::fromXml(**xml));
        if (!melody)
            continue;
        const auto again = kv::readMelody(kv::melodyTree(*melody));
        ASSERT_TRUE(again) << file.getFileName();
        EXPECT_TRUE(kv::melodyTree(*again).isEquivalentTo(kv::melodyTree(*melody))) << file.getFileName();
    }
}

// The fuzzer's first find: a value given twice was checked in its first text and applied in its
// last, so the sound loaded and its saved state was refused ever after.
TEST(RoundTrip, AValueGivenTwiceIsRefusedAndChangesNothing)
{
    KorvaneProcessor p;
    const auto before = saveState(p);
    const auto data = withDetune("value=\"0.03\" value=\"999999910593033\"/>");
    const auto restored = p.restorePatch(data.getData(), static_cast<int>(data.getSize()));
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.why().find("PARAM element carries its attribute value twice"), std::string::npos)
        << restored.why();
    EXPECT_EQ(saveState(p), before);
}

// The fuzzer's second find: an exponent past any int ("0.e7400000095367432", zero all the same) read
// well by the check overflowed the framework's number reader when the document's own text reached it.
// The value is read once, by the checking grammar, and the parameters get that number.
TEST(RoundTrip, AnExponentPastAnyIntegerIsReadOnceAndSavedInCanonicalText)
{
    const auto data = withDetune("value=\"0.e7400000095367432\"/>");
    ASSERT_TRUE(expectRoundTrip(data, "exponent past int"));
    KorvaneProcessor p;
    ASSERT_TRUE(p.restorePatch(data.getData(), static_cast<int>(data.getSize())));
    EXPECT_EQ(p.parameters.getRawParameterValue("detune")->load(), 0.0f);
    EXPECT_TRUE(savedText(p).contains("<PARAM id=\"detune\" value=\"0.0\"/>"));
}

TEST(RoundTrip, AnAttributeRepeatedOnAnyElementIsRefusedWithItsReason)
{
    KorvaneProcessor source;
    const auto text = savedText(source);
    const auto melody = kv::melodyTree(kv::defaultMelody()).toXmlString();
    const auto inMelody = [&](const juce::String& from, const juce::String& to) {
        auto edited = melody.replace(from, to);
        juce::XmlElement doc(*juce::parseXML(text));
        doc.setAttribute("melodyXml", edited);
        return doc.toString();
    };
    const std::vector<std::tuple<const char*, juce::String, const char*>> cases {
        { "program twice", text.replace("<KORVANE program=\"0\"", "<KORVANE program=\"0\" program=\"7\""),
          "KORVANE element carries its attribute program" },
        { "id twice", text.replace("<PARAM id=\"mix\"", "<PARAM id=\"mix\" id=\"detune\""),
          "PARAM element carries its attribute id" },
        { "a melody setting twice", inMelody("<MELODY version=\"1\"", "<MELODY version=\"1\" version=\"1\""),
          "MELODY element carries its attribute version" },
        { "a step's degree twice", inMelody("<STEP degree=\"", "<STEP degree=\"0\" degree=\""),
          "STEP element carries its attribute degree" },
    };
    for (const auto& [what, doc, reason] : cases)
    {
        ASSERT_NE(doc, text) << what;
        KorvaneProcessor p;
        const auto before = saveState(p);
        const auto data = wrapText(doc);
        const auto restored = p.restorePatch(data.getData(), static_cast<int>(data.getSize()));
        EXPECT_FALSE(restored) << what;
        EXPECT_NE(restored.why().find(reason), std::string::npos) << what << ": " << restored.why();
        EXPECT_EQ(saveState(p), before) << what;
    }
}

TEST(RoundTrip, WhatIsAppliedIsTheCheckedValueNotTheDocumentsText)
{
    // The value a fresh processor holds already, in a text the grammar reads that is no canonical
    // text, beside an attribute no reader knows: the parameters keep the number, and the state saves
    // it in the text the program writes, without the stranger.
    KorvaneProcessor p;
    ASSERT_TRUE(savedText(p).contains("<PARAM id=\"detune\" value=\"0.03999999910593033\"/>"));
    const auto data = withDetune("value=\"+3.999999910593033e-2\" extra=\"ignored\"/>");
    ASSERT_TRUE(expectRoundTrip(data, "a sign and an exponent"));
    ASSERT_TRUE(p.restorePatch(data.getData(), static_cast<int>(data.getSize())));
    const auto saved = savedText(p);
    EXPECT_TRUE(saved.contains("<PARAM id=\"detune\" value=\"0.03999999910593033\"/>")) << saved;
    EXPECT_FALSE(saved.contains("extra"));

    const auto document = kv::readPatchDocument(data.getData(), static_cast<int>(data.getSize()));
    ASSERT_TRUE(document) << document.why();
    EXPECT_EQ(document->values[static_cast<std::size_t>(kv::paramIndex("detune"))], 0.04f);
}

TEST(NumberGrammar, OneStrictGrammarOfBoundedLength)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases {
        { "0.5", 0.5 }, { "+2", 2.0 }, { "-1e3", -1000.0 }, { ".5", 0.5 }, { "5.", 5.0 }, { "1E-2", 0.01 },
        { "0.e7400000095367432", 0.0 }, { "", std::nullopt }, { " 1", std::nullopt }, { "1 ", std::nullopt },
        { "0x10", std::nullopt }, { "inf", std::nullopt }, { "nan", std::nullopt }, { ".", std::nullopt },
        { "1e", std::nullopt }, { "1e+", std::nullopt }, { "--1", std::nullopt }, { "1e999", std::nullopt },
        { "1" + std::string(kv::maxNumberChars - 1, '0'), 1e63 },
        { "1" + std::string(kv::maxNumberChars, '0'), std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(kv::numberFromText(text), expected) << text;

    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> wholes {
        { "0", 0 }, { "-7", -7 }, { "4294967295", 4294967295LL }, { "999999999999999", 999999999999999LL },
        { "1000000000000000", std::nullopt }, { "-0", std::nullopt }, { "07", std::nullopt }, { "+7", std::nullopt },
        { "7.0", std::nullopt }, { "1e3", std::nullopt }, { "", std::nullopt }, { "-", std::nullopt },
    };
    for (const auto& [text, expected] : wholes)
        EXPECT_EQ(kv::wholeNumberFromText(text), expected) << text;

    std::string_view rest = "2.5 kHz";
    EXPECT_EQ(kv::leadingNumber(rest), 2.5);
    EXPECT_EQ(rest, " kHz");
}
