#include "KorvaneProcessor.h"
#include "controller/DefaultMidiMap.h"

#include "SafeXml.h"
#include "presets/FactoryBank.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
constexpr int currentSchema = 5;
constexpr int maxMelodyXmlChars = 32768;
constexpr int maxSourcePathChars = 4096;
constexpr juce::int64 maxPatchFileBytes = 1048576;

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
bool valueFits(const kv::ParamSpec& paramSpec, const juce::String& text)
{
    if (!isNumberText(text))
        return false;
    // The framework's own number reader overflows a signed exponent on texts like "1e999999999999";
    // from_chars reads any length of digits and is independent of the locale.
    const std::string s = text.toStdString();
    const char* first = s.data();
    if (*first == '+')
        ++first;
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(first, s.data() + s.size(), parsed);
    if (end != s.data() + s.size() || (error != std::errc() && error != std::errc::result_out_of_range))
        return false;
    if (error == std::errc::result_out_of_range)
        return false; // beyond double: certainly outside every range
    const auto v = static_cast<float>(parsed);
    if (!std::isfinite(v))
        return false;
    if (kv::isChoice(paramSpec))
        return v == std::floor(v) && v >= 0.0f && v <= static_cast<float>(kv::numChoices(paramSpec) - 1);
    return v >= paramSpec.min && v <= paramSpec.max;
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
    return kv::safeToParse(juce::String::fromUTF8(text, bytes));
}
} // namespace

void KorvaneProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return;
    endHistory();
    applyProgram(index);
}

void KorvaneProcessor::applyProgram(int index)
{
    loadedPatchFile = juce::File();
    const auto values = kv::valuesFromParams(kv::presets()[static_cast<std::size_t>(index)].params);
    for (std::size_t i = 0; i < values.size(); ++i)
        setParameterValue(static_cast<int>(i), values[i]);
    currentProgram.exchange(index);
    resetPending.exchange(true);
    source = { index, {}, false };
}

const juce::String KorvaneProcessor::getProgramName(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return {};
    return kv::presets()[static_cast<std::size_t>(index)].name;
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    writeState(destData, true);
}

