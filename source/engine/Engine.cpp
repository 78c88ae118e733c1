#include "Engine.h"

#include "BandLimitedWave.h"
#include "Clock.h"
#include "Envelope.h"
#include "FastMath.h"
#include "Modulation.h"
#include "Oscillator.h"
#include "SpectralTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv
{

namespace
{
const Voice idleVoice {};

// Four samples of a voice's terms into the float mix, each rounded once.
[[gnu::always_inline]] inline void addTerms(float* mix, const double* terms) noexcept
{
    const Float4 sum = __builtin_convertvector(load4(mix) + load4(terms), Float4);
    std::memcpy(mix, &sum, sizeof sum);
}

void zeroFill(std::vector<float>& line) noexcept { std::fill(line.begin(), line.end(), 0.0f); }

// A chunk's draws are fewer than the largest jump.
static_assert(numVoices * renderChunk < (1 << jumpPowers));
static_assert(renderChunk <= 32, "a chunk's LFO draws are the bits of one word");
} // namespace

// The chunk's draws as the full path takes them: in each sample LFO 1's first where it drew, then one per
// voice still sounding, in voice order.
const double* Engine::drawnChunkNoiseOf(int v) const noexcept
{
    if (!scratch.chunkNoiseDrawn)
    {
        uint32_t state = scratch.chunkNoiseStart;
        for (int k = 0; k < scratch.chunkCount; ++k)
        {
            if ((scratch.chunkLfoDraws >> k & 1u) != 0)
                xorshift32(state);
            for (int n = 0; n < scratch.chunkSoundingCount; ++n)
            {
                const int s = scratch.chunkSounding[n];
                if (k < scratch.chunkActive[s])
                    scratch.chunkNoise[s][k] = noiseFromRandom(xorshift32(state));
            }
        }
        scratch.chunkNoiseDrawn = true;
    }
    return scratch.chunkNoise[v];
}

Engine::Engine()
{
    reset();
}

void Engine::prepare(double newSampleRate)
{
    for (int f = 0; f < 4; ++f)
        SpectralTable::data(f);
    BandLimitedWave::build();
    WideHalfBand::coefficients();
    InnerHalfBand::coefficients();

    sampleRate = newSampleRate >= 8000.0 ? newSampleRate : 8000.0; // NaN included
    const double sr = sampleRate;
    coefs.smoothing15ms = static_cast<float>(1.0 - std::exp(-1.0 / (0.015 * sr)));
    coefs.smoothing10ms = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * sr)));
    coefs.dcCoef = static_cast<float>(std::exp(-2.0 * 3.141592653589793 * 10.0 / sr));

    const auto length = [](double samples) { return static_cast<std::size_t>(samples); };
    for (auto& line : rack.echoLines)
        line.assign(length(2.1 * sr), 0.0f);
    rack.roomLines[0].assign(length(0.149 * sr), 0.0f);
    rack.roomLines[1].assign(length(0.173 * sr), 0.0f);
    for (auto& line : rack.chorusLines)
        line.assign(length(0.05 * sr) + 4, 0.0f);
    for (int j = 0; j < 4; ++j)
        rack.diffuseLines[j].assign(length((0.039 + 0.013 * j) * sr * 2.0) + 4, 0.0f);

    reset();
}

