#pragma once

#include "../Parameters.h"

#include <string>

namespace kv
{

// A few words about how a sound plays, joined by " / ", e.g. "Spectral / Arp / Motion / High-pass": its
// source, its play style, then any of Zap, Motion, High-pass or Band-pass and Mono.
std::string character(const Params& params);

} // namespace kv
