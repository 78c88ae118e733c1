#pragma once

#include "KorvaneProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvrender
{

// A note or controller event at an absolute time in seconds.
struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tempo = 145.0;
    bool playHead = true;     // a transport that runs at `tempo` from beat 0
    double tailSeconds = 2.0; // rendered after the last event
    std::optional<double> lengthSeconds;
};

// Plays from beat 0 at a fixed tempo, like a host transport that was started with the render.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    double bpm = 145.0;
    double samplePosition = 0.0;
    double sampleRate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(true);
        info.setTimeInSamples(static_cast<juce::int64>(samplePosition));
        info.setTimeInSeconds(samplePosition / sampleRate);
        info.setPpqPosition(samplePosition / sampleRate * bpm / 60.0);
        return info;
    }
};

// The built-in demo: a rolling bass under a held chord and a short lead line.
std::vector<TimedEvent> demoPhrase(double tempo);

// Reads a Standard MIDI File into timed events (by the file's own tempo map). False with a reason on
// any problem; `firstTempo` gets the file's first tempo when it has one.
bool readMidiFile(const juce::File& file, std::vector<TimedEvent>& events, std::optional<double>& firstTempo,
                  juce::String& error);

// How many samples a render of these events lasts: the given length, else the last event plus the tail.
juce::int64 renderLength(const std::vector<TimedEvent>& events, const RenderSettings& settings);

// Receives each rendered stereo block (its first `numSamples` samples) as soon as it is done; false stops
// the render.
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block, int numSamples)>;

// Renders events through the processor block by block, so that memory stays the same whatever the length.
// False when the sink stopped it.
bool render(KorvaneProcessor& processor, const std::vector<TimedEvent>& events, const RenderSettings& settings,
            const BlockSink& sink);

// The head of a stereo 32-bit float WAV of `frames` frames in the standard IEEE-float layout every reader
// takes: RIFF, an 18-byte `fmt ` chunk (format 3, cbSize 0), a `fact` chunk with the frame count, and the
// `data` chunk's head. Past 4 GiB it is RF64, the sizes in a `ds64` chunk after the file's head.
juce::MemoryBlock wavHeader(double sampleRate, juce::int64 frames);

// A stereo 32-bit float WAV written as it comes, into a temporary file beside the target that replaces the
// target only when `finish` succeeds. Dropped unfinished, it removes the temporary file and leaves the target
// as it was. `expectedFrames` sets aside room for the head's sizes, which `finish` writes.
class WavStream
{
public:
    WavStream(const juce::File& target, double sampleRate, juce::int64 expectedFrames);
    bool openedOk(juce::String& error) const;
    bool write(const juce::AudioBuffer<float>& block, int numSamples, juce::String& error);
    bool finish(juce::String& error);

private:
    bool fail(juce::String& error);

    juce::File target;
    double rate;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::size_t headerBytes = 0;
    juce::int64 framesWritten = 0;
    std::vector<float> interleaved;
    juce::String openError;
};

} // namespace kvrender
