#include "KorvaneProcessor.h"
#include "controller/DefaultMidiMap.h"

#include "PatchDocument.h"
#include "presets/FactoryBank.h"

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
    state.setProperty("schemaVersion", kv::patchSchemaVersion, nullptr);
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

kv::Checked<> KorvaneProcessor::restorePatch(const void* data, int sizeInBytes)
{
    const auto document = kv::readPatchDocument(data, sizeInBytes);
    if (!document)
        return kv::Refusal { document.why() };
    applyDocument(*document);
    return kv::Accepted {};
}

// Everything is checked: from here on the document is applied whole.
void KorvaneProcessor::applyDocument(const kv::PatchDocument& document)
{
    // An older document has no controller setup: the user's default map and the usual bend range.
    restoredMap = document.midiMap ? *document.midiMap : kvmidi::readDefaultMap();
    restoredBend = document.bendRange.value_or(kv::defaultBendRange);
    restoredQuality = document.quality.value_or(0); // an older document has none: Standard
    parameters.replaceState(kv::parameterTree(document, parameters.state));
    {
        const juce::SpinLock::ScopedLockType lock(melodyLock);
        melody = document.melody;
        melodyVersion.fetch_add(1);
    }
    melodyPlaying.exchange(false);
    playingStep.exchange(-1);
    currentProgram.exchange(document.program);
    resetPending.exchange(true);
    restoredSource = { document.program, document.sourceFile, document.sourceEdited };
}

// The whole setup as a host's restore takes it; only the sound is the undo step.
kv::Checked<> KorvaneProcessor::loadState(const void* data, int sizeInBytes)
{
    beginEdit();
    auto loaded = restorePatch(data, sizeInBytes);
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

kv::Checked<> KorvaneProcessor::loadPatchFile(const juce::File& file)
{
    const auto document = kv::readPatchFile(file);
    if (!document)
        return kv::Refusal { document.why() };
    applyDocument(*document);
    loadedPatchFile = file;
    return kv::Accepted {};
}

bool KorvaneProcessor::loadPatchFile(const juce::File& file, juce::String& whyRefused)
{
    const auto loaded = loadPatchFile(file);
    whyRefused = loaded.why();
    return static_cast<bool>(loaded);
}

//==============================================================================
kv::SoundState KorvaneProcessor::soundState() const { return { currentValues(), getMelody(), source }; }

void KorvaneProcessor::beginEdit(int paramIndex, bool joinable) { gestures.begin(paramIndex, joinable, soundState()); }

void KorvaneProcessor::endEdit() { source = gestures.end(soundState(), history, juce::Time::getMillisecondCounter()); }

bool KorvaneProcessor::undo()
{
    if (gestures.open())
        return false; // not in the middle of a gesture
    gestures.breakJoin();
    const auto* step = history.undo();
    if (step != nullptr)
        applyEdit(*step, false);
    return step != nullptr;
}

bool KorvaneProcessor::redo()
{
    if (gestures.open())
        return false;
    gestures.breakJoin();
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
    gestures.reset();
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
    const bool loaded = static_cast<bool>(loadPatchFile(file));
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
