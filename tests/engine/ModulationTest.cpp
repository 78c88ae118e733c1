/*
 * Checks what the modulation stage hands to a voice: LFO waves and rates, the sums sent to the six
 * destinations, the parameter smoothers, and the pitch envelope and glide. ModRig steps that stage
 * alone, one sample per call, so its outputs and state can be compared directly, often bit for
 * bit. VoiceRig renders whole notes, and the effect is read back from the sound as a frequency or
 * an amplitude. A test fills in the parameters before it builds a rig, and writes held LFO values
 * or a new note into the engine afterwards. Setting an LFO to sample-and-hold at 0.05 Hz turns it
 * into a constant, which makes the expected sums plain arithmetic.
 */
#include "VoiceRig.h"
#include "support/ReferenceForms.h"
#include "engine/Modulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using kvtest::VoiceRig;

namespace
{
// An engine that only runs its modulation stage, at a given rate.
struct ModRig
{
    std::unique_ptr<kv::Engine> engine = std::make_unique<kv::Engine>();

    // The parameters go in before prepare(), so the smoothers can start on them. The smoother test
    // relies on this, as the rig makes no reset() call of its own.
    ModRig(const kv::Params& p, double sampleRate)
    {
        engine->params = p;
        engine->prepare(sampleRate);
    }

    kv::Modulation step()
    {
        const kv::Modulation mod = kv::reference::advanceModulation(*engine);
        // The stage is called on its own here, with no block render around it, so the rig moves
        // the clock on by one sample itself.
        ++engine->clock.sampleCounter;
        return mod;
    }
};

// With both depths at 0 the legacy targets contribute nothing, and a route set to 1 delivers the
// bare LFO wave. Tests of the legacy path set the depths again afterwards.
kv::Params quietLfos()
{
    kv::Params p;
    p.lfoDepth = 0.0f;
    p.lfo2Depth = 0.0f;
    return p;
}

// Fixes the destination order that the route and expected arrays in the sums test are indexed by;
// a change here has to be made there too.
std::array<float, 6> outputs(const kv::Modulation& m) { return { m.filter, m.pitch, m.morph, m.amp, m.pan, m.fm }; }
} // namespace

