#include "ageing_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "roughness_penalty.h"

namespace quorvelnet {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    int p() const { return 1 + q; }

    // The middles from the clock's range at the events; Q from the
    // penalty's divided differences against ln c (theta_0 = 0 drops bin 0's
    // column).
    void set_bins(const std::vector<double> &b, double min_age, double max_age)
    {
        breaks = b;
        B = static_cast<int>(breaks.size()) + 1;
        middles.assign(static_cast<std::size_t>(B), 0.0);
        for (int k = 0; k < B; ++k) {
            const double lo = k == 0 ? std::min(min_age, breaks.empty() ? min_age : breaks[0])
                                     : breaks[k - 1];
            const double hi = k + 1 < B ? breaks[k] : std::max(max_age, lo);
            middles[k] = std::sqrt(lo * hi);
        }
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
                theta[b] += X[static_cast<std::size_t>(k) * (B - 1) + b] * y[1 + k];
        return theta;
    }

    bool penalised() const { return lambda > 0 && !power() && B > 2; }

    // The divided differences D theta at y (a free parametrisation: beta =
    // theta, theta_0 = 0).
    std::vector<double> differences(const std::vector<double> &y) const
    {
        const auto theta = [&y](int b) { return b == 0 ? 0.0 : y[b]; };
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

    // The pass's score and information in (alpha, theta), carried to
    // (alpha, beta): J' U and J' I J with J = diag(1, X); with the
    // penalty, less 2 lambda Q theta and plus 2 lambda Q.
    void reduce(const ageing_terms &t, const std::vector<double> &y, bool with_penalty,
                std::vector<double> &score, std::vector<double> &info) const
    {
        const int n = p();
        const auto J = [&](int r, int c) {  // B x p
            if (r == 0 || c == 0) return r == 0 && c == 0 ? 1.0 : 0.0;
            return X[static_cast<std::size_t>(c - 1) * (B - 1) + (r - 1)];
        };
        score.assign(static_cast<std::size_t>(n), 0.0);
        info.assign(static_cast<std::size_t>(n) * n, 0.0);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < B; ++r) score[c] += J(r, c) * t.score[r];
        std::vector<double> IJ(static_cast<std::size_t>(B) * n, 0.0);  // I J, B x p
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < B; ++k) {
                const double jk = J(k, c);
                if (jk == 0.0) continue;
                for (int r = 0; r < B; ++r)
                    IJ[static_cast<std::size_t>(c) * B + r] +=
                        t.information[static_cast<std::size_t>(k) * B + r] * jk;
            }
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                for (int k = 0; k < B; ++k)
                    info[static_cast<std::size_t>(c) * n + r] +=
                        J(k, r) * IJ[static_cast<std::size_t>(c) * B + k];
        if (!with_penalty || !penalised()) return;
        // The gradient 2 lambda D'(D theta), bin 0's entry dropped.
        const std::vector<double> dd = differences(y);
        for (std::size_t r = 0; r < dd.size(); ++r) {
            const int b = static_cast<int>(r);
            const double w[3] = {row_lo[r], row_mid[r], row_hi[r]};
            for (int k = 0; k < 3; ++k)
                if (b + k > 0) score[b + k] -= 2 * lambda * w[k] * dd[r];
        }
        for (int i = 0; i < B - 1; ++i)
            for (int j = 0; j < B - 1; ++j)
                info[static_cast<std::size_t>(1 + j) * n + (1 + i)] +=
                    2 * lambda * Q[static_cast<std::size_t>(j) * (B - 1) + i];
    }
};

std::string data_fault(ageing_fit_result &out, const std::string &problem)
{
    out.data_fault = true;
    return problem;
}

