/*
 * Turns the bytes of a host state or a patch file into a checked PatchDocument, and a checked
 * document back into the tree the parameters load from. Reading goes one way: readPatchFile
 * fetches the bytes, readPatchDocument unwraps the text, parses it under parseUntrustedXml, then
 * checks the melody, the parameters, the version and the optional settings. The first failed check
 * returns a Refusal and drops the partly filled local document, so a caller can apply an accepted
 * one without testing it again. parameterTree is the later step: applyDocument hands its result to
 * replaceState.
 */
#include "PatchDocument.h"

#include "SafeXml.h"
#include "presets/FactoryBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kv
{

namespace
{
constexpr int maxMelodyXmlChars = 32768;
constexpr juce::int64 maxPatchFileBytes = 1048576;
constexpr int maxSourcePathChars = 4096;
constexpr juce::uint32 wrappedXmlMagic = 0x21324356; // the framework's mark for XML in a state block

// The document versions: how many parameters each one carries, and its "schemaVersion" text.
struct Schema
{
    int params;
    const char* version; // nullptr: the attribute is absent
};

// A document's row is found by its parameter count, so no two counts may be equal. Each version
// holds the first params entries of specs, so new parameters belong at the end of that table. The
// last row grows with numParams: when a parameter is added, the old count needs a fixed row of its
// own, and the last text must keep matching patchSchemaVersion.
constexpr Schema schemas[] { { 26, nullptr }, { 41, "2" }, { 45, "3" }, { 51, "4" }, { numParams, "5" } };

Refusal refusal(const juce::String& why) { return Refusal { why.toStdString() }; }

// Values are checked in the parameter's own single precision, the precision it is stored and saved in.
std::optional<float> valueInRange(const ParamSpec& paramSpec, const juce::String& text)
{
    const auto number = numberFromText(text.toStdString());
    if (!number)
        return std::nullopt;
    // Narrowing comes before the range test, so a text a hair above the maximum that rounds to it
    // as a float still fits, while a number that becomes infinite as a float is turned away next.
    const auto v = static_cast<float>(*number);
    if (!std::isfinite(v))
        return std::nullopt;
    // A choice must be a whole index: with three choices 0, 1 and 2 pass, while 1.5 fails the
    // floor test and 3 the upper bound.
    const bool fits = isChoice(paramSpec)
                          ? v == std::floor(v) && v >= 0.0f && v <= static_cast<float>(numChoices(paramSpec) - 1)
                          : v >= paramSpec.min && v <= paramSpec.max;
    return fits ? std::optional<float>(v) : std::nullopt;
}

// "program" read as a number's whole part, clamped into the bank; anything else is program 0.
int programNumber(const juce::var& value)
{
    if (value.isVoid())
        return 0;
    const auto text = value.toString().trimStart().toStdString();
    std::string_view rest = text;
    const auto number = leadingNumber(rest);
    if (!number)
        return 0;
    // Clamped while still a double, because converting a number beyond int's range would be
    // undefined; 3.9 gives 3 and -2 gives 0.
    return static_cast<int>(std::clamp(std::trunc(*number), 0.0, static_cast<double>(numPresets - 1)));
}

// The text inside the framework's wrapping, as its own reader finds it.
Checked<juce::String> unwrappedText(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return refusal("no data");
    const auto noXml = refusal("not a Korvane document (no wrapped XML)");
    // The header is eight bytes, four of mark and four of length. The size is tested first, so
    // that both reads stay inside the data.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != wrappedXmlMagic)
        return noXml;
    // A stored length with its top bit set turns negative in the cast and is refused with zero.
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return noXml;
    // The stored length is not relied on beyond the bytes at hand: 100 bytes that claim 500 of
    // text yield 92, and bytes after a shorter text are ignored.
    const int bytes = std::min(sizeInBytes - 8, length);
    // The UTF-8 check may look a few bytes past a truncated sequence at the very end; a zero-padded
    // copy keeps that inside memory we own.
    juce::HeapBlock<char> padded(static_cast<std::size_t>(bytes) + 8, true);
    std::memcpy(padded.get(), juce::addBytesToPointer(data, 8), static_cast<std::size_t>(bytes));
    if (!juce::CharPointer_UTF8::isValidString(padded.get(), bytes))
        return refusal("not a Korvane document (text that is not UTF-8)");
    return juce::String::fromUTF8(padded.get(), bytes);
}

// An absent melodyXml means the default melody, but one that is present and unreadable refuses the
// whole document.
Checked<Melody> melodyOf(const juce::ValueTree& tree)
{
    if (!tree.hasProperty("melodyXml"))
        return defaultMelody();
    const auto text = tree.getProperty("melodyXml").toString();
    if (text.length() > maxMelodyXmlChars)
        return refusal("melodyXml is longer than " + juce::String(maxMelodyXmlChars) + " characters");
    // The melody is a second XML text inside an attribute. The outer parse saw it only as
    // characters, so it needs the same checks again before it is parsed.
    const auto xml = parseUntrustedXml(text);
    if (!xml)
        return refusal("melodyXml is refused: " + juce::String(xml.why()));
    auto melody = readMelody(juce::ValueTree::fromXml(**xml));
    if (!melody)
        return refusal("melodyXml is refused: " + juce::String(melody.why()));
    return melody;
}
} // namespace

Checked<PatchDocument> readPatchDocument(const void* data, int sizeInBytes)
{
    const auto text = unwrappedText(data, sizeInBytes);
    if (!text)
        return Refusal { text.why() };
    const auto xml = parseUntrustedXml(*text);
    if (!xml)
        return refusal("not a Korvane document: " + juce::String(xml.why()));
    if (!(*xml)->hasTagName("KORVANE"))
        return refusal("the document is a " + (*xml)->getTagName() + ", not a KORVANE state");
    const auto tree = juce::ValueTree::fromXml(**xml);
    if (!tree.isValid())
        return refusal("the document cannot be read as a tree");

    PatchDocument document;
    auto melody = melodyOf(tree);
    if (!melody)
        return Refusal { melody.why() };
    document.melody = *melody;

    std::array<bool, numParams> present {};
    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        const auto child = tree.getChild(c);
        const auto where = "child " + juce::String(c + 1);
        if (!child.hasType("PARAM"))
            return refusal(where + " is a " + child.getType().toString() + ", not a PARAM");
        if (!child.hasProperty("id") || !child.hasProperty("value"))
            return refusal(where + " lacks its " + juce::String(child.hasProperty("id") ? "value" : "id"));
        const auto id = child.getProperty("id").toString();
        const int index = paramIndex(id.toStdString());
        if (index < 0)
            return refusal(where + " names no parameter: \"" + id + "\"");
        const auto k = static_cast<std::size_t>(index);
        // With repeats refused, the number of children equals the number of distinct parameters,
        // which the version lookup below depends on.
        if (present[k])
            return refusal("parameter " + id + " appears twice");
        const auto& paramSpec = specs[k];
        const auto valueText = child.getProperty("value").toString();
        const auto value = valueInRange(paramSpec, valueText);
        if (!value)
        {
            const auto range = isChoice(paramSpec) ? "a choice index 0.." + juce::String(numChoices(paramSpec) - 1)
                                                   : juce::String(paramSpec.min) + ".." + juce::String(paramSpec.max);
            return refusal("parameter " + id + " has the value \"" + valueText + "\", not " + range);
        }
        document.values[k] = *value;
        present[k] = true;
    }

    const int count = tree.getNumChildren();
    const auto version = tree.getProperty("schemaVersion").toString();
    // The count picks the row and the text must then agree: 41 parameters pass with "2" and are
    // refused with "3". With 26 the attribute must be absent, so even an empty one is refused.
    const auto* schema = std::find_if(std::begin(schemas), std::end(schemas),
                                      [count](const Schema& s) { return s.params == count; });
    if (schema == std::end(schemas)
        || (schema->version == nullptr ? tree.hasProperty("schemaVersion") : version != schema->version))
        return refusal(juce::String(count) + " parameters with schemaVersion \"" + version
                       + "\" is no known document version");
    // An older document holds exactly the parameters the table had then; the count alone could hide a
    // later parameter standing in for a missing one.
    for (int i = 0; i < schema->params; ++i)
        if (!present[static_cast<std::size_t>(i)])
            return refusal("the document lacks parameter " + juce::String(specs[static_cast<std::size_t>(i)].id)
                           + " of its version");
    // This overwrites nothing that was read: the first params entries are all present, and the
    // count leaves no room for others. A 45-parameter document gets defaults from index 45 on; a
    // current one skips the loop.
    for (int i = schema->params; i < numParams; ++i)
        document.values[static_cast<std::size_t>(i)] = specs[static_cast<std::size_t>(i)].defaultValue;

    // An absent setting leaves its optional empty, and applyDocument then picks the fallback; a
    // present but malformed one refuses the document.
    if (tree.hasProperty("midiMap"))
    {
        document.midiMap = midiMapFromText(tree.getProperty("midiMap").toString().toStdString());
        if (!document.midiMap)
            return refusal("midiMap is not a list of controller bindings");
    }
    if (tree.hasProperty("bendRange"))
    {
        document.bendRange = bendRangeFromText(tree.getProperty("bendRange").toString().toStdString());
        if (!document.bendRange)
            return refusal("bendRange is not a whole number of semitones from 1 to 24");
    }

    if (tree.hasProperty("quality"))
    {
        const auto setting = tree.getProperty("quality").toString();
        if (setting != "standard" && setting != "high")
            return refusal("quality is neither standard nor high");
        document.quality = setting == "high" ? 1 : 0;
    }

    if (tree.hasProperty("sourceFile"))
    {
        // Only the form of the path is checked, not whether a file is there. It has to be absolute
        // because the processor later builds a juce::File from it.
        const auto path = tree.getProperty("sourceFile").toString();
        if (path.isEmpty() || path.length() > maxSourcePathChars || !juce::File::isAbsolutePath(path)
            || path.containsAnyOf("\r\n"))
            return refusal("sourceFile is not an absolute path of at most " + juce::String(maxSourcePathChars)
                           + " characters on one line");
        document.sourceFile = path.toStdString();
    }
    if (tree.hasProperty("sourceEdited"))
    {
        // writeState writes this property only for an edited sound, so absence means unedited and
        // even "0" is refused.
        if (tree.getProperty("sourceEdited").toString() != "1")
            return refusal("sourceEdited is \"" + tree.getProperty("sourceEdited").toString() + "\", not 1");
        document.sourceEdited = true;
    }

    document.program = programNumber(tree.getProperty("program"));
    return document;
}