// Reads each LFO's rate from the zero crossings of its output. The synced cases show one rule for
// both LFOs: the setting is cut to a whole step from 0 to 4, and step s gives 2^(s-2) cycles per
// beat. So 2.7 becomes step 2, one cycle per beat, or 145 / 60 Hz at tempo 145, and 7 is held at
// step 4, which at tempo 120 is 4 * 2 = 8 Hz.
TEST(Lfo, RatesFreeAndSynced)
{
    struct Case
    {
        const char* name;
        int lfo;
        int sync;
        float rate; // LFO 1 rate, LFO 2 Hz or LFO 2 division
        double tempo;
        double expectedHz;
    };
    const Case cases[] = {
        { "LFO 1 free", 1, 0, 3.3f, 145, 3.3 },
        { "LFO 1 free at 0 runs at 0.05 Hz", 1, 0, 0.0f, 145, 0.05 },
        { "LFO 1 synced 2.7 is one cycle per beat", 1, 1, 2.7f, 145, 145.0 / 60.0 },
        { "LFO 1 synced 0 is one cycle per four beats", 1, 1, 0.0f, 145, 145.0 / 240.0 },
        { "LFO 1 synced 4.9 is four cycles per beat", 1, 1, 4.9f, 120, 8.0 },
        { "LFO 1 synced below range", 1, 1, -1.0f, 120, 0.5 },
        { "LFO 2 free at 20 Hz", 2, 0, 20.0f, 145, 20.0 },
        { "LFO 2 free", 2, 0, 0.7f, 145, 0.7 },
        { "LFO 2 synced 1/2 beat", 2, 1, 3.0f, 145, 2.0 * 145.0 / 60.0 },
        { "LFO 2 synced 4 beats", 2, 1, 0.0f, 90, 0.25 * 90.0 / 60.0 },
        { "LFO 2 synced division beyond the list", 2, 1, 7.0f, 120, 8.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = quietLfos();
        if (c.lfo == 1)
        {
            p.lfoSync = c.sync;
            p.lfoRate = c.rate;
            p.lfo1Filter = 1.0f;
        }
        else
        {
            p.lfo2Sync = c.sync;
            p.lfo2Rate = c.rate;
            // The free rate and the synced division are separate parameters. Both are filled from
            // the case's one number, and lfo2Sync decides which of them counts.
            p.lfo2SyncRate = static_cast<int32_t>(c.rate);
            p.lfo2Filter = 1.0f;
        }
        ModRig rig(p, 8000.0);
        rig.engine->clock.tempo = c.tempo;
        // Renders 3.2 cycles whatever the rate, so there are always several crossings to measure
        // between: 1280 samples at 20 Hz, but 512000 at 0.05 Hz.
        const int samples = static_cast<int>(8000.0 * 3.2 / c.expectedHz);
        std::vector<double> values(static_cast<size_t>(samples));
        for (auto& v : values)
            v = rig.step().filter;
        EXPECT_NEAR(kvtest::zeroCrossingFrequency(values, 8000.0), c.expectedHz, c.expectedHz * 1e-4);
    }
}

TEST(Lfo, TriangleAndSampleAndHoldValues)
{
    // 16 Hz at 8192 Hz steps the phase by exactly 1/512.
    kv::Params p = quietLfos();
    p.lfo2Rate = 16.0f;
    p.lfo2Shape = 1;
    p.lfo2Filter = 1.0f;
    ModRig triangle(p, 8192.0);
    std::vector<float> values;
    for (int n = 0; n < 512; ++n)
        values.push_back(triangle.step().filter);
    // The phase moves before the output is taken, so values[n] belongs to phase (n + 1) / 512:
    // values[63] follows 64 steps, at 0.125. The triangle starts at -1 and peaks at half a cycle.
    // Since the phase step is a power of two, nothing rounds and exact equality is fair.
    EXPECT_EQ(values[63], -0.5f);  // phase 0.125
    EXPECT_EQ(values[127], 0.0f);  // phase 0.25
    EXPECT_EQ(values[255], 1.0f);  // phase 0.5
    EXPECT_EQ(values[383], 0.0f);  // phase 0.75
    EXPECT_EQ(values[511], -1.0f); // wrapped to 0

    p.lfo2Shape = 2;
    ModRig hold(p, 8192.0);
    // Must equal the seed LFO 2's generator has after prepare(). The test draws from its own copy
    // to predict the held values.
    uint32_t generator = 0x456789ABu;
    const float first = kv::bipolarFromRandom(kv::xorshift32(generator));
    const float second = kv::bipolarFromRandom(kv::xorshift32(generator));
    for (int n = 1; n <= 1100; ++n)
    {
        // The hold is 0 until the phase first wraps, at step 512; each wrap then draws one new
        // value, so the second arrives at step 1024.
        const float expected = n < 512 ? 0.0f : n < 1024 ? first : second;
        ASSERT_EQ(hold.step().filter, expected) << n;
    }
}

TEST(Lfo, Lfo1HoldSharesTheVoicesNoiseGenerator)
{
    // Each sounding voice draws noise from LFO 1's generator every sample; LFO 2 has its own.
    const auto holdsAfterFirstCycle = [](bool withVoice) {
        kv::Params p = kvtest::cleanVoice();
        p.lfoSync = 0;
        p.lfoRate = 4.0f;
        p.lfoShape = 2;
        p.lfo2Rate = 4.0f;
        p.lfo2Shape = 2;
        VoiceRig rig(p);
        if (withVoice)
            rig.note(60);
        // One cycle of 4 Hz at 48 kHz is 12000 samples; the extra one covers a phase sum that
        // lands just short of 1. The second wrap is far off, so each hold has been drawn once.
        rig.run(12001);
        return std::pair<float, float>(rig.e().modState.lfoHold, rig.e().modState.lfo2Hold);
    };
    const auto silent = holdsAfterFirstCycle(false), sounding = holdsAfterFirstCycle(true);
    uint32_t generator = 0x87654321u;
    EXPECT_EQ(silent.first, kv::bipolarFromRandom(kv::xorshift32(generator)));
    // The voice has drawn noise from the shared generator before LFO 1 wraps, so LFO 1 gets a
    // later number of the sequence. Without a voice it gets the very first.
    EXPECT_NE(sounding.first, silent.first);
    EXPECT_EQ(sounding.second, silent.second);
}

TEST(ModulationSums, LegacyTargetsRoutesAndMacroLimits)
{
    struct Case
    {
        const char* name;
        float hold1, hold2;
        float depth1;
        int target1;
        float depth2;
        int target2;
        float motion;
        std::array<float, 6> route1, route2;
        std::array<float, 6> expected; // filter, pitch, morph, amp, pan, fm
    };
    const std::array<float, 6> none {};
    const Case cases[] = {
        { "MOTION lifts LFO 1 depth 0.8 only to 1", 0.5f, 0.0f, 0.8f, 0, 0.0f, 4, 1.0f, none, none, { 0.5f, 0, 0, 0, 0, 0 } },
        { "MOTION adds half to LFO 1", 1.0f, 0.0f, 0.4f, 1, 0.0f, 4, 0.2f, none, none, { 0, 0.5f, 0, 0, 0, 0 } },
        { "MOTION adds 0.3 to LFO 2, limited", 0.0f, -0.25f, 0.0f, 0, 0.9f, 3, 1.0f, none, none, { 0, 0, 0, -0.25f, 0, 0 } },
        { "both LFOs on one target add", 1.0f, 1.0f, 1.0f, 4, 0.5f, 4, 0.0f, none, none, { 0, 0, 0, 0, 1.5f, 0 } },
        { "a route adds to the legacy target", 1.0f, 0.0f, 1.0f, 4, 0.0f, 4, 0.0f, { 0, 0, 0, 0, 1, 0 }, none, { 0, 0, 0, 0, 2.0f, 0 } },
        { "routes of both LFOs add", 0.5f, -0.25f, 0.0f, 0, 0.0f, 0, 0.0f, { 0, 0, 0, 0, 0, -1 }, { 0, 0, 0, 0, 0, 1 }, { 0, 0, 0, 0, 0, -0.75f } },
        { "MOTION does not scale the routes", 1.0f, 0.0f, 0.0f, 0, 0.0f, 4, 1.0f, { 0, 0, 0.5f, 0, 0, 0 }, none, { 0.5f, 0, 0.5f, 0, 0, 0 } },
        { "targets beyond the list are clamped", 1.0f, 1.0f, 0.5f, 9, 0.25f, -2, 0.0f, none, none, { 0.25f, 0, 0, 0, 0, 0.5f } },
        { "every route at once", 1.0f, -1.0f, 0.0f, 0, 0.0f, 0, 0.0f, { 1, -1, 0.5f, -0.5f, 0.25f, 0 }, { 1, 1, 0.5f, 0.5f, 0, -1 }, { 0, -2, 0, -1, 0.25f, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = quietLfos();
        p.lfoSync = 0;
        p.lfoRate = 0.05f;
        p.lfo2Rate = 0.05f;
        p.lfoShape = 2;
        p.lfo2Shape = 2;
        p.lfoDepth = c.depth1;
        p.lfoTarget = c.target1;
        p.lfo2Depth = c.depth2;
        p.lfo2Target = c.target2;
        p.macroMotion = c.motion;
        // Indexing from the first route field needs the six fields of each LFO to lie side by side
        // in Params, in the order of outputs(). Reordering them there would send the values to the
        // wrong destinations.
        float* r1 = &p.lfo1Filter;
        float* r2 = &p.lfo2Filter;
        for (int i = 0; i < 6; ++i)
        {
            r1[i] = c.route1[static_cast<size_t>(i)];
            r2[i] = c.route2[static_cast<size_t>(i)];
        }
        ModRig rig(p, 48000.0);
        // Set after the rig has been prepared. A cycle lasts 20 s at this rate, so the single step
        // below does not wrap and draw over them.
        rig.engine->modState.lfoHold = c.hold1;
        rig.engine->modState.lfo2Hold = c.hold2;
        const auto out = outputs(rig.step());
        for (size_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "destination " << i;
    }
}

namespace
{
// A voice whose LFO 1 holds `hold` for the whole render (sample-and-hold, 20 s per cycle).
VoiceRig heldLfoVoice(kv::Params p, float hold)
{
    p.lfoSync = 0;
    p.lfoRate = 0.05f;
    p.lfoShape = 2;
    VoiceRig rig(p);
    // Has to follow the construction of the rig, and lasts until the first wrap. The renders that
    // use it take about a second.
    rig.e().modState.lfoHold = hold;
    return rig;
}
} // namespace

// Legacy depth and route add up before the scaling to semitones, and a sum of 2 is not cut: 2 * 7
// = 14 semitones, about 988 Hz from A 440. The tolerance of 2e-5 is about 0.03 cents.
TEST(ModulationPitch, RoutesMoveThePitchSevenSemitonesPerUnit)
{
    struct Case
    {
        const char* name;
        float hold;
        float legacyDepth;
        float route;
        double semitones;
    };
    const Case cases[] = {
        { "legacy Pitch target at depth 1", 1.0f, 1.0f, 0.0f, 7.0 },
        { "negative swing", -1.0f, 1.0f, 0.0f, -7.0 },
        { "route L1 > Pitch -0.5", 1.0f, 0.0f, -0.5f, -3.5 },
        { "route and legacy add", 1.0f, 1.0f, 1.0f, 14.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = kvtest::cleanVoice();
        p.lfoTarget = 1;
        p.lfoDepth = c.legacyDepth;
        p.lfo1Pitch = c.route;
        VoiceRig rig = heldLfoVoice(p, c.hold);
        rig.note(69);
        const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(kvtest::zeroCrossingFrequency(rig.settled(1000, 48000), 48000.0), expected, expected * 2e-5);
    }
}

TEST(ModulationLevel, AmplitudeAndPanRoutesAreLimited)
{
    struct Case
    {
        const char* name;
        float hold;
        int target;
        float depth;
        float ampRoute, panRoute;
        double leftGain, rightGain; // relative to the unmodulated voice
    };
    const Case cases[] = {
        { "amplitude sum 2 stops at 1.8", 1.0f, 3, 1.0f, 1.0f, 0.0f, 1.8, 1.8 },
        { "amplitude sum -2 silences", -1.0f, 3, 1.0f, 1.0f, 0.0f, 0.0, 0.0 },
        { "amplitude route 0.5", 1.0f, 0, 0.0f, 0.5f, 0.0f, 1.4, 1.4 },
        { "pan sum 2 stops at 0.9", 1.0f, 4, 1.0f, 0.0f, 1.0f, 0.1, 1.9 },
        { "pan route -0.5", 1.0f, 0, 0.0f, 0.0f, -0.5f, 1.4, 0.6 },
    };
    VoiceRig plain;
    plain.note(69);
    const double reference = kvtest::amplitudeAt(plain.settled(4800, 48000), 440.0, 48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kv::Params p = kvtest::cleanVoice();
        p.lfoTarget = c.target;
        p.lfoDepth = c.depth;
        p.lfo1Amp = c.ampRoute;
        p.lfo1Pan = c.panRoute;
        VoiceRig rig = heldLfoVoice(p, c.hold);
        rig.note(69);
        rig.run(4800 + 48000);
        // Both channels are needed here, so they are taken raw from the rig, past the first 4800
        // samples, and divided by voiceScale to match the reference's units.
        std::vector<double> l(rig.left.begin() + 4800, rig.left.end()), r(rig.right.begin() + 4800, rig.right.end());
        for (auto& x : l)
            x /= kvtest::voiceScale;
        for (auto& x : r)
            x /= kvtest::voiceScale;
        EXPECT_NEAR(kvtest::amplitudeAt(l, 440.0, 48000.0), c.leftGain * reference, 1e-5);
        EXPECT_NEAR(kvtest::amplitudeAt(r, 440.0, 48000.0), c.rightGain * reference, 1e-5);
    }
}

TEST(Smoothers, StartAtTheirTargetsAfterResetAndFollowWithTheirTimeConstants)
{
    kv::Params p;
    p.cutoff = 500.0f;
    p.gain = 0.3f;
    p.morph = 0.7f;
    p.wavePosition = 0.4f;
    p.waveBank = 1;
    ModRig rig(p, 48000.0);
    kv::Engine& e = *rig.engine;
    for (int n = 0; n < 32; ++n)
        rig.step();
    // Exact equality after 32 steps: a smoother that began anywhere else would still be on its
    // way.
    EXPECT_EQ(e.modState.cutoffSmooth, 500.0f);
    EXPECT_EQ(e.modState.gainSmooth, 0.3f);
    EXPECT_EQ(e.modState.morphSmooth, 0.7f);
    EXPECT_EQ(e.modState.wavePositionSmooth, 0.4f);
    EXPECT_EQ(e.modState.bankMix, 1.0f);

    // One time constant later each has covered 1 - 1/e of a jump.
    e.params.cutoff = 1500.0f;
    e.params.gain = 0.8f;
    e.params.morph = 0.2f;
    e.params.waveBank = 0;
    // 480 samples are 10 ms, the time constant of gain, morph and the bank crossfade. Gain should
    // then be near 0.3 + 0.5 * 0.632 = 0.616.
    for (int n = 0; n < 480; ++n)
        rig.step();
    const double covered = 1.0 - std::exp(-1.0);
    EXPECT_NEAR(e.modState.gainSmooth, 0.3 + 0.5 * covered, 2e-3);
    EXPECT_NEAR(e.modState.morphSmooth, 0.7 - 0.5 * covered, 2e-3);
    EXPECT_NEAR(e.modState.bankMix, 1.0 - covered, 2e-3);
    // The cutoff's time constant is longer, 15 ms or 720 samples, so the run goes on from 480
    // before it is checked: about 500 + 632 = 1132 Hz.
    for (int n = 480; n < 720; ++n)
        rig.step();
    EXPECT_NEAR(e.modState.cutoffSmooth, 500.0 + 1000.0 * covered, 2.0);

    // The crossfade ends exactly on the target, not asymptotically.
    for (int n = 0; n < 48000; ++n)
        rig.step();
    EXPECT_EQ(e.modState.bankMix, 0.0f);
}

namespace
{
// Frequency over a window of the voice signal, from its zero crossings.
double frequencyBetween(const VoiceRig& rig, double from, double to)
{
    std::vector<double> x(rig.left.begin() + static_cast<long>(from * 48000.0), rig.left.begin() + static_cast<long>(to * 48000.0));
    return kvtest::zeroCrossingFrequency(x, 48000.0);
}
} // namespace

TEST(PitchEnvelope, ZapStartsAwayFromTheNoteAndSettlesOnIt)
{
    struct Case
    {
        float semitones;
        double earlyLow, earlyHigh;
    };
    // Over the first 10 ms with a 50 ms decay the zap averages about 0.9 of its depth.
    const Case cases[] = { { 12.0f, 800.0, 880.0 }, { -12.0f, 220.0, 240.0 }, { 48.0f, 5000.0, 7040.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.semitones);
        kv::Params p = kvtest::cleanVoice();
        p.pitchEnv = c.semitones;
        p.pitchDecay = 0.05f;
        VoiceRig rig(p);
        rig.note(69);
        rig.run(48000);
        const double early = frequencyBetween(rig, 0.0, 0.01);
        EXPECT_GT(early, c.earlyLow);
        EXPECT_LT(early, c.earlyHigh);
        // By 0.6 s twelve decay times have passed, so nothing of the zap may remain in the pitch.
        EXPECT_NEAR(frequencyBetween(rig, 0.6, 1.0), 440.0, 0.01);
    }
}

// Long slides, where a float step falls below the pitch's resolution well before the note, and a high
// rate, where each step is smaller still.
TEST(Glide, ALongSlideLandsExactlyOnTheNote)
{
    struct Case
    {
        float glide;
        double rate;
        int from, to;
    };
    for (const Case c : { Case { 0.05f, 48000.0, 69, 81 }, Case { 0.3f, 48000.0, 81, 57 }, Case { 0.3f, 96000.0, 45, 93 } })
    {
        SCOPED_TRACE(testing::Message() << c.glide << " s at " << c.rate << " Hz, " << c.from << " to " << c.to);
        kv::Params p = kvtest::cleanVoice();
        p.glide = c.glide;
        VoiceRig rig(p, c.rate);
        rig.note(c.from);
        rig.run(static_cast<int>(c.rate * 0.1));
        kv::Voice& v = rig.e().voices[0];
        // Changing the note of the sounding voice starts a slide, where a second note-on would be
        // a new event. The rig's only note is in voice 0.
        v.note = c.to;
        rig.left.clear();
        // After 30 time constants a pure exponential would have under 1e-11 semitones left. The
        // comparison below still asks for the note exactly, so the slide has to finish on it and
        // not stop a float step short.
        rig.run(static_cast<int>(c.rate * 30.0 * c.glide));
        EXPECT_EQ(v.pitch, static_cast<float>(c.to));
        const double hz = kvtest::zeroCrossingFrequency(rig.settled(0, static_cast<int>(c.rate * 0.4)), c.rate);
        EXPECT_NEAR(1200.0 * std::log2(hz / kvtest::noteHz(c.to)), 0.0, 0.05);
    }
}

TEST(Glide, ASlidNoteGlidesWithTheSlideTimeOrJumps)
{
    for (const float glide : { 0.0f, 0.05f })
    {
        SCOPED_TRACE(glide);
        kv::Params p = kvtest::cleanVoice();
        p.glide = glide;
        VoiceRig rig(p);
        rig.note(69);
        rig.run(4800);
        // What a sequencer slide does: the sounding voice takes the new note and updates at once.
        kv::Voice& v = rig.e().voices[0];
        v.note = 81;
        // Makes the control update due at once. Otherwise the new note would wait for the next
        // one, and the times measured below would no longer count from the slide.
        v.controlCounter = 0;
        // Drops the first note's samples, so that time 0 in frequencyBetween is the moment of the
        // slide.
        rig.left.clear();
        rig.run(48000);
        // From 1 ms on: the open filter's phase settles within the first period after the jump.
        const double start = frequencyBetween(rig, 0.001, 0.006);
        if (glide == 0.0f)
        {
            EXPECT_NEAR(start, 880.0, 0.01);
            EXPECT_NEAR(frequencyBetween(rig, 0.6, 1.0), 880.0, 0.01);
        }
        else
        {
            // Around 3.5 ms into a 50 ms glide the pitch has risen by less than a semitone, to
            // about 461 Hz; a jump would already read 880.
            EXPECT_LT(start, 600.0);
            // One time constant in: 81 - 12 / e semitones.
            EXPECT_NEAR(frequencyBetween(rig, 0.045, 0.055), kvtest::noteHz(81.0 - 12.0 * std::exp(-1.0)), 8.0);
            EXPECT_NEAR(frequencyBetween(rig, 0.6, 1.0), 880.0, 0.01);
            EXPECT_EQ(v.pitch, 81.0f);
        }
    }
}

// A smoother counted as settled skips its steps, so a step from there must leave its bits as they are;
// -0, NaN and an infinite coefficient must not count.
TEST(Smoothers, SettledMeansAStepChangesNoBit)
{
    const float values[] = { 0.0f, -0.0f, 1800.0f, -0.25f, 1e-40f, 3.4e38f, INFINITY, NAN };
    const float coefficients[] = { 0.0f, 0.0014f, 1.0f, INFINITY, NAN };
    for (const float v : values)
        for (const float target : values)
            for (const float c : coefficients)
            {
                // Only the promise "settled" is tested: pairs not counted as settled may change or
                // not.
                if (!kv::modulation::settledAt(v, target, c))
                    continue;
                float next = v;
                kv::modulation::smooth(next, target, c);
                // Compared as bytes, because == would take -0 for 0 and would reject a NaN that
                // had not changed.
                EXPECT_EQ(std::memcmp(&next, &v, sizeof v), 0) << v << " -> " << target << " at " << c;
            }
    // Keeps the loop above from passing with nothing checked, as it would if settledAt refused
    // every input. The two refusals below it are equal pairs that a step v + c * (target - v)
    // would still alter: -0 + 0 gives +0, and 0 times infinity gives NaN.
    EXPECT_TRUE(kv::modulation::settledAt(1800.0f, 1800.0f, 0.0014f));
    EXPECT_FALSE(kv::modulation::settledAt(-0.0f, -0.0f, 0.0014f));
    EXPECT_FALSE(kv::modulation::settledAt(1800.0f, 1800.0f, INFINITY));
}
