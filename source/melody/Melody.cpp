/*
 * Checks a melody's settings, turns scale degrees into MIDI notes and carries the record to and
 * from a ValueTree. Writer and reader share the identifiers and the settings table, so both use
 * the same property names. Reading fills a fresh Melody, gives up at the first fault with a text
 * naming it, and ends with the same validity check that callers can run on their own. Writing does
 * not validate.
 */
#include "Melody.h"

#include "Parameters.h"

#include <algorithm>
#include <limits>

namespace kv
{

namespace
{
bool inRange(int32_t value, int32_t low, int32_t high) noexcept { return value >= low && value <= high; }

const juce::Identifier melodyType { "MELODY" };
const juce::Identifier stepType { "STEP" };
const juce::Identifier versionId { "version" };
const juce::Identifier seedId { "seed" };
const juce::Identifier degreeId { "degree" };
// Used by position in melodyTree and readMelody, so the order here decides which flag each name
// carries.
const std::array<juce::Identifier, 4> flagIds { "rest", "accent", "slide", "locked" };

// The 14 integer settings, in the order the tree carries them.
struct SettingField
{
    const char* name;
    int32_t Melody::*field;
};

// Writer and reader both loop over this table. A new entry also changes the property count
// readMelody insists on: these 14 plus version and seed make 16.
const std::array<SettingField, 14> settingFields { {
    { "key", &Melody::key },
    { "octave", &Melody::octave },
    { "scale", &Melody::scale },
    { "harmony", &Melody::harmony },
    { "progression", &Melody::progression },
    { "length", &Melody::length },
    { "style", &Melody::style },
    { "range", &Melody::range },
    { "density", &Melody::density },
    { "accents", &Melody::accents },
    { "slides", &Melody::slides },
    { "gate", &Melody::gate },
    { "swing", &Melody::swing },
    { "tempo", &Melody::tempo },
} };

// Accepts only an integer's canonical text: no spaces, plus signs, leading zeros or points.
template <typename Int>
bool canonicalInt(const juce::var& value, Int& result)
{
    // Going through text treats a number held as an integer and one held as a string alike. The
    // limits are checked before the cast, so a value too large for Int is refused instead of
    // wrapped.
    const auto number = wholeNumberFromText(value.toString().toStdString());
    if (!number || *number < std::numeric_limits<Int>::min() || *number > std::numeric_limits<Int>::max())
        return false;
    result = static_cast<Int>(*number);
    return true;
}

// A bool property turns into the text "1" or "0", so flags written by melodyTree pass, while
// "true" does not. On failure result keeps its value.
bool readFlag(const juce::ValueTree& step, const juce::Identifier& id, bool& result)
{
    if (!step.hasProperty(id))
        return false;
    const juce::String text = step.getProperty(id).toString();
    if (text != "0" && text != "1")
        return false;
    result = text == "1";
    return true;
}
} // namespace

bool melodyIsValid(const Melody& m) noexcept
{
    if (!inRange(m.key, 0, 11) || !inRange(m.octave, 0, 2) || !inRange(m.scale, 0, 11) || !inRange(m.harmony, 0, 7)
        || !inRange(m.progression, 0, 4) || !(m.length == 16 || m.length == 32 || m.length == 64)
        || !inRange(m.style, 0, 3) || !inRange(m.range, 1, 3) || !inRange(m.density, 10, 100)
        || !inRange(m.accents, 0, 100) || !inRange(m.slides, 0, 100) || !inRange(m.gate, 10, 95)
        || !inRange(m.swing, 0, 60) || !inRange(m.tempo, 40, 240) || m.seed == 0)
        return false;
    // The scale table may be indexed only because m.scale passed the check above. A five-note
    // scale over range 2 gives 10 rows, so degrees 0 to 9 pass; steps beyond the length are held
    // to this too.
    const int32_t rows = m.range * melodyScales[static_cast<std::size_t>(m.scale)].size;
    for (const auto& step : m.steps)
        if (step.degree < 0 || step.degree >= rows)
            return false;
    return true;
}

int melodyNote(const Melody& m, int degree) noexcept
{
    // Clamped and floored so that a working copy caught mid-edit can never index outside the tables;
    // for a valid melody this is the plain formula.
    const auto& scale = melodyScales[static_cast<std::size_t>(std::clamp(m.scale, 0, 11))];
    int octaves = degree / scale.size;
    int row = degree % scale.size;
    // Division truncates toward zero, so negative degrees need flooring: with 7 notes, -1 gives
    // octave 0 and row -1, corrected to octave -1 and row 6.
    if (row < 0)
    {
        row += scale.size;
        --octaves;
    }
    // Natural minor, key 0, octave 1, degree 9: octaves is 1 and row is 2, so 0 + 12 + 36 + 12 + 3
    // = 63.
    return m.key + 12 * m.octave + 36 + 12 * octaves + scale.intervals[row];
}

juce::ValueTree melodyTree(const Melody& m)
{
    juce::ValueTree tree { melodyType };
    tree.setProperty(versionId, 1, nullptr);
    // Widened because seeds above 2147483647 do not fit a signed 32-bit integer.
    tree.setProperty(seedId, static_cast<juce::int64>(m.seed), nullptr);
    for (const auto& setting : settingFields)
        tree.setProperty(setting.name, m.*(setting.field), nullptr);
    for (const auto& s : m.steps)
    {
        juce::ValueTree step { stepType };
        step.setProperty(degreeId, s.degree, nullptr);
        step.setProperty(flagIds[0], s.rest, nullptr);
        step.setProperty(flagIds[1], s.accent, nullptr);
        step.setProperty(flagIds[2], s.slide, nullptr);
        step.setProperty(flagIds[3], s.locked, nullptr);
        tree.appendChild(step, nullptr);
    }
    return tree;
}

Checked<Melody> readMelody(const juce::ValueTree& tree)
{
    const auto refuse = [](const juce::String& why) { return Refusal { ("the melody " + why).toStdString() }; };
    if (!tree.hasType(melodyType))
        return refuse("is a " + tree.getType().toString() + ", not a MELODY");
    // With the exact count, the checks for each expected property below also rule out unknown
    // extra ones.
    if (tree.getNumChildren() != melodyMaxSteps || tree.getNumProperties() != 16)
        return refuse("does not hold " + juce::String(melodyMaxSteps) + " steps and 16 settings");
    int32_t version = 0;
    if (!canonicalInt(tree.getProperty(versionId), version) || version != 1)
        return refuse("is not of version 1");

    Melody parsed;
    for (const auto& setting : settingFields)
        if (!tree.hasProperty(setting.name) || !canonicalInt(tree.getProperty(setting.name), parsed.*(setting.field)))
            return refuse(juce::String("has no whole number for its ") + setting.name);

    int64_t seed = 0;
    if (!tree.hasProperty(seedId) || !canonicalInt(tree.getProperty(seedId), seed) || seed < 1
        || seed > 4294967295LL)
        return refuse("has no seed 1..4294967295");
    parsed.seed = static_cast<uint32_t>(seed);

    for (int i = 0; i < melodyMaxSteps; ++i)
    {
        const auto step = tree.getChild(i);
        const auto where = "step " + juce::String(i + 1);
        if (!step.hasType(stepType) || step.getNumChildren() != 0 || step.getNumProperties() != 5)
            return refuse(where + " is not a STEP of five settings");
        auto& s = parsed.steps[static_cast<std::size_t>(i)];
        if (!step.hasProperty(degreeId) || !canonicalInt(step.getProperty(degreeId), s.degree))
            return refuse(where + " has no whole number for its degree");
        if (!readFlag(step, flagIds[0], s.rest) || !readFlag(step, flagIds[1], s.accent)
            || !readFlag(step, flagIds[2], s.slide) || !readFlag(step, flagIds[3], s.locked))
            return refuse(where + " has a flag that is not 0 or 1");
    }

    // Has to come last: the limit for a degree depends on the scale and range parsed above.
    if (!melodyIsValid(parsed))
        return refuse("has a setting or a degree out of its range");
    return parsed;
}

} // namespace kv
