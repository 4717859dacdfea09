#include "ageing_fitness.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "accurate_sum.h"
#include "ageing_model.h"
#include "fitness_point.h"

namespace quorvelnet {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A point of the fit: (alpha, beta), ln eta, the pass there (with the
// nodes' exposures) and F.
struct point {
    std::vector<double> y, u;
    ageing_terms t;
    double objective = -kInf;
};

// The fit at one shape on one view and model.  z: the view's node events
// as doubles.
class fitter {
public:
    fitter(const ageing_view &v, const ageing_model &m, const std::vector<double> &z,
           double shape, int max_iter, double tol, const std::function<void()> &poll)
        : v_(v), m_(m), z_(z), shape_(shape), max_iter_(max_iter), tol_(tol), poll_(poll),
          eta_(z.size())
    {
        v_.node_weights = eta_.data();
        for (std::int32_t c = 0; c < v.classes; ++c)
            l_max_ = std::max(l_max_, v.log_values[c]);
    }

    int passes = 0, iterations = 0;
    bool fixed_alpha = false;

    // F at p.y and p.u, and the pass there; F = -Inf where the weights
    // would not be finite (an extrapolation can put them there).  Returns
    // a problem only for a refusal of the data.
    std::string evaluate(point &p, bool information = false, bool self_share = false)
    {
        const fitness_sums s = fitness_from_log(static_cast<std::int64_t>(z_.size()),
                                                p.u.data(), z_.data(), eta_.data());
        return pass_at(p, s, information, self_share);
    }

    // The map from p: the fitness's update from p's exposures, then a
    // Newton step of (alpha, beta) at that fitness with a line search.
    std::string map(const point &p, point &to)
    {
        if (p.t.node_exposure.size() != z_.size()) {  // a point whose pass was not run
            to = p;
            return "";
        }
        to.u.resize(z_.size());
        const fitness_sums s = fitness_update(static_cast<std::int64_t>(z_.size()), z_.data(),
                                              p.t.node_exposure.data(), shape_, eta_.data(),
                                              to.u.data());
        to.y = p.y;
        std::string problem = pass_at(to, s, true, false);
        if (!problem.empty() || !std::isfinite(to.objective)) return problem;
        const int n = m_.p();
        std::vector<double> score, info, step;
        m_.reduce(to.t, to.y, true, score, info);
        if (fixed_alpha) {
            score[0] = 0.0;
            for (int j = 0; j < n; ++j) info[j] = info[static_cast<std::size_t>(j) * n] = 0.0;
            info[0] = 1.0;
        }
        // Without a positive definite information the fitness's update
        // alone is the map.
        if (!cholesky_solve(info, n, score, step)) return "";
        const double prior = to.objective - (to.t.loglik - m_.penalty(to.y));
        std::vector<double> trial;
        double f_trial = 0.0;
        point next;
        problem = newton_line_search(
            to.y, step, score, to.objective, to.t.loglik, trial, f_trial,
            [&](const std::vector<double> &y, double &value) {
                next.y = y;
                const std::string fault = pass_at(next, prior);
                value = next.objective;
                return fault;
            });
        if (!problem.empty()) return problem;
        if (f_trial >= to.objective) {
            to.y = std::move(next.y);
            to.t = std::move(next.t);
            to.objective = f_trial;
        }
        return "";
    }

    // SQUAREM from p (evaluated) until a cycle raises F by at most tol |l|;
    // false in `converged` after max_iter cycles.
    std::string fit(point &p, bool &converged)
    {
        converged = false;
        point p1, p2, px, pn;
        const std::size_t ny = p.y.size(), nu = p.u.size();
        for (int k = 0; k < max_iter_; ++k) {
            ++iterations;
            std::string problem = map(p, p1);
            if (problem.empty()) problem = map(p1, p2);
            if (!problem.empty()) return problem;
            // r = x1 - x0, v = x2 - 2 x1 + x0 over (y, u).
            compensated_sum rr, vv;
            const auto coord = [&](const point &q, std::size_t j) {
                return j < ny ? q.y[j] : q.u[j - ny];
            };
            for (std::size_t j = 0; j < ny + nu; ++j) {
                const double r = coord(p1, j) - coord(p, j);
                const double w = coord(p2, j) - 2 * coord(p1, j) + coord(p, j);
                rr.add(r * r);
                vv.add(w * w);
            }
            double a = -std::sqrt(rr.value() / vv.value());
            bool moved = false;
            if (std::isfinite(a) && a < -1) {
                px.y.resize(ny);
                px.u.resize(nu);
                for (;;) {
                    for (std::size_t j = 0; j < ny + nu; ++j) {
                        const double x0 = coord(p, j), r = coord(p1, j) - x0,
                                     w = coord(p2, j) - 2 * coord(p1, j) + x0;
                        (j < ny ? px.y[j] : px.u[j - ny]) = x0 - 2 * a * r + a * a * w;
                    }
                    problem = evaluate(px);
                    if (!problem.empty()) return problem;
                    if (px.objective >= p.objective) {
                        problem = map(px, pn);
                        if (!problem.empty()) return problem;
                        moved = true;
                        break;
                    }
                    a = (a - 1) / 2;
                    if (a > -1.01) break;
                }
            }
            point &best = moved && pn.objective >= p2.objective ? pn : p2;
            const double rise = best.objective - p.objective;
            std::swap(p, best);
            if (rise <= tol_ * std::fabs(p.t.loglik)) {
                converged = true;
                return "";
            }
        }
        return "";
    }

    // The bound on the marginal likelihood at p (less lambda P) and its
    // derivative in ln s:
    //   l + sum_i [ln G(z_i + s) - ln G(s) + s ln s - (z_i + s) ln(X_i + s)] + sum z,
    //   s sum_i [psi(z_i + s) - psi(s) + ln s + 1 - ln(X_i + s) - (z_i + s) / (X_i + s)].
    void bound(const point &p, double &value, double &score) const
    {
        const double s = shape_;
        const double lg = std::lgamma(s), ps = digamma(s), ls = std::log(s);
        compensated_sum b, d;
        b.add(p.t.loglik - m_.penalty(p.y));
        for (std::size_t i = 0; i < z_.size(); ++i) {
            const double zs = z_[i] + s, X = p.t.node_exposure[i] + s, lr = std::log(X);
            b.add(std::lgamma(zs) - lg + s * ls - zs * lr + z_[i]);
            d.add(digamma(zs) - ps + ls + 1 - lr - zs / X);
        }
        value = b.value();
        score = s * d.value();
    }

private:
    // The pass at p.y and eta_ (whose sums s are), and F.
    std::string pass_at(point &p, const fitness_sums &s, bool information, bool self_share)
    {
        const double prior = s.zu + shape_ * (s.u - s.eta);
        if (!std::isfinite(prior) || !(s.eta > 0)) {
            p.objective = -kInf;
            return "";
        }
        v_.node_self_share = self_share;
        return pass_at(p, prior, information);
    }

    std::string pass_at(point &p, double prior, bool information = false)
    {
        p.objective = -kInf;
        const std::vector<double> theta = m_.theta_of(p.y);
        bool finite = std::isfinite(std::exp(p.y[0] * l_max_));
        for (double th : theta) finite = finite && std::exp(th) < kInf;
        if (!finite) return "";
        ++passes;
        const std::string problem =
            ageing_pass(v_, m_.breaks, m_.alphas_of(p.y), theta, information, p.t, poll_);
        v_.node_self_share = false;
        if (!problem.empty()) {
            // The data were read once before this point: a refusal now is of
            // the weights (a step whose D_t overflowed), not of the data.
            if (passes > 1) return "";
            return problem;
        }
        p.objective = p.t.loglik - m_.penalty(p.y) + prior;
        return "";
    }

    ageing_view v_;
    const ageing_model &m_;
    const std::vector<double> &z_;
    double shape_;
    int max_iter_;
    double tol_;
    const std::function<void()> &poll_;
    std::vector<double> eta_;
    double l_max_ = 0.0;
};

// A fit at one shape from (y, u); with `bound` its bound and shape score.
struct shape_fit {
    double shape = 0.0;
    point p;
    bool converged = false;
    double bound = kNaN, score = kNaN;
    int iterations = 0, passes = 0;
};

std::string fit_at_shape(const ageing_view &v, const ageing_model &m,
                         const std::vector<double> &z, double shape, const ageing_fitness_options &opt,
                         double tol, bool fixed_alpha, const std::vector<double> &y,
                         const std::vector<double> &u, shape_fit &out,
                         const std::function<void()> &poll)
{
    fitter f(v, m, z, shape, opt.max_iter, tol, poll);
    f.fixed_alpha = fixed_alpha;
    out.shape = shape;
    out.p.y = y;
    out.p.u = u;
    std::string problem = f.evaluate(out.p);
    if (!problem.empty()) return problem;
    if (!std::isfinite(out.p.objective))
        return "the fitness model with ageing cannot start here: the weights are not finite";
    problem = f.fit(out.p, out.converged);
    if (!problem.empty()) return problem;
    f.bound(out.p, out.bound, out.score);
    out.iterations = f.iterations;
    out.passes = f.passes;
    return "";
}

std::vector<double> start_of(const ageing_fit_result &r)
{
    std::vector<double> y(1, r.alpha);
    y.insert(y.end(), r.beta.begin(), r.beta.end());
    return y;
}

}  // namespace

double digamma(double x)
{
    double r = 0.0;
    while (x < 6.0) {
        r -= 1.0 / x;
        x += 1.0;
    }
    const double f = 1.0 / (x * x);
    return r + std::log(x) - 0.5 / x -
           f * (1.0 / 12 - f * (1.0 / 120 - f * (1.0 / 252 - f * (1.0 / 240 - f * (1.0 / 132)))));
}

double ageing_fitness_bytes(std::int64_t nodes, std::size_t candidates)
{
    return 8.0 * static_cast<double>(nodes) *
           (5 * 2 + 1 + 2 + static_cast<double>(candidates));
}

std::string fit_ageing_fitness(const ageing_view &view, const std::vector<double> &given,
                               int bins, const ageing_fitness_options &opt,
                               ageing_fitness_result &out, const std::function<void()> &poll)
{
    // The fit without fitness fixes the bins (default ones merged as its
    // fit merges them) and starts every fit with fitness.
    ageing_fit_options plain;
    plain.lambda = opt.lambda;
    plain.alpha_start = opt.alpha_start;
    plain.tol = std::max(opt.tol, 1e-12);
    std::string problem = fit_ageing(view, given, bins, plain, out.without, poll);
    if (!problem.empty()) {
        out.data_fault = out.without.data_fault;
        return problem;
    }
    std::vector<std::int32_t> order;
    const ageing_view v = in_birth_order(view, order);
    ageing_model m;
    m.set_middles(out.without.breaks, out.without.middles);
    m.set_lambda(opt.lambda);
    const std::size_t N = static_cast<std::size_t>(v.nodes);
    std::vector<double> z(N);
    for (std::size_t i = 0; i < N; ++i) z[i] = v.node_events[i];
    const std::vector<double> y0 = start_of(out.without);
    const std::vector<double> u0(N, 0.0);
    const double without_bound = out.without.at.loglik - out.without.penalty;
    // alpha's variance without fitness, which sets the profile's step.
    double plain_var = kNaN;
    {
        std::vector<double> e(out.without.score.size(), 0.0), x;
        if (!e.empty()) {
            e[0] = 1.0;
            if (cholesky_solve(out.without.information, static_cast<int>(e.size()), e, x))
                plain_var = x[0];
        }
    }

    // The shape: given, or the bound's best.  Candidates are held to 1e-8
    // at most: their bounds differ by far more than such a fit's error.
    std::vector<shape_fit> tried;
    const auto nearest = [&tried](double s) -> const shape_fit * {
        const shape_fit *best = nullptr;
        for (const auto &f : tried)
            if (!best || std::fabs(std::log(f.shape / s)) < std::fabs(std::log(best->shape / s)))
                best = &f;
        return best;
    };
    // The bound and shape score at s, from the nearest shape tried.
    const auto bound_at = [&](double s, double &score) -> double {
        score = kNaN;
        if (!std::isfinite(s)) return without_bound;
        const shape_fit *near = nearest(s);
        if (near && near->shape == s) {
            score = near->score;
            return near->converged ? near->bound : kNaN;
        }
        shape_fit f;
        problem = fit_at_shape(v, m, z, s, opt, std::max(opt.tol, 1e-8), false,
                               near ? near->p.y : y0, near ? near->p.u : u0, f, poll);
        out.passes += f.passes;
        const bool ok = problem.empty() && f.converged;
        problem.clear();
        score = ok ? f.score : kNaN;
        const double b = ok ? f.bound : kNaN;
        // A candidate kept to start its neighbours keeps (alpha, beta) and
        // ln eta, not its pass.
        f.p.t = ageing_terms{};
        if (ok) tried.push_back(std::move(f));
        return b;
    };
    double shape = opt.shape;
    if (std::isnan(shape)) {
        std::vector<double> shapes = opt.shapes, bounds, scores;
        for (double s : shapes) {
            double sc = kNaN;
            bounds.push_back(bound_at(s, sc));
            scores.push_back(sc);
        }
        if (best_candidate(bounds) < 0) return "no shape's fit converged: give shape";
        // A best candidate at a finite end of the grid leaves the maximum
        // outside it: the grid grows by factors of 4 there, within 2^-10 to
        // 2^12.
        for (;;) {
            const int b = best_candidate(bounds), n = static_cast<int>(shapes.size());
            const bool low = b == 0 && std::isfinite(shapes[0]) && shapes[0] > std::ldexp(1.0, -10);
            const bool top = b > 0 && std::isfinite(shapes[b]) && shapes[b] < std::ldexp(1.0, 12) &&
                             (b == n - 1 || !std::isfinite(shapes[b + 1]));
            if (!low && !top) break;
            const double s = low ? shapes[0] / 4 : shapes[b] * 4;
            const int at = low ? 0 : b + 1;
            double sc = kNaN;
            const double bd = bound_at(s, sc);
            shapes.insert(shapes.begin() + at, s);
            bounds.insert(bounds.begin() + at, bd);
            scores.insert(scores.begin() + at, sc);
        }
        const int b = best_candidate(bounds), n = static_cast<int>(shapes.size());
        shape = shapes[b];
        out.interior = b > 0 && b < n - 1 && std::isfinite(shapes[b + 1]) &&
                       !std::isnan(bounds[b - 1]) && !std::isnan(bounds[b + 1]);
        if (out.interior) {
            // Regula falsi with the Illinois step in ln s between the best
            // and the neighbour on the side its derivative points to, where
            // the derivative changes sign there.
            const int side = scores[b] > 0 ? b + 1 : b - 1;
            double x[2] = {std::log(shapes[std::min(b, side)]), std::log(shapes[std::max(b, side)])};
            double f[2] = {scores[std::min(b, side)], scores[std::max(b, side)]};
            if (f[0] > 0 && f[1] < 0) {
                double at = std::fabs(f[0]) < std::fabs(f[1]) ? x[0] : x[1];
                int kept = 0;
                for (int k = 0; k < 30; ++k) {
                    const double next = (x[0] * f[1] - x[1] * f[0]) / (f[1] - f[0]);
                    double g = kNaN;
                    bound_at(std::exp(next), g);
                    if (std::isnan(g)) break;
                    const double moved = std::fabs(next - at);
                    at = next;
                    if (g == 0 || moved < 0.005) break;
                    if (g > 0) {
                        x[0] = at;
                        f[0] = g;
                        if (kept == 2) f[1] /= 2;
                        kept = 2;
                    } else {
                        x[1] = at;
                        f[1] = g;
                        if (kept == 1) f[0] /= 2;
                        kept = 1;
                    }
                }
                const shape_fit *near = nearest(std::exp(at));
                if (near) shape = near->shape;
            }
        }
        out.shapes = shapes;
        out.bounds = bounds;
    }
    out.shape = shape;
    if (!std::isfinite(shape)) {
        // No fitness: the fit without it.
        const ageing_fit_result &w = out.without;
        out.alpha = w.alpha;
        out.beta = w.beta;
        out.theta = w.theta;
        out.breaks = w.breaks;
        out.middles = w.middles;
        out.fitness.assign(N, 1.0);
        out.fitness_se.assign(N, kNaN);
        out.loglik = w.at.loglik;
        out.objective = out.bound = without_bound;
        out.shape_score = kNaN;
        out.penalty = w.penalty;
        out.information = w.information;
        out.alpha_variance = plain_var;
        out.at = w.at;
        out.converged = w.converged;
        out.iterations = w.iterations;
    } else {
        const shape_fit *near = nearest(shape);
        shape_fit f;
        problem = fit_at_shape(v, m, z, shape, opt, opt.tol, false, near ? near->p.y : y0,
                               near ? near->p.u : u0, f, poll);
        out.passes += f.passes;
        if (!problem.empty()) return problem;
        out.converged = f.converged;
        out.iterations = f.iterations;
        out.bound = f.bound;
        out.shape_score = f.score;
        // The pass at the estimate with the information and the nodes' own
        // shares.
        fitter at(v, m, z, shape, opt.max_iter, opt.tol, poll);
        problem = at.evaluate(f.p, true, true);
        out.passes += at.passes;
        if (!problem.empty()) return problem;
        std::vector<double> score;
        m.reduce(f.p.t, f.p.y, true, score, out.information);
        out.alpha = f.p.y[0];
        out.beta.assign(f.p.y.begin() + 1, f.p.y.end());
        out.theta = m.theta_of(f.p.y);
        out.breaks = m.breaks;
        out.middles = m.middles;
        out.penalty = m.penalty(f.p.y);
        out.objective = f.p.objective;
        out.fitness.resize(N);
        compensated_sum zu;
        for (std::size_t i = 0; i < N; ++i) {
            out.fitness[i] = std::exp(f.p.u[i]);
            zu.add(z[i] * f.p.u[i]);
        }
        out.loglik = f.p.t.loglik + zu.value();

        // alpha's profile: the fit refitted at alpha +- h.
        out.alpha_variance = kInf;
        std::vector<double> slope(N, 0.0);
        const double h = plain_var > 0 ? std::min(std::sqrt(plain_var) / 4, 0.1) : kNaN;
        // The curvature is a difference of the two fits' scores in alpha,
        // which a fit stopped where F rises by tol |l| leaves off by a few
        // per cent along the ridge of alpha and the fitness (at 10^6 edges
        // the variance came out 4 % low): these fits, and those at s e^+-k
        // for the shape's part, are held 1000 times tighter.
        const double profile_tol = opt.tol * 1e-3;
        if (std::isfinite(h) && h > 0) {
            shape_fit up, down;
            std::vector<double> y = f.p.y;
            y[0] = out.alpha + h;
            problem = fit_at_shape(v, m, z, shape, opt, profile_tol, true, y, f.p.u, up, poll);
            if (problem.empty()) {
                // From the reflection of the fit at alpha + h through the
                // estimate: the profile's path is smooth, so its first
                // order carries over.
                std::vector<double> yd(y.size()), ud(N);
                for (std::size_t j = 0; j < y.size(); ++j) yd[j] = 2 * f.p.y[j] - up.p.y[j];
                for (std::size_t i = 0; i < N; ++i) ud[i] = 2 * f.p.u[i] - up.p.u[i];
                yd[0] = out.alpha - h;
                problem = fit_at_shape(v, m, z, shape, opt, profile_tol, true, yd, ud, down, poll);
            }
            out.passes += up.passes + down.passes;
            if (!problem.empty()) return problem;
            double curvature = (down.p.t.score[0] - up.p.t.score[0]) / (2 * h);
            if (out.interior && curvature > 0) {
                // The shape was the bound's best too: alpha's variance is the
                // (alpha, alpha) entry of the inverse curvature in (alpha,
                // ln s), its other entries from the shape scores at alpha +-
                // h and at ln s +- k.
                const double k = 0.05;
                shape_fit wider, narrower;
                problem = fit_at_shape(v, m, z, shape * std::exp(k), opt, profile_tol, true,
                                       f.p.y, f.p.u, wider, poll);
                if (problem.empty())
                    problem = fit_at_shape(v, m, z, shape * std::exp(-k), opt, profile_tol,
                                           true, f.p.y, f.p.u, narrower, poll);
                out.passes += wider.passes + narrower.passes;
                if (!problem.empty()) return problem;
                const double across = (down.score - up.score) / (2 * h);
                const double along = (narrower.score - wider.score) / (2 * k);
                const double det = curvature * along - across * across;
                if (along > 0 && det > 0) curvature = det / along;
            }
            if (curvature > 0) out.alpha_variance = 1 / curvature;
            else if (curvature < 0 || std::isnan(curvature)) out.alpha_variance = kNaN;
            for (std::size_t i = 0; i < N; ++i) slope[i] = (up.p.u[i] - down.p.u[i]) / (2 * h);
            out.converged = out.converged && up.converged && down.converged;
        }
        out.fitness_se.resize(N);
        const double va = std::isfinite(out.alpha_variance) ? out.alpha_variance : 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const double e = out.fitness[i];
            const double info = e * (f.p.t.node_exposure[i] + shape) - f.p.t.node_self_share[i];
            const double var = 1 / info + slope[i] * slope[i] * va;
            out.fitness_se[i] = var >= 0 ? e * std::sqrt(var) : kNaN;
        }
        out.at = std::move(f.p.t);
    }

