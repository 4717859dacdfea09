#include "ageing_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ageing_model.h"

namespace quorvelnet {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string data_fault(ageing_fit_result &out, const std::string &problem)
{
    out.data_fault = true;
    return problem;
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
    std::string problem =
        ageing_pass(v, m.breaks, m.alphas_of(x), m.theta_of(x), true, here, poll);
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
        double f_next = 0.0;
        problem = newton_line_search(
            x, step, score, f, here.loglik, trial, f_next,
            [&](const std::vector<double> &y, double &value) {
                const std::string fault =
                    ageing_pass(v, m.breaks, m.alphas_of(y), m.theta_of(y), true, next, poll);
                value = next.loglik - m.penalty(y);
                return fault;
            });
        if (!problem.empty()) return data_fault(out, problem);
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
    out.alphas = m.alphas_of(x);
    out.lambda = m.lambda;
    out.beta.assign(x.begin() + m.A, x.end());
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
    choice.best = best_candidate(choice.heldout);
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
    std::string problem =
        ageing_bins(v, given, bins, opt.alpha_start, m, census, out.data_fault, poll);
    if (!problem.empty()) return problem;
    std::vector<double> x = census_start(m, census, opt.alpha_start);
    if (!opt.cuts.empty()) {
        if (choose) return "with windows of alpha the penalty must be given: give age_lambda";
        // One alpha on the bins, then one a window from it.
        ageing_fit_result one;
        problem = newton(v, m, x, opt, one, poll);
        if (!problem.empty()) {
            out.data_fault = one.data_fault;
            return problem;
        }
        out.single_loglik = one.at.loglik;
        out.single_penalty = one.penalty;
        out.single_alpha = one.alpha;
        ageing_view windows = v;
        windows.alpha_windows = static_cast<int>(opt.cuts.size()) + 1;
        windows.alpha_cuts = opt.cuts.data();
        m.A = windows.alpha_windows;
        std::vector<double> y(static_cast<std::size_t>(m.A), one.alpha);
        y.insert(y.end(), one.beta.begin(), one.beta.end());
        return newton(windows, m, y, opt, out, poll);
    }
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
    problem = newton(v, m, x, opt, out, poll);
    // One alpha throughout: the fit is its own fit with one alpha (windows
    // asked for may leave a single one).
    out.single_loglik = out.at.loglik;
    out.single_penalty = out.penalty;
    out.single_alpha = out.alpha;
    return problem;
}

std::string fit_ageing_offset(const ageing_view &view, const std::vector<double> &given, int bins,
                              const ageing_fit_options &opt, const double *degrees, double m,
                              double lower, double upper, ageing_fit_result &out,
                              ageing_offset_result &offset, const std::function<void()> &poll)
{
    if (!opt.cuts.empty() || std::isnan(opt.lambda))
        return "with the offset estimated, give age_lambda and no windows";
    std::vector<std::int32_t> order;
    const ageing_view v = in_birth_order(view, order);
    ageing_model model;
    model.lambda = opt.lambda;
    ageing_terms census;
    std::string problem =
        ageing_bins(v, given, bins, opt.alpha_start, model, census, out.data_fault, poll);
    if (!problem.empty()) return problem;
    const std::int32_t K = v.classes;
    const auto k0_of = [m, lower](double x) {
        return x <= lower && m > 0 ? 0.0 : std::exp(x) - m;
    };
    std::vector<double> lv(static_cast<std::size_t>(K));
    ageing_view at = v;
    at.log_values = lv.data();
    const auto set_offset = [&](double x) {
        const double k0 = k0_of(x);
        for (std::int32_t c = 0; c < K; ++c)
            lv[c] = std::log((degrees[c] + k0) / (degrees[0] + k0));
    };
    // The profile objective at x: the penalised l of the fit there, from the
    // best point so far (far offsets can leave alpha where another offset's
    // information is not positive definite), or else from the census start.
    const std::vector<double> cold = census_start(model, census, opt.alpha_start);
    std::vector<double> warm = cold;
    double best_f = -std::numeric_limits<double>::infinity();
    const auto profile = [&](double x, ageing_fit_result &r) -> double {
        set_offset(x);
        r = ageing_fit_result{};
        problem = newton(at, model, warm, opt, r, poll);
        if ((!problem.empty() && !r.data_fault) || !r.converged) {
            r = ageing_fit_result{};
            problem = newton(at, model, cold, opt, r, poll);
        }
        ++offset.profile_fits;
        if (!problem.empty() || !r.converged) return -std::numeric_limits<double>::infinity();
        const double f = r.at.loglik - r.penalty;
        if (f > best_f) {
            best_f = f;
            warm.assign(1, r.alpha);
            warm.insert(warm.end(), r.beta.begin(), r.beta.end());
        }
        return f;
    };
    // Golden sections: the bracket shrinks by 0.618 a point, from the whole
    // range to 1e-5 on the scale of x.
    const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = lower, b = upper;
    double x1 = b - phi * (b - a), x2 = a + phi * (b - a);
    ageing_fit_result r1, r2;
    double f1 = profile(x1, r1), f2 = profile(x2, r2);
    if (!problem.empty() && r1.data_fault) return data_fault(out, problem);
    while (b - a > 1e-5) {
        if (f1 >= f2) {
            b = x2;
            x2 = x1;
            f2 = f1;
            std::swap(r2, r1);
            x1 = b - phi * (b - a);
            f1 = profile(x1, r1);
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            std::swap(r1, r2);
            x2 = a + phi * (b - a);
            f2 = profile(x2, r2);
        }
    }
    const double x = f1 >= f2 ? x1 : x2;
    if (!std::isfinite(std::max(f1, f2)))
        return "the fit with ageing failed at every offset tried";
    offset.x = x;
    offset.offset = k0_of(x);
    offset.limit = x - lower < 1e-4 ? -1 : upper - x < 1e-4 ? 1 : 0;
    // The fit at x, and the information's row for x by central differences
    // of the pass at (alpha, theta) fixed.
    warm.clear();
    set_offset(x);
    const ageing_fit_result &best = f1 >= f2 ? r1 : r2;
    std::vector<double> y(1, best.alpha);
    y.insert(y.end(), best.beta.begin(), best.beta.end());
    problem = newton(at, model, y, opt, out, poll);
    if (!problem.empty()) return problem;
    const int p = model.p();
    const double h = 1e-3;
    ageing_terms up, down;
    set_offset(x + h);
    problem = ageing_pass(at, model.breaks, out.alpha, out.theta, false, up, poll);
    if (!problem.empty()) return data_fault(out, problem);
    set_offset(x - h);
    problem = ageing_pass(at, model.breaks, out.alpha, out.theta, false, down, poll);
    if (!problem.empty()) return data_fault(out, problem);
    set_offset(x);
    // d score / dx carried to (alpha, beta) as the score is: J' (dU/dx).
    ageing_terms slope = up;
    for (std::size_t j = 0; j < slope.score.size(); ++j)
        slope.score[j] = (up.score[j] - down.score[j]) / (2 * h);
    slope.information.assign(slope.score.size() * slope.score.size(), 0.0);
    std::vector<double> ds, unused;
    model.reduce(slope, y, false, ds, unused);
    const double lxx = (up.loglik - 2 * out.at.loglik + down.loglik) / (h * h);
    const int n = p + 1;
    offset.information.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int c = 0; c < p; ++c)
        for (int r = 0; r < p; ++r)
            offset.information[static_cast<std::size_t>(c) * n + r] =
                out.information[static_cast<std::size_t>(c) * p + r];
    for (int j = 0; j < p; ++j)
        offset.information[static_cast<std::size_t>(p) * n + j] =
            offset.information[static_cast<std::size_t>(j) * n + p] = -ds[j];
    offset.information[static_cast<std::size_t>(p) * n + p] = -lxx;
    return "";
}

