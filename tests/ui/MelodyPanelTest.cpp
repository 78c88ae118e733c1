// The MELODY LAB page driven the way a user drives it: the framework's mouse and key events through a
// real window under Xvfb, files read back with the framework's MIDI reader, and snapshots of the page.
#include "PointerHeldElsewhere.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include "support/ProcessorHarness.h"

#include "KorvaneProcessor.h"
#include "melody/MelodyGenerator.h"
#include "ui/CaveLook.h"
#include "ui/KorvaneEditor.h"
#include "ui/MelodyPanel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace
{
// Tests a melody editing page by sending it pointer and key events or calling its methods, then
// comparing the processor's melody, the page's own copy, the status text and the MIDI files
// written. The fixture owns one processor, one page and a scratch folder, and replaces the save
// dialog with a callback that a test answers itself. An edit goes from the page to the processor
// when it is made, while changes made elsewhere reach the page through refresh() or tick(). Tests
// that send mouse or key events call show() first. The tests after the fixture's own build an
// editor or an audio harness instead.
constexpr int pageWidth = 1072, pageHeight = 539;

// The save dialog answered by the test instead of a person; the answer outlives the page on purpose.
class AnsweredPanel : public MelodyPanel
{
public:
    // Both references must outlive the panel, since openSaveDialog writes through them. The
    // fixture guarantees this by declaring answer and dialogsOpened before panel, so they are
    // destroyed after it.
    AnsweredPanel(KorvaneProcessor& p, std::function<void(const juce::File&)>& slot, int& opened)
        : MelodyPanel(p), answerSlot(slot), dialogsOpened(opened)
    {
    }

    int dialogFlags = 0;

protected:
    // Returns at once without calling done, just as a dialog that is still open would leave
    // things. The test later calls the stored function with a file, or with an empty juce::File
    // for a cancel. Opening again replaces the stored function, so an earlier one that was not
    // called is lost.
    void openSaveDialog(juce::FileChooser&, int flagsGiven, std::function<void(const juce::File&)> done) override
    {
        ++dialogsOpened;
        dialogFlags = flagsGiven;
        answerSlot = std::move(done);
    }

private:
    // A reference to the fixture's slot and not a member of its own, so a test can still call the
    // function after the panel has been destroyed.
    std::function<void(const juce::File&)>& answerSlot;
    int& dialogsOpened;
};

// One note as read from a MIDI file, with on and off in the file's own ticks. An off of -1 marks a
// note that has no matching note-off.
struct Note
{
    int note, velocity, on, off;
    bool operator==(const Note& o) const
    {
        return note == o.note && velocity == o.velocity && on == o.on && off == o.off;
    }
};

// GoogleTest prints a failed comparison through this operator, so a mismatch between two note
// lists shows readable notes and not raw bytes.
std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{" << n.note << " v" << n.velocity << " " << n.on << ".." << n.off << "}";
}

// Returns an empty list both for a file that can't be read and for one without notes. Two
// unreadable files would therefore compare equal, so callers check separately that a list is not
// empty. Notes come track by track in event order, and the order counts when lists are compared.
std::vector<Note> notesOf(const juce::File& file)
{
    std::vector<Note> notes;
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    if (!in.openedOk() || !midi.readFrom(in))
        return notes;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto& track = *midi.getTrack(t);
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto* e = track.getEventPointer(i);
            // JUCE does not count a note-on with velocity 0 as a note-on here, because MIDI uses
            // it as a note-off.
            if (!e->message.isNoteOn())
                continue;
            // readFrom pairs each note-on with its note-off by default, and noteOffObject stays
            // null where no partner was found.
            const int off = e->noteOffObject != nullptr ? juce::roundToInt(e->noteOffObject->message.getTimeStamp())
                                                        : -1;
            notes.push_back({ e->message.getNoteNumber(), e->message.getVelocity(),
                              juce::roundToInt(e->message.getTimeStamp()), off });
        }
    }
    return notes;
}

// Compares the two melodies through their ValueTree form, so it sees exactly the fields that
// melodyTree writes. A field left out of that tree would not make two melodies differ here.
bool sameMelody(const kv::Melody& a, const kv::Melody& b)
{
    return kv::melodyTree(a).isEquivalentTo(kv::melodyTree(b));
}

// Number of grid rows, which is octaves times notes per octave of the scale. Natural minor over 2
// octaves gives 2 * 7 = 14, so valid degrees run from 0 to 13.
int rows(const kv::Melody& m)
{
    return m.range * kv::melodyScales[static_cast<std::size_t>(m.scale)].size;
}

// Centre of step i's column and of a degree's row, in page coordinates.
float stepX(int i, int length)
{
    // The columns share 1072 - 74 = 998 pixels from x = 54 on. With 32 steps each is 31.1875 wide,
    // so the centre of step 5 lies at 54 + 5.5 * 31.1875, about 225.5. These numbers must follow
    // the page's layout, or clicks land on other steps.
    return 54.0f + (static_cast<float>(i) + 0.5f) * static_cast<float>(pageWidth - 74) / static_cast<float>(length);
}