Checked<PatchDocument> readPatchFile(const juce::File& file)
{
    if (file.isDirectory())
        return refusal("it is a folder");
    if (!file.existsAsFile())
        return refusal("it does not exist");
    const auto size = file.getSize();
    if (size < 1)
        return refusal("it is empty");
    // This bound also keeps the casts of size to int below within range.
    if (size > maxPatchFileBytes)
        return refusal("it is larger than 1 MiB");

    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return refusal("it cannot be opened: " + in.getStatus().getErrorMessage());
    juce::MemoryBlock data(static_cast<std::size_t>(size));
    // A file that shrank gives a short read, and one that grew leaves the stream short of its end;
    // either way the bytes may be no whole document.
    if (in.read(data.getData(), static_cast<int>(size)) != static_cast<int>(size) || !in.isExhausted())
        return refusal("it changed size while being read");
    return readPatchDocument(data.getData(), static_cast<int>(data.getSize()));
}

juce::ValueTree parameterTree(const PatchDocument& document, const juce::ValueTree& current)
{
    // Melody, controller map, bend range and quality are left out here: applyDocument keeps them
    // outside the tree, and writeState adds them on saving.
    juce::ValueTree tree("KORVANE");
    tree.setProperty("program", document.program, nullptr);
    tree.setProperty("schemaVersion", patchSchemaVersion, nullptr);
    std::vector<int> order;
    for (const auto& child : current)
        if (const int index = paramIndex(child.getProperty("id").toString().toStdString()); index >= 0)
            order.push_back(index);
    // Parameters that current lacks follow in table order, so each one gets a PARAM even from an
    // empty tree. If current held only indices 2 and 0, the order would be 2, 0, 1, 3 and onwards.
    for (int i = 0; i < numParams; ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    for (const int index : order)
    {
        const auto k = static_cast<std::size_t>(index);
        juce::ValueTree param("PARAM");
        param.setProperty("id", juce::String(specs[k].id), nullptr);
        // As the parameters themselves hold it: a float widened to a double.
        param.setProperty("value", document.values[k], nullptr);
        tree.appendChild(param, nullptr);
    }
    return tree;
}

} // namespace kv
