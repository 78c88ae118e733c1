#include "BenchSupport.h"
#include "KorvaneProcessor.h"
#include "ui/PresetBrowser.h"

#include <juce_events/juce_events.h>

namespace
{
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
    browser.searchBox.setText(searches[state.range(0)], juce::dontSendNotification);
    browser.sortBox.setSelectedId(static_cast<int>(state.range(1)), juce::dontSendNotification);

    for (auto _ : state)
    {
        browser.rebuild();
        benchmark::DoNotOptimize(browser.rows.data());
    }
    state.counters["rows"] = static_cast<double>(browser.rows.size());
}
} // namespace

BENCHMARK(browserRebuild)
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 2, 3 } })
    ->ArgNames({ "search", "sort" })
    ->Unit(benchmark::kMicrosecond);