void Engine::reset() noexcept
{
    clock.arpLatched = false;
    clock.arpSlide = false;
    rack.phaserPhase = 0.0;
    std::fill(&rack.phaserState[0][0], &rack.phaserState[0][0] + 8, 0.0f);
    std::fill(std::begin(output.lowCutState), std::end(output.lowCutState), 0.0f);
    std::fill(std::begin(output.highCutState), std::end(output.highCutState), 0.0f);
    std::fill(std::begin(rack.echoDampState), std::end(rack.echoDampState), 0.0f);
    std::fill(std::begin(rack.roomDampState), std::end(rack.roomDampState), 0.0f);
    std::fill(std::begin(rack.diffuseIndex), std::end(rack.diffuseIndex), uint64_t { 0 });
    std::fill(std::begin(rack.diffuseDampState), std::end(rack.diffuseDampState), 0.0f);
    std::fill(std::begin(output.dcState), std::end(output.dcState), 0.0f);
    output.highRate = {};
    highBlend = quality == Quality::high ? 1.0f : 0.0f;
    for (auto& line : rack.echoLines)
        zeroFill(line);
    for (auto& line : rack.roomLines)
        zeroFill(line);
    for (auto& line : rack.chorusLines)
        zeroFill(line);
    for (auto& line : rack.diffuseLines)
        zeroFill(line);

    for (auto& v : voices)
        v = idleVoice;
    std::fill(&keys.heldVelocity[0][0], &keys.heldVelocity[0][0] + 16 * 128, 0.0f);
    std::fill(&keys.keyReleased[0][0], &keys.keyReleased[0][0] + 16 * 128, false);
    std::fill(std::begin(keys.sustainDown), std::end(keys.sustainDown), false);
    std::fill(std::begin(keys.pitchBend), std::end(keys.pitchBend), 0.0f);

    clock.lastStep = noStep;
    clock.arpNote = -1;
    clock.sampleCounter = 0;
    voices.started = 0;
    clock.beatPosition = 0.0;
    modState.lfoPhase = modState.lfo2Phase = rack.chorusPhase = 0.0;
    modState.lfoHold = modState.lfo2Hold = 0.0f;
    rack.echoIndex = 0;
    rack.roomIndex[0] = rack.roomIndex[1] = 0;
    rack.chorusIndex = 0;
    modState.rngState = 0x87654321u;
    modState.rng2State = 0x456789ABu;
    rack.chorusQuiet = rack.echoQuiet = quietForever;
    std::fill(std::begin(rack.caveQuiet), std::end(rack.caveQuiet), quietForever);
    std::fill(std::begin(rack.diffuseQuiet), std::end(rack.diffuseQuiet), quietForever);

    modState.cutoffSmooth = params.cutoff;
    modState.gainSmooth = params.gain;
    output.widthSmooth = params.stereoWidth;
    modState.morphSmooth = params.morph;
    modState.wavePositionSmooth = params.wavePosition;
    modState.bankMix = params.waveBank != 0 ? 1.0f : 0.0f;
    modState.familyFade = 1.0f;
    modState.family = modState.previousFamily = params.waveSet;

    clock.lastPatternMode = currentPatternMode();
}

void Engine::startVoice(int channel, int note, float velocity) noexcept
{
    int chosen = -1;
    for (int i = 0; i < numVoices; ++i)
    {
        if (voices[i].ampEnv.stage == Idle && !voices[i].high.pending)
        {
            chosen = i;
            break;
        }
    }
    if (chosen < 0)
    {
        chosen = 0;
        for (int i = 1; i < numVoices; ++i)
            if (voices[i].age < voices[chosen].age)
                chosen = i;
    }

    Voice& v = voices[chosen];
    if (quality == Quality::high && (v.ampEnv.stage != Idle || v.high.pending))
    {
        // High: the stolen sound fades out over 2 ms first, then the voice restarts with this note. The
        // note and channel change now, so that the key's release finds the voice.
        HighVoiceState& h = v.high;
        if (!h.pending)
        {
            h.fadeLength = std::max(1, static_cast<int32_t>(0.002 * sampleRate));
            h.fadeLeft = h.fadeLength;
        }
        h.stolenAt = clock.sampleCounter;
        h.pending = true;
        h.pendingChannel = channel;
        h.pendingVelocity = velocity;
        v.note = note;
        v.channel = channel;
        v.keyDown = true;
        v.age = ++voices.started;
        return;
    }
    beginNote(v, channel, note, velocity);
}

void Engine::beginNote(Voice& v, int channel, int note, float velocity) noexcept
{
    v = idleVoice;
    v.note = note;
    v.channel = channel;
    v.velocity = velocity;
    v.age = ++voices.started;
    v.pitch = static_cast<float>(note);
    v.keyDown = true;
    v.osc1Phase[0] = 0.0;
    v.osc1Phase[1] = 0.21;
    v.osc1Phase[2] = 0.47;
    v.osc2Phase[0] = 0.13;
    v.osc2Phase[1] = 0.38;
    v.osc2Phase[2] = 0.69;
    v.ampEnv = { Attack, 0.0f, 0.0f, 0 };
    v.filterEnv = { Attack, 0.0f, 0.0f, 0 };
}