// The host's state is the patch document with the instance's own settings beside it (the quality, where the
// sound came from, so a reopened project shows it as it was); a patch file is the sound alone (a path of
// this machine, and the file is its own source).
void KorvaneProcessor::writeState(juce::MemoryBlock& destData, bool withInstance)
{
    auto state = parameters.copyState();
    // In one order whatever document the tree was last restored from.
    for (const char* name : { "program", "schemaVersion", "sourceFile", "sourceEdited", "melodyXml", "midiMap",
                              "bendRange", "quality" })
        state.removeProperty(name, nullptr);
    state.setProperty("program", currentProgram.load(), nullptr);
    state.setProperty("schemaVersion", currentSchema, nullptr);
    if (withInstance)
    {
        if (!source.patchFile.empty())
            state.setProperty("sourceFile", juce::String(source.patchFile), nullptr);
        if (source.edited)
            state.setProperty("sourceEdited", "1", nullptr);
    }

    kv::Melody saved;
    {
        const juce::SpinLock::ScopedLockType lock(melodyLock);
        saved = melody;
    }
    state.setProperty("melodyXml", kv::melodyTree(saved).toXmlString(), nullptr);
    state.setProperty("midiMap", juce::String(kv::midiMapText(controllerMap)), nullptr);
    state.setProperty("bendRange", bendRange(), nullptr);
    // Last, so that the rest of the document reads the same with it or without.
    if (withInstance)
        state.setProperty("quality", quality() == 1 ? "high" : "standard", nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (!restorePatch(data, sizeInBytes))
        return;
    // The host's state is the instance's whole setup; a patch file only its sound. A state from before the
    // quality setting existed is Standard.
    setMidiMap(restoredMap);
    setBendRange(restoredBend);
    setQuality(restoredQuality);
    endHistory();
    source = restoredSource;
    loadedPatchFile = source.patchFile.empty() ? juce::File() : juce::File(source.patchFile);
    if (wrapperType == wrapperType_LV2)
        triggerAsyncUpdate();
}

bool KorvaneProcessor::restorePatch(const void* data, int sizeInBytes)
{
    juce::String whyRefused;
    return restorePatch(data, sizeInBytes, whyRefused);
}

bool KorvaneProcessor::restorePatch(const void* data, int sizeInBytes, juce::String& whyRefused)
{
    juce::ValueTree tree;
    auto restored = kv::defaultMelody();
    if (!checkPatch(data, sizeInBytes, tree, restored, whyRefused))
        return false;
    auto map = kvmidi::readDefaultMap();
    int bend = kv::defaultBendRange;
    if (!readControllerSetup(tree, map, bend, whyRefused))
        return false;
    int quality = 0; // an older document has none: Standard
    if (tree.hasProperty("quality"))
    {
        const auto text = tree.getProperty("quality").toString();
        if (text != "standard" && text != "high")
        {
            whyRefused = "quality is neither standard nor high";
            return false;
        }
        quality = text == "high" ? 1 : 0;
    }
    restoredMap = map;
    restoredBend = bend;
    restoredQuality = quality;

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
    restoredSource = { currentProgram.load(), tree.getProperty("sourceFile").toString().toStdString(),
                       tree.getProperty("sourceEdited").toString() == "1" };
    return true;
}

// The whole setup as a host's restore takes it; only the sound is the undo step.
bool KorvaneProcessor::loadState(const void* data, int sizeInBytes)
{
    beginEdit();
    const bool loaded = restorePatch(data, sizeInBytes);
    if (loaded)
    {
        setMidiMap(restoredMap);
        setBendRange(restoredBend);
        source = restoredSource;
        loadedPatchFile = source.patchFile.empty() ? juce::File() : juce::File(source.patchFile);
    }
    endEdit();
    return loaded;
}

// An older document has neither: the user's default map and the usual bend range.
bool KorvaneProcessor::readControllerSetup(const juce::ValueTree& tree, kv::MidiMap& map, int& bend,
                                           juce::String& whyRefused)
{
    if (tree.hasProperty("midiMap"))
    {
        const auto read = kv::midiMapFromText(tree.getProperty("midiMap").toString().toStdString());
        if (!read)
        {
            whyRefused = "midiMap is not a list of controller bindings";
            return false;
        }
        map = *read;
    }
    if (tree.hasProperty("bendRange"))
    {
        const auto read = kv::bendRangeFromText(tree.getProperty("bendRange").toString().toStdString());
        if (!read)
        {
            whyRefused = "bendRange is not a whole number of semitones from 1 to 24";
            return false;
        }
        bend = *read;
    }
    return true;
}

bool KorvaneProcessor::checkPatch(const void* data, int sizeInBytes, juce::ValueTree& tree, kv::Melody& restored,
                                  juce::String& whyRefused)
{
    const auto refuse = [&whyRefused](const juce::String& why) {
        whyRefused = why;
        return false;
    };
    if (data == nullptr || sizeInBytes <= 0)
        return refuse("no data");

    // The framework's reader may look a few bytes past a truncated UTF-8 sequence at the very end;
    // a zero-padded copy keeps that inside memory we own.
    juce::HeapBlock<char> padded(static_cast<std::size_t>(sizeInBytes) + 8, true);
    std::memcpy(padded.get(), data, static_cast<std::size_t>(sizeInBytes));
    if (!wrappedTextIsSafe(padded.get(), sizeInBytes))
        return refuse("not a Korvane document (text that is not UTF-8, a document type or nesting too deep)");

    const auto xml = getXmlFromBinary(padded.get(), sizeInBytes);
    if (xml == nullptr)
        return refuse("not a Korvane document (no wrapped XML)");
    if (!xml->hasTagName("KORVANE"))
        return refuse("the document is a " + xml->getTagName() + ", not a KORVANE state");
    tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return refuse("the document cannot be read as a tree");

    if (tree.hasProperty("sourceFile"))
    {
        const auto path = tree.getProperty("sourceFile").toString();
        if (path.isEmpty() || path.length() > maxSourcePathChars || !juce::File::isAbsolutePath(path)
            || path.containsAnyOf("\r\n"))
            return refuse("sourceFile is not an absolute path of at most " + juce::String(maxSourcePathChars)
                          + " characters on one line");
    }
    if (tree.hasProperty("sourceEdited") && tree.getProperty("sourceEdited").toString() != "1")
        return refuse("sourceEdited is \"" + tree.getProperty("sourceEdited").toString() + "\", not 1");

    restored = kv::defaultMelody();
    if (tree.hasProperty("melodyXml"))
    {
        const auto melodyText = tree.getProperty("melodyXml").toString();
        if (melodyText.length() > maxMelodyXmlChars)
            return refuse("melodyXml is longer than " + juce::String(maxMelodyXmlChars) + " characters");
        const auto melodyXml = kv::parseUntrustedXml(melodyText);
        if (melodyXml == nullptr)
            return refuse("melodyXml is not XML");
        if (!kv::readMelody(juce::ValueTree::fromXml(*melodyXml), restored))
            return refuse("the melody in melodyXml is not a valid melody");
    }

    std::array<bool, kv::numParams> present {};
    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        const auto child = tree.getChild(c);
        const auto where = "child " + juce::String(c + 1);
        if (!child.hasType("PARAM"))
            return refuse(where + " is a " + child.getType().toString() + ", not a PARAM");
        if (!child.hasProperty("id") || !child.hasProperty("value"))
            return refuse(where + " lacks its " + juce::String(child.hasProperty("id") ? "value" : "id"));
        const auto id = child.getProperty("id").toString();
        const int index = kv::paramIndex(id.toStdString());
        if (index < 0)
            return refuse(where + " names no parameter: \"" + id + "\"");
        if (present[static_cast<std::size_t>(index)])
            return refuse("parameter " + id + " appears twice");
        const auto& paramSpec = kv::specs[static_cast<std::size_t>(index)];
        const auto valueText = child.getProperty("value").toString();
        if (!valueFits(paramSpec, valueText))
        {
            const auto range = kv::isChoice(paramSpec) ? "a choice index 0.." + juce::String(kv::numChoices(paramSpec) - 1)
                                                  : juce::String(paramSpec.min) + ".." + juce::String(paramSpec.max);
            return refuse("parameter " + id + " has the value \"" + valueText + "\", not " + range);
        }
        present[static_cast<std::size_t>(index)] = true;
    }

    const int count = tree.getNumChildren();
    const auto version = tree.getProperty("schemaVersion").toString();
    const auto* schema = std::find_if(std::begin(schemas), std::end(schemas),
                                      [count](const Schema& s) { return s.params == count; });
    if (schema == std::end(schemas)
        || (schema->version == nullptr ? tree.hasProperty("schemaVersion") : version != schema->version))
        return refuse(juce::String(count) + " parameters with schemaVersion \"" + version
                      + "\" is no known document version");
    // An older document holds exactly the parameters the table had then; the count alone could hide a
    // later parameter standing in for a missing one.
    for (int i = 0; i < schema->params; ++i)
        if (!present[static_cast<std::size_t>(i)])
            return refuse("the document lacks parameter " + juce::String(kv::specs[static_cast<std::size_t>(i)].id)
                          + " of its version");

    if (schema->params < kv::numParams)
    {
        for (int i = schema->params; i < kv::numParams; ++i)
        {
            const auto& paramSpec = kv::specs[static_cast<std::size_t>(i)];
            juce::ValueTree param("PARAM");
            param.setProperty("id", juce::String(paramSpec.id), nullptr);
            param.setProperty("value", paramSpec.defaultValue, nullptr);
            tree.appendChild(param, nullptr);
        }
        tree.setProperty("schemaVersion", currentSchema, nullptr);
    }
    return true;
}

