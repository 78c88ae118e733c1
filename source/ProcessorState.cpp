#include "KorvaneProcessor.h"

#include "presets/FactoryBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int currentSchema = 5;
constexpr int maxMelodyXmlChars = 32768;
constexpr juce::int64 maxPatchFileBytes = 1048576;
// Our documents nest two levels deep; the parser recurses per level, so a hostile file of nothing but
// open tags must be refused before it reaches the parser.
constexpr int maxNesting = 16;

// The document versions: how many parameters each one carries, and its "schemaVersion" text.
struct Schema
{
    int params;
    const char* version; // nullptr: the attribute is absent
};

constexpr Schema schemas[] { { 26, nullptr }, { 41, "2" }, { 45, "3" }, { 51, "4" }, { kv::numParams, "5" } };

// A number as hosts and this program write it: optional sign, digits with an optional fraction, an
// optional exponent. Anything else ("abc", "", " 1", "0x10", "inf") is not a number.
bool isNumberText(const juce::String& text)
{
    auto p = text.getCharPointer();
    if (*p == '-' || *p == '+')
        ++p;
    int digits = 0;
    for (; p.isDigit(); ++p)
        ++digits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++digits;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (!p.isDigit())
            return false;
        while (p.isDigit())
            ++p;
    }
    return p.isEmpty();
}

// Values are checked in the parameter's own single precision, the precision it is stored and saved in.
bool valueFits(const kv::ParamSpec& spec, const juce::String& text)
{
    if (!isNumberText(text))
        return false;
    const auto v = static_cast<float>(text.getDoubleValue());
    if (!std::isfinite(v))
        return false;
    if (kv::isChoice(spec))
        return v == std::floor(v) && v >= 0.0f && v <= static_cast<float>(kv::numChoices(spec) - 1);
    return v >= spec.min && v <= spec.max;
}

// "program" read as an integer: its leading digits, saturating instead of overflowing.
int programNumber(const juce::var& value)
{
    if (value.isVoid())
        return 0;
    const auto text = value.toString().trimStart();
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    juce::int64 n = 0;
    while (p.isDigit())
    {
        n = std::min<juce::int64>(n * 10 + (*p - '0'), 1000000);
        ++p;
    }
    return static_cast<int>(juce::jlimit<juce::int64>(0, kv::numPresets - 1, negative ? -n : n));
}

// Element nesting depth of an XML text, conservatively; false when deeper than the limit, or when the
// text declares a document type (our documents never do, and its entities expand recursively).
bool nestingWithin(const juce::String& text, int limit)
{
    auto p = text.getCharPointer();
    int depth = 0;
    const auto skipPast = [&p](const char* end) {
        const auto found = juce::CharacterFunctions::find(p, juce::CharPointer_ASCII(end));
        if (found.isEmpty())
            return false;
        p = found + static_cast<int>(std::strlen(end));
        return true;
    };

    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII("<!--"), 4) == 0)
        {
            if (!skipPast("-->"))
                return true;
        }
        else if (juce::CharacterFunctions::compareUpTo(p, juce::CharPointer_ASCII("<![CDATA["), 9) == 0)
        {
            if (!skipPast("]]>"))
                return true;
        }
        else if (p[1] == '!')
        {
            return false;
        }
        else if (p[1] == '?')
        {
            if (!skipPast("?>"))
                return true;
        }
        else if (p[1] == '/')
        {
            --depth;
            ++p;
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            ++p;
            juce::juce_wchar quote = 0, previous = 0;
            while (!p.isEmpty())
            {
                const auto c = *p;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
                previous = c;
                ++p;
            }
            if (previous != '/' && ++depth > limit)
                return false;
        }
    }
    return true;
}

// The wrapped XML text: the framework's header, then that many bytes of UTF-8.
bool wrappedTextIsSafe(const void* data, int size)
{
    if (size <= 8)
        return true; // too short for the framework to find any XML in
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0)
        return true;
    const auto* text = static_cast<const char*>(data) + 8;
    const int bytes = std::min(size - 8, length);
    if (!juce::CharPointer_UTF8::isValidString(text, bytes))
        return false;
    return nestingWithin(juce::String::fromUTF8(text, bytes), maxNesting);
}
} // namespace

void KorvaneProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return;
    const auto values = kv::valuesFromParams(kv::presets()[static_cast<std::size_t>(index)].params);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (auto* param = parameters.getParameter(kv::specs[i].id))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost(param->convertTo0to1(values[i]));
            param->endChangeGesture();
        }
    }
    currentProgram.exchange(index);
    resetPending.exchange(true);
}

