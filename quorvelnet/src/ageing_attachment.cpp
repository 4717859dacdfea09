/*
 * Fits a value A for each class together with a clock of binned log values theta by updating the
 * two in turn. Passes over the view supply the exposures, score and information for these updates.
 * The view holds a raw pointer to the local vector A, so a pass sees A as it stands at that
 * moment, and its results belong to that A and theta only. This is why the order of updates,
 * passes and swaps matters. The choice of lambda runs the same fit on the early steps, scores it
 * on the later ones and ends with a fit on all the steps.
 */
#include "ageing_attachment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accurate_sum.h"
#include "ageing_fit.h"
#include "ageing_model.h"
#include "roughness_penalty.h"

namespace quorvelnet {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// g's block of the model's reduced score and information at theta (the
// alpha row and column of the pass, which class weights leave at 0, are
// dropped).
void theta_block(const ageing_model &m, const ageing_terms &t, const std::vector<double> &theta,
                 std::vector<double> &score, std::vector<double> &info)
{
    // The model's vectors put alpha first and theta after it, so alpha's slot is filled with 0
    // here.
    std::vector<double> y(1, 0.0), s, I;
    y.insert(y.end(), theta.begin(), theta.end());
    m.reduce(t, y, true, s, I);
    // Entry (i, j) of g's block sits at (i + 1, j + 1) of the full p by p matrix. With B = 3, q is
    // 2 and p is 3, and the block's entry (0, 1) is read from I[2 * 3 + 0 + 1] = I[7].
    const int q = m.B - 1, p = q + 1;
    score.assign(s.begin() + 1, s.end());
    info.assign(static_cast<std::size_t>(q) * q, 0.0);
    for (int j = 0; j < q; ++j)
        for (int i = 0; i < q; ++i)
            info[static_cast<std::size_t>(j) * q + i] =
                I[static_cast<std::size_t>(j + 1) * p + i + 1];
}

// Subtracted from a pass's loglik to give the objective of g's block. A's own penalty is constant
// while A is held, so it plays no part there.
double theta_penalty(const ageing_model &m, const std::vector<double> &theta)
{
    std::vector<double> y(1, 0.0);
    y.insert(y.end(), theta.begin(), theta.end());
    return m.penalty(y);
}

}  // namespace

double ageing_attachment_bytes(const ageing_view &v)
{
    // Per class: the values, the pass's zeros, two copies of ln A, the
    // information's weights and the inverse diagonal (6 doubles), the
    // results' errors and exposures (2), the inverse's work (5) and the
    // penalty with penalised_step()'s work (roughness_penalty::bytes).
    const double K = static_cast<double>(v.classes);
    // The 13 doubles are the 6 + 2 + 5 listed above, 104 bytes a class before the penalty's share.
    return 8.0 * 13.0 * K + roughness_penalty::bytes(v.classes);
}

