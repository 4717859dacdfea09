// A safeguarded Newton iteration for the root of a decreasing score on
// [lower, upper].
//
// The log-likelihood is concave in alpha (its second derivative is minus the
// information, a weighted variance of ln k), so the score U is decreasing and
// one pass gives both U and U' = -I.  The iteration keeps a bracket
// [lo, hi] that holds the root: a Newton step is taken when it lands strictly
// inside the bracket, which it then shrinks; otherwise the iteration tries
// the end the step points at (once), and else bisects.  When the score keeps
// one sign over the whole interval the maximum lies at or beyond the end the
// score points to, and that end is returned, as a bracketed root finder
// would.
//
// Convergence is at full double precision: a Newton step no longer than
// tol(x) = 4u |x| + u (u = 2^-53) is taken and the iteration stops, as it
// does when the predicted error of the next iterate, c s^2 with the
// curvature c = |I'| / (2 I) estimated from the last two passes, is below
// tol (trusted once the steps are below 1e-6).  The information of the last pass is then carried to the returned
// point to first order, I + I' s, so the variance refers to the estimate
// itself.
#ifndef QUORVELNET_NEWTON_H
#define QUORVELNET_NEWTON_H

#include <cmath>
#include <limits>

namespace quorvelnet {

struct score_and_information {
    double score;
    double information;
};

struct newton_result {
    double alpha;
    double information;
    int passes;
    bool converged;
};

inline double newton_tolerance(double x)
{
    const double u = std::numeric_limits<double>::epsilon() / 2;
    return 4 * u * std::fabs(x) + u;
}

// evaluate(alpha) returns the score and information at alpha and may throw
// (an interrupt); between passes nothing else runs.
template <class Evaluate>
newton_result newton_root(Evaluate &&evaluate, double lower, double upper, double start,
                          int max_passes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double lo = lower, hi = upper;
    bool tried_lower = false, tried_upper = false;
    double x = start;
    double prev_x = nan, prev_info = nan;
    newton_result r{nan, nan, 0, false};

    while (r.passes < max_passes) {
        const score_and_information v = evaluate(x);
        ++r.passes;
        const double U = v.score, I = v.information;
        r.alpha = x;
        r.information = I;
        if (std::isnan(U)) {
            r.alpha = nan;
            r.information = nan;
            return r;
        }
        if (x == upper) tried_upper = true;
        if (x == lower) tried_lower = true;
        if (U == 0) {
            r.converged = true;
            return r;
        }
        if (U > 0) {
            if (x >= upper) {
                r.converged = true;
                return r;
            }
            lo = x;
        } else {
            if (x <= lower) {
                r.converged = true;
                return r;
            }
            hi = x;
        }

        const double step = U / I;
        const double target = x + step;
        double next;
        if (I > 0 && std::isfinite(target) && target > lo && target < hi) {
            // The curvature is trusted only from two passes close to the
            // root, where the steps are already small.
            const bool have_slope = std::isfinite(prev_x) && prev_x != x &&
                                    std::isfinite(prev_info);
            const double slope = have_slope ? (I - prev_info) / (x - prev_x) : 0.0;  // I'
            const double curvature = std::fabs(slope) / (2 * I);
            const double tol = newton_tolerance(target);
            if (std::fabs(step) <= tol ||
                (have_slope && std::fabs(step) <= 1e-6 &&
                 std::fabs(x - prev_x) <= 1e-2 && curvature * step * step <= tol / 4)) {
                r.alpha = target;
                r.information = I + slope * step;
                r.converged = true;
                return r;
            }
            next = target;
        } else if (U > 0 && hi == upper && !tried_upper) {
            next = upper;
        } else if (U < 0 && lo == lower && !tried_lower) {
            next = lower;
        } else {
            next = lo + (hi - lo) / 2;
            if (hi - lo <= newton_tolerance(next)) {
                r.alpha = next;
                r.converged = true;
                return r;
            }
        }
        prev_x = x;
        prev_info = I;
        x = next;
    }
    return r;
}

}  // namespace quorvelnet

#endif
