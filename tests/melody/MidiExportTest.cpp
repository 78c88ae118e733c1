/*
 * Writes melodies and factory sequences to MIDI files, reads them back and compares tempo, name,
 * pitches, velocities and tick positions. readBack flattens a file into a simple record, and the
 * fixture gives each test its own folder, so that a failed export can also be checked for leftover
 * files. Times are in ticks at 960 to the quarter note, which makes a sixteenth 240. The later
 * tests feed in invalid input and destinations that cannot be written, where the export must
 * report false and leave existing contents alone.
 */
#include "melody/Melody.h"
#include "melody/MidiExport.h"
#include "support/OrdinaryUser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <unistd.h>

namespace
{
// Both times are absolute ticks, and off is -1 when no note-off was matched.
struct Note
{
    int note, velocity, on, off;
};

// The defaults of -1 stand for values not found, and ok turns true only after the whole track has
// been walked.
struct ReadBack
{
    bool ok = false;
    short format = -1;
    int tracks = 0;
    short timeFormat = 0;
    int tempo = 0;
    juce::String name;
    int endTick = -1;
    std::vector<Note> notes; // in on-tick order, then file order
};

// Returns early with ok false when the file cannot be loaded or parsed or does not hold exactly
// one track. Fields filled before that point keep their values, so a wrong track count can still
// be seen.
ReadBack readBack(const juce::File& file)
{
    ReadBack r;
    juce::MemoryBlock bytes;
    // A MIDI header chunk takes 14 bytes: an eight-byte chunk heading and three two-byte fields.
    // The check keeps the reads of bytes 8 and 9 inside the data.
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 14)
        return r;
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    // The format number is stored high byte first.
    r.format = static_cast<short>((data[8] << 8) | data[9]);
    juce::MidiFile midi;
    juce::MemoryInputStream in(bytes, false);
    if (!midi.readFrom(in))
        return r;
    r.tracks = midi.getNumTracks();
    r.timeFormat = midi.getTimeFormat();
    if (r.tracks != 1)
        return r;
    const auto& track = *midi.getTrack(0);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto* e = track.getEventPointer(i);
        const auto& m = e->message;
        // Timestamps are still in ticks here, because the file is not converted to seconds after
        // reading.
        const int tick = juce::roundToInt(m.getTimeStamp());
        if (m.isTempoMetaEvent())
            r.tempo = juce::roundToInt(m.getTempoSecondsPerQuarterNote() * 1.0e6);
        else if (m.isTextMetaEvent() && m.getMetaEventType() == 3)
            r.name = m.getTextFromTextMetaEvent();
        else if (m.isEndOfTrackMetaEvent())
            r.endTick = tick;
        else if (m.isNoteOn())
        {
            EXPECT_EQ(m.getChannel(), 1);
            const int off = e->noteOffObject != nullptr ? juce::roundToInt(e->noteOffObject->message.getTimeStamp())
                                                        : -1;
            if (e->noteOffObject != nullptr)
            {
                // MIDI also allows a note-on with velocity 0 to end a note. Checking the raw
                // status byte makes sure that a real note-off on channel 1 was written.
                EXPECT_EQ(e->noteOffObject->message.getRawData()[0], 0x80);
                EXPECT_EQ(e->noteOffObject->message.getVelocity(), 0);
            }
            r.notes.push_back({ m.getNoteNumber(), m.getVelocity(), tick, off });
        }
    }
    r.ok = true;
    return r;
}

class MidiExport : public ::testing::Test
{
protected:
    // Used only for its unique path: SetUp creates a folder there, and TearDown deletes it with
    // its contents.
    juce::TemporaryFile folderName;
    juce::File folder;
    juce::File target;

    void SetUp() override
    {
        folder = folderName.getFile();
        ASSERT_TRUE(folder.createDirectory());
        target = folder.getChildFile("out.mid");
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Everything in the folder except the given files: leftovers of a failed write.
    int strayFiles(int expected) const { return folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories) - expected; }
};

