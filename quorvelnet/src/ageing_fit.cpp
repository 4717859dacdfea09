#include "ageing_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvelnet {

namespace {

// Solves A x = b for a symmetric positive definite A (p x p, column-major)
// by Cholesky's factorisation; false where A is not positive definite.
bool cholesky_solve(std::vector<double> A, int p, const std::vector<double> &b,
                    std::vector<double> &x)
{
    const auto at = [&A, p](int i, int j) -> double & {
        return A[static_cast<std::size_t>(j) * p + i];
    };
    for (int j = 0; j < p; ++j) {
        double d = at(j, j);
        for (int k = 0; k < j; ++k) d -= at(j, k) * at(j, k);
        if (!(d > 0)) return false;
        at(j, j) = std::sqrt(d);
        for (int i = j + 1; i < p; ++i) {
            double s = at(i, j);
            for (int k = 0; k < j; ++k) s -= at(i, k) * at(j, k);
            at(i, j) = s / at(j, j);
        }
    }
    x = b;
    for (int i = 0; i < p; ++i) {
        for (int k = 0; k < i; ++k) x[i] -= at(i, k) * x[k];
        x[i] /= at(i, i);
    }
    for (int i = p - 1; i >= 0; --i) {
        for (int k = i + 1; k < p; ++k) x[i] -= at(k, i) * x[k];
        x[i] /= at(i, i);
    }
    return true;
}

std::string bin_words(const std::vector<double> &breaks, std::size_t b)
{
    char text[96];
    const double lo = b == 0 ? 0.0 : breaks[b - 1];
    if (b < breaks.size())
        std::snprintf(text, sizeof text, "[%g, %g)", lo, breaks[b]);
    else
        std::snprintf(text, sizeof text, "[%g, Inf)", lo);
    return text;
}

std::string data_fault(ageing_fit_result &out, const std::string &problem)
{
    out.data_fault = true;
    return problem;
}

}  // namespace

