// Error-free transformations and a compensated sum, for the engine's running
// sums.  Everything here relies on IEEE double arithmetic with each operation
// rounded separately (no fused multiply-add: the package is compiled with
// -ffp-contract=off) and without reassociation (no fast-math).
#ifndef QUORVELNET_ACCURATE_SUM_H
#define QUORVELNET_ACCURATE_SUM_H

#include <cmath>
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

// Four of the sums above advanced together, lane k adding x[k]: the same
// operations on every lane, so each lane's result is bit for bit that of a
// compensated_sum given the same terms.  Where the compiler has GCC's vector
// extensions the four lanes run as vector operations and Neumaier's branch
// becomes a select; elsewhere it is the scalar code.
#if defined(__GNUC__)
typedef double lanes2 __attribute__((vector_size(16)));
typedef long long mask2 __attribute__((vector_size(16)));

// Two lanes: the width of SSE2, which every x86-64 processor has.
struct compensated_sum2 {
    lanes2 s = {0, 0};
    lanes2 c = {0, 0};

    void add(lanes2 x)
    {
        const mask2 bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
        const lanes2 t = s + x;
        const mask2 s_larger = reinterpret_cast<lanes2>(reinterpret_cast<mask2>(s) & bits) >=
                               reinterpret_cast<lanes2>(reinterpret_cast<mask2>(x) & bits);
        // Neumaier's correction, (larger - t) + smaller, as a select.
        const lanes2 big = reinterpret_cast<lanes2>((reinterpret_cast<mask2>(s) & s_larger) |
                                                    (reinterpret_cast<mask2>(x) & ~s_larger));
        const lanes2 small = reinterpret_cast<lanes2>((reinterpret_cast<mask2>(x) & s_larger) |
                                                      (reinterpret_cast<mask2>(s) & ~s_larger));
        c += (big - t) + small;
        s = t;
    }
};

struct compensated_sum4 {
    compensated_sum2 lo, hi;  // lanes 0, 1 and 2, 3

    void add(const double *x, double sign)
    {
        lanes2 a, b;
        std::memcpy(&a, x, sizeof a);
        std::memcpy(&b, x + 2, sizeof b);
        const lanes2 g = {sign, sign};
        lo.add(a * g);
        hi.add(b * g);
    }
    void add_exact_products(double n, const double *x)
    {
        double h[4], l[4];
        for (int k = 0; k < 4; ++k) {
            const exact_product p = two_product(n, x[k]);
            h[k] = p.hi;
            l[k] = p.lo;
        }
        add(h, 1.0);
        add(l, 1.0);
    }
    double value(int k) const
    {
        const compensated_sum2 &half = k < 2 ? lo : hi;
        return half.s[k & 1] + half.c[k & 1];
    }
};
#else
struct compensated_sum4 {
    compensated_sum lane[4];

    void add(const double *x, double sign)
    {
        for (int k = 0; k < 4; ++k) lane[k].add(x[k] * sign);
    }
    void add_exact_products(double n, const double *x)
    {
        double hi[4], lo[4];
        for (int k = 0; k < 4; ++k) {
            const exact_product p = two_product(n, x[k]);
            hi[k] = p.hi;
            lo[k] = p.lo;
        }
        add(hi, 1.0);
        add(lo, 1.0);
    }
    double value(int k) const { return lane[k].value(); }
};
#endif

}  // namespace quorvelnet

#endif
