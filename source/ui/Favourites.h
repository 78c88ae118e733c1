#pragma once

#include <juce_core/juce_core.h>

#include <set>

// The user's favourite marks, kept in a small settings file of the program's own that the standalone and
// every plug-in instance share (never in a plug-in's state, so projects and patches do not change).
// Factory sounds are keyed by name, user sounds by their path inside the patch folder.
class Favourites
{
public:
    // "Korvane/favourites.settings" in the user's application-data folder.
    static juce::File defaultFile();
    static juce::String factoryKey(const juce::String& presetName) { return "factory:" + presetName; }
    static juce::String userKey(const juce::String& pathInFolder) { return "user:" + pathInFolder; }

    explicit Favourites(juce::File settingsFile = defaultFile());

    // Reads the file again, so marks made in another window show. A file that fails its checks gives no
    // marks and problem() says why; it is rewritten whole on the next change.
    void reload();
    bool contains(const juce::String& key) const { return keys.count(key) != 0; }
    // Each change is made to the file's current marks and written at once; false when the file could
    // not be written (the mark then holds for this window until the next change).
    bool set(const juce::String& key, bool marked);
    bool rename(const juce::String& from, const juce::String& to);

    const juce::String& problem() const noexcept { return whyUnread; }
    const juce::File& file() const noexcept { return settings; }

    static constexpr juce::int64 maxFileBytes = 1048576;

private:
    bool save() const;
    bool saved();

    juce::File settings;
    std::set<juce::String> keys;
    juce::String whyUnread;
};
