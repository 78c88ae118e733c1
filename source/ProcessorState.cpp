#include "KorvaneProcessor.h"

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
    auto state = parameters.copyState();
    state.setProperty("program", currentProgram.load(), nullptr);
    state.setProperty("schemaVersion", kv::patchSchemaVersion, nullptr);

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
    if (!restorePatch(data, sizeInBytes))
        return;
    loadedPatchFile = juce::File();
    endHistory();
    source = { currentProgram.load(), {}, false };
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
        if (auto* param = parameters.getParameter(kv::specs[static_cast<std::size_t>(edit.index)].id))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost(param->convertTo0to1(forward ? edit.after : edit.before));
            param->endChangeGesture();
        }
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