void Engine::releaseVoice(Voice& voice) noexcept
{
    const auto enterRelease = [this](Envelope& env, float seconds) {
        if (env.stage == Idle || env.stage == Release)
            return;
        const double samples = std::ceil(std::max(static_cast<double>(seconds) * sampleRate, 1.0));
        // Huge automation values must not overflow the counter.
        env.remaining = samples < 2147483647.0 ? static_cast<int32_t>(samples) : 2147483647; // NaN too
        env.step = env.level / static_cast<float>(env.remaining);
        env.stage = Release;
    };
    enterRelease(voice.ampEnv, params.release);
    enterRelease(voice.filterEnv, params.filterRelease);
}

void Engine::releaseArpNote() noexcept
{
    if (clock.arpNote < 0)
        return;
    for (auto& v : voices)
    {
        if (v.note == clock.arpNote && v.channel == clock.arpChannel)
        {
            v.keyDown = false;
            releaseVoice(v);
        }
    }
}

void Engine::endArpNote() noexcept
{
    releaseArpNote();
    clock.arpNote = -1;
    clock.arpSlide = false;
}

void Engine::panic(int channel, bool hard) noexcept
{
    for (auto& v : voices)
    {
        if (channel != 0 && v.channel != channel)
            continue;
        v.keyDown = false;
        if (hard)
            v = idleVoice;
        else
            releaseVoice(v);
    }

    const auto clearChannel = [this](int row) {
        std::fill(std::begin(keys.heldVelocity[row]), std::end(keys.heldVelocity[row]), 0.0f);
        std::fill(std::begin(keys.keyReleased[row]), std::end(keys.keyReleased[row]), false);
        keys.sustainDown[row] = false;
    };
    if (channel == 0)
        for (int row = 0; row < 16; ++row)
            clearChannel(row);
    else if (channel >= 1 && channel <= 16)
        clearChannel(channel - 1);

    if (channel == 0 || channel == clock.arpChannel)
        clock.arpNote = -1;
}

void Engine::followHostBeat(double beat) noexcept
{
    if (std::abs(clock.beatPosition - beat) > 0.1)
    {
        endArpNote();
        clock.lastStep = noStep;
    }
    clock.beatPosition = beat;
    // A synced LFO's phase is where the beat puts it: the fraction of its cycles so far.
    const auto phaseAt = [beat](double cyclesPerBeat) {
        const double cycles = beat * cyclesPerBeat;
        return cycles - std::floor(cycles);
    };
    if (params.lfoSync != 0)
        modState.lfoPhase = phaseAt(modulation::cyclesPerBeat[modulation::divisionFromRate(params.lfoRate)]);
    if (params.lfo2Sync != 0)
        modState.lfo2Phase = phaseAt(modulation::cyclesPerBeat[std::clamp(params.lfo2SyncRate, 0, 4)]);
}

void Engine::leavePattern() noexcept
{
    clock.lastPatternMode = currentPatternMode();
    clock.lastStep = noStep;
}

