/*
 * Fits the exponent and the offset together by repeated evaluation of the likelihood and its
 * derivatives. Each evaluation fills a table of class weights, walks the changes block by block
 * against that table, then combines the block terms with sums over the classes. The maximiser
 * feeds those derivatives into damped Newton steps and keeps the last accepted point. The two
 * tables are scratch space overwritten by each evaluation, so one workspace must not run two
 * evaluations at once.
 */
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

offset_result offset_workspace::maximise(double alpha, double offset, bool fix_alpha,
                                         int max_passes, const std::function<void()> &poll)
{
    offset_result res;
    double a = alpha, eta = std::log(offset);
    // Uses exp(ln offset), which may differ from offset in the last bits, so that the derivatives
    // belong to the offset returned.
    offset_point at = evaluate(a, std::exp(eta));
    res.passes = 1;
    while (res.passes < max_passes) {
        poll();
        // Derivatives in eta = ln k0: l_eta = k0 l_k, l_eta,eta = k0^2 l_kk +
        // k0 l_k, l_alpha,eta = k0 l_alpha,k.
        const double k0 = std::exp(eta);
        const double ge = k0 * at.d_offset, ga = fix_alpha ? 0.0 : at.d_alpha;
        const double hee = k0 * k0 * at.d_offset2 + ge, hae = k0 * at.d_alpha_offset,
                     haa = at.d_alpha2;
        double da, de;
        if (fix_alpha) {
            da = 0.0;
            // Without negative curvature it goes uphill by less than 1 in eta: a gradient of 3
            // gives 0.75.
            de = hee < 0 ? -ge / hee : ge / (1.0 + std::fabs(ge));
        } else {
            const double det = haa * hee - hae * hae;
            // These two signs make the 2 by 2 Hessian negative definite, so the Newton step,
            // solved by Cramer's rule, points uphill.
            if (haa < 0 && det > 0) {
                da = -(hee * ga - hae * ge) / det;
                de = -(haa * ge - hae * ga) / det;
            } else {
                // Not concave here: a short gradient step.
                const double norm = std::sqrt(ga * ga + ge * ge);
                da = ga / (1.0 + norm);
                de = ge / (1.0 + norm);
            }
        }
        // Within the limits, then halved until l does not fall.
        double t = 1.0;
        bool moved = false;
        // Trials count as passes too; if they run out here, the last accepted point stands and
        // converged stays false.
        for (int half = 0; half < 50 && res.passes < max_passes; ++half, t *= 0.5) {
            // Each coordinate is clamped by itself, so a step stopped by one limit can still move
            // along the other.
            const double na = std::max(-kAlphaLimit, std::min(kAlphaLimit, a + t * da));
            const double ne = std::max(-kLogOffsetLimit, std::min(kLogOffsetLimit, eta + t * de));
            const offset_point trial = evaluate(na, std::exp(ne));
            ++res.passes;
            // The self-comparison rejects NaN. Equality is enough: when clamping cancels the whole
            // step, the trial is the same point and the small test ends the search.
            if (trial.loglik == trial.loglik && trial.loglik >= at.loglik) {
                const bool small = std::fabs(na - a) <= 1e-10 * (1.0 + std::fabs(a)) &&
                                   std::fabs(ne - eta) <= 1e-10 * (1.0 + std::fabs(eta));
                a = na;
                eta = ne;
                at = trial;
                moved = true;
                if (small) res.converged = true;
                break;
            }
            // With a largest component of 1, t falls to 2^-40, about 9.1e-13, on the 41st trial
            // and the search stops there.
            if (t * std::max(std::fabs(da), std::fabs(de)) <= 1e-12) {
                // No better point along the step, at the rounding of l.
                res.converged = true;
                break;
            }
        }
        // With no accepted point, another turn would only repeat the same step from the same
        // place.
        if (res.converged || !moved) break;
    }
    res.alpha = a;
    res.offset = std::exp(eta);
    res.at = at;
    return res;
}

}  // namespace quorvelnet
