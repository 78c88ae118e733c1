#pragma once

#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace kv
{

// In-place radix-2 discrete Fourier transform of a power-of-two length, unscaled: forward with e^(-i w k),
// inverse with e^(+i w k). For building tables and measuring spectra, never on the audio thread.
inline void fourierTransform(std::vector<std::complex<double>>& x, bool inverse)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * 3.141592653589793 / static_cast<double>(length);
        for (std::size_t start = 0; start < n; start += length)
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = x[start + k], v = x[start + k + length / 2] * w;
                x[start + k] = u + v;
                x[start + k + length / 2] = u - v;
            }
    }
}

} // namespace kv