namespace
{
// The samples of the chunk: up to maxCount, at most renderChunk while a voice sounds, ending before the
// next sample whose pattern step would start or end a note.
[[gnu::always_inline]] inline int chunkLength(const Engine& e, double beatStep, int maxCount) noexcept
{
    // Only silence takes longer chunks: the voices' runs hold renderChunk samples.
    bool anyVoice = !e.restShortcuts;
    for (const Voice& voice : e.voices)
        anyVoice = anyVoice || voice.ampEnv.stage != Idle;
    const int limit = anyVoice ? std::min(maxCount, renderChunk) : maxCount;
    int count = 1;
    for (double beat = e.clock.beatPosition + beatStep; count < limit && e.patternQuietAt(beat); beat += beatStep)
    {
        ++count;
        if (e.currentPatternMode() == 0) // without a pattern, quiet at one beat is quiet at every beat
            count = limit;
    }
    return count;
}

// Every voice's amplitude envelope over the chunk, into its levels and the samples it sounds; the sounding
// voices listed in voice order. Returns how many sound.
[[gnu::always_inline]] inline int runAmpEnvelopes(Engine& e, int count) noexcept
{
    const Params& p = e.params;
    int soundingCount = 0;
    for (int v = 0; v < numVoices; ++v)
    {
        Voice& voice = e.voices[v];
        int active = 0;
        if (voice.ampEnv.stage == Sustain) // holds the sustain level for the whole chunk
        {
            voice.ampEnv.level = p.sustain;
            std::fill(e.scratch.chunkAmp[v], e.scratch.chunkAmp[v] + count, p.sustain);
            active = count;
        }
        while (active < count && voice.ampEnv.stage != Idle)
        {
            e.scratch.chunkAmp[v][active] = advanceEnvelope(voice.ampEnv, p.attack, p.decay, p.sustain, e.sampleRate);
            ++active;
        }
        e.scratch.chunkActive[v] = active;
        if (active > 0)
            e.scratch.chunkSounding[soundingCount++] = v;
    }
    e.scratch.chunkSoundingCount = soundingCount;
    e.scratch.chunkCount = count;
    return soundingCount;
}

// The beat, modulation and spectral family sample by sample into the chunk's contexts, with one noise
// draw per sounding voice per sample, in voice order, after the LFO's.
[[gnu::always_inline]] inline void stepModulationAndNoise(Engine& e, const modulation::Settings& modSettings,
                                                          double beatStep, int soundingCount, int count) noexcept
{
    ChunkScratch& scratch = e.scratch;
    const int* const sounding = scratch.chunkSounding;
    modulation::Run modRun;
    // Most chunks have every sounding voice sounding throughout.
    double* noise[numVoices];
    bool throughout = true;
    for (int n = 0; n < soundingCount; ++n)
    {
        noise[n] = scratch.chunkNoise[sounding[n]];
        throughout = throughout && scratch.chunkActive[sounding[n]] == count;
    }
    // At a +0 level (bit for bit: not -0, not NaN) the noise is left undrawn and the generator jumps over
    // the voices' draws instead, to where LFO 1's hold draws and to the chunk's end.
    uint32_t noiseBits;
    std::memcpy(&noiseBits, &e.params.noise, sizeof noiseBits);
    const bool drawNoise = !(e.noiseShortcuts && noiseBits == 0) && !e.forceNoiseReplay;
    scratch.chunkNoiseDrawn = drawNoise;
    scratch.chunkNoiseStart = e.modState.rngState;
    scratch.chunkLfoDraws = 0;
    int jumpedTo = 0; // the samples whose voice draws the generator has passed
    const auto jumpTo = [&](int k) {
        uint32_t steps = 0;
        for (int n = 0; n < soundingCount; ++n)
        {
            const int active = scratch.chunkActive[sounding[n]];
            steps += static_cast<uint32_t>(std::min(active, k) - std::min(active, jumpedTo));
        }
        e.modState.rngState = xorshift32Jump(e.modState.rngState, steps);
        jumpedTo = k;
    };
    ModulationState& m = e.modState;
    for (int k = 0; k < count; ++k)
    {
        e.clock.beatPosition += beatStep;
        if (!drawNoise && modulation::lfoWrapsNext(m.lfoPhase, modSettings.step1))
        {
            jumpTo(k);
            scratch.chunkLfoDraws |= uint32_t { 1 } << k;
        }
        VoiceContext& c = scratch.chunkContext[k];
        modulation::step(e, modSettings, modRun, c, k);
        modulation::stepSpectralFamily(e);
        c.spectral = m.spectral();
        ++e.clock.sampleCounter;
        if (!drawNoise)
            continue;
        if (throughout)
        {
            for (int n = 0; n < soundingCount; ++n)
                noise[n][k] = noiseFromRandom(xorshift32(m.rngState));
        }
        else
        {
            for (int n = 0; n < soundingCount; ++n)
                if (k < scratch.chunkActive[sounding[n]])
                    noise[n][k] = noiseFromRandom(xorshift32(m.rngState));
        }
    }
    if (!drawNoise)
    {
        jumpTo(count);
        if (e.forceNoiseReplay)
            e.drawnChunkNoiseOf(0);
    }
    const modulation::FrameArrays frameArrays { scratch.chunkShape, scratch.chunkAmpScale, scratch.chunkLeftPan,
                                                scratch.chunkRightPan };
    modulation::finish(e, modSettings, modRun, scratch.chunkContext, count, &frameArrays);
}

// The sounding voices' terms summed into the chunk's output, and each sample's output gain.
[[gnu::always_inline]] inline void mixVoices(const Engine& e, float* left, float* right, float* gain, int soundingCount,
                                             int count) noexcept
{
    const ChunkScratch& scratch = e.scratch;
    // Each voice's term joins the running float sum in double, rounded once, in voice order; the samples
    // are independent, so each voice adds its whole run, four samples at a time.
    float mixLeft[renderChunk] {}, mixRight[renderChunk] {};
    for (int n = 0; n < soundingCount; ++n)
    {
        const int v = scratch.chunkSounding[n];
        const int active = scratch.chunkActive[v];
        int k = 0;
        for (; k + 4 <= active; k += 4)
        {
            addTerms(mixLeft + k, scratch.chunkLeft[v] + k);
            addTerms(mixRight + k, scratch.chunkRight[v] + k);
        }
        for (; k < active; ++k)
        {
            mixLeft[k] = static_cast<float>(static_cast<double>(mixLeft[k]) + scratch.chunkLeft[v][k]);
            mixRight[k] = static_cast<float>(static_cast<double>(mixRight[k]) + scratch.chunkRight[v][k]);
        }
    }
    for (int k = 0; k < count; ++k)
    {
        left[k] = mixLeft[k];
        right[k] = mixRight[k];
        gain[k] = scratch.chunkContext[k].gain;
    }
}
// A chunk at rest, which path runs when: nothing reads the voice frames or draws noise, so only the state
// moves, and the rack and the output stage take +0. One decision for the chunk: a rack and an output stage
// that would take their short paths for its first samples take them for all of it (restEffects,
// restOutputStage), and the chunk is +0 throughout (lastChunkSilent: the processor neither copies nor scans
// it). Otherwise the stages take the +0 run through their full forms, deciding piece by piece as ever.
// The clocks (beat, LFOs, and the chorus and phaser sweeps of the stages at rest) run here, each jumped
// exactly where its arithmetic allows (Clock.h), every wrap and every sample-and-hold draw taken one by one.
[[gnu::always_inline]] inline int restChunkOf(Engine& e, const modulation::Settings& modSettings, double beatStep,
                                              float* left, float* right, int count) noexcept
{
    float gain[restChunk];
    modulation::stepIdle(e, gain, count);
    RestClocks clocks { false, 0.0, 0.0 };
    const bool rackRests = e.restEffects(count, clocks);
    const bool outputRests = rackRests && e.restOutputStage(gain, count, clocks);

    runAddingClock(e.clock.beatPosition, beatStep, count);
    ModulationState& m = e.modState;
    runWrappingClock(m.lfoPhase, modSettings.step1, count,
                     [&m](int) { m.lfoHold = bipolarFromRandom(xorshift32(m.rngState)); });
    runWrappingClock(m.lfo2Phase, modSettings.step2, count,
                     [&m](int) { m.lfo2Hold = bipolarFromRandom(xorshift32(m.rng2State)); });
    if (rackRests && clocks.chorus)
        runWrappingClock(e.rack.chorusPhase, clocks.chorusStep, count, [](int) {});
    if (outputRests)
        runWrappingClock(e.rack.phaserPhase, clocks.phaserStep, count, [](int) {});

    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    if (!rackRests)
        e.processEffects(left, right, count);
    if (!outputRests)
        e.processOutputStage(left, right, gain, count);
    e.lastChunkSilent = outputRests;
    return count;
}
} // namespace

