#pragma once

// Points the user's home (and with it the documents and application-data folders and the trash) at a fresh
// folder for one test, so no test reads or writes the real ones.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace kvtest
{

class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (auto& [name, value] : saved)
            if (const char* now = std::getenv(name))
                value = now;
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~TemporaryHome()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        home.deleteRecursively();
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    juce::File root() const { return home; }
    juce::File documents() const { return home.getChildFile("Documents"); }
    juce::File patches() const { return documents().getChildFile("Korvane Patches"); }
    juce::File favourites() const { return home.getChildFile(".config/Korvane/favourites.settings"); }
    juce::File trash() const { return home.getChildFile(".local/share/Trash/files"); }
    juce::File trashInfo() const { return home.getChildFile(".local/share/Trash/info"); }

private:
    juce::File home = juce::File::createTempFile("korvane-home");
    std::pair<const char*, std::optional<std::string>> saved[2] { { "HOME", {} }, { "XDG_DATA_HOME", {} } };
};

} // namespace kvtest
