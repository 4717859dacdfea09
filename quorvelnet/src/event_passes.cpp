#include "event_passes.h"

#include <cmath>

namespace quorvelnet {

pass_workspace::pass_workspace(const prepared_events &p, const double *class_values,
                               const double *class_totals)
    : p_(p), values_(class_values)
{
    const std::size_t K = static_cast<std::size_t>(p.view.classes);
    const std::size_t nb = static_cast<std::size_t>(p.plan.blocks());
    log_value_.resize(K);
    w_.resize(K);
    wl_.resize(K);
    wl2_.resize(K);
    wl3_.resize(K);
    block_score_.resize(nb);
    block_info_.resize(nb);
    block_slope_.resize(nb);
    block_loglik_.resize(nb);
    for (std::size_t j = 0; j < K; ++j) {
        log_value_[j] = std::log(class_values[j]);
        fixed_.add(two_product(class_totals[j], log_value_[j]));
    }
}

double pass_workspace::bytes(std::int64_t classes, int blocks)
{
    return 48.0 * static_cast<double>(classes) + 64.0 * blocks;
}

namespace {

// The running sums of one block at its first step: sum_j n_j x_j over the
// anchor counts, each product exact.
inline void anchor_sums(const double *n, const double *w, const double *wl,
                        const double *wl2, const double *wl3, std::int64_t K,
                        compensated_sum &s0, compensated_sum &s1, compensated_sum &s2,
                        compensated_sum &s3)
{
    for (std::int64_t j = 0; j < K; ++j) {
        if (n[j] == 0.0) continue;
        s0.add(two_product(n[j], w[j]));
        s1.add(two_product(n[j], wl[j]));
        s2.add(two_product(n[j], wl2[j]));
        s3.add(two_product(n[j], wl3[j]));
    }
}

}  // namespace

pass_values pass_workspace::evaluate(double alpha, bool with_loglik)
{
    const event_view &ev = p_.view;
    const std::int64_t K = ev.classes;
    const int nb = p_.plan.blocks();
    const std::int64_t *first = p_.plan.first_step.data();
    const double *anchors = p_.anchors.data();
    double *w = w_.data(), *wl = wl_.data(), *wl2 = wl2_.data(), *wl3 = wl3_.data();
    const double *lv = log_value_.data();
    const double *kv = values_;
    compensated_sum *bs = block_score_.data(), *bi = block_info_.data(),
                    *bd = block_slope_.data(), *bl = block_loglik_.data();

    #pragma omp parallel num_threads(pass_threads(nb))
    {
        #pragma omp for schedule(static)
        for (std::int64_t j = 0; j < K; ++j) {
            w[j] = std::pow(kv[j], alpha);
            wl[j] = w[j] * lv[j];
            wl2[j] = w[j] * (lv[j] * lv[j]);
            wl3[j] = w[j] * ((lv[j] * lv[j]) * lv[j]);
        }
        #pragma omp for schedule(static, 1)
        for (int b = 0; b < nb; ++b) {
            compensated_sum s0, s1, s2, s3, score, info, slope, loglik;
            anchor_sums(anchors + static_cast<std::size_t>(b) * K, w, wl, wl2, wl3, K, s0, s1,
                        s2, s3);
            for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
                const std::int64_t end = ev.change_start[t + 1];
                for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                    const std::int32_t c = ev.changes[i];
                    if (c > 0) {
                        s0.add(w[c - 1]);
                        s1.add(wl[c - 1]);
                        s2.add(wl2[c - 1]);
                        s3.add(wl3[c - 1]);
                    } else {
                        s0.add(-w[-c - 1]);
                        s1.add(-wl[-c - 1]);
                        s2.add(-wl2[-c - 1]);
                        s3.add(-wl3[-c - 1]);
                    }
                }
                const double m = ev.step_events[t];
                const double d = s0.value(), n1 = s1.value(), n2 = s2.value();
                score.add((m * n1) / d);
                info.add(((n2 * d - n1 * n1) * m) / (d * d));
                const double e1 = n1 / d;
                slope.add(m * ((s3.value() / d - 3 * (n2 / d) * e1) + 2 * (e1 * e1) * e1));
                if (with_loglik) loglik.add(m * std::log(d));
            }
            bs[b] = score;
            bi[b] = info;
            bd[b] = slope;
            bl[b] = loglik;
        }
    }

    compensated_sum score = fixed_, info, slope, loglik;
    for (int b = 0; b < nb; ++b) {
        score.add(-block_score_[b].s);
        score.add(-block_score_[b].c);
        info.add(block_info_[b]);
        slope.add(block_slope_[b]);
        loglik.add(block_loglik_[b]);
    }
    pass_values out;
    out.score = score.value();
    out.information = info.value();
    out.slope = slope.value();
    if (with_loglik) {
        compensated_sum l;
        l.add(two_product(alpha, fixed_.s));
        l.add(alpha * fixed_.c);
        l.add(-loglik.s);
        l.add(-loglik.c);
        out.loglik = l.value();
    }
    return out;
}

