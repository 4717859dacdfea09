#include "offset_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "accurate_sum.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

// Strides both tables: lane l of class j is at 6 j + l, so lane 3 of class 2 is entry 15.
constexpr int kLanes = 6;
constexpr double kLogOffsetLimit = 46.0;
constexpr double kAlphaLimit = 10.0;

}  // namespace

// Holds a reference and two bare pointers, so the events, degrees and class totals must outlive
// the workspace.
offset_workspace::offset_workspace(const prepared_events &p, const double *degrees,
                                   const double *class_totals)
    : p_(p), degrees_(degrees), z_(class_totals)
{
    w_.assign(static_cast<std::size_t>(kLanes) * static_cast<std::size_t>(p.view.classes), 0.0);
    block_.assign(static_cast<std::size_t>(kLanes) * static_cast<std::size_t>(p.plan.blocks()), 0.0);
}

double offset_workspace::bytes(std::int64_t classes, int blocks)
{
    // Computed in double, so no integer product can overflow: a million classes and 64 blocks give
    // 48 * 1000064 = 48003072.
    return 8.0 * kLanes * (static_cast<double>(classes) + blocks);
}

offset_point offset_workspace::evaluate(double alpha, double offset)
{
    const event_view &ev = p_.view;
    const std::int64_t K = ev.classes;
    // The centre c: the event-weighted mean of ln k.
    compensated_sum zc, zsum;
    for (std::int64_t j = 0; j < K; ++j) {
        if (z_[j] == 0) continue;
        zc.add(z_[j] * std::log(degrees_[j] + offset));
        zsum.add(z_[j]);
    }
    // Without events the mean would be 0 / 0, so the centre is 0.
    const double c = zsum.value() > 0 ? zc.value() / zsum.value() : 0.0;
    double *w = w_.data();
    const double *deg = degrees_;
    // One thread, plus one per 32768 classes: 100000 classes ask for 4. The cap keeps the cast
    // within int.
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(pass_threads(
        static_cast<int>(std::min<std::int64_t>(1 << 20, 1 + K / 32768)))))
    for (std::int64_t j = 0; j < K; ++j) {
        const double k = deg[j] + offset;
        const double lk = std::log(k) - c;
        const double a = std::exp(alpha * lk);
        double *x = w + kLanes * j;
        x[0] = a;
        x[1] = a * lk;
        x[2] = x[1] * lk;
        // Divided by k itself, not a centred value, because the derivative of ln(d + k0) in k0 is
        // 1 / k.
        x[3] = a / k;
        x[4] = x[3] / k;
        x[5] = x[3] * lk;
    }
    // Per block: m ln S0, m S1/S0, m (S2/S0 - (S1/S0)^2), m V1/S0,
    // m ((alpha - 1) V2/S0 - alpha (V1/S0)^2) and m ((V1 + alpha V11)/S0 -
    // alpha V1 S1/S0^2).
    const int nb = p_.plan.blocks();
    const std::int64_t *first = p_.plan.first_step.data();
    double *out = block_.data();
    QUORVELNET_OMP(omp parallel for schedule(static, 1) num_threads(pass_threads(nb)))
    for (int b = 0; b < nb; ++b) {
        compensated_sum s[kLanes], acc[kLanes];
        // The anchors rebuild the sums as they stand before the block's first step, so no block
        // waits for the one before it.
        for (std::int64_t i = p_.anchor_start[b]; i < p_.anchor_start[b + 1]; ++i) {
            const double *x = w + static_cast<std::ptrdiff_t>(kLanes) * p_.anchor_class[i];
            for (int l = 0; l < kLanes; ++l) s[l].add(two_product(p_.anchor_count[i], x[l]));
        }
        for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
            const std::int64_t end = ev.change_start[t + 1];
            for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                // The sign gives the direction and the size the class from 1: 3 adds to class 2,
                // -3 removes from it. A code of 0 would index before the table.
                const std::int32_t code = ev.changes[i];
                const double *x =
                    w + static_cast<std::ptrdiff_t>(kLanes) * (code > 0 ? code - 1 : -code - 1);
                if (code > 0)
                    for (int l = 0; l < kLanes; ++l) s[l].add(x[l]);
                else
                    for (int l = 0; l < kLanes; ++l) s[l].add(-x[l]);
            }
            const double m = ev.step_events[t];
            // The changes are applied even for a step without events, since later steps build on
            // these sums. A step with events needs s0 > 0 for the logarithm and the divisions.
            if (m == 0) continue;
            const double s0 = s[0].value(), r1 = s[1].value() / s0, r2 = s[2].value() / s0;
            const double v1 = s[3].value() / s0, v2 = s[4].value() / s0,
                         v11 = s[5].value() / s0;
            acc[0].add(m * std::log(s0));
            acc[1].add(m * r1);
            // The variance of the centred ln k: weights 1 and 3 at -1 and 1 give r1 = 0.5, r2 = 1
            // and 0.75.
            acc[2].add(m * (r2 - r1 * r1));
            acc[3].add(m * v1);
            // One factor alpha is left out here and in lane 3, and multiplied in at the totals.
            acc[4].add(m * ((alpha - 1.0) * v2 - alpha * v1 * v1));
            acc[5].add(m * ((v1 + alpha * v11) - alpha * v1 * r1));
        }
        for (int l = 0; l < kLanes; ++l) out[kLanes * b + l] = acc[l].value();
    }
    compensated_sum total[kLanes];
    for (int b = 0; b < nb; ++b)
        for (int l = 0; l < kLanes; ++l) total[l].add(out[kLanes * b + l]);
    // The class sums sum Z (ln k - c), sum Z / k and sum Z / k^2.
    compensated_sum zl, zk, zk2;
    for (std::int64_t j = 0; j < K; ++j) {
        if (z_[j] == 0) continue;
        const double k = deg[j] + offset;
        zl.add(z_[j] * (std::log(k) - c));
        zk.add(z_[j] / k);
        zk2.add(z_[j] / (k * k));
    }
    offset_point r;
    r.loglik = alpha * zl.value() - total[0].value();
    r.d_alpha = zl.value() - total[1].value();
    r.d_offset = alpha * (zk.value() - total[3].value());
    r.d_alpha2 = -total[2].value();
    r.d_offset2 = -alpha * zk2.value() - alpha * total[4].value();
    r.d_alpha_offset = zk.value() - total[5].value();
    return r;
}

