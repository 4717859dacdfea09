// The maximum-likelihood fit of attachment by degree and a clock
// (ageing_pass.h): alpha and the clock's bins' values g_b together.
//
// The log-likelihood is concave in (alpha, theta = ln g), so Newton's
// method with a backtracking line search (Armijo's condition, steps halved)
// converges from any start where the information is positive definite.  A
// step is at most 5 in every coordinate, so that the weights e^(alpha l)
// stay finite on the way.  It starts from alpha_start and each bin's events
// over its exposure at g = 1, and stops when the next step would be within
// tol (1 + |x|) in every coordinate.
//
// Default bins: `bins` of them, with starts spaced evenly in the logarithm
// of the clock between the smallest reading above 0 and the largest at the
// events; a bin with fewer than kLeastSharedEvents events at steps where
// another bin holds candidates is merged with the one below it (the first
// with the one above).  Without such events its value is 0 (no events) or
// not identified: events only at steps where every candidate sits in the
// bin (the first steps, all nodes young) say nothing of it against the
// others, and the likelihood grows without end as it falls.  Bins given
// are kept as given, and a bin without any such event is an error.
#ifndef QUORVELNET_AGEING_FIT_H
#define QUORVELNET_AGEING_FIT_H

#include <functional>
#include <string>
#include <vector>

#include "ageing_pass.h"

namespace quorvelnet {

struct ageing_fit_result {
    double alpha = 0.0;
    std::vector<double> beta;    // the bins' free ln g (B - 1), or the power law's exponent
    std::vector<double> theta;   // B - 1: ln g of bins 1 ... B - 1
    std::vector<double> breaks;  // B - 1 bin starts
    std::vector<double> middles; // the power law's B representative clock readings
    std::vector<double> score;        // in (alpha, beta)
    std::vector<double> information;  // in (alpha, beta), column-major
    ageing_terms at;             // the pass at the estimate, with information
    int iterations = 0;
    bool converged = false;
    // Whether a problem returned is the data's (a pass refused the node
    // fields) rather than the bins' or the fit's.
    bool data_fault = false;
};

// The most bins a fit takes.
constexpr int kMaxAgeBins = 64;
// The fewest events at shared steps a default bin holds.
constexpr double kLeastSharedEvents = 10.0;

// Default bins (bins >= 1, breaks empty) or the breaks given.  With
// `power`, g is the power law of the clock, g_b = (c_b / c_0)^-beta, c_b
// the geometric middle of bin b's readings: the free bins' values tied to
// one exponent (ln g = X beta), the limit of a roughness penalty on ln g
// against ln c, so that no ageing is beta = 0, a test on one degree of
// freedom.  Returns "" or what is wrong, in words for the user.
std::string fit_ageing(const ageing_view &v, const std::vector<double> &breaks, int bins,
                       bool power, double alpha_start, int max_iter, double tol,
                       ageing_fit_result &out, const std::function<void()> &poll);

// The held-out comparison: alpha and g (on the bins given, a full fit's)
// fitted on the first fit_steps steps, and alpha alone on the same steps,
// both from alpha_start; heldout[0] and [1] the log-likelihoods of the
// remaining steps under each, NaN with a problem (a bin without events at
// shared steps within the first steps, say).  Four fits and passes in one
// call, about twice a full fit's time.
std::string heldout_ageing(const ageing_view &v, const std::vector<double> &breaks,
                           bool power, double alpha_start, std::int64_t fit_steps, int max_iter,
                           double tol, double *heldout, const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
