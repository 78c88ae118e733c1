/*
 * Advances modulation by one sample: step moves the shared state first, then finish turns it into
 * the voice frame.
 */
#include "Modulation.h"

namespace kv
{

Modulation Engine::advanceModulation() noexcept
{
    const modulation::Settings settings = modulation::settings(*this);
    modulation::Run run;
    VoiceContext c;
    modulation::step(*this, settings, run, c, 0);
    modulation::finish(*this, settings, run, &c, 1);
    voiceFrame = c.frame;
    return c.frame.mod;
}

} // namespace kv
