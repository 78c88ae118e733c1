#include "WindowScale.h"

namespace
{
constexpr const char* scaleKey = "windowScale";

juce::File& settingsFolderOverride()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File WindowScaleMemory::settingsFile()
{
    const auto& folder = settingsFolderOverride();
    const auto base = folder != juce::File()
                          ? folder
                          : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Korvane");
    return base.getChildFile("editor.settings");
}

void WindowScaleMemory::setSettingsFolder(const juce::File& folder)
{
    settingsFolderOverride() = folder;
}

void WindowScaleMemory::remember(double scale)
{
    if (settings == nullptr)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = 500; // a corner drag writes once, after it settles
        settings = std::make_unique<juce::PropertiesFile>(settingsFile(), options);
    }
    settings->reload(); // keeps what else the file holds (the quality choice) as it is now
    settings->setValue(scaleKey, juce::String(scale, 4));
}

// The file is the user's and may hold anything: only a plain number inside the resize limits counts.
std::optional<double> WindowScaleMemory::remembered()
{
    const auto file = settingsFile();
    if (!file.existsAsFile())
        return std::nullopt;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::PropertiesFile stored(file, options);
    const auto text = stored.getValue(scaleKey).trim();
    if (text.isEmpty() || !text.containsOnly("0123456789.") || text.indexOfChar('.') != text.lastIndexOfChar('.'))
        return std::nullopt;
    const double scale = text.getDoubleValue();
    if (!(scale >= 0.55 && scale <= 1.5))
        return std::nullopt;
    return scale;
}
