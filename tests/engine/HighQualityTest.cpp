// High quality against what a listener hears: aliasing at a few notes and drive shapes, a stolen voice's
// onset, a cutoff step mid-note. The measurement is korvane-alias's own.
#include "korvane-alias/AliasMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using kv::Quality;

struct Cue
{
    std::size_t sample;
    std::function<void(kv::Engine&)> act;
};

// The engine alone, its mid signal over `total` samples at 48 kHz, the cues applied at their samples.
std::vector<double> renderWithCues(const kv::Params& params, Quality quality, std::vector<Cue> cues, std::size_t total)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->params = params;
    engine->prepare(48000.0);
    engine->reset();
    engine->setQuality(quality);
    std::vector<double> out;
    float left[64], right[64];
    std::size_t at = 0, next = 0;
    while (at < total)
    {
        while (next < cues.size() && cues[next].sample == at)
            cues[next++].act(*engine);
        std::size_t n = std::min<std::size_t>(64, total - at);
        if (next < cues.size())
            n = std::min(n, cues[next].sample - at);
        engine->renderBlock(left, right, static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(0.5 * (static_cast<double>(left[i]) + static_cast<double>(right[i])));
        at += n;
    }
    return out;
}

double powerAbove(const std::vector<double>& power, double hz)
{
    const double binHz = 48000.0 / static_cast<double>(2 * (power.size() - 1));
    double sum = 0.0;
    for (std::size_t b = static_cast<std::size_t>(hz / binHz); b < power.size(); ++b)
        sum += power[b];
    return sum;
}

double powerOf(const std::vector<double>& power)
{
    return powerAbove(power, 0.0);
}

double decibels(double ratio)
{
    return 10.0 * std::log10(ratio + 1e-300);
}
} // namespace

TEST(HighQuality, SawAndSquareStayCleanAtEveryPitch)
{
    struct Case
    {
        bool saw;
        double rate;
        int note;
        double limitDb;
    };
    for (const Case c : { Case { true, 48000.0, 60, -90.0 }, Case { true, 48000.0, 108, -90.0 },
                          Case { false, 48000.0, 84, -90.0 }, Case { false, 44100.0, 108, -85.0 },
                          Case { true, 44100.0, 84, -85.0 } })
    {
        const kv::Params p = c.saw ? kvalias::cleanSaw() : kvalias::cleanSquare();
        const auto high = kvalias::measureNote({ p, Quality::high, c.rate, c.note });
        const auto standard = kvalias::measureNote({ p, Quality::standard, c.rate, c.note });
        EXPECT_LE(high.asrDb, c.limitDb) << (c.saw ? "saw" : "square") << " " << c.rate << " Hz, MIDI " << c.note;
        EXPECT_GT(standard.asrDb, -60.0) << "the measurement sees Standard's aliasing";
        EXPECT_NEAR(high.fundamentalHz, standard.fundamentalHz, 1e-3);
    }
}

TEST(HighQuality, DriveShapesFoldNothingBackAudibly)
{
    for (const int mode : { 0, 1, 2 })
    {
        kv::Params p = kvalias::cleanSaw();
        p.drive = 1.0f;
        p.driveMode = mode;
        for (const int note : { 72, 84 })
        {
            const auto high = kvalias::measureNote({ p, Quality::high, 48000.0, note });
            const auto standard = kvalias::measureNote({ p, Quality::standard, 48000.0, note });
            if (mode == 0)
                EXPECT_LE(high.worstDb, standard.worstDb) << "Soft, MIDI " << note;
            else
                EXPECT_LE(high.worstDb, -40.0) << (mode == 1 ? "Hard" : "Fold") << ", MIDI " << note;
        }
    }
}

// Sixteen held sines, then a seventeenth note that takes the oldest voice: the energy above 17 kHz around its
// start, against a note started in silence.
TEST(HighQuality, AStolenVoiceStartsAsCleanlyAsAFreshOne)
{
    kv::Params p = kvalias::cleanPatch();
    p.morph = 0.0f; // sine
    p.release = 0.3f;
    const std::size_t at = 24000, window = 2048, total = at + 3 * window;
    // Above 17 kHz, the onset's window less the window before it (the held voices' own), against the level
    // of a note alone.
    const auto onsetClick = [&](Quality q, bool steal) {
        std::vector<Cue> cues;
        if (steal)
            for (int n = 0; n < 16; ++n)
                cues.push_back({ static_cast<std::size_t>(100 + 10 * n), [n](kv::Engine& e) { e.noteOn(1, 40 + n, 0.3f); } });
        cues.push_back({ at, [](kv::Engine& e) { e.noteOn(1, 72, 0.3f); } });
        const auto signal = renderWithCues(p, q, cues, total);
        const auto before = kvalias::hannSpectrum(signal, at - window, window);
        const auto onset = kvalias::hannSpectrum(signal, at - window / 2, window);
        return std::max(powerAbove(onset, 17000.0) - powerAbove(before, 17000.0), 0.0);
    };
    const auto alone = renderWithCues(p, Quality::standard, { { 0, [](kv::Engine& e) { e.noteOn(1, 72, 0.3f); } } }, 3 * window);
    const double level = powerOf(kvalias::hannSpectrum(alone, window, window));
    const auto click = [&](Quality q, bool steal) { return decibels(onsetClick(q, steal) / level); };
    const double highSteal = click(Quality::high, true), highFresh = click(Quality::high, false);
    const double standardSteal = click(Quality::standard, true), standardFresh = click(Quality::standard, false);
    std::printf("onset above 17 kHz (dB): High steal %.1f fresh %.1f, Standard steal %.1f fresh %.1f\n", highSteal,
                highFresh, standardSteal, standardFresh);
    EXPECT_LE(highSteal, highFresh + 6.0);
    EXPECT_GT(standardSteal, standardFresh + 15.0) << "the measurement hears Standard's click";
}

