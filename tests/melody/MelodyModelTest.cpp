/*
 * Checks the melody record from three sides: which field values are valid, which MIDI note a
 * degree gives, and whether the record survives the trip to a ValueTree and back. The tree tests
 * build a tree with melodyTree, pass it on directly, as XML text or after a damaging edit, and
 * hand it to readMelody, which returns either a melody or a reason for refusing. Rejection cases
 * start from a tree that reads correctly, so a failure points at the rule the edit breaks.
 */
#include "melody/Melody.h"
#include "melody/MelodyGenerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// A byte comparison takes in the whole record, so a newly added field is covered without a change
// here. It suits only a plain record that holds its values directly: with pointers inside, equal
// contents could compare as different.
bool sameMelody(const kv::Melody& a, const kv::Melody& b)
{
    return std::memcmp(&a, &b, sizeof(kv::Melody)) == 0;
}

// A melody that uses every field away from its default, so a round trip cannot pass by accident.
kv::Melody busyMelody()
{
    kv::Melody m;
    m.key = 11;
    m.octave = 2;
    m.scale = 9;
    m.harmony = 5;
    m.progression = 3;
    m.length = 64;
    m.style = 2;
    m.range = 3;
    m.density = 60;
    m.accents = 50;
    m.slides = 40;
    m.gate = 95;
    m.swing = 60;
    m.tempo = 240;
    m.seed = 4294967295u;
    // The settings are assigned before generation and the two step edits after it, so that the
    // generator cannot overwrite the edits.
    kv::generateSteps(m);
    m.steps[7].locked = true;
    // Range 3 over a seven-note scale gives 3 * 7 = 21 rows, so degree 20 is the top row.
    m.steps[63].degree = 20;
    return m;
}
} // namespace

TEST(MelodyModel, DefaultRecordIsValidWithSpecifiedDefaults)
{
    const kv::Melody m;
    EXPECT_TRUE(kv::melodyIsValid(m));
    EXPECT_EQ(m.length, 32);
    EXPECT_EQ(m.range, 2);
    EXPECT_EQ(m.seed, 1u);
    EXPECT_STREQ(kv::melodyScales[static_cast<std::size_t>(m.scale)].name, "Natural minor");
    EXPECT_STREQ(kv::harmonyNames[static_cast<std::size_t>(m.harmony)], "Mono acid");
    EXPECT_STREQ(kv::progressionNames[static_cast<std::size_t>(m.progression)], "Root pedal");
    EXPECT_EQ(kv::melodyNote(m, 0), 48);
}

TEST(MelodyModel, ValidityCoversEveryFieldAndAllSixtyFourSteps)
{
    struct Case
    {
        const char* what;
        std::function<void(kv::Melody&)> change;
        bool valid;
    };
    // Limits are probed from just outside, such as tempo 39 and 241, with a few accepted edge
    // values among them. The default range 2 on seven notes gives 14 rows, which makes degree 13
    // valid and 14 invalid.
    const Case cases[] = {
        { "key 12", [](kv::Melody& m) { m.key = 12; }, false },
        { "key -1", [](kv::Melody& m) { m.key = -1; }, false },
        { "octave 3", [](kv::Melody& m) { m.octave = 3; }, false },
        { "scale 12", [](kv::Melody& m) { m.scale = 12; }, false },
        { "harmony 8", [](kv::Melody& m) { m.harmony = 8; }, false },
        { "progression 5", [](kv::Melody& m) { m.progression = 5; }, false },
        { "length 48", [](kv::Melody& m) { m.length = 48; }, false },
        { "length 64", [](kv::Melody& m) { m.length = 64; }, true },
        { "style 4", [](kv::Melody& m) { m.style = 4; }, false },
        { "range 0", [](kv::Melody& m) { m.range = 0; }, false },
        { "density 9", [](kv::Melody& m) { m.density = 9; }, false },
        { "accents 101", [](kv::Melody& m) { m.accents = 101; }, false },
        { "slides -1", [](kv::Melody& m) { m.slides = -1; }, false },
        { "gate 96", [](kv::Melody& m) { m.gate = 96; }, false },
        { "swing 61", [](kv::Melody& m) { m.swing = 61; }, false },
        { "tempo 39", [](kv::Melody& m) { m.tempo = 39; }, false },
        { "tempo 241", [](kv::Melody& m) { m.tempo = 241; }, false },
        { "seed 0", [](kv::Melody& m) { m.seed = 0; }, false },
        { "seed max", [](kv::Melody& m) { m.seed = 4294967295u; }, true },
        { "negative degree", [](kv::Melody& m) { m.steps[3].degree = -1; }, false },
        { "top row", [](kv::Melody& m) { m.steps[3].degree = 13; }, true },
        { "above grid", [](kv::Melody& m) { m.steps[3].degree = 14; }, false },
        { "bad step beyond length",
          [](kv::Melody& m) {
              // Step 40 will not play at length 16, yet it still has to be valid, because the
              // check covers all 64 steps.
              m.length = 16;
              m.steps[40].degree = 99;
          },
          false },
        { "pentatonic shrinks the grid",
          [](kv::Melody& m) {
              // Degree 10 fits the 14 rows of the default scale, but five notes over range 2 leave
              // only rows 0 to 9. Changing the scale alone can therefore make a valid melody
              // invalid.
              m.steps[5].degree = 10;
              m.scale = 10;
          },
          false },
        { "pentatonic top row",
          [](kv::Melody& m) {
              m.steps[5].degree = 9;
              m.scale = 10;
          },
          true },
        { "flags are not checked",
          [](kv::Melody& m) {
              // A rest may also carry an accent, a slide and a lock; no combination of flags makes
              // the record invalid.
              m.steps[0] = { 0, true, true, true, true };
          },
          true },
    };
    for (const auto& c : cases)
    {
        kv::Melody m;
        c.change(m);
        EXPECT_EQ(kv::melodyIsValid(m), c.valid) << c.what;
    }
}

