#pragma once

#include "../Parameters.h"
#include "Envelope.h"
#include "FastMath.h"
#include "HalfBand.h"
#include "Random.h"
#include "SpectralTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// The render stages get an AVX2 clone, chosen when the library loads, beside the baseline one. Neither
// fuses multiply-adds (the build sets -ffp-contract=off), so they compute the same bits. Only file-local
// functions carry it, each defined before its first call: compilers differ on clones that other files call.
#define KV_AVX2_CLONE [[gnu::target_clones("avx2", "default")]]
// Kept out of line as well: clang calls every clone through its resolver anyway and refuses noinline beside
// target_clones.
#if defined(__clang__)
#define KV_AVX2_CLONE_OUT_OF_LINE KV_AVX2_CLONE
#else
#define KV_AVX2_CLONE_OUT_OF_LINE KV_AVX2_CLONE [[gnu::noinline]]
#endif

namespace kv
{

// High quality's own running state of a voice (HighVoice.cpp): the band-limited tables each oscillator copy
// reads, the drive's last input and its oversampling filters, and a stolen voice's fade with the note it
// restarts with.
struct HighVoiceState
{
    double dt[2][3] {};
    int32_t lower[2][3] {};
    float toUpper[2][3] {};
    double driveIn = 0.0, driveAnti = 0.0;
    bool driveValid = false;
    double toneOctaves[2] {}, toneLog = 0.0; // the glided cutoff and Tone; the log2 of the last cutoff seen
    float toneCutoff = 0.0f;
    bool toneValid = false;
    FourTimesOf<float> driveRate;
    bool pending = false;
    int32_t pendingChannel = 1;
    float pendingVelocity = 0.0f;
    int32_t fadeLeft = 0, fadeLength = 1;
    // The engine sample of the latest note-on that stole the voice, and, once it restarts, how many samples
    // its oscillators are to start ahead by.
    uint64_t stolenAt = 0;
    int32_t lead = 0;
};

// Standard is the reference sound, bit for bit; High trades time for a clean sound at every pitch.
enum class Quality : int32_t
{
    standard = 0,
    high = 1
};

struct Voice
{
    int32_t note = -1;
    int32_t channel = 1;
    uint64_t age = 0;
    bool keyDown = false;
    float velocity = 0.0f;
    float filterEnvLevel = 1.0f;
    float filterState[4] {};
    float zap = 1.0f;
    float pitch = 60.0f;
    float accented = 0.0f;
    float sideFilterState[4] {};
    float combBuffer[2048] {};
    uint64_t combIndex = 0;
    double osc1Phase[3] {};
    double osc2Phase[3] {};
    double subPhase = 0.0;
    double osc1Increment[3] {};
    double osc2Increment[3] {};
    double frequency = 440.0;
    double subIncrement = 440.0 / 96000.0; // frequency / (2 · sample rate), from the control update
    float filterG = 0.1f;
    float filterH = 1.0f;
    // The inputs of the last pitch update (semitones, osc 2 mode, detune, copies, rate): a held note repeats
    // its exponentials only when one changes. pitchMode -1 means none yet.
    double pitchSemitones = 0.0, pitchRate = 0.0;
    float pitchDetune = 0.0f;
    int32_t pitchMode = -1;
    bool pitchTriple = false;
    int32_t controlCounter = 0;
    Envelope ampEnv;
    Envelope filterEnv;
    HighVoiceState high;
};

// The per-sample modulation outputs, indexed by destination (filter, pitch, morph, amp, pan, fm).
struct Modulation
{
    float filter = 0.0f;
    float pitch = 0.0f;
    float morph = 0.0f;
    float amp = 0.0f;
    float pan = 0.0f;
    float fm = 0.0f;
};

// What every voice shares in one sample, from the settings and that sample's modulation: computed once
// per sample by the modulation instead of once per voice.
struct VoiceFrame
{
    Modulation mod;
    double shape = 1.0;     // classic shape: 1 sine, 0.5 square, 0 saw
    double fmIndex = 0.0;
    double ampScale = 1.0;  // modulated amplitude factor
    double leftPan = 1.0, rightPan = 1.0;
    double drive = 0.0;
    float bankMix = 0.0f;
    bool fm = false;
};

// Everything a voice reads from the engine in one sample, taken before the voices run, so that each voice
// can render a stretch of samples on its own.
struct VoiceContext
{
    VoiceFrame frame;
    SpectralState spectral;
    float cutoff = 1800.0f;
    float legacyDecayCoef = 0.0f, zapDecayCoef = 0.0f, glideCoef = 1.0f;
    float gain = 0.65f; // for the output stage
};

constexpr int numVoices = 16;
constexpr int renderChunk = 32; // samples a voice renders at a time between pattern steps and events
constexpr int restChunk = 256;  // samples an engine with no voice sounding takes at a time
constexpr int64_t noStep = std::numeric_limits<int64_t>::lowest();

// The voices, and how many have started: a voice's age is the count at its start.
struct VoicePool
{
    Voice slots[numVoices];
    uint64_t started = 0;

