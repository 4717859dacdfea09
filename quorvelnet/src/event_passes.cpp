#include "event_passes.h"

#include <algorithm>
#include <cmath>

namespace quorvelnet {

pass_workspace::pass_workspace(const prepared_events &p, const double *class_values,
                               const double *class_totals)
    : p_(p)
{
    const std::size_t K = static_cast<std::size_t>(p.view.classes);
    const std::size_t nb = static_cast<std::size_t>(p.plan.blocks());
    log_value_.resize(K);
    w_.resize(K);
    terms_.resize(K);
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

// The class terms a change reads are spread over all K classes, and a
// high in-degree's class is read about once a pass (a hub passes through
// it once), so without a prefetch nearly every such read misses the caches.
// The changes are read in order, so the terms kPrefetch changes ahead are
// requested early.
constexpr std::int64_t kPrefetch = 32;

template <class Terms>
inline void prefetch_terms(const Terms *x, const std::int32_t *changes, std::int64_t i,
                           std::int64_t end)
{
#if defined(__GNUC__)
    if (i < end) {
        const std::int32_t c = changes[i];
        __builtin_prefetch(x + ((c > 0 ? c : -c) - 1));
    }
#else
    (void)x; (void)changes; (void)i; (void)end;
#endif
}

// One block's walk: its running sums from the anchors, then each step's
// changes and terms.
struct block_sums {
    compensated_sum score, loglik;
    double info = 0, slope = 0;
};

template <class Sum4, class Terms>
__attribute__((always_inline)) inline block_sums walk_block(const prepared_events &p, int b,
                                                            const Terms *x, bool with_loglik)
{
    const event_view &ev = p.view;
    const std::int64_t *first = p.plan.first_step.data();
    block_sums r;
    Sum4 sums;  // S0, S1, S2, S3
    const std::int64_t block_end = ev.change_start[first[b + 1]];
    for (std::int64_t a = p.anchor_start[b]; a < p.anchor_start[b + 1]; ++a)
        add_exact_products(sums, p.anchor_count[a], &x[p.anchor_class[a]].w);
    for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
        const std::int64_t end = ev.change_start[t + 1];
        for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
            const std::int32_t c = ev.changes[i];
            prefetch_terms(x, ev.changes, i + kPrefetch, block_end);
            sums.add(&x[(c > 0 ? c : -c) - 1].w, c > 0 ? 1.0 : -1.0);
        }
        const double m = ev.step_events[t];
        const double d = sums.value(0), n1 = sums.value(1), n2 = sums.value(2);
        // The score's terms cancel against the fixed sum at the root, so
        // they are summed compensated; the information's and the slope's
        // are positive-dominated and need only plain sums over a block
        // (relative error below n u, n the block's steps), the blocks then
        // added compensated.
        r.score.add((m * n1) / d);
        r.info += ((n2 * d - n1 * n1) * m) / (d * d);
        const double inv = 1 / d;
        const double e1 = n1 * inv;
        r.slope += m * ((sums.value(3) * inv - 3 * (n2 * inv) * e1) + 2 * (e1 * e1) * e1);
        if (with_loglik) r.loglik.add(m * std::log(d));
    }
    return r;
}

// The walk compiled twice: for any x86-64 (two-lane sums, SSE2) and for
// processors with AVX2 (four-lane sums), chosen at run time.  Both add the
// same terms with the same operations lane by lane (no fused multiply-add:
// AVX2 alone does not enable it, and contraction is off), so they give the
// same bits; the wide one halves the floating-point additions a change
// costs, which bound a pass.
template <class Terms>
block_sums walk_narrow(const prepared_events &p, int b, const Terms *x, bool with_loglik)
{
    return walk_block<compensated_sum4>(p, b, x, with_loglik);
}

#ifdef QUORVELNET_HAVE_WIDE_SUM
template <class Terms>
__attribute__((target("avx2"))) block_sums walk_wide(const prepared_events &p, int b,
                                                     const Terms *x, bool with_loglik)
{
    return walk_block<compensated_sum4_wide>(p, b, x, with_loglik);
}

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

bool wide_allowed = true;

}  // namespace

bool allow_wide_walk(bool allowed)
{
    const bool before = wide_allowed;
    wide_allowed = allowed;
    return before;
}


