// A session as a host runs it: blocks play on an audio thread of their own while the message thread
// opens and closes the editor, edits and replaces the melody, changes programs, loads a patch and
// presses PANIC. Under ThreadSanitizer this is the test that sees the threads meet; everywhere it
// checks that the sound stays finite and the audio thread never waits for the editor.
#include "EditorTestSupport.h"
#include "support/ProcessorInternals.h"
#include "UiSupport.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

namespace
{
constexpr int blockSize = 256;

// Plays blocks as fast as it can, with notes coming and going, until told to stop.
class AudioThread
{
public:
    explicit AudioThread(KorvaneProcessor& p) : processor(p)
    {
        processor.prepareToPlay(48000.0, blockSize);
        thread = std::thread([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // Blocks played so far; waits (on the message thread, briefly) until at least `count` have.
    int waitForBlocks(int count) const
    {
        while (blocks.load() < count && running)
            std::this_thread::yield();
        return blocks.load();
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };
    std::atomic<float> peak { 0.0f };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        for (int b = 0; running; ++b)
        {
            midi.clear();
            if (b % 40 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 45 + b / 40 % 12, 0.8f), 17);
            if (b % 40 == 30)
                midi.addEvent(juce::MidiMessage::noteOff(1, 45 + b / 40 % 12), 3);
            processor.processBlock(buffer, midi);
            float blockPeak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float s = buffer.getSample(ch, i);
                    if (!std::isfinite(s))
                        nonFinite.fetch_add(1);
                    else
                        blockPeak = std::max(blockPeak, std::abs(s));
                }
            peak.store(std::max(peak.load(), blockPeak));
            blocks.fetch_add(1);
        }
    }

    KorvaneProcessor& processor;
    std::thread thread;
};
} // namespace

TEST(ThreadedSession, TheEditorsWorkMeetsBlocksPlayingOnARealAudioThread)
{
    KorvaneProcessor processor;
    // A patch to load, saved from another sound with another melody before the session starts.
    const auto patch = juce::File::createTempFile(".kvpatch");
    kv::Melody patchMelody;
    {
        KorvaneProcessor other;
        other.setCurrentProgram(141);
        auto melody = other.getMelody();
        melody.steps[0].rest = !melody.steps[0].rest;
        ASSERT_TRUE(other.setMelody(melody));
        ASSERT_TRUE(other.savePatchFile(patch));
        patchMelody = other.getMelody();
    }

    AudioThread audio(processor);
    int lastBlocks = audio.waitForBlocks(4);
    for (int round = 0; round < 3; ++round)
    {
        auto editor = std::make_unique<KorvaneEditor>(processor);
        editor->setSize(1120, 880);
        KorvaneEditor::PatchDialogDone answer;
        editor->patchDialogLauncher = [&answer](juce::FileChooser&, int, KorvaneEditor::PatchDialogDone done) {
            answer = std::move(done);
        };
        {
            kvtest::OnDesktop window(*editor);
            editor->timerCallback();

            // The Melody Lab: melody on, a new phrase, one step's rest switched, a mutation.
            kvtest::click(editor->melodyButton);
            auto& lab = *editor->melodyPanel;
            if (!lab.melodyToggle.getToggleState())
                kvtest::click(lab.melodyToggle);
            lab.seedField.setText(juce::String(1000 + round), false);
            kvtest::click(lab.generateButton);
            kvtest::click(lab.restToggle);
            kvtest::click(lab.mutateButton);
            kvtest::runDispatchLoop(5);
            lab.tick();

            // Programs through the preset bar, then a patch through the load dialog.
            kvtest::click(editor->soundButton);
            kvtest::click(editor->presetBar.nextButton);
            kvtest::click(editor->presetBar.previousButton);
            kvtest::click(editor->presetBar.nextButton);
            lastBlocks = audio.waitForBlocks(lastBlocks + 4);
            kvtest::click(editor->loadButton);
            ASSERT_TRUE(answer) << "no load dialog opened";
            std::exchange(answer, nullptr)(patch);
            ASSERT_EQ(editor->statusLabel.getText(), "Loaded: " + patch.getFileName());
            editor->timerCallback();

            kvtest::click(editor->panicButton);
            lastBlocks = audio.waitForBlocks(lastBlocks + 4);
            editor->timerCallback();
            kvtest::runDispatchLoop(5);
        }
        editor.reset();
        lastBlocks = audio.waitForBlocks(lastBlocks + 4);
    }
    audio.stop();
    patch.deleteFile();

    // The patch's sound and melody are what the session ended with, and the sound stayed finite.
    EXPECT_EQ(processor.getCurrentProgram(), 141);
    EXPECT_EQ(processor.getMelody().seed, patchMelody.seed);
    EXPECT_EQ(processor.getMelody().steps[0].rest, patchMelody.steps[0].rest);
    EXPECT_EQ(audio.nonFinite.load(), 0);
    EXPECT_GT(audio.blocks.load(), 40);
    EXPECT_GT(audio.peak.load(), 0.001f);
}
