#include "BenchSupport.h"
#include "KorvaneProcessor.h"
#include "ui/PresetBrowser.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Times the rebuild with a search typed and a sort chosen (arg 1), and counts the rows it shows.
void timeRebuilds(benchmark::State& state, PresetBrowser& browser, const char* search)
{
    browser.searchBox.setText(search, juce::dontSendNotification);
    browser.sortBox.setSelectedId(static_cast<int>(state.range(1)), juce::dontSendNotification);
    for (auto _ : state)
    {
        browser.rebuild();
        benchmark::DoNotOptimize(browser.rows.data());
    }
    state.counters["rows"] = static_cast<double>(browser.rows.size());
}

// The preset browser's rebuild, which runs on every keystroke in its search box, over all 240 sounds.
// Arg 0: the search text's case (0 empty, 1 "acid", 2 "ACID  303"); arg 1: the sort (1 factory, 2 name,
// 3 category). Typing must never lag: it has to stay far below 2 ms.
void browserRebuild(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    KorvaneProcessor processor;
    PresetBrowser browser(processor);
    browser.setSize(1072, 539);

    static const char* const searches[] = { "", "acid", "ACID  303" };
    timeRebuilds(state, browser, searches[state.range(0)]);
}

// A home of its own holding a patch folder of 2000 user patches (in 20 subfolders of 100), so neither the
// real home nor its files take part.
class UserFolder
{
public:
    static constexpr int numPatches = 2000;

    UserFolder()
    {
        if (const char* value = std::getenv("HOME"))
            previous = value;
        home.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        // One patch of each of the first 20 programs, copied: each file is read in full all the same.
        KorvaneProcessor writer;
        std::vector<juce::MemoryBlock> patches(20);
        for (std::size_t p = 0; p < patches.size(); ++p)
        {
            writer.setCurrentProgram(static_cast<int>(p) * 12);
            writer.getStateInformation(patches[p]);
        }
        const auto folder = UserLibrary::patchFolder();
        for (int i = 0; i < numPatches; ++i)
        {
            const auto file = folder.getChildFile("Set " + juce::String(i / 100))
                                  .getChildFile("Patch " + juce::String(i) + ".kvpatch");
            file.getParentDirectory().createDirectory();
            const auto& data = patches[static_cast<std::size_t>(i) % patches.size()];
            file.replaceWithData(data.getData(), data.getSize());
        }
    }
    ~UserFolder()
    {
        if (previous)
            ::setenv("HOME", previous->c_str(), 1);
        home.deleteRecursively();
    }

private:
    juce::File home = juce::File::createTempFile("korvane-bench-home");
    std::optional<std::string> previous;
};

// Showing the BROWSER page (refresh: the folder walked again, the favourites reread, the list rebuilt)
// with 2000 user patches after the first reading: it has to stay under 50 ms.
void browserShowPageWith2000UserPatches(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const UserFolder folder;
    KorvaneProcessor processor;
    PresetBrowser browser(processor);
    browser.setSize(1072, 539);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    browser.refresh(); // the first reading, which reads every file
    state.counters["first_ms"] = juce::Time::getMillisecondCounterHiRes() - start;

    for (auto _ : state)
    {
        browser.refresh();
        benchmark::DoNotOptimize(browser.rows.data());
    }
    state.counters["rows"] = static_cast<double>(browser.rows.size());
}

// The rebuild of a keystroke over the bank and 2000 user patches: under 2 ms. Args as browserRebuild.
void browserRebuildWith2000UserPatches(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const UserFolder folder;
    KorvaneProcessor processor;
    PresetBrowser browser(processor);
    browser.setSize(1072, 539);
    browser.refresh();

    static const char* const searches[] = { "", "acid", "patch 1 user" };
    timeRebuilds(state, browser, searches[state.range(0)]);
}
} // namespace

BENCHMARK(browserRebuild)
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 2, 3 } })
    ->ArgNames({ "search", "sort" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(browserShowPageWith2000UserPatches)->Unit(benchmark::kMillisecond);
BENCHMARK(browserRebuildWith2000UserPatches)
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 2, 3 } })
    ->ArgNames({ "search", "sort" })
    ->Unit(benchmark::kMicrosecond);
