// Test-only reference forms: the engine one sample at a time, which the product never calls. The tests
// compose them (stepPattern, advanceModulation, advanceSpectralFamily, renderVoice for each sounding
// voice, processEffects, processOutputStage) and compare the product path with them sample for sample.
// Each runs the product's own stage code over a run of one sample; nothing here is a second copy of it.

#include "Engine.h"

#include "Envelope.h"
#include "Modulation.h"
#include "Oscillator.h"

#include <cstring>

namespace kv
{

void Engine::render(float& left, float& right) noexcept
{
    renderChunkAt(&left, &right, 1);
}

Modulation Engine::advanceModulation() noexcept
{
    const modulation::Settings settings = modulation::settings(*this);
    modulation::Run run;
    VoiceContext c;
    modulation::step(*this, settings, run, c, 0);
    modulation::finish(*this, settings, run, &c, 1);
    modState.voiceFrame = c.frame;
    return c.frame.mod;
}

void Engine::advanceSpectralFamily() noexcept
{
    modulation::stepSpectralFamily(*this);
}

void Engine::renderVoice(Voice& voice, const Modulation& mod, float& left, float& right) noexcept
{
    const float amp[4] = { advanceEnvelope(voice.ampEnv, params.attack, params.decay, params.sustain, sampleRate), 0.0f,
                           0.0f, 0.0f };
    VoiceContext c;
    // advanceModulation made the frame for this sample's modulation; any other modulation gets its own.
    c.frame = std::memcmp(&modState.voiceFrame.mod, &mod, sizeof mod) == 0 ? modState.voiceFrame
                                                                           : makeVoiceFrame(*this, mod);
    c.spectral = { modState.wavePositionSmooth, modState.familyFade, modState.family, modState.previousFamily };
    c.cutoff = modState.cutoffSmooth;
    c.legacyDecayCoef = coefs.legacyDecayCoef;
    c.zapDecayCoef = coefs.zapDecayCoef;
    c.glideCoef = coefs.glideCoef;
    // The generator is shared with LFO 1's sample-and-hold; it steps once per sounding voice per sample.
    const double noise[4] = { noiseFromRandom(xorshift32(modState.rngState)), 0.0, 0.0, 0.0 };
    double termLeft[4], termRight[4];
    renderVoiceSample(*this, voice, c, amp, noise, termLeft, termRight);
    // Each voice's term joins the running float sum in double, rounded once.
    left = static_cast<float>(static_cast<double>(left) + termLeft[0]);
    right = static_cast<float>(static_cast<double>(right) + termRight[0]);
}

void Engine::processEffects(float& left, float& right) noexcept
{
    processEffects(&left, &right, 1);
}

void Engine::processOutputStage(float& left, float& right) noexcept
{
    processOutputStage(&left, &right, &modState.gainSmooth, 1);
}

} // namespace kv