float rowY(int degree, int n)
{
    // Degree 0 is the bottom row and y grows downwards, hence the subtraction from the grid's
    // lower edge at 420. With 14 rows each is 15 pixels high, so degree 3 is centred at 420 - 3.5
    // * 15 = 367.5.
    return 420.0f - (static_cast<float>(degree) + 0.5f) * 210.0f / static_cast<float>(n);
}

// Member order matters, as members are destroyed in reverse: the page must go before the
// processor, the look and the window it uses.
class MelodyPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The arp and the factory sequence change what the page shows and exports, so both start
        // switched off and a test turns on the one it needs.
        setParameter("arp", 0.0f);
        setParameter("sequenceMode", 0.0f);
        scratch = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile("korvane-melody-page", "", false);
        ASSERT_TRUE(scratch.createDirectory());
        window.setBounds(0, 0, pageWidth, pageHeight);
        makePanel();
    }

    void TearDown() override
    {
        // The window leaves the desktop before the page is destroyed, and the scratch folder goes
        // last, when the page no longer exists.
        onDesktop.reset();
        panel.reset();
        scratch.deleteRecursively();
    }

    void makePanel()
    {
        panel = std::make_unique<AnsweredPanel>(processor, answer, dialogsOpened);
        panel->setBounds(0, 0, pageWidth, pageHeight);
        panel->setLookAndFeel(&look);
        // Both folders lie under the scratch folder, so no test writes into the user's own. The
        // export folder is deliberately not created here: a drag has to create it, which one test
        // blocks with a file of the same name as its parent.
        panel->exportFolder = scratch.getChildFile("Korvane").getChildFile("MIDI Exports");
        panel->saveFolder = scratch;
        window.addAndMakeVisible(*panel);
        kvtest::runDispatchLoop(); // the export source's first change message
    }

    // Events need a window; snapshots are taken without one, so no pointer position can leak into them.
    void show() { onDesktop = std::make_unique<kvtest::OnDesktop>(window); }

    // The host interface takes values normalised to 0..1, so the plain value is converted through
    // the parameter's own range first. raw() reads the plain value back.
    void setParameter(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    float raw(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }

    // Hands the processor a melody and lets the page show it.
    void load(const kv::Melody& m)
    {
        // An ASSERT in a helper leaves only the helper, not the test that called it. A refused
        // melody is reported as a failure, but the test goes on with the page not refreshed.
        ASSERT_TRUE(processor.setMelody(m));
        panel->refresh();
    }

    // One press followed by three moves. Tests that count the files afterwards rely on the later
    // moves not starting a second export within the same press.
    void dragFromButton()
    {
        auto& button = panel->dragButton;
        kvtest::mouseDown(button, { 10.0f, 10.0f });
        kvtest::mouseDrag(button, { 14.0f, 10.0f });
        kvtest::mouseDrag(button, { 30.0f, 12.0f });
        kvtest::mouseDrag(button, { 60.0f, 12.0f }); // a drag goes once per press
        kvtest::mouseUp(button, { 60.0f, 12.0f });
    }

    // Searches below the scratch folder recursively, so it finds saved files directly inside it as
    // well as dragged ones in the export folder.
    juce::Array<juce::File> exportedFiles() const
    {
        return scratch.findChildFiles(juce::File::findFiles, true, "*.mid");
    }

    // The expected notes come from the processor's own export, so the tests check that the page
    // writes the same notes, not that the notes are musically right. The name ends in .bin and the
    // file is deleted again, which keeps it out of the count in exportedFiles().
    std::vector<Note> melodyNotes()
    {
        const auto reference = scratch.getChildFile("reference.bin");
        EXPECT_TRUE(processor.exportMelody(reference));
        auto notes = notesOf(reference);
        reference.deleteFile();
        EXPECT_FALSE(notes.empty());
        return notes;
    }

    KorvaneProcessor processor;
    juce::File scratch;
    std::function<void(const juce::File&)> answer;
    int dialogsOpened = 0;
    CaveLook look;
    juce::Component window;
    std::unique_ptr<AnsweredPanel> panel;
    std::unique_ptr<kvtest::OnDesktop> onDesktop;
};

// A melody whose step 5 is a rest at degree 7 and whose other steps are plain notes on every row.
kv::Melody fixture()
{
    kv::Melody m = kv::defaultMelody();
    // Degrees climb one row per step and wrap at the top: with 14 rows, step 13 has degree 13 and
    // step 14 has degree 0 again. All steps the melody can hold are filled, including those beyond
    // its current length.
    for (int i = 0; i < kv::melodyMaxSteps; ++i)
        m.steps[static_cast<std::size_t>(i)] = { i % rows(m), false, false, false, false };
    m.steps[5] = { 7, true, false, false, false };
    return m;
}

