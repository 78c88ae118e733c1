#pragma once

// Test-only reference forms: the engine one sample at a time, which the product never calls. The tests
// compose them (stepPattern, advanceModulation, advanceSpectralFamily, renderVoice for each sounding
// voice, processEffects, processOutputStage) and compare the product path with them sample for sample.
// Each runs the product's own stage code over a run of one sample; nothing here is a second copy of it.

#include "engine/Engine.h"

namespace kv::reference
{

// renderChunkAt for one sample.
void render(Engine& e, float& left, float& right) noexcept;
Modulation advanceModulation(Engine& e) noexcept;
void advanceSpectralFamily(Engine& e) noexcept;
void renderVoice(Engine& e, Voice& voice, const Modulation& mod, float& left, float& right) noexcept;
void processEffects(Engine& e, float& left, float& right) noexcept;
void processOutputStage(Engine& e, float& left, float& right) noexcept;

} // namespace kv::reference
