#include "SpectralTable.h"

#include "Engine.h"

#include <algorithm>

namespace kv
{

const float* SpectralTable::data(int family)
{
    static float banks[families][familySize] {};
    return banks[std::clamp(family, 0, families - 1)];
}

void Engine::advanceSpectralFamily() noexcept {}

} // namespace kv