// Each case starts from the same melody with step 5 a rest at degree 7, so a plain click at degree
// 3 must change both fields. The modified clicks land on that same row and must leave the degree
// at 7. The combined cases fix the precedence: right button, then Alt, then Ctrl, then Shift.
TEST_F(MelodyPage, MouseRulesOnAGridStep)
{
    show();
    const kv::Melody start = fixture();
    const int n = rows(start);
    ASSERT_EQ(n, 14);
    using Mods = juce::ModifierKeys;
    struct Case
    {
        const char* name;
        int mods;
        std::function<void(kv::MelodyStep&)> change;
    };
    const Case cases[] = {
        { "click sets the pitch and ends the rest", 0,
          [](kv::MelodyStep& s) {
              s.degree = 3;
              s.rest = false;
          } },
        { "right click toggles the rest only", Mods::rightButtonModifier, [](kv::MelodyStep& s) { s.rest = !s.rest; } },
        { "Alt toggles the lock only", Mods::altModifier, [](kv::MelodyStep& s) { s.locked = !s.locked; } },
        { "Ctrl toggles the accent only", Mods::ctrlModifier, [](kv::MelodyStep& s) { s.accent = !s.accent; } },
        { "Shift toggles the slide only", Mods::shiftModifier, [](kv::MelodyStep& s) { s.slide = !s.slide; } },
        { "right button wins over Alt", Mods::rightButtonModifier | Mods::altModifier,
          [](kv::MelodyStep& s) { s.rest = !s.rest; } },
        { "Alt wins over Ctrl", Mods::altModifier | Mods::ctrlModifier,
          [](kv::MelodyStep& s) { s.locked = !s.locked; } },
        { "Ctrl wins over Shift", Mods::ctrlModifier | Mods::shiftModifier,
          [](kv::MelodyStep& s) { s.accent = !s.accent; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        load(start);
        // Starts on another step than the one clicked, so the check below proves that the click
        // moved the selection.
        panel->selectedStep = 0;
        kvtest::click(*panel, { stepX(5, start.length), rowY(3, n) }, Mods(c.mods));
        kv::Melody expected = start;
        c.change(expected.steps[5]);
        EXPECT_EQ(panel->selectedStep, 5);
        EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
        // The page's copy and the processor's must both hold the edit, otherwise the next edit
        // would start from an old melody.
        EXPECT_TRUE(sameMelody(panel->edited, expected));
    }
}

TEST_F(MelodyPage, OnlyPressesInsideTheGridCount)
{
    show();
    const kv::Melody start = fixture();
    const int n = rows(start);
    struct Case
    {
        float x, y;
        int step;   // -1: nothing happens
        int degree; // the degree set at that step
    };
    // Pairs of points on either side of each grid edge. The left edge 54 counts and 1052 does not,
    // while the top 210 does not count and the bottom 420 does. At y = 300 the degree is 120 * 14
    // / 210 = 8, and y = 211 gives 209 * 14 / 210 = 13 in whole numbers, the top row.
    const Case cases[] = {
        { 54.0f, 300.0f, 0, (420 - 300) * n / 210 },   { 53.0f, 300.0f, -1, 0 },
        { 1051.0f, 300.0f, 31, (420 - 300) * n / 210 }, { 1052.0f, 300.0f, -1, 0 },
        { 100.0f, 211.0f, 1, n - 1 },                   { 100.0f, 210.0f, -1, 0 },
        { 100.0f, 420.0f, 1, 0 },                       { 100.0f, 421.0f, -1, 0 },
        { 500.0f, 480.0f, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.x) + ", " + juce::String(c.y));
        load(start);
        // Step 9 is not hit by any of the points, so a press outside the grid can be seen to leave
        // the selection where it was.
        panel->selectedStep = 9;
        kvtest::click(*panel, { c.x, c.y });
        kv::Melody expected = start;
        if (c.step >= 0)
            expected.steps[static_cast<std::size_t>(c.step)].degree = c.degree;
        EXPECT_EQ(panel->selectedStep, c.step >= 0 ? c.step : 9);
        EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
    }
}

// The cases form one sequence and build on each other, since the melody is not reloaded between
// them. Changing their order or removing one changes what the later ones must expect.
TEST_F(MelodyPage, KeyboardEditsTheGridWithoutAMouse)
{
    show();
    kv::Melody start = fixture();
    start.steps[2] = { 4, true, false, false, false };
    load(start);
    panel->selectedStep = 1;
    panel->grabKeyboardFocus();
    ASSERT_TRUE(panel->hasKeyboardFocus(false));

    struct Case
    {
        juce::KeyPress key;
        int step;
        std::function<void(kv::MelodyStep&)> change;
    };
    const Case cases[] = {
        { juce::KeyPress(juce::KeyPress::rightKey), 2, {} },
        { juce::KeyPress(juce::KeyPress::upKey), 2,
          [](kv::MelodyStep& s) {
              s.degree = 5;
              s.rest = false;
          } },
        { juce::KeyPress(juce::KeyPress::downKey), 2, [](kv::MelodyStep& s) { s.degree = 4; } },
        { juce::KeyPress('r'), 2, [](kv::MelodyStep& s) { s.rest = true; } },
        { juce::KeyPress('a'), 2, [](kv::MelodyStep& s) { s.accent = true; } },
        { juce::KeyPress('s'), 2, [](kv::MelodyStep& s) { s.slide = true; } },
        { juce::KeyPress('l'), 2, [](kv::MelodyStep& s) { s.locked = true; } },
        { juce::KeyPress(juce::KeyPress::leftKey), 1, {} },
        { juce::KeyPress(juce::KeyPress::leftKey), 0, {} },
        { juce::KeyPress(juce::KeyPress::leftKey), 0, {} },
        { juce::KeyPress(juce::KeyPress::downKey), 0, {} }, // already on the bottom row
    };
    kv::Melody expected = start;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key.getTextDescription());
        // The page must report the key as handled even when it changes nothing, as with the left
        // key on step 0 or the down key on degree 0.
        EXPECT_TRUE(kvtest::pressKey(*panel, c.key));
        if (c.change)
            c.change(expected.steps[static_cast<std::size_t>(c.step)]);
        EXPECT_EQ(panel->selectedStep, c.step);
        EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
        EXPECT_EQ(panel->stepLabel.getText().upToFirstOccurrenceOf("  /", false, false),
                  "STEP " + juce::String(c.step + 1));
    }

    // A key left over by one of the page's own controls is not a grid edit.
    panel->keyBox.grabKeyboardFocus();
    // The selection is still on step 0, so an 'l' that reached the grid would lock that step and
    // the comparison would fail.
    kvtest::pressKey(*panel, juce::KeyPress('l'));
    EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
}

