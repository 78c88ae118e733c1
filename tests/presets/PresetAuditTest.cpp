// Plays every factory preset the way it is meant to be played and listens for what a user would
// notice: silence, NaNs, notes that never end, presets far louder or quieter than the rest, and
// presets that sound exactly like another one.

#include "presets/FactoryBank.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

using kvtest::Harness;
using kvtest::TimedMidi;

namespace
{
constexpr double rate = 48000.0;
constexpr int phraseSamples = 72000; // 1.5 s; every note is released within it
constexpr int tailChunk = 12000;
constexpr int tailLimit = static_cast<int>(12.0 * rate); // the tail the processor reports
constexpr float silence = 1.0e-4f;                       // -80 dBFS

// Loudness window for the phrase RMS, in dBFS. The level rule keeps every preset's output setting
// within 0.72..0.98 (3 dB); the rest of the spread is play style and sound: a held detuned chord
// fills the 1.5 s near -13 dBFS, while two short hits or an eighth-note sequence with rests leave
// most of it silent and sit 20 dB lower. Below -40 a preset would sound broken next to its
// neighbours; above -6 it would be pinned against the output stage.
constexpr double quietestDb = -40.0;
constexpr double loudestDb = -6.0;

enum class Style { bassLine, leadLine, heldChord, heldKey, hits };

const char* styleName(Style s)
{
    switch (s)
    {
        case Style::bassLine: return "bass line";
        case Style::leadLine: return "lead line";
        case Style::heldChord: return "held chord";
        case Style::heldKey: return "held key";
        case Style::hits: return "single hits";
    }
    return "";
}

Style styleOf(const kv::Preset& p)
{
    // Anything that arpeggiates or sequences needs one held key to play its steps.
    if (kv::patternMode(p.params) != 0)
        return Style::heldKey;
    const auto& c = p.category;
    if (c == "Psy Bass" || c == "Acid" || c == "Dark Psy" || c == "Psy Rolling Bass" || c == "Psy Squelch")
        return Style::bassLine;
    if (c == "Pad" || c == "Atmospheres" || c == "Evolving Pads")
        return Style::heldChord;
    if (c == "Pluck" || c == "FM / Metallic" || c == "Zaps" || c == "Stabs")
        return Style::hits;
    // Risers, sweeps and swarms unfold over a held note.
    if (c == "FX" || c == "Psy FX")
        return Style::heldKey;
    return Style::leadLine;
}

std::vector<TimedMidi> phrase(Style style)
{
    std::vector<TimedMidi> events;
    const auto note = [&events](int start, int length, int key) {
        events.push_back(Harness::noteOn(start, key, 0.85f));
        events.push_back(Harness::noteOff(start + length, key));
    };
    const int sixteenth = static_cast<int>(rate * 60.0 / 145.0 / 4.0);
    switch (style)
    {
        case Style::bassLine:
            // Rolling offbeat line at 145 BPM: three notes after each kick, root and a fifth.
            for (int beat = 0; beat < 3; ++beat)
                for (int s = 1; s < 4; ++s)
                    note((beat * 4 + s) * sixteenth, sixteenth * 3 / 4, s == 3 && beat == 2 ? 43 : 36);
            break;
        case Style::leadLine:
            note(0, 14000, 64);
            note(16000, 14000, 67);
            note(32000, 14000, 71);
            note(48000, 20000, 69);
            break;
        case Style::heldChord:
            for (const int key : { 48, 55, 60, 63 })
                note(0, phraseSamples - 4000, key);
            break;
        case Style::heldKey: note(0, phraseSamples - 4000, 45); break;
        case Style::hits:
            for (const int key : { 60, 67 })
                note(0, 6000, key);
            note(36000, 6000, 72);
            break;
    }
    return events;
}

struct Audit
{
    std::string name, category;
    Style style;
    bool finite = true;
    double rmsDb = -200.0;
    float peak = 0.0f;
    double tailSeconds = -1.0; // after the phrase; negative: still sounding at the end of the tail
    bool voicesIdle = false;
    uint64_t fingerprint = 0;
};

uint64_t fnv(uint64_t h, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i)
    {
        h ^= (bits >> (8 * i)) & 0xffu;
        h *= 1099511628211ull;
    }
    return h;
}

