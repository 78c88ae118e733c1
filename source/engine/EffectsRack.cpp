#include "Engine.h"

namespace kv
{

void Engine::processEffects(float&, float&) noexcept {}

} // namespace kv