    Voice& operator[](int v) noexcept { return slots[v]; }
    const Voice& operator[](int v) const noexcept { return slots[v]; }
    Voice* begin() noexcept { return slots; }
    Voice* end() noexcept { return slots + numVoices; }
    const Voice* begin() const noexcept { return slots; }
    const Voice* end() const noexcept { return slots + numVoices; }
};

// The keys held on each channel and key (velocity, 0 for none), released while a pedal holds them, the
// pedals and the bends.
struct HeldKeys
{
    float heldVelocity[16][128] {};
    bool keyReleased[16][128] {};
    bool sustainDown[16] {};
    float pitchBend[16] {};
};

// The beat clock that steps the arpeggiator and the sequences, the sample count that times the 16-sample
// control updates, and the pattern's own note.
struct StepClock
{
    double tempo = 145.0;
    double beatPosition = 0.0;
    uint64_t sampleCounter = 0;
    int32_t arpNote = -1, arpChannel = 1;
    bool arpSlide = false, arpLatched = false;
    int32_t lastPatternMode = 0;
    int64_t lastStep = noStep;
};

// The LFOs, the noise generators, the smoothed settings and the spectral bank's family fade, with the
// frame every voice shares in the last one-sample modulation step.
struct ModulationState
{
    double lfoPhase = 0.0, lfo2Phase = 0.0;
    float lfoHold = 0.0f, lfo2Hold = 0.0f;
    uint32_t rngState = 0x87654321u, rng2State = 0x456789ABu;
    float cutoffSmooth = 1800.0f, gainSmooth = 0.65f;
    float morphSmooth = 0.15f, wavePositionSmooth = 0.0f, bankMix = 0.0f;
    float familyFade = 1.0f;
    int32_t family = 0, previousFamily = 0;
    VoiceFrame voiceFrame;

