#pragma once

// Loudness of a stereo render as EBU R128 / ITU-R BS.1770 define it (through libebur128), with the true peak
// and the longest stretch pinned at the output's hard limit, where a listener hears clipping.

#include <cstdint>
#include <string>
#include <vector>

namespace kvrender
{

struct Loudness
{
    double integratedLufs = 0.0; // -inf when nothing passed the gates (silence)
    double truePeakDbtp = 0.0;   // -inf for digital silence
    int64_t longestRunAtLimit = 0; // samples in a row with |x| >= 1 in either channel
    int64_t samples = 0;
};

class LoudnessMeter
{
public:
    explicit LoudnessMeter(double sampleRate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* left, const float* right, int numSamples);
    Loudness result() const;

private:
    struct State;
    State* state; // the library's meter
    std::vector<float> interleaved;
    int64_t run = 0, longestRun = 0, total = 0;
    bool failed = false;
};

// One line of name=value pairs, for scripts: "integrated_lufs=-14.20 true_peak_dbtp=-0.81 ...".
std::string formatLine(const Loudness& l);
// The same as one JSON object; a value of -inf is written as null.
std::string formatJson(const Loudness& l);

} // namespace kvrender
