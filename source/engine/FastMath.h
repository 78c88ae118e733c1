#pragma once

// Sine, tangent and hyperbolic tangent for the per-sample paths, where a libm call per oscillator or stage
// costs more than the rest of the voice. Each stays within 1e-7 of the library function (proved by a test).
// The control update's 2^x and tangent are closer still: an ulp or two, so that its float coefficients
// come out as the library's would give them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kv
{

constexpr double twoPi = 6.283185307179586;

// Adding and removing 1.5 · 2^52 rounds to the nearest integer (for |x| < 2^51) without a libm call.
inline double nearestInteger(double x) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    return (x + shifter) - shifter;
}

// Taylor series of sin x to x^11: on |x| <= π/2 the first dropped term is below 6e-8. Evaluated in pairs
// of terms (Estrin) rather than nested: the voice's chain of dependent operations is what limits its speed.
// One template, so scalar and paired sines give the same bits.
template <typename T>
[[gnu::always_inline]] inline T sineSeries(T x) noexcept
{
    const T w = x * x;
    const T w2 = w * w;
    const T w4 = w2 * w2;
    const T low = 1.0 + w * (-1.0 / 6.0);
    const T mid = 1.0 / 120.0 + w * (-1.0 / 5040.0);
    const T high = 1.0 / 362880.0 + w * (-1.0 / 39916800.0);
    return x * ((low + w2 * mid) + w4 * high);
}

// sin(2π · cycles) for |cycles| < 2^51, within 6e-8.
inline double sineOfCycles(double cycles) noexcept
{
    const double r = cycles - nearestInteger(cycles); // -0.5 .. 0.5
    // Fold onto -0.25 .. 0.25 by sin(π - x) = sin(x), without branches: phases of many oscillators
    // cross the fold points at unrelated times.
    const double a = std::abs(r);
    const double x = twoPi * std::copysign(std::min(a, 0.5 - a), r);
    return sineSeries(x);
}

// Lanes of doubles: two for the paired stereo and oscillator stages, four for a voice's run of samples.
// Comparisons give masks of the same width; every lane computes exactly what the scalar form computes.
using Double2 = double __attribute__((vector_size(16)));
using Mask2 = int64_t __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using Mask4 = int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline bool anyLane(Mask2 m) noexcept { return (m[0] | m[1]) != 0; }
// Four-lane tests through the sign bits of the two halves: fewer steps than reducing lane by lane.
[[gnu::always_inline]] inline int laneSigns(Mask2 m) noexcept
{
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd(reinterpret_cast<__attribute__((vector_size(16))) double>(m));
#else
    return (m[0] != 0 ? 1 : 0) | (m[1] != 0 ? 2 : 0);
#endif
}
[[gnu::always_inline]] inline bool anyLane(Mask4 m) noexcept
{
    return laneSigns(__builtin_shufflevector(m, m, 0, 1) | __builtin_shufflevector(m, m, 2, 3)) != 0;
}
[[gnu::always_inline]] inline bool allLanes(Mask4 m) noexcept
{
    return laneSigns(__builtin_shufflevector(m, m, 0, 1) & __builtin_shufflevector(m, m, 2, 3)) == 3;
}