    SpectralState spectral() const noexcept { return { wavePositionSmooth, familyFade, family, previousFamily }; }
};

// Coefficients that depend on the sample rate or on settings, and the inputs they were last computed for.
struct CoefficientCache
{
    float smoothing15ms = 0.0f, smoothing10ms = 0.0f;
    float dcCoef = 0.0f;
    float legacyDecayCoef = 0.0f, zapDecayCoef = 0.0f, glideCoef = 1.0f;
    // The inputs of the last 16-sample coefficient update, which repeats only when they change.
    float coefDecay = 0.0f, coefPitchDecay = 0.0f, coefGlide = 0.0f;
    double coefRate = 0.0;
    bool coefValid = false;
    // Output cut coefficients and the settings they were computed for.
    float cutCoefLowHz = 0.0f, cutCoefHighHz = 0.0f;
    double cutCoefRate = 0.0, lowCutCoef = 0.0, highCutCoef = 0.0;
};

// The effects' phases, filter memories and delay lines.
struct RackState
{
    double chorusPhase = 0.0;
    double phaserPhase = 0.0;
    float phaserState[2][4] {};
    float echoDampState[2] {}, roomDampState[2] {};
    std::vector<float> diffuseLines[4];
    uint64_t diffuseIndex[4] {};
    float diffuseDampState[4] {};
    std::vector<float> echoLines[2], roomLines[2], chorusLines[2];
    uint64_t echoIndex = 0;
    uint64_t roomIndex[2] {};
    uint64_t chorusIndex = 0;
    // Samples since each delay line last took a value other than +0: at a line's length or more it holds
    // nothing but +0, and a silent rack can leave it alone. reset() clears the lines and sets them past
    // any length.
    uint64_t chorusQuiet = 0, echoQuiet = 0, caveQuiet[2] {}, diffuseQuiet[4] {};
};

// The output stage's width smoother, DC blocker and cut filters.
struct OutputState
{
    float widthSmooth = 1.0f;
    float dcState[4] {};
    float lowCutState[2] {}, highCutState[2] {};
    // High quality's saturator runs at four times the rate, the two channels' half-bands side by side
    // (left in lane 0).
    FourTimesOf<Double2> highRate;
    bool highRateAtRest = true; // every memory of highRate found at +0 since it last ran
};

// One chunk's per-sample context and per-voice amplitude, noise and stereo terms.
struct ChunkScratch
{
    VoiceContext chunkContext[renderChunk];
    float chunkAmp[numVoices][renderChunk] {};
    double chunkLeft[numVoices][renderChunk] {}, chunkRight[numVoices][renderChunk] {};
    int32_t chunkActive[numVoices] {};
    // The chunk's per-sample frame terms that every voice reads, written by the modulation's second pass
    // instead of each context's frame, padded to a whole group of four.
    double chunkShape[renderChunk] {}, chunkAmpScale[renderChunk] {}, chunkLeftPan[renderChunk] {},
        chunkRightPan[renderChunk] {};
    // The sounding voices of the chunk, in voice order.
    int32_t chunkSounding[numVoices] {};
    int32_t chunkSoundingCount = 0, chunkCount = 0;
    // The chunk's noise draws. Left undrawn, they can be replayed from the generator's state at the chunk's
    // start and the samples at which LFO 1's hold drew first (bit k for sample k): a +0 level needs them
    // only where a voice's other terms sum to -0. Mutable: drawn lazily by the voices, which read the engine
    // as const.
    mutable double chunkNoise[numVoices][renderChunk] {};
    mutable bool chunkNoiseDrawn = true;
    uint32_t chunkNoiseStart = 0, chunkLfoDraws = 0;
};

// The effects' clocks a chunk at rest leaves to the engine's clock run: the chorus sweep (when the rack has its
// lines) and the phaser sweep.
// Plain members, started by aggregate initialisation: clang 22 leaves a defaulted constructor unemitted
// beside the AVX2 clones that call it.
struct RestClocks
{
    bool chorus;
    double chorusStep, phaserStep;
};

struct Engine
{
    Params params;
    double sampleRate = 48000.0;
    VoicePool voices;
    HeldKeys keys;
    StepClock clock;
    ModulationState modState;
    CoefficientCache coefs;
    RackState rack;
    OutputState output;
    ChunkScratch scratch;
    // Whether silence takes the short paths that only move clocks (off only to test them against the full ones).
    bool restShortcuts = true;
    // Whether a chunk at a noise level of exactly +0 leaves its noise undrawn, moving the generator by jumps
    // instead (off only to test it against the full path). forceNoiseReplay, for tests alone, takes that path
    // at any level and then replays every chunk's draws.
    bool noiseShortcuts = true, forceNoiseReplay = false;
    // Chosen between blocks (setQuality). A change glides over 10 ms: High's path runs while highBlend is
    // above 0, its cleaner oscillators, drive and saturator blended with the cheap ones by it, so that
    // Standard's own path takes over (or hands over) with nothing left to jump.
    Quality quality = Quality::standard;
    float highBlend = 0.0f;
    bool highPath() const noexcept { return quality == Quality::high || highBlend > 0.0f; }
    // High's share in sample k of the current chunk.
    double highShareAt(int k) const noexcept
    {
        const double step = 1.0 / (0.01 * sampleRate);
        const double share = static_cast<double>(highBlend) + (quality == Quality::high ? step : -step) * (k + 1);
        return share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
    }
    void advanceHighBlend(int count) noexcept
    {
        if (quality == Quality::high ? highBlend < 1.0f : highBlend > 0.0f)
        {
            highBlend = static_cast<float>(highShareAt(count - 1));
            if (highBlend == 0.0f)
                clearHighMemories();
        }
    }
    // Whether the last chunk renderChunkAt made came out of a rack and output stage at rest: every sample +0.
    bool lastChunkSilent = false;

