#pragma once

// Which controller moves which parameter: a plain record, its text form and the learnable sources.

#include "Parameters.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv
{

// A source is a controller number 0..127 or channel aftertouch.
constexpr int aftertouchSource = 128;
constexpr int numSources = 129;

// Controllers 1..119 and aftertouch can be learnt; the sustain pedal (64), the bank-select pair (0, 32)
// and the channel mode messages (120..127) keep their own meaning.
bool learnableSource(int source) noexcept;

// One source drives one parameter and a parameter has one source.
struct MidiMap
{
    std::array<int16_t, numSources> target; // parameter index, -1 for none

    MidiMap() noexcept { target.fill(-1); }
    int sourceOf(int param) const noexcept;
    // Binds a learnable source to a parameter: either's earlier binding goes.
    void bind(int source, int param) noexcept;
    void forget(int source) noexcept;
    bool operator==(const MidiMap& other) const noexcept { return target == other.target; }
    bool operator!=(const MidiMap& other) const noexcept { return !(*this == other); }
};

// CC 1 (the mod wheel) to MOTION, CC 74 to TONE.
MidiMap builtInMidiMap() noexcept;

// "CC 74", "Aftertouch".
std::string sourceName(int source);

// Space-separated bindings in source order: "cc1=macroMotion cc74=macroTone aftertouch=cutoff"; the
// empty text is the empty map.
std::string midiMapText(const MidiMap& map);
// Reads exactly that form (single spaces, decimal numbers without leading zeros, learnable sources,
// parameter identifiers, no source or parameter twice); anything else gives no map.
std::optional<MidiMap> midiMapFromText(std::string_view text);

// Bend range in semitones of a full wheel throw.
constexpr int minBendRange = 1, maxBendRange = 24, defaultBendRange = 2;
std::optional<int> bendRangeFromText(std::string_view text);

// A controller value 0..127 as a normalised 0..1 parameter value.
constexpr float normalisedController(int value) noexcept
{
    return static_cast<float>(value < 0 ? 0 : value > 127 ? 127 : value) / 127.0f;
}

} // namespace kv
