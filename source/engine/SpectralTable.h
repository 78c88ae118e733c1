#pragma once

#include "FastMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv
{

// The spectral bank's settings of one sample.
struct SpectralState
{
    float wavePosition = 0.0f;
    float familyFade = 1.0f;
    int32_t family = 0, previousFamily = 0;
};

struct SpectralTable
{
    static constexpr int32_t harmonics[5] = { 32, 16, 8, 4, 1 };
    static constexpr int families = 4, frames = 6, levels = 5, levelSize = 1025;
    static constexpr int familySize = frames * levels * levelSize;

    // Family clamp(index, 0, 3), laid out [frame][level][sample]. Builds every family once per process;
    // concurrent first callers wait for the build, later calls only return the pointer.
    static const float* data(int family)
    {
        static const float* const banks = build();
        return banks + std::clamp(family, 0, families - 1) * familySize;
    }

private:
    static const float* build();
};

namespace detail
{
// One family's value at table index i + e, frame position a + g, for the chosen level.
inline double spectralValue(const float* table, int level, int a, int b, double g, int i, double e) noexcept
{
    const float* ta = table + (a * SpectralTable::levels + level) * SpectralTable::levelSize + i;
    const float* tb = table + (b * SpectralTable::levels + level) * SpectralTable::levelSize + i;
    const auto sa = ta[0] + (ta[1] - ta[0]) * e;
    const auto sb = tb[0] + (tb[1] - tb[0]) * e;
    return sa + (sb - sa) * g;
}
} // namespace detail

namespace detail
{
// Two neighbouring table samples as one 64-bit lane.
[[gnu::always_inline]] inline int64_t samplePair(const float* at) noexcept
{
    int64_t pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

// spectralValue in four lanes from each lane's pairs of neighbouring samples in frames a and b. Always
// inlined: a function taking or returning four-lane vectors must never be called across the AVX2 clones,
// whose calling conventions for them differ.
[[gnu::always_inline]] inline Double4 spectralLanes(Mask4 pairsA, Mask4 pairsB, Double4 e, Double4 g) noexcept
{
    using Float8 = float __attribute__((vector_size(32)));
    const Float8 fa = reinterpret_cast<Float8>(pairsA), fb = reinterpret_cast<Float8>(pairsB);
    const auto a0 = __builtin_shufflevector(fa, fa, 0, 2, 4, 6), a1 = __builtin_shufflevector(fa, fa, 1, 3, 5, 7);
    const auto b0 = __builtin_shufflevector(fb, fb, 0, 2, 4, 6), b1 = __builtin_shufflevector(fb, fb, 1, 3, 5, 7);
    const Double4 sa = widened(a0) + widened(a1 - a0) * e;
    const Double4 sb = widened(b0) + widened(b1 - b0) * e;
    return sa + (sb - sa) * g;
}
} // namespace detail

// What every copy of every voice shares in one sample's spectral read: the frames and the tables.
struct SpectralSample
{
    const float* current;
    const float* previous;
    double g; // between frames a and b
    int a, b;
    float fade;
    const float *currentA, *currentB, *previousA, *previousB; // where frames a and b start in each family
};

inline SpectralSample spectralSample(const SpectralState& bank, float morphMod) noexcept
{
    // Written so that a NaN lands on the first frame instead of indexing outside the table.
    double position = bank.wavePosition + 0.45 * morphMod;
    if (!(position > 0.0))
        position = 0.0;
    else if (position > 1.0)
        position = 1.0;
    const double q = position * 5.0;
    const int a = static_cast<int>(q);
    const int b = std::min(a + 1, 5);
    const float* current = SpectralTable::data(bank.family);
    const float* previous = SpectralTable::data(bank.previousFamily);
    const int frameA = a * SpectralTable::levels * SpectralTable::levelSize;
    const int frameB = b * SpectralTable::levels * SpectralTable::levelSize;
    return { current, previous, q - a, a, b, bank.familyFade,
             current + frameA, current + frameB, previous + frameA, previous + frameB };
}

// Oscillator 1's spectral value at read phase p (0..1) for a copy with increment dt.
inline float readSpectral(const SpectralSample& s, double phase, double dt) noexcept
{
    // The highest harmonic kept stays at or below 0.4 of the sample rate.
    const int level = 32.0 * dt <= 0.4 ? 0 : 16.0 * dt <= 0.4 ? 1 : 8.0 * dt <= 0.4 ? 2 : 4.0 * dt <= 0.4 ? 3 : 4;

    // A NaN phase lands on the first sample.
    double u = phase * 1024.0;
    if (!(u > 0.0))
        u = 0.0;
    else if (u > 1024.0)
        u = 1024.0;
    const int i = std::min(static_cast<int>(u), 1023);
    const double e = u - i;

    const double current = detail::spectralValue(s.current, level, s.a, s.b, s.g, i, e);
    if (s.fade >= 1.0f)
        return static_cast<float>(current);
    const double previous = detail::spectralValue(s.previous, level, s.a, s.b, s.g, i, e);
    return static_cast<float>(previous + (current - previous) * s.fade);
}

// readSpectral in four lanes, each with its own sample, phase and increment; each lane gives exactly the
// scalar value. The table reads go lane by lane, the arithmetic four at a time.
[[gnu::always_inline]] inline Double4 readSpectral(const SpectralSample* s, Double4 phase, Double4 dt) noexcept
{
    using Int4 = int32_t __attribute__((vector_size(16)));
    Double4 u = phase * 1024.0;
    u = u > 0.0 ? (u > 1024.0 ? Double4 {} + 1024.0 : u) : Double4 {};
    Int4 i = __builtin_convertvector(u, Int4);
    i = i > 1023 ? Int4 {} + 1023 : i;
    const Double4 e = u - __builtin_convertvector(i, Double4);
    // Scaling by a power of two is exact, so the level is the number of limits the increment passes;
    // each failed comparison is a lane of -1.
    // Dividing the limit instead of multiplying the increment is exact too, and leaves the constant.
    const Mask4 minusLevel = ~(dt <= 0.4 / 32.0) + ~(dt <= 0.4 / 16.0) + ~(dt <= 0.4 / 8.0) + ~(dt <= 0.4 / 4.0);
    const Mask4 within = __builtin_convertvector(i, Mask4) - minusLevel * SpectralTable::levelSize;

    // Each lane's two neighbouring samples come in one load.
    Mask4 pairsA {}, pairsB {};
    Double4 g {}, fade {};
    for (int lane = 0; lane < 4; ++lane)
    {
        const SpectralSample& sample = s[lane];
        pairsA[lane] = detail::samplePair(sample.currentA + within[lane]);
        pairsB[lane] = detail::samplePair(sample.currentB + within[lane]);
        g[lane] = sample.g;
        fade[lane] = sample.fade;
    }
    const Double4 current = detail::spectralLanes(pairsA, pairsB, e, g);
    Double4 faded = current;
    if (anyLane(fade < 1.0))
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            const SpectralSample& sample = s[lane];
            pairsA[lane] = detail::samplePair(sample.previousA + within[lane]);
            pairsB[lane] = detail::samplePair(sample.previousB + within[lane]);
        }
        const Double4 previous = detail::spectralLanes(pairsA, pairsB, e, g);
        faded = fade >= 1.0 ? current : previous + (current - previous) * fade;
    }
    return widened(__builtin_convertvector(faded, Float4));
}

inline float readSpectral(const SpectralState& bank, double phase, double dt, float morphMod) noexcept
{
    return readSpectral(spectralSample(bank, morphMod), phase, dt);
}

} // namespace kv