TEST_F(MelodyPage, ScaleChangePullsHighStepsDownWithoutRegenerating)
{
    kv::Melody start = fixture(); // natural minor over 2 octaves: 14 rows, every row used
    start.steps[20].accent = start.steps[21].locked = true;
    load(start);
    // Combo box ids start at 1 because JUCE keeps 0 for "nothing selected", so id 11 is scale
    // index 10.
    panel->scaleBox.setSelectedId(11, juce::sendNotificationSync); // "Minor pentatonic"
    ASSERT_EQ(panel->scaleBox.getText(), "Minor pentatonic");

    kv::Melody expected = start;
    expected.scale = 10;
    // Five notes over 2 octaves leave 10 rows, so the top degree is 9. Degrees 10 to 13 drop to 9
    // and lower ones stay, as do the accent and the lock set above.
    for (auto& step : expected.steps)
        step.degree = std::min(step.degree, 9);
    EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
    EXPECT_EQ(panel->degreeSlider.getMaximum(), 9.0);
}

// One slider serves two values: the arpGate parameter while the arp is on, the melody's gate
// otherwise. tick() switches the label and the value shown. The parameter is a fraction and the
// slider a percentage, so 0.5 shows as 50 and 40 is written back as 0.40. Each half also checks
// that the other value was left alone.
TEST_F(MelodyPage, GateSliderEditsTheArpGateWhileTheArpRuns)
{
    panel->setVisible(true);
    const kv::Melody start = processor.getMelody();
    setParameter("arp", 1.0f);
    setParameter("arpGate", 0.5f);
    panel->tick();
    EXPECT_EQ(panel->labels[11].getText(), "ARP gate %");
    EXPECT_EQ(panel->gateSlider.getTitle(), "ARP gate %");
    EXPECT_EQ(panel->gateSlider.getValue(), 50.0);
    EXPECT_EQ(panel->exportBox.getText(), "Export: Melody + ARP");

    panel->gateSlider.setValue(40.0, juce::sendNotificationSync);
    EXPECT_NEAR(raw("arpGate"), 0.40f, 1.0e-6f);
    EXPECT_TRUE(sameMelody(processor.getMelody(), start));
    panel->tick();
    EXPECT_EQ(panel->gateSlider.getValue(), 40.0);

    setParameter("arp", 0.0f);
    panel->tick();
    EXPECT_EQ(panel->labels[11].getText(), "Gate %");
    EXPECT_EQ(panel->exportBox.getText(), "Export: Melody Lab");
    EXPECT_EQ(panel->gateSlider.getValue(), static_cast<double>(start.gate));
    panel->gateSlider.setValue(30.0, juce::sendNotificationSync);
    EXPECT_EQ(processor.getMelody().gate, 30);
    EXPECT_NEAR(raw("arpGate"), 0.40f, 1.0e-6f);
}