// The age clock reads the nodes in birth order: sorted into `order` where
// the births given do not increase with the node number.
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
                        ageing_fit_result &out, const std::function<void()> &poll)
{
    std::vector<double> breaks = given;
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
    for (;;) {
        problem = ageing_pass(v, breaks, alpha_start, std::vector<double>(breaks.size(), 0.0),
                              false, census, poll);
        if (!problem.empty()) return data_fault(out, problem);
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
    x[0] = alpha_start;
    const auto &z = census.bin_events, &e = census.bin_exposure;
    for (int b = 1; !m.power() && b < m.B; ++b)
        if (z[b] > 0 && e[b] > 0 && z[0] > 0 && e[0] > 0)
            x[b] = std::log(z[b] / e[b]) - std::log(z[0] / e[0]);
    return x;
}

// Newton's method from x on the model's bins at its lambda; fills out's
// estimate, score, information, edf, the pass at the estimate and the
// iterations.  A free fit of several bins needs each to hold events at
// shared steps of v, else its value is not identified.
std::string newton(const ageing_view &v, const ageing_model &m, std::vector<double> x,
                   const ageing_fit_options &opt, ageing_fit_result &out,
                   const std::function<void()> &poll)
{
    const int p = m.p();
    std::vector<double> step(p), trial(p), score, info;
    ageing_terms here, next;
    std::string problem = ageing_pass(v, m.breaks, x[0], m.theta_of(x), true, here, poll);
    if (!problem.empty()) return data_fault(out, problem);
    if (m.lambda == 0 && m.B > 1)
        for (int b = 0; b < m.B; ++b)
            if (here.shared_events[b] == 0)
                return "the clock's bin " + bin_words(m.breaks, static_cast<std::size_t>(b)) +
                       " holds no events at steps where other bins hold candidates, so its "
                       "value is not identified";
    double f = here.loglik - m.penalty(x);
    out.converged = false;
    int it = 0;
    for (; it < opt.max_iter; ++it) {
        m.reduce(here, x, true, score, info);
        if (!cholesky_solve(info, p, score, step))
            return "the information is not positive definite: alpha and the clock's values are "
                   "not identified together on these data (fewer bins may be)";
        // Converged where the Newton step is within tol (1 + |x|): x is then
        // that close to the maximum (the step's error is second order), and
        // the pass at x gives l and the information.
        out.converged = true;
        for (int j = 0; j < p; ++j)
            if (std::fabs(step[j]) > opt.tol * (1 + std::fabs(x[j]))) out.converged = false;
        if (out.converged) break;
        double largest = 0.0;
        for (double s : step) largest = std::max(largest, std::fabs(s));
        const double scale = largest > 5.0 ? 5.0 / largest : 1.0;
        double decrement = 0.0;
        for (int j = 0; j < p; ++j) decrement += score[j] * step[j] * scale;
        double s = scale, f_next = f;
        for (int halvings = 0;; ++halvings) {
            for (int j = 0; j < p; ++j) trial[j] = x[j] + s * step[j];
            problem = ageing_pass(v, m.breaks, trial[0], m.theta_of(trial), true, next, poll);
            if (!problem.empty()) return data_fault(out, problem);
            f_next = next.loglik - m.penalty(trial);
            // Armijo's condition, or a gain below the rounding of l: the
            // Newton step is then taken on the score's word.
            const double rounding = 64 * 1.1102230246251565e-16 * std::fabs(here.loglik);
            if (f_next >= f + 1e-4 * (s / scale) * decrement || decrement <= rounding ||
                halvings == 40)
                break;
            s /= 2;
        }
        x = trial;
        f = f_next;
        std::swap(here, next);
    }
    m.reduce(here, x, true, score, info);
    // edf = trace(F^-1 I): F the penalised information, I the likelihood's.
    std::vector<double> plain_score, plain_info, column(p), solved;
    m.reduce(here, x, false, plain_score, plain_info);
    out.edf = p;
    if (m.penalised()) {
        out.edf = 0.0;
        for (int j = 0; j < p; ++j) {
            std::copy(plain_info.begin() + static_cast<std::ptrdiff_t>(j) * p,
                      plain_info.begin() + static_cast<std::ptrdiff_t>(j + 1) * p,
                      column.begin());
            if (!cholesky_solve(info, p, column, solved)) {
                out.edf = kNaN;
                break;
            }
            out.edf += solved[j];
        }
    }
    out.iterations = it;
    out.alpha = x[0];
    out.lambda = m.lambda;
    out.beta.assign(x.begin() + 1, x.end());
    out.theta = m.theta_of(x);
    out.breaks = m.breaks;
    out.middles = m.middles;
    out.score = score;
    out.information = info;
    out.penalty = m.penalty(x);
    out.at = std::move(here);
    return "";
}

// The free or penalised start from a fit at another lambda (theta its
// values, the power law's included).
std::vector<double> start_from(const ageing_fit_result &r)
{
    std::vector<double> x(1, r.alpha);
    x.insert(x.end(), r.theta.begin(), r.theta.end());
    return x;
}

// alpha alone (one bin) fitted on `fit` and scored on `rest`.
std::string heldout_without(const ageing_view &fit, const ageing_view &rest,
                            const ageing_fit_options &opt, double &score,
                            const std::function<void()> &poll)
{
    ageing_model none;
    none.set_bins({}, 1.0, 1.0);
    none.set_lambda(0.0);
    ageing_fit_result r;
    std::string problem = newton(fit, none, {opt.alpha_start}, opt, r, poll);
    if (!problem.empty()) return problem;
    ageing_terms t;
    problem = ageing_pass(rest, {}, r.alpha, {}, false, t, poll);
    if (problem.empty()) score = t.loglik;
    return problem;
}

// The choice of lambda on the model's bins: the candidates from Inf down to 0, each fitted on the
// first steps from the one before it (a fit that fails or does not
// converge is left out), scored on the rest.  The grid is the one the
// attachment function's choice uses: nine values a factor 10 apart, from
// 1e-3 to 1e5 times the reference at which the penalty's curvature at a
// bin, 2 lambda Q_bb, equals its information at the power law's fit
// (the median over the bins), with Inf above and 0 below.  Returns the
// best candidate's lambda and its fit on the first steps through `best`.
std::string choose_penalty(const ageing_view &v, ageing_model m, const ageing_fit_options &opt,
                           const std::vector<double> &start, ageing_choice &choice,
                           ageing_fit_result &best, const std::function<void()> &poll)
{
    if (opt.heldout_steps < 1 || opt.heldout_steps >= v.steps)
        return "the steps are too few to hold events out and choose the penalty: give "
               "age_lambda";
    ageing_view fit = v, rest = v;
    fit.end_step = opt.heldout_steps;
    rest.first_step = opt.heldout_steps;
    std::string problem = heldout_without(fit, rest, opt, choice.without, poll);
    if (!problem.empty()) return problem;
    std::vector<ageing_fit_result> fits;
    const auto candidate = [&](double lambda, const std::vector<double> &x) {
        m.set_lambda(lambda);
        ageing_fit_result r;
        double score = kNaN;
        std::vector<double> y = x;
        if (m.power()) y.assign({x[0], 0.0});
        const std::string why = newton(fit, m, y, opt, r, poll);
        if (r.data_fault) return data_fault(best, why);
        ageing_terms t;
        if (why.empty() && r.converged) {
            const std::string fault = ageing_pass(rest, m.breaks, r.alpha, r.theta, false, t, poll);
            if (!fault.empty()) return fault;
            score = t.loglik;
        }
        choice.lambdas.push_back(lambda);
        choice.heldout.push_back(score);
        fits.push_back(std::move(r));
        return std::string();
    };
    // Fewer than three bins have no second differences: every lambda is the
    // free fit.
    if (m.B < 3) {
        problem = candidate(0.0, start);
        if (!problem.empty()) return problem;
    } else {
        problem = candidate(std::numeric_limits<double>::infinity(), start);
        if (!problem.empty()) return problem;
        // The reference from the power law's information (theta's
        // coordinates), or at the start where its fit failed.
        ageing_terms at = fits[0].at;
        if (at.information.empty()) {
            problem = ageing_pass(fit, m.breaks, start[0], std::vector<double>(start.begin() + 1,
                                  start.end()), true, at, poll);
            if (!problem.empty()) return data_fault(best, problem);
        }
        std::vector<double> ratio;
        for (int b = 1; b < m.B; ++b) {
            const double qbb = m.Q[static_cast<std::size_t>(b - 1) * (m.B - 1) + (b - 1)];
            const double ibb = at.information[static_cast<std::size_t>(b) * m.B + b];
            if (qbb > 0 && ibb > 0) ratio.push_back(ibb / (2 * qbb));
        }
        std::sort(ratio.begin(), ratio.end());
        const std::size_t n = ratio.size();
        choice.reference = n == 0 ? 1.0 : n % 2 ? ratio[n / 2]
                                                : 0.5 * (ratio[n / 2 - 1] + ratio[n / 2]);
        for (int k = 5; k >= -4; --k) {
            const double lambda = k >= -3 ? choice.reference * std::pow(10.0, k) : 0.0;
            const ageing_fit_result &last = fits.back();
            const std::vector<double> x = last.converged ? start_from(last) : start;
            problem = candidate(lambda, x);
            if (!problem.empty()) return problem;
        }
    }
    for (std::size_t i = 0; i < choice.heldout.size(); ++i)
        if (std::isfinite(choice.heldout[i]) &&
            (choice.best < 0 || choice.heldout[i] > choice.heldout[choice.best]))
            choice.best = static_cast<int>(i);
    if (choice.best < 0)
        return "no penalty could be fitted on the first steps to choose one: give age_lambda";
    best = std::move(fits[choice.best]);
    return "";
}

}  // namespace