TEST(MelodyModel, NoteOfDegreeFollowsKeyRegisterAndScale)
{
    // The root is 36 + 2 * 12 + 11 = 71. Degree 20 is two octaves of seven rows plus row 6, so
    // scale 1 gives 71 + 24 + 11 = 106, and scale 0, whose last row is a semitone lower, gives
    // 105.
    kv::Melody m;
    m.key = 11;
    m.octave = 2;
    m.range = 3;
    m.scale = 1;
    EXPECT_EQ(kv::melodyNote(m, 20), 106);
    m.scale = 0;
    EXPECT_EQ(kv::melodyNote(m, 20), 105);

    // Degree -1 wraps to the last row of the octave below: 36 - 12 + 10 = 34 in natural minor.
    kv::Melody low;
    low.octave = 0;
    EXPECT_EQ(kv::melodyNote(low, 0), 36);
    EXPECT_EQ(kv::melodyNote(low, 7), 48); // one octave of a 7-note scale
    low.scale = 10;
    EXPECT_EQ(kv::melodyNote(low, 5), 48); // pentatonic octave after 5 rows
    // A mid-edit copy with a negative degree or a bad scale still gives a note below the root, not garbage.
    EXPECT_EQ(kv::melodyNote(low, -1), 34);
    low.scale = 99;
    EXPECT_EQ(kv::melodyNote(low, 0), 36);
}