// Sixteen held voices on one key and a seventeenth note-on of it: High's stolen voice restarts after its fade,
// but in the phase it would have had from its note-on, so the voices sum to Standard's level (restarted at the
// start phases, it came in half a cycle late and the sum was 1.6 dB off).
TEST(HighQuality, AStolenVoiceKeepsItsPhaseToTheVoicesOnItsKey)
{
    kv::Params p = kvalias::cleanPatch();
    p.morph = 0.0f; // sine
    p.release = 1.0f;
    const std::size_t steal = 260, from = 4800, window = 4096;
    std::vector<Cue> cues;
    for (int n = 0; n < 16; ++n)
        cues.push_back({ static_cast<std::size_t>(100 + 10 * n), [](kv::Engine& e) { e.noteOn(1, 57, 0.05f); } });
    cues.push_back({ steal, [](kv::Engine& e) { e.noteOn(1, 57, 0.05f); } });
    const auto level = [&](Quality q) {
        const auto signal = renderWithCues(p, q, cues, from + window);
        double sum = 0.0;
        for (std::size_t i = from; i < from + window; ++i)
            sum += signal[i] * signal[i];
        return 10.0 * std::log10(sum / static_cast<double>(window));
    };
    const double high = level(Quality::high), standard = level(Quality::standard);
    std::printf("sixteen voices on one key after a steal (dB): High %.2f, Standard %.2f\n", high, standard);
    EXPECT_NEAR(high, standard, 0.1);
}

// The spectral bank phase-modulated by a square on a low note: the sidebands fold back in both qualities, and
// High must not add to them (a band-limited modulator's ringing just below half the sample rate put 4 dB more
// above 16 kHz).
TEST(HighQuality, FmFromASquareIsNoBrighterThanStandard)
{
    kv::Params p = kvalias::cleanPatch();
    p.osc2 = 3;
    p.mix = 0.75f;
    p.morph = 0.5f;
    p.waveBank = 1;
    p.wavePosition = 0.7f;
    const std::size_t from = 9600, window = 16384;
    const auto share = [&](Quality q) {
        const auto signal = renderWithCues(p, q, { { 0, [](kv::Engine& e) { e.noteOn(1, 36, 0.3f); } } }, from + window);
        const auto power = kvalias::hannSpectrum(signal, from, window);
        return decibels(powerAbove(power, 16000.0) / powerOf(power));
    };
    const double high = share(Quality::high), standard = share(Quality::standard);
    std::printf("spectral bank FM from a square at MIDI 36, above 16 kHz (dB): High %.1f, Standard %.1f\n", high, standard);
    EXPECT_LE(high, standard + 1.0);
}

// A sine under the filter while the cutoff jumps between 200 Hz and 8 kHz: the energy above 1.5 kHz in the
// window around the jump, against the window's own, is the click (the sine's own glided sweep stays far
// below that). Hard at drive 0 and a soft note keep the drive and the saturator from adding harmonics there.
// The Tone macro jumps the same octaves unsmoothed by the parameter's own smoother.
TEST(HighQuality, ACutoffStepGlidesWithoutAClick)
{
    struct Case
    {
        const char* name;
        float fromCutoff, toCutoff, toTone;
    };
    const std::size_t at = 24000, window = 4096;
    const auto stepClick = [&](Quality q, const Case& c) {
        kv::Params p = kvalias::cleanPatch();
        p.morph = 0.0f; // sine
        p.cutoff = c.fromCutoff;
        p.driveMode = 1;
        const auto signal = renderWithCues(p, q,
                                           { { 0, [](kv::Engine& e) { e.noteOn(1, 45, 0.3f); } },
                                             { at, [c](kv::Engine& e) {
                                                  e.params.cutoff = c.toCutoff;
                                                  e.params.macroTone = c.toTone;
                                              } } },
                                           at + 2 * window);
        const auto around = kvalias::hannSpectrum(signal, at - window / 4, window);
        return decibels(powerAbove(around, 1500.0) / powerOf(around));
    };
    for (const Case c : { Case { "up", 200.0f, 8000.0f, 0.0f }, Case { "down", 8000.0f, 200.0f, 0.0f },
                          Case { "Tone up", 200.0f, 200.0f, 1.0f } })
    {
        const double high = stepClick(Quality::high, c), standard = stepClick(Quality::standard, c);
        std::printf("cutoff step %s, above 1.5 kHz (dB): High %.1f, Standard %.1f\n", c.name, high, standard);
        EXPECT_LE(high, -95.0) << c.name;
    }
    EXPECT_GT(stepClick(Quality::standard, { "up", 200.0f, 8000.0f, 0.0f }), -70.0)
        << "the measurement hears Standard's click";
}
