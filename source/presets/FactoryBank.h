#pragma once

#include "../Parameters.h"

#include <array>
#include <string>

namespace kv
{

struct Preset
{
    std::string name;
    std::string category;
    Params params;
};

constexpr int numPresets = 240;

// Built on first use, constant afterwards.
const std::array<Preset, numPresets>& presets();

} // namespace kv
