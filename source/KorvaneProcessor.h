#pragma once

#include "EditHistory.h"
#include "MessageThreadHold.h"
#include "PatchDocument.h"
#include "Parameters.h"
#include "RealtimeAnnotations.h"
#include "controller/ControllerIntake.h"
#include "controller/JackMidiInput.h"
#include "engine/Engine.h"
#include "melody/Melody.h"
#include "presets/FactoryBank.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

// The hold is the first base so that it is released last, after every member and the other bases.
class KorvaneProcessor : private MessageThreadHold, public juce::AudioProcessor, private juce::AsyncUpdater
{
public:
    KorvaneProcessor();
    ~KorvaneProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // juce::AudioProcessor
    const juce::String getName() const override { return "Korvane"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 12.0; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    int getNumPrograms() override { return kv::numPresets; }
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) KV_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;

    // Programs, state and patch files. All on the message thread; a refused document or file changes
    // nothing and says why.
    kv::Checked<> restorePatch(const void* data, int sizeInBytes);
    // The patch document, with the instance's own settings (the host's state) or without (a patch file).
    void writeState(juce::MemoryBlock& destData, bool withInstance);
    bool savePatchFile(const juce::File& file);
    kv::Checked<> loadPatchFile(const juce::File& file);
    bool loadPatchFile(const juce::File& file, juce::String& whyRefused); // korvane-render's form

    // The editor's gestures, each one undo step (message thread). A gesture runs between beginEdit and
    // endEdit, nested pairs counting as one; naming a parameter records that parameter only (so host
    // automation of others meanwhile stays out), otherwise the whole sound with melody and source is
    // compared. The host's program changes and state restores are no steps and end the history.
    // A joinable gesture (a wheel notch) on the parameter of the step just recorded, within a second,
    // extends that step instead of making one of its own.
    void beginEdit(int paramIndex = -1, bool joinable = false);
    void endEdit();
    bool undo();
    bool redo();
    // The editor's program and patch loads, patch saves and melody edits: recorded, and named in source.
    void loadProgram(int index);
    bool loadPatch(const juce::File& file);
    // A whole state document the user chose (the standalone's "Load a saved state..."): one step, the
    // history kept, the source it names.
    kv::Checked<> loadState(const void* data, int sizeInBytes);
    bool savePatch(const juce::File& file);
    bool editMelody(const kv::Melody& edited);

    // Melody Lab.
    kv::Melody getMelody() const;
    bool setMelody(const kv::Melody& newMelody);
    // The Melody Lab's play switch (message thread); off also clears the playing step the pages show.
    void setMelodyPlaying(bool on) noexcept
    {
        melodyPlaying.exchange(on);
        if (!on)
            playingStep.exchange(-1);
    }
    bool exportMelody(const juce::File& target) const;
    bool exportFactoryMidi(const juce::File& target, int rootNote, int bpm) const;

    // The 86 current values in table order, read from the raw value cells.
    kv::ParamValues currentValues() const noexcept;

    // Tells the host every parameter's current value through the wrapper's path for value changes
    // (message thread). An LV2 host knows values only from the bundle's defaults and from changes, and
    // the program a new instance loads is set before the wrapper listens; so after activation and after
    // a state restore (which reports only the values that changed) the LV2 build announces them all.
    void announceValues();
    // Delivers an announcement still waiting for the message thread at once.
    using juce::AsyncUpdater::handleUpdateNowIfNeeded;

    // Controllers (message thread). A learnt source binds to the parameter waiting for it; the map and
    // the bend range are the instance's, kept in the host's state but not in programs or patches.
    void learnController(int paramIndex) noexcept { controllers.learn(paramIndex); }
    void cancelLearn() noexcept { controllers.learn(-1); }
    int learningController() const noexcept { return controllers.learningParam(); }
    const kv::MidiMap& midiMap() const noexcept { return controllerMap; }
    void setMidiMap(const kv::MidiMap& map);
    int bendRange() const noexcept { return controllers.currentBendRange(); }
    void setBendRange(int semitones);
    // Gives the host the values the controllers moved, binds a learnt source and loads a program asked
    // for by a program change; a timer runs it every 10 ms.
    void deliverControllers();
    // The open editor's frames run it instead, so an idle window wakes for its frames alone: each frame
    // puts the timer off, and the timer takes over again within 50 ms of the last one.
    void deliverControllersOnFrame();
    // Blocks rendered so far: the standalone's editor tells from it that no audio device runs.
    juce::uint32 blocksRendered() const noexcept { return blockCount.load(std::memory_order_relaxed); }

    // The editor's and the tools' operations (message thread).
    // Set a parameter to a real value in its own unit, as one host-visible gesture: the one way the
    // product's code moves a parameter.
    void setParameterValue(int index, float value);
    // PANIC: every note off, the Melody Lab stopped, and the engine reset at the next block.
    void panic();
    // The current sound's source as the preset bar names it, and the patch file it was loaded from
    // (none after a program load or a host's restore).
    const kv::SoundSource& soundSource() const noexcept { return source; }
    juce::File loadedPatch() const { return loadedPatchFile; }
    // A patch file renamed on disk: the sound loaded from it is named by its new name.
    void patchFileRenamed(const juce::File& from, const juce::File& to);
    const kv::EditHistory& editHistory() const noexcept { return history; }

