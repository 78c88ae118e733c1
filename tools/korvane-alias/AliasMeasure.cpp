/*
 * Measures how much of a rendered note's energy lies off its harmonics, in dB. measureNote drives
 * the path: it works out the pitch the note should have, renders it offline to one mono signal and
 * hands both to measureAliasing, which sorts the bins of a windowed power spectrum into harmonic
 * or not. The patch builders switch modulation and effects off, since energy these put between the
 * harmonics would count as aliasing. hannSpectrum stands apart and returns an unscaled spectrum.
 */
#include "AliasMeasure.h"

#include "engine/Fourier.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

namespace kvalias
{

namespace
{
constexpr double pi = 3.141592653589793;

// The zeroth-order modified Bessel function, by its series.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        // Term k is ((x/2)^k / k!)^2, got from the one before. Terms stop growing at k = x/2, so
        // for x = 30 they shrink from k = 15 on and the loop ends long before 200.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// The peak's position in bins near `around`, by a parabola through the log powers.
double peakNear(const std::vector<double>& power, double around, int reach)
{
    // The centre must round to an inner bin: the search starts there and the fit reads a bin on
    // each side of the winner.
    const int centre = static_cast<int>(std::lround(around));
    int best = centre;
    for (int b = centre - reach; b <= centre + reach; ++b)
        if (b > 0 && b + 1 < static_cast<int>(power.size()) && power[static_cast<std::size_t>(b)] > power[static_cast<std::size_t>(best)])
            best = b;
    const double a = std::log(power[static_cast<std::size_t>(best - 1)] + 1e-300);
    const double b = std::log(power[static_cast<std::size_t>(best)] + 1e-300);
    const double c = std::log(power[static_cast<std::size_t>(best + 1)] + 1e-300);
    // The curvature d is negative at a true peak. Log powers 0, 2, 1 give d = -3 and a shift of
    // 0.5 * (0 - 1) / -3 = +0.17 bins, towards the stronger neighbour; otherwise the bin itself
    // stands.
    const double d = a - 2.0 * b + c;
    return best + (d < 0.0 ? 0.5 * (a - c) / d : 0.0);
}
} // namespace

kv::Params cleanPatch()
{
    kv::ParamValues values {};
    // Starting from the table's defaults means that a field not set below follows its default, so
    // a changed default can move the figures.
    for (int i = 0; i < kv::numParams; ++i)
        values[static_cast<std::size_t>(i)] = kv::specs[static_cast<std::size_t>(i)].defaultValue;
    kv::Params p = kv::paramsFromValues(values);
    p.mix = p.detune = p.sub = p.noise = p.resonance = p.filterEnv = p.pitchEnv = p.glide = 0.0f;
    p.lfoDepth = p.lfo2Depth = 0.0f;
    p.lfo1Filter = p.lfo1Pitch = p.lfo1Morph = p.lfo1Amp = p.lfo1Pan = p.lfo1FM = 0.0f;
    p.lfo2Filter = p.lfo2Pitch = p.lfo2Morph = p.lfo2Amp = p.lfo2Pan = p.lfo2FM = 0.0f;
    p.drive = p.delay = p.space = p.chorus = p.comb = p.phaserMix = 0.0f;
    p.macroTone = p.macroMotion = p.macroSpace = p.macroBite = 0.0f;
    p.cutoff = 18000.0f;
    p.filterSelect = 0;
    p.filterMode = 0;
    p.unisonVoices = 1;
    p.osc2 = 0;
    p.attack = 0.001f;
    p.decay = 0.01f;
    p.sustain = 1.0f;
    p.release = 0.01f;
    p.driveMode = 0;
    p.arp = 0;
    p.sequenceMode = 0;
    p.waveBank = 0;
    return p;
}

kv::Params cleanSaw()
{
    kv::Params p = cleanPatch();
    p.morph = 1.0f;
    return p;
}

kv::Params cleanSquare()
{
    kv::Params p = cleanPatch();
    p.morph = 0.5f;
    return p;
}

std::vector<double> renderHeldNote(const NoteRender& r, double seconds)
{
    auto engine = std::make_unique<kv::Engine>();
    engine->params = r.params;
    engine->prepare(r.sampleRate);
    engine->reset();
    engine->setQuality(r.quality);
    const auto total = static_cast<std::size_t>(seconds * r.sampleRate);
    const auto on = static_cast<std::size_t>(0.05 * r.sampleRate), off = static_cast<std::size_t>(4.6 * r.sampleRate);
    std::vector<double> out;
    out.reserve(total);
    float left[256], right[256];
    std::size_t at = 0;
    while (at < total)
    {
        // Blocks are cut so that one ends exactly on each note event; the equality tests below
        // would miss it otherwise. At 48 kHz the note starts at sample 2400: nine blocks of 256
        // reach 2304, then one of 96.
        std::size_t n = std::min<std::size_t>(256, total - at);
        if (at < on)
            n = std::min(n, on - at);
        else if (at < off)
            n = std::min(n, off - at);
        engine->renderBlock(left, right, static_cast<int>(n));
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(0.5 * (static_cast<double>(left[i]) + static_cast<double>(right[i])));
        at += n;
        if (at == on)
            engine->noteOn(1, r.note, 100.0f / 127.0f);
        if (at == off)
            engine->noteOff(1, r.note);
    }
    return out;
}

AliasFigures measureAliasing(const std::vector<double>& signal, double sampleRate, double expectedHz)
{
    constexpr std::size_t size = std::size_t { 1 } << 17;
    const auto start = static_cast<std::size_t>(1.0 * sampleRate);
    std::vector<std::complex<double>> x(size);
    const double beta = 30.0, norm = besselI0(beta);
    for (std::size_t i = 0; i < size; ++i)
    {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(size - 1) - 1.0;
        const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        x[i] = start + i < signal.size() ? w * signal[start + i] : 0.0;
    }
    kv::fourierTransform(x, false);
    std::vector<double> power(size / 2 + 1);
    for (std::size_t b = 0; b < power.size(); ++b)
        power[b] = std::norm(x[b]);

    const double binHz = sampleRate / static_cast<double>(size);
    const double top = std::min(20000.0, 0.5 * sampleRate);
    // f0 from the harmonics' peaks, each weighted by its power: the top ones fix it best, the strong ones
    // most surely.
    double f0 = peakNear(power, expectedHz / binHz, 20) * binHz;
    // Weighted least squares for peak k = k * f0: the sums give f0 = sum(w k peak) / sum(w k k).
    // The first estimate stays fixed during the loop and only places each search.
    double sumKP = 0.0, sumKK = 0.0;
    for (int k = 1; k * f0 < top; ++k)
    {
        const double at = peakNear(power, k * f0 / binHz, 3);
        const double w = power[static_cast<std::size_t>(std::lround(at))];
        sumKP += w * k * at * binHz;
        sumKK += w * k * k;
    }
    if (sumKK > 0.0)
        f0 = sumKP / sumKK;

    // An error in f0 grows with k: 0.2 bins off at the fundamental is 15 bins at harmonic 75,
    // outside the 12 allowed, hence the refinement.
    const double f0Bins = f0 / binHz;
    double inside = 0.0, outside = 0.0, worst = 0.0, fundamental = 0.0;
    const auto low = static_cast<std::size_t>(std::ceil(20.0 / binHz)), high = static_cast<std::size_t>(top / binHz);
    for (std::size_t b = low; b <= high && b < power.size(); ++b)
    {
        // At least 1, so that bins below half of f0 are held against the fundamental and DC never
        // counts as a harmonic.
        const double k = std::max(1.0, std::round(static_cast<double>(b) / f0Bins));
        const bool harmonic = std::fabs(static_cast<double>(b) - k * f0Bins) <= 12.0;
        if (harmonic)
        {
            inside += power[b];
            if (k == 1.0)
                fundamental = std::max(fundamental, power[b]);
        }
        else
        {
            outside += power[b];
            worst = std::max(worst, power[b]);
        }
    }
    AliasFigures f;
    f.fundamentalHz = f0;
    // The tiny offsets keep the logarithm finite; pure silence reads 0 dB.
    f.asrDb = 10.0 * std::log10((outside + 1e-300) / (inside + 1e-300));
    f.worstDb = 10.0 * std::log10((worst + 1e-300) / (fundamental + 1e-300));
    return f;
}

AliasFigures measureNote(const NoteRender& r)
{
    const double expected = 440.0 * std::exp2((r.note - 69) / 12.0);
    // The analysis needs 131072 samples after the first second; 140000 leaves some spare. At 48
    // kHz that is about 3.9 s, so the render ends before the note is released.
    const std::vector<double> signal = renderHeldNote(r, 1.0 + 140000.0 / r.sampleRate);
    return measureAliasing(signal, r.sampleRate, expected);
}

std::vector<double> hannSpectrum(const std::vector<double>& signal, std::size_t start, std::size_t size)
{
    std::vector<std::complex<double>> x(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(size));
        x[i] = start + i < signal.size() ? w * signal[start + i] : 0.0;
    }
    kv::fourierTransform(x, false);
    std::vector<double> power(size / 2 + 1);
    for (std::size_t b = 0; b < power.size(); ++b)
        power[b] = std::norm(x[b]);
    return power;
}

} // namespace kvalias
