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

// The bank's shape: 24 categories of 10 programs each, a category's programs in a row.
constexpr int numCategories = 24;
constexpr int presetsPerCategory = 10;
constexpr int numPresets = numCategories * presetsPerCategory;
constexpr int categoryOf(int program) noexcept { return program / presetsPerCategory; }
constexpr int firstProgramOf(int category) noexcept { return category * presetsPerCategory; }

// Built on first use, constant afterwards.
const std::array<Preset, numPresets>& presets();

} // namespace kv