namespace {

// The step that maximises the model g'd + d'Hd/2 over |d| <= radius, in the
// coordinates marked free (the others do not move): the Newton step where H
// is negative definite on them and the step is inside, else the boundary
// step d(mu) = (mu I - H)^-1 g with mu > max(0, largest eigenvalue) set so
// that |d(mu)| = radius (Moré and Sorensen 1983, in closed form per
// eigenvector of the 2 x 2 H).  Returns whether the step is the Newton step.
bool trust_step(const double g[2], const double H[2][2], const bool free[2], double radius,
                double d[2])
{
    d[0] = d[1] = 0.0;
    if (free[0] != free[1]) {
        const int i = free[0] ? 0 : 1;
        const double h = H[i][i];
        if (h < 0 && std::fabs(g[i] / h) <= radius) {
            d[i] = -g[i] / h;
            return true;
        }
        d[i] = g[i] >= 0 ? radius : -radius;
        return false;
    }
    if (!free[0]) return false;
    // H = sum_i lam_i q_i q_i', lam_0 <= lam_1.
    const double a = H[0][0], b = H[0][1], c = H[1][1];
    const double mid = 0.5 * (a + c), half = std::hypot(0.5 * (a - c), b);
    const double lam[2] = {mid - half, mid + half};
    double q[2][2];
    if (half == 0.0) {
        q[0][0] = 1; q[0][1] = 0; q[1][0] = 0; q[1][1] = 1;
    } else {
        // The eigenvector of lam_1 from the better-conditioned row.
        double x = b, y = lam[1] - a;
        if (std::fabs(lam[1] - c) > std::fabs(y)) { x = lam[1] - c; y = b; }
        const double n = std::hypot(x, y);
        q[1][0] = x / n; q[1][1] = y / n;
        q[0][0] = -q[1][1]; q[0][1] = q[1][0];
    }
    const double coef[2] = {q[0][0] * g[0] + q[0][1] * g[1], q[1][0] * g[0] + q[1][1] * g[1]};
    auto length_at = [&](double mu) {
        return std::hypot(coef[0] / (mu - lam[0]), coef[1] / (mu - lam[1]));
    };
    auto set_at = [&](double mu) {
        const double y0 = coef[0] / (mu - lam[0]), y1 = coef[1] / (mu - lam[1]);
        d[0] = y0 * q[0][0] + y1 * q[1][0];
        d[1] = y0 * q[0][1] + y1 * q[1][1];
    };
    if (lam[1] < 0 && length_at(0.0) <= radius) {
        set_at(0.0);
        return true;
    }
    const double floor = std::max(0.0, lam[1]);
    const double gnorm = std::hypot(g[0], g[1]);
    if (gnorm == 0.0) {
        // A saddle or minimum with no slope: along the top eigenvector.
        if (lam[1] > 0) { d[0] = radius * q[1][0]; d[1] = radius * q[1][1]; }
        return false;
    }
    // |d(mu)| falls from beyond radius (or from its hard-case value) to 0 on
    // (floor, inf); |d(floor + gnorm / radius)| <= radius.  Bisection on
    // that bracket to the rounding of mu.
    double lo = floor, hi = floor + gnorm / radius;
    if (!(length_at(std::nextafter(floor, HUGE_VAL)) > radius)) {
        // The hard case (g has no part along the top eigenvector): the
        // step at mu = floor, completed to the radius along that vector.
        const double y0 = lam[0] < floor ? coef[0] / (floor - lam[0]) : 0.0;
        const double extra = std::sqrt(std::max(0.0, radius * radius - y0 * y0));
        const double y1 = coef[1] >= 0 ? extra : -extra;
        d[0] = y0 * q[0][0] + y1 * q[1][0];
        d[1] = y0 * q[0][1] + y1 * q[1][1];
        return false;
    }
    for (int it = 0; it < 200 && hi - lo > 1e-15 * hi; ++it) {
        const double m = 0.5 * (lo + hi);
        if (length_at(m) > radius) lo = m; else hi = m;
    }
    set_at(hi);
    return false;
}

}  // namespace

