// Maximum-likelihood estimate of the attachment exponent alpha.
//
// Model: T steps, K classes; class j has value k_j and n_tj members at step
// t; each of the m_t events of step t selects a member of class j with
// probability proportional to k_j^alpha; Z_j events went to class j in all.
// Up to terms free of alpha the log-likelihood is
//
//   l(alpha) = alpha S - sum_t m_t ln D_t(alpha),
//   S = sum_j Z_j ln k_j,  D_t = sum_j n_tj k_j^alpha,
//
// with score S - sum_t N_t / D_t, N_t = sum_j ((m_t n_tj) k_j^alpha) ln k_j,
// and observed information
//
//   I = sum_t ((S2_t S0_t - S1_t S1_t) m_t) / (S0_t S0_t),
//   S0_t = D_t,  S1_t = sum_j (n_tj k_j^alpha) ln k_j,
//   S2_t = sum_j (ln k_j ln k_j) (n_tj k_j^alpha).
//
// The parenthesisation above is the order of the floating-point operations
// and every sum over j runs in ascending j from 0.0: with one thread the
// results are reproducible bit for bit.  Nothing is validated; NaN and
// infinities flow through to the result.
//
// This file is the estimator's R edge: the conversions and shape checks
// before the passes, the root search, and the result list after them.  The
// passes (passes.cpp) are pure C++ over raw pointers and sizes captured here
// on the calling thread.

#include <Rcpp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "passes.h"
#include "quorvel.h"

namespace {

// Below this many matrix elements the non-zero lists are not worth building.
constexpr double kSparseMinElements = 65536;
// Build the non-zero lists when at most this share of the matrix is non-zero.
// A listed entry costs 9 bytes (value and step offset) against 8 for a dense
// one, the list walk does not vectorise, and the lists cost one read of the
// matrix to build; measured with bench/bench.R.
constexpr double kSparseMaxDensity = 0.25;
// Steps sampled to estimate the density before counting exactly.
constexpr int kDensitySample = 64;

bool all_finite(const double *x, R_xlen_t n)
{
    for (R_xlen_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

// The share of non-zeros among kDensitySample evenly spaced steps: a cheap
// estimate, used only to decide whether counting them all may pay.
double sampled_density(const quorvel::pass_input &in)
{
    const int sample = std::min(in.steps, kDensitySample);
    R_xlen_t nonzero = 0;
    for (int s = 0; s < sample; ++s) {
        const R_xlen_t t = static_cast<R_xlen_t>(in.steps) * s / sample;
        for (int j = 0; j < in.classes; ++j)
            nonzero += in.sizes[t + in.rows * j] != 0.0;
    }
    return static_cast<double>(nonzero) / (static_cast<double>(sample) * in.classes);
}

}  // namespace

SEXP estimate_alpha_core(SEXP a1, SEXP a2, SEXP a3, SEXP a4)
{
    // Conversions in argument order, so that the first unconvertible
    // argument is the one reported.  Each object stays protected until return.
    Rcpp::NumericVector class_totals(a1);
    Rcpp::NumericMatrix class_sizes(a2);  // "Not a matrix." arises here
    Rcpp::NumericVector step_events(a3);
    Rcpp::NumericVector class_values(a4);

    const int steps = class_sizes.nrow();
    const R_xlen_t nvalues = class_values.size();
    if (nvalues > std::numeric_limits<int>::max())
        throw std::length_error(
            "class_values has more than 2147483647 elements, "
            "more classes than an estimate can hold");
    const int classes = static_cast<int>(nvalues);

    // S = sum_j Z_j ln k_j; the bounds-checked read reports the first class
    // whose total is missing.
    double fixed_sum = 0.0;
    for (int j = 0; j < classes; ++j)
        fixed_sum = class_totals(j) * std::log(class_values[j]) + fixed_sum;

    // The passes read n_tj for t < T, j < K and m_t for t < T only.
    if (steps >= 1 && classes >= 1 && class_sizes.ncol() < classes)
        throw Rcpp::index_out_of_bounds(
            "Location index is out of bounds: [row index=%i; row extent=%i; "
            "column index=%i; column extent=%i].",
            0, steps, class_sizes.ncol(), class_sizes.ncol());
    if (steps >= 1 && step_events.size() < steps)
        throw Rcpp::index_out_of_bounds(
            "Index out of bounds: [index=%i; extent=%i].",
            step_events.size(), step_events.size());

    // ln k_j (and its square) once per call, k_j^alpha once per evaluation:
    // the same values as computing them per element.
    std::vector<double> log_value(classes), log_value_sq(classes), power(classes);
    for (int j = 0; j < classes; ++j) {
        log_value[j] = std::log(class_values[j]);
        log_value_sq[j] = log_value[j] * log_value[j];
    }
    const double *const value = class_values.begin();

    const quorvel::pass_input in{steps,
                                 classes,
                                 static_cast<std::int64_t>(steps),
                                 class_sizes.begin(),
                                 step_events.begin(),
                                 log_value.data(),
                                 log_value_sq.data(),
                                 power.data()};

    std::vector<quorvel::partial_slot> slots(quorvel::default_team_size());
    const quorvel::team_slots team{static_cast<int>(slots.size()), slots.data()};

    // On mostly-zero matrices the passes walk lists of the non-zeros instead,
    // wherever that gives the same bits (zeros_are_exact).
    const bool events_finite = all_finite(step_events.begin(), steps);
    const bool logs_finite = all_finite(log_value.data(), classes);
    quorvel::sparse_tiles sparse;
    if (events_finite && logs_finite &&
        static_cast<double>(steps) * classes >= kSparseMinElements &&
        sampled_density(in) <= kSparseMaxDensity) {
        if (sparse.build(in, team.size, 2 * kSparseMaxDensity) &&
            static_cast<double>(sparse.nonzeros()) >
                kSparseMaxDensity * static_cast<double>(steps) * classes)
            sparse = quorvel::sparse_tiles();
    }

    // Sets k_j^alpha and picks the walk for a pass at alpha.
    auto prepare = [&](double alpha) -> const quorvel::sparse_tiles * {
        for (int j = 0; j < classes; ++j)
            power[j] = std::pow(value[j], alpha);
        if (sparse.empty() || !quorvel::zeros_are_exact(in, events_finite, logs_finite))
            return nullptr;
        return &sparse;
    };

    // Each evaluation first lets R deliver a pending user interrupt: on the
    // calling thread, between passes, so that a long estimate stops within
    // one pass.  Rcpp's check throws, the root finder passes the exception
    // on, and the entry glue re-signals the interrupt to R.
    const std::function<double(double)> score = [&](double alpha) {
        Rcpp::checkUserInterrupt();
        const quorvel::sparse_tiles *walk = prepare(alpha);
        return fixed_sum - quorvel::score_pass(in, walk, team);
    };
    const double alpha = my_zeroin(-2.0, 2.0, score, 0x1p-52, 500);

    const quorvel::sparse_tiles *walk = prepare(alpha);
    const double variance = 1.0 / quorvel::information_pass(in, walk, team);

    return Rcpp::List::create(Rcpp::Named("alpha") = alpha,
                              Rcpp::Named("variance") = variance);
}
