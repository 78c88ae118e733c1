#include "Engine.h"

namespace kv
{

void Engine::processOutputStage(float&, float&) noexcept {}

} // namespace kv
