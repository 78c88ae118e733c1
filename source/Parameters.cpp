/*
 * Converts the 86 parameters between three forms: a flat array of floats in table order, the
 * Params record with its own field order and integer fields, and text. Both array and record
 * conversions walk one constant list of row, conversion and byte offset, so adding a parameter
 * means extending that list along with the table and the record. Typed text passes through small
 * helpers that measure the number at its start, parse it, and scale it by whatever unit follows,
 * before it is clamped to the row's range. Apart from constant tables nothing is shared between
 * calls, so there is no required order among them.
 */
#include "Parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kv
{

namespace
{
// The record's fields in field order, each naming its table row. One list serves both directions,
// so the two conversions cannot drift apart.
enum class Conv { copy, truncate, unison, octaves };

struct FieldMap
{
    // Index into both specs and ParamValues, so it must follow the table when rows move.
    int row;
    Conv conv;
    std::size_t offset;
};

// The row is a literal number that nothing checks against the field's name. Unison and octaves are
// spelled out below because their fields hold a count, not the choice index.
#define KV_F(field, row) FieldMap { row, Conv::copy, offsetof(Params, field) }
#define KV_I(field, row) FieldMap { row, Conv::truncate, offsetof(Params, field) }

// Entries follow the declaration order of Params, so the rows jump where the two orders differ:
// pitchDecay is row 27 and the next field, lfo2Rate, is row 29. An entry left out would still
// compile: the last element would be zero-filled and act as a second copy of row 0 into offset 0.
const std::array<FieldMap, numParams> fieldMap { {
    KV_F(morph, 0), KV_F(mix, 1), KV_F(detune, 2), KV_F(sub, 3), KV_F(noise, 4), KV_F(cutoff, 5),
    KV_F(resonance, 6), KV_F(filterEnv, 7), KV_F(attack, 8), KV_F(decay, 9), KV_F(sustain, 10),
    KV_F(release, 11), KV_F(lfoRate, 12), KV_F(lfoDepth, 13), KV_F(drive, 14), KV_F(delay, 15),
    KV_F(space, 16), KV_F(gain, 17), KV_F(arpGate, 18), KV_I(osc2, 19),
    FieldMap { 20, Conv::unison, offsetof(Params, unisonVoices) },
    KV_I(lfoShape, 21), KV_I(lfoSync, 22), KV_I(arp, 23), KV_I(arpRate, 24),
    FieldMap { 25, Conv::octaves, offsetof(Params, arpOctaveCount) },
    KV_F(pitchEnv, 26), KV_F(pitchDecay, 27), KV_F(lfo2Rate, 29), KV_F(lfo2Depth, 30), KV_F(glide, 32),
    KV_F(accent, 33), KV_F(comb, 36), KV_F(chorus, 37), KV_F(delayFeedback, 38), KV_I(lfoTarget, 28),
    KV_I(lfo2Target, 31), KV_I(arpPattern, 34), KV_I(filterMode, 35), KV_I(lfo2Shape, 39),
    KV_I(sequenceMode, 40), KV_I(filterSelect, 41), KV_I(lfo2Sync, 43), KV_I(lfo2SyncRate, 44),
    KV_F(stereoWidth, 42), KV_F(macroTone, 45), KV_F(macroMotion, 46), KV_F(macroSpace, 47),
    KV_F(macroBite, 48), KV_F(wavePosition, 50), KV_I(waveBank, 49), KV_I(waveSet, 51),
    KV_I(filterEnvMode, 52), KV_I(arpLatch, 57), KV_I(driveMode, 58), KV_I(delaySync, 59),
    KV_I(delayDivision, 60), KV_I(roomMode, 67), KV_F(filterAttack, 53), KV_F(filterDecay, 54),
    KV_F(filterSustain, 55), KV_F(filterRelease, 56), KV_F(delayMs, 61), KV_F(delayDamp, 62),
    KV_F(chorusRate, 63), KV_F(chorusDepth, 64), KV_F(roomDecay, 65), KV_F(roomDamp, 66),
    KV_F(roomSize, 68), KV_F(phaserMix, 69), KV_F(phaserRate, 70), KV_F(phaserDepth, 71),
    KV_F(fxLowCut, 72), KV_F(fxHighCut, 73), KV_F(lfo1Filter, 74), KV_F(lfo1Pitch, 75),
    KV_F(lfo1Morph, 76), KV_F(lfo1Amp, 77), KV_F(lfo1Pan, 78), KV_F(lfo1FM, 79), KV_F(lfo2Filter, 80),
    KV_F(lfo2Pitch, 81), KV_F(lfo2Morph, 82), KV_F(lfo2Amp, 83), KV_F(lfo2Pan, 84), KV_F(lfo2FM, 85),
} };

#undef KV_F
#undef KV_I
} // namespace

Params paramsFromValues(const ParamValues& values) noexcept
{
    Params p;
    // Fields are reached as raw bytes through memcpy, which lets one loop write floats and
    // integers without aliasing trouble. The fixed size of 4 relies on the header's static_assert
    // and on each field being a float or an int32_t.
    auto* base = reinterpret_cast<unsigned char*>(&p);
    for (const auto& f : fieldMap)
    {
        const float v = values[static_cast<std::size_t>(f.row)];
        switch (f.conv)
        {
            case Conv::copy: std::memcpy(base + f.offset, &v, 4); break;
            case Conv::truncate:
            {
                // Drops the fraction toward zero, so 1.9 selects choice 1.
                const int32_t i = truncateToInt(v);
                std::memcpy(base + f.offset, &i, 4);
                break;
            }
            case Conv::unison:
            {
                // The switch becomes a voice count: exactly 0.5, or a NaN, still gives 1 voice.
                const int32_t i = v > 0.5f ? 3 : 1;
                std::memcpy(base + f.offset, &i, 4);
                break;
            }
            case Conv::octaves:
            {
                const int32_t t = truncateToInt(v);
                // Choice index 0..2 becomes a count of 1..3. A huge input truncates to INT32_MAX,
                // where adding 1 would be signed overflow, so it stays there.
                const int32_t i = t == INT32_MAX ? t : t + 1;
                std::memcpy(base + f.offset, &i, 4);
                break;
            }
        }
    }
    return p;
}

// Undoes paramsFromValues for values that are whole choice indices; a fraction lost there does not
// come back, so 1.9 returns as 1.0.
ParamValues valuesFromParams(const Params& params) noexcept
{
    ParamValues values {};
    const auto* base = reinterpret_cast<const unsigned char*>(&params);
    for (const auto& f : fieldMap)
    {
        float v = 0.0f;
        if (f.conv == Conv::copy)
        {
            std::memcpy(&v, base + f.offset, 4);
        }
        else
        {
            int32_t i = 0;
            std::memcpy(&i, base + f.offset, 4);
            // Counts turn back into choice indices: 3 voices give 1 and any other count 0, while 3
            // octaves give 2.
            if (f.conv == Conv::unison)
                v = i == 3 ? 1.0f : 0.0f;
            else if (f.conv == Conv::octaves)
                v = static_cast<float>(i - 1);
            else
                v = static_cast<float>(i);
        }
        values[static_cast<std::size_t>(f.row)] = v;
    }
    return values;
}

bool isChoice(const ParamSpec& paramSpec) noexcept { return paramSpec.choices[0] != '\0'; }

int numChoices(const ParamSpec& paramSpec) noexcept
{
    if (!isChoice(paramSpec))
        return 0;
    // One name more than there are bars: "Dual|Octave|Fifth|FM" has three bars and gives 4.
    int n = 1;
    for (const char* c = paramSpec.choices; *c != '\0'; ++c)
        n += *c == '|' ? 1 : 0;
    return n;
}

std::vector<std::string> choiceNames(const ParamSpec& paramSpec)
{
    std::vector<std::string> names;
    if (!isChoice(paramSpec))
        return names;
    std::string rest = paramSpec.choices;
    // Each pass takes the name before the first bar, then erases it together with the bar. What
    // remains after the last bar is the final name, added below the loop.
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
        names.push_back(rest.substr(0, bar));
    names.push_back(rest);
    return names;
}

int paramIndex(const std::string& id) noexcept
{
    return indexOf(id);
}

int textDecimals(const ParamSpec& paramSpec) noexcept
{
    // Matched by id, so a renamed id silently falls back to two decimals. Short times need three:
    // the attack default of 0.005 would lose its only digit with two.
    static constexpr const char* zero[] = { "cutoff", "delayMs", "fxLowCut", "fxHighCut" };
    static constexpr const char* three[] = { "attack", "decay", "release", "pitchDecay",
                                             "glide", "filterAttack", "filterDecay", "filterRelease" };
    for (const char* id : zero)
        if (std::strcmp(id, paramSpec.id) == 0)
            return 0;
    for (const char* id : three)
        if (std::strcmp(id, paramSpec.id) == 0)
            return 3;
    return 2;
}

std::string valueText(float value, int decimals)
{
    char buffer[64];
    // Rounding comes before printing because "%.0f" alone can send a half to the even neighbour,
    // showing 2.5 as "2" instead of "3".
    if (decimals <= 0)
    {
        // Nearest whole number, halves away from zero.
        std::snprintf(buffer, sizeof buffer, "%.0f", std::round(static_cast<double>(value)));
        std::string s(buffer);
        // A small negative such as -0.4 rounds to negative zero, which prints with its sign.
        return s == "-0" ? "0" : s;
    }
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
    return buffer;
}

namespace
{
// The result is a view into the caller's characters and lives no longer than they do.
std::string_view trimmed(std::string_view text) noexcept
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameLetters(std::string_view a, std::string_view b) noexcept
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b. Only A to Z are folded, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool endsWith(std::string_view text, std::string_view end) noexcept
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The length of the number text begins with (0: none): sign, digits with an optional fraction, an
// optional exponent; an "e" without digits after it is not part of the number.
std::size_t numberLength(std::string_view text) noexcept
{
    const auto digitsFrom = [&text](std::size_t i) {
        std::size_t d = 0;
        while (i + d < text.size() && text[i + d] >= '0' && text[i + d] <= '9')
            ++d;
        return d;
    };
    std::size_t n = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        ++n;
    std::size_t digits = digitsFrom(n);
    n += digits;
    if (n < text.size() && text[n] == '.')
    {
        // Digits on either side of the point are enough: "5." and ".5" both have length 2, while
        // "." counts no digits and gives 0.
        const std::size_t fraction = digitsFrom(n + 1);
        digits += fraction;
        n += 1 + fraction;
    }
    if (digits == 0)
        return 0;
    if (n < text.size() && (text[n] == 'e' || text[n] == 'E'))
    {
        // The exponent is tried on a separate index, so "2e+" keeps length 1 and leaves "e+" as
        // the rest.
        std::size_t e = n + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        if (const std::size_t exponent = digitsFrom(e); exponent > 0)
            n = e + exponent;
    }
    return n;
}

// Reads exactly a number's text; from_chars is independent of the locale and never overflows.
std::optional<double> readNumber(std::string_view number) noexcept
{
    if (number.empty() || number.size() > maxNumberChars)
        return std::nullopt;
    // from_chars does not accept a leading plus, so it is stepped over.
    const char* first = number.data() + (number[0] == '+' ? 1 : 0);
    const char* last = number.data() + number.size();
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace

// The text is shortened only on success: "2 kHz" gives 2 and leaves " kHz", and a failure leaves
// it untouched.
std::optional<double> leadingNumber(std::string_view& text) noexcept
{
    const std::size_t n = numberLength(text);
    const auto value = n > 0 ? readNumber(text.substr(0, n)) : std::nullopt;
    if (value)
        text.remove_prefix(n);
    return value;
}

std::optional<double> numberFromText(std::string_view text) noexcept
{
    // Empty text passes the length comparison as 0 == 0 and is then refused by readNumber.
    return numberLength(text) == text.size() ? readNumber(text) : std::nullopt;
}

std::optional<std::int64_t> wholeNumberFromText(std::string_view text) noexcept
{
    const auto digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    // The empty test must come first, since digits[0] is read after it. "0" passes and "007" does
    // not; a plus sign fails the digit test.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || digits.size() > 15
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto number = numberFromText(text);
    if (!number || (*number == 0.0 && text[0] == '-'))
        return std::nullopt; // "-0"
    return static_cast<std::int64_t>(*number);
}

namespace
{
// How much of the parameter's own unit one of a typed unit is; 0 for a unit it is not measured in.
double unitFactor(const ParamSpec& paramSpec, std::string_view unit) noexcept
{
    if (unit.empty())
        return 1.0;
    const std::string_view name = paramSpec.name, id = paramSpec.id;
    // The two output cuts are frequencies whose names do not end in "Hz", so they are recognised
    // by id.
    if (endsWith(name, "Hz") || id == "fxLowCut" || id == "fxHighCut")
        return sameLetters(unit, "hz") ? 1.0 : sameLetters(unit, "k") || sameLetters(unit, "khz") ? 1000.0 : 0.0;
    if (endsWith(name, " ms"))
        return sameLetters(unit, "ms") ? 1.0 : sameLetters(unit, "s") ? 1000.0 : 0.0;
    // The space in " s" matters: without it "Env octaves" would be taken for a time.
    if (endsWith(name, " s"))
        return sameLetters(unit, "s") ? 1.0 : sameLetters(unit, "ms") ? 0.001 : 0.0;
    // A percentage is of 1, not of the row's own maximum: "25%" on Noise, which ends at 0.5, sets
    // 0.25.
    if (paramSpec.min >= 0.0f && paramSpec.max <= 1.0f)
        return unit == "%" ? 0.01 : 0.0;
    return 0.0;
}
} // namespace

std::optional<float> valueFromText(const ParamSpec& paramSpec, std::string_view text)
{
    text = trimmed(text);
    // Names are tried before numbers because some look like numbers: for Octaves, "2" matches the
    // second name and gives index 1, and "1/8" would otherwise be refused for the text after its
    // 1.
    if (isChoice(paramSpec))
    {
        const auto names = choiceNames(paramSpec);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (sameLetters(text, names[i]))
                return static_cast<float>(i);
    }
    auto rest = text;
    const auto number = leadingNumber(rest);
    if (!number)
        return std::nullopt;
    if (isChoice(paramSpec))
    {
        // An index must be whole and stand alone, so "1.5" is refused, but one beyond the end is
        // clamped: "9" for Osc 2 gives 3.
        if (!trimmed(rest).empty() || *number != std::floor(*number))
            return std::nullopt;
        return static_cast<float>(std::clamp(*number, 0.0, static_cast<double>(numChoices(paramSpec) - 1)));
    }
    const double factor = unitFactor(paramSpec, trimmed(rest));
    if (factor == 0.0)
        return std::nullopt;
    const double value = *number * factor;
    // Scaling can overflow a finite number, as "1e308 k" does; that is refused rather than clamped
    // to the maximum.
    if (!std::isfinite(value))
        return std::nullopt;
    // Clamping happens in double, before narrowing, so the cast to float stays in range: "30k" on
    // Cutoff gives 18000.
    return static_cast<float>(std::clamp(value, static_cast<double>(paramSpec.min), static_cast<double>(paramSpec.max)));
}

} // namespace kv