std::string fit_attachment_ageing(const ageing_view &view, const double *z,
                                  const double *log_degrees, const std::vector<double> &given,
                                  int bins, const double *start,
                                  const ageing_attachment_options &opt,
                                  ageing_attachment_result &out,
                                  const std::function<void()> &poll)
{
    const std::int32_t K = view.classes;
    std::vector<std::int32_t> order;
    ageing_view v = in_birth_order(view, order);
    std::vector<double> zeros(static_cast<std::size_t>(K), 0.0), A(start, start + K);
    // With zero log values the pass's loglik lacks the sum of Z ln A, which is added at the end.
    // Both vectors must keep their storage while v is in use, so A is only changed in place.
    v.log_values = zeros.data();
    v.class_weights = A.data();
    const bool penalised_A = opt.lambda > 0;
    int ref = -1;
    for (std::int32_t c = 0; c < K && ref < 0; ++c)
        if (z[c] > 0) ref = c;
    if (ref < 0) return "there are no events";
    for (std::int32_t c = 0; c < K; ++c) {
        if (!(A[c] > 0) || !std::isfinite(A[c])) return "the start must be positive and finite";
        // A free class without events has its maximum at 0 and stays there. A penalised one stays
        // positive, because the penalty needs a finite ln A.
        if (!penalised_A && z[c] == 0) A[c] = 0.0;
    }
    // Copied first, because the loop turns A[ref] itself into 1 and later classes would then be
    // divided by 1.
    const double scale = A[ref];
    for (double &a : A) a /= scale;

    ageing_model m;
    m.lambda = opt.age_lambda;
    ageing_terms census;
    std::string problem = ageing_bins(v, given, bins, 0.0, m, census, out.data_fault, poll);
    if (!problem.empty()) return problem;
    const int q = m.B - 1;
    std::vector<double> theta(census_start(m, census, 0.0));
    theta.erase(theta.begin());

    std::vector<double> phi(static_cast<std::size_t>(K)), before(static_cast<std::size_t>(K));
    std::vector<double> work;
    const roughness_penalty pen(log_degrees, penalised_A ? K : 0);
    if (penalised_A) work.resize(static_cast<std::size_t>(10) * K);
    std::vector<double> score, info, step, trial(static_cast<std::size_t>(q));
    // current: the pass at (A, theta) that starts a cycle.  A cycle ends
    // with a pass at its new (A, theta), the point taken by g's line search
    // (or, with one bin, the pass of g's block), which starts the next.
    ageing_terms current, here, next;
    problem = ageing_pass(v, m.breaks, 1.0, theta, false, current, poll);
    if (!problem.empty()) {
        out.data_fault = true;
        return problem;
    }
    out.converged = false;
    int it = 0;
    for (; it < opt.max_iter; ++it) {
        poll();
        // A given g.
        const std::vector<double> &E = current.class_exposure;
        double change = 0.0;
        // The 0 for an empty free class is only a placeholder: the change test below skips classes
        // whose A is 0.
        for (std::int32_t c = 0; c < K; ++c) before[c] = A[c] > 0 ? std::log(A[c]) : 0.0;
        if (penalised_A) {
            phi = before;
            const penalised_step_result r = penalised_step(pen, opt.lambda, z, E.data(),
                                                           phi.data(), work.data(), 1);
            if (!r.solved)
                return "the penalised attachment step met a singular system: give a larger "
                       "lambda";
            // Subtracting phi[ref] makes A[ref] exactly 1. A constant shift of ln A leaves its
            // second differences, and so the penalty, as they were.
            for (std::int32_t c = 0; c < K; ++c) A[c] = std::exp(phi[c] - phi[ref]);
        } else {
            // Totals 0, 6, 3 with exposures 2 and 4 for the last two give 0, 3, 0.75, which become
            // 0, 1, 0.25 after division by the reference's 3.
            for (std::int32_t c = 0; c < K; ++c) A[c] = z[c] > 0 ? z[c] / E[c] : 0.0;
            const double a = A[ref];
            for (double &x : A) x /= a;
        }
        for (std::int32_t c = 0; c < K; ++c)
            if (A[c] > 0) change = std::max(change, std::fabs(std::log(A[c]) - before[c]));
        // g given A.
        problem = ageing_pass(v, m.breaks, 1.0, theta, q > 0, here, poll);
        if (!problem.empty()) {
            out.data_fault = true;
            return problem;
        }
        if (q > 0) {
            // The pass in here was made at the new A and the old theta, the point from which the
            // Newton step leaves.
            theta_block(m, here, theta, score, info);
            if (!cholesky_solve(info, q, score, step))
                return "the information of the clock's values is not positive definite: they "
                       "are not identified beside the attachment function (fewer bins may be)";
            double f_trial = 0.0;
            // Each trial overwrites next with its pass. The start value and the trial values both
            // omit the terms in A alone, which cancel in comparisons while A is fixed.
            problem = newton_line_search(
                theta, step, score, here.loglik - theta_penalty(m, theta), here.loglik, trial,
                f_trial, [&](const std::vector<double> &y, double &value) {
                    const std::string fault = ageing_pass(v, m.breaks, 1.0, y, false, next, poll);
                    value = next.loglik - theta_penalty(m, y);
                    return fault;
                });
            if (!problem.empty()) {
                out.data_fault = true;
                return problem;
            }
            for (int j = 0; j < q; ++j) change = std::max(change, std::fabs(trial[j] - theta[j]));
            theta = trial;
            // The pass in next becomes the start of the next cycle, which saves a pass. This holds
            // only if the search's last evaluation was at the point it returns in trial.
            std::swap(current, next);
        } else {
            std::swap(current, here);
        }
        out.change = change;
        if (change <= opt.tol) {
            out.converged = true;
            // The break skips the loop's own increment, so a fit that converges in its first cycle
            // reports 1 and not 0.
            ++it;
            break;
        }
    }
    out.iterations = it;
    // The estimate: l, the exposures and g's information there.
    problem = ageing_pass(v, m.breaks, 1.0, theta, q > 0, here, poll);
    if (!problem.empty()) {
        out.data_fault = true;
        return problem;
    }
    compensated_sum l;
    l.add(here.loglik);
    // Classes without events are skipped, since 0 times ln 0 would turn the sum into NaN.
    for (std::int32_t c = 0; c < K; ++c)
        if (z[c] > 0) l.add(z[c] * std::log(A[c]));
    out.loglik = l.value();
    out.penalty = theta_penalty(m, theta);
    out.values = A;
    out.exposure = here.class_exposure;
    out.value_se.assign(static_cast<std::size_t>(K), kNaN);
    std::vector<double> w(static_cast<std::size_t>(K));
    for (std::int32_t c = 0; c < K; ++c) w[c] = A[c] * out.exposure[c];
    if (penalised_A) {
        for (std::int32_t c = 0; c < K; ++c) phi[c] = std::log(A[c]);
        out.penalty += opt.lambda * pen.value(phi.data());
        std::vector<double> diag(static_cast<std::size_t>(K));
        std::vector<double> inv_work(static_cast<std::size_t>(5) * K);
        // If the inverse cannot be formed the errors stay NaN, and the estimate is still returned.
        if (penalised_inverse_diagonal(pen, opt.lambda, w.data(), diag.data(), inv_work.data()))
            for (std::int32_t c = 0; c < K; ++c) out.value_se[c] = std::sqrt(diag[c]);
    } else {
        // An information of 25 gives a standard error of 1 / 5 = 0.2 for ln A.
        for (std::int32_t c = 0; c < K; ++c)
            if (w[c] > 0) out.value_se[c] = 1.0 / std::sqrt(w[c]);
    }
    // The reference is fixed at 1 and has no error of its own; this comes after both branches
    // because either may have set it.
    out.value_se[ref] = kNaN;
    out.theta_se.assign(static_cast<std::size_t>(q), kNaN);
    if (q > 0) {
        theta_block(m, here, theta, score, info);
        std::vector<double> unit(static_cast<std::size_t>(q)), col;
        // Solving for unit vector j gives column j of the inverse information, whose entry j is
        // the variance of theta[j].
        for (int j = 0; j < q; ++j) {
            std::fill(unit.begin(), unit.end(), 0.0);
            unit[j] = 1.0;
            if (cholesky_solve(info, q, unit, col)) out.theta_se[j] = std::sqrt(col[j]);
        }
    }
    out.theta = theta;
    out.breaks = m.breaks;
    out.middles = m.middles;
    out.bin_events = here.bin_events;
    out.reference = ref;
    return "";
}

