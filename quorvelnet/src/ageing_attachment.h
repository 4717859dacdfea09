// Free attachment values and a clock together: at step t node i is chosen
// with probability proportional to A_(c_i(t)) g_(b_i(t)), c_i(t) its class
// and b_i(t) the bin of its clock (ageing_pass.h).  With Z_c the events of
// class c and Z_b those of bin b,
//
//   l(A, theta) = sum_c Z_c ln A_c + sum_b Z_b theta_b - sum_t m_t ln D_t,
//   D_t = sum_i A_(c_i(t)) g_(b_i(t)),  theta = ln g,  theta_0 = 0,
//
// invariant under A -> s A, so A is normalised to 1 at its reference, the
// first class with events.  The fit maximises l - lambda P(ln A) -
// age_lambda P(theta), each penalty the squared second divided differences
// (of ln A against ln k, roughness_penalty.h; of theta against the log of
// the bins' middles, ageing_fit.h), by block ascent, each block increasing
// the objective:
//
//   A given g: one minorise-maximise map, ln D_t minorised by its tangent,
//     which leaves sum_c (Z_c phi_c - E_c e^phi_c) with the exposures
//     E_c = sum_t m_t sum_(i in c at t) g_(b_i(t)) / D_t (the pass with
//     class weights): free, A_c = Z_c / E_c; penalised, one Newton step of
//     the minorant plus the penalty (penalised_step());
//   g given A: one Newton step of the concave l - age_lambda P in theta,
//     from the pass's exact information, with a backtracking line search.
//
// Each cycle costs two passes, one more a halved step: g's block with the
// information at the new A, and the line search's point, whose exposures
// start the next cycle's A step.  It stops when a
// cycle changes no ln A_c and no theta_b by more than tol, or after
// max_iter cycles.  The standard errors are each as if the other values
// were known: of ln A_c from the diagonal of A's information, A_c E_c
// (penalised: the diagonal of (diag(A E) + 2 lambda Q)^-1), of theta from
// g's block of the information (with the penalty's), given A.
#ifndef QUORVELNET_AGEING_ATTACHMENT_H
#define QUORVELNET_AGEING_ATTACHMENT_H

#include <functional>
#include <string>
#include <vector>

#include "ageing_pass.h"

namespace quorvelnet {

struct ageing_attachment_options {
    double lambda = 0.0;      // A's penalty, >= 0 and finite
    double age_lambda = 0.0;  // g's penalty, >= 0 and finite
    int max_iter = 1000;
    double tol = 1e-8;
};

struct ageing_attachment_result {
    std::vector<double> values;    // A (K), 1 at the reference; 0 for free classes without events
    std::vector<double> value_se;  // of ln A (K), NaN at the reference and where not identified
    std::vector<double> exposure;  // E_c at the estimate
    std::vector<double> theta;     // B - 1
    std::vector<double> theta_se;  // B - 1
    std::vector<double> breaks, middles;
    std::vector<double> bin_events;
    int reference = 0;             // from 0
    double loglik = 0.0;           // l at the estimate
    double penalty = 0.0;          // lambda P(ln A) + age_lambda P(theta)
    double change = 0.0;           // the last cycle's largest change
    int iterations = 0;
    bool converged = false;
    bool data_fault = false;       // a problem returned is the data's
};

// Bytes the fit allocates for a view of N nodes and K classes beyond its
// passes' (ageing_pass_bytes() with class weights): its values, exposures
// and penalty's work, about 210 bytes a class.
double ageing_attachment_bytes(const ageing_view &v);

// The fit from `start` (K positive values, the power law k^alpha, say) on
// the default bins (bins, breaks empty) or those given.  class_totals: Z_c;
// log_degrees: ln k_c, strictly increasing (A's penalty's abscissae); the
// view's log_values and class_weights are its own to set.  Returns "" or
// what is wrong, in words for the user.
std::string fit_attachment_ageing(const ageing_view &v, const double *class_totals,
                                  const double *log_degrees, const std::vector<double> &breaks,
                                  int bins, const double *start,
                                  const ageing_attachment_options &opt,
                                  ageing_attachment_result &out,
                                  const std::function<void()> &poll);

// The choice of lambda (A's penalty) by held-out likelihood at a given
// age_lambda: the bins fixed on all the steps, each candidate (`lambdas`,
// from the largest down, each fitted from the one before) fitted on the
// first heldout_steps steps (class_totals_fitted their classes' events) to a
// change of at most max(tol, 1e-7), and scored on the remaining steps.
// Classes outside the range of those with events in the fitted steps are
// scored with the value at its end continued as k^tail_slope (the fitted
// steps say nothing of them, and the penalty's linear extrapolation in ln k
// can rule the score); bins past the last one whose nodes met events in the
// fitted steps are fitted as one with it and scored at its value. The best
// candidate is refitted on all the steps from its values.  heldout: the
// candidates' scores, NaN for a fit that failed or did not converge.
struct ageing_attachment_choice {
    std::vector<double> lambdas, heldout;
    int best = -1;
};

std::string choose_attachment_ageing(const ageing_view &v, const double *class_totals,
                                     const double *class_totals_fitted,
                                     const double *log_degrees,
                                     const std::vector<double> &breaks, int bins,
                                     const double *start, double tail_slope,
                                     std::int64_t heldout_steps,
                                     const std::vector<double> &lambdas,
                                     const ageing_attachment_options &opt,
                                     ageing_attachment_choice &choice,
                                     ageing_attachment_result &out,
                                     const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