// Float lanes beside them, and the loads, stores and roundings between the two. Always inlined, as every
// function that passes four-lane vectors must be (the AVX2 clones pass them differently).
using Float2 = float __attribute__((vector_size(8)));
using Float4 = float __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Double4 load4(const double* p) noexcept
{
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store4(double* p, Double4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline Float4 loadFloats(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Double4 load4(const float* p) noexcept
{
    return __builtin_convertvector(loadFloats(p), Double4);
}

// Rounded to float and back, as a float field stores it; in every lane for the vectors.
[[gnu::always_inline]] inline double roundedToFloat(double x) noexcept
{
    return static_cast<float>(x);
}

[[gnu::always_inline]] inline Double2 roundedToFloat(Double2 x) noexcept
{
    return __builtin_convertvector(__builtin_convertvector(x, Float2), Double2);
}

[[gnu::always_inline]] inline Double4 roundedToFloat(Double4 x) noexcept
{
    return __builtin_convertvector(__builtin_convertvector(x, Float4), Double4);
}

template <typename V> struct LaneMask;
template <> struct LaneMask<Double2> { using type = Mask2; };
template <> struct LaneMask<Double4> { using type = Mask4; };
template <typename V> using MaskOf = typename LaneMask<V>::type;

// sineOfCycles in every lane, with the same operations in the same order.
template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline V sineOfCycles(V cycles) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    const M signBit = M {} + INT64_MIN;
    const V r = cycles - ((cycles + shifter) - shifter);
    const V a = reinterpret_cast<V>(reinterpret_cast<M>(r) & ~signBit);
    const V b = 0.5 - a;
    const V folded = b < a ? b : a; // never negative, so the sign of r can be or-ed in
    const V x = twoPi * reinterpret_cast<V>(reinterpret_cast<M>(folded) | (reinterpret_cast<M>(r) & signBit));
    return sineSeries(x);
}

inline double sineOfRadians(double radians) noexcept
{
    return sineOfCycles(radians * (1.0 / twoPi));
}

// Taylor series of e^z to z^7 in pairs of terms: for |z| <= ln 2 / 2 the first dropped term is below 6e-9.
template <typename T>
[[gnu::always_inline]] inline T expSeries(T z) noexcept
{
    const T z2 = z * z;
    const T z4 = z2 * z2;
    return ((1.0 + z) + z2 * (1.0 / 2.0 + z * (1.0 / 6.0)))
           + z4 * ((1.0 / 24.0 + z * (1.0 / 120.0)) + z2 * (1.0 / 720.0 + z * (1.0 / 5040.0)));
}

// tanh(x) within 1e-7 for every x; NaN stays NaN.
inline double fastTanh(double x) noexcept
{
    const double a = std::abs(x);
    if (!(a < 9.5))
        return a >= 9.5 ? std::copysign(1.0, x) : x; // 1 - tanh(9.5) is below 1.2e-8
    // tanh a = 1 - 2 / (e^(2a) + 1), with e^(2a) = 2^n · e^(f · ln 2) and |f| <= 0.5.
    const double y = a * 2.8853900817779268; // 2a · log2(e)
    const double n = nearestInteger(y);
    const double z = (y - n) * 0.6931471805599453;
    const double p = expSeries(z);
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return std::copysign(1.0 - 2.0 / (p * scale + 1.0), x);
}

// fastTanh in every lane, with the same operations and so the same bits: the stereo stages pair their
// channels. The power of two comes from the rounding sum's low bits, as SSE2 has no double-to-int64.
template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline V fastTanh(V x) noexcept
{
    constexpr double shifter = 6755399441055744.0;
    const M signBit = M {} + INT64_MIN;
    const M sign = reinterpret_cast<M>(x) & signBit;
    const V a = reinterpret_cast<V>(reinterpret_cast<M>(x) & ~signBit);
    if (anyLane(~(a < 9.5)))
    {
        V out {};
        for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i)
            out[i] = fastTanh(x[i]);
        return out;
    }
    const V y = a * 2.8853900817779268;
    const V rounded = y + shifter;
    const V n = rounded - shifter;
    const V p = expSeries((y - n) * 0.6931471805599453);
    const V shifterLanes = V {} + shifter;
    const M bits = (reinterpret_cast<M>(rounded) - reinterpret_cast<M>(shifterLanes) + 1023) << 52;
    const V t = 1.0 - 2.0 / (p * reinterpret_cast<V>(bits) + 1.0); // never negative
    return reinterpret_cast<V>(reinterpret_cast<M>(t) | sign);
}

// tan(x) for the phaser's all-pass coefficients: sin / cos from their Taylor series (to x^11 and x^12, the
// first dropped terms below 3e-14 on |x| <= 0.5), the library call outside that range or for NaN.
inline double tanOfSmall(double x) noexcept
{
    if (!(std::abs(x) <= 0.5))
        return std::tan(x);
    const double x2 = x * x;
    const double s = x
                     * (1.0
                        + x2
                              * (-1.0 / 6.0
                                 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0 + x2 * (-1.0 / 39916800.0))))));
    const double c = 1.0
                     + x2
                           * (-1.0 / 2.0
                              + x2
                                    * (1.0 / 24.0
                                       + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0 + x2 * (-1.0 / 3628800.0 + x2 * (1.0 / 479001600.0))))));
    return s / c;
}

