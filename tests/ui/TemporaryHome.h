#pragma once

// Points the user's home (and with it the documents and application-data folders) at a fresh folder for
// one test, so no test reads or writes the real ones.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kvtest
{

class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* value = std::getenv("HOME"))
            previous = value;
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        if (previous)
            ::setenv("HOME", previous->c_str(), 1);
        else
            ::unsetenv("HOME");
        home.deleteRecursively();
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    juce::File root() const { return home; }
    juce::File documents() const { return home.getChildFile("Documents"); }
    juce::File patches() const { return documents().getChildFile("Korvane Patches"); }
    juce::File favourites() const { return home.getChildFile(".config/Korvane/favourites.settings"); }
    juce::File trash() const { return home.getChildFile(".local/share/Trash/files"); }

private:
    juce::File home = juce::File::createTempFile("korvane-home");
    std::optional<std::string> previous;
};

} // namespace kvtest