// Renders up to maxCount samples in the order of the per-sample stages (pattern, beat, modulation, spectral
// family, voices in order, effects, output), but voice by voice. Every voice's envelope runs first, as it
// alone decides which voices sound in which sample, and so which noise draw each one takes from the shared
// generator.
[[gnu::always_inline]] inline int Engine::renderChunkBody(float* left, float* right, int maxCount) noexcept
{
    if (highPath())
        restartStolenVoices();
    stepPattern();
    const double beatStep = clock.tempo / (60.0 * sampleRate);
    const int count = chunkLength(*this, beatStep, maxCount);
    const int soundingCount = runAmpEnvelopes(*this, count);

    const modulation::Settings modSettings = modulation::settings(*this);
    lastChunkSilent = false;
    if (soundingCount == 0 && restShortcuts)
    {
        const int done = restChunkOf(*this, modSettings, beatStep, left, right, count);
        advanceHighBlend(done);
        return done;
    }
    stepModulationAndNoise(*this, modSettings, beatStep, soundingCount, count);
    if (highPath())
        renderVoicesHigh(scratch.chunkSounding, soundingCount);
    else
        renderVoices(scratch.chunkSounding, soundingCount);
    float gain[renderChunk];
    mixVoices(*this, left, right, gain, soundingCount, count);
    // The rack and the output stage share no state, so each can take the whole chunk in turn.
    processEffects(left, right, count);
    processOutputStage(left, right, gain, count);
    advanceHighBlend(count);
    return count;
}