// heldout_steps counts the steps that are fitted, not those held out: with 100 steps and a value
// of 80, the first 80 are fitted and the last 20 scored. Apart from data_fault, out is filled only
// by the final fit.
std::string choose_attachment_ageing(const ageing_view &view, const double *z,
                                     const double *z_fitted, const double *log_degrees,
                                     const std::vector<double> &given, int bins,
                                     const double *start, double tail_slope,
                                     std::int64_t heldout_steps,
                                     const std::vector<double> &lambdas,
                                     const ageing_attachment_options &opt,
                                     ageing_attachment_choice &choice,
                                     ageing_attachment_result &out,
                                     const std::function<void()> &poll)
{
    const std::int32_t K = view.classes;
    if (heldout_steps < 1 || heldout_steps >= view.steps)
        return "the steps are too few to hold events out and choose lambda: give lambda";
    std::vector<std::int32_t> order;
    ageing_view v = in_birth_order(view, order);
    // The bins on all the steps, at the start's weights.
    std::vector<double> zeros(static_cast<std::size_t>(K), 0.0), A(start, start + K);
    ageing_view weighted = v;
    weighted.log_values = zeros.data();
    weighted.class_weights = A.data();
    ageing_model m;
    m.lambda = opt.age_lambda;
    ageing_terms census;
    std::string problem =
        ageing_bins(weighted, given, bins, 0.0, m, census, out.data_fault, poll);
    if (!problem.empty()) return problem;
    // fit carries no weights because the fit installs its own, while rest is given each
    // candidate's values before it is scored.
    ageing_view fit = v, rest = weighted;
    fit.end_step = heldout_steps;
    rest.first_step = heldout_steps;
    int lo = -1, hi = -1;  // the classes with events in the fitted steps
    for (std::int32_t c = 0; c < K; ++c)
        if (z_fitted[c] > 0) {
            if (lo < 0) lo = c;
            hi = c;
        }
    if (lo < 0) return "the fitted steps hold no events: give lambda";
    // The fitted steps may not reach the oldest bins: they are fitted as
    // one with the last bin whose nodes met events there, and scored at its
    // value.
    ageing_view fit_weighted = weighted;
    fit_weighted.end_step = heldout_steps;
    problem = ageing_pass(fit_weighted, m.breaks, 1.0, std::vector<double>(m.breaks.size(), 0.0),
                          false, census, poll);
    if (!problem.empty()) {
        out.data_fault = true;
        return problem;
    }
    int reached = m.B - 1;
    while (reached > 0 && census.shared_events[reached] == 0) --reached;
    // With 5 bins and no events in the last two, reached is 2: the first 2 breaks are kept and the
    // third bin takes in all older ages.
    const std::vector<double> fit_breaks(m.breaks.begin(), m.breaks.begin() + reached);
    ageing_attachment_options each = opt;
    each.tol = std::max(opt.tol, 1e-7);
    std::vector<double> from(start, start + K), scored(static_cast<std::size_t>(K));
    std::vector<ageing_attachment_result> fits;
    for (const double lambda : lambdas) {
        each.lambda = lambda;
        ageing_attachment_result r;
        // The bin count of 1 matters when fit_breaks is empty: it then asks for a single bin.
        problem = fit_attachment_ageing(fit, z_fitted, log_degrees, fit_breaks, 1, from.data(),
                                        each, r, poll);
        // A fault in the data ends the whole choice. Another failure, such as a singular system,
        // only leaves this candidate's score NaN.
        if (r.data_fault) {
            out.data_fault = true;
            return problem;
        }
        double score = kNaN;
        if (problem.empty() && r.converged) {
            scored = r.values;
            // With slope 1, an edge class of degree 10 and value 4 gives a class of degree 20 the
            // value 4 * 20 / 10 = 8.
            const auto continued = [&](std::int32_t c, std::int32_t edge) {
                return r.values[edge] * std::exp(tail_slope * (log_degrees[c] - log_degrees[edge]));
            };
            for (std::int32_t c = 0; c < lo; ++c) scored[c] = continued(c, lo);
            for (std::int32_t c = hi + 1; c < K; ++c) scored[c] = continued(c, hi);
            rest.class_weights = scored.data();
            std::vector<double> theta = r.theta;
            // Repeats the last fitted value over the merged bins: (a, b) with 4 breaks becomes (a,
            // b, b, b). With a single fitted bin all are 0, that is g = 1.
            theta.resize(m.breaks.size(), theta.empty() ? 0.0 : theta.back());
            ageing_terms t;
            problem = ageing_pass(rest, m.breaks, 1.0, theta, false, t, poll);
            if (!problem.empty()) {
                out.data_fault = true;
                return problem;
            }
            compensated_sum l;
            l.add(t.loglik);
            bool finite = true;
            for (std::int32_t c = 0; c < K; ++c) {
                const double held = z[c] - z_fitted[c];
                if (held > 0) {
                    finite = finite && scored[c] > 0;
                    l.add(held * std::log(scored[c]));
                }
            }
            // Adding ln 0 would make the compensated sum NaN, the mark of a failed fit, so a
            // candidate that rules out a held-out event is given minus infinity explicitly.
            score = finite ? l.value() : -std::numeric_limits<double>::infinity();
            // Moves on only after a converged fit, so a failed candidate leaves the next one
            // starting from the last good values.
            from = r.values;
        }
        choice.lambdas.push_back(lambda);
        choice.heldout.push_back(score);
        // Failed fits are stored too, so that one index serves lambdas, heldout and fits.
        fits.push_back(std::move(r));
    }
    choice.best = best_candidate(choice.heldout);
    if (choice.best < 0)
        return "no lambda could be fitted on the first steps to choose one: give lambda";
    // Restores the caller's tolerance, which the candidates may have loosened.
    each = opt;
    each.lambda = choice.lambdas[choice.best];
    return fit_attachment_ageing(v, z, log_degrees, m.breaks, 1,
                                 fits[choice.best].values.data(), each, out, poll);
}

}  // namespace quorvelnet
