// Error-free transformations and a compensated sum, for the engine's running
// sums.  Everything here relies on IEEE double arithmetic with each operation
// rounded separately (no fused multiply-add: the package is compiled with
// -ffp-contract=off) and without reassociation (no fast-math).
#ifndef QUORVELNET_ACCURATE_SUM_H
#define QUORVELNET_ACCURATE_SUM_H

#include <cmath>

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

}  // namespace quorvelnet

#endif
