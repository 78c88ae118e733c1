#pragma once

// Sine, tangent and hyperbolic tangent for the per-sample paths, where a libm call per oscillator or stage
// costs more than the rest of the voice. Each stays within 1e-7 of the library function (proved by a test).
// The control update's 2^x and tangent are closer still: an ulp or two, so that its float coefficients
// come out as the library's would give them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv
{

constexpr double twoPi = 6.283185307179586;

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

// Lanes of doubles: two for the paired stereo and oscillator stages, four for a voice's run of samples.
// Comparisons give masks of the same width; every lane computes exactly what the scalar form computes.
using Double2 = double __attribute__((vector_size(16)));
using Mask2 = int64_t __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using Mask4 = int64_t __attribute__((vector_size(32)));

// A lone double's comparison is its one lane.
[[gnu::always_inline]] inline bool anyLane(bool m) noexcept { return m; }
[[gnu::always_inline]] inline bool allLanes(bool m) noexcept { return m; }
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

// Four floats widened to doubles, exactly. Written lane by lane: GCC lowers __builtin_convertvector from
// Float4 to Double4 in two halves and an insert, where this form is one AVX conversion.
[[gnu::always_inline]] inline Double4 widened(Float4 x) noexcept
{
    return Double4 { static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                     static_cast<double>(x[3]) };
}

[[gnu::always_inline]] inline Double4 load4(const float* p) noexcept
{
    return widened(loadFloats(p));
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
    return widened(__builtin_convertvector(x, Float4));
}

template <typename V> struct LaneMask;
template <> struct LaneMask<Double2> { using type = Mask2; };
template <> struct LaneMask<Double4> { using type = Mask4; };
template <> struct LaneMask<double> { using type = int64_t; };
template <typename V> using MaskOf = typename LaneMask<V>::type;

// The kernels below are each written once over V, a double or a register of them: the scalar form is an
// instance of the same body, so every lane computes exactly what the scalar form computes. What differs
// between the two is only in these helpers.

// The bits of a double as an integer, and back; lane by lane for registers.
[[gnu::always_inline]] inline int64_t bitsOf(double x) noexcept
{
    int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline M bitsOf(V x) noexcept
{
    return reinterpret_cast<M>(x);
}

[[gnu::always_inline]] inline double fromBits(int64_t bits) noexcept
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

[[gnu::always_inline]] inline Double2 fromBits(Mask2 bits) noexcept { return reinterpret_cast<Double2>(bits); }
[[gnu::always_inline]] inline Double4 fromBits(Mask4 bits) noexcept { return reinterpret_cast<Double4>(bits); }

// Adding and removing 1.5 · 2^52 rounds to the nearest integer (for |x| < 2^51) without a libm call; the
// sum's low bits hold that integer.
constexpr double roundingShifter = 6755399441055744.0;

template <typename V>
[[gnu::always_inline]] inline V nearestInteger(V x) noexcept
{
    return (x + roundingShifter) - roundingShifter;
}

// n from n + 1.5 · 2^52 (for |n| < 2^51), from its bits: SSE2 has no double-to-int64 conversion.
template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline M shiftedInteger(V rounded) noexcept
{
    return bitsOf(rounded) - bitsOf(roundingShifter);
}

// 2^n for a whole n, |n| < 1023, given also as n + 1.5 · 2^52: a double converts to an integer directly;
// lanes take it from the sum's bits.
[[gnu::always_inline]] inline double powerOfTwo(double n, double) noexcept
{
    return fromBits((static_cast<int64_t>(n) + 1023) << 52);
}

template <typename V>
[[gnu::always_inline]] inline V powerOfTwo(V, V rounded) noexcept
{
    return fromBits((shiftedInteger(rounded) + 1023) << 52);
}

[[gnu::always_inline]] inline double magnitude(double x) noexcept { return std::abs(x); }

template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline V magnitude(V x) noexcept
{
    return reinterpret_cast<V>(reinterpret_cast<M>(x) & ~(M {} + INT64_MIN));
}

// A non-negative value with the sign of another.
[[gnu::always_inline]] inline double withSignOf(double nonNegative, double sign) noexcept
{
    return std::copysign(nonNegative, sign);
}

template <typename V, typename M = MaskOf<V>>
[[gnu::always_inline]] inline V withSignOf(V nonNegative, V sign) noexcept
{
    return reinterpret_cast<V>(reinterpret_cast<M>(nonNegative) | (reinterpret_cast<M>(sign) & (M {} + INT64_MIN)));
}

// Whether any lane fails a condition: the kernels leave their fast range through it.
[[gnu::always_inline]] inline bool anyFails(bool condition) noexcept { return !condition; }
[[gnu::always_inline]] inline bool anyFails(Mask2 condition) noexcept { return anyLane(~condition); }
[[gnu::always_inline]] inline bool anyFails(Mask4 condition) noexcept { return anyLane(~condition); }

template <typename V>
constexpr bool isLanes = !std::is_same_v<V, double>;

// f of each lane: a register with a lane outside a kernel's range takes the scalar form lane by lane.
template <typename V, typename F>
[[gnu::always_inline]] inline V eachLane(V x, F f) noexcept
{
    V out {};
    for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i)
        out[i] = f(x[i]);
    return out;
}

// table[j] in each lane.
[[gnu::always_inline]] inline double lookUp(const double* table, int64_t j) noexcept { return table[j]; }

template <typename V, typename M>
[[gnu::always_inline]] inline V lookUpLanes(const double* table, M j) noexcept
{
    V out {};
    for (unsigned i = 0; i < sizeof(M) / sizeof(int64_t); ++i)
        out[i] = table[j[i]];
    return out;
}

[[gnu::always_inline]] inline Double2 lookUp(const double* table, Mask2 j) noexcept { return lookUpLanes<Double2>(table, j); }
[[gnu::always_inline]] inline Double4 lookUp(const double* table, Mask4 j) noexcept { return lookUpLanes<Double4>(table, j); }

// sin(2π · cycles) for |cycles| < 2^51, within 6e-8.
template <typename V>
[[gnu::always_inline]] inline V sineOfCyclesBody(V cycles) noexcept
{
    const V r = cycles - nearestInteger(cycles); // -0.5 .. 0.5
    // Fold onto -0.25 .. 0.25 by sin(π - x) = sin(x), without branches: phases of many oscillators
    // cross the fold points at unrelated times.
    const V a = magnitude(r);
    const V b = 0.5 - a;
    const V folded = b < a ? b : a; // never negative
    return sineSeries(twoPi * withSignOf(folded, r));
}

inline double sineOfCycles(double cycles) noexcept { return sineOfCyclesBody(cycles); }
[[gnu::always_inline]] inline Double2 sineOfCycles(Double2 cycles) noexcept { return sineOfCyclesBody(cycles); }

[[gnu::always_inline]] inline Double4 sineOfCycles(Double4 cycles) noexcept { return sineOfCyclesBody(cycles); }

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

// tanh(x) within 1e-7 for every x; NaN stays NaN. The stereo stages pair their channels.
double fastTanh(double x) noexcept; // a register with a lane outside the range takes it lane by lane
template <typename V>
[[gnu::always_inline]] inline V tanhBody(V x) noexcept
{
    const V a = magnitude(x);
    if (anyFails(a < 9.5))
    {
        if constexpr (isLanes<V>)
            return eachLane(x, [](double lane) { return fastTanh(lane); });
        else
            return a >= 9.5 ? std::copysign(1.0, x) : x; // 1 - tanh(9.5) is below 1.2e-8
    }
    // tanh a = 1 - 2 / (e^(2a) + 1), with e^(2a) = 2^n · e^(f · ln 2) and |f| <= 0.5.
    const V y = a * 2.8853900817779268; // 2a · log2(e)
    const V rounded = y + roundingShifter;
    const V n = rounded - roundingShifter;
    const V p = expSeries((y - n) * 0.6931471805599453);
    const V scale = powerOfTwo(n, rounded);
    return withSignOf(1.0 - 2.0 / (p * scale + 1.0), x); // never negative before the sign
}

inline double fastTanh(double x) noexcept { return tanhBody(x); }
[[gnu::always_inline]] inline Double2 fastTanh(Double2 x) noexcept { return tanhBody(x); }
// fastTanh in every lane, with the same operations and so the same bits: the stereo stages pair their

[[gnu::always_inline]] inline Double4 fastTanh(Double4 x) noexcept { return tanhBody(x); }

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
// infinities. For the filters' cutoff, where a libm call per voice and update is a visible share of the block;
// four voices whose updates fall due together take it in lanes.
// 2^x = 2^n · 2^(j/32) · e^(r ln 2 / 32) with k = 32n + j the nearest integer to 32x and |r| <= 1/2.
double fastExp2(double x) noexcept; // a register with a lane outside the range takes it lane by lane
template <typename V>
[[gnu::always_inline]] inline V exp2Body(V x) noexcept
{
    if (anyFails(magnitude(x) <= 1000.0))
    {
        if constexpr (isLanes<V>)
            return eachLane(x, [](double lane) { return fastExp2(lane); });
        else
            return std::exp2(x);
    }
    const V scaled = 32.0 * x; // exact
    const V rounded = scaled + roundingShifter;
    const V r = scaled - (rounded - roundingShifter); // exact
    const auto k = shiftedInteger(rounded);
    const auto j = k & 31;
    const V power = fromBits(((k >> 5) + 1023) << 52);
    const V step = lookUp(exp2Steps, j) * power; // exact
    // The step's rounding error, then the Taylor series of e^(r ln 2 / 32) - 1 to r^6 (the first dropped
    // term below 4e-18), in pairs of terms: all of it below 0.011, so only the last addition rounds in full.
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V low = (lookUp(exp2StepErrors, j) + r * 0.02166084939249829)
                  + r2 * (0.0002345961982022468 + r * 1.693850972437182e-06);
    const V high = (9.172562701824643e-09 + r * 3.973709984549416e-11) + r2 * 1.4345655584131934e-13;
    const V tail = low + r4 * high;
    return step + step * tail;
}

inline double fastExp2(double x) noexcept { return exp2Body(x); }
[[gnu::always_inline]] inline Double2 fastExp2(Double2 x) noexcept { return exp2Body(x); }
[[gnu::always_inline]] inline Double4 fastExp2(Double4 x) noexcept { return exp2Body(x); }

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
// Below π/4 it is x + tanTail(x); above, tan x = 1 / tan(y + lo) with y + lo = π/2 - x: y is exact
// (Sterbenz), and lo, π/2's low part, goes in by tan' = 1 + tan², with tan² to its second term (good to a
// tenth of an ulp). Each lane takes its side by selection.
double fastTan(double x) noexcept; // a register with a lane outside the range takes it lane by lane
template <typename V>
[[gnu::always_inline]] inline V tanBody(V x) noexcept
{
    if (anyFails((x > 0.0) & (x <= 1.26)))
    {
        if constexpr (isLanes<V>)
            return eachLane(x, [](double lane) { return fastTan(lane); });
        else
            return std::tan(x);
    }
    const auto small = x <= 0.7853981633974483;
    const V y = 1.5707963267948966 - x;
    const V t = tanTail(small ? x : y);
    const V z = y * y;
    const V lo = 6.123233995736766e-17 * (1.0 + z * (1.0 + z * (2.0 / 3.0)));
    return small ? x + t : 1.0 / (y + (t + lo));
}

inline double fastTan(double x) noexcept { return tanBody(x); }
[[gnu::always_inline]] inline Double2 fastTan(Double2 x) noexcept { return tanBody(x); }
[[gnu::always_inline]] inline Double4 fastTan(Double4 x) noexcept { return tanBody(x); }

// (2/π) asin(sin(y π/2)) by plain arithmetic: a triangle of period 4 through 0 with peaks ±1 at y = ±1.
// Every step is exact (y - 4n by Sterbenz's lemma, 2 - a for a in 1..2), so only the caller's rounding
// remains. Beyond 2^50, where few periods fit the double, it falls back to the formula itself.
double foldTriangle(double y) noexcept; // a register with a lane outside the range takes it lane by lane
template <typename V>
[[gnu::always_inline]] inline V foldBody(V y) noexcept
{
    if (anyFails(magnitude(y) < 1125899906842624.0))
    {
        if constexpr (isLanes<V>)
        {
            return eachLane(y, [](double lane) { return foldTriangle(lane); });
        }
        else
        {
            constexpr double halfTurn = 3.141592653589793;
            return 2.0 / halfTurn * std::asin(std::sin(y * halfTurn / 2.0));
        }
    }
    const V u = y - 4.0 * nearestInteger(0.25 * y); // -2 .. 2
    const V a = magnitude(u);
    return withSignOf(a > 1.0 ? 2.0 - a : a, u);
}

inline double foldTriangle(double y) noexcept { return foldBody(y); }
[[gnu::always_inline]] inline Double2 foldTriangle(Double2 y) noexcept { return foldBody(y); }
[[gnu::always_inline]] inline Double4 foldTriangle(Double4 y) noexcept { return foldBody(y); }

} // namespace kv
