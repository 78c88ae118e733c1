// The sound's source (program, patch file, edited mark) travels in the host's state, never in a patch
// file; a state document the user loads is one undo step.
#include "KorvaneProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock saveState(KorvaneProcessor& p)
{
    juce::MemoryBlock data;
    p.getStateInformation(data);
    return data;
}

// Expects data that saveState produced. The attribute is replaced if present and added if not,
// then the XML is wrapped again in the host's binary form, so the result differs from a real state
// only in that one attribute.
juce::MemoryBlock withAttribute(const juce::MemoryBlock& data, const char* name, const juce::String& value)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), static_cast<int>(data.getSize()));
    xml->setAttribute(name, value);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary(*xml, changed);
    return changed;
}

// A knob turned in the editor: one recorded gesture.
void turn(KorvaneProcessor& p, const char* id, float value)
{
    p.beginEdit();
    // The value is in the parameter's own units, such as 900 for the cutoff, not scaled to 0..1.
    p.setParameterValue(kv::paramIndex(id), value);
    p.endEdit();
}

// Goes in by the host's entry point, which returns nothing, so a refusal shows only in what the
// processor holds afterwards.
void restoreInto(KorvaneProcessor& p, const juce::MemoryBlock& data)
{
    p.setStateInformation(data.getData(), static_cast<int>(data.getSize()));
}
} // namespace

TEST(SoundSourceState, AHostsStateKeepsTheProgramThePatchFileAndTheEditedMark)
{
    // Shared by the cases below, whose order matters: "patch" writes this file and "edited patch"
    // loads it again, as does the check after the loop.
    const juce::TemporaryFile patch(".kvpatch");
    struct Case
    {
        const char* what;
        std::function<void(KorvaneProcessor&)> make;
        int program;
        bool fromFile, edited;
    };
    // The patch case saves under program 104 and moves to 3 before loading, so the expected 104
    // can only have come from the file.
    const Case cases[] = {
        { "program", [](KorvaneProcessor& p) { p.loadProgram(104); }, 104, false, false },
        { "edited program", [](KorvaneProcessor& p) { p.loadProgram(0); turn(p, "cutoff", 900.0f); }, 0, false, true },
        { "patch", [&](KorvaneProcessor& p) { p.loadProgram(104); ASSERT_TRUE(p.savePatch(patch.getFile())); p.loadProgram(3); ASSERT_TRUE(p.loadPatch(patch.getFile())); }, 104, true, false },
        { "edited patch", [&](KorvaneProcessor& p) { ASSERT_TRUE(p.loadPatch(patch.getFile())); turn(p, "cutoff", 700.0f); }, 104, true, true },
    };
    for (const auto& c : cases)
    {
        KorvaneProcessor made;
        c.make(made);
        // A fresh processor, so whatever source it reports came from the saved state.
        KorvaneProcessor reopened;
        restoreInto(reopened, saveState(made));
        const auto& source = reopened.soundSource();
        EXPECT_EQ(source.program, c.program) << c.what;
        EXPECT_EQ(source.patchFile, c.fromFile ? patch.getFile().getFullPathName().toStdString() : std::string()) << c.what;
        EXPECT_EQ(reopened.loadedPatch(), c.fromFile ? patch.getFile() : juce::File()) << c.what;
        EXPECT_EQ(source.edited, c.edited) << c.what;
        EXPECT_EQ(reopened.editHistory().undoable(), 0u) << c.what; // a host's restore is no step
    }

    // A patch file carries the sound only.
    const juce::TemporaryFile saved(".kvpatch");
    KorvaneProcessor p;
    ASSERT_TRUE(p.loadPatch(patch.getFile()));
    turn(p, "cutoff", 600.0f);
    ASSERT_TRUE(p.savePatch(saved.getFile()));
    const auto text = saved.getFile().loadFileAsString();
    EXPECT_FALSE(text.contains("sourceFile")) << text;
    EXPECT_FALSE(text.contains("sourceEdited")) << text;
}

TEST(SoundSourceState, ASourceThatIsNoPathOrMarkRefusesTheWholeDocument)
{
    KorvaneProcessor p;
    p.loadProgram(12);
    const auto good = saveState(p);
    KorvaneProcessor target;
    target.loadProgram(40);
    const auto before = saveState(target);
    // In turn: a relative path, an empty one, one with a line break, one of 5001 characters, and
    // two texts that are not accepted as the mark, "0" among them.
    const std::pair<const char*, juce::String> bad[] = {
        { "sourceFile", "relative/Bass.kvpatch" }, { "sourceFile", "" }, { "sourceFile", "/a\nb.kvpatch" },
        { "sourceFile", "/" + juce::String::repeatedString("x", 5000) }, { "sourceEdited", "0" }, { "sourceEdited", "yes" },
    };
    for (const auto& [name, value] : bad)
    {
        // The rest of the document is valid and names program 12 while the target is on 40, so a
        // partly applied document would show in the state comparison.
        const auto data = withAttribute(good, name, value);
        const auto restored = target.restorePatch(data.getData(), static_cast<int>(data.getSize()));
        EXPECT_FALSE(restored) << name << "=" << value;
        EXPECT_NE(restored.why().find(name), std::string::npos) << restored.why();
        EXPECT_EQ(saveState(target), before) << name;
    }
}

TEST(SoundSourceState, ALoadedStateDocumentIsOneUndoStepAndKeepsTheHistory)
{
    KorvaneProcessor other;
    other.loadProgram(77);
    const auto document = saveState(other);

    KorvaneProcessor p;
    p.loadProgram(5);
    turn(p, "cutoff", 800.0f);
    const auto edited = saveState(p);
    // Counted just before the load, so the check does not depend on how many steps the program
    // change and the knob made.
    const auto steps = p.editHistory().undoable();
    ASSERT_TRUE(p.loadState(document.getData(), static_cast<int>(document.getSize())));
    EXPECT_EQ(p.getCurrentProgram(), 77);
    EXPECT_EQ(p.editHistory().undoable(), steps + 1);
    ASSERT_TRUE(p.undo());
    // One undo brings back the whole earlier state, the turned cutoff included.
    EXPECT_EQ(saveState(p), edited);
    // A refused document leaves the state as the undo left it.
    EXPECT_FALSE(p.loadState("junk", 4));
    EXPECT_EQ(saveState(p), edited);
}