std::string fit_ageing(const ageing_view &view, const std::vector<double> &given, int bins,
                       const ageing_fit_options &opt, ageing_fit_result &out,
                       const std::function<void()> &poll)
{
    std::vector<std::int32_t> order;
    const ageing_view v = in_birth_order(view, order);
    const bool choose = std::isnan(opt.lambda);
    ageing_model m;
    m.lambda = choose ? 1.0 : opt.lambda;  // the bins' check: chosen lambdas are positive
    ageing_terms census;
    std::string problem = ageing_bins(v, given, bins, opt.alpha_start, m, census, out, poll);
    if (!problem.empty()) return problem;
    std::vector<double> x = census_start(m, census, opt.alpha_start);
    if (choose) {
        m.set_lambda(0.0);
        ageing_fit_result best;
        problem = choose_penalty(v, m, opt, census_start(m, census, opt.alpha_start), out.choice,
                                 best, poll);
        if (!problem.empty()) {
            out.data_fault = best.data_fault;
            return problem;
        }
        m.set_lambda(out.choice.lambdas[out.choice.best]);
        x = m.power() ? std::vector<double>{best.alpha, best.beta[0]} : start_from(best);
    }
    return newton(v, m, x, opt, out, poll);
}

std::string heldout_ageing(const ageing_view &view, const std::vector<double> &breaks,
                           const ageing_fit_options &opt, double *heldout,
                           const std::function<void()> &poll)
{
    heldout[0] = heldout[1] = kNaN;
    std::vector<std::int32_t> order;
    const ageing_view v = in_birth_order(view, order);
    ageing_view fit = v, rest = v;
    fit.end_step = opt.heldout_steps;
    rest.first_step = opt.heldout_steps;
    ageing_model m;
    m.lambda = opt.lambda;
    ageing_terms census;
    ageing_fit_result with;
    // The full data's bins and middles; the fit on the first steps.
    std::string problem = ageing_bins(v, breaks, 1, opt.alpha_start, m, census, with, poll);
    if (!problem.empty()) return problem;
    problem = newton(fit, m, census_start(m, census, opt.alpha_start), opt, with, poll);
    if (!problem.empty()) return problem;
    double without = kNaN;
    problem = heldout_without(fit, rest, opt, without, poll);
    if (!problem.empty()) return problem;
    ageing_terms a;
    problem = ageing_pass(rest, with.breaks, with.alpha, with.theta, false, a, poll);
    if (!problem.empty()) return problem;
    heldout[0] = a.loglik;
    heldout[1] = without;
    return "";
}

}  // namespace quorvelnet