TEST_F(MelodyPage, GenerateNeedsASeedInRange)
{
    show();
    const kv::Melody start = fixture();
    struct Case
    {
        const char* text;
        bool accepted;
    };
    // The seed is an unsigned 32-bit number other than 0. 4294967295 is the largest that fits, and
    // one more must be refused instead of wrapping to 0. The refused texts come first so that the
    // accepted ones also prove that the error message is cleared.
    const Case cases[] = { { "", false }, { "0", false }, { "4294967296", false }, { "9999999999", false },
                           { "4294967295", true }, { "77", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        load(start); // the status stays: a refused seed's error must go with the next GENERATE that works
        panel->seedField.setText(c.text, false);
        kvtest::click(panel->generateButton);
        kv::Melody expected = start;
        if (c.accepted)
        {
            expected.seed = static_cast<uint32_t>(juce::String(c.text).getLargeIntValue());
            kv::generateSteps(expected);
        }
        EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
        EXPECT_EQ(panel->statusLabel.getText(), c.accepted ? "" : "Seed must be 1 to 4294967295");
    }
}

// Mutating steps the seed on by one. From the largest 32-bit value that would wrap to 0, which is
// not a valid seed, so 1 is expected. A new seed is random but has its lowest bit set, so it can't
// be 0 either.
TEST_F(MelodyPage, NewSeedAndMutateShowTheirSeeds)
{
    show();
    kv::Melody start = fixture();
    start.seed = 4294967295u;
    load(start);
    kvtest::click(panel->mutateButton);
    kv::Melody expected = start;
    expected.seed = 1;
    kv::mutateSteps(expected);
    EXPECT_TRUE(sameMelody(processor.getMelody(), expected));
    EXPECT_EQ(panel->seedField.getText(), "1");

    kvtest::click(panel->newSeedButton);
    const kv::Melody generated = processor.getMelody();
    EXPECT_EQ(generated.seed & 1u, 1u);
    EXPECT_EQ(panel->seedField.getText(), juce::String(generated.seed));
    // The random seed can't be known in advance, so it is read back, and generating from it must
    // give the same steps again. The seed shown is then enough to repeat a phrase with the same
    // settings.
    expected.seed = generated.seed;
    kv::generateSteps(expected);
    EXPECT_TRUE(sameMelody(generated, expected));
}

TEST_F(MelodyPage, MelodyOnSwitchesPlaybackAndFollowsIt)
{
    show();
    kvtest::click(panel->melodyToggle);
    EXPECT_TRUE(processor.melodyIsPlaying());
    // Stands in for the audio side having reached step 3, so that switching off has a position to
    // reset to -1.
    KorvaneProcessorInternals { processor }.playingStep().store(3);
    kvtest::click(panel->melodyToggle);
    EXPECT_FALSE(processor.melodyIsPlaying());
    EXPECT_EQ(processor.melodyStepPlaying(), -1);

    KorvaneProcessorInternals { processor }.melodyPlaying().store(true); // PANIC or the editor's own switch
    panel->tick();
    EXPECT_TRUE(panel->melodyToggle.getToggleState());
}

TEST_F(MelodyPage, TimerReloadsChangesMadeElsewhereWhileShown)
{
    kv::Melody other = fixture();
    other.length = 64;
    other.tempo = 170;
    ASSERT_TRUE(processor.setMelody(other));
    panel->setVisible(false);
    // A hidden page must not reload on its timer. The same call after it is shown picks the change
    // up.
    panel->tick();
    EXPECT_FALSE(sameMelody(panel->edited, other));

    panel->setVisible(true);
    panel->tick();
    EXPECT_TRUE(sameMelody(panel->edited, other));
    EXPECT_EQ(panel->lengthBox.getText(), "64 steps");
    EXPECT_EQ(panel->tempoSlider.getValue(), 170.0);
}

TEST_F(MelodyPage, RefusedMelodyLeavesTheProcessorAloneAndIsReloaded)
{
    panel->setVisible(true);
    const kv::Melody start = processor.getMelody();
    // Writes past the controls into the page's copy, as a way to get a melody that the processor
    // refuses. The next tick() must then replace that copy with the processor's.
    panel->edited.tempo = 999;
    panel->commit();
    EXPECT_EQ(panel->statusLabel.getText(), "Invalid melody settings");
    EXPECT_TRUE(sameMelody(processor.getMelody(), start));
    panel->tick();
    EXPECT_TRUE(sameMelody(panel->edited, start));
}

TEST_F(MelodyPage, StepNumbersAndThePlayingStepTint)
{
    // Looks for any bright pixel in the strip below the grid, y from 426 to 439, between the edges
    // of column i. One pixel is left out on each side so that a neighbouring column does not
    // count.
    const auto numberDrawn = [](const juce::Image& image, int i, int length) {
        const float w = static_cast<float>(pageWidth - 74) / static_cast<float>(length);
        const int x0 = juce::roundToInt(54.0f + static_cast<float>(i) * w) + 1;
        const int x1 = juce::roundToInt(54.0f + static_cast<float>(i + 1) * w) - 1;
        for (int y = 426; y < 440; ++y)
            for (int x = x0; x < x1; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.4f)
                    return true;
        return false;
    };
    for (const int length : { 32, 64 })
    {
        SCOPED_TRACE(length);
        kv::Melody m = fixture();
        m.length = length;
        load(m);
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
        // Up to 32 steps every column has its number. With 64 the columns are half as wide and
        // only every fourth is numbered: 1, 5, 9 and so on.
        for (int i = 0; i < length; ++i)
            EXPECT_EQ(numberDrawn(image, i, length), length <= 32 || i % 4 == 0) << "step " << i + 1;
    }

    // Step 7 and 8 are rests, so their columns show only the tint above the grid's own rows.
    kv::Melody m = fixture();
    m.steps[7].rest = m.steps[8].rest = true;
    load(m);
    panel->selectedStep = 0;
    KorvaneProcessorInternals { processor }.playingStep().store(7);
    panel->tick();
    EXPECT_EQ(panel->shownStep, 7);
    const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
    // With 14 rows, y = 230 lies in the row of degree 12, away from the steps' own degrees 7 and
    // 8. Two columns of the same picture are compared, so the check does not depend on exact
    // colours.
    const auto tinted = image.getPixelAt(juce::roundToInt(stepX(7, 32)), 230);
    const auto plain = image.getPixelAt(juce::roundToInt(stepX(8, 32)), 230);
    EXPECT_GT(tinted.getGreen(), plain.getGreen() + 10);
    EXPECT_GT(tinted.getBlue(), plain.getBlue() + 10);
}

TEST_F(MelodyPage, SaveMidiWritesTheExportedNotes)
{
    show();
    kvtest::click(panel->saveButton);
    ASSERT_EQ(dialogsOpened, 1);
    EXPECT_EQ(panel->dialogFlags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting);
    kvtest::click(panel->saveButton); // one dialog at a time
    EXPECT_EQ(dialogsOpened, 1);

    // The name is given without an extension, and the page must add .mid itself.
    answer(scratch.getChildFile("phrase"));
    const auto saved = scratch.getChildFile("phrase.mid");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_EQ(notesOf(saved), melodyNotes());
    EXPECT_EQ(panel->statusLabel.getText(), "MIDI saved");
    // Releasing the chooser is what allows a second dialog, as the next click shows.
    EXPECT_EQ(panel->chooser, nullptr);

    kvtest::click(panel->saveButton);
    ASSERT_EQ(dialogsOpened, 2);
    answer(juce::File()); // cancelled: no file, no message
    EXPECT_EQ(panel->statusLabel.getText(), "MIDI saved");
    EXPECT_EQ(panel->chooser, nullptr);
    EXPECT_EQ(exportedFiles().size(), 1);
}

TEST_F(MelodyPage, DragMidiTwiceLeavesTwoFilesTheSecondBracketed)
{
    show();
    const PointerHeldElsewhere pointer; // no drag can start: the page must say so
    ASSERT_TRUE(pointer.held());
    const auto folder = panel->exportFolder;
    const auto expected = melodyNotes();
    for (const char* name : { "Korvane Melody.mid", "Korvane Melody(2).mid" })
    {
        SCOPED_TRACE(name);
        dragFromButton();
        // The first drag finds an empty place and takes the plain name. The second must not
        // overwrite it, since a DAW may still be reading that file.
        EXPECT_EQ(panel->dragFile, folder.getChildFile(name));
        EXPECT_EQ(notesOf(folder.getChildFile(name)), expected);
        EXPECT_EQ(panel->statusLabel.getText(), "Use SAVE MIDI instead");
    }
    EXPECT_EQ(exportedFiles().size(), 2);
}

TEST_F(MelodyPage, DragFromTheButtonStartsAnExternalDrag)
{
    if (sanitizedBuild())
        GTEST_SKIP() << "the framework's drag cursor decoder reads out of bounds under the sanitizers";
    show();
    dragFromButton();
    EXPECT_TRUE(panel->dragFile.existsAsFile());
    // Under Xvfb the framework may or may not manage to start the drag; either way the page says which.
    EXPECT_TRUE(panel->statusLabel.getText() == "Drop on a DAW MIDI track"
                || panel->statusLabel.getText() == "Use SAVE MIDI instead")
        << panel->statusLabel.getText();
}

TEST_F(MelodyPage, DragWithoutAWindowSaysToUseSaveMidi)
{
    panel->dragMidi();
    EXPECT_TRUE(panel->dragFile.existsAsFile());
    EXPECT_EQ(panel->statusLabel.getText(), "Use SAVE MIDI instead");
}

TEST_F(MelodyPage, UnavailableExportFolderStopsTheDrag)
{
    show();
    // A plain file takes the name of the export folder's parent, so the folder can't be created.
    // The page must then report it, start no drag and leave that file as it was.
    const auto blocker = scratch.getChildFile("Korvane");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    dragFromButton();
    EXPECT_EQ(panel->statusLabel.getText(), "Export folder unavailable");
    EXPECT_EQ(panel->dragFile, juce::File());
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
    EXPECT_EQ(exportedFiles().size(), 0);
}

TEST_F(MelodyPage, FactoryExportNeedsASequenceOrAnArp)
{
    show();
    const PointerHeldElsewhere pointer;
    panel->exportBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(panel->statusLabel.getText(), "Factory: set root/register + BPM");

    dragFromButton();
    EXPECT_EQ(panel->statusLabel.getText(), "Enable factory Seq/Arp, or choose Melody Lab");
    // The save dialog still opens without anything to export. The failure shows only after the
    // answer, and no file may be left behind.
    kvtest::click(panel->saveButton);
    ASSERT_EQ(dialogsOpened, 1);
    answer(scratch.getChildFile("factory.mid"));
    EXPECT_EQ(panel->statusLabel.getText(), "MIDI save failed");
    EXPECT_EQ(exportedFiles().size(), 0);

    // With a factory sequence on, the page's root key, register and tempo pick the root note and speed.
    setParameter("sequenceMode", 1.0f);
    kv::Melody m = processor.getMelody();
    m.key = 3;
    m.octave = 2;
    m.tempo = 133;
    load(m);
    dragFromButton();
    const auto dragged = panel->exportFolder.getChildFile("Korvane Factory Sequence.mid");
    const auto reference = scratch.getChildFile("reference.bin");
    // The root note is key + 12 * octave + 36, here 3 + 24 + 36 = 63. The file written by the page
    // must hold the same notes as a direct export with that root and tempo.
    ASSERT_TRUE(processor.exportFactoryMidi(reference, 3 + 24 + 36, 133));
    EXPECT_FALSE(notesOf(dragged).empty());
    EXPECT_EQ(notesOf(dragged), notesOf(reference));

    panel->exportBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(panel->statusLabel.getText(), "Export the edited grid");
}

TEST_F(MelodyPage, EveryControlIsNamedForAssistiveTechnology)
{
    EXPECT_TRUE(panel->getWantsKeyboardFocus());
    EXPECT_TRUE(panel->getTitle().isNotEmpty());
    int named = 0;
    for (auto* child : panel->getChildren())
    {
        // Captions are recognised by address, as they are labels like some of the named controls
        // and can't be told apart by type.
        const bool caption = std::any_of(panel->labels.begin(), panel->labels.end(),
                                         [child](const juce::Label& l) { return &l == child; });
        if (caption)
            continue;
        SCOPED_TRACE(child->getTitle());
        EXPECT_TRUE(child->getTitle().isNotEmpty()) << typeid(*child).name();
        auto* tip = dynamic_cast<juce::SettableTooltipClient*>(child);
        if (tip != nullptr && tip->getTooltip().isNotEmpty())
        {
            EXPECT_EQ(child->getDescription(), tip->getTooltip());
        }
        ++named;
    }
    // The sum is 32. It fails when a control is added or removed, so a new one has to be counted
    // here as well as named.
    EXPECT_EQ(named, 8 + 6 + 6 + 3 + 3 + 4 + 2); // boxes, sliders, buttons, seed/status/export, arp, step
}

TEST_F(MelodyPage, AnswerAfterThePageIsGoneDoesNothing)
{
    show();
    kvtest::click(panel->saveButton);
    ASSERT_EQ(dialogsOpened, 1);
    onDesktop.reset();
    panel.reset();
    // The stored function still exists although its page does not, so it must notice that itself
    // and neither touch the page nor write a file.
    answer(scratch.getChildFile("late.mid"));
    kvtest::runDispatchLoop();
    EXPECT_FALSE(scratch.getChildFile("late.mid").exists());
}

TEST_F(MelodyPage, ClosingWithTheRealSaveDialogOpen)
{
    show();
    // A plain MelodyPanel, not the answered one, so that the page's own openSaveDialog runs.
    auto page = std::make_unique<MelodyPanel>(processor);
    page->saveFolder = scratch;
    window.addAndMakeVisible(*page);
    page->saveMidi();
    kvtest::runDispatchLoop();
    if (!juce::FileChooser::isPlatformDialogAvailable())
    {
        EXPECT_NE(juce::Component::getCurrentlyModalComponent(), nullptr);
    }
    page.reset();
    kvtest::runDispatchLoop(100);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ(exportedFiles().size(), 0);
}

template <typename T>
T* findDescendant(juce::Component& root, const std::function<bool(T&)>& wanted)
{
    // Goes depth first: each child is tested before its own descendants, and those before the next
    // sibling. The root itself is not tested, and null means nothing matched.
    for (auto* child : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*>(child); t != nullptr && wanted(*t))
            return t;
        if (auto* deeper = findDescendant(*child, wanted))
            return deeper;
    }
    return nullptr;
}

