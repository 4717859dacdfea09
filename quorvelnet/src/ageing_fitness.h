// The fitness model with ageing: at step t node i is chosen with
// probability proportional to
//
//   eta_i k_{c_i(t)}^alpha g_{b_i(t)},
//
// eta_i its fitness, with a Gamma prior of mean 1 and shape s (the clock's
// bins and their values g as in ageing_fit.h).  As the fitness model
// without ageing, the fit maximises the variational bound with each
// fitness Gamma(z_i + s, X_i + s) distributed, X_i = sum_t m_t k^alpha g /
// D_t its exposure; what is maximised over (alpha, beta) and the posterior
// means eta is
//
//   F = l(alpha, theta; eta) - lambda P(theta) + sum_i [z_i ln eta_i
//       + s (ln eta_i - eta_i)],
//
// l the ageing pass's log-likelihood at node weights eta (which leaves out
// sum z ln eta).  F is concave in (alpha, beta) at fixed eta, and the
// update eta_i <- (z_i + s) / (X_i + s), rescaled to mean 1, maximises
// the minorising function of F in eta at fixed (alpha, beta).  A map is
// that update followed by a damped Newton step in (alpha, beta), each
// raising F; SQUAREM (Varadhan and Roland 2008, the S3 step) accelerates
// the map over (alpha, beta, ln eta) together, which steps along the ridge
// where degree, age and fitness trade credit.  A map costs two passes or
// more (the Newton step's with the information and its line search's).
//
// The shape: given, or (NaN) the candidate with the largest bound on the
// marginal likelihood less lambda P, the grid grown by factors of 4 at a
// finite end and refined between the best and its neighbour where the
// bound's derivative in ln s changes sign; Inf is the fit without fitness,
// whose bound is its likelihood.
//
// Variances: alpha's from the curvature of the profile of F in alpha
// (theta and eta refitted at alpha +- h, h a quarter of alpha's error
// without fitness, at most 0.1), allowing for the shape where the bound
// chose it inside its grid; the information of (alpha, beta) at the fitted
// fitness for the rest (conditional on the fitness).  Each fitness's error
// by the delta method on ln eta_i from its own information and the slope
// of ln eta_i along the profile.
#ifndef QUORVELNET_AGEING_FITNESS_H
#define QUORVELNET_AGEING_FITNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ageing_fit.h"
#include "ageing_pass.h"

namespace quorvelnet {

struct ageing_fitness_options {
    double shape = std::numeric_limits<double>::quiet_NaN();  // NaN: chosen
    std::vector<double> shapes;  // the candidates, increasing (Inf for no fitness)
    double lambda = 0.0;         // the penalty on ln g: 0, > 0 or Inf
    double alpha_start = 0.0;
    int max_iter = 500;
    double tol = 1e-10;
    // > 0: the held-out comparison, the chosen shape's fit and the fit
    // without fitness on the steps before it, scored on the rest; with
    // each node's events in those steps (N entries).
    std::int64_t heldout_steps = 0;
    const std::int32_t *heldout_node_events = nullptr;
};

struct ageing_fitness_result {
    ageing_fit_result without;  // on the same bins, every eta 1
    double shape = 0.0;
    double alpha = 0.0;
    std::vector<double> beta, theta, breaks, middles;
    std::vector<double> fitness, fitness_se;  // N; eta's mean is 1
    double loglik = 0.0;     // l + sum z ln eta: the likelihood at the estimate
    double objective = 0.0;  // F
    double bound = 0.0;      // on the marginal log-likelihood, less lambda P
    double shape_score = 0.0;
    double penalty = 0.0;
    // The penalised information of (alpha, beta) at the fitted fitness,
    // column-major; alpha's variance from the profile.
    std::vector<double> information;
    double alpha_variance = 0.0;
    ageing_terms at;  // the pass at the estimate
    // The shapes tried and their bounds (NaN where a fit did not
    // converge); empty for a given shape.
    std::vector<double> shapes, bounds;
    bool interior = false;  // the shape chosen inside the grid
    // Held-out log-likelihoods with the fitness and without it (NaN when
    // not asked for or where a fit failed).
    double heldout_with = std::numeric_limits<double>::quiet_NaN();
    double heldout_without = std::numeric_limits<double>::quiet_NaN();
    int iterations = 0, passes = 0;
    bool converged = false;
    bool data_fault = false;
};

// Bytes the fit allocates beyond its passes' for N nodes: the points of
// the acceleration (five of ln eta and the exposures), the weights, the
// profile's two fitted fitness vectors, and ln eta of each shape's fit kept
// to start its neighbours (`candidates`: the grid's and those it grows by,
// at most the grid's size and 40 more).
double ageing_fitness_bytes(std::int64_t nodes, std::size_t candidates);

// Default bins (bins >= 1, breaks empty) or the breaks given.  v's
// node_events give z.  Returns "" or what is wrong, in words for the user.
std::string fit_ageing_fitness(const ageing_view &v, const std::vector<double> &breaks, int bins,
                               const ageing_fitness_options &opt, ageing_fitness_result &out,
                               const std::function<void()> &poll);

// The digamma function for x > 0 (recurrence to x >= 6, then the
// asymptotic series to x^-10: within a few ulps).
double digamma(double x);

}  // namespace quorvelnet

#endif
