// Brent's zeroin: a zero of f on [ax, bx] by bisection, linear (secant) and
// inverse quadratic interpolation.
//
// Input:  ax, bx  the ends of the search interval;
//         f       the function, evaluated at ax, then bx, then once per
//                 iteration;
//         tol     the absolute tolerance;
//         maxit   the most iterations (evaluations after the first two).
// Output: the last approximation b.  Neither convergence nor failure is
//         reported, and the bracket is not checked: with no sign change the
//         iteration still runs and returns a point of the interval.
//
// Algorithm: R. P. Brent, "Algorithms for Minimization without Derivatives"
// (1973), ch. 4, in the formulation of the classic C zeroin.  b is the best
// approximation so far, a the previous one, and c keeps the zero bracketed
// between b and c (when there is a sign change at all).
//
// The results are part of the package's contract bit for bit, so the
// arithmetic below is written in the order the method prescribes and must not
// be rearranged: products and quotients associate left to right as written,
// and the build disables contraction of a*b+c into fused multiply-adds.
// Every comparison is an IEEE comparison; a NaN makes it false, so NaN values
// never trigger an exchange, an interpolation or a bracket update.

#include "quorvel.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace quorvel_internal {

// The double nearest to (2^-62 |b| + h rounded to a 64-bit significand), in
// double arithmetic only, for targets without the x87 format.  Exact for
// h >= 0 and 2^-62 |b| not subnormal; declared here rather than in a header
// because only the unit tests call it directly.
double tolerance_term_emulated(double b, double h)
{
    const double x = 0x1p-62 * std::fabs(b);
    // Error-free sum: s + err == x + h exactly, s the double nearest.
    const double s = x + h;
    const double bv = s - x;
    const double err = (x - (s - bv)) + (h - bv);
    if (err == 0.0)
        return s;

    // Spacing of doubles next to s on err's side, and of 64-bit significands
    // there (11 more bits).  Rounding err to that grid, ties to even, is the
    // 64-bit rounding of the sum: the parity of the multiple is the parity of
    // the 64-bit significand, because s is a multiple of the coarser spacing.
    const double toward = std::nextafter(s, err > 0.0 ? INFINITY : -INFINITY);
    const double gap = std::fabs(toward - s);
    const double g = gap * 0x1p-11;
    const double r = std::nearbyint(err / g) * g;

    // |r| <= gap / 2.  Only an exact midpoint can round away from s, and
    // then to the neighbour with the even 53-bit significand.
    if (std::fabs(r) < gap * 0.5)
        return s;
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return (bits & 1u) ? toward : s;
}

}  // namespace quorvel_internal

namespace {

// The tolerance term 2^-62 |b| + h, with the sum rounded first to a 64-bit
// significand and then to double.  2^-62 is twice the epsilon of the x87
// extended format; the term is therefore defined by that format, and on
// targets whose long double is something else (a plain double, IEEE quad)
// the rounding is emulated exactly.
double tolerance_term(double b, double h)
{
#if LDBL_MANT_DIG == 64
    // The product is exact (a power of two scaling in a wide exponent range);
    // the sum is rounded once to 64 bits, then once to double.
    const long double scaled = 0x1p-62L * std::fabs(static_cast<long double>(b));
    return static_cast<double>(scaled + static_cast<long double>(h));
#else
    return quorvel_internal::tolerance_term_emulated(b, h);
#endif
}

}  // namespace

double my_zeroin(double ax, double bx, std::function<double(double)> f,
                 double tol, long maxit)
{
    if (!f)
        throw std::bad_function_call();

    // Both ends are evaluated, in this order, even when no iteration follows.
    double fa = f(ax);
    double fb = f(bx);
    if (maxit <= 0)
        return bx;

    double a = ax, b = bx, c = a, fc = fa;
    long i = 1;
    const double h = tol * 0.5;

    for (;;) {
        const double prev_step = b - a;

        // Keep b the end with the smaller |f|: b and c swap, a follows b.
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;  b = c;  c = a;
            fa = fb;  fb = fc;  fc = fa;
        }

        const double tol_act = tolerance_term(b, h);
        double new_step = (c - b) * 0.5;

        if (std::fabs(new_step) <= tol_act || fb == 0.0)
            return b;

        // Interpolate only if the previous step was large enough and went in
        // the right direction (|f| decreased).
        if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
            double p, q;
            const double cb = c - b;
            if (a == c) {
                // Two distinct points: secant step.
                const double t1 = fb / fa;
                p = cb * t1;
                q = 1.0 - t1;
            } else {
                // Three points: inverse quadratic interpolation.
                q = fa / fc;
                const double t1 = fb / fc;
                const double t2 = fb / fa;
                p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
                q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
            }
            // The step is p/q with p >= 0.
            if (p > 0.0)
                q = -q;
            else
                p = -p;

            // Accept the interpolated point only if it stays well inside the
            // bracket and shrinks faster than the step before last.
            if (p < (0.75 * cb * q - std::fabs(tol_act * q) * 0.5) &&
                p < std::fabs(prev_step * q * 0.5))
                new_step = p / q;
        }

        // Never step by less than the tolerance; a zero step goes down.
        if (std::fabs(new_step) < tol_act)
            new_step = (new_step > 0.0) ? tol_act : -tol_act;

        a = b;  fa = fb;
        b += new_step;
        fb = f(b);

        // Re-establish the bracket [b, c] when b crossed to c's side.
        if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
            c = a;  fc = fa;
        }

        if (++i > maxit)
            return b;
    }
}
