#include "Engine.h"

namespace kv
{

void Engine::stepPattern() noexcept
{
    const int mode = currentPatternMode();
    if (mode != lastPatternMode)
    {
        for (auto& v : voices)
            releaseVoice(v);
        releaseArpNote();
        arpSlide = false;
        arpNote = -1;
        lastStep = noStep;
        lastPatternMode = mode;
    }
}

} // namespace kv
