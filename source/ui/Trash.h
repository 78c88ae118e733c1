#pragma once

#include "Checked.h"

#include <juce_core/juce_core.h>

// The desktop's trash in the freedesktop.org layout, so that a file manager lists
// what was moved there and can put it back: the file goes to the trash's "files" folder and an info file
// in its "info" folder keeps the original path and the deletion date. A file on the home trash's drive
// goes to the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), one on another drive to that
// drive's own trash (.Trash/UID when the drive's administrator made it, else .Trash-UID). Folders that
// are missing are made; a name already in the trash gets a number ("Bass.2.kvpatch").
namespace Trash
{

// The home trash folder.
juce::File homeFolder();

// Where a file went.
struct Moved
{
    juce::File file; // in the trash's "files" folder
    juce::File info; // its ".trashinfo" in the "info" folder
};

// Moves one file (not a folder) to the trash. On a failure nothing has moved and the result says why.
kv::Checked<> moveToTrash(const juce::File& file, Moved* moved = nullptr);

// The info file's text for a path and a local time, as written there.
juce::String infoText(const juce::String& path, const juce::Time& deleted);

} // namespace Trash
