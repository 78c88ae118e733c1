#include "support/ReferenceForms.h"

#include "engine/Envelope.h"
#include "engine/Modulation.h"
#include "engine/Oscillator.h"

#include <cstring>

namespace kv::reference
{

void render(Engine& e, float& left, float& right) noexcept
{
    e.renderChunkAt(&left, &right, 1);
}

Modulation advanceModulation(Engine& e) noexcept
{
    const modulation::Settings settings = modulation::settings(e);
    modulation::Run run;
    VoiceContext c;
    modulation::step(e, settings, run, c, 0);
    modulation::finish(e, settings, run, &c, 1);
    e.modState.voiceFrame = c.frame;
    return c.frame.mod;
}

void advanceSpectralFamily(Engine& e) noexcept
{
    modulation::stepSpectralFamily(e);
}

void renderVoice(Engine& e, Voice& voice, const Modulation& mod, float& left, float& right) noexcept
{
    const Params& params = e.params;
    const float amp[4] = { advanceEnvelope(voice.ampEnv, params.attack, params.decay, params.sustain, e.sampleRate),
                           0.0f, 0.0f, 0.0f };
    VoiceContext c;
    // advanceModulation made the frame for this sample's modulation; any other modulation gets its own.
    c.frame = std::memcmp(&e.modState.voiceFrame.mod, &mod, sizeof mod) == 0 ? e.modState.voiceFrame
                                                                             : makeVoiceFrame(e, mod);
    c.spectral = e.modState.spectral();
    c.cutoff = e.modState.cutoffSmooth;
    c.legacyDecayCoef = e.coefs.legacyDecayCoef;
    c.zapDecayCoef = e.coefs.zapDecayCoef;
    c.glideCoef = e.coefs.glideCoef;
    // The generator is shared with LFO 1's sample-and-hold; it steps once per sounding voice per sample.
    const double noise[4] = { noiseFromRandom(xorshift32(e.modState.rngState)), 0.0, 0.0, 0.0 };
    double termLeft[4], termRight[4];
    renderVoiceSample(e, voice, c, amp, noise, termLeft, termRight);
    // Each voice's term joins the running float sum in double, rounded once.
    left = static_cast<float>(static_cast<double>(left) + termLeft[0]);
    right = static_cast<float>(static_cast<double>(right) + termRight[0]);
}

void processEffects(Engine& e, float& left, float& right) noexcept
{
    e.processEffects(&left, &right, 1);
}

void processOutputStage(Engine& e, float& left, float& right) noexcept
{
    e.processOutputStage(&left, &right, &e.modState.gainSmooth, 1);
}

} // namespace kv::reference
