#include "ageing_model.h"

#include <algorithm>
#include <cstdio>

#include "ageing_fit.h"

namespace quorvelnet {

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

ageing_view in_birth_order(const ageing_view &view, std::vector<std::int32_t> &order)
{
    ageing_view v = view;
    if (v.clock == ageing_clock::age && !v.birth_order &&
        !std::is_sorted(v.birth, v.birth + v.nodes)) {
        order.resize(static_cast<std::size_t>(v.nodes));
        for (std::int32_t i = 0; i < v.nodes; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&v](std::int32_t a, std::int32_t b) { return v.birth[a] < v.birth[b]; });
        v.birth_order = order.data();
    }
    return v;
}

// The bins (default ones merged until each holds enough events at shared
// steps, or those given, checked), their middles and Q; census: the pass
// at g = 1 on them, whose bin_events and bin_exposure start a fit.
std::string ageing_bins(const ageing_view &v, const std::vector<double> &given, int bins,
                        double alpha_start, ageing_model &model, ageing_terms &census,
                        bool &data_fault, const std::function<void()> &poll)
{
    std::vector<double> breaks = given;
    std::string problem;
    if (breaks.empty() && bins > 1) {
        problem = ageing_pass(v, {}, 0.0, {}, false, census, poll);
        if (!problem.empty()) {
            data_fault = true;
            return problem;
        }
        const double lo = census.min_event_age, hi = census.max_event_age;
        if (std::isfinite(lo) && hi > lo) {
            for (int b = 1; b < bins; ++b)
                breaks.push_back(lo * std::pow(hi / lo, static_cast<double>(b) / bins));
        }
    }
    if (static_cast<int>(breaks.size()) + 1 > kMaxAgeBins)
        return "at most " + std::to_string(kMaxAgeBins) + " bins";
    for (;;) {
        problem = ageing_pass(v, breaks, alpha_start, std::vector<double>(breaks.size(), 0.0),
                              false, census, poll);
        if (!problem.empty()) {
            data_fault = true;
            return problem;
        }
        const auto &z = census.bin_events, &shared = census.shared_events;
        std::size_t b = 0;
        const double least = given.empty() ? kLeastSharedEvents : 1.0;
        while (b < z.size() && shared[b] >= least) ++b;
        if (b == z.size() || z.size() == 1) break;
        if (!given.empty()) {
            // The penalty gives a bin after the first a value; the first is
            // the others' reference, whose events at shared steps it needs.
            if (model.lambda > 0 && b > 0) break;
            return "the clock's bin " + bin_words(breaks, b) +
                   (z[b] == 0 ? " holds no events, so its value would be 0"
                              : " holds no events at steps where other bins hold candidates, "
                                "so its value is not identified") +
                   (b > 0 ? ": give other breaks or age_lambda > 0" : ": give other breaks");
        }
        breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(b == 0 ? 0 : b - 1));
    }
    const double lambda = model.lambda;
    model.set_bins(breaks, census.min_event_age, census.max_event_age);
    model.set_lambda(lambda);
    return "";
}

// The start of a fit at alpha_start: for free or penalised bins each
// bin's events over its exposure at g = 1, relative to the first bin's
// (the maximum over g where the steps' totals D_t would not move with it);
// for the power law beta = 0.
std::vector<double> census_start(const ageing_model &m, const ageing_terms &census,
                                 double alpha_start)
{
    std::vector<double> x(static_cast<std::size_t>(m.p()), 0.0);
    for (int k = 0; k < m.A; ++k) x[k] = alpha_start;
    const auto &z = census.bin_events, &e = census.bin_exposure;
    for (int b = 1; !m.power() && b < m.B; ++b)
        if (z[b] > 0 && e[b] > 0 && z[0] > 0 && e[0] > 0)
            x[m.A - 1 + b] = std::log(z[b] / e[b]) - std::log(z[0] / e[0]);
    return x;
}

std::string newton_line_search(
    const std::vector<double> &x, const std::vector<double> &step,
    const std::vector<double> &score, double f_here, double l_here, std::vector<double> &trial,
    double &f_trial,
    const std::function<std::string(const std::vector<double> &, double &)> &objective)
{
    const std::size_t p = x.size();
    double largest = 0.0;
    for (double s : step) largest = std::max(largest, std::fabs(s));
    const double scale = largest > 5.0 ? 5.0 / largest : 1.0;
    double decrement = 0.0;
    for (std::size_t j = 0; j < p; ++j) decrement += score[j] * step[j] * scale;
    const double rounding = 64 * 1.1102230246251565e-16 * std::fabs(l_here);
    trial.resize(p);
    double s = scale;
    for (int halvings = 0;; ++halvings) {
        for (std::size_t j = 0; j < p; ++j) trial[j] = x[j] + s * step[j];
        const std::string problem = objective(trial, f_trial);
        if (!problem.empty()) return problem;
        if (f_trial >= f_here + 1e-4 * (s / scale) * decrement || decrement <= rounding ||
            halvings == 40)
            return "";
        s /= 2;
    }
}

int best_candidate(const std::vector<double> &scores)
{
    int best = -1;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (std::isfinite(scores[i]) && (best < 0 || scores[i] > scores[best]))
            best = static_cast<int>(i);
    return best;
}

}  // namespace quorvelnet