// 2^(j/32) for j = 0 .. 31, rounded, and the relative rounding error of each.
constexpr double exp2Steps[32] = {
    1.0, 1.0218971486541166, 1.0442737824274138, 1.0671404006768237, 1.0905077326652577, 1.1143867425958924,
    1.1387886347566916, 1.1637248587775775, 1.189207115002721, 1.215247359980469, 1.241857812073484,
    1.2690509571917332, 1.2968395546510096, 1.3252366431597413, 1.3542555469368927, 1.383909881963832,
    1.4142135623730951, 1.4451808069770467, 1.4768261459394993, 1.5091644275934228, 1.5422108254079407,
    1.5759808451078865, 1.6104903319492543, 1.645755478153965, 1.681792830507429, 1.718619298122478,
    1.7562521603732995, 1.7947090750031072, 1.8340080864093424, 1.8741676341103, 1.9152065613971474,
    1.9571441241754002
};
constexpr double exp2StepErrors[32] = {
    0.0, 4.9997448722726326e-17, 8.189317638195515e-17, -7.402825309426177e-17, -2.7939114859515733e-17,
    9.341710609905046e-17, 7.826573258636076e-17, 3.2904726646008416e-17, 3.3484623336251524e-17,
    -6.346552106729483e-17, 3.750854201303127e-17, 2.1023049675215714e-18, 1.9572585293112036e-17,
    -2.1571477251208752e-17, 5.68648095791174e-17, -4.8923067513522756e-17, -6.835808657661922e-17,
    -2.092304381843353e-17, -2.3591094770850053e-17, -6.735219232374683e-17, 5.1548301170786783e-17,
    -6.432131775424189e-18, 1.5341410053603723e-17, -6.152602891550265e-17, 4.875160526227062e-17,
    -1.0772487078934056e-17, 1.685487290628973e-17, 1.01562190116415e-17, 1.790126907604513e-17,
    -3.266924100901318e-17, -5.545065618639427e-17, 4.5784915277060095e-17
};

// 2^x within about an ulp of the library's for |x| <= 1000, the library call beyond that and for NaN or
// infinities. For the filters' cutoff, where a libm call per voice and update is a visible share of the block.
// 2^x = 2^n · 2^(j/32) · e^(r ln 2 / 32) with k = 32n + j the nearest integer to 32x and |r| <= 1/2.
inline double fastExp2(double x) noexcept
{
    if (!(std::abs(x) <= 1000.0))
        return std::exp2(x);
    constexpr double shifter = 6755399441055744.0;
    const double scaled = 32.0 * x; // exact
    const double rounded = scaled + shifter;
    const double r = scaled - (rounded - shifter); // exact
    uint64_t roundedBits;
    std::memcpy(&roundedBits, &rounded, sizeof roundedBits);
    const int64_t k = static_cast<int64_t>(roundedBits) - int64_t { 0x4338000000000000 };
    const int64_t j = k & 31;
    const uint64_t bits = static_cast<uint64_t>((k >> 5) + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    const double step = exp2Steps[j] * power; // exact
    // The step's rounding error, then the Taylor series of e^(r ln 2 / 32) - 1 to r^6 (the first dropped
    // term below 4e-18), in pairs of terms: all of it below 0.011, so only the last addition rounds in full.
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double low = (exp2StepErrors[j] + r * 0.02166084939249829)
                       + r2 * (0.0002345961982022468 + r * 1.693850972437182e-06);
    const double high = (9.172562701824643e-09 + r * 3.973709984549416e-11) + r2 * 1.4345655584131934e-13;
    const double tail = low + r4 * high;
    return step + step * tail;
}

// tan y - y for 0 <= y <= π/4 as y³ P(y²) / Q(y²): the [4/4] Padé approximant of tan(y)/y in y², within
// 1e-18 relative on that range. At most a fifth of tan y, so its roundings count for little beside the
// addition of y.
template <typename T>
[[gnu::always_inline]] inline T tanTail(T y) noexcept
{
    const T z = y * y;
    const T z2 = z * z;
    const T p = (0.3333333333333333 + z * -0.023529411764705882)
                + z2 * (0.00037348272642390287 + z * -1.2768640219620611e-06);
    const T q = (1.0 + z * -0.47058823529411764)
                + z2 * ((0.027450980392156862 + z * -0.00040221216691804925) + z2 * 1.3058836588248353e-06);
    return y * z * p / q;
}

// tan x for the filters' π fc / sr (0 < x <= 0.4π) within two ulps of the library's, the library call
// outside 0 < x <= 1.26 and for NaN. (glibc's tan also saves and restores the rounding mode on every call.)
inline double fastTan(double x) noexcept
{
    if (!(x > 0.0 && x <= 1.26))
        return std::tan(x);
    if (x <= 0.7853981633974483)
        return x + tanTail(x);
    // tan x = 1 / tan(y + lo), y + lo = π/2 - x: y is exact (Sterbenz), and lo, π/2's low part, goes in by
    // tan' = 1 + tan², with tan² to its second term (good to a tenth of an ulp).
    const double y = 1.5707963267948966 - x;
    const double z = y * y;
    const double lo = 6.123233995736766e-17 * (1.0 + z * (1.0 + z * (2.0 / 3.0)));
    return 1.0 / (y + (tanTail(y) + lo));
}

// fastExp2 in four lanes, with the same operations in each lane; a lane outside its range sends the whole
// group to the scalar form.
[[gnu::always_inline]] inline Double4 fastExp2(Double4 x) noexcept
{
    const Mask4 signBit = Mask4 {} + INT64_MIN;
    const Double4 magnitude = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(x) & ~signBit);
    if (anyLane(~(magnitude <= 1000.0)))
    {
        Double4 out {};
        for (int i = 0; i < 4; ++i)
            out[i] = fastExp2(x[i]);
        return out;
    }
    constexpr double shifter = 6755399441055744.0;
    const Double4 scaled = 32.0 * x;
    const Double4 rounded = scaled + shifter;
    const Double4 r = scaled - (rounded - shifter);
    const Mask4 k = reinterpret_cast<Mask4>(rounded) - int64_t { 0x4338000000000000 };
    const Mask4 j = k & 31;
    const Double4 power = reinterpret_cast<Double4>(((k >> 5) + 1023) << 52);
    Double4 stepLanes {}, errorLanes {};
    for (int i = 0; i < 4; ++i)
    {
        stepLanes[i] = exp2Steps[j[i]];
        errorLanes[i] = exp2StepErrors[j[i]];
    }
    const Double4 step = stepLanes * power;
    const Double4 r2 = r * r;
    const Double4 r4 = r2 * r2;
    const Double4 low = (errorLanes + r * 0.02166084939249829) + r2 * (0.0002345961982022468 + r * 1.693850972437182e-06);
    const Double4 high = (9.172562701824643e-09 + r * 3.973709984549416e-11) + r2 * 1.4345655584131934e-13;
    const Double4 tail = low + r4 * high;
    return step + step * tail;
}