namespace
{
KV_AVX2_CLONE int renderChunkRun(Engine& e, float* left, float* right, int maxCount) noexcept
{
    return e.renderChunkBody(left, right, maxCount);
}
} // namespace

namespace
{
using Bits4 = int32_t __attribute__((vector_size(16)));

float peakOneByOne(const float* left, const float* right, int count, float peak) noexcept
{
    for (int k = 0; k < count; ++k)
        peak = std::max(peak, std::max(std::abs(left[k]), std::abs(right[k])));
    return peak;
}

KV_AVX2_CLONE float copyOutputRun(const float* left, const float* right, float* outLeft, float* outRight, int count,
                                  float peak) noexcept
{
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    if (outLeft != nullptr)
        std::memcpy(outLeft, left, bytes);
    if (outRight != nullptr)
        std::memcpy(outRight, right, bytes);
    // Without a NaN the largest magnitude is the same in any order, four samples at a time. The output
    // stage's limit never gives a NaN; should one come, the sample-by-sample form decides.
    const Bits4 magnitude = Bits4 {} + 0x7FFFFFFF;
    Float4 largest {};
    Bits4 nan {};
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const Float4 l = reinterpret_cast<Float4>(reinterpret_cast<Bits4>(loadFloats(left + k)) & magnitude);
        const Float4 r = reinterpret_cast<Float4>(reinterpret_cast<Bits4>(loadFloats(right + k)) & magnitude);
        nan |= (l != l) | (r != r);
        largest = largest < l ? l : largest;
        largest = largest < r ? r : largest;
    }
    if ((nan[0] | nan[1] | nan[2] | nan[3]) != 0)
        return peakOneByOne(left, right, count, peak);
    for (int i = 0; i < 4; ++i)
        peak = std::max(peak, largest[i]);
    return peakOneByOne(left + k, right + k, count - k, peak);
}
} // namespace

float copyOutput(const float* left, const float* right, float* outLeft, float* outRight, int count, float peak) noexcept
{
    return copyOutputRun(left, right, outLeft, outRight, count, peak);
}

int Engine::renderChunkAt(float* left, float* right, int maxCount) noexcept
{
    return renderChunkRun(*this, left, right, maxCount);
}

void Engine::renderBlock(float* left, float* right, int count) noexcept
{
    for (int done = 0; done < count;)
        done += renderChunkAt(left + done, right + done, std::min(count - done, restChunk));
}

} // namespace kv
