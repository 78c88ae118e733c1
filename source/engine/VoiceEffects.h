#pragma once

#include "Engine.h"

namespace kv
{

// Per-voice comb and drive on the filtered voice signal; the side signal never passes here.
inline float combAndDrive(const Engine& engine, Voice& voice, float x) noexcept
{
    (void) engine;
    (void) voice;
    return x;
}

} // namespace kv
