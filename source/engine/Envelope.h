#pragma once

#include <algorithm>
#include <cstdint>

namespace kv
{

enum EnvStage : int32_t
{
    Idle = 0,
    Attack = 1,
    Decay = 2,
    Sustain = 3,
    Release = 4
};

struct Envelope
{
    int32_t stage = Idle;
    float level = 0.0f;
    float step = 0.0f;    // only meaningful in Release
    int32_t remaining = 0; // only meaningful in Release
};

// Advances an amplitude or filter envelope by one sample (straight-line segments) and returns its output.
// The release ramp was fixed by releaseVoice, so a release setting changed later does not bend it.
inline float advanceEnvelope(Envelope& env, float attack, float decay, float sustain, double sampleRate) noexcept
{
    switch (env.stage)
    {
        case Idle:
            return 0.0f;
        case Attack:
            env.level = static_cast<float>(env.level + 1.0 / std::max(static_cast<double>(attack) * sampleRate, 1.0));
            if (env.level >= 1.0f)
            {
                env.level = 1.0f;
                env.stage = Decay;
            }
            break;
        case Decay:
            env.level = static_cast<float>(env.level - (1.0f - sustain) / std::max(static_cast<double>(decay) * sampleRate, 1.0));
            if (env.level <= sustain)
            {
                env.level = sustain;
                env.stage = Sustain;
            }
            break;
        case Sustain:
            env.level = sustain;
            break;
        case Release:
            env.level -= env.step;
            env.remaining -= 1;
            if (env.remaining <= 0 || env.level <= 0.0f)
            {
                env.level = 0.0f;
                env.stage = Idle;
                return 0.0f;
            }
            break;
        default:
            break;
    }
    return env.level;
}

} // namespace kv
