// A safeguarded Newton iteration for the root of a decreasing score on
// [lower, upper].
//
// The log-likelihood is concave in alpha (its second derivative is minus the
// information, a weighted variance of ln k), so the score U is decreasing.
// One pass gives U, U' = -I and U'' = -I' together, and the step is Newton's
// step corrected for the curvature (Halley's form of it),
//
//   s = 2 U I / (2 I^2 + U I'),
//
// which converges cubically; where the correction would turn the step
// round (a denominator not of the sign of 2 I^2) the plain Newton step U / I
// is used.  The iteration keeps a bracket [lo, hi] that holds the root: a
// step is taken when it lands strictly inside the bracket, which it then
// shrinks and the previous step has at least halved |U| (or turned its
// sign); otherwise the iteration tries the end the step points at (once),
// and else bisects.  The halving rule catches a score that is flat over
// most of the bracket and steep near the root (class values spread over
// hundreds of units of ln k, as a tiny offset gives): there the corrected
// steps shrink with the information, and would crawl.  When the score keeps one sign over the whole interval
// the maximum lies at or beyond the end the score points to, and that end is
// returned, as a bracketed root finder would.  On a strongly curved score
// (a network ruled by its hubs, alpha near 1.5) the correction halves the
// passes that plain Newton steps would need.
//
// Convergence is at full double precision: the iteration stops once the
// step is below tol(x) = 4u |x| + u (u = 2^-53), or once the error that
// remains after the step, at most c s^2 with c = |I'| / (2 I) (Newton's
// bound; the corrected step does better), is below tol / 4.  The
// information is then carried to the returned point to first order,
// I + I' s, so that the variance refers to the estimate itself.
#ifndef QUORVELNET_NEWTON_H
#define QUORVELNET_NEWTON_H

#include <cmath>
#include <limits>

namespace quorvelnet {

struct score_and_information {
    double score;
    double information;
    double slope;  // d information / d alpha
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

// evaluate(alpha) returns the score, information and its slope at alpha and
// may throw (an interrupt); between passes nothing else runs.
template <class Evaluate>
newton_result newton_root(Evaluate &&evaluate, double lower, double upper, double start,
                          int max_passes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double lo = lower, hi = upper;
    bool tried_lower = false, tried_upper = false;
    double x = start;
    double previous_U = nan;
    newton_result r{nan, nan, 0, false};

    while (r.passes < max_passes) {
        const score_and_information v = evaluate(x);
        ++r.passes;
        const double U = v.score, I = v.information;
        const double slope = std::isfinite(v.slope) ? v.slope : 0.0;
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

        double step = U / I;
        const double denominator = 2 * I * I + U * slope;
        if (I > 0 && denominator > 0) step = 2 * U * I / denominator;
        const double target = x + step;
        const double tol = newton_tolerance(target);
        // A step below the tolerance ends the iteration even where it does
        // not leave x (the bracket's end is x itself then).
        if (I > 0 && std::isfinite(target) &&
            (std::fabs(step) <= tol ||
             (target > lo && target < hi &&
              std::fabs(slope) / (2 * I) * step * step <= tol / 4))) {
            r.alpha = target;
            r.information = I + slope * step;
            r.converged = true;
            return r;
        }
        // Newton's steps more than halve |U| near the root; a step that
        // did not, without crossing the root, has stalled.
        const bool stalled = std::fabs(U) > std::fabs(previous_U) / 2 &&
                             (U > 0) == (previous_U > 0);
        previous_U = U;
        double next;
        if (I > 0 && std::isfinite(target) && target > lo && target < hi && !stalled) {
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
        x = next;
    }
    return r;
}

}  // namespace quorvelnet

#endif