    Engine();

    // Sizes the delay lines (the only heap storage) and resets. Never called while rendering.
    void prepare(double newSampleRate);
    void reset() noexcept;

    void startVoice(int channel, int note, float velocity) noexcept;
    // Between blocks only (prepare built High's tables and filters). A change glides over 10 ms.
    void setQuality(Quality q) noexcept;
    void releaseVoice(Voice& voice) noexcept;
    void releaseArpNote() noexcept;
    // Releases the arp's note and forgets it, so that the next step starts afresh (no slide into it).
    void endArpNote() noexcept;
    void panic(int channel, bool hard) noexcept;

    // The host's transport (the processor's sync, once per block): the tempo the clock runs at, and the
    // beat the host is at while it plays. A jump of more than a tenth of a beat ends the pattern's note
    // and step; synced LFOs take the phase the beat gives them.
    void setTempo(double bpm) noexcept { clock.tempo = bpm; }
    void followHostBeat(double beat) noexcept;
    // Hands the pattern's clock over (the melody takes the voices): the next step starts afresh, and the
    // mode now set counts as the one playing.
    void leavePattern() noexcept;

    // The MIDI intake (Keys.cpp): channels 1 .. 16 and keys 0 .. 127, anything else ignored. Held keys,
    // the arp latch and the sustain pedals decide which voices start and end.
    void noteOn(int channel, int key, float velocity) noexcept;
    void noteOff(int channel, int key) noexcept;
    void sustainPedal(int channel, bool down) noexcept;
    // 0 .. 16383, 8192 at the centre: ±range semitones at the ends.
    void pitchWheel(int channel, int value, float range = 2.0f) noexcept;

    // count samples, renderChunkAt chunk by chunk: a whole block for the tests and benchmarks (the
    // processor calls renderChunkAt itself, up to its next MIDI event or melody step).
    void renderBlock(float* left, float* right, int count) noexcept;

