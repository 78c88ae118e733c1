/*
 * Builds two fixed test phrases, renders a factory program through each and boils the audio down
 * to a few figures. measureProgram makes a new processor per phrase and hands it to measure, which
 * feeds every rendered block to the loudness meter and keeps a mono mix of it. The spectrum and
 * envelope figures are computed from that mix once the render has ended. Two lookups at the end
 * sort out categories and program numbers.
 */
#include "BankLevels.h"

#include "presets/FactoryBank.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kvrender
{

Phrase bassLinePhrase()
{
    Phrase p;
    p.settings.tempo = 145.0;
    p.settings.tailSeconds = 2.0;
    // One beat lasts 60 / 145 s, so a sixteenth is about 0.1034 s. The 145 has to match
    // settings.tempo, or the notes drift off the play head's beat.
    const double sixteenth = 60.0 / 145.0 / 4.0;
    for (int i = 0; i < 64; ++i)
    {
        p.events.push_back({ i * sixteenth, juce::MidiMessage::noteOn(1, 36, static_cast<juce::uint8>(100)) });
        // The first note ends at about 0.0776 s, before the next starts at 0.1034 s, so pushing on
        // and off in turn keeps the list in time order.
        p.events.push_back({ (i + 0.75) * sixteenth, juce::MidiMessage::noteOff(1, 36) });
    }
    return p;
}

Phrase chordPhrase()
{
    Phrase p;
    p.settings.tempo = 145.0;
    p.settings.tailSeconds = 3.0;
    for (int key : { 48, 52, 55, 59 })
        p.events.push_back({ 0.0, juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)) });
    // Pushed after all the note-ons, so the last event is at 2 s; measure takes that as the end of
    // the played span.
    for (int key : { 48, 52, 55, 59 })
        p.events.push_back({ 2.0, juce::MidiMessage::noteOff(1, key) });
    return p;
}

// The processor must already hold the sound to measure. The phrase needs at least one event,
// because the time of its last one is read.
PhraseMeasure measure(KorvaneProcessor& processor, const Phrase& phrase)
{
    const double rate = phrase.settings.sampleRate;
    LoudnessMeter meter(rate);
    std::vector<float> mid;
    mid.reserve(static_cast<std::size_t>(renderLength(phrase.events, phrase.settings)));
    render(processor, phrase.events, phrase.settings, [&](const juce::AudioBuffer<float>& block, int n) {
        meter.add(block.getReadPointer(0), block.getReadPointer(1), n);
        for (int i = 0; i < n; ++i)
            mid.push_back(0.5f * (block.getSample(0, i) + block.getSample(1, i)));
        return true;
    });

    PhraseMeasure m;
    m.loudness = meter.result();

    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft(order);
    // Twice the frame size, because JUCE's transform works in place and needs the extra room.
    std::vector<float> frame(2 * size);
    std::vector<double> power(size / 2 + 1, 0.0);
    // Frames overlap by half, and an incomplete last frame is dropped.
    for (std::size_t start = 0; start + size <= mid.size(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / size);
            frame[static_cast<std::size_t>(i)] = static_cast<float>(hann) * mid[start + static_cast<std::size_t>(i)];
        }
        // The upper half still holds the previous transform's output.
        std::fill(frame.begin() + size, frame.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform(frame.data(), true);
        for (int b = 0; b <= size / 2; ++b)
            power[static_cast<std::size_t>(b)] += static_cast<double>(frame[static_cast<std::size_t>(b)]) * frame[static_cast<std::size_t>(b)];
    }
    double weighted = 0.0, sum = 0.0;
    // Bin 0 is skipped so that a constant offset does not count. At 48000 Hz, bin 100 stands for
    // 100 * 48000 / 4096 = 1171.9 Hz.
    for (std::size_t b = 1; b < power.size(); ++b)
    {
        weighted += power[b] * static_cast<double>(b) * rate / size;
        sum += power[b];
    }
    m.centroidHz = sum > 0.0 ? weighted / sum : 0.0;

    const auto window = static_cast<std::size_t>(rate / 100.0);
    std::vector<double> levels;
    for (std::size_t start = 0; start + window <= mid.size(); start += window)
    {
        double e = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            e += static_cast<double>(mid[i]) * mid[i];
        // The tiny addend gives digital silence a level of -200 dB instead of minus infinity.
        levels.push_back(10.0 * std::log10(e / static_cast<double>(window) + 1e-20));
    }
    if (!levels.empty())
    {
        const double top = *std::max_element(levels.begin(), levels.end());
        std::size_t first = levels.size(), last = 0;
        // Dips between the first and last loud window count as sounding: windows 5 to 104 give 1.0
        // s.
        for (std::size_t i = 0; i < levels.size(); ++i)
            if (levels[i] >= top - 20.0)
                first = std::min(first, i), last = i;
        m.sounding = first <= last ? static_cast<double>(last - first + 1) / 100.0 : 0.0;
        const double played = phrase.events.back().seconds;
        std::size_t within = 0, span = 0;
        // Only windows that start before the last event count, which is 200 of them for the chord.
        for (std::size_t i = 0; i < levels.size() && static_cast<double>(i) / 100.0 < played; ++i, ++span)
            within += levels[i] >= top - 12.0 ? 1u : 0u;
        m.duty = span > 0 ? static_cast<double>(within) / static_cast<double>(span) : 0.0;
    }
    return m;
}

ProgramLevel measureProgram(int program, const Overrides& overrides, int quality)
{
    ProgramLevel result;
    result.program = program;
    const auto measureOn = [&](const Phrase& phrase) {
        KorvaneProcessor processor;
        processor.setQuality(quality);
        processor.setCurrentProgram(program);
        // Overrides come after the program, since loading it would replace them.
        for (const auto& [id, value] : overrides)
            processor.setParameterValue(kv::paramIndex(id), value);
        return measure(processor, phrase);
    };
    result.bassLine = measureOn(bassLinePhrase());
    result.chord = measureOn(chordPhrase());
    return result;
}

bool levelledCategory(const std::string& category)
{
    static const std::array<const char*, 16> names { "Goa Lead", "Arp", "Sequence", "FX", "FM / Metallic",
                                                     "Dark Psy", "Zaps", "303 Acid", "Atmospheres", "Stabs",
                                                     "Evolving Pads", "Psy Lead II", "Psy Rolling Bass",
                                                     "Psy Squelch", "Psy FM Motion", "Psy Goa Lines" };
    return std::find(names.begin(), names.end(), category) != names.end();
}

bool completePreset(int program)
{
    return program == 0 || program == 10 || program == 120 || program == 239;
}

} // namespace kvrender
