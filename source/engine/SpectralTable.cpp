/*
 * Sums sines into one-cycle waveforms: four families of six frames, each at five levels with ever
 * fewer harmonics. SpectralTable::data triggers build once per process, and buildLevel fills each
 * table from the weights amplitude gives. Readers compute the same offsets, so the layout must
 * change on both sides together.
 */
#include "SpectralTable.h"

#include <cmath>

namespace kv
{

namespace
{
constexpr double pi = 3.141592653589793;

double sq(double x) noexcept { return x * x; }

// Harmonic amplitude of harmonic k in frame r of family f.
double amplitude(int f, int r, int k) noexcept
{
    const double kd = k;
    const double one = k == 1 ? 1.0 : 0.0;
    switch (f)
    {
        case 0:
            switch (r)
            {
                case 0: return one;
                case 1: return 1.0 / kd;
                case 2: return k % 2 == 1 ? 1.0 / kd : 0.0;
                case 3: return std::exp(-0.5 * sq((kd - 5.0) / 2.0)) / std::sqrt(kd) + 0.3 * one;
                case 4:
                    // Without this case k = 1 would pass the k % 3 test below and get 1 instead of
                    // 0.4.
                    if (k == 1)
                        return 0.4;
                    return k % 3 == 1 ? 1.0 / std::sqrt(kd) : 0.08 / kd;
                default:
                    if (k % 2 == 0)
                        return 0.1 / kd;
                    return k % 4 == 1 ? 1.0 / std::sqrt(kd) : -1.0 / std::sqrt(kd);
            }
        case 1:
            return std::exp(-kd / (3.0 * r + 3.0)) * std::cos(0.71 * (r + 1) * kd) / std::sqrt(kd) + 0.55 * one;
        case 2:
            // Two humps climb with the frame: centred on harmonics 3 and 9 in frame 0, 12 and 19
            // in frame 5.
            return std::exp(-0.5 * sq((kd - (3.0 + 1.8 * r)) / 1.1)) / std::sqrt(kd)
                   + 0.45 * std::exp(-0.5 * sq((kd - (9.0 + 2.0 * r)) / 1.8)) / kd + 0.22 * one;
        default:
            return one + 0.75 * (k == r + 2 ? 1.0 : 0.0) + 0.35 * (k == 2 * r + 5 ? 1.0 : 0.0)
                   + (k % 2 == 1 ? 0.12 / kd : 0.0);
    }
}

void buildLevel(float* out, int f, int r, int harmonicCount) noexcept
{
    // Sized for the largest entry of harmonics; a count above 32 would write past the end.
    double amps[32] {};
    for (int k = 1; k <= harmonicCount; ++k)
        amps[k - 1] = amplitude(f, r, k);

    float peak = 0.0f;
    for (int j = 0; j < 1024; ++j)
    {
        double sum = 0.0;
        for (int k = 1; k <= harmonicCount; ++k)
            sum += amps[k - 1] * std::sin(2.0 * pi * k * j / 1024.0);
        out[j] = static_cast<float>(sum);
        peak = std::max(peak, std::abs(out[j]));
    }
    // Each level is scaled by its own peak; the floor avoids dividing by zero.
    const float divisor = peak > 0.001f ? peak : 0.001f;
    for (int j = 0; j < 1024; ++j)
        out[j] /= divisor;
    // Interpolation at index 1023 also reads index 1024; copied after scaling, so the cycle closes
    // without a step.
    out[1024] = out[0];
}
} // namespace

const float* SpectralTable::build()
{
    // Never freed: editors and engines of the whole process read it until exit.
    static float banks[families][familySize];
    // For example, frame 2 at level 3 starts (2 * 5 + 3) * 1025 = 13325 floats into its family.
    for (int f = 0; f < families; ++f)
        for (int r = 0; r < frames; ++r)
            for (int level = 0; level < levels; ++level)
                buildLevel(banks[f] + (r * levels + level) * levelSize, f, r, harmonics[level]);
    return &banks[0][0];
}

} // namespace kv
