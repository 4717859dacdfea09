// exp(x) by the same IEEE operations on a double or lane by lane on a GCC
// vector of doubles, so that a scalar build, an SSE2 build and an AVX2 build
// give the same bits.  A pass computes k_j^alpha = exp(alpha ln k_j) for
// every class, and the C library's exp, one value at a time, was most of a
// pass's cost outside the walk over the changes.
//
// Method (as in fdlibm): n = round(x / ln 2) by the 1.5 2^52 shift,
// r = (x - n ln2_hi) - n ln2_lo with ln2_hi short enough that n ln2_hi is
// exact, e^r by its Taylor polynomial of degree 13 in Horner form, and
// e^x = e^r 2^n with 2^n built from its exponent bits.
//
// Accuracy, for x in [kExpLow, kExpHigh] (u = 2^-53):
//  - |r| <= ln 2 / 2 + 2^-40, and r carries a relative error below 2u, which
//    moves e^r by less than 0.7u;
//  - the polynomial's truncation is below 0.3466^14 / 14! < 5e-18 relative;
//  - Horner's rounding errors are damped by |r| <= 0.35 at each level, so
//    they add up to below 1.5u (the last addition 1 + r q alone is 0.5u);
//  - the scaling by 2^n is exact, the result being a normal number.
// The relative error is therefore below 2.5u = 2.8e-16; the unit tests check
// it against long double expl.  Outside that range (overflow, results that
// would be subnormal, NaN) the lanes are left to std::exp.
#ifndef QUORVELNET_VECTOR_EXP_H
#define QUORVELNET_VECTOR_EXP_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "accurate_sum.h"  // QUORVELNET_ALWAYS_INLINE

namespace quorvelnet {

constexpr double kExpLow = -708.0;   // e^-708 > 2^-1022: normal
constexpr double kExpHigh = 709.0;   // e^709 < 2^1024
constexpr double kExpShifter = 6755399441055744.0;  // 1.5 2^52
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2Hi = 0.6931471803691238;    // 0x3FE62E42FEE00000
constexpr double kLn2Lo = 1.9082149292705877e-10;  // ln 2 - kLn2Hi

// y = e^x for every lane of D (double, or a GCC vector of doubles) with U
// the unsigned 64-bit integer type of the same shape.  Lanes outside
// [kExpLow, kExpHigh] get no meaningful value.  (Arguments by reference: a
// 32-byte vector passed by value would change the calling convention of
// code built without AVX.)
template <class D, class U>
QUORVELNET_ALWAYS_INLINE void exp_in_range(const D &x, D &y)
{
    const D t = x * kLog2e + kExpShifter;
    const D n = t - kExpShifter;
    const D r = (x - n * kLn2Hi) - n * kLn2Lo;
    D p = r * 1.6059043836821613e-10 + 2.08767569878681e-09;
    p = p * r + 2.505210838544172e-08;
    p = p * r + 2.755731922398589e-07;
    p = p * r + 2.7557319223985893e-06;
    p = p * r + 2.48015873015873e-05;
    p = p * r + 0.0001984126984126984;
    p = p * r + 0.001388888888888889;
    p = p * r + 0.008333333333333333;
    p = p * r + 0.041666666666666664;
    p = p * r + 0.16666666666666666;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // The low bits of t hold n + 2^51 + 2^52 (t's exponent being 52), so
    // bits(t) - bits(shifter) = n, and n + 1023 is the biased exponent of
    // 2^n, in [1, 2046] for x in range.
    U tb, sb;
    const D shifter = D{} + kExpShifter;
    std::memcpy(&tb, &t, sizeof tb);
    std::memcpy(&sb, &shifter, sizeof sb);
    const U e = (tb - sb + 1023) << 52;
    D scale;
    std::memcpy(&scale, &e, sizeof scale);
    y = p * scale;
}

// e^x for any x: exp_in_range where it applies, else std::exp.
inline double exp_one(double x)
{
    if (!(x >= kExpLow && x <= kExpHigh)) return std::exp(x);
    double y;
    exp_in_range<double, std::uint64_t>(x, y);
    return y;
}

// out[i] = exp(a l[i]) for i < n, provided every a l[i] is in
// [kExpLow, kExpHigh], with the bits of exp_one(a * l[i]).  Lanes is a GCC
// vector of doubles (16 bytes for SSE2, 32 for AVX), and Bits the unsigned
// 64-bit vector of the same shape; always inlined, so that it takes the
// instruction set of its caller.
template <class Lanes, class Bits>
QUORVELNET_ALWAYS_INLINE void exp_scaled_in_range(double a, const double *l, double *out,
                                                  std::int64_t n)
{
    constexpr std::int64_t w = sizeof(Lanes) / sizeof(double);
    std::int64_t i = 0;
    for (; i + 2 * w <= n; i += 2 * w) {
        // Two vectors at a time: the polynomial is a chain of dependent
        // operations, and two chains keep the units busy.
        Lanes x0, x1, y0, y1;
        std::memcpy(&x0, l + i, sizeof x0);
        std::memcpy(&x1, l + i + w, sizeof x1);
        x0 = x0 * a;
        x1 = x1 * a;
        exp_in_range<Lanes, Bits>(x0, y0);
        exp_in_range<Lanes, Bits>(x1, y1);
        std::memcpy(out + i, &y0, sizeof y0);
        std::memcpy(out + i + w, &y1, sizeof y1);
    }
    for (; i < n; ++i) exp_in_range<double, std::uint64_t>(a * l[i], out[i]);
}

}  // namespace quorvelnet

#endif
