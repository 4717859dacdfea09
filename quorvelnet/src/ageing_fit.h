// The maximum-likelihood fit of attachment by degree and a clock
// (ageing_pass.h): alpha and the clock's bins' values g_b together, free,
// penalised or tied to a power law of the clock.
//
// The fit maximises l(alpha, theta) - lambda P(theta), theta = ln g,
// theta_0 = 0, with P the sum of squared second divided differences of
// theta against x_b = ln c_b (roughness_penalty.h), c_b the geometric
// middle of bin b's clock readings (its ends, the first from the smallest
// reading above 0 and the last to the largest at the events).  P is zero
// exactly where ln g is linear in ln c, so lambda = 0 gives the free bins
// and the limit lambda = Inf the power law g_b = (c_b / c_0)^-beta: theta
// = X beta with one column X_b = -ln(c_b / c_0), no ageing at beta = 0, a
// test on one degree of freedom.  Each is concave, so Newton's method with
// a backtracking line search (Armijo's condition, steps halved) converges
// from any start where the information is positive definite.  A step is at
// most 5 in every coordinate, so that the weights e^(alpha l) stay finite
// on the way; the fit stops when the next step would be within
// tol (1 + |x|) in every coordinate.
//
// Default bins: `bins` of them, with starts spaced evenly in the logarithm
// of the clock between the smallest reading above 0 and the largest at the
// events; a bin with fewer than kLeastSharedEvents events at steps where
// another bin holds candidates is merged with the one below it (the first
// with the one above).  Without such events its free value is 0 (no
// events) or not identified: events only at steps where every candidate
// sits in the bin (the first steps, all nodes young) say nothing of it
// against the others, and the likelihood grows without end as it falls.
// Bins given are kept as given, and a free bin without any such event is
// an error; the penalty (lambda > 0) gives every bin after the first a
// finite value (the first, the others' reference, needs such events).
//
// lambda = NaN chooses it by held-out likelihood: the candidates fitted on
// the first heldout_steps steps, scored on the rest, and the best one
// refitted on all the steps.
#ifndef QUORVELNET_AGEING_FIT_H
#define QUORVELNET_AGEING_FIT_H

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ageing_pass.h"

namespace quorvelnet {

struct ageing_fit_options {
    // The penalty's strength: 0 free bins, Inf the power law, NaN chosen.
    double lambda = 0.0;
    double alpha_start = 0.0;
    int max_iter = 100;
    double tol = 1e-10;
    // The held-out split of the choice (and of heldout_ageing): fits read
    // the steps before it, scores the steps from it on.
    std::int64_t heldout_steps = 0;
    // Windows of alpha (the steps where each after the first begins,
    // increasing, within (0, T)): one alpha a window and g shared, fitted
    // from the fit with one alpha on the same bins, whose l the result
    // keeps for the test of one alpha (on W - 1 degrees of freedom).  Empty
    // for one alpha.
    std::vector<std::int64_t> cuts;
};

// The choice of lambda: its candidates, Inf first, then falling by factors
// of 10, then 0; each fitted on the first steps from the one before it.
struct ageing_choice {
    std::vector<double> lambdas;
    std::vector<double> heldout;  // the rest's log-likelihood, NaN for a failed fit
    // alpha alone fitted and scored on the same steps: the comparison with
    // no ageing.
    double without = std::numeric_limits<double>::quiet_NaN();
    int best = -1;                // the candidate refitted on all the steps
    double reference = 0.0;       // the lambda at which the penalty's curvature
                                  // at a bin equals its information (median)
};

struct ageing_fit_result {
    double alpha = 0.0;          // the first window's, with windows
    std::vector<double> alphas;  // one a window of steps (the view's), or alpha
    double lambda = 0.0;         // the penalty used
    std::vector<double> beta;    // the bins' free ln g (B - 1), or the power law's exponent
    std::vector<double> theta;   // B - 1: ln g of bins 1 ... B - 1
    std::vector<double> breaks;  // B - 1 bin starts
    std::vector<double> middles; // B geometric middles c_b of the bins' readings
    std::vector<double> score;        // of the penalised l in (alpha, beta)
    std::vector<double> information;  // of the penalised l in (alpha, beta), column-major
    double penalty = 0.0;        // lambda P at the estimate (0 for lambda = 0 and Inf)
    // The effective number of parameters, trace(F^-1 I) with F the
    // penalised information and I the likelihood's: p for lambda = 0 and
    // Inf, falling towards 2 (alpha and the power law) as lambda grows.
    double edf = 0.0;
    ageing_terms at;             // the pass at the estimate, with information
    ageing_choice choice;        // with lambda chosen
    // With windows: the fit with one alpha on the same bins (without, the
    // fit itself).
    double single_loglik = std::numeric_limits<double>::quiet_NaN();
    double single_penalty = 0.0;
    double single_alpha = std::numeric_limits<double>::quiet_NaN();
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

// Default bins (bins >= 1, breaks empty) or the breaks given, at
// opt.lambda.  Returns "" or what is wrong, in words for the user.
std::string fit_ageing(const ageing_view &v, const std::vector<double> &breaks, int bins,
                       const ageing_fit_options &opt, ageing_fit_result &out,
                       const std::function<void()> &poll);

// The offset estimated: A(k) = (d + k0)^alpha with k0 > 0 free beside alpha
// and g.  x = ln(k0 + m) is searched on [lower, upper] (m the smallest
// degree; at lower with m > 0, k0 = 0) by golden sections to 1e-5, each
// point the profile maximum over (alpha, theta) on the bins fixed at the
// view's own class values; about 35 fits, each of a few Newton steps (from
// the best point so far, else from the bins' census).  degrees: the
// classes' K increasing in-degrees.  At the maximum the information of (alpha, beta, x) is
// completed by central differences in x of the pass's score and l (two
// passes, h = 1e-3): x_hat, its limit (-1 or 1 at an end of the range,
// else 0) and the (p + 1) x (p + 1) information, column-major, x last.
struct ageing_offset_result {
    double x = 0.0, offset = 0.0;
    int limit = 0;
    int profile_fits = 0;
    std::vector<double> information;
};

std::string fit_ageing_offset(const ageing_view &v, const std::vector<double> &breaks, int bins,
                              const ageing_fit_options &opt, const double *degrees, double m,
                              double lower, double upper, ageing_fit_result &out,
                              ageing_offset_result &offset, const std::function<void()> &poll);

// The held-out comparison: alpha and g (on the bins given, a full fit's,
// at opt.lambda, a number) fitted on the first opt.heldout_steps steps,
// and alpha alone on the same steps; heldout[0] and [1] the
// log-likelihoods of the remaining steps under each, NaN with a problem (a
// free bin without events at shared steps within the first steps, say).
// Four fits and passes in one call, about twice a full fit's time.
std::string heldout_ageing(const ageing_view &v, const std::vector<double> &breaks,
                           const ageing_fit_options &opt, double *heldout,
                           const std::function<void()> &poll);

// Its first half: alpha and g fitted on the first opt.heldout_steps steps
// and the log-likelihood of the remaining steps under them, in `score`.
std::string heldout_ageing_score(const ageing_view &v, const std::vector<double> &breaks,
                                 const ageing_fit_options &opt, double &score,
                                 const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