// The framework's own dialog (what a machine without a desktop's dialog tool shows), answered by its
// Save button: the page's real completion runs and releases the dialog from inside its own answer.
TEST_F(MelodyPage, RealSaveDialogAnsweredWritesTheFile)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "this machine's save dialog is another program";
    show();
    auto page = std::make_unique<MelodyPanel>(processor);
    page->saveFolder = scratch;
    window.addAndMakeVisible(*page);
    page->saveMidi();
    kvtest::runDispatchLoop();
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(dialog, nullptr);
    auto* browser = findDescendant<juce::FileBrowserComponent>(*dialog, [](auto&) { return true; });
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getSelectedFile(0).getFullPathName(),
              scratch.getChildFile("Korvane Melody.mid").getFullPathName());
    browser->setFileName("answered");
    auto* save = findDescendant<juce::TextButton>(*dialog, [](auto& b) { return b.getButtonText() == "Save"; });
    ASSERT_NE(save, nullptr);
    // triggerClick only posts a message, so the click and the page's completion happen while the
    // dispatch loop below runs.
    save->triggerClick();
    kvtest::runDispatchLoop(100);

    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_EQ(page->chooser, nullptr);
    EXPECT_EQ(page->statusLabel.getText(), "MIDI saved");
    EXPECT_EQ(notesOf(scratch.getChildFile("answered.mid")), melodyNotes());
}

