#pragma once

// The map a new instance starts with: the user's own, kept beside the editor's remembered size.

#include "controller/MidiMap.h"

#include <juce_core/juce_core.h>

namespace kvmidi
{

// "Korvane/midimap.settings" under the user's application-data folder (or the folder tests choose).
juce::File defaultMapFile();
void setDefaultMapFolder(const juce::File& folder);

// The saved default map; the built-in one when there is none or the file is damaged.
kv::MidiMap readDefaultMap();
bool saveDefaultMap(const kv::MidiMap& map);

// Once per process after a damaged file was read: the sentence that says so; empty otherwise.
juce::String takeDamagedMapNotice();

} // namespace kvmidi
