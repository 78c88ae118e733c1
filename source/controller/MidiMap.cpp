/*
 * Keeps the table from MIDI source to parameter and converts it to and from text. bind and
 * midiMapFromText both hold to one source per parameter and one parameter per source, but bind
 * replaces an older binding where the parser refuses the whole text. What midiMapText writes from
 * such a map is meant to be read back by midiMapFromText.
 */
#include "controller/MidiMap.h"

#include <cstring>
#include <vector>

namespace kv
{

bool learnableSource(int source) noexcept
{
    // Values outside 0..128 fail as well, so a caller may pass -1 for "no source" and may index
    // `target` after a true result.
    return source == aftertouchSource || (source >= 1 && source <= 119 && source != 32 && source != 64);
}

int MidiMap::sourceOf(int param) const noexcept
{
    // Pass a real parameter index: -1 would match the first unbound source.
    for (int s = 0; s < numSources; ++s)
        if (target[static_cast<std::size_t>(s)] == param)
            return s;
    return -1;
}

void MidiMap::bind(int source, int param) noexcept
{
    // Refused before anything is cleared, so a bad call leaves the map as it was.
    if (!learnableSource(source) || param < 0 || param >= numParams)
        return;
    // With CC 1 on parameter 5, binding CC 74 to 5 first empties entry 1, then writes entry 74.
    // Whatever CC 74 drove before is simply overwritten.
    for (auto& t : target)
        if (t == param)
            t = -1;
    target[static_cast<std::size_t>(source)] = static_cast<int16_t>(param);
}

void MidiMap::forget(int source) noexcept
{
    if (source >= 0 && source < numSources)
        target[static_cast<std::size_t>(source)] = -1;
}

MidiMap builtInMidiMap() noexcept
{
    MidiMap map;
    map.bind(1, paramIndex("macroMotion"));
    map.bind(74, paramIndex("macroTone"));
    return map;
}

std::string sourceName(int source)
{
    if (source == aftertouchSource)
        return "Aftertouch";
    return "CC " + std::to_string(source);
}

std::string midiMapText(const MidiMap& map)
{
    std::string text;
    for (int s = 0; s < numSources; ++s)
    {
        const int param = map.target[static_cast<std::size_t>(s)];
        if (param < 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += s == aftertouchSource ? std::string("aftertouch") : "cc" + std::to_string(s);
        text += '=';
        // Only negative entries are skipped above, so the others must be valid indices into
        // `specs`.
        text += specs[static_cast<std::size_t>(param)].id;
    }
    return text;
}

namespace
{
std::optional<int> plainNumber(std::string_view digits, int most)
{
    // The range is tested before the cast, so a large number is refused and not cut down to fit an
    // int.
    const auto value = wholeNumberFromText(digits);
    if (!value || *value < 0 || *value > most)
        return std::nullopt;
    return static_cast<int>(*value);
}
} // namespace

std::optional<MidiMap> midiMapFromText(std::string_view text)
{
    MidiMap map;
    if (text.empty())
        return map;
    std::size_t start = 0;
    while (true)
    {
        const auto space = text.find(' ', start);
        // A doubled, leading or trailing space yields an empty entry, which has no '=' and so
        // fails the whole text.
        const auto entry = text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const auto name = entry.substr(0, equals);
        const auto id = entry.substr(equals + 1);
        int source = -1;
        if (name == "aftertouch")
            source = aftertouchSource;
        else if (name.size() > 2 && name.substr(0, 2) == "cc")
        {
            // The limit of 127 keeps "cc128" from passing as aftertouch, whose index is 128. A
            // bare "cc" or an unknown name leaves the source at -1, which learnableSource refuses.
            const auto number = plainNumber(name.substr(2), 127);
            if (!number)
                return std::nullopt;
            source = *number;
        }
        if (!learnableSource(source))
            return std::nullopt;
        const int param = paramIndex(std::string(id));
        // The negative index must be ruled out first, because sourceOf(-1) would find an unbound
        // source. The other two tests catch a source or a parameter named twice.
        if (param < 0 || map.target[static_cast<std::size_t>(source)] >= 0 || map.sourceOf(param) >= 0)
            return std::nullopt;
        map.target[static_cast<std::size_t>(source)] = static_cast<int16_t>(param);
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return map;
}

std::optional<int> bendRangeFromText(std::string_view text)
{
    const auto value = plainNumber(text, maxBendRange);
    // plainNumber already caps the value at 24 but lets 0 through, which is refused here.
    if (!value || *value < minBendRange)
        return std::nullopt;
    return value;
}

} // namespace kv