// Steps all sounding, distinct rising degrees, no slides or accents, unless a test says otherwise.
kv::Melody plainMelody(int length = 16)
{
    kv::Melody m;
    m.length = length;
    // Degrees repeat 0 to 6, so neighbouring steps differ even where 6 returns to 0. No pitch is
    // struck twice in a row, and a cut appears only where a test sets one up.
    for (int i = 0; i < 64; ++i)
        m.steps[static_cast<std::size_t>(i)] = { i % 7, false, false, false, false };
    return m;
}

kv::Params factoryParams(int sequenceMode, int arp, int octaves, int rate, int pattern = 0)
{
    kv::Params p;
    p.sequenceMode = sequenceMode;
    p.arp = arp;
    p.arpOctaveCount = octaves;
    p.arpRate = rate;
    p.arpPattern = pattern;
    return p;
}

kv::Params withGate(kv::Params p, float gate)
{
    p.arpGate = gate;
    return p;
}
} // namespace

TEST_F(MidiExport, DefaultMelodyFileHeaderTempoNameAndEnd)
{
    const kv::Melody m = kv::defaultMelody();
    ASSERT_TRUE(kv::writeMelodyMidi(m, target));
    const auto r = readBack(target);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.format, 0);
    EXPECT_EQ(r.tracks, 1);
    EXPECT_EQ(r.timeFormat, 960);
    // 60000000 / 145 = 413793.1, stored as a whole number.
    EXPECT_EQ(r.tempo, 413793);
    EXPECT_EQ(r.name, "Korvane / generated melody");
    // 32 steps of 240 ticks.
    EXPECT_EQ(r.endTick, 7680);

    // The default harmony plays one note per step, so the file must hold as many notes as there
    // are steps that are not rests.
    int sounding = 0;
    for (int i = 0; i < m.length; ++i)
        sounding += !m.steps[static_cast<std::size_t>(i)].rest;
    ASSERT_EQ(static_cast<int>(r.notes.size()), sounding);
    for (const auto& n : r.notes)
    {
        EXPECT_NE(n.on, 5 * 240) << "step 6 is a rest";
        EXPECT_EQ(n.velocity == 118 || n.velocity == 88, true);
    }
    EXPECT_EQ(r.notes[1].velocity, 118); // step 2 is accented
    EXPECT_EQ(r.notes[0].off, 156);      // gate 65 % of a sixteenth
    EXPECT_EQ(strayFiles(1), 0);
}