// fastTan in four lanes: each lane takes the branch the scalar form takes, by selection.
[[gnu::always_inline]] inline Double4 fastTan(Double4 x) noexcept
{
    if (anyLane(~((x > 0.0) & (x <= 1.26))))
    {
        Double4 out {};
        for (int i = 0; i < 4; ++i)
            out[i] = fastTan(x[i]);
        return out;
    }
    const Mask4 small = x <= 0.7853981633974483;
    const Double4 y = 1.5707963267948966 - x;
    const Double4 t = tanTail(small ? x : y);
    const Double4 z = y * y;
    const Double4 lo = 6.123233995736766e-17 * (1.0 + z * (1.0 + z * (2.0 / 3.0)));
    return small ? x + t : 1.0 / (y + (t + lo));
}

// (2/π) asin(sin(y π/2)) by plain arithmetic: a triangle of period 4 through 0 with peaks ±1 at y = ±1.
// Every step is exact (y - 4n by Sterbenz's lemma, 2 - a for a in 1..2), so only the caller's rounding
// remains. Beyond 2^50, where few periods fit the double, it falls back to the formula itself.
inline double foldTriangle(double y) noexcept
{
    constexpr double pi = 3.141592653589793;
    if (!(std::abs(y) < 1125899906842624.0))
        return 2.0 / pi * std::asin(std::sin(y * pi / 2.0));
    const double u = y - 4.0 * nearestInteger(0.25 * y); // -2 .. 2
    const double a = std::abs(u);
    return std::copysign(a > 1.0 ? 2.0 - a : a, u);
}

// foldTriangle in every lane.
template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline V foldTriangle(V y) noexcept
{
    const M signBit = M {} + INT64_MIN;
    const V magnitude = reinterpret_cast<V>(reinterpret_cast<M>(y) & ~signBit);
    if (anyLane(~(magnitude < 1125899906842624.0)))
    {
        V out {};
        for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i)
            out[i] = foldTriangle(y[i]);
        return out;
    }
    constexpr double shifter = 6755399441055744.0;
    const V q = 0.25 * y;
    const V u = y - 4.0 * ((q + shifter) - shifter);
    const V a = reinterpret_cast<V>(reinterpret_cast<M>(u) & ~signBit);
    const V folded = a > 1.0 ? 2.0 - a : a;
    return reinterpret_cast<V>(reinterpret_cast<M>(folded) | (reinterpret_cast<M>(u) & signBit));
}

} // namespace kv
