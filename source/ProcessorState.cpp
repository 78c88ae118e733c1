#include "KorvaneProcessor.h"

#include "presets/FactoryBank.h"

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
    currentProgram.store(index);
    resetPending.store(true);
}

const juce::String KorvaneProcessor::getProgramName(int index)
{
    if (index < 0 || index >= kv::numPresets)
        return {};
    return kv::presets()[static_cast<std::size_t>(index)].name;
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock&) {}

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    restorePatch(data, sizeInBytes);
}

bool KorvaneProcessor::restorePatch(const void*, int) { return false; }
bool KorvaneProcessor::savePatchFile(const juce::File&) { return false; }
bool KorvaneProcessor::loadPatchFile(const juce::File&) { return false; }
