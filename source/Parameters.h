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

inline constexpr std::array<ParamSpec, numParams> specs { {
    { "morph", "Wave morph", 0.0f, 1.0f, 0.15f, 1.0f, "" },
    { "mix", "Osc balance", 0.0f, 1.0f, 0.35f, 1.0f, "" },
    { "detune", "Detune", 0.0f, 1.0f, 0.12f, 1.0f, "" },
    { "sub", "Sub", 0.0f, 1.0f, 0.2f, 1.0f, "" },
    { "noise", "Noise", 0.0f, 0.5f, 0.0f, 1.0f, "" },
    { "cutoff", "Cutoff Hz", 25.0f, 18000.0f, 1800.0f, 0.3f, "" },
    { "resonance", "Resonance", 0.0f, 0.95f, 0.25f, 1.0f, "" },
    { "filterEnv", "Env octaves", -5.0f, 5.0f, 2.0f, 1.0f, "" },
    { "attack", "Attack s", 0.001f, 4.0f, 0.005f, 0.3f, "" },
    { "decay", "Decay s", 0.01f, 4.0f, 0.18f, 0.4f, "" },
    { "sustain", "Sustain", 0.0f, 1.0f, 0.5f, 1.0f, "" },
    { "release", "Release s", 0.01f, 6.0f, 0.12f, 0.35f, "" },
    { "lfoRate", "LFO rate", 0.0f, 4.0f, 2.0f, 1.0f, "" },
    { "lfoDepth", "LFO depth", 0.0f, 1.0f, 0.15f, 1.0f, "" },
    { "drive", "Drive", 0.0f, 1.0f, 0.1f, 1.0f, "" },
    { "delay", "Dotted delay", 0.0f, 0.65f, 0.15f, 1.0f, "" },
    { "space", "Cave space", 0.0f, 0.65f, 0.1f, 1.0f, "" },
    { "gain", "Output", 0.0f, 1.0f, 0.65f, 1.0f, "" },
    { "arpGate", "Gate", 0.1f, 0.95f, 0.65f, 1.0f, "" },
    { "osc2", "Osc 2", 0.0f, 3.0f, 0.0f, 1.0f, "Dual|Octave|Fifth|FM" },
    { "unison", "Unison", 0.0f, 1.0f, 0.0f, 1.0f, "Single|Triple" },
    { "lfoShape", "LFO shape", 0.0f, 2.0f, 0.0f, 1.0f, "Sine|Triangle|S & H" },
    { "lfoSync", "LFO clock", 0.0f, 1.0f, 1.0f, 1.0f, "Free Hz|Host sync" },
    { "arp", "Arp mode", 0.0f, 2.0f, 0.0f, 1.0f, "Off|Up|Up / Down" },
    { "arpRate", "Arp rate", 0.0f, 3.0f, 2.0f, 1.0f, "1/8|1/16|1/16 T|1/32" },
    { "arpOctaves", "Octaves", 0.0f, 2.0f, 0.0f, 1.0f, "1|2|3" },
    { "pitchEnv", "Zap semitones", -48.0f, 48.0f, 0.0f, 1.0f, "" },
    { "pitchDecay", "Zap decay s", 0.01f, 1.0f, 0.1f, 0.4f, "" },
    { "lfoTarget", "LFO 1 target", 0.0f, 5.0f, 0.0f, 1.0f, "Filter|Pitch|Morph|Amplitude|Pan|FM" },
    { "lfo2Rate", "LFO 2 Hz", 0.05f, 20.0f, 1.0f, 0.4f, "" },
    { "lfo2Depth", "LFO 2 depth", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Target", "LFO 2 target", 0.0f, 5.0f, 4.0f, 1.0f, "Filter|Pitch|Morph|Amplitude|Pan|FM" },
    { "glide", "Slide s", 0.0f, 0.3f, 0.0f, 0.5f, "" },
    { "accent", "Accent", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "arpPattern", "Sequence", 0.0f, 7.0f, 0.0f, 1.0f,
      "Acid Coil|Goa Minor|Forest Gaps|Lotus Rise|Rubber Steps|Eastern Spiral|Triplet Pulse|Night Circuit" },
    { "filterMode", "Legacy filter", 0.0f, 2.0f, 0.0f, 1.0f, "LP 12|Acid 24|Bandpass" },
    { "comb", "Comb color", 0.0f, 0.7f, 0.0f, 1.0f, "" },
    { "chorus", "Stereo chorus", 0.0f, 0.7f, 0.0f, 1.0f, "" },
    { "delayFeedback", "Echo feedback", 0.05f, 0.7f, 0.38f, 1.0f, "" },
    { "lfo2Shape", "LFO 2 shape", 0.0f, 2.0f, 0.0f, 1.0f, "Sine|Triangle|S & H" },
    { "sequenceMode", "Seq engine", 0.0f, 2.0f, 0.0f, 1.0f, "Off|Acid|Melody" },
    { "filterSelect", "Filter", 0.0f, 6.0f, 0.0f, 1.0f, "Legacy|LP 12|LP 24|HP 12|HP 24|BP 12|BP 24" },
    { "stereoWidth", "Stereo width", 0.0f, 1.5f, 1.0f, 1.0f, "" },
    { "lfo2Sync", "LFO 2 clock", 0.0f, 1.0f, 0.0f, 1.0f, "Free Hz|Host sync" },
    { "lfo2SyncRate", "LFO 2 division", 0.0f, 4.0f, 2.0f, 1.0f, "4 beats|2 beats|1 beat|1/2 beat|1/4 beat" },
    { "macroTone", "TONE", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "macroMotion", "MOTION", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "macroSpace", "SPACE", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "macroBite", "BITE", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "waveBank", "Wave bank", 0.0f, 1.0f, 0.0f, 1.0f, "Classic|Spectral" },
    { "wavePosition", "WT position", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "waveSet", "WT family", 0.0f, 3.0f, 0.0f, 1.0f, "Original|Digital|Vocal|Hollow" },
    { "filterEnvMode", "Filter envelope", 0.0f, 1.0f, 0.0f, 1.0f, "Legacy decay|ADSR" },
    { "filterAttack", "Filter attack s", 0.001f, 4.0f, 0.005f, 0.3f, "" },
    { "filterDecay", "Filter decay s", 0.01f, 4.0f, 0.18f, 0.4f, "" },
    { "filterSustain", "Filter sustain", 0.0f, 1.0f, 0.0f, 1.0f, "" },
    { "filterRelease", "Filter release s", 0.01f, 6.0f, 0.12f, 0.35f, "" },
    { "arpLatch", "Arp latch", 0.0f, 1.0f, 0.0f, 1.0f, "Off|On" },
    { "driveMode", "Drive shape", 0.0f, 2.0f, 0.0f, 1.0f, "Soft|Hard|Fold" },
    { "delaySync", "Delay clock", 0.0f, 1.0f, 1.0f, 1.0f, "Free ms|Host sync" },
    { "delayDivision", "Delay division", 0.0f, 5.0f, 0.0f, 1.0f, "1/8 dotted|1/4|1/8|1/16|1/8 triplet|1/2" },
    { "delayMs", "Delay ms", 10.0f, 1900.0f, 375.0f, 0.4f, "" },
    { "delayDamp", "Echo damping", 0.0f, 0.95f, 0.0f, 1.0f, "" },
    { "chorusRate", "Chorus Hz", 0.05f, 5.0f, 0.23f, 0.4f, "" },
    { "chorusDepth", "Chorus depth", 0.0f, 2.0f, 1.0f, 1.0f, "" },
    { "roomDecay", "Room feedback", 0.1f, 0.9f, 0.62f, 1.0f, "" },
    { "roomDamp", "Room damping", 0.0f, 0.95f, 0.0f, 1.0f, "" },
    { "roomMode", "Room algorithm", 0.0f, 1.0f, 0.0f, 1.0f, "Cave|Diffuse" },
    { "roomSize", "Room size", 0.25f, 2.0f, 1.0f, 1.0f, "" },
    { "phaserMix", "Phaser mix", 0.0f, 0.7f, 0.0f, 1.0f, "" },
    { "phaserRate", "Phaser Hz", 0.05f, 5.0f, 0.35f, 0.4f, "" },
    { "phaserDepth", "Phaser depth", 0.0f, 1.0f, 0.6f, 1.0f, "" },
    { "fxLowCut", "Output low cut", 20.0f, 1000.0f, 20.0f, 0.4f, "" },
    { "fxHighCut", "Output high cut", 1000.0f, 20000.0f, 20000.0f, 0.4f, "" },
    { "lfo1Filter", "L1 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo1Pitch", "L1 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo1Morph", "L1 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo1Amp", "L1 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo1Pan", "L1 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo1FM", "L1 > FM", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Filter", "L2 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Pitch", "L2 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Morph", "L2 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Amp", "L2 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2Pan", "L2 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, "" },
    { "lfo2FM", "L2 > FM", -1.0f, 1.0f, 0.0f, 1.0f, "" },
} };

// A row's index by its id: -1 when no row has it.
constexpr int indexOf(std::string_view id) noexcept
{
    for (int i = 0; i < numParams; ++i)
        if (id == specs[static_cast<std::size_t>(i)].id)
            return i;
    return -1;
}

namespace detail
{
void noRowHasThisId() noexcept; // never defined: naming an unknown id fails the constant's evaluation
constexpr int rowOf(std::string_view id) noexcept
{
    const int i = indexOf(id);
    return i >= 0 ? i : (noRowHasThisId(), -1);
}
} // namespace detail

// Each parameter's index, named by its id and found in the table: the table alone orders them.
namespace param
{
inline constexpr int morph = detail::rowOf("morph");
inline constexpr int mix = detail::rowOf("mix");
inline constexpr int detune = detail::rowOf("detune");
inline constexpr int sub = detail::rowOf("sub");
inline constexpr int noise = detail::rowOf("noise");
inline constexpr int cutoff = detail::rowOf("cutoff");
inline constexpr int resonance = detail::rowOf("resonance");
inline constexpr int filterEnv = detail::rowOf("filterEnv");
inline constexpr int attack = detail::rowOf("attack");
inline constexpr int decay = detail::rowOf("decay");
inline constexpr int sustain = detail::rowOf("sustain");
inline constexpr int release = detail::rowOf("release");
inline constexpr int lfoRate = detail::rowOf("lfoRate");
inline constexpr int lfoDepth = detail::rowOf("lfoDepth");
inline constexpr int drive = detail::rowOf("drive");
inline constexpr int delay = detail::rowOf("delay");
inline constexpr int space = detail::rowOf("space");
inline constexpr int gain = detail::rowOf("gain");
inline constexpr int arpGate = detail::rowOf("arpGate");
inline constexpr int osc2 = detail::rowOf("osc2");
inline constexpr int unison = detail::rowOf("unison");
inline constexpr int lfoShape = detail::rowOf("lfoShape");
inline constexpr int lfoSync = detail::rowOf("lfoSync");
inline constexpr int arp = detail::rowOf("arp");
inline constexpr int arpRate = detail::rowOf("arpRate");
inline constexpr int arpOctaves = detail::rowOf("arpOctaves");
inline constexpr int pitchEnv = detail::rowOf("pitchEnv");
inline constexpr int pitchDecay = detail::rowOf("pitchDecay");
inline constexpr int lfoTarget = detail::rowOf("lfoTarget");
inline constexpr int lfo2Rate = detail::rowOf("lfo2Rate");
inline constexpr int lfo2Depth = detail::rowOf("lfo2Depth");
inline constexpr int lfo2Target = detail::rowOf("lfo2Target");
inline constexpr int glide = detail::rowOf("glide");
inline constexpr int accent = detail::rowOf("accent");
inline constexpr int arpPattern = detail::rowOf("arpPattern");
inline constexpr int filterMode = detail::rowOf("filterMode");
inline constexpr int comb = detail::rowOf("comb");
inline constexpr int chorus = detail::rowOf("chorus");
inline constexpr int delayFeedback = detail::rowOf("delayFeedback");
inline constexpr int lfo2Shape = detail::rowOf("lfo2Shape");
inline constexpr int sequenceMode = detail::rowOf("sequenceMode");
inline constexpr int filterSelect = detail::rowOf("filterSelect");
inline constexpr int stereoWidth = detail::rowOf("stereoWidth");
inline constexpr int lfo2Sync = detail::rowOf("lfo2Sync");
inline constexpr int lfo2SyncRate = detail::rowOf("lfo2SyncRate");
inline constexpr int macroTone = detail::rowOf("macroTone");
inline constexpr int macroMotion = detail::rowOf("macroMotion");
inline constexpr int macroSpace = detail::rowOf("macroSpace");
inline constexpr int macroBite = detail::rowOf("macroBite");
inline constexpr int waveBank = detail::rowOf("waveBank");
inline constexpr int wavePosition = detail::rowOf("wavePosition");
inline constexpr int waveSet = detail::rowOf("waveSet");
inline constexpr int filterEnvMode = detail::rowOf("filterEnvMode");
inline constexpr int filterAttack = detail::rowOf("filterAttack");
inline constexpr int filterDecay = detail::rowOf("filterDecay");
inline constexpr int filterSustain = detail::rowOf("filterSustain");
inline constexpr int filterRelease = detail::rowOf("filterRelease");
inline constexpr int arpLatch = detail::rowOf("arpLatch");
inline constexpr int driveMode = detail::rowOf("driveMode");
inline constexpr int delaySync = detail::rowOf("delaySync");
inline constexpr int delayDivision = detail::rowOf("delayDivision");
inline constexpr int delayMs = detail::rowOf("delayMs");
inline constexpr int delayDamp = detail::rowOf("delayDamp");
inline constexpr int chorusRate = detail::rowOf("chorusRate");
inline constexpr int chorusDepth = detail::rowOf("chorusDepth");
inline constexpr int roomDecay = detail::rowOf("roomDecay");
inline constexpr int roomDamp = detail::rowOf("roomDamp");
inline constexpr int roomMode = detail::rowOf("roomMode");
inline constexpr int roomSize = detail::rowOf("roomSize");
inline constexpr int phaserMix = detail::rowOf("phaserMix");
inline constexpr int phaserRate = detail::rowOf("phaserRate");
inline constexpr int phaserDepth = detail::rowOf("phaserDepth");
inline constexpr int fxLowCut = detail::rowOf("fxLowCut");
inline constexpr int fxHighCut = detail::rowOf("fxHighCut");
inline constexpr int lfo1Filter = detail::rowOf("lfo1Filter");
inline constexpr int lfo1Pitch = detail::rowOf("lfo1Pitch");
inline constexpr int lfo1Morph = detail::rowOf("lfo1Morph");
inline constexpr int lfo1Amp = detail::rowOf("lfo1Amp");
inline constexpr int lfo1Pan = detail::rowOf("lfo1Pan");
inline constexpr int lfo1FM = detail::rowOf("lfo1FM");
inline constexpr int lfo2Filter = detail::rowOf("lfo2Filter");
inline constexpr int lfo2Pitch = detail::rowOf("lfo2Pitch");
inline constexpr int lfo2Morph = detail::rowOf("lfo2Morph");
inline constexpr int lfo2Amp = detail::rowOf("lfo2Amp");
inline constexpr int lfo2Pan = detail::rowOf("lfo2Pan");
inline constexpr int lfo2FM = detail::rowOf("lfo2FM");
} // namespace param

// Converted parameter record. Its fields are in an order of their own (the table's up to field 28): the
// conversions find each field by its offset, so neither order depends on the other.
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

// The one float-to-int truncation: defined for any input (a NaN gives 0, a huge automation value the
// nearest end of int32_t's range, from the largest float below 2^31 up).
template <typename Real>
constexpr int32_t truncateToInt(Real v) noexcept
{
    if (!(v == v))
        return 0;
    if (v >= static_cast<Real>(2147483520.0f))
        return INT32_MAX;
    if (v <= static_cast<Real>(-2147483648.0f))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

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
// A whole number written as this program writes one (a minus or none, no leading zeros, no point or
// exponent, at most 15 digits so that it is exact), read by the same grammar; documents and settings
// files take integers only so.
std::optional<std::int64_t> wholeNumberFromText(std::string_view text) noexcept;
// What a typed text sets a parameter to: a number in the parameter's own unit or with a unit it is
// measured in ("2k", "2 kHz", "2000 Hz"; "250 ms", "0.25 s"; "25%" on an amount within 0..1), or for a
// choice parameter a choice name or index; clamped into range. Nothing when the text means no value,
// so a typing slip leaves the value as it was.
std::optional<float> valueFromText(const ParamSpec& paramSpec, std::string_view text);

} // namespace kv
