#pragma once

// Drives kv::Engine's voice path directly: render() up to the voice sum, without the effects rack and
// output stage, with a sound whose drive stage passes the filter output through unchanged.

#include "engine/Engine.h"
#include "support/ReferenceForms.h"

#include "support/Spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace kvtest
{

// One pure sine voice at full level after a one-millisecond attack, filter wide open, no effects.
// Hard drive at amount 0 clips only beyond ±1, which a sine never reaches, so the voice sum is the
// filter output times 0.17.
inline kv::Params cleanVoice()
{
    kv::Params p;
    p.morph = 0.0f;
    p.mix = 0.0f;
    p.sub = 0.0f;
    p.noise = 0.0f;
    p.cutoff = 18000.0f;
    p.resonance = 0.0f;
    p.filterEnv = 0.0f;
    p.attack = 0.001f;
    p.sustain = 1.0f;
    p.lfoDepth = 0.0f;
    p.lfo2Depth = 0.0f;
    p.drive = 0.0f;
    p.driveMode = 1;
    p.comb = 0.0f;
    p.delay = 0.0f;
    p.space = 0.0f;
    p.chorus = 0.0f;
    p.phaserMix = 0.0f;
    return p;
}

constexpr double voiceScale = 0.17; // summing gain of one centred voice at full level

struct VoiceRig
{
    std::unique_ptr<kv::Engine> engine = std::make_unique<kv::Engine>();
    std::vector<float> left, right;

    explicit VoiceRig(const kv::Params& p = cleanVoice(), double sampleRate = 48000.0)
    {
        engine->params = p;
        engine->prepare(sampleRate);
    }

    kv::Engine& e() { return *engine; }
    kv::Params& params() { return engine->params; }
    double rate() const { return engine->sampleRate; }

    void note(int note, float velocity = 1.0f, int channel = 1) { engine->startVoice(channel, note, velocity); }

    // render() without the effects: the sum of the voices. Appends to left/right.
    void run(int samples)
    {
        kv::Engine& en = *engine;
        for (int i = 0; i < samples; ++i)
        {
            en.stepPattern();
            en.clock.beatPosition += en.clock.tempo / (60.0 * en.sampleRate);
            const kv::Modulation mod = kv::reference::advanceModulation(en);
            kv::reference::advanceSpectralFamily(en);
            float l = 0.0f, r = 0.0f;
            for (auto& v : en.voices)
                if (v.ampEnv.stage != kv::Idle)
                    kv::reference::renderVoice(en, v, mod, l, r);
            ++en.clock.sampleCounter;
            left.push_back(l);
            right.push_back(r);
        }
    }

    // Renders and returns only the last `keep` samples of the left channel, scaled back to the voice
    // signal level.
    std::vector<double> settled(int skip, int keep)
    {
        left.clear();
        right.clear();
        run(skip + keep);
        std::vector<double> out(left.begin() + skip, left.end());
        for (auto& x : out)
            x /= voiceScale;
        return out;
    }
};

// Frequency of a signal with one rising zero crossing per period, from the first to the last crossing.
inline double zeroCrossingFrequency(const std::vector<double>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

// Amplitude of the component at frequency f (a single-bin DFT; exact when x spans whole periods).
inline double amplitudeAt(const std::vector<double>& x, double f, double sampleRate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar(1.0, -2.0 * 3.141592653589793 * f * static_cast<double>(n) / sampleRate);
    return 2.0 * std::abs(sum) / static_cast<double>(x.size());
}

// Magnitude spectrum (Blackman-Harris window, 2^order points from the start of x), in dB re. full scale.
struct Spectrum
{
    std::vector<double> db;
    double binHz;

    Spectrum(const std::vector<double>& x, double sampleRate, int order = 15)
    {
        const int n = 1 << order;
        const std::vector<float> window = kvtest::blackmanHarris(n);
        double windowSum = 0.0;
        for (const float w : window)
            windowSum += w;
        std::vector<float> data(static_cast<size_t>(2 * n), 0.0f);
        for (int i = 0; i < n && i < static_cast<int>(x.size()); ++i)
            data[static_cast<size_t>(i)] = static_cast<float>(x[static_cast<size_t>(i)]) * window[static_cast<size_t>(i)];
        const auto magnitudes = kvtest::fftMagnitudes(data.data(), data.size(), order);
        binHz = sampleRate / n;
        db.resize(static_cast<size_t>(n / 2));
        for (size_t i = 0; i < db.size(); ++i)
            db[i] = 20.0 * std::log10(std::max(2.0 * magnitudes[i] / windowSum, 1e-12));
    }

    // Strongest level within three bins of f.
    double levelAt(double f) const
    {
        const int centre = static_cast<int>(std::lround(f / binHz));
        double best = -240.0;
        for (int i = std::max(centre - 3, 0); i <= std::min(centre + 3, static_cast<int>(db.size()) - 1); ++i)
            best = std::max(best, db[static_cast<size_t>(i)]);
        return best;
    }
};

inline double noteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

} // namespace kvtest
