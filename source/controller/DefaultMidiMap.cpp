/*
 * Loads and saves the MIDI map as a two-line text file: a fixed header, then the bindings as
 * midiMapText writes them. Reading falls back to the built-in map when the file is absent or
 * unusable. Only the unusable case raises damagedState, which takeDamagedMapNotice turns into one
 * message per process. The folder override and that state are shared by all callers in the
 * process.
 */
#include "controller/DefaultMidiMap.h"

#include <atomic>

namespace kvmidi
{
namespace
{
constexpr const char* firstLine = "KORVANE MIDI MAP 1";
constexpr juce::int64 largestFile = 65536;

juce::File& folderOverride()
{
    static juce::File folder;
    return folder;
}

// 0 nothing to say, 1 a damaged file was read and not yet reported, 2 reported.
std::atomic<int> damagedState { 0 };
} // namespace

juce::File defaultMapFile()
{
    const auto& folder = folderOverride();
    const auto base = folder != juce::File()
                          ? folder
                          : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Korvane");
    return base.getChildFile("midimap.settings");
}

void setDefaultMapFolder(const juce::File& folder)
{
    // An empty File brings back the application-data folder. The static is a plain object, so set
    // it while no other thread asks for the path.
    folderOverride() = folder;
}

kv::MidiMap readDefaultMap()
{
    const auto file = defaultMapFile();
    if (!file.existsAsFile())
        return kv::builtInMidiMap();
    // Only 0 becomes 1: once the notice has been taken (2), reading a damaged file again does not
    // raise it anew.
    const auto damaged = [] {
        int expected = 0;
        damagedState.compare_exchange_strong(expected, 1);
        return kv::builtInMidiMap();
    };
    // Checked before loading, so an oversized file is not read into memory.
    if (file.getSize() > largestFile)
        return damaged();
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return damaged();
    const auto text = bytes.toString();
    if (!juce::CharPointer_UTF8::isValidString(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize())))
        return damaged();
    juce::StringArray lines;
    lines.addLines(text);
    // The line break saveDefaultMap puts at the end may show up as an empty third line. Only that
    // one is dropped; any further line makes the file count as damaged.
    if (lines.size() == 3 && lines[2].isEmpty())
        lines.remove(2);
    if (lines.size() != 2 || lines[0] != firstLine)
        return damaged();
    if (const auto map = kv::midiMapFromText(lines[1].toStdString()))
        return *map;
    return damaged();
}

bool saveDefaultMap(const kv::MidiMap& map)
{
    const auto file = defaultMapFile();
    if (!file.getParentDirectory().createDirectory())
        return false;
    const juce::String text = juce::String(firstLine) + "\n" + juce::String(kv::midiMapText(map)) + "\n";
    return file.replaceWithText(text, false, false, "\n");
}

juce::String takeDamagedMapNotice()
{
    int expected = 1;
    if (!damagedState.compare_exchange_strong(expected, 2))
        return {};
    return "The default MIDI map in " + defaultMapFile().getFullPathName()
           + " is damaged: the built-in map (CC 1 to MOTION, CC 74 to TONE) is used.";
}

} // namespace kvmidi