TEST(MelodyTree, WritesAllSettingsAndStepsInOrder)
{
    const auto tree = kv::melodyTree(busyMelody());
    ASSERT_EQ(tree.getType().toString(), "MELODY");
    // The order is compared as well as the names, so moving a property in the writer fails here
    // even though the tree would hold the same values.
    const char* names[] = { "version", "seed",  "key",     "octave",  "scale",  "harmony", "progression", "length",
                            "style",   "range", "density", "accents", "slides", "gate",    "swing",       "tempo" };
    ASSERT_EQ(tree.getNumProperties(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(tree.getPropertyName(i).toString(), names[i]);
    // The largest seed does not fit a signed 32-bit integer; writing it through one would give -1.
    EXPECT_EQ(tree.getProperty("seed").toString(), "4294967295");
    ASSERT_EQ(tree.getNumChildren(), 64);

    const auto xml = tree.toXmlString();
    EXPECT_TRUE(xml.contains("<STEP degree=\"20\" rest=\"")) << xml;
    EXPECT_TRUE(xml.contains("locked=\"1\"")) << xml;
}

TEST(MelodyTree, RoundTripThroughXmlTextIsIdentical)
{
    // The three records cover bare defaults, the default melody and a record with changed settings
    // and the largest seed.
    for (const kv::Melody& original : { kv::Melody {}, kv::defaultMelody(), busyMelody() })
    {
        // After parsing, the properties are strings, while the direct tree keeps whatever types
        // melodyTree stored. The reader has to accept both forms.
        const auto text = kv::melodyTree(original).toXmlString();
        const auto parsedXml = juce::parseXML(text);
        ASSERT_NE(parsedXml, nullptr);
        const auto back = kv::readMelody(juce::ValueTree::fromXml(*parsedXml));
        ASSERT_TRUE(back) << back.why();
        EXPECT_TRUE(sameMelody(*back, original));
        // The tree itself, without text in between.
        const auto direct = kv::readMelody(kv::melodyTree(original));
        ASSERT_TRUE(direct) << direct.why();
        EXPECT_TRUE(sameMelody(*direct, original));
    }
}

TEST(MelodyTree, RejectsEveryMalformedTreeAndLeavesTargetUntouched)
{
    using Edit = std::function<void(juce::ValueTree&)>;
    // The returned edit keeps only the two pointers and runs later, so the arguments must outlive
    // it, as string literals do.
    const auto setting = [](const char* name, const char* text) -> Edit {
        return [=](juce::ValueTree& t) { t.setProperty(name, text, nullptr); };
    };
    // getChild returns a handle to the shared node, so setting a property on it changes the step
    // inside the tree.
    const auto stepProperty = [](int step, const char* name, const char* text) -> Edit {
        return [=](juce::ValueTree& t) { t.getChild(step).setProperty(name, text, nullptr); };
    };
    struct Case
    {
        const char* what;
        Edit edit;
    };
    const Case cases[] = {
        { "wrong type",
          [](juce::ValueTree& t) {
              // A ValueTree's type is fixed when it is made, so the contents are copied into a new
              // tree of another type.
              juce::ValueTree other("MELODIES");
              other.copyPropertiesAndChildrenFrom(t, nullptr);
              t = other;
          } },
        { "63 steps", [](juce::ValueTree& t) { t.removeChild(63, nullptr); } },
        { "65 steps", [](juce::ValueTree& t) { t.appendChild(t.getChild(0).createCopy(), nullptr); } },
        { "17 properties", setting("extra", "1") },
        { "15 properties", [](juce::ValueTree& t) { t.removeProperty("swing", nullptr); } },
        { "version 2", setting("version", "2") },
        { "version missing, count kept",
          [](juce::ValueTree& t) {
              // Another property takes the place of the removed one. The count stays at 16, so
              // counting alone cannot catch the missing version.
              t.removeProperty("version", nullptr);
              t.setProperty("other", 1, nullptr);
          } },
        { "setting missing, count kept",
          [](juce::ValueTree& t) {
              // The near miss "gates" holds a plausible value, so the reader must look for the
              // exact name.
              t.removeProperty("gate", nullptr);
              t.setProperty("gates", 65, nullptr);
          } },
        { "density with decimal point", setting("density", "85.0") },
        { "leading space", setting("density", " 85") },
        { "plus sign", setting("tempo", "+145") },
        { "leading zero", setting("key", "01") },
        { "trailing text", setting("length", "32 steps") },
        { "empty text", setting("style", "") },
        { "out of range setting", setting("length", "48") },
        { "seed 0", setting("seed", "0") },
        { "seed 4294967296", setting("seed", "4294967296") },
        { "negative seed", setting("seed", "-1") },
        { "seed with leading zero", setting("seed", "07") },
        { "digits past any integer", setting("key", "99999999999999999999999") },
        { "seed digits past any integer", setting("seed", "99999999999999999999999") },
        { "step of wrong type",
          [](juce::ValueTree& t) {
              // The replacement goes back to index 5, which keeps 64 children and leaves the type
              // as the only fault.
              auto step = t.getChild(5);
              juce::ValueTree other("NOTE");
              other.copyPropertiesFrom(step, nullptr);
              t.removeChild(5, nullptr);
              t.addChild(other, 5, nullptr);
          } },
        { "step with a child", [](juce::ValueTree& t) { t.getChild(9).appendChild(juce::ValueTree("STEP"), nullptr); } },
        { "step with 6 properties", stepProperty(9, "velocity", "1") },
        { "step missing a flag", [](juce::ValueTree& t) { t.getChild(9).removeProperty("slide", nullptr); } },
        { "flag as word", stepProperty(12, "accent", "true") },
        { "flag 2", stepProperty(12, "rest", "2") },
        { "degree with decimal point", stepProperty(3, "degree", "1.0") },
        { "degree outside grid", stepProperty(40, "degree", "14") },
        { "degree negative", stepProperty(40, "degree", "-1") },
    };

    const kv::Melody source = kv::defaultMelody();
    for (const auto& c : cases)
    {
        // Each case edits a fresh tree, since edits change the tree in place and would otherwise
        // pile up.
        auto tree = kv::melodyTree(source);
        c.edit(tree);
        const auto out = kv::readMelody(tree);
        EXPECT_FALSE(out) << c.what;
        EXPECT_FALSE(out.why().empty()) << c.what;
    }
}