    // The held-out comparison at the chosen shape: the fits on the steps
    // before the cut (each node's events there), scored on the rest; a node
    // first seen after the cut at the prior's mean.
    if (opt.heldout_steps > 0 && opt.heldout_steps < v.steps && opt.heldout_node_events) {
        ageing_fit_options ho = plain;
        ho.heldout_steps = opt.heldout_steps;
        ho.alpha_start = out.without.alpha;
        problem = heldout_ageing_score(view, out.breaks, ho, out.heldout_without, poll);
        if (!std::isfinite(shape)) {
            out.heldout_with = out.heldout_without;
        } else if (problem.empty()) {
            // The nodes that enter before the cut, and their events there.
            std::vector<unsigned char> seen(N, 0);
            for (std::int64_t q = 0; q < v.node_change_start[opt.heldout_steps]; ++q)
                seen[v.node_changes[q] - 1] = 1;
            std::vector<double> zt(N);
            for (std::size_t i = 0; i < N; ++i) zt[i] = opt.heldout_node_events[i];
            ageing_view fit = v, rest = v;
            fit.end_step = opt.heldout_steps;
            rest.first_step = opt.heldout_steps;
            shape_fit tf;
            std::vector<double> y(1, out.alpha);
            y.insert(y.end(), out.beta.begin(), out.beta.end());
            std::vector<double> u(N);
            for (std::size_t i = 0; i < N; ++i) u[i] = std::log(out.fitness[i]);
            problem = fit_at_shape(fit, m, zt, shape, opt, std::max(opt.tol, 1e-8), false, y, u,
                                   tf, poll);
            out.passes += tf.passes;
            if (problem.empty() && tf.converged) {
                for (std::size_t i = 0; i < N; ++i)
                    if (!seen[i]) tf.p.u[i] = 0.0;
                fitter score(rest, m, z, shape, 1, opt.tol, poll);
                point r;
                r.y = tf.p.y;
                r.u = tf.p.u;
                problem = score.evaluate(r);
                out.passes += score.passes;
                if (problem.empty() && std::isfinite(r.objective)) {
                    compensated_sum held;
                    held.add(r.t.loglik);
                    for (std::size_t i = 0; i < N; ++i) held.add((z[i] - zt[i]) * r.u[i]);
                    out.heldout_with = held.value();
                }
            }
            problem.clear();
        }
        problem.clear();
    }
    return "";
}

}  // namespace quorvelnet