TEST_F(MelodyPage, ClosingDuringTheDrag)
{
    show();
    const PointerHeldElsewhere pointer;
    // Copied now, because the page and its exportFolder are gone by the time the file is checked.
    const auto folder = panel->exportFolder;
    auto& button = panel->dragButton;
    // As when a host closes the window inside the platform's drag loop.
    button.onDrag = [this] {
        panel->dragMidi();
        // Destroys the button and with it this very function while it runs, so it has to stay the
        // last statement.
        panel.reset();
    };
    kvtest::mouseDown(button, { 10.0f, 10.0f });
    kvtest::mouseDrag(button, { 40.0f, 10.0f });
    // The release goes to the window, as the button that took the press no longer exists.
    kvtest::mouseUp(window, { 40.0f, 170.0f });
    kvtest::runDispatchLoop();
    EXPECT_EQ(panel, nullptr);
    EXPECT_TRUE(folder.getChildFile("Korvane Melody.mid").existsAsFile());
}

TEST_F(MelodyPage, SnapshotOfTheDefaultMelody)
{
    EXPECT_EQ(panel->statusLabel.getText(), "Export the edited grid");
    EXPECT_TRUE(kvtest::matchesSnapshot(panel->createComponentSnapshot(panel->getLocalBounds()), "melody-default-100"));
}

