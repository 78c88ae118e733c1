/*
 * Reads and writes one yes-or-no entry in the settings file that WindowScaleMemory names, opening
 * that file afresh on each call.
 */
#include "QualityChoice.h"

#include "WindowScale.h"

namespace
{
constexpr const char* highKey = "newInstancesHigh";

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}
} // namespace

// The file is the user's and may hold anything: only the exact word counts.
bool QualityChoice::newInstancesStartHigh()
{
    const auto file = WindowScaleMemory::settingsFile();
    if (!file.existsAsFile())
        return false;
    const juce::PropertiesFile stored(file, fileOptions());
    return stored.getValue(highKey).trim() == "yes";
}

void QualityChoice::setNewInstancesStartHigh(bool high)
{
    // Opening the file loads its other entries, such as the window scale, so the save writes them
    // back too.
    juce::PropertiesFile stored(WindowScaleMemory::settingsFile(), fileOptions());
    stored.setValue(highKey, high ? "yes" : "no");
    stored.saveIfNeeded();
}