    // The product path's stages, each in the file of its subsystem.
    void stepPattern() noexcept;                               // Arpeggiator.cpp
    bool patternQuietAt(double beat) const noexcept;           // stepPattern at this beat would change nothing
    // The sounding voices' samples of a chunk (scratch.chunkActive of each) from the chunk's contexts and
    // their amplitude levels and noise, into their stereo terms.
    void renderVoices(const int* sounding, int soundingCount) noexcept; // Voice.cpp
    void renderVoicesHigh(const int* sounding, int soundingCount) noexcept; // HighVoice.cpp, in High quality
    // High quality: stolen voices whose fade has ended (or that fell silent) restart with their new notes.
    void restartStolenVoices() noexcept; // HighVoice.cpp
    void beginNote(Voice& v, int channel, int note, float velocity) noexcept;
    // The rack (EffectsRack.cpp), then the output stage (OutputStage.cpp), over a run of samples
    // (1 .. restChunk), each with its output gain.
    void processEffects(float* left, float* right, int count) noexcept;
    void processOutputStage(float* left, float* right, const float* gain, int count) noexcept;
    // High quality's output saturator (HighOutput.cpp): the same curve at four times the rate.
    void saturateHigh(float* left, float* right, const float* gain, int count) noexcept;
    // HighOutput.cpp: whether +0 into the saturator's half-bands gives +0 and keeps them as they are; and,
    // once High's path has stopped, its memories back at +0.
    bool highSaturatorAtRest() noexcept;
    void clearHighMemories() noexcept;
    // At rest, +0 into them: when every stage of the rack (EffectsRack.cpp), or of the output stage given the
    // run's gains (OutputStage.cpp), would take its short path through the whole run, each moves its state as
    // that would, leaves its clock's step in clocks for the engine's clock run and returns true; otherwise it
    // changes nothing.
    bool restEffects(int count, RestClocks& clocks) noexcept;
    bool restOutputStage(const float* gain, int count, RestClocks& clocks) noexcept;

    // Engine.cpp: up to maxCount (1 .. restChunk) samples, at most renderChunk of them while a voice sounds;
    // returns the samples done.
    int renderChunkAt(float* left, float* right, int maxCount) noexcept;
    // The bodies of renderChunkAt and renderVoices, inlined into their cloned runs.
    int renderChunkBody(float* left, float* right, int maxCount) noexcept;
    void renderVoicesBody(const int* sounding, int soundingCount) noexcept;
    // Voice v's noise of the chunk, or null while undrawn.
    const double* chunkNoiseOf(int v) const noexcept
    {
        return scratch.chunkNoiseDrawn ? scratch.chunkNoise[v] : nullptr;
    }
    // Voice v's noise of the chunk, drawing the chunk's noise now if it was left undrawn.
    const double* drawnChunkNoiseOf(int v) const noexcept;

    int currentPatternMode() const noexcept { return patternMode(params); }
};

VoiceFrame makeVoiceFrame(const Engine& engine, const Modulation& mod) noexcept; // Voice.cpp
// One voice alone through the voices' run code for one sample of its context, its amplitude level and
// noise draw in lane 0 of four, its terms out the same way (Voice.cpp): the seam of the tests' one-voice
// reference form.
void renderVoiceSample(const Engine& engine, Voice& voice, const VoiceContext& context, const float* amp,
                       const double* noise, double* termLeft, double* termRight) noexcept;

// Copies a rendered run to the output channels (either may be null) and returns the largest magnitude of
// either channel, peak included: the same as std::max over the samples one by one.
float copyOutput(const float* left, const float* right, float* outLeft, float* outRight, int count, float peak) noexcept;

constexpr uint64_t quietForever = uint64_t { 1 } << 62;

// Whether every value is +0, bit for bit (a -0 or a NaN is not).
inline bool allPositiveZero(const float* x, int count) noexcept
{
    uint32_t bits = 0;
    for (int k = 0; k < count; ++k)
    {
        uint32_t b;
        std::memcpy(&b, x + k, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

// A finite value: neither infinite nor NaN.
inline bool finiteValue(double x) noexcept
{
    return x - x == 0.0;
}

// A voice's pitch in semitones from A4: its note, its channel's bend, the zap and the LFOs' pitch route.
// Standard's control update and High's share it.
inline double voiceSemitones(const Engine& e, const Voice& v, const Modulation& mod) noexcept
{
    const int bendRow = std::clamp(v.channel, 1, 16) - 1;
    return static_cast<double>(v.pitch) - 69.0 + static_cast<double>(e.keys.pitchBend[bendRow])
           + static_cast<double>(v.zap) * static_cast<double>(e.params.pitchEnv) + 7.0 * static_cast<double>(mod.pitch);
}

} // namespace kv
