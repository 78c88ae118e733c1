#include "Engine.h"

namespace kv
{

Modulation Engine::advanceModulation() noexcept
{
    return {};
}

} // namespace kv
