// The maximum-likelihood fit of attachment by degree and a clock
// (ageing_pass.h): alpha and the clock's bins' values g_b together.
//
// The log-likelihood is concave in (alpha, theta = ln g), so Newton's
// method with a backtracking line search (Armijo's condition, steps halved)
// converges from any start where the information is positive definite.  A
// step is at most 5 in every coordinate, so that the weights e^(alpha l)
// stay finite on the way.  The iteration stops when the step is within
// tol (1 + |x|) in every coordinate.
//
// Default bins: `bins` of them, with starts spaced evenly in the logarithm
// of the clock between the smallest reading above 0 and the largest at the
// events; a bin without events is merged with the one below it (the first
// with the one above), as its value would be 0.  Bins given are kept as
// given, and a bin without events is an error.
#ifndef QUORVELNET_AGEING_FIT_H
#define QUORVELNET_AGEING_FIT_H

#include <functional>
#include <string>
#include <vector>

#include "ageing_pass.h"

namespace quorvelnet {

struct ageing_fit_result {
    double alpha = 0.0;
    std::vector<double> theta;   // B - 1: ln g of bins 1 ... B - 1
    std::vector<double> breaks;  // B - 1 bin starts
    ageing_terms at;             // the pass at the estimate, with information
    int iterations = 0;
    bool converged = false;
    // Whether a problem returned is the data's (a pass refused the node
    // fields) rather than the bins' or the fit's.
    bool data_fault = false;
};

// The most bins a fit takes.
constexpr int kMaxAgeBins = 64;

// Default bins (bins >= 1, breaks empty) or the breaks given.  Returns ""
// or what is wrong, in words for the user.
std::string fit_ageing(const ageing_view &v, const std::vector<double> &breaks, int bins,
                       double alpha_start, int max_iter, double tol, ageing_fit_result &out,
                       const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
