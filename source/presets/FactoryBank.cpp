#include "FactoryBank.h"

namespace kv
{

// Placeholder bank until the factory presets land.
const std::array<Preset, numPresets>& presets()
{
    static const std::array<Preset, numPresets> bank = [] {
        std::array<Preset, numPresets> b {};
        for (int i = 0; i < numPresets; ++i)
            b[static_cast<std::size_t>(i)] = { "Init " + std::to_string(i + 1), "Init", Params {} };
        return b;
    }();
    return bank;
}

} // namespace kv