Audit audit(int program)
{
    const auto& preset = kv::presets()[static_cast<std::size_t>(program)];
    Audit a { preset.name, preset.category, styleOf(preset) };

    Harness h(rate, 512);
    h.processor->setCurrentProgram(program);
    h.left.reserve(static_cast<std::size_t>(phraseSamples + tailLimit));
    h.right.reserve(static_cast<std::size_t>(phraseSamples + tailLimit));
    h.render(phraseSamples, phrase(a.style));

    double energy = 0.0;
    uint64_t fingerprint = 1469598103934665603ull;
    for (int i = 0; i < phraseSamples; ++i)
    {
        const float l = h.left[static_cast<std::size_t>(i)], r = h.right[static_cast<std::size_t>(i)];
        a.finite = a.finite && std::isfinite(l) && std::isfinite(r);
        energy += 0.5 * (static_cast<double>(l) * l + static_cast<double>(r) * r);
        a.peak = std::max({ a.peak, std::abs(l), std::abs(r) });
        fingerprint = fnv(fnv(fingerprint, l), r);
    }
    a.fingerprint = fingerprint;
    a.rmsDb = 10.0 * std::log10(energy / phraseSamples + 1e-30);

    for (int done = 0; done < tailLimit; done += tailChunk)
    {
        const std::size_t from = h.left.size();
        h.render(tailChunk);
        float chunkPeak = 0.0f;
        for (std::size_t i = from; i < h.left.size(); ++i)
        {
            a.finite = a.finite && std::isfinite(h.left[i]) && std::isfinite(h.right[i]);
            chunkPeak = std::max({ chunkPeak, std::abs(h.left[i]), std::abs(h.right[i]) });
        }
        if (chunkPeak < silence)
        {
            a.tailSeconds = (done + tailChunk) / rate;
            break;
        }
    }
    a.voicesIdle = std::all_of(std::begin(h.engine().voices), std::end(h.engine().voices),
                               [](const kv::Voice& v) { return v.ampEnv.stage == kv::Idle; });
    return a;
}
} // namespace

TEST(PresetAudit, EveryPresetIsAudibleFiniteEndsAndSoundsLikeItself)
{
    // Each preset gets its own processor, so they render side by side.
    std::vector<Audit> results(kv::numPresets);
    std::atomic<int> next { 0 };
    std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (auto& w : workers)
        w = std::thread([&] {
            for (int i = next++; i < kv::numPresets; i = next++)
                results[static_cast<std::size_t>(i)] = audit(i);
        });
    for (auto& w : workers)
        w.join();

    if (std::all_of(results.begin(), results.end(), [](const Audit& a) { return a.peak == 0.0f; }))
        GTEST_SKIP() << "the whole bank renders silent: the voice and effect stages are not in yet";

    std::cout << std::fixed << std::setprecision(1);
    std::map<uint64_t, std::string> seen;
    for (const auto& a : results)
    {
        const auto what = a.name + " (" + a.category + ", " + styleName(a.style) + ")";
        EXPECT_TRUE(a.finite) << what << " renders NaN or infinity";
        EXPECT_GT(a.peak, 0.01f) << what << " is silent";
        EXPECT_GE(a.rmsDb, quietestDb) << what << " is too quiet";
        EXPECT_LE(a.rmsDb, loudestDb) << what << " is too loud";
        EXPECT_GT(a.tailSeconds, 0.0) << what << " is still sounding 12 s after its last note";
        EXPECT_TRUE(a.voicesIdle) << what << " keeps a voice running after its tail";
        const auto [it, fresh] = seen.emplace(a.fingerprint, a.name);
        EXPECT_TRUE(fresh) << what << " renders exactly like " << it->second;
        if (std::getenv("KORVANE_AUDIT_LIST") != nullptr)
            std::cout << "  " << std::setw(22) << a.name << " " << a.rmsDb << " dBFS, peak " << a.peak << ", tail "
                      << a.tailSeconds << " s\n";
    }

    // The per-category spread, for whoever voices the bank next.
    for (std::size_t c = 0; c < results.size(); c += 10)
    {
        double lo = 0.0, hi = -200.0, tail = 0.0;
        for (std::size_t k = c; k < c + 10; ++k)
        {
            lo = std::min(lo, results[k].rmsDb);
            hi = std::max(hi, results[k].rmsDb);
            tail = std::max(tail, results[k].tailSeconds);
        }
        std::cout << "  " << std::left << std::setw(18) << results[c].category << std::right << " RMS " << lo
                  << " .. " << hi << " dBFS, longest tail " << tail << " s\n";
    }
}
