#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv
{

// One row of the parameter table. The row index is the parameter's index everywhere.
struct ParamSpec
{
    const char* id;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float skew;
    const char* choices; // "|"-separated; empty for a float parameter
};

constexpr int numParams = 86;

extern const std::array<ParamSpec, numParams> specs;

// Converted parameter record. Field order is its own (differs from the table from field 28 on):
// hosts, presets and the engine all rely on it, so never reorder.
struct Params
{
    float morph = 0.15f;
    float mix = 0.35f;
    float detune = 0.12f;
    float sub = 0.2f;
    float noise = 0.0f;
    float cutoff = 1800.0f;
    float resonance = 0.25f;
    float filterEnv = 2.0f;
    float attack = 0.005f;
    float decay = 0.18f;
    float sustain = 0.5f;
    float release = 0.12f;
    float lfoRate = 2.0f;
    float lfoDepth = 0.15f;
    float drive = 0.1f;
    float delay = 0.15f;
    float space = 0.1f;
    float gain = 0.65f;
    float arpGate = 0.65f;
    int32_t osc2 = 0;
    int32_t unisonVoices = 1;
    int32_t lfoShape = 0;
    int32_t lfoSync = 1;
    int32_t arp = 0;
    int32_t arpRate = 2;
    int32_t arpOctaveCount = 1;
    float pitchEnv = 0.0f;
    float pitchDecay = 0.1f;
    float lfo2Rate = 1.0f;
    float lfo2Depth = 0.0f;
    float glide = 0.0f;
    float accent = 0.0f;
    float comb = 0.0f;
    float chorus = 0.0f;
    float delayFeedback = 0.38f;
    int32_t lfoTarget = 0;
    int32_t lfo2Target = 4;
    int32_t arpPattern = 0;
    int32_t filterMode = 0;
    int32_t lfo2Shape = 0;
    int32_t sequenceMode = 0;
    int32_t filterSelect = 0;
    int32_t lfo2Sync = 0;
    int32_t lfo2SyncRate = 2;
    float stereoWidth = 1.0f;
    float macroTone = 0.0f;
    float macroMotion = 0.0f;
    float macroSpace = 0.0f;
    float macroBite = 0.0f;
    float wavePosition = 0.0f;
    int32_t waveBank = 0;
    int32_t waveSet = 0;
    int32_t filterEnvMode = 0;
    int32_t arpLatch = 0;
    int32_t driveMode = 0;
    int32_t delaySync = 1;
    int32_t delayDivision = 0;
    int32_t roomMode = 0;
    float filterAttack = 0.005f;
    float filterDecay = 0.18f;
    float filterSustain = 0.0f;
    float filterRelease = 0.12f;
    float delayMs = 375.0f;
    float delayDamp = 0.0f;
    float chorusRate = 0.23f;
    float chorusDepth = 1.0f;
    float roomDecay = 0.62f;
    float roomDamp = 0.0f;
    float roomSize = 1.0f;
    float phaserMix = 0.0f;
    float phaserRate = 0.35f;
    float phaserDepth = 0.6f;
    float fxLowCut = 20.0f;
    float fxHighCut = 20000.0f;
    float lfo1Filter = 0.0f;
    float lfo1Pitch = 0.0f;
    float lfo1Morph = 0.0f;
    float lfo1Amp = 0.0f;
    float lfo1Pan = 0.0f;
    float lfo1FM = 0.0f;
    float lfo2Filter = 0.0f;
    float lfo2Pitch = 0.0f;
    float lfo2Morph = 0.0f;
    float lfo2Amp = 0.0f;
    float lfo2Pan = 0.0f;
    float lfo2FM = 0.0f;
};

static_assert(sizeof(Params) == numParams * 4, "Params must stay 86 four-byte fields");

using ParamValues = std::array<float, numParams>;

// Real-world values in table order -> record. No clamping: consumers clamp where they index.
Params paramsFromValues(const ParamValues& values) noexcept;
ParamValues valuesFromParams(const Params& params) noexcept;

// Pattern mode: 0 off, 1 Up, 2 Up / Down, 3 Acid sequence, 4 Melody sequence.
inline int patternMode(const Params& p) noexcept { return p.sequenceMode != 0 ? p.sequenceMode + 2 : p.arp; }

bool isChoice(const ParamSpec& paramSpec) noexcept;
int numChoices(const ParamSpec& paramSpec) noexcept;
// A choice parameter's names in index order; none for a float parameter.
std::vector<std::string> choiceNames(const ParamSpec& paramSpec);
int paramIndex(const std::string& id) noexcept; // -1 when unknown
int textDecimals(const ParamSpec& paramSpec) noexcept;
// The float parameters' value text (choice parameters show their choice name instead).
std::string valueText(float value, int decimals);
// The one number grammar for text from outside (typed values, documents, options): an optional sign,
// digits with an optional fraction, an optional exponent, at most maxNumberChars characters and finite
// as a double. Nothing else is a number: no spaces, "0x10", "inf", "nan", ".", "1e".
constexpr std::size_t maxNumberChars = 64;
std::optional<double> numberFromText(std::string_view text) noexcept;
// The number text begins with, read by the same grammar; the rest is left in text. A number longer
// than the bound is none.
std::optional<double> leadingNumber(std::string_view& text) noexcept;
// What a typed text sets a parameter to: a number in the parameter's own unit or with a unit it is
// measured in ("2k", "2 kHz", "2000 Hz"; "250 ms", "0.25 s"; "25%" on an amount within 0..1), or for a
// choice parameter a choice name or index; clamped into range. Nothing when the text means no value,
// so a typing slip leaves the value as it was.
std::optional<float> valueFromText(const ParamSpec& paramSpec, std::string_view text);

} // namespace kv
