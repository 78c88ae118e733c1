// korvane-bank-levels: plays every factory program on the two level phrases and prints, per program, its
// level L (the louder integrated loudness), true peaks, runs at the hard limit, brightness and envelope, then
// each category's median and the presets outside the level window. --set tries a value without a rebuild.

#include "../korvane-render/BankLevels.h"
#include "presets/FactoryBank.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

namespace
{
double median(std::vector<double> v)
{
    // Sorts its own copy, so the caller's order survives. Ten levels give the mean of the fifth
    // and sixth; an empty list gives 0.
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usage()
{
    // Goes to the error stream, which keeps the table on standard output free of it; the returned
    // 2 becomes the exit code.
    std::cerr << "Usage: korvane-bank-levels [--set PROGRAM:ID=VALUE]... [--program N]... [--threads N] [--quality high]\n"
                 "Renders the 240 programs (or only those given) on the bass line and chord phrases at 48 kHz\n"
                 "and prints their levels; the medians and the window need the whole bank. --quality high\n"
                 "renders in High quality too and lists each program's change of loudness and brightness.\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    // Keyed by program; repeated --set options for one program pile up in the order given.
    std::map<int, kvrender::Overrides> overrides;
    std::vector<bool> wanted(kv::numPresets, true);
    bool allWanted = true;
    // hardware_concurrency may return 0 when the count is unknown, so the lower bound guarantees
    // one worker. Only --threads can go above 6.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    bool high = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option without its value fails the i + 1 < argc test, falls through to the last
        // branch and prints the usage, as an unknown option does.
        if (arg == "--set" && i + 1 < argc)
        {
            const std::string v = argv[++i];
            const auto colon = v.find(':'), equals = v.find('=');
            // Both separators are needed, in this order, or the substring lengths below go wrong.
            // In 12:cutoff=900 the colon is at 2 and the equals sign at 9, so the ID is the 9 - 2
            // - 1 = 6 characters from 3.
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                return usage();
            // stoi and stof throw on text that is no number or does not fit the type; either ends
            // in the usage text.
            try
            {
                const int program = std::stoi(v.substr(0, colon));
                if (program < 0 || program >= kv::numPresets || kv::paramIndex(v.substr(colon + 1, equals - colon - 1)) < 0)
                    return usage();
                overrides[program].emplace_back(v.substr(colon + 1, equals - colon - 1), std::stof(v.substr(equals + 1)));
            }
            catch (const std::exception&)
            {
                return usage();
            }
        }
        else if (arg == "--program" && i + 1 < argc)
        {
            const int program = std::atoi(argv[++i]);
            if (program < 0 || program >= kv::numPresets)
                return usage();
            // The first --program empties the full selection; later ones add to it.
            if (allWanted)
                std::fill(wanted.begin(), wanted.end(), false);
            allWanted = false;
            wanted[static_cast<std::size_t>(program)] = true;
        }
        else if (arg == "--quality" && i + 1 < argc)
        {
            const std::string q = argv[++i];
            if (q != "high" && q != "standard")
                return usage();
            high = q == "high";
        }
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::clamp(std::atoi(argv[++i]), 1, 64));
        else
            return usage();
    }

    // Made before the workers start and, as a local of main, destroyed only after they have been
    // joined.
    const juce::ScopedJuceInitialiser_GUI juceInit;
    std::vector<kvrender::ProgramLevel> results(kv::numPresets), highResults(kv::numPresets);
    // The loops below find a result's name and selection through its program field, so entries
    // that are skipped need their index too.
    for (int i = 0; i < kv::numPresets; ++i)
        results[static_cast<std::size_t>(i)].program = i;
    std::atomic<int> next { 0 };
    std::vector<std::thread> workers(threads);
    for (auto& w : workers)
        w = std::thread([&] {
            // Each fetch of the shared counter hands out a different index, so no two workers
            // write the same result and a slow program holds up only its own worker.
            for (int i = next++; i < kv::numPresets; i = next++)
            {
                if (!wanted[static_cast<std::size_t>(i)])
                    continue;
                // The map is shared by the workers, so it is searched with find; operator[] would
                // insert missing keys while others read.
                const auto found = overrides.find(i);
                // One branch is a temporary, so the conditional yields a copy, and the reference
                // keeps it alive for both measurements.
                const auto& set = found != overrides.end() ? found->second : kvrender::Overrides {};
                results[static_cast<std::size_t>(i)] = kvrender::measureProgram(i, set);
                // The same overrides as above, so the two results differ by quality alone.
                if (high)
                    highResults[static_cast<std::size_t>(i)] = kvrender::measureProgram(i, set, 1);
            }
        });
    // Results may be read only after every worker has finished.
    for (auto& w : workers)
        w.join();

