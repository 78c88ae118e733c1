#pragma once

#include "Checked.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// The user's own patch files: every *.kvpatch in the patch folder and its subfolders, each read through
// the same checks as a patch load. A file keeps its reading while its size and modification time stay,
// so showing the list again costs a walk over the folder and no reading.
class UserLibrary
{
public:
    struct Sound
    {
        juce::File file;
        juce::String name;       // the file name without its extension
        juce::String category;   // "User", or "User / " and the subfolder path, as in "User / Basses"
        juce::String character;  // as for factory sounds; empty when the file cannot be loaded
        juce::String problem;    // why it cannot be loaded; empty when it can
        juce::String searchText; // name, category and character in lower case, as the search reads them
        juce::String key;        // the path inside the folder with "/" between parts: its favourite's key
        bool loadable() const noexcept { return problem.isEmpty(); }
    };

    // "Korvane Patches" in the user's documents folder, where the patch dialogs save.
    static juce::File patchFolder();

    explicit UserLibrary(juce::File folder = patchFolder());

    // Walks the folder again. False when it exists but cannot be read (folderProblem says why); a
    // missing folder is an empty library.
    bool scan();

    // Sorted by category, then name, in byte order.
    const std::vector<Sound>& sounds() const noexcept { return list; }
    int indexOf(const juce::File& file) const;
    const juce::File& folder() const noexcept { return root; }
    const juce::String& folderProblem() const noexcept { return problem; }
    // The favourite key of a file in the folder.
    juce::String keyOf(const juce::File& file) const;

    // Renaming and removing a sound's file. A refusal says why, in the words of a status line, and changes
    // nothing; the list shows a change at the next scan.
    // The new name is a file name; a trailing ".kvpatch" is allowed. Accepted, it gives the new file.
    static kv::Checked<juce::File> rename(const juce::File& file, const juce::String& newName);
    // Moves the file to the desktop's trash, from where a file manager can restore it.
    static kv::Checked<> moveToTrash(const juce::File& file);

    // Larger files are refused by the patch load anyway; the walk stops listing past this many.
    static constexpr int maxSounds = 10000;

private:
    struct Cached
    {
        juce::int64 size = -1;
        juce::Time modified;
        Sound sound;
    };

    juce::File root;
    juce::String problem;
    std::vector<Sound> list;
    std::map<juce::String, Cached> cache; // by full path

    Sound read(const juce::File& file) const;
};