TEST_F(MelodyPage, SnapshotOfALongPhrasePlaying)
{
    kv::Melody m = kv::defaultMelody();
    m.length = 64;
    m.seed = 2024;
    // A fixed seed makes the steps the same on every run, which the stored picture needs. The
    // locks are set afterwards so that they only mark steps and do not affect what is generated.
    kv::generateSteps(m);
    m.steps[9].locked = m.steps[40].locked = true;
    load(m);
    panel->selectedStep = 12;
    // Assigning selectedStep alone does not update the step controls, so this has to follow it
    // before the picture is taken.
    panel->updateSelected();
    KorvaneProcessorInternals { processor }.melodyPlaying().store(true);
    KorvaneProcessorInternals { processor }.playingStep().store(21);
    panel->tick();
    EXPECT_TRUE(panel->melodyToggle.getToggleState());
    EXPECT_TRUE(
        kvtest::matchesSnapshot(panel->createComponentSnapshot(panel->getLocalBounds()), "melody-64-playing-100"));
}

// The editor's MELODY LAB button shows this page, freshly loaded from the processor.
TEST(MelodyEditorPage, MelodyLabButtonShowsTheReloadedPage)
{
    KorvaneProcessor processor;
    KorvaneEditor editor(processor);
    ASSERT_NE(editor.melodyPanel, nullptr);
    EXPECT_FALSE(editor.melodyPanel->isVisible());

    kv::Melody other = fixture();
    other.length = 16;
    ASSERT_TRUE(processor.setMelody(other));
    editor.showPage(KorvaneEditor::Page::melody);
    EXPECT_TRUE(editor.melodyPanel->isVisible());
    EXPECT_TRUE(sameMelody(editor.melodyPanel->edited, other));
    // Width and height equal pageWidth and pageHeight, so the coordinates that the other tests use
    // also hold for the page inside the editor.
    EXPECT_EQ(editor.melodyPanel->getBounds(), juce::Rectangle<int>(24, 153, 1072, 539));
}

// What a user does first: MELODY ON, listen, watch the grid follow, edit a step while it plays.
TEST(MelodyEditorPage, MelodyOnPlaysThePhraseThatTheGridShows)
{
    kvtest::Harness harness;
    auto& processor = *harness.processor;
    juce::Component window;
    window.setBounds(0, 0, pageWidth, pageHeight);
    MelodyPanel panel(processor);
    panel.setBounds(window.getLocalBounds());
    window.addAndMakeVisible(panel);
    kvtest::OnDesktop onDesktop(window);

    kvtest::click(panel.melodyToggle);
    ASSERT_TRUE(processor.melodyIsPlaying());
    harness.render(48000);
    double energy = 0.0;
    for (const float x : harness.left)
        energy += static_cast<double>(x) * x;
    // The root mean square of the left channel over 48000 samples must be clearly above silence.
    EXPECT_GT(std::sqrt(energy / static_cast<double>(harness.left.size())), 0.01);
    const int playing = processor.melodyStepPlaying();
    EXPECT_GE(playing, 0);
    panel.tick();
    // Nothing is rendered between reading the step and this tick, so both must name the same step.
    EXPECT_EQ(panel.shownStep, playing);

    // Step 1 becomes a rest; the next block plays the edited phrase.
    kvtest::click(panel, { stepX(0, panel.edited.length), 300.0f }, juce::ModifierKeys::rightButtonModifier);
    // The edit reaches the melody being played when the next block is rendered, so playMelody() is
    // compared only after this call.
    harness.render(512);
    EXPECT_TRUE(KorvaneProcessorInternals { processor }.playMelody().steps[0].rest);
    EXPECT_TRUE(sameMelody(KorvaneProcessorInternals { processor }.playMelody(), panel.edited));

    kvtest::click(panel.melodyToggle);
    EXPECT_FALSE(processor.melodyIsPlaying());
    EXPECT_EQ(processor.melodyStepPlaying(), -1);
}

} // namespace