    const auto& bank = kv::presets();
    std::printf("prog  category          name                   L      A_LUFS  B_LUFS  A_dBTP B_dBTP runA runB "
                "A_cent  B_cent  A_duty B_sound  dMed\n");
    std::map<std::string, double> medians;
    // Relies on the bank's order: each run of ten programs shares one category, named by its first
    // entry. A category split over two runs would keep only the later median.
    for (std::size_t c = 0; c < bank.size(); c += 10)
    {
        std::vector<double> levels;
        for (std::size_t k = c; k < c + 10; ++k)
            levels.push_back(results[k].level());
        medians[bank[c].category] = median(levels);
    }
    int outside = 0, clipping = 0;
    for (const auto& r : results)
    {
        if (!wanted[static_cast<std::size_t>(r.program)])
            continue;
        const auto& p = bank[static_cast<std::size_t>(r.program)];
        // A partial run leaves unmeasured entries in the medians, so the distance is printed as
        // +0.00 instead.
        const double d = allWanted ? r.level() - medians[p.category] : 0.0;
        // Programs exempt from the checks are still printed and still count towards their
        // category's median.
        const bool checked = kvrender::levelledCategory(p.category) && !kvrender::completePreset(r.program);
        const bool out = checked && std::abs(d) > kvrender::levelWindowLu;
        const bool clips = checked && r.longestRunAtLimit() >= kvrender::clippingRun;
        outside += out ? 1 : 0;
        clipping += clips ? 1 : 0;
        std::printf("%3d   %-17s %-22s %6.2f %7.2f %7.2f %6.2f %6.2f %4lld %4lld %7.0f %7.0f %6.2f %6.2f %+6.2f%s%s\n",
                    r.program, p.category.c_str(), p.name.c_str(), r.level(), r.bassLine.loudness.integratedLufs,
                    r.chord.loudness.integratedLufs, r.bassLine.loudness.truePeakDbtp, r.chord.loudness.truePeakDbtp,
                    static_cast<long long>(r.bassLine.loudness.longestRunAtLimit),
                    static_cast<long long>(r.chord.loudness.longestRunAtLimit), r.bassLine.centroidHz,
                    r.chord.centroidHz, r.bassLine.duty, r.chord.sounding, d, out ? "  OUTSIDE" : "",
                    clips ? "  CLIPS" : "");
    }
    if (high)
    {
        // High keeps a program's character: its loudness within 0.5 LU of Standard's and its spectral
        // centroid within 10 % on both phrases.
        std::printf("\nHigh against Standard: prog  dL_A   dL_B   dCent_A%%  dCent_B%%\n");
        int changed = 0;
        double worstLu = 0.0, worstCentroid = 0.0;
        for (const auto& r : results)
        {
            if (!wanted[static_cast<std::size_t>(r.program)])
                continue;
            const auto& h = highResults[static_cast<std::size_t>(r.program)];
            // Change relative to the first value: 2000 Hz to 2300 Hz is +15 %, which flags the
            // program. A base of 0 reads as no change instead of dividing by it.
            const auto percent = [](double a, double b) { return a > 0.0 ? 100.0 * (b - a) / a : 0.0; };
            const double dA = h.bassLine.loudness.integratedLufs - r.bassLine.loudness.integratedLufs;
            const double dB = h.chord.loudness.integratedLufs - r.chord.loudness.integratedLufs;
            const double cA = percent(r.bassLine.centroidHz, h.bassLine.centroidHz);
            const double cB = percent(r.chord.centroidHz, h.chord.centroidHz);
            // One of the four figures beyond its bound is enough, so a shift on a single phrase is
            // not hidden by the other.
            const bool off = std::abs(dA) > 0.5 || std::abs(dB) > 0.5 || std::abs(cA) > 10.0 || std::abs(cB) > 10.0;
            changed += off ? 1 : 0;
            worstLu = std::max({ worstLu, std::abs(dA), std::abs(dB) });
            worstCentroid = std::max({ worstCentroid, std::abs(cA), std::abs(cB) });
            std::printf("                       %3d  %+5.2f  %+5.2f  %+7.2f  %+7.2f%s\n", r.program, dA, dB, cA, cB,
                        off ? "  CHANGED" : "");
        }
        std::printf("High: largest loudness change %.2f LU, largest centroid change %.2f %%; programs outside 0.5 LU "
                    "or 10 %%: %d\n",
                    worstLu, worstCentroid, changed);
    }
    // What follows sums up the whole bank and would mix in unmeasured entries.
    if (!allWanted)
        return 0;
    std::printf("\ncategory medians (LUFS):\n");
    for (std::size_t c = 0; c < bank.size(); c += 10)
        std::printf("  %-17s %6.2f%s\n", bank[c].category.c_str(), medians[bank[c].category],
                    kvrender::levelledCategory(bank[c].category) ? "" : "  (not levelled)");
    std::vector<double> all;
    for (const auto& r : results)
        all.push_back(r.level());
    std::sort(all.begin(), all.end());
    // In 240 sorted levels, all[59] is the 60th from the bottom and all[180] the 60th from the
    // top. These indices are tied to that bank size. The spread covers every program, while the
    // two counts cover only the checked ones.
    std::printf("bank: L %.2f .. %.2f LUFS, IQR %.2f LU; levelled presets outside +-%.0f LU: %d, at the limit for %lld+ samples: %d\n",
                all.front(), all.back(), all[180] - all[59], kvrender::levelWindowLu, outside,
                static_cast<long long>(kvrender::clippingRun), clipping);
    // Levels outside the window are reported in the text only; the exit code stays 0.
    return 0;
}