TEST_F(MidiExport, MelodyTimingSwingGateSlideAndRepeatedNoteCut)
{
    struct Case
    {
        const char* what;
        std::function<void(kv::Melody&)> edit;
        std::vector<Note> firstNotes; // expected leading notes (velocity, on, off checked)
    };
    // With swing 60, step 1 starts at 240 + 0.6 * 240 = 384. Its gate would run to 384 + 156 =
    // 540, but the note is ended at 480, where step 2 begins.
    const Case cases[] = {
        { "swing 60 delays odd steps 144 ticks",
          [](kv::Melody& m) { m.swing = 60; },
          { { 48, 88, 0, 156 }, { 50, 88, 384, 480 }, { 51, 88, 480, 636 } } },
        { "gate 95", [](kv::Melody& m) { m.gate = 95; }, { { 48, 88, 0, 228 } } },
        { "slide into another pitch overlaps 12 ticks",
          [](kv::Melody& m) {
              // The slide replaces the gate end at 156 with 240 + 12 = 252, so the two notes sound
              // together briefly.
              m.steps[0].slide = true;
              m.steps[0].accent = true;
          },
          { { 48, 118, 0, 252 }, { 50, 88, 240, 396 } } },
        { "slide into the same pitch is cut at the next step",
          [](kv::Melody& m) {
              // Overlapping the same pitch would let the first note's off fall inside the second
              // note, so the first one ends at 240 instead of 252.
              m.steps[0].slide = true;
              m.steps[1].degree = 0;
          },
          { { 48, 88, 0, 240 }, { 48, 88, 240, 396 } } },
        { "slide into a rest keeps the gate",
          [](kv::Melody& m) {
              // With no note to slide into, the normal gate end at 156 applies.
              m.steps[0].slide = true;
              m.steps[1].rest = true;
          },
          { { 48, 88, 0, 156 }, { 51, 88, 480, 636 } } },
        { "Octaves: only the repeated upper note is cut",
          [](kv::Melody& m) {
              // Each step plays a note and its octave: 48 and 60, then 60 and 72. Only 60 is
              // struck again, so it stops at 240, while 48 keeps its slide overlap to 252.
              m.harmony = 1;
              m.steps[0].slide = true;
              m.steps[1].degree = 7;
          },
          { { 48, 88, 0, 252 }, { 60, 88, 0, 240 }, { 60, 88, 240, 396 }, { 72, 88, 240, 396 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        kv::Melody m = plainMelody();
        c.edit(m);
        ASSERT_TRUE(kv::writeMelodyMidi(m, target));
        const auto r = readBack(target);
        // Only the leading notes are compared. The size has to be asserted first, because the loop
        // indexes the notes that were read.
        ASSERT_GE(r.notes.size(), c.firstNotes.size());
        for (std::size_t k = 0; k < c.firstNotes.size(); ++k)
        {
            EXPECT_EQ(r.notes[k].note, c.firstNotes[k].note) << k;
            EXPECT_EQ(r.notes[k].velocity, c.firstNotes[k].velocity) << k;
            EXPECT_EQ(r.notes[k].on, c.firstNotes[k].on) << k;
            EXPECT_EQ(r.notes[k].off, c.firstNotes[k].off) << k;
        }
        // The loop length stays at 16 steps whatever swing, gate or slide do to the notes.
        EXPECT_EQ(r.endTick, 16 * 240);
    }
}

TEST_F(MidiExport, LastStepEndsAtTheLoopEnd)
{
    kv::Melody m = plainMelody();
    // The slide does not wrap round to step 0: the note keeps its 95 % gate and ends at 3600 + 228
    // = 3828, before the loop end.
    m.steps[15].slide = true; // nothing to slide into
    m.gate = 95;
    ASSERT_TRUE(kv::writeMelodyMidi(m, target));
    const auto r = readBack(target);
    EXPECT_EQ(r.notes.back().on, 15 * 240);
    EXPECT_EQ(r.notes.back().off, 15 * 240 + 228);
    EXPECT_EQ(r.endTick, 3840);
}

TEST_F(MidiExport, MelodyThroughTheArpAtOneEighthIsTwiceAsLong)
{
    const kv::Melody m = kv::defaultMelody();
    // The arp values are mode, rate, octaves and gate. Rate 0 is an eighth, 480 ticks, so 32 steps
    // take 15360 ticks, and each melody step still gives one note with its own accent.
    ASSERT_TRUE(kv::writePlayedMelodyMidi(m, { 1, 0, 1, 0.65f }, target));
    const auto r = readBack(target);
    EXPECT_EQ(r.name, "Korvane / Melody Lab + ARP");
    EXPECT_EQ(r.endTick, 2 * 7680);
    int sounding = 0;
    for (int i = 0; i < m.length; ++i)
        sounding += !m.steps[static_cast<std::size_t>(i)].rest;
    ASSERT_EQ(static_cast<int>(r.notes.size()), sounding);
    EXPECT_EQ(r.notes[0].on, 0);
    EXPECT_EQ(r.notes[0].off, 312); // 0.65 of an eighth
    EXPECT_EQ(r.notes[1].on, 480);
    EXPECT_EQ(r.notes[1].velocity, 118);
}

TEST_F(MidiExport, MelodyThroughTheArpWalksTheChordAndRoundsGateTicks)
{
    kv::Melody m = plainMelody();
    m.harmony = 4; // triads 48 51 55 on every degree 0
    // With the same chord on every step, any change of pitch comes from the arp alone.
    for (auto& s : m.steps)
        s.degree = 0;
    ASSERT_TRUE(kv::writePlayedMelodyMidi(m, { 2, 1, 2, 0.65f }, target));
    const auto r = readBack(target);
    // Mode 2 climbs six notes over two octaves and comes back without repeating either end. The
    // cycle is ten notes long, so index 10 is 48 again.
    const int walk[16] = { 48, 51, 55, 60, 63, 67, 63, 60, 55, 51, 48, 51, 55, 60, 63, 67 };
    ASSERT_EQ(r.notes.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(r.notes[static_cast<std::size_t>(i)].note, walk[i]) << i;
        // 0.65 x 240 is 155.99999 in single precision: the nearest tick is 156.
        EXPECT_EQ(r.notes[static_cast<std::size_t>(i)].off - r.notes[static_cast<std::size_t>(i)].on, 156) << i;
    }
    EXPECT_EQ(r.endTick, 3840);
}

TEST_F(MidiExport, ArpModeOffWritesTheGridAsWritten)
{
    const kv::Melody m = kv::defaultMelody();
    ASSERT_TRUE(kv::writeMelodyMidi(m, target));
    juce::MemoryBlock written;
    target.loadFileAsData(written);
    const auto other = folder.getChildFile("played.mid");
    // Mode 0 ignores rate, octaves and gate, so both functions must give the same bytes, track
    // name included.
    ASSERT_TRUE(kv::writePlayedMelodyMidi(m, { 0, 1, 1, 0.65f }, other));
    juce::MemoryBlock played;
    other.loadFileAsData(played);
    EXPECT_EQ(written, played);
}

TEST_F(MidiExport, FactorySequences)
{
    struct Case
    {
        const char* what;
        kv::Params params;
        int root, bpm;
        const char* name;
        int count, endTick;
        std::vector<Note> notes; // checked by index when given as {index, ...} pairs below
        // Positions in the file's note list, paired with the entries of notes: indices[k] says
        // which note is compared with notes[k].
        std::vector<int> indices;
    };
    // Rates 0 to 3 give steps of 480, 240, 160 and 120 ticks, and the end tick is the number of
    // steps times that length: two passes of 16 at 160 make 5120. Up / Down over three octaves is
    // 40, 52, 64, 52, with neither end repeated. Root 110 raised by two octaves would be 134, so
    // it is held at 127. In the rest case, the slide lengthens the note to its full step, from
    // 1440 to 1680.
    const Case cases[] = {
        { "Acid, 1/16", factoryParams(1, 0, 3, 1), 36, 145, "Korvane / Acid Coil", 16, 3840,
          { { 36, 82, 0, 156 },      // accented at accent 0
            { 36, 82, 240, 396 },    // plain step
            { 36, 82, 720, 961 },    // step 3 slides into a different note: one tick past
            { 43, 82, 3360, 3516 } }, // Acid ignores the octave count: 16 steps, no lift
          { 0, 1, 3, 14 } },
        { "Melody, 2 octaves, 1/16 T", factoryParams(2, 0, 2, 2), 36, 120, "Korvane / Acid Coil", 32, 5120,
          { { 36, 82, 0, 104 }, { 48, 82, 16 * 160, 16 * 160 + 104 }, { 60, 82, 31 * 160, 31 * 160 + 104 } },
          { 0, 16, 31 } },
        { "slide into a rest", factoryParams(1, 0, 1, 1, 4), 40, 145, "Korvane / Rubber Steps", 13, 3840,
          { { 40, 82, 6 * 240, 7 * 240 } },
          { 5 } },
        { "Up / Down, 3 octaves", factoryParams(0, 2, 3, 1), 40, 145, "Korvane / single-root arp", 4, 960,
          { { 40, 102, 0, 156 }, { 52, 102, 240, 396 }, { 64, 102, 480, 636 }, { 52, 102, 720, 876 } },
          { 0, 1, 2, 3 } },
        { "Up, 1 octave", factoryParams(0, 1, 1, 0), 40, 145, "Korvane / single-root arp", 1, 480,
          { { 40, 102, 0, 312 } },
          { 0 } },
        { "Up, 3 octaves near the top", factoryParams(0, 1, 3, 3), 110, 145, "Korvane / single-root arp", 3, 360,
          { { 110, 102, 0, 78 }, { 122, 102, 120, 198 }, { 127, 102, 240, 318 } },
          { 0, 1, 2 } },
        // u x T + gate x T in single precision is exactly 22608.5 here (22608.499 exactly): a half, rounded up.
        { "gate end in single precision", withGate(factoryParams(2, 0, 3, 0), 0.101039633f), 36, 145,
          "Korvane / Acid Coil", 48, 23040,
          { { 72, 82, 47 * 480, 22609 } },
          { 47 } },
        { "a sequence wins over the arp", factoryParams(1, 1, 1, 1, 3), 0, 240, "Korvane / Lotus Rise", 16, 3840,
          {},
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kv::writeFactoryMidi(c.params, c.root, c.bpm, target));
        const auto r = readBack(target);
        // Integer division is precise enough here: 145 bpm gives 413793.1, and 120 and 240 divide
        // evenly.
        EXPECT_EQ(r.tempo, 60000000 / c.bpm);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.endTick, c.endTick);
        // The count is asserted before the loop below, which indexes into the notes.
        ASSERT_EQ(static_cast<int>(r.notes.size()), c.count);
        for (std::size_t k = 0; k < c.indices.size(); ++k)
        {
            const auto& got = r.notes[static_cast<std::size_t>(c.indices[k])];
            const auto& want = c.notes[k];
            EXPECT_EQ(got.note, want.note) << k;
            EXPECT_EQ(got.velocity, want.velocity) << k;
            EXPECT_EQ(got.on, want.on) << k;
            EXPECT_EQ(got.off, want.off) << k;
        }
    }
}

TEST_F(MidiExport, FactoryAccentVelocity)
{
    // The accented velocity is 82 + 20 * accent, so 0.5 gives 92. Plain steps stay at 82.
    for (const auto& [accent, velocity] : { std::pair { 0.0f, 82 }, { 0.5f, 92 }, { 1.0f, 102 } })
    {
        auto p = factoryParams(1, 0, 1, 1);
        p.accent = accent;
        ASSERT_TRUE(kv::writeFactoryMidi(p, 36, 145, target));
        const auto r = readBack(target);
        ASSERT_EQ(r.notes.size(), 16u);
        EXPECT_EQ(r.notes[0].velocity, velocity) << accent; // accented step
        EXPECT_EQ(r.notes[1].velocity, 82) << accent;       // plain step
    }
}

TEST_F(MidiExport, InvalidInputReturnsFalseAndWritesNothing)
{
    // Comparisons with NaN are false, so a check that only asks whether a value is too low or too
    // high would let it through.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::function<bool(const juce::File&)> write;
    };
    // Starts from parameters that export correctly, so the edit, root or tempo under test is the
    // only reason for refusal.
    const auto factory = [](std::function<void(kv::Params&)> edit, int root = 36, int bpm = 145) {
        return [=](const juce::File& f) {
            auto p = factoryParams(1, 0, 1, 1);
            edit(p);
            return kv::writeFactoryMidi(p, root, bpm, f);
        };
    };
    const auto played = [](kv::MelodyArp arp) {
        return [=](const juce::File& f) { return kv::writePlayedMelodyMidi(kv::defaultMelody(), arp, f); };
    };
    const Case cases[] = {
        { "invalid melody", [](const juce::File& f) { kv::Melody m; m.seed = 0; return kv::writeMelodyMidi(m, f); } },
        { "invalid melody through arp",
          [](const juce::File& f) { kv::Melody m; m.length = 48; return kv::writePlayedMelodyMidi(m, { 1, 1, 1, 0.5f }, f); } },
        { "arp mode 3", played({ 3, 1, 1, 0.5f }) },
        { "arp rate 4", played({ 1, 4, 1, 0.5f }) },
        { "arp octaves 0", played({ 1, 1, 0, 0.5f }) },
        { "arp gate 0.05", played({ 1, 1, 1, 0.05f }) },
        { "arp gate NaN", played({ 1, 1, 1, nan }) },
        { "arp gate NaN with arp off", played({ 0, 1, 1, nan }) },
        { "sequence and arp off", factory([](kv::Params& p) { p.sequenceMode = 0; }) },
        { "root 128", factory([](kv::Params&) {}, 128) },
        { "root -1", factory([](kv::Params&) {}, -1) },
        { "bpm 39", factory([](kv::Params&) {}, 36, 39) },
        { "bpm 241", factory([](kv::Params&) {}, 36, 241) },
        { "sequence mode 3", factory([](kv::Params& p) { p.sequenceMode = 3; }) },
        { "arp 3", factory([](kv::Params& p) { p.arp = 3; }) },
        { "pattern 8", factory([](kv::Params& p) { p.arpPattern = 8; }) },
        { "octave count 4", factory([](kv::Params& p) { p.arpOctaveCount = 4; }) },
        { "rate -1", factory([](kv::Params& p) { p.arpRate = -1; }) },
        { "gate NaN", factory([](kv::Params& p) { p.arpGate = nan; }) },
        { "gate 0.96", factory([](kv::Params& p) { p.arpGate = 0.96f; }) },
        { "accent 1.5", factory([](kv::Params& p) { p.accent = 1.5f; }) },
        { "accent NaN", factory([](kv::Params& p) { p.accent = nan; }) },
    };
    // The cases can share one target because none may create it; a file left by one case would
    // also fail those after it.
    for (const auto& c : cases)
    {
        EXPECT_FALSE(c.write(target)) << c.what;
        EXPECT_FALSE(target.exists()) << c.what;
        EXPECT_EQ(strayFiles(0), 0) << c.what;
    }
}

TEST_F(MidiExport, FailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    // A parent that is a regular file: the stream cannot be opened.
    const auto blocker = folder.getChildFile("not-a-folder");
    ASSERT_TRUE(blocker.replaceWithText("keep"));
    EXPECT_FALSE(kv::writeMelodyMidi(kv::defaultMelody(), blocker.getChildFile("out.mid")));
    EXPECT_EQ(blocker.loadFileAsString(), "keep");

    // A target that cannot be replaced (a folder with contents): the move fails after a full write.
    const auto occupied = folder.getChildFile("occupied.mid");
    ASSERT_TRUE(occupied.createDirectory());
    // The file inside keeps the folder from being empty, so it cannot simply be replaced, and its
    // text shows afterwards that nothing was lost.
    ASSERT_TRUE(occupied.getChildFile("inside").replaceWithText("keep"));
    EXPECT_FALSE(kv::writeFactoryMidi(factoryParams(1, 0, 1, 1), 36, 145, occupied));
    EXPECT_EQ(occupied.getChildFile("inside").loadFileAsString(), "keep");
    // The two expected entries are the blocking file and the occupied folder. The count does not
    // descend into subfolders, so "inside" is not part of it.
    EXPECT_EQ(strayFiles(2), 0);
}

TEST_F(MidiExport, ReadOnlyFolderKeepsTheExistingFile)
{
    // Root is not held back by the folder's permissions, so the write would succeed and the test
    // would prove nothing.
    if (kvtest::runsAsRoot())
        return kvtest::runAgainAsOrdinaryUser();
    ASSERT_TRUE(target.replaceWithText("old contents"));
    ASSERT_TRUE(folder.setReadOnly(true));
    // EXPECT rather than ASSERT, so that the test goes on and makes the folder writable again.
    // TearDown could not delete its contents otherwise.
    EXPECT_FALSE(kv::writeMelodyMidi(kv::defaultMelody(), target));
    folder.setReadOnly(false);
    EXPECT_EQ(target.loadFileAsString(), "old contents");
    EXPECT_EQ(strayFiles(1), 0);
}

TEST_F(MidiExport, ExistingTargetIsReplacedWhole)
{
    // The old contents are far longer than the new file, so writing over the start without
    // truncating would leave a tail and fail the size check.
    ASSERT_TRUE(target.replaceWithText(juce::String::repeatedString("x", 100000)));
    ASSERT_TRUE(kv::writeFactoryMidi(factoryParams(0, 1, 1, 1), 60, 145, target));
    const auto r = readBack(target);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.notes.size(), 1u);
    EXPECT_LT(target.getSize(), 200);
    EXPECT_EQ(strayFiles(1), 0);
}