std::string heldout_ageing_score(const ageing_view &view, const std::vector<double> &breaks,
                                 const ageing_fit_options &opt, double &score,
                                 const std::function<void()> &poll)
{
    score = kNaN;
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
    std::string problem =
        ageing_bins(v, breaks, 1, opt.alpha_start, m, census, with.data_fault, poll);
    if (!problem.empty()) return problem;
    problem = newton(fit, m, census_start(m, census, opt.alpha_start), opt, with, poll);
    if (!problem.empty()) return problem;
    ageing_terms a;
    problem = ageing_pass(rest, with.breaks, with.alpha, with.theta, false, a, poll);
    if (problem.empty()) score = a.loglik;
    return problem;
}

std::string heldout_ageing(const ageing_view &view, const std::vector<double> &breaks,
                           const ageing_fit_options &opt, double *heldout,
                           const std::function<void()> &poll)
{
    heldout[0] = heldout[1] = kNaN;
    double with = kNaN, without = kNaN;
    std::string problem = heldout_ageing_score(view, breaks, opt, with, poll);
    if (!problem.empty()) return problem;
    // alpha alone has one bin and no crossings, so no birth order.
    ageing_view fit = view, rest = view;
    fit.end_step = opt.heldout_steps;
    rest.first_step = opt.heldout_steps;
    problem = heldout_without(fit, rest, opt, without, poll);
    if (!problem.empty()) return problem;
    heldout[0] = with;
    heldout[1] = without;
    return "";
}

}  // namespace quorvelnet
