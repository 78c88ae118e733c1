#pragma once

#include "KorvaneProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

// Renders events through the processor into a stereo buffer. `progress` is called now and then with 0..1.
juce::AudioBuffer<float> render(KorvaneProcessor& processor, const std::vector<TimedEvent>& events,
                                const RenderSettings& settings, const std::function<void(double)>& progress);

// Writes a 32-bit float WAV through a temporary file beside the target.
bool writeWav(const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
              juce::String& error);

} // namespace kvrender
