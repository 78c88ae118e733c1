#pragma once

// Drives a KorvaneProcessor the way a host does: prepare, then blocks with MIDI at exact offsets and an
// optional play head.

#include "KorvaneProcessor.h"
#include "support/ProcessorInternals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace kvtest
{

class FakePlayHead : public juce::AudioPlayHead
{
public:
    // Nothing set: getPosition() answers with no position at all.
    bool hasPosition = false;
    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::int64> timeInSamples;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm(*bpm);
        if (ppq)
            info.setPpqPosition(*ppq);
        if (timeInSamples)
            info.setTimeInSamples(*timeInSamples);
        info.setIsPlaying(playing);
        return info;
    }
};

struct TimedMidi
{
    int sample;
    juce::MidiMessage message;
};

class Harness
{
public:
    explicit Harness(double sampleRate = 48000.0, int maxBlock = 512,
                     juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
        : processor(create(wrapper)), rate(sampleRate), blockSize(maxBlock)
    {
        processor->setPlayHead(&playHead);
        processor->prepareToPlay(sampleRate, maxBlock);
        loadDefaults();
        midiBuffer.ensureSize(8192);
    }

    // Puts every parameter at its table default (a new processor starts on program 0 instead).
    void loadDefaults()
    {
        for (const auto& paramSpec : kv::specs)
            set(paramSpec.id, paramSpec.defaultValue);
    }

    // Sets a parameter by its real-world value, as a host would (through the normalised value).
    void set(const char* id, float value)
    {
        auto* param = processor->parameters.getParameter(id);
        jassert(param != nullptr);
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }

    // Renders one block; MIDI positions are relative to the block start. Appends to left/right.
    void block(int numSamples, const std::vector<TimedMidi>& events = {})
    {
        juce::AudioBuffer<float> buffer(2, std::max(numSamples, 1));
        buffer.setSize(2, numSamples, false, false, true);
        midiBuffer.clear();
        for (const auto& e : events)
            midiBuffer.addEvent(e.message, e.sample);
        processor->processBlock(buffer, midiBuffer);
        for (int i = 0; i < numSamples; ++i)
        {
            left.push_back(buffer.getSample(0, i));
            right.push_back(buffer.getSample(1, i));
        }
        if (playHead.hasPosition && playHead.ppq && playHead.playing)
            *playHead.ppq += numSamples * playHead.bpm.value_or(120.0) / (60.0 * rate);
        if (playHead.hasPosition && playHead.timeInSamples && playHead.playing)
            *playHead.timeInSamples += numSamples;
    }

    // Renders numSamples in blocks of the harness block size; events are positioned from the start of
    // this call.
    void render(int numSamples, std::vector<TimedMidi> events = {})
    {
        int done = 0;
        while (done < numSamples)
        {
            const int n = std::min(blockSize, numSamples - done);
            std::vector<TimedMidi> here;
            for (const auto& e : events)
                if (e.sample >= done && e.sample < done + n)
                    here.push_back({ e.sample - done, e.message });
            block(n, here);
            done += n;
        }
    }

    static TimedMidi noteOn(int sample, int note, float velocity = 1.0f, int channel = 1)
    {
        return { sample, juce::MidiMessage::noteOn(channel, note, velocity) };
    }
    static TimedMidi noteOff(int sample, int note, int channel = 1)
    {
        return { sample, juce::MidiMessage::noteOff(channel, note) };
    }

    kv::Engine& engine() { return KorvaneProcessorInternals { *processor }.engine(); }

    // A processor as the given plug-in wrapper creates it.
    static std::unique_ptr<KorvaneProcessor> create(juce::AudioProcessor::WrapperType wrapper)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        auto p = std::make_unique<KorvaneProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return p;
    }

    std::unique_ptr<KorvaneProcessor> processor;
    FakePlayHead playHead;
    double rate;
    int blockSize;
    juce::MidiBuffer midiBuffer;
    std::vector<float> left, right;
};

} // namespace kvtest
