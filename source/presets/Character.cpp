/*
 * Builds a short label from a sound's parameters: a source word, one playing word, then optional
 * traits in fixed order, joined by " / ".
 */
#include "Character.h"

#include <cmath>

namespace kv
{

std::string character(const Params& params)
{
    // Thresholds compare in double, as the decimal constants are written.
    std::string text = params.waveBank != 0 ? "Spectral" : params.osc2 == 3 ? "FM" : "Classic";
    const auto add = [&text](const char* word) { text.append(" / ").append(word); };

    // The first match wins, so a sequenced sound with a slow attack reads only "Sequence" here.
    if (params.sequenceMode != 0)
        add("Sequence");
    else if (params.arp != 0)
        add("Arp");
    else if (static_cast<double>(params.attack) > 0.3)
        add("Slow");
    else if (static_cast<double>(params.sustain) < 0.05)
        add("Percussive");
    else
        add("Sustain");

    if (std::abs(static_cast<double>(params.pitchEnv)) > 3.0)
        add("Zap");
    if (static_cast<double>(params.lfoDepth) > 0.35 || static_cast<double>(params.lfo2Depth) > 0.35)
        add("Motion");
    // 3 and 4 give "High-pass", higher values "Band-pass"; 2 and below add nothing.
    if (params.filterSelect > 2)
        add(params.filterSelect <= 4 ? "High-pass" : "Band-pass");
    if (params.stereoWidth == 0.0f)
        add("Mono");
    return text;
}

} // namespace kv
