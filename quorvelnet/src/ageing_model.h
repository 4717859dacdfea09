// What the fits by degree (or free attachment values) and a clock share:
// the bins of the clock, their middles and the parametrisation of ln g at
// one penalty (ageing_fit.h), the default bins' merging, and a small
// Cholesky solve.  Internal to the engine's ageing fits.
#ifndef QUORVELNET_AGEING_MODEL_H
#define QUORVELNET_AGEING_MODEL_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ageing_pass.h"
#include "roughness_penalty.h"

namespace quorvelnet {

// Solves A x = b for a symmetric positive definite A (p x p, column-major)
// by Cholesky's factorisation; false where A is not positive definite.
bool cholesky_solve(std::vector<double> A, int p, const std::vector<double> &b,
                    std::vector<double> &x);

// "[lo, hi)" of bin b, for messages.
std::string bin_words(const std::vector<double> &breaks, std::size_t b);

// The bins, their middles and the parametrisation theta = X beta at one
// lambda: X the identity for free or penalised bins, one column for the
// power law.
struct ageing_model {
    std::vector<double> breaks, middles;
    int B = 1;
    double lambda = 0.0;
    int q = 0;              // beta's length
    std::vector<double> X;  // (B - 1) x q, column-major
    // The penalty's rows: divided difference r reads bins r, r + 1, r + 2
    // with these weights.  P and its gradient are formed from the
    // differences themselves, not from Q = D'D: near a power law
    // theta' Q theta is a sum of terms of size lambda |Q| |theta|^2 that
    // cancel, and its rounding would exceed the gains the line search
    // measures.
    std::vector<double> row_lo, row_mid, row_hi;
    std::vector<double> Q;  // (B - 1) x (B - 1): D'D over bins 1 ... B - 1

    bool power() const { return std::isinf(lambda); }
    // The leading alphas: one, or one a window of steps (the view's).
    int A = 1;
    int p() const { return A + q; }
    // The pass's parameters: the alphas and theta_1 ... theta_(B-1).
    int pass_p() const { return A + B - 1; }
    std::vector<double> alphas_of(const std::vector<double> &y) const
    {
        return std::vector<double>(y.begin(), y.begin() + A);
    }

    // The middles from the clock's range at the events; Q from the
    // penalty's divided differences against ln c (theta_0 = 0 drops bin 0's
    // column).
    void set_bins(const std::vector<double> &b, double min_age, double max_age)
    {
        const int n = static_cast<int>(b.size()) + 1;
        std::vector<double> c(static_cast<std::size_t>(n), 0.0);
        for (int k = 0; k < n; ++k) {
            const double lo = k == 0 ? std::min(min_age, b.empty() ? min_age : b[0]) : b[k - 1];
            const double hi = k + 1 < n ? b[k] : std::max(max_age, lo);
            c[k] = std::sqrt(lo * hi);
        }
        set_middles(b, c);
    }

    // The bins and their middles as another fit of the same data set them
    // (its breaks and middles), and Q from them.
    void set_middles(const std::vector<double> &b, const std::vector<double> &c)
    {
        breaks = b;
        B = static_cast<int>(breaks.size()) + 1;
        middles = c;
        Q.assign(static_cast<std::size_t>(B - 1) * (B - 1), 0.0);
        if (B < 3) return;
        std::vector<double> x(static_cast<std::size_t>(B));
        for (int k = 0; k < B; ++k) x[k] = std::log(middles[k]);
        const roughness_penalty pen(x.data(), B);
        row_lo = pen.lo();
        row_mid = pen.mid();
        row_hi = pen.hi();
        for (int r = 0; r + 2 < B; ++r) {
            const double row[3] = {row_lo[r], row_mid[r], row_hi[r]};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    if (r + i > 0 && r + j > 0)
                        Q[static_cast<std::size_t>(r + j - 1) * (B - 1) + (r + i - 1)] +=
                            row[i] * row[j];
        }
    }

    void set_lambda(double value)
    {
        lambda = value;
        q = power() ? 1 : B - 1;
        X.assign(static_cast<std::size_t>(B - 1) * q, 0.0);
        for (int b = 1; b < B; ++b) {
            if (power()) X[b - 1] = -std::log(middles[b] / middles[0]);
            else X[static_cast<std::size_t>(b - 1) * q + (b - 1)] = 1.0;
        }
    }

    std::vector<double> theta_of(const std::vector<double> &y) const
    {
        std::vector<double> theta(static_cast<std::size_t>(B - 1), 0.0);
        for (int b = 0; b < B - 1; ++b)
            for (int k = 0; k < q; ++k)
                theta[b] += X[static_cast<std::size_t>(k) * (B - 1) + b] * y[A + k];
        return theta;
    }

    bool penalised() const { return lambda > 0 && !power() && B > 2; }

