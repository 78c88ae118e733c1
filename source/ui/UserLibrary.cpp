/*
 * Lists the patch files under one root folder and renames or trashes single files. scan walks the
 * folder, takes a file's Sound from cache when its size and modification time are unchanged, calls
 * read when they are not, and rebuilds list in sorted order. rename and moveToTrash are static and
 * work on the disk alone, so list, cache and the indices from indexOf describe the last scan until
 * scan runs again.
 */
#include "UserLibrary.h"

#include "KorvaneProcessor.h"
#include "Trash.h"
#include "presets/Character.h"

#include <algorithm>

juce::File UserLibrary::patchFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Korvane Patches");
}

UserLibrary::UserLibrary(juce::File folder) : root(std::move(folder)) {}

juce::String UserLibrary::keyOf(const juce::File& file) const
{
    // The separator is always "/", so a key such as "Basses/Deep.kvpatch" is the same on Windows
    // as elsewhere.
    return file.getRelativePathFrom(root).replaceCharacter('\\', '/');
}

UserLibrary::Sound UserLibrary::read(const juce::File& file) const
{
    Sound sound;
    sound.file = file;
    sound.name = file.getFileNameWithoutExtension();
    sound.key = keyOf(file);
    const auto folderPath = file.getParentDirectory().getRelativePathFrom(root).replaceCharacter('\\', '/');
    // A file directly in the root gets "User"; one in Basses/Deep gets "User / Basses / Deep".
    sound.category = file.getParentDirectory() == root
                         ? juce::String("User")
                         : "User / " + juce::StringArray::fromTokens(folderPath, "/", "").joinIntoString(" / ");

    // A file that cannot be loaded still gets a Sound: its character stays empty and problem holds
    // the reason, which loadable tests.
    if (const auto document = kv::readPatchFile(file))
        sound.character = kv::character(kv::paramsFromValues(document->values));
    else
        sound.problem = document.why();
    sound.searchText = (sound.name + " " + sound.category + " " + sound.character).toLowerCase();
    return sound;
}

bool UserLibrary::scan()
{
    // Cleared before the checks, so the early returns below leave an empty list and not the one
    // from the last scan.
    problem.clear();
    list.clear();
    if (!root.exists())
    {
        cache.clear();
        return true;
    }
    if (!root.isDirectory())
    {
        cache.clear();
        problem = "Cannot read the patch folder " + root.getFullPathName() + ": it is a file";
        return false;
    }
    if (!root.hasReadAccess())
    {
        cache.clear();
        problem = "Cannot read the patch folder " + root.getFullPathName();
        return false;
    }

    // Only files met on this walk get into seen, so replacing cache with it drops the readings of
    // files that are gone.
    std::map<juce::String, Cached> seen;
    // Links are followed once: a link back up the tree would otherwise walk for ever.
    for (const auto& entry : juce::RangedDirectoryIterator(root, true, "*.kvpatch", juce::File::findFiles,
                                                           juce::File::FollowSymlinks::noCycles))
    {
        // The limit applies before sorting: what stays is the first 10000 files the walk meets,
        // not the first by name.
        if (static_cast<int>(seen.size()) >= maxSounds)
            break;
        const auto file = entry.getFile();
        const auto path = file.getFullPathName();
        const auto size = entry.getFileSize();
        const auto modified = entry.getModificationTime();
        auto found = cache.find(path);
        // The old entry can be moved from, as the whole cache is replaced after the walk.
        if (found != cache.end() && found->second.size == size && found->second.modified == modified)
            seen.emplace(path, std::move(found->second));
        else
            seen.emplace(path, Cached { size, modified, read(file) });
    }
    cache = std::move(seen);

    list.reserve(cache.size());
    // The list takes copies, so the cache keeps its readings for the next scan.
    for (const auto& [path, cached] : cache)
        list.push_back(cached.sound);
    // Code point order, which is the byte order of the UTF-8 texts.
    std::sort(list.begin(), list.end(), [](const Sound& a, const Sound& b) {
        if (const int c = a.category.compare(b.category); c != 0)
            return c < 0;
        if (const int n = a.name.compare(b.name); n != 0)
            return n < 0;
        // The key settles ties, so sounds with the same category and name keep one order from scan
        // to scan.
        return a.key.compare(b.key) < 0;
    });
    return true;
}

int UserLibrary::indexOf(const juce::File& file) const
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].file == file)
            return static_cast<int>(i);
    return -1;
}

kv::Checked<juce::File> UserLibrary::rename(const juce::File& file, const juce::String& newName)
{
    auto name = newName.trim();
    // Both "Bass" and "Bass.KVPATCH" lead to "Bass.kvpatch". The second trim removes the space
    // that "Bass .kvpatch" would leave.
    if (name.endsWithIgnoreCase(".kvpatch"))
        name = name.dropLastCharacters(8).trimEnd();

    const auto target = file.getSiblingFile(name + ".kvpatch");
    const auto refused = [](const juce::String& why) { return kv::Refusal { why.toStdString() }; };
    if (name.isEmpty())
        return refused("Rename refused: the new name is empty");
    if (name.containsAnyOf("/\\:") || name.startsWithChar('.'))
        return refused("Rename refused: a name cannot hold / \\ or : nor start with a dot");
    if (!file.existsAsFile())
        return refused("Rename failed: " + file.getFileName() + " is no longer in the patch folder");
    // Tested before exists, or an unchanged name would be reported as taken by another file.
    if (target == file)
        return refused("Rename: " + file.getFileName() + " already has that name");
    // moveFileTo replaces a file that is already there, so an existing target has to be refused
    // first.
    if (target.exists())
        return refused("Rename refused: " + target.getFileName() + " already exists");
    if (!file.moveFileTo(target))
        return refused("Rename failed: " + file.getFileName() + " could not be renamed");
    return target;
}

kv::Checked<> UserLibrary::moveToTrash(const juce::File& file)
{
    const auto refused = [](const juce::String& why) { return kv::Refusal { why.toStdString() }; };
    if (!file.existsAsFile())
        return refused("Delete failed: " + file.getFileName() + " is no longer in the patch folder");
    if (const auto moved = Trash::moveToTrash(file); !moved)
        return refused("Delete failed: " + file.getFileName() + " could not be moved to the trash: "
                       + juce::String(moved.why()));
    return kv::Accepted {};
}
