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
// Only this file's edges touch R: the conversions and checks before the
// passes, and the result list after them.  The passes read raw pointers and
// sizes captured on the calling thread; inside a parallel region nothing
// calls R, allocates or throws.

#include <Rcpp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "quorvel.h"

namespace {

// Everything a pass reads, captured on the calling thread.
struct pass_data {
    int steps;               // T
    int classes;             // K
    R_xlen_t rows;           // leading dimension of the size matrix (== T)
    const double *sizes;     // n, column-major
    const double *events;    // m
    const double *log_value; // ln k_j, once per call
    double *power;           // k_j^alpha, refreshed once per evaluation
    const double *value;     // k_j
};

// k_j^alpha for every class.  pow(k_j, alpha) is the same value whether it
// is computed per element or once per class, so this changes no result.
void fill_powers(const pass_data &d, double alpha)
{
    for (int j = 0; j < d.classes; ++j)
        d.power[j] = std::pow(d.value[j], alpha);
}

// A(alpha) = sum_t N_t / D_t.
double score_pass(const pass_data &d)
{
    const int steps = d.steps, classes = d.classes;
    const R_xlen_t rows = d.rows;
    const double *n = d.sizes, *m = d.events, *lk = d.log_value, *kp = d.power;
    double acc = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : acc)
    for (int t = 0; t < steps; ++t) {
        double den = 0.0, num = 0.0;
        for (int j = 0; j < classes; ++j) {
            const double ntj = n[t + rows * j];
            den = den + ntj * kp[j];
            num = num + ((m[t] * ntj) * kp[j]) * lk[j];
        }
        acc = acc + num / den;
    }
    return acc;
}

// I(alpha) = sum_t ((S2_t S0_t - S1_t S1_t) m_t) / (S0_t S0_t).
double information_pass(const pass_data &d)
{
    const int steps = d.steps, classes = d.classes;
    const R_xlen_t rows = d.rows;
    const double *n = d.sizes, *m = d.events, *lk = d.log_value, *kp = d.power;
    double acc = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : acc)
    for (int t = 0; t < steps; ++t) {
        double s2 = 0.0, s1 = 0.0, s0 = 0.0;
        for (int j = 0; j < classes; ++j) {
            const double w = n[t + rows * j] * kp[j];
            s2 = s2 + (lk[j] * lk[j]) * w;
            s1 = s1 + w * lk[j];
            s0 = s0 + w;
        }
        acc = acc + ((s2 * s0 - s1 * s1) * m[t]) / (s0 * s0);
    }
    return acc;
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

    std::vector<double> log_value(classes), power(classes);
    for (int j = 0; j < classes; ++j)
        log_value[j] = std::log(class_values[j]);

    const pass_data data{steps,
                         classes,
                         static_cast<R_xlen_t>(steps),
                         class_sizes.begin(),
                         step_events.begin(),
                         log_value.data(),
                         power.data(),
                         class_values.begin()};

    const std::function<double(double)> score = [&data, fixed_sum](double alpha) {
        fill_powers(data, alpha);
        return fixed_sum - score_pass(data);
    };
    const double alpha = my_zeroin(-2.0, 2.0, score, 0x1p-52, 500);

    fill_powers(data, alpha);
    const double variance = 1.0 / information_pass(data);

    return Rcpp::List::create(Rcpp::Named("alpha") = alpha,
                              Rcpp::Named("variance") = variance);
}