void pass_workspace::step_totals(double alpha, double *out)
{
    const event_view &ev = p_.view;
    const std::int64_t K = ev.classes;
    const int nb = p_.plan.blocks();
    const std::int64_t *first = p_.plan.first_step.data();
    const double *anchors = p_.anchors.data();
    double *w = w_.data();
    const double *kv = values_;

    #pragma omp parallel num_threads(pass_threads(nb))
    {
        #pragma omp for schedule(static)
        for (std::int64_t j = 0; j < K; ++j)
            w[j] = std::pow(kv[j], alpha);
        #pragma omp for schedule(static, 1)
        for (int b = 0; b < nb; ++b) {
            compensated_sum s0;
            const double *n = anchors + static_cast<std::size_t>(b) * K;
            for (std::int64_t j = 0; j < K; ++j)
                if (n[j] != 0.0) s0.add(two_product(n[j], w[j]));
            for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
                const std::int64_t end = ev.change_start[t + 1];
                for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                    const std::int32_t c = ev.changes[i];
                    s0.add(c > 0 ? w[c - 1] : -w[-c - 1]);
                }
                out[t] = s0.value();
            }
        }
    }
}

double class_exposure_bytes(std::int64_t classes, int blocks)
{
    return 16.0 * static_cast<double>(classes) * blocks;
}

void class_exposure(const prepared_events &p, const double *r, double *out)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const int nb = p.plan.blocks();
    const std::int64_t *first = p.plan.first_step.data();
    std::vector<compensated_sum> sums(static_cast<std::size_t>(nb) * static_cast<std::size_t>(K));
    compensated_sum *sm = sums.data();
    const double *anchors = p.anchors.data();

    #pragma omp parallel for num_threads(pass_threads(nb)) schedule(static, 1)
    for (int b = 0; b < nb; ++b) {
        compensated_sum *e = sm + static_cast<std::size_t>(b) * K;
        compensated_sum suffix;  // R_s within the block
        for (std::int64_t t = first[b + 1] - 1; t >= first[b]; --t) {
            suffix.add(r[t]);
            const std::int64_t end = ev.change_start[t + 1];
            for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                const std::int32_t c = ev.changes[i];
                compensated_sum &target = e[(c > 0 ? c : -c) - 1];
                if (c > 0) {
                    target.add(suffix.s);
                    target.add(suffix.c);
                } else {
                    target.add(-suffix.s);
                    target.add(-suffix.c);
                }
            }
        }
        // The members present at the block's start are exposed to all of
        // its steps.
        const double *n = anchors + static_cast<std::size_t>(b) * K;
        for (std::int64_t j = 0; j < K; ++j)
            if (n[j] != 0.0) {
                e[j].add(two_product(n[j], suffix.s));
                e[j].add(two_product(n[j], suffix.c));
            }
    }
    for (std::int64_t j = 0; j < K; ++j) {
        compensated_sum total;
        for (int b = 0; b < nb; ++b) total.add(sm[static_cast<std::size_t>(b) * K + j]);
        out[j] = total.value();
    }
}

void expand_sizes(const prepared_events &p, double *out)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const std::int64_t T = ev.steps;
    const int nb = p.plan.blocks();
    const std::int64_t *first = p.plan.first_step.data();
    const double *anchors = p.anchors.data();

    // Counts are whole numbers below 2^53, so the doubles are exact.
    #pragma omp parallel for num_threads(pass_threads(nb)) schedule(static, 1)
    for (int b = 0; b < nb; ++b) {
        const double *n = anchors + static_cast<std::size_t>(b) * K;
        const std::int64_t t0 = first[b];
        if (t0 >= first[b + 1]) continue;
        // Row t0 from the anchor, then each later row from the one before.
        for (std::int64_t j = 0; j < K; ++j) out[t0 + T * j] = n[j];
        for (std::int64_t t = t0; t < first[b + 1]; ++t) {
            if (t > t0)
                for (std::int64_t j = 0; j < K; ++j) out[t + T * j] = out[t - 1 + T * j];
            const std::int64_t end = ev.change_start[t + 1];
            for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                const std::int32_t c = ev.changes[i];
                out[t + T * ((c > 0 ? c : -c) - 1)] += (c > 0 ? 1.0 : -1.0);
            }
        }
    }
}

}  // namespace quorvelnet
