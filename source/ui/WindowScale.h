#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

// The window scale the user last chose, kept per user in "Korvane/editor.settings" under the
// application-data folder: shared by the standalone and the plug-ins, never part of the plug-in state.
class WindowScaleMemory
{
public:
    // Writes after a short settling time, so a corner drag writes once.
    void remember(double scale);
    // The stored scale when the file holds a plain number inside the resize limits, else nothing.
    static std::optional<double> remembered();

    static juce::File settingsFile();
    // Tests point the folder at a directory of their own.
    static void setSettingsFolder(const juce::File& folder);

private:
    std::unique_ptr<juce::PropertiesFile> settings; // opened on first use
};
