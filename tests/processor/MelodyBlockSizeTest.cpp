#include "melody/MelodyPlayback.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using kvtest::Harness;
using kvtest::TimedMidi;

// One-sample blocks step the melody at every sample; every other block size has to land each step, gate
// end and MIDI event on the same sample and give the same output to the bit.

namespace
{

// How the take ends, four fifths of the way through.
enum class Ending
{
    playsOn,
    allNotesOff, // the melody switches off mid-block
    hostStop,    // plays from the host position until the host stops under it; the others run free
};

struct SlicingCase
{
    const char* name;
    double sampleRate;
    double bpm;
    Ending ending;
    int arp;
    int arpRate;
    float arpGate;
    int harmony;
    double loops;     // how much of the phrase to play
    double startBeat; // where a free-running phrase is put after its first sample
};

// Swing, accents, a gate shorter than the step, a slide into another pitch (legato), a slide into the
// same pitch (cut and struck again), a rest, and a slide off the end of the loop.
kv::Melody slicingMelody(int harmony)
{
    kv::Melody m;
    m.length = 16;
    m.swing = 60;
    m.gate = 40;
    m.harmony = harmony;
    for (int i = 0; i < kv::melodyMaxSteps; ++i)
        m.steps[static_cast<std::size_t>(i)] = { (i * 3) % 8, false, i % 5 == 0, false, false };
    m.steps[2].slide = true;
    m.steps[6].slide = true;
    m.steps[7].degree = m.steps[6].degree;
    m.steps[9].rest = true;
    m.steps[15].slide = true;
    return m;
}

struct Take
{
    std::vector<float> left, right;
    uint64_t voicesStarted;
    double phrasePosition;
};

Take play(const SlicingCase& c, int blockSize)
{
    Harness h(c.sampleRate, blockSize);
    h.playHead.hasPosition = true;
    h.playHead.bpm = c.bpm;
    if (c.ending == Ending::hostStop)
    {
        h.playHead.ppq = 0.0;
        h.playHead.playing = true;
    }
    h.set("arp", static_cast<float>(c.arp));
    h.set("arpRate", static_cast<float>(c.arpRate));
    h.set("arpGate", c.arpGate);
    // Above the floors the melody raises them to, so switching the melody off leaves the sound as it was.
    h.set("glide", 0.1f);
    h.set("accent", 0.6f);
    const kv::Melody m = slicingMelody(c.harmony);
    EXPECT_TRUE(h.processor->setMelody(m));
    KorvaneProcessorInternals { *h.processor }.melodyPlaying() = true;

    const double beats = c.loops * m.length * 0.25 * kv::melodyBeatScale({ c.arp, c.arpRate, 1, c.arpGate });
    const int total = static_cast<int>(beats * 60.0 / c.bpm * c.sampleRate);
    const int stopAt = total * 4 / 5;

    h.block(1);
    if (c.startBeat > 0.0)
        KorvaneProcessorInternals { *h.processor }.phrasePosition() = c.startBeat;

    std::vector<TimedMidi> events;
    for (int s = 331, k = 0; s < total; s += 997, ++k)
        events.push_back({ s, juce::MidiMessage::pitchWheel(1, (k * 5231) % 16384) });
    if (c.ending == Ending::allNotesOff)
        events.push_back({ stopAt, juce::MidiMessage::allNotesOff(1) });

    const auto renderRange = [&](int from, int to) {
        std::vector<TimedMidi> here;
        for (const auto& e : events)
            if (e.sample >= from && e.sample < to)
                here.push_back({ e.sample - from, e.message });
        h.render(to - from, here);
    };
    if (c.ending == Ending::hostStop)
    {
        renderRange(1, stopAt);
        h.playHead.playing = false;
        renderRange(stopAt, total);
    }
    else
    {
        renderRange(1, total);
    }
    return { h.left, h.right, h.engine().voices.started, KorvaneProcessorInternals { *h.processor }.phrasePosition() };
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && std::memcmp(&a[k], &b[k], sizeof(float)) == 0)
        ++k;
    return k;
}

} // namespace

TEST(MelodyPlayback, EveryBlockSizeRendersTheSameSamplesAsOneSampleBlocks)
{
    // 145 BPM at 48 kHz is no binary fraction of a beat per sample, so the phrase clock rounds at every
    // step and a position sum taken any other way drifts off the per-sample one.
    const SlicingCase cases[] = {
        { "arp off, chords", 48000.0, 145.0, Ending::allNotesOff, 0, 1, 0.65f, 4, 1.25, 0.0 },
        { "arp Up at 1/16 T", 48000.0, 145.0, Ending::playsOn, 1, 2, 0.3f, 5, 1.6, 0.0 },
        { "arp Up / Down at 1/32", 44100.0, 173.0, Ending::playsOn, 2, 3, 0.5f, 1, 2.2, 0.0 },
        // Far into a free-running phrase a beat step is 13.65 units in the last place and every addition
        // rounds it up to 14: positions summed in any other way than step by step fall behind the played
        // ones and move step starts and gate ends by whole samples.
        { "far into the phrase", 48000.0, 150.0, Ending::playsOn, 0, 1, 0.65f, 0, 1.25, 17179869184.37 },
        // Exactly 2^-12 beat per sample: the host position a block starts at is the one the phrase
        // clock would have reached, whatever the block size.
        { "host transport", 8000.0, 117.1875, Ending::hostStop, 0, 1, 0.65f, 0, 1.25, 0.0 },
    };
    for (const auto& c : cases)
    {
        const Take reference = play(c, 1);
        ASSERT_GT(reference.voicesStarted, 10u) << c.name;
        float peak = 0.0f;
        for (const float s : reference.left)
            peak = std::max(peak, std::abs(s));
        ASSERT_GT(peak, 0.01f) << c.name;

        for (const int blockSize : { 7, 64, 512 })
        {
            const Take take = play(c, blockSize);
            EXPECT_TRUE(sameBits(take.left, reference.left) && sameBits(take.right, reference.right))
                << c.name << ", blocks of " << blockSize << ": first difference at sample "
                << std::min(firstDifference(take.left, reference.left), firstDifference(take.right, reference.right))
                << " of " << reference.left.size();
            EXPECT_EQ(take.voicesStarted, reference.voicesStarted) << c.name << ", blocks of " << blockSize;
            EXPECT_EQ(take.phrasePosition, reference.phrasePosition) << c.name << ", blocks of " << blockSize;
        }
    }
}
