#include "SafeXml.h"
#include "melody/Melody.h"

#include <gtest/gtest.h>

TEST(SafeXml, AcceptsWhatThisProgramWrites)
{
    const auto melody = kv::melodyTree(kv::defaultMelody()).toXmlString();
    EXPECT_TRUE(kv::safeToParse(melody));
    EXPECT_TRUE(kv::parseUntrustedXml(melody));

    juce::XmlElement state("KORVANE");
    state.setAttribute("melodyXml", melody);
    state.createNewChildElement("PARAM")->setAttribute("value", "0.5");
    EXPECT_TRUE(kv::safeToParse(state.toString()));
    EXPECT_TRUE(kv::safeToParse("<a><!-- <b> --><![CDATA[<c>]]></a>"));
    EXPECT_TRUE(kv::safeToParse("<a b=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x1F3B9;\">&#13;&#10;</a>"));
}

TEST(SafeXml, RefusesTextsTheParserMishandles)
{
    const auto open = [](int n) { return juce::String::repeatedString("<a>", n); };
    // A character reference beyond Unicode decodes to bytes that are not UTF-8.
    const auto badBytes = juce::parseXML("<a v=\"&#99999999;\"/>")->getStringAttribute("v");
    const std::vector<std::pair<const char*, juce::String>> texts {
        { "deep nesting", open(100) },
        { "nesting hidden behind an unquoted value", "<a b=x\"" + open(100) },
        { "nesting hidden behind a stray quote", "<a \"" + open(100) },
        { "instruction inside an element", "<a><?x?>text</a>" },
        { "instruction inside a tag", "<a b=c <?x?>>text</a>" },
        { "document type", "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a v=\"&e;\"/>" },
        { "bytes that are not UTF-8", "<a v=\"" + badBytes + "\"/>" },
        // The parser can loop forever on malformed tags (the fuzzer's case is in the seed corpus).
        { "stray character after a tag name", "<a>\r\n  <b@c=\"0\"/>\r\n</a>" },
        { "attribute without a value", "<a b/>" },
        { "tag without a name", "<a>< b/></a>" },
        // A reference read up to a distant ';' takes the parser past the quote (the fuzzer's case).
        { "reference without its semicolon", "<a b=\"&dt\" c=\"<?x?>t;\">text</a>" },
        { "character reference without digits", "<a>&#;</a>" },
        { "instruction inside a value", "<a b=\"<?x?>\">text</a>" },
    };
    for (const auto& [what, text] : texts)
    {
        EXPECT_FALSE(kv::safeToParse(text)) << what;
        EXPECT_FALSE(kv::parseUntrustedXml(text)) << what;
    }
    EXPECT_TRUE(kv::safeToParse(open(16)));
}
