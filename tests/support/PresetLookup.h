#pragma once

// Factory presets by index and by name, for tests.

#include "presets/FactoryBank.h"

#include <cstddef>
#include <string>

namespace kvtest
{

inline const kv::Preset& preset(int index) { return kv::presets()[static_cast<std::size_t>(index)]; }

// -1 when no preset has the name.
inline int indexOf(const std::string& name)
{
    for (int i = 0; i < kv::numPresets; ++i)
        if (preset(i).name == name)
            return i;
    return -1;
}

} // namespace kvtest
