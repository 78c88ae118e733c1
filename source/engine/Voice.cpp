#include "Engine.h"

namespace kv
{

void Engine::renderVoice(Voice& voice, const Modulation&, float&, float&) noexcept
{
    Envelope& env = voice.ampEnv;
    if (env.stage == Release)
    {
        env.level -= env.step;
        env.remaining -= 1;
        if (env.remaining <= 0 || env.level <= 0.0f)
        {
            env.level = 0.0f;
            env.stage = Idle;
        }
    }
}

} // namespace kv