bool KorvaneProcessor::savePatchFile(const juce::File& file)
{
    if (file == juce::File() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    writeState(data, false);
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
    juce::String whyRefused;
    return loadPatchFile(file, whyRefused);
}

bool KorvaneProcessor::loadPatchFile(const juce::File& file, juce::String& whyRefused)
{
    juce::MemoryBlock data;
    if (!readPatchFile(file, data, whyRefused)
        || !restorePatch(data.getData(), static_cast<int>(data.getSize()), whyRefused))
        return false;
    loadedPatchFile = file;
    return true;
}

bool KorvaneProcessor::checkPatchFile(const juce::File& file, kv::ParamValues& values, juce::String& whyRefused)
{
    juce::MemoryBlock data;
    juce::ValueTree tree;
    auto melodyRead = kv::defaultMelody();
    if (!readPatchFile(file, data, whyRefused)
        || !checkPatch(data.getData(), static_cast<int>(data.getSize()), tree, melodyRead, whyRefused))
        return false;
    // A checked document holds every parameter once, with a value in its range.
    for (const auto& child : tree)
        values[static_cast<std::size_t>(kv::paramIndex(child.getProperty("id").toString().toStdString()))] =
            static_cast<float>(child.getProperty("value").toString().getDoubleValue());
    return true;
}

bool KorvaneProcessor::readPatchFile(const juce::File& file, juce::MemoryBlock& data, juce::String& whyRefused)
{
    if (file.isDirectory())
    {
        whyRefused = "it is a folder";
        return false;
    }
    if (!file.existsAsFile())
    {
        whyRefused = "it does not exist";
        return false;
    }
    const auto size = file.getSize();
    if (size < 1 || size > maxPatchFileBytes)
    {
        whyRefused = size < 1 ? "it is empty" : "it is larger than 1 MiB";
        return false;
    }

    juce::FileInputStream in(file);
    if (in.failedToOpen())
    {
        whyRefused = "it cannot be opened: " + in.getStatus().getErrorMessage();
        return false;
    }

    data.setSize(static_cast<std::size_t>(size));
    if (in.read(data.getData(), static_cast<int>(size)) != static_cast<int>(size) || !in.isExhausted())
    {
        whyRefused = "it changed size while being read";
        return false;
    }
    return true;
}

//==============================================================================
void KorvaneProcessor::beginEdit(int paramIndex, bool joinable)
{
    if (editDepth++ > 0)
        return;
    editParam = paramIndex >= 0 && paramIndex < kv::numParams ? paramIndex : -1;
    editJoins = joinable && editParam >= 0;
    editValues = currentValues();
    if (editParam < 0)
        editMelodyBefore = getMelody();
    editSource = source;
}

void KorvaneProcessor::endEdit()
{
    if (editDepth == 0 || --editDepth > 0)
        return;
    kv::EditStep step;
    const auto values = currentValues();
    for (int i = 0; i < kv::numParams; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        if ((editParam < 0 || editParam == i) && values[k] != editValues[k])
            step.params.push_back({ i, editValues[k], values[k] });
    }
    if (editParam < 0)
    {
        step.melodyAfter = getMelody();
        step.melodyChanged = !kv::equalMelodies(editMelodyBefore, step.melodyAfter);
        if (step.melodyChanged)
            step.melodyBefore = editMelodyBefore;
    }
    const bool sourceSet = !kv::sameSource(source, editSource); // a load names the sound anew
    if (step.params.empty() && !step.melodyChanged && !sourceSet)
        return;
    if (!sourceSet)
        source.edited = true;
    step.sourceBefore = editSource;
    step.sourceAfter = source;
    const auto now = juce::Time::getMillisecondCounter();
    if (editJoins && joinParam == editParam && now - joinTime < 1000 && history.redoable() == 0)
        history.extendLast(step);
    else
        history.push(std::move(step));
    joinParam = editJoins ? editParam : -1;
    joinTime = now;
}

bool KorvaneProcessor::undo()
{
    if (editDepth > 0)
        return false; // not in the middle of a gesture
    joinParam = -1;
    const auto* step = history.undo();
    if (step != nullptr)
        applyEdit(*step, false);
    return step != nullptr;
}

bool KorvaneProcessor::redo()
{
    if (editDepth > 0)
        return false;
    joinParam = -1;
    const auto* step = history.redo();
    if (step != nullptr)
        applyEdit(*step, true);
    return step != nullptr;
}

// Plain parameter changes, as the host sees a user's: the audio thread just reads new values.
void KorvaneProcessor::applyEdit(const kv::EditStep& step, bool forward)
{
    for (const auto& edit : step.params)
        setParameterValue(edit.index, forward ? edit.after : edit.before);
    if (step.melodyChanged)
        setMelody(forward ? step.melodyAfter : step.melodyBefore);
    source = forward ? step.sourceAfter : step.sourceBefore;
    loadedPatchFile = source.patchFile.empty() ? juce::File() : juce::File(source.patchFile);
    currentProgram.exchange(source.program);
}

void KorvaneProcessor::endHistory()
{
    history.clear();
    editDepth = 0;
    joinParam = -1;
}

void KorvaneProcessor::loadProgram(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return;
    beginEdit();
    applyProgram(index);
    endEdit();
}

bool KorvaneProcessor::loadPatch(const juce::File& file)
{
    beginEdit();
    const bool loaded = loadPatchFile(file);
    if (loaded)
        source = { currentProgram.load(), file.getFullPathName().toStdString(), false };
    endEdit();
    return loaded;
}

bool KorvaneProcessor::savePatch(const juce::File& file)
{
    if (!savePatchFile(file))
        return false;
    loadedPatchFile = file; // the sound is that file's now
    source = { currentProgram.load(), file.getFullPathName().toStdString(), false };
    return true;
}

bool KorvaneProcessor::editMelody(const kv::Melody& edited)
{
    beginEdit();
    const bool set = setMelody(edited);
    endEdit();
    return set;
}
