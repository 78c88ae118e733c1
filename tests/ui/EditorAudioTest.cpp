// Opening and closing the editor never changes the sound, and the audio thread allocates nothing while
// it is open.
#include "EditorTestSupport.h"
#include "UiSupport.h"
#include "support/AllocationCounter.h"

#include <cstring>
#include <vector>

namespace
{
// Renders one chord through two processors, one left bare and one whose editor is opened, used and
// closed between blocks, and compares the two outputs bit by bit. Both go through render, whose
// callback does the editor work on the thread that then calls processBlock. Blocks set the timing:
// the chord is held from block 2 to 90, and the editor is open during 10 to 40, 50 to 75 and 85 to
// 100.
constexpr int blockSize = 512, blocks = 120;

// Renders a chord with the keyboard's own notes mixed in; `between` runs on the message thread before each
// block. Returns both channels, and counts what processBlock allocated.
std::vector<float> render(KorvaneProcessor& processor, const std::function<void(int)>& between, std::size_t& allocations)
{
    processor.setCurrentProgram(30);
    processor.prepareToPlay(48000.0, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::vector<float> out;
    out.reserve(2 * blockSize * blocks);
    allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        between(b);
        midi.clear();
        // The offsets stagger the chord inside the block: note 45 starts at sample 145, note 57 at
        // 157.
        if (b == 2)
            for (int note : { 45, 52, 57 })
                midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.8f), 100 + note);
        if (b == 30)
            processor.keyboardState.noteOn(1, 64, 0.9f); // the on-screen keyboard's way in
        if (b == 70)
            processor.keyboardState.noteOff(1, 64, 0.0f);
        if (b == 90)
            for (int note : { 45, 52, 57 })
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 7);
        {
            // The scope covers processBlock alone, so what the editor and the copy below allocate
            // is not counted.
            const kvtest::ScopedAllocationCheck check;
            processor.processBlock(buffer, midi);
            allocations += check.allocations();
        }
        // Each block adds 512 left samples, then 512 right, so block b starts at index 1024 * b.
        for (int ch = 0; ch < 2; ++ch)
            out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + blockSize);
    }
    return out;
}
} // namespace

TEST(EditorAudio, OpeningAndClosingWhileNotesPlayChangesNoSampleAndAllocatesNothing)
{
    std::size_t quietAllocations = 0, editorAllocations = 0;
    KorvaneProcessor plain;
    const auto reference = render(plain, [](int) {}, quietAllocations);

    KorvaneProcessor shown;
    // Declared after the processor and before the window, so an early exit still destroys window,
    // editor, processor in that order.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<kvtest::OnDesktop> window;
    const auto withEditor = render(
        shown,
        [&](int b) {
            if (b == 10 || b == 50 || b == 85)
            {
                editor.reset(shown.createEditorIfNeeded());
                window = std::make_unique<kvtest::OnDesktop>(*editor);
            }
            if (editor != nullptr)
            {
                auto& korvane = dynamic_cast<KorvaneEditor&>(*editor);
                korvane.timerCallback();
                // Block 14 shows motion, block 21 sound, and so on alternately.
                if (b % 7 == 0)
                    korvane.showPage(b % 2 == 0 ? KorvaneEditor::Page::motion : KorvaneEditor::Page::sound);
                korvane.createComponentSnapshot(korvane.getLocalBounds()); // one repaint
                kvtest::runDispatchLoop(2);
            }
            if (b == 40 || b == 75 || b == 100)
            {
                // The window was built on the editor, so it goes first.
                window.reset();
                editor.reset();
            }
        },
        editorAllocations);

    ASSERT_EQ(withEditor.size(), reference.size());
    std::size_t differing = 0;
    // Comparing bytes tells 0.0 from -0.0, which == would not.
    for (std::size_t i = 0; i < reference.size(); ++i)
        if (std::memcmp(&reference[i], &withEditor[i], sizeof(float)) != 0)
            ++differing;
    EXPECT_EQ(differing, 0u);
    float peak = 0.0f;
    for (float s : reference)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f); // the comparison is of sound, not of silence
    EXPECT_EQ(editorAllocations, 0u);
    EXPECT_EQ(quietAllocations, 0u);
}
