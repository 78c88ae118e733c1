/*
 * Measures a stereo signal block by block with libebur128 and keeps its own count of consecutive
 * full-scale samples. Blocks go through add in playing order, because both measurements carry over
 * from one block to the next. A library error is remembered rather than reported at once, and
 * result turns it into NaN figures. The two formatters write the same figures as plain text or
 * JSON.
 */
#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvrender
{

struct LoudnessMeter::State
{
    // Null when the library could not create a meter, so each use checks it first.
    ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter(double sampleRate)
    : state(new State { ebur128_init(2, static_cast<unsigned long>(std::lround(sampleRate)),
                                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK) })
{
}

LoudnessMeter::~LoudnessMeter()
{
    if (state->meter != nullptr)
        ebur128_destroy(&state->meter);
    delete state;
}

void LoudnessMeter::add(const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0)
        return;
    // The library takes both channels in one array, left sample first; the member buffer is reused
    // between calls.
    interleaved.resize(static_cast<std::size_t>(numSamples) * 2);
    for (int i = 0; i < numSamples; ++i)
    {
        interleaved[static_cast<std::size_t>(2 * i)] = left[i];
        interleaved[static_cast<std::size_t>(2 * i + 1)] = right[i];
        // At the limit means at or beyond full scale: a clipped output sits exactly on +-1.
        if (std::abs(left[i]) >= 1.0f || std::abs(right[i]) >= 1.0f)
            longestRun = std::max(longestRun, ++run);
        else
            run = 0;
    }
    // Counts sample pairs, not single values.
    total += numSamples;
    if (state->meter != nullptr && ebur128_add_frames_float(state->meter, interleaved.data(), static_cast<std::size_t>(numSamples)) != EBUR128_SUCCESS)
        failed = true;
}

Loudness LoudnessMeter::result() const
{
    Loudness l;
    l.longestRunAtLimit = longestRun;
    l.samples = total;
    if (state->meter == nullptr || failed)
    {
        // The run length and sample count stay valid, as they do not come from the library.
        l.integratedLufs = l.truePeakDbtp = std::nan("");
        return l;
    }
    double integrated = -HUGE_VAL;
    if (ebur128_loudness_global(state->meter, &integrated) != EBUR128_SUCCESS)
        integrated = std::nan("");
    l.integratedLufs = integrated;
    double peak = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
    {
        double channelPeak = 0.0;
        if (ebur128_true_peak(state->meter, c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    // The peak is a linear amplitude, so 0.5 becomes -6.02 dB; zero is handled apart because it
    // has no logarithm.
    l.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
    return l;
}

namespace
{
std::string number(double v, bool json)
{
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(v))
        return json ? "null" : (v < 0.0 ? "-inf" : "nan");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::abs(v) < 0.005 ? 0.0 : v); // never "-0.00"
    return text;
}
} // namespace

std::string formatLine(const Loudness& l)
{
    return "integrated_lufs=" + number(l.integratedLufs, false) + " true_peak_dbtp=" + number(l.truePeakDbtp, false)
           + " longest_run_at_limit=" + std::to_string(l.longestRunAtLimit) + " samples=" + std::to_string(l.samples);
}

std::string formatJson(const Loudness& l)
{
    return "{\"integrated_lufs\": " + number(l.integratedLufs, true) + ", \"true_peak_dbtp\": "
           + number(l.truePeakDbtp, true) + ", \"longest_run_at_limit\": " + std::to_string(l.longestRunAtLimit)
           + ", \"samples\": " + std::to_string(l.samples) + "}";
}

} // namespace kvrender
