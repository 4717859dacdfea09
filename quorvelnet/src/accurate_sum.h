// Error-free transformations and a compensated sum, for the engine's running
// sums.  Everything here relies on IEEE double arithmetic with each operation
// rounded separately (no fused multiply-add: the package is compiled with
// -ffp-contract=off) and without reassociation (no fast-math).
#ifndef QUORVELNET_ACCURATE_SUM_H
#define QUORVELNET_ACCURATE_SUM_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvelnet {

// The product a b as hi + lo exactly (Dekker's TwoProduct with Veltkamp's
// split), provided |a|, |b| < 2^996 and the product neither overflows nor
// underflows.
struct exact_product {
    double hi;
    double lo;
};

inline void split(double a, double &hi, double &lo)
{
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

inline exact_product two_product(double a, double b)
{
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double p = a * b;
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

// Neumaier's improved Kahan-Babuska sum.  After adding x_1 ... x_n from
// zero, the value s + c satisfies (Higham, Accuracy and Stability of
// Numerical Algorithms, 2nd ed., section 4.3)
//
//   |value - sum x_i| <= 2u |sum x_i| + 4 n u^2 sum |x_i|,   u = 2^-53,
//
// so the error grows with n only in the second-order term.
struct compensated_sum {
    double s = 0.0;
    double c = 0.0;

    void add(double x)
    {
        const double t = s + x;
        if (std::fabs(s) >= std::fabs(x))
            c += (s - t) + x;
        else
            c += (x - t) + s;
        s = t;
    }
    void add(const compensated_sum &other)
    {
        add(other.s);
        add(other.c);
    }
    void add(const exact_product &p)
    {
        add(p.hi);
        add(p.lo);
    }
    double value() const { return s + c; }
};

// Four running sums advanced together, lane k adding x[k], each by Knuth's
// TwoSum with the rounding errors summed apart (Ogita, Rump and Oishi's
// Sum2, SIAM J. Sci. Comput. 26, 2005): no comparison, so the four lanes
// run as vector operations where the compiler has GCC's vector extensions,
// and as the same scalar operations (the same bits) elsewhere.  After n
// terms the value s + c satisfies
//
//   |value - sum x_i| <= u |sum x_i| + gamma_(n-1)^2 sum |x_i|,
//
// gamma_k = k u / (1 - k u): second order in u, though with n^2 in place
// of the compensated sum's n, so blocks are kept short (kMaxBlockChanges).
// One TwoSum step for a double or a vector of doubles (GCC's vector
// extensions apply the operations lane by lane).
#if defined(__GNUC__)
#define QUORVELNET_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QUORVELNET_ALWAYS_INLINE inline
#endif

template <class T>
QUORVELNET_ALWAYS_INLINE void two_sum_into(T &s, T &c, T x)
{
    const T t = s + x;
    const T z = t - s;
    c += (s - (t - z)) + (x - z);
    s = t;
}

// Dekker's Fast2Sum: when |s| >= |x|, t - s is exact and x - (t - s) is the
// rounding error of s + x, exactly (Muller et al., Handbook of
// Floating-Point Arithmetic, 2nd ed., section 4.3.1).  Three operations
// where TwoSum takes six; the caller keeps |s| >= |x| by starting s from a
// bias (compensated_sum4::start).
template <class T>
QUORVELNET_ALWAYS_INLINE void fast_two_sum_into(T &s, T &c, T x)
{
    const T t = s + x;
    c += x - (t - s);
    s = t;
}

// s + c += x by Fast2Sum (Fast) or TwoSum.
template <bool Fast, class T>
QUORVELNET_ALWAYS_INLINE void sum_into(T &s, T &c, T x)
{
    if (Fast)
        fast_two_sum_into(s, c, x);
    else
        two_sum_into(s, c, x);
}

// Adds n x[k] to lane k of four running sums, each product split exactly
// into two terms (a count of 1 needs no split: most classes held are single
// high in-degrees).  Always inlined, so that it takes the instruction set
// of the walk it serves (event_passes.cpp compiles one for AVX2).
template <class Sum4>
QUORVELNET_ALWAYS_INLINE void add_exact_products(Sum4 &sums, double n, const double *x)
{
    if (n == 1.0) {
        sums.add(x, 1.0);
        return;
    }
    double h[4], l[4];
    for (int k = 0; k < 4; ++k) {
        const exact_product p = two_product(n, x[k]);
        h[k] = p.hi;
        l[k] = p.lo;
    }
    sums.add(h, 1.0);
    sums.add(l, 1.0);
}

#if defined(__GNUC__)
typedef double lanes2 __attribute__((vector_size(16)));

struct compensated_sum4 {
    lanes2 s01 = {0, 0}, s23 = {0, 0};
    lanes2 c01 = {0, 0}, c23 = {0, 0};
    lanes2 m01 = {0, 0}, m23 = {0, 0};  // the bias (see start())

    // Starts lane k from the bias m[k] (a power of two or zero), which
    // values() takes off again: add_difference<true>() needs |s| >= |x|.
    void start(const double *m)
    {
        std::memcpy(&m01, m, sizeof m01);
        std::memcpy(&m23, m + 2, sizeof m23);
        s01 = m01;
        s23 = m23;
    }
    // Adds sign * x[k] to lane k (sign +1 or -1: exact).
    void add(const double *x, double sign)
    {
        lanes2 a, b;
        std::memcpy(&a, x, sizeof a);
        std::memcpy(&b, x + 2, sizeof b);
        const lanes2 g = {sign, sign};
        two_sum_into(s01, c01, a * g);
        two_sum_into(s23, c23, b * g);
    }
    // Adds sign * hi[k] - keep * lo[k] to lane k (sign +-1, keep 0 or 1),
    // a difference the caller knows to be exact: by TwoSum, or by Fast2Sum
    // (Fast) for a caller that knows each |x| to be at most the running sum
    // s (see fast_two_sum_into).
    template <bool Fast>
    void add_difference(const double *hi, const double *lo, double sign, double keep)
    {
        lanes2 a, b, c, d;
        std::memcpy(&a, hi, sizeof a);
        std::memcpy(&b, hi + 2, sizeof b);
        std::memcpy(&c, lo, sizeof c);
        std::memcpy(&d, lo + 2, sizeof d);
        const lanes2 g = {sign, sign}, h = {keep, keep};
        sum_into<Fast>(s01, c01, a * g - c * h);
        sum_into<Fast>(s23, c23, b * g - d * h);
    }
    // out[k] = (s[k] - m[k]) + c[k] for the four lanes.
    void values(double *out) const
    {
        const lanes2 a = (s01 - m01) + c01, b = (s23 - m23) + c23;
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + 2, &b, sizeof b);
    }
};
// The same four sums in one 256-bit vector, for code compiled for AVX (see
// event_passes.cpp): the same operations lane by lane, so the same bits.
#if defined(__x86_64__) && !defined(__clang__)
#define QUORVELNET_HAVE_WIDE_SUM 1
typedef double lanes4 __attribute__((vector_size(32)));

struct compensated_sum4_wide {
    lanes4 s = {0, 0, 0, 0};
    lanes4 c = {0, 0, 0, 0};
    lanes4 m = {0, 0, 0, 0};

    QUORVELNET_ALWAYS_INLINE void start(const double *bias)
    {
        std::memcpy(&m, bias, sizeof m);
        s = m;
    }
    QUORVELNET_ALWAYS_INLINE void add(const double *x, double sign)
    {
        lanes4 v;
        std::memcpy(&v, x, sizeof v);
        const lanes4 g = {sign, sign, sign, sign};
        two_sum_into(s, c, v * g);
    }
    template <bool Fast>
    QUORVELNET_ALWAYS_INLINE void add_difference(const double *hi, const double *lo,
                                                 double sign, double keep)
    {
        lanes4 a, b;
        std::memcpy(&a, hi, sizeof a);
        std::memcpy(&b, lo, sizeof b);
        const lanes4 g = {sign, sign, sign, sign}, h = {keep, keep, keep, keep};
        sum_into<Fast>(s, c, a * g - b * h);
    }
    QUORVELNET_ALWAYS_INLINE void values(double *out) const
    {
        const lanes4 v = (s - m) + c;
        std::memcpy(out, &v, sizeof v);
    }
};
#endif
#else
struct compensated_sum4 {
    double s[4] = {0, 0, 0, 0};
    double c[4] = {0, 0, 0, 0};
    double m[4] = {0, 0, 0, 0};

    void start(const double *bias)
    {
        for (int k = 0; k < 4; ++k) m[k] = s[k] = bias[k];
    }
    void add(const double *x, double sign)
    {
        for (int k = 0; k < 4; ++k) two_sum_into(s[k], c[k], x[k] * sign);
    }
    template <bool Fast>
    void add_difference(const double *hi, const double *lo, double sign, double keep)
    {
        for (int k = 0; k < 4; ++k) sum_into<Fast>(s[k], c[k], hi[k] * sign - lo[k] * keep);
    }
    void values(double *out) const
    {
        for (int k = 0; k < 4; ++k) out[k] = (s[k] - m[k]) + c[k];
    }
};
#endif

// Class walks over fixed units sum a class that spans several units in
// pieces: out[c] becomes the compensated sum, in order, of the pieces
// piece[k] with piece_class[k] == c (k < n; -1 marks an unused slot), the
// pieces of one class being consecutive.  Classes without pieces keep
// their out[c].
inline void add_pieces(const compensated_sum *piece, const std::int32_t *piece_class,
                       std::int64_t n, double *out)
{
    compensated_sum run;
    std::int32_t current = -1;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int32_t c = piece_class[k];
        if (c < 0) continue;
        if (c != current) {
            if (current >= 0) out[current] = run.value();
            run = compensated_sum();
            current = c;
        }
        run.add(piece[k]);
    }
    if (current >= 0) out[current] = run.value();
}

}  // namespace quorvelnet

#endif
