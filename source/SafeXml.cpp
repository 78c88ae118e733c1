#include "SafeXml.h"

#include <cstring>

namespace kv
{

namespace
{
// Our documents nest two levels deep; the parser recurses per level, so a hostile file of nothing but
// open tags must be refused before it reaches the parser.
constexpr int maxNesting = 16;

// Whether p starts one of the references this program writes: the five named ones, or a character
// number in decimal or hex.
bool startsWellFormedReference(juce::CharPointer_UTF8 p)
{
    for (const char* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(named), static_cast<int>(std::strlen(named))) == 0)
            return true;
    if (p[1] != '#')
        return false;
    p += 2;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    int digits = 0;
    for (; hex ? juce::CharacterFunctions::getHexDigitValue(*p) >= 0 : juce::CharacterFunctions::isDigit(*p); ++p)
        if (++digits > 7)
            return false;
    return digits > 0 && *p == ';';
}
} // namespace

// Whether the framework's XML parser can be trusted with a text. It recurses once per nesting level,
// expands the entities of a document type recursively, and loops forever on a processing instruction
// followed by text inside an element and on some malformed tags. Our documents have none of these (two
// levels, no document type, no instruction but the leading declaration, well-formed tags), so the text
// is walked the way that parser walks elements, and anything else is refused.
bool safeToParse(const juce::String& text)
{
    // Character references can decode to bytes that are not UTF-8, on which the parser loses its place.
    if (!juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8())))
        return false;

    auto p = text.getCharPointer();
    const auto startsWith = [&p](const char* s) {
        return juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII(s), static_cast<int>(std::strlen(s))) == 0;
    };
    const auto skipPast = [&p](const char* end) {
        const auto found = juce::CharacterFunctions::find(p, juce::CharPointer_ASCII(end));
        p = found.isEmpty() ? found : found + static_cast<int>(std::strlen(end));
    };
    const auto skipSpace = [&p] {
        while (p.isWhitespace())
            ++p;
    };
    const auto isNameChar = [](juce::juce_wchar c) {
        return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_' || c == '-' || c == ':' || c == '.';
    };

    skipSpace();
    if (startsWith("<?"))
        skipPast("?>");

    // The parser reads a reference up to the next ';', wherever that is, so a malformed one can carry it
    // past a quote or a tag and out of step with the walk below; and it skips an instruction anywhere,
    // even inside an element, where it then loops forever. Neither occurs in what this program writes.
    for (auto q = p; !q.isEmpty(); ++q)
    {
        if (*q == '&' && !startsWellFormedReference(q))
            return false;
        if (*q == '<' && q[1] == '?')
            return false;
    }

    int depth = 0;
    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
        }
        else if (startsWith("<!--"))
        {
            skipPast("-->");
        }
        else if (startsWith("<![CDATA["))
        {
            skipPast("]]>");
        }
        else if (p[1] == '?' || p[1] == '!')
        {
            return false;
        }
        else if (p[1] == '/')
        {
            --depth;
            p += 2;
        }
        else
        {
            // A tag: a name, then name="value" pairs, up to "/>" (no nesting) or ">" (one level more).
            // Anything else in a tag is refused: the parser can loop forever on some of it.
            ++p;
            if (!isNameChar(*p))
                return false;
            while (isNameChar(*p))
                ++p;
            for (;;)
            {
                skipSpace();
                if (*p == '<')
                    return false;
                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    break;
                }
                if (*p == '>')
                {
                    ++p;
                    if (++depth > maxNesting)
                        return false;
                    break;
                }
                if (!isNameChar(*p))
                    return false;
                while (isNameChar(*p))
                    ++p;
                skipSpace();
                if (*p != '=')
                    return false;
                ++p;
                skipSpace();
                const auto quote = *p;
                if (quote != '"' && quote != '\'')
                    return false;
                ++p;
                while (!p.isEmpty() && *p != quote)
                    ++p;
                if (p.isEmpty())
                    return true;
                ++p;
            }
        }
    }
    return true;
}

namespace
{
juce::String repeatedAttributeName(const juce::XmlElement& element)
{
    for (int i = 1; i < element.getNumAttributes(); ++i)
        for (int j = 0; j < i; ++j)
            if (element.getAttributeName(i) == element.getAttributeName(j))
                return element.getAttributeName(i);
    return {};
}
} // namespace

const juce::XmlElement* elementWithRepeatedAttribute(const juce::XmlElement& root)
{
    if (repeatedAttributeName(root).isNotEmpty())
        return &root;
    for (const auto* child : root.getChildIterator())
        if (const auto* found = elementWithRepeatedAttribute(*child))
            return found;
    return nullptr;
}

Checked<std::unique_ptr<juce::XmlElement>> parseUntrustedXml(const juce::String& text)
{
    if (!safeToParse(text))
        return Refusal { "it is not XML this program writes (text that is not UTF-8, a document type, an "
                         "instruction, a malformed tag or nesting too deep)" };
    auto xml = juce::parseXML(text);
    if (xml == nullptr)
        return Refusal { "it is not XML" };
    if (const auto* element = elementWithRepeatedAttribute(*xml))
        return Refusal { ("a " + element->getTagName() + " element carries its attribute "
                          + repeatedAttributeName(*element) + " twice")
                             .toStdString() };
    return Checked<std::unique_ptr<juce::XmlElement>>(std::move(xml));
}

} // namespace kv
