// The power law with an estimated offset: A(k) = (d + k0)^alpha for
// in-degree d, the joint maximum of the log-likelihood
//
//   l(alpha, k0) = alpha sum_j Z_j ln(d_j + k0)
//                  - sum_t m_t ln sum_j n_tj (d_j + k0)^alpha
//
// over alpha and k0 > 0.  A new k0 is a new vector of class values over the
// same changes, so one preparation of the event statistics serves every
// evaluation.
//
// Because sum_j Z_j = sum_t m_t, l is unchanged when ln k_j is replaced by
// ln k_j - c for any constant c; each pass takes c as the event-weighted
// mean of ln k_j at its k0, so that the weights k_j^alpha e^(-alpha c) stay
// near 1 and the information's difference S2 S0 - S1^2 is formed from
// centred logarithms (it cancels to the spread of ln k, not to ln k
// itself).  The derivatives in k0 are those at fixed c, which are the
// derivatives of l.
//
// One pass forms, for every step, the six sums sum_j n_tj w_j of the
// weights k^a, k^a ln k, k^a ln^2 k, k^(a-1), k^(a-2) and k^(a-1) ln k (a
// = alpha, ln k centred), as compensated running sums from the blocks'
// exact anchors (weighted_totals.h), and from them l, its gradient and its
// Hessian; the steps' terms are summed per block and the blocks added in
// order, so every result is the same at every team size.
#ifndef QUORVELNET_OFFSET_FIT_H
#define QUORVELNET_OFFSET_FIT_H

#include <cstdint>
#include <functional>
#include <vector>

#include "event_stats.h"

namespace quorvelnet {

struct offset_point {
    double loglik = 0.0;
    double d_alpha = 0.0, d_offset = 0.0;                  // the gradient
    double d_alpha2 = 0.0, d_alpha_offset = 0.0, d_offset2 = 0.0;  // the Hessian
};

struct offset_result {
    double alpha = 0.0;
    double offset = 0.0;
    offset_point at;   // l and its derivatives at (alpha, offset)
    int passes = 0;
    bool converged = false;
    // Where the maximum was found: alpha_limit -1 or 1 at the lower or upper
    // limit of alpha, else 0; offset_limit 2 inside, 0 at k0 = 0 (a point of
    // the model where every class has a degree of 1 or more), -1 at the
    // smallest offset searched (k0 -> 0 where a class has degree 0, which is
    // no model), 1 at the largest (k0 -> infinity).
    int alpha_limit = 0;
    int offset_limit = 2;
};

class offset_workspace {
public:
    // degrees: the in-degree of each class (K entries, d_j + k0 > 0 for the
    // offsets tried); class_totals: Z_j.
    offset_workspace(const prepared_events &p, const double *degrees, const double *class_totals);
    static double bytes(std::int64_t classes, int blocks);

    offset_point evaluate(double alpha, double offset);

    // The joint maximum from (alpha, offset) when fix_alpha is false, else
    // the maximum over the offset at the given alpha, by a trust-region
    // Newton method on (alpha, ln(k0 + m)), m the smallest degree: each step
    // maximises the quadratic model within a radius that grows where the
    // model predicts l well and shrinks where it does not, so that it also
    // climbs where l is not concave.  alpha is kept within [-10, 10] and k0
    // from 0 (m > 0) or e^-46 (m = 0) to e^46; a coordinate at a limit whose
    // slope leads outwards stays there.  Converged when an accepted step
    // moves neither coordinate by more than 1e-10 (relative to 1 + |value|)
    // or the model promises no gain beyond the rounding of l; else stops
    // after max_passes evaluations.  poll() runs between passes.
    offset_result maximise(double alpha, double offset, bool fix_alpha, int max_passes,
                           const std::function<void()> &poll = [] {});

private:
    const prepared_events &p_;
    const double *degrees_;
    const double *z_;
    std::vector<double> w_;  // 6 per class
    std::vector<double> block_;  // 6 per block
};

}  // namespace quorvelnet

#endif
