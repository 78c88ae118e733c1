#pragma once

// Spectra for the engine's tests, which link the engine alone: the engine's own transform and the
// Blackman-Harris window.

#include "engine/Fourier.h"

#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace kvtest
{

// The magnitudes of bins 0 .. n/2 of the discrete Fourier transform of the first n = 2^order samples of x
// (zero-padded when x is shorter), computed in double.
inline std::vector<double> fftMagnitudes(const float* x, std::size_t count, int order)
{
    const std::size_t n = std::size_t { 1 } << order;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n && i < count; ++i)
        a[i] = x[i];
    kv::fourierTransform(a, false);
    std::vector<double> magnitudes(n / 2 + 1);
    for (std::size_t i = 0; i < magnitudes.size(); ++i)
        magnitudes[i] = std::abs(a[i]);
    return magnitudes;
}

// The symmetric four-term Blackman-Harris window of n points.
inline std::vector<float> blackmanHarris(int n)
{
    std::vector<float> w(static_cast<std::size_t>(n));
    const float pi = 3.14159265358979f;
    const auto c = [n, pi](int order, int i) {
        return std::cos(static_cast<float>(order * i) * pi / static_cast<float>(n - 1));
    };
    for (int i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] = static_cast<float>(0.35875 - 0.48829 * c(2, i) + 0.14128 * c(4, i) - 0.01168 * c(6, i));
    return w;
}

} // namespace kvtest