offset_result offset_workspace::maximise(double alpha, double offset, bool fix_alpha,
                                         int max_passes, const std::function<void()> &poll)
{
    // The coordinates (alpha, x) with x = ln(k0 + m), m the smallest degree
    // of a class: the smallest class value is e^x.  With m > 0 (every class
    // has a degree of 1 or more, as in an undirected network) k0 = 0 is an
    // ordinary point of the model, at the lower limit x = ln m, where the
    // slope in x is finite; with m = 0 the lower limit is k0 = e^-46.
    const std::int64_t K = p_.view.classes;
    double m = K > 0 ? degrees_[0] : 0.0;
    for (std::int64_t j = 1; j < K; ++j) m = std::min(m, degrees_[j]);
    const double lower[2] = {-kAlphaLimit, m > 0 ? std::log(m) : -kLogOffsetLimit};
    const double upper[2] = {kAlphaLimit, kLogOffsetLimit};
    auto offset_at = [&](double x) {
        if (x <= lower[1]) return m > 0 ? 0.0 : std::exp(lower[1]);
        return m > 0 ? std::exp(x) - m : std::exp(x);
    };
    offset_result res;
    double x[2] = {std::max(lower[0], std::min(upper[0], alpha)),
                   std::max(lower[1], std::min(upper[1], std::log(offset + m)))};
    offset_point at = evaluate(x[0], offset_at(x[1]));
    res.passes = 1;
    double radius = 1.0;
    while (res.passes < max_passes) {
        poll();
        // Derivatives in x: with u = k0 + m = e^x, l_x = u l_k, l_xx = u^2
        // l_kk + u l_k, l_alpha,x = u l_alpha,k.
        const double u = offset_at(x[1]) + m;
        const double g[2] = {at.d_alpha, u * at.d_offset};
        const double H[2][2] = {{at.d_alpha2, u * at.d_alpha_offset},
                                {u * at.d_alpha_offset, u * u * at.d_offset2 + g[1]}};
        // A coordinate at a limit whose slope leads out of it stays there.
        bool free[2];
        for (int i = 0; i < 2; ++i)
            free[i] = !((x[i] <= lower[i] && g[i] <= 0) || (x[i] >= upper[i] && g[i] >= 0));
        if (fix_alpha) free[0] = false;
        if (!free[0] && !free[1]) {
            res.converged = true;
            break;
        }
        double d[2];
        const bool newton = trust_step(g, H, free, radius, d);
        // Shortened along its direction to stay within the limits (the
        // model's gain stays positive along a trust-region step), the limit
        // it meets set exactly.
        double scale = 1.0;
        int meets = -1;
        for (int i = 0; i < 2; ++i) {
            const double room = d[i] > 0 ? upper[i] - x[i] : d[i] < 0 ? lower[i] - x[i] : HUGE_VAL;
            if (d[i] != 0 && room / d[i] < scale) { scale = room / d[i]; meets = i; }
        }
        double nx[2] = {x[0] + scale * d[0], x[1] + scale * d[1]};
        if (meets >= 0) nx[meets] = d[meets] > 0 ? upper[meets] : lower[meets];
        const double s[2] = {nx[0] - x[0], nx[1] - x[1]};
        const double gain = g[0] * s[0] + g[1] * s[1] +
                            0.5 * (H[0][0] * s[0] * s[0] + 2 * H[0][1] * s[0] * s[1] +
                                   H[1][1] * s[1] * s[1]);
        const double length = std::hypot(s[0], s[1]);
        if (!(gain > 0)) {
            res.converged = true;  // no step that the model says climbs
            break;
        }
        const offset_point trial = evaluate(nx[0], offset_at(nx[1]));
        ++res.passes;
        const double actual = trial.loglik - at.loglik;
        const double rho = actual == actual ? actual / gain : -1.0;
        // A step this small is at the rounding of l: kept where l did not
        // fall, and the search ends either way.
        const bool small = std::fabs(s[0]) <= 1e-10 * (1.0 + std::fabs(x[0])) &&
                           std::fabs(s[1]) <= 1e-10 * (1.0 + std::fabs(x[1]));
        // A Newton step whose promised gain is below the rounding of l is
        // taken on the model's word (the gradient's, which stays exact
        // there): l can no longer tell it from a step that falls.
        const bool at_rounding =
            newton && scale == 1.0 && gain <= 0x1p-40 * (1.0 + std::fabs(at.loglik));
        if (actual == actual && (rho > 1e-4 || at_rounding || (small && actual >= 0))) {
            x[0] = nx[0];
            x[1] = nx[1];
            at = trial;
        }
        if (small) {
            res.converged = true;
            break;
        }
        if (rho < 0.25)
            radius = 0.25 * length;
        else if (rho > 0.75 && length >= 0.99 * radius * scale)
            radius = std::min(2.0 * radius, 64.0);
    }
    res.alpha = x[0];
    res.offset = offset_at(x[1]);
    res.at = at;
    res.alpha_limit = x[0] <= lower[0] ? -1 : x[0] >= upper[0] ? 1 : 0;
    res.offset_limit = x[1] <= lower[1] ? (m > 0 ? 0 : -1) : x[1] >= upper[1] ? 1 : 2;
    return res;
}

}  // namespace quorvelnet