    // What the audio thread last told (any thread).
    float outputLevel() const noexcept { return outputPeak.load(); } // the last block's peak
    bool melodyIsPlaying() const noexcept { return melodyPlaying.load(); }
    int melodyStepPlaying() const noexcept { return playingStep.load(); } // -1 when none

    // The instance's quality setting, 0 Standard or 1 High (anything else is Standard). Not a parameter:
    // the host never automates it, and programs and patches leave it as it is. The host's state keeps it;
    // the audio thread takes a change at its next block and glides over to it.
    int quality() const noexcept { return qualitySetting.load(); }
    void setQuality(int setting) noexcept { qualitySetting.store(setting == 1 ? 1 : 0); }

    // The framework objects the editor binds to: the parameter tree (attachments) and the on-screen
    // keyboard's state (its own lock).
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

private:
    friend struct KorvaneProcessorInternals; // the tests' and benchmarks' view of the audio-thread state

    // Audio-thread state. The atomics and melodyLock are what the message thread shares with it.
    std::atomic<float> outputPeak { 0.0f };
    std::array<std::atomic<float>*, kv::numParams> rawValues {};
    kv::Engine engine;
    std::atomic<int> currentProgram { 0 };
    std::atomic<bool> resetPending { false };
    std::atomic<int> qualitySetting { 0 };
    mutable juce::SpinLock melodyLock;
    kv::Melody melody;
    kv::Melody playMelody;
    std::atomic<bool> melodyPlaying { false };
    std::atomic<int> playingStep { -1 };
    std::atomic<int> melodyVersion { 0 };
    int playMelodyVersion = 0;
    bool melodyWasPlaying = false;
    bool melodyTie = false, melodyReleased = true;
    double phrasePosition = 0.0;
    double blockSampleRate = 48000.0;
    int64_t lastMelodyStep = -1;
    kv::MelodyArp melodyArp { 0, 1, 1, 0.65f };
    bool hostWasPlaying = false;
    bool melodyHeld = false;

    // The audio thread's steps. midi() is where every MIDI message reaches the engine, and so where
    // controller bindings go.
    void midi(const juce::MidiMessage& message) noexcept;
    void resetPhrase() noexcept;
    void renderMelodyStep() noexcept;
    // True when renderMelodyStep at this position would change nothing: no new step, no gate closing.
    bool melodyQuietAt(double position) const noexcept;
    void syncToHost(bool melodyOn) noexcept;

    // Message-thread state.
    kv::EditHistory history;
    kv::SoundSource source;
    juce::File loadedPatchFile;

    void applyDocument(const kv::PatchDocument& document);
    struct ControllerPump : juce::Timer
    {
        explicit ControllerPump(KorvaneProcessor& p) : owner(p) {}
        void timerCallback() override
        {
            if (getTimerInterval() != periodMs)
                startTimer(periodMs);
            owner.deliverControllers();
        }
        static constexpr int periodMs = 10, putOffMs = 50;
        KorvaneProcessor& owner;
    };
    // Audio thread: a controller, aftertouch or program change; true when taken (not for midi()).
    bool takeController(const juce::MidiMessage& message, kv::ParamValues& values, bool& moved) noexcept;
    void holdMelodyVoices() noexcept;

    kv::ControllerIntake controllers;
    kv::MidiMap controllerMap;
    std::array<juce::RangedAudioParameter*, kv::numParams> paramObjects {};
    kv::MidiMap restoredMap; // the setup of the document restorePatch last accepted
    int restoredBend = kv::defaultBendRange;
    int restoredQuality = 0;
    std::atomic<juce::uint32> blockCount { 0 };
    kv::JackMidiInput jackMidi; // the standalone's, while a JACK server runs
    ControllerPump controllerPump { *this };
    void handleAsyncUpdate() override { announceValues(); }
    void applyProgram(int index);
    void applyEdit(const kv::EditStep& step, bool forward);
    void endHistory();

    kv::SoundState soundState() const;
    kv::EditGestures gestures;
    kv::SoundSource restoredSource; // what the last document restored named
    void applyMelodyPitchWheel(const juce::MidiMessage& message) noexcept;
    juce::Optional<juce::AudioPlayHead::PositionInfo>
        continueLv2Position(const juce::Optional<juce::AudioPlayHead::PositionInfo>& reported) noexcept;

    // The LV2 wrapper has a position only in blocks that carry the host's time event, and LV2 hosts
    // (Ardour) send one only when the transport starts, stops, jumps or changes tempo: in between, the
    // last one holds and moves on with the samples played.
    juce::AudioPlayHead::PositionInfo lastLv2Position;
    bool hasLv2Position = false;
    juce::int64 samplesSinceLv2Position = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneProcessor)
};