pass_values pass_workspace::evaluate(double alpha, bool with_loglik,
                                     const std::function<void()> &poll)
{
    const std::int64_t K = p_.view.classes;
    const int nb = p_.plan.blocks();
    class_terms *x = terms_.data();
    const double *lv = log_value_.data();
    compensated_sum *bs = block_score_.data(), *bi = block_info_.data(),
                    *bd = block_slope_.data(), *bl = block_loglik_.data();

    const int team = pass_threads(nb);
    auto walk = [](const prepared_events &p, int b, const class_terms *t, bool ll) {
#ifdef QUORVELNET_HAVE_WIDE_SUM
        if (wide_allowed && has_avx2()) return walk_wide(p, b, t, ll);
#endif
        return walk_narrow(p, b, t, ll);
    };
    // k_j^alpha as exp(alpha ln k_j), a third of the cost of pow: a pass
    // computes it for every class, and a heavy tail of in-degrees makes
    // classes number a tenth of the changes.  The rounding of alpha ln k_j
    // costs at most |alpha ln k_j| u relative (below 1e-14 for k_j < 1e9 and
    // |alpha| <= 2), an error of the weights' own, not of the sums.
    QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static))
    for (std::int64_t j = 0; j < K; ++j) {
        const double w = std::exp(alpha * lv[j]);
        x[j] = {w, w * lv[j], w * (lv[j] * lv[j]), w * ((lv[j] * lv[j]) * lv[j])};
    }
    // Four rounds at most: an interrupt waits for one round of blocks.
    // Within a round the blocks go to whichever thread is free: a block's
    // sums depend on its data only (every thread computes in the same
    // floating-point mode, IEEE round-to-nearest without flush-to-zero, as
    // the threads of an R process do unless other native code changes a
    // worker's mode).
    const int round = std::max(team, (nb + 3) / 4);
    for (int first_block = 0; first_block < nb; first_block += round) {
        const int last_block = std::min(nb, first_block + round);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(dynamic, 1))
        for (int b = first_block; b < last_block; ++b) {
            const block_sums r = walk(p_, b, x, with_loglik);
            bs[b] = r.score;
            bi[b] = compensated_sum{r.info, 0.0};
            bd[b] = compensated_sum{r.slope, 0.0};
            bl[b] = r.loglik;
        }
        if (last_block < nb) poll();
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
    double *w = w_.data();
    const double *lv = log_value_.data();

    QUORVELNET_OMP(omp parallel num_threads(pass_threads(nb)))
    {
        QUORVELNET_OMP(omp for schedule(static))
        for (std::int64_t j = 0; j < K; ++j)
            w[j] = std::exp(alpha * lv[j]);  // as in evaluate()
        QUORVELNET_OMP(omp for schedule(static, 1))
        for (int b = 0; b < nb; ++b) {
            compensated_sum s0;
            for (std::int64_t a = p_.anchor_start[b]; a < p_.anchor_start[b + 1]; ++a)
                s0.add(two_product(p_.anchor_count[a], w[p_.anchor_class[a]]));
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

double class_exposure_bytes(std::int64_t classes, std::int64_t steps)
{
    return 16.0 * static_cast<double>(classes) + 16.0 * static_cast<double>(steps);
}

void class_exposure(const prepared_events &p, const double *r, double *out)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const std::int64_t T = ev.steps;
    // R_s = sum_(t >= s) r_t, kept unrounded as its compensated pair, so that
    // the differences R_s1 - R_s2 that a member's stay in a class adds up
    // to are exact to second order.
    std::vector<compensated_sum> suffix(static_cast<std::size_t>(T));
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r[t]);
        suffix[t] = run;
    }
    std::vector<compensated_sum> total(static_cast<std::size_t>(K));
    for (std::int64_t t = 0; t < T; ++t) {
        const compensated_sum &R = suffix[t];
        const std::int64_t end = ev.change_start[t + 1];
        for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
            const std::int32_t c = ev.changes[i];
            compensated_sum &target = total[(c > 0 ? c : -c) - 1];
            if (c > 0) {
                target.add(R.s);
                target.add(R.c);
            } else {
                target.add(-R.s);
                target.add(-R.c);
            }
        }
    }
    for (std::int64_t j = 0; j < K; ++j) out[j] = total[j].value();
}

// Threads for the running sums of the dense expansion: one per 2^16
// elements, at most one per column.
int expand_threads(std::int64_t T, std::int64_t K)
{
    return pass_threads(static_cast<int>(std::min<std::int64_t>(K, 1 + T * K / 65536)));
}

void expand_sizes(const prepared_events &p, double *out)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const std::int64_t T = ev.steps;
    // The changes as a matrix of their own, then a running sum down each
    // column, the columns shared out among the threads.  Counts are whole
    // numbers below 2^53, so every double is exact.
    std::fill(out, out + T * K, 0.0);
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t c = ev.changes[i];
            out[t + T * ((c > 0 ? c : -c) - 1)] += (c > 0 ? 1.0 : -1.0);
        }
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(expand_threads(T, K)))
    for (std::int64_t j = 0; j < K; ++j) {
        double *col = out + T * j;
        for (std::int64_t t = 1; t < T; ++t) col[t] += col[t - 1];
    }
}

}  // namespace quorvelnet