    // The divided differences D theta at y (a free parametrisation: beta =
    // theta, theta_0 = 0).
    std::vector<double> differences(const std::vector<double> &y) const
    {
        const int first = A - 1;
        const auto theta = [&y, first](int b) { return b == 0 ? 0.0 : y[first + b]; };
        std::vector<double> dd(row_lo.size());
        for (std::size_t r = 0; r < dd.size(); ++r) {
            const int b = static_cast<int>(r);
            dd[r] = row_lo[r] * theta(b) + row_mid[r] * theta(b + 1) + row_hi[r] * theta(b + 2);
        }
        return dd;
    }

    // lambda P at y.
    double penalty(const std::vector<double> &y) const
    {
        if (!penalised()) return 0.0;
        double s = 0.0;
        for (double d : differences(y)) s += d * d;
        return lambda * s;
    }

    // The pass's score and information in (alphas, theta), carried to
    // (alphas, beta): J' U and J' I J with J = diag(I_A, X); with the
    // penalty, less 2 lambda Q theta and plus 2 lambda Q.
    void reduce(const ageing_terms &t, const std::vector<double> &y, bool with_penalty,
                std::vector<double> &score, std::vector<double> &info) const
    {
        const int n = p(), m = pass_p();
        const auto J = [&](int r, int c) {  // m x n
            if (r < A || c < A) return r == c ? 1.0 : 0.0;
            return X[static_cast<std::size_t>(c - A) * (B - 1) + (r - A)];
        };
        score.assign(static_cast<std::size_t>(n), 0.0);
        info.assign(static_cast<std::size_t>(n) * n, 0.0);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < m; ++r) score[c] += J(r, c) * t.score[r];
        std::vector<double> IJ(static_cast<std::size_t>(m) * n, 0.0);  // I J, m x n
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < m; ++k) {
                const double jk = J(k, c);
                if (jk == 0.0) continue;
                for (int r = 0; r < m; ++r)
                    IJ[static_cast<std::size_t>(c) * m + r] +=
                        t.information[static_cast<std::size_t>(k) * m + r] * jk;
            }
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                for (int k = 0; k < m; ++k)
                    info[static_cast<std::size_t>(c) * n + r] +=
                        J(k, r) * IJ[static_cast<std::size_t>(c) * m + k];
        if (!with_penalty || !penalised()) return;
        // The gradient 2 lambda D'(D theta), bin 0's entry dropped.
        const std::vector<double> dd = differences(y);
        for (std::size_t r = 0; r < dd.size(); ++r) {
            const int b = static_cast<int>(r);
            const double w[3] = {row_lo[r], row_mid[r], row_hi[r]};
            for (int k = 0; k < 3; ++k)
                if (b + k > 0) score[A - 1 + b + k] -= 2 * lambda * w[k] * dd[r];
        }
        for (int i = 0; i < B - 1; ++i)
            for (int j = 0; j < B - 1; ++j)
                info[static_cast<std::size_t>(A + j) * n + (A + i)] +=
                    2 * lambda * Q[static_cast<std::size_t>(j) * (B - 1) + i];
    }
};

// The line search of a Newton step from x along `step` (of the objective f,
// whose value at x is f_here, its log-likelihood part l_here, its gradient
// `score`): the step scaled so that no coordinate moves more than 5 (the
// weights e^(alpha l) stay finite on the way), then halved until Armijo's
// condition holds, or the predicted gain is below the rounding of l (64 u
// |l|: the Newton step is then taken on the score's word), or after 40
// halvings.  objective(trial, f) evaluates f at trial (keeping what it
// computed there, the pass, for the caller) and returns "" or a problem,
// which ends the search.  Leaves the point taken in trial and its value in
// f_trial.
std::string newton_line_search(
    const std::vector<double> &x, const std::vector<double> &step,
    const std::vector<double> &score, double f_here, double l_here, std::vector<double> &trial,
    double &f_trial,
    const std::function<std::string(const std::vector<double> &, double &)> &objective);

// The candidate with the highest finite score, the first of equals, or -1.
int best_candidate(const std::vector<double> &scores);

// The view reading the nodes in birth order for the age clock, sorted into
// `order` where the births given do not increase with the node number.
ageing_view in_birth_order(const ageing_view &view, std::vector<std::int32_t> &order);

// The bins (default ones merged until each holds enough events at shared
// steps, or those given, checked), their middles and Q; census: the pass
// at g = 1 on them, whose bin_events and bin_exposure start a fit.
std::string ageing_bins(const ageing_view &v, const std::vector<double> &given, int bins,
                        double alpha_start, ageing_model &model, ageing_terms &census,
                        bool &data_fault, const std::function<void()> &poll);

// The start of a fit at alpha_start: for free or penalised bins each
// bin's events over its exposure at g = 1, relative to the first bin's
// (the maximum over g where the steps' totals D_t would not move with it);
// for the power law beta = 0.
std::vector<double> census_start(const ageing_model &m, const ageing_terms &census,
                                 double alpha_start);

}  // namespace quorvelnet

#endif
