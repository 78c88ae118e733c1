#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace kv
{

// A half-band low-pass as two chains of first-order all-pass sections in polyphase form: 2x up- and
// down-sampling without a long kernel and so without added latency (its phase is not linear, its delay a
// few samples' worth of phase at the top of the band). The passband ends at 0.25 - t/2 of the doubled
// rate and the stopband starts at 0.25 + t/2 (t in thousandths); the section coefficients come from the
// elliptic half-band design. Sections: even ones on the first chain, odd ones on the second.
template <int Sections, int TransitionThousandths>
struct HalfBand
{
    static constexpr int sections = Sections;
    using Coefficients = std::array<double, static_cast<std::size_t>(Sections)>;
    static constexpr double transition = TransitionThousandths / 1000.0;

    // Computed once per process (prepare asks first, so the audio thread only reads them).
    static const Coefficients& coefficients() noexcept
    {
        static const Coefficients c = design();
        return c;
    }

private:
    static Coefficients design() noexcept
    {
        constexpr double halfTurn = 3.141592653589793;
        double k = std::tan((1.0 - 2.0 * transition) * halfTurn / 4.0);
        k *= k;
        const double root = std::pow(1.0 - k * k, 0.25);
        const double e = 0.5 * (1.0 - root) / (1.0 + root);
        const double e4 = e * e * e * e;
        const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
        const int order = 2 * sections + 1;
        Coefficients c {};
        for (int index = 0; index < sections; ++index)
        {
            const int m = index + 1;
            double num = 0.0, den = 0.0;
            for (int i = 0, sign = 1;; ++i, sign = -sign)
            {
                const double term = std::pow(q, i * (i + 1)) * std::sin((2 * i + 1) * m * halfTurn / order) * sign;
                num += term;
                if (std::fabs(term) <= 1e-100)
                    break;
            }
            for (int i = 1, sign = -1;; ++i, sign = -sign)
            {
                const double term = std::pow(q, i * i) * std::cos(2 * i * m * halfTurn / order) * sign;
                den += term;
                if (std::fabs(term) <= 1e-100)
                    break;
            }
            const double ww = num * std::pow(q, 0.25) / (den + 0.5);
            const double wwsq = ww * ww;
            const double x = std::sqrt((1.0 - wwsq * k) * (1.0 - wwsq / k)) / (1.0 + wwsq);
            c[static_cast<std::size_t>(index)] = (1.0 - x) / (1.0 + x);
        }
        return c;
    }
};

// The first stage from the sample rate: 123 dB down from 0.26 of the doubled rate, flat to 0.24, so
// that little of what a curve adds just above half the sample rate comes back mirrored below it. The
// second, from the doubled rate to four times it, has only the first's passband to keep (100 dB down
// from 0.35). Both are the shortest that keep High's aliasing figures: each section costs every sample
// of every voice.
using WideHalfBand = HalfBand<12, 20>;
using InnerHalfBand = HalfBand<4, 200>;

// The number type of a lane of V: V itself, or the element of a register.
template <typename V>
struct LaneOf
{
    using type = std::remove_reference_t<decltype(std::declval<V>()[0])>;
};
template <>
struct LaneOf<double>
{
    using type = double;
};
template <>
struct LaneOf<float>
{
    using type = float;
};

// One chain's memories: each section's last input and output. V is a double or a float, or a register of
// them for voices side by side (each lane its own voice's filter); float lanes take the coefficients rounded.
template <typename Band, typename V = double>
struct AllPassChain
{
    V in[Band::sections / 2] {}, out[Band::sections / 2] {};

    [[gnu::always_inline]] V run(V x, int first) noexcept
    {
        using Lane = typename LaneOf<V>::type;
        const auto& c = Band::coefficients();
        for (int s = 0; s < Band::sections / 2; ++s)
        {
            const V y = (x - out[s]) * static_cast<Lane>(c[static_cast<std::size_t>(2 * s + first)]) + in[s];
            in[s] = x;
            out[s] = y;
            x = y;
        }
        return x;
    }
};

// One sample in, two out at the doubled rate.
template <typename Band = WideHalfBand, typename V = double>
struct Upsampler2x
{
    AllPassChain<Band, V> even, odd;

    [[gnu::always_inline]] void run(V x, V& first, V& second) noexcept
    {
        first = even.run(x, 0);
        second = odd.run(x, 1);
    }
};

// Two samples at the doubled rate in, one out.
template <typename Band = WideHalfBand, typename V = double>
struct Downsampler2x
{
    AllPassChain<Band, V> even, odd;

    [[gnu::always_inline]] V run(V first, V second) noexcept
    {
        using Lane = typename LaneOf<V>::type;
        return static_cast<Lane>(0.5) * (even.run(second, 0) + odd.run(first, 1));
    }
};

// A memoryless curve run at four times the rate (two half-band stages each way), one sample in and out.
// Nothing but V's: a voice's filters (V double) go into a lane of a register's (lanes) and back as they are.
template <typename V>
struct FourTimesOf
{
    Upsampler2x<WideHalfBand, V> up;
    Upsampler2x<InnerHalfBand, V> upInner;
    Downsampler2x<InnerHalfBand, V> downInner;
    Downsampler2x<WideHalfBand, V> down;

    template <typename Curve>
    [[gnu::always_inline]] V run(V x, Curve&& curve) noexcept
    {
        V twice[2], four[2][2];
        up.run(x, twice[0], twice[1]);
        for (int n = 0; n < 2; ++n)
            upInner.run(twice[n], four[n][0], four[n][1]);
        for (auto& pair : four)
            for (V& y : pair)
                y = curve(y);
        for (int n = 0; n < 2; ++n)
            twice[n] = downInner.run(four[n][0], four[n][1]);
        return down.run(twice[0], twice[1]);
    }

    // run over up to blockLength samples in place, one stage at a time over all of them: the same values as
    // sample by sample, but each stage's loop carries only its own memories, so that samples overlap in the
    // processor instead of waiting for the whole chain.
    static constexpr int blockLength = 32;

    template <typename Curve>
    [[gnu::always_inline]] void runBlock(V* x, int count, Curve&& curve) noexcept
    {
        V twice[2 * blockLength], four[4 * blockLength];
        for (int n = 0; n < count; ++n)
            up.run(x[n], twice[2 * n], twice[2 * n + 1]);
        for (int n = 0; n < 2 * count; ++n)
            upInner.run(twice[n], four[2 * n], four[2 * n + 1]);
        for (int n = 0; n < 4 * count; ++n)
            four[n] = curve(four[n]);
        for (int n = 0; n < 2 * count; ++n)
            twice[n] = downInner.run(four[2 * n], four[2 * n + 1]);
        for (int n = 0; n < count; ++n)
            x[n] = down.run(twice[2 * n], twice[2 * n + 1]);
    }
};

} // namespace kv