std::string fit_ageing(const ageing_view &view, const std::vector<double> &given, int bins,
                       bool power, double alpha_start, int max_iter, double tol,
                       ageing_fit_result &out, const std::function<void()> &poll)
{
    // The age clock reads the nodes in birth order: sorted once here where
    // the births given do not increase with the node number.
    ageing_view v = view;
    std::vector<std::int32_t> order;
    if (v.clock == ageing_clock::age && !v.birth_order &&
        !std::is_sorted(v.birth, v.birth + v.nodes)) {
        order.resize(static_cast<std::size_t>(v.nodes));
        for (std::int32_t i = 0; i < v.nodes; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&v](std::int32_t a, std::int32_t b) { return v.birth[a] < v.birth[b]; });
        v.birth_order = order.data();
    }
    std::vector<double> breaks = given;
    ageing_terms census;
    std::string problem;
    if (breaks.empty() && bins > 1) {
        problem = ageing_pass(v, {}, 0.0, {}, false, census, poll);
        if (!problem.empty()) return data_fault(out, problem);
        const double lo = census.min_event_age, hi = census.max_event_age;
        if (std::isfinite(lo) && hi > lo) {
            for (int b = 1; b < bins; ++b)
                breaks.push_back(lo * std::pow(hi / lo, static_cast<double>(b) / bins));
        }
    }
    if (static_cast<int>(breaks.size()) + 1 > kMaxAgeBins)
        return "at most " + std::to_string(kMaxAgeBins) + " bins";
    // The bins' events, and the merging of empty default bins.
    for (;;) {
        problem = ageing_pass(v, breaks, alpha_start, std::vector<double>(breaks.size(), 0.0),
                              false, census, poll);
        if (!problem.empty()) return data_fault(out, problem);
        const auto &z = census.bin_events, &shared = census.shared_events;
        std::size_t b = 0;
        const double least = given.empty() ? kLeastSharedEvents : 1.0;
        while (b < z.size() && shared[b] >= least) ++b;
        if (b == z.size() || z.size() == 1) break;
        if (!given.empty())
            return "the clock's bin " + bin_words(breaks, b) +
                   (z[b] == 0 ? " holds no events, so its value would be 0"
                              : " holds no events at steps where other bins hold candidates, "
                                "so its value is not identified") +
                   ": give other breaks";
        breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(b == 0 ? 0 : b - 1));
    }

    const int B = static_cast<int>(breaks.size()) + 1;
    // theta = X beta: X the identity for free bins, or one column -x for
    // the power law of the clock, x_b = ln(c_b / c_0), c_b the geometric
    // middle of bin b's clock readings (its ends, the first from the
    // smallest reading above 0 and the last to the largest at the events).
    // The census pass above read the clock's range at the events.
    out.middles.assign(static_cast<std::size_t>(B), 0.0);
    for (int b = 0; power && b < B; ++b) {
        const double lo = b == 0 ? std::min(census.min_event_age, breaks.empty()
                                                ? census.min_event_age : breaks[0])
                                 : breaks[b - 1];
        const double hi = b + 1 < B ? breaks[b] : std::max(census.max_event_age, lo);
        out.middles[b] = std::sqrt(lo * hi);
    }
    const int q = power ? 1 : B - 1;  // beta's length
    const int p = 1 + q;
    std::vector<double> X(static_cast<std::size_t>(B - 1) * q, 0.0);  // (B - 1) x q, column-major
    for (int b = 1; b < B; ++b) {
        if (power) X[b - 1] = -std::log(out.middles[b] / out.middles[0]);
        else X[static_cast<std::size_t>(b - 1) * q + (b - 1)] = 1.0;
    }
    const auto theta_of = [&](const std::vector<double> &y) {
        std::vector<double> theta(static_cast<std::size_t>(B - 1), 0.0);
        for (int b = 0; b < B - 1; ++b)
            for (int k = 0; k < q; ++k)
                theta[b] += X[static_cast<std::size_t>(k) * (B - 1) + b] * y[1 + k];
        return theta;
    };
    // The pass's score and information in (alpha, theta), carried to
    // (alpha, beta): J' U and J' I J with J = diag(1, X).
    const auto reduce = [&](const ageing_terms &t, std::vector<double> &score,
                            std::vector<double> &info) {
        const auto J = [&](int r, int c) {  // B x p
            if (r == 0 || c == 0) return r == 0 && c == 0 ? 1.0 : 0.0;
            return X[static_cast<std::size_t>(c - 1) * (B - 1) + (r - 1)];
        };
        score.assign(static_cast<std::size_t>(p), 0.0);
        info.assign(static_cast<std::size_t>(p) * p, 0.0);
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < B; ++r) score[c] += J(r, c) * t.score[r];
        std::vector<double> IJ(static_cast<std::size_t>(B) * p, 0.0);  // I J, B x p
        for (int c = 0; c < p; ++c)
            for (int k = 0; k < B; ++k) {
                const double jk = J(k, c);
                if (jk == 0.0) continue;
                for (int r = 0; r < B; ++r)
                    IJ[static_cast<std::size_t>(c) * B + r] +=
                        t.information[static_cast<std::size_t>(k) * B + r] * jk;
            }
        for (int c = 0; c < p; ++c)
            for (int r = 0; r < p; ++r)
                for (int k = 0; k < B; ++k)
                    info[static_cast<std::size_t>(c) * p + r] +=
                        J(k, r) * IJ[static_cast<std::size_t>(c) * B + k];
    };
    std::vector<double> x(p, 0.0), step(p), trial(p), score, info;
    x[0] = alpha_start;
    // The start (free bins): each bin's events over its exposure at g = 1,
    // relative to the first bin's (the maximum over g where the steps'
    // totals D_t would not move with it); the power law starts at beta = 0.
    const auto &z = census.bin_events, &e = census.bin_exposure;
    for (int b = 1; !power && b < B; ++b)
        if (z[b] > 0 && e[b] > 0 && z[0] > 0 && e[0] > 0)
            x[b] = std::log(z[b] / e[b]) - std::log(z[0] / e[0]);
    ageing_terms here, next;
    problem = ageing_pass(v, breaks, x[0], theta_of(x), true, here, poll);
    if (!problem.empty()) return data_fault(out, problem);
    out.converged = false;
    int it = 0;
    for (; it < max_iter; ++it) {
        reduce(here, score, info);
        if (!cholesky_solve(info, p, score, step))
            return "the information is not positive definite: alpha and the clock's values are "
                   "not identified together on these data (fewer bins may be)";
        // Converged where the Newton step is within tol (1 + |x|): x is then
        // that close to the maximum (the step's error is second order), and
        // the pass at x gives l and the information.
        out.converged = true;
        for (int j = 0; j < p; ++j)
            if (std::fabs(step[j]) > tol * (1 + std::fabs(x[j]))) out.converged = false;
        if (out.converged) break;
        double largest = 0.0;
        for (double s : step) largest = std::max(largest, std::fabs(s));
        const double scale = largest > 5.0 ? 5.0 / largest : 1.0;
        double decrement = 0.0;
        for (int j = 0; j < p; ++j) decrement += score[j] * step[j] * scale;
        double s = scale;
        for (int halvings = 0;; ++halvings) {
            for (int j = 0; j < p; ++j) trial[j] = x[j] + s * step[j];
            problem = ageing_pass(v, breaks, trial[0], theta_of(trial), true, next, poll);
            if (!problem.empty()) return data_fault(out, problem);
            // Armijo's condition, or a gain below the rounding of l: the
            // Newton step is then taken on the score's word.
            const double rounding = 64 * 1.1102230246251565e-16 * std::fabs(here.loglik);
            if (next.loglik >= here.loglik + 1e-4 * (s / scale) * decrement ||
                decrement <= rounding || halvings == 40)
                break;
            s /= 2;
        }
        x = trial;
        std::swap(here, next);
    }
    reduce(here, score, info);
    out.iterations = it;
    out.alpha = x[0];
    out.beta.assign(x.begin() + 1, x.end());
    out.theta = theta_of(x);
    out.breaks = breaks;
    out.score = score;
    out.information = info;
    out.at = std::move(here);
    return "";
}

std::string heldout_ageing(const ageing_view &view, const std::vector<double> &breaks,
                           bool power, double alpha_start, std::int64_t fit_steps, int max_iter,
                           double tol, double *heldout, const std::function<void()> &poll)
{
    heldout[0] = heldout[1] = std::numeric_limits<double>::quiet_NaN();
    ageing_view fit = view, rest = view;
    fit.end_step = fit_steps;
    rest.first_step = fit_steps;
    ageing_fit_result with, without;
    std::string problem = fit_ageing(fit, breaks, 1, power, alpha_start, max_iter, tol, with,
                                     poll);
    if (!problem.empty()) return problem;
    problem = fit_ageing(fit, {}, 1, false, alpha_start, max_iter, tol, without, poll);
    if (!problem.empty()) return problem;
    ageing_terms a, b;
    problem = ageing_pass(rest, with.breaks, with.alpha, with.theta, false, a, poll);
    if (!problem.empty()) return problem;
    problem = ageing_pass(rest, {}, without.alpha, {}, false, b, poll);
    if (!problem.empty()) return problem;
    heldout[0] = a.loglik;
    heldout[1] = b.loglik;
    return "";
}

}  // namespace quorvelnet
