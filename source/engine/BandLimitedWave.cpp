#include "BandLimitedWave.h"

#include "Fourier.h"

#include <complex>
#include <vector>

namespace kv
{

namespace
{
int tableSize(int harmonics) noexcept
{
    // At least 32 samples per cycle of the highest harmonic keeps the interpolation's images far down; the
    // few-harmonic tables of high notes, whose every harmonic is strong, get far more.
    int size = 4096;
    while (size < 32 * harmonics)
        size *= 2;
    return size;
}
} // namespace

BandLimitedWave::Tables BandLimitedWave::make()
{
    static std::vector<float> storage;
    std::size_t total = 0;
    for (int j = 0; j < levels; ++j)
        total += 2 * static_cast<std::size_t>(tableSize(harmonicsOf(j)) + guard);
    storage.assign(total, 0.0f);

    Tables t {};
    std::size_t at = 0;
    constexpr double pi = 3.141592653589793;
    for (int j = 0; j < levels; ++j)
    {
        const int harmonics = harmonicsOf(j), n = tableSize(harmonics);
        t.size[j] = n;
        for (int shape = 0; shape < 2; ++shape)
        {
            // The saw 2t - 1 is -2/π Σ sin(2πkt)/k; the square (+1 in the first half) 4/π Σ odd sin(2πkt)/k.
            std::vector<std::complex<double>> x(static_cast<std::size_t>(n));
            for (int k = 1; k <= harmonics; ++k)
            {
                if (shape == 0)
                    x[static_cast<std::size_t>(k)] = -2.0 / (pi * k);
                else if (k % 2 == 1)
                    x[static_cast<std::size_t>(k)] = 4.0 / (pi * k);
            }
            fourierTransform(x, true);
            float* out = storage.data() + at;
            for (int i = 0; i < n; ++i)
                out[i + 1] = static_cast<float>(x[static_cast<std::size_t>(i)].imag());
            out[0] = out[n];
            out[n + 1] = out[1];
            out[n + 2] = out[2];
            t.start[shape][j] = out;
            at += static_cast<std::size_t>(n + guard);
        }
    }
    return t;
}

} // namespace kv