const juce::String KorvaneProcessor::getProgramName(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return {};
    return kv::presets()[static_cast<std::size_t>(index)].name;
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty("program", currentProgram.load(), nullptr);
    state.setProperty("schemaVersion", currentSchema, nullptr);

    kv::Melody saved;
    {
        const juce::SpinLock::ScopedLockType lock(melodyLock);
        saved = melody;
    }
    state.setProperty("melodyXml", kv::melodyTree(saved).toXmlString(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restorePatch(data, sizeInBytes);
}

bool KorvaneProcessor::restorePatch(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    // The framework's reader may look a few bytes past a truncated UTF-8 sequence at the very end;
    // a zero-padded copy keeps that inside memory we own.
    juce::HeapBlock<char> padded(static_cast<std::size_t>(sizeInBytes) + 8, true);
    std::memcpy(padded.get(), data, static_cast<std::size_t>(sizeInBytes));
    if (!wrappedTextIsSafe(padded.get(), sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary(padded.get(), sizeInBytes);
    if (xml == nullptr || !xml->hasTagName("KORVANE"))
        return false;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return false;

    auto restored = kv::defaultMelody();
    if (tree.hasProperty("melodyXml"))
    {
        const auto melodyText = tree.getProperty("melodyXml").toString();
        if (melodyText.length() > maxMelodyXmlChars || !nestingWithin(melodyText, maxNesting))
            return false;
        const auto melodyXml = juce::parseXML(melodyText);
        if (melodyXml == nullptr || !kv::readMelody(juce::ValueTree::fromXml(*melodyXml), restored))
            return false;
    }

    std::array<bool, kv::numParams> present {};
    for (const auto& child : tree)
    {
        if (!child.hasType("PARAM") || !child.hasProperty("id") || !child.hasProperty("value"))
            return false;
        const int index = kv::paramIndex(child.getProperty("id").toString().toStdString());
        if (index < 0 || present[static_cast<std::size_t>(index)])
            return false;
        if (!valueFits(kv::specs[static_cast<std::size_t>(index)], child.getProperty("value").toString()))
            return false;
        present[static_cast<std::size_t>(index)] = true;
    }

    const int count = tree.getNumChildren();
    const auto* schema = std::find_if(std::begin(schemas), std::end(schemas),
                                      [count](const Schema& s) { return s.params == count; });
    if (schema == std::end(schemas))
        return false;
    if (schema->version == nullptr ? tree.hasProperty("schemaVersion")
                                   : tree.getProperty("schemaVersion").toString() != schema->version)
        return false;
    // An older document holds exactly the parameters the table had then; the count alone could hide a
    // later parameter standing in for a missing one.
    for (int i = 0; i < schema->params; ++i)
        if (!present[static_cast<std::size_t>(i)])
            return false;

    if (schema->params < kv::numParams)
    {
        for (int i = schema->params; i < kv::numParams; ++i)
        {
            const auto& spec = kv::specs[static_cast<std::size_t>(i)];
            juce::ValueTree param("PARAM");
            param.setProperty("id", juce::String(spec.id), nullptr);
            param.setProperty("value", spec.defaultValue, nullptr);
            tree.appendChild(param, nullptr);
        }
        tree.setProperty("schemaVersion", currentSchema, nullptr);
    }

    // Everything is checked: from here on the document is applied whole.
    parameters.replaceState(tree);

    if (kv::melodyIsValid(restored))
    {
        const juce::SpinLock::ScopedLockType lock(melodyLock);
        melody = restored;
        melodyVersion.fetch_add(1);
    }

    melodyPlaying.exchange(false);
    playingStep.exchange(-1);
    currentProgram.exchange(programNumber(tree.getProperty("program")));
    resetPending.exchange(true);
    return true;
}

bool KorvaneProcessor::savePatchFile(const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    getStateInformation(data);
    if (data.isEmpty())
        return false;

    // Written beside the target and moved over it, so a failed write never leaves a half file behind.
    juce::TemporaryFile temporary(file);
    if (!temporary.getFile().replaceWithData(data.getData(), data.getSize()))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool KorvaneProcessor::loadPatchFile(const juce::File& file)
{
    const auto size = file.getSize();
    if (size < 1 || size > maxPatchFileBytes || file.isDirectory())
        return false;

    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return false;

    juce::MemoryBlock data(static_cast<std::size_t>(size));
    if (in.read(data.getData(), static_cast<int>(size)) != static_cast<int>(size) || !in.isExhausted())
        return false;
    return restorePatch(data.getData(), static_cast<int>(size));
}
