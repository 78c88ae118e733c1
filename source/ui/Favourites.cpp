/*
 * Keeps a set of key strings in a small XML file and treats the file, not memory, as the truth. A
 * change first reads the file again, alters the set, then writes the whole list back through a
 * temporary file. A missing file is simply an empty list, while one that fails a check leaves the
 * set empty and a message behind.
 */
#include "Favourites.h"

#include "SafeXml.h"

juce::File Favourites::defaultFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Korvane")
        .getChildFile("favourites.settings");
}

Favourites::Favourites(juce::File settingsFile) : settings(std::move(settingsFile))
{
    reload();
}

void Favourites::reload()
{
    keys.clear();
    whyUnread.clear();
    if (!settings.existsAsFile())
        return;

    const auto refuse = [this](const juce::String& why) {
        keys.clear();
        whyUnread = "Favourites file " + settings.getFullPathName() + " " + why + "; starting without favourites";
    };
    // Checked before loading, so an oversized file is not read into memory; exactly 1048576 bytes
    // still passes.
    if (settings.getSize() > maxFileBytes)
        return refuse("is larger than 1 MiB");

    juce::MemoryBlock data;
    if (!settings.loadFileAsData(data))
        return refuse("cannot be read");
    if (!juce::CharPointer_UTF8::isValidString(static_cast<const char*>(data.getData()),
                                               static_cast<int>(data.getSize())))
        return refuse("is not UTF-8 text");
    const auto parsed = kv::parseUntrustedXml(data.toString());
    if (!parsed || !(*parsed)->hasTagName("FAVOURITES"))
        return refuse("is not a favourites list");
    const auto& xml = *parsed;

    // Checked whole before any mark is taken.
    std::set<juce::String> read;
    for (const auto* child : xml->getChildIterator())
    {
        if (!child->hasTagName("SOUND") || child->getStringAttribute("key").isEmpty())
            return refuse("holds an entry that is not a sound");
        // A key listed twice lands in the set once.
        read.insert(child->getStringAttribute("key"));
    }
    keys = std::move(read);
}

bool Favourites::set(const juce::String& key, bool marked)
{
    reload(); // marks another window made since this one last read them stay
    if (marked)
        keys.insert(key);
    else
        keys.erase(key);
    return saved();
}

bool Favourites::rename(const juce::String& from, const juce::String& to)
{
    reload();
    // A key that was not marked leaves nothing to move, so the file is not written and this counts
    // as success.
    if (keys.erase(from) == 0)
        return true;
    keys.insert(to);
    return saved();
}

bool Favourites::saved()
{
    if (!save())
        return false;
    whyUnread.clear(); // a damaged file has now been replaced
    return true;
}

bool Favourites::save() const
{
    juce::XmlElement root("FAVOURITES");
    for (const auto& key : keys)
        root.createNewChildElement("SOUND")->setAttribute("key", key);

    // On the first save the folder may not exist yet; createDirectory also succeeds when it does.
    if (!settings.getParentDirectory().createDirectory().wasOk())
        return false;
    // Written beside the file and moved over it: a crash mid-write never leaves half a list.
    juce::TemporaryFile temporary(settings);
    return temporary.getFile().replaceWithText(root.toString()) && temporary.overwriteTargetFileWithTemporary();
}
