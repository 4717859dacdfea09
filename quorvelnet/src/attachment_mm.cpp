#include "attachment_mm.h"

#include <algorithm>
#include <cmath>

namespace quorvelnet {

namespace {

// The exposures are summed in this many chunks of blocks, each into a
// K-vector of its own, and the chunks added in chunk order: the cut depends
// on the data only, so the result is the same at every team size.
constexpr int kChunks = 16;

int chunks_for(int blocks) { return std::max(1, std::min(blocks, kChunks)); }

// Bound on |ln A_j| after normalisation: a class whose value grows without
// bound (its likelihood has no finite maximum) stops here, where
// n e^600 cannot overflow D_t for any count n below 2^150.
constexpr double kThetaMax = 600.0;

double clamp_theta(double x)
{
    return x != x ? x : std::min(kThetaMax, std::max(-kThetaMax, x));
}

}  // namespace

mm_workspace::mm_workspace(const prepared_events &p, const double *class_totals)
    : p_(p), z_(class_totals)
{
    const std::int64_t K = p.view.classes;
    const std::int64_t T = p.view.steps;
    for (std::int32_t j = 0; j < K; ++j)
        if (class_totals[j] > 0) free_.push_back(j);
    const std::size_t F = free_.size();
    a_.assign(static_cast<std::size_t>(K), 0.0);
    e_.assign(static_cast<std::size_t>(K), 0.0);
    d_.assign(static_cast<std::size_t>(T), 0.0);
    r_.assign(static_cast<std::size_t>(T), 0.0);
    suffix_.resize(static_cast<std::size_t>(T));
    chunk_.resize(static_cast<std::size_t>(chunks_for(p.plan.blocks()) * K));
    block_log_.resize(static_cast<std::size_t>(p.plan.blocks()));
    for (auto *v : {&theta_, &x1_, &x2_, &xp_, &xn_}) v->assign(F, 0.0);
    count_.assign(static_cast<std::size_t>(K), 0);
}

double mm_workspace::bytes(std::int64_t classes, std::int64_t steps, int blocks)
{
    const double K = static_cast<double>(classes), T = static_cast<double>(steps);
    return K * (8.0 * 2 + 4.0 + 16.0 * chunks_for(blocks) + 8.0 * 5 + 8.0) + T * (8.0 * 2 + 16.0) +
           16.0 * blocks;
}

// D_t are running sums as in event_passes.h: each block starts from its
// anchors' exact products n_j a_j and adds +-a_j per change in a
// compensated sum, so each D_t (a sum of non-negative terms) is within
// about one ulp.  m_t ln D_t is summed per block and the blocks in order.
double mm_workspace::sums_and_rates(const double *a)
{
    const event_view &ev = p_.view;
    const int nb = p_.plan.blocks();
    const std::int64_t *first = p_.plan.first_step.data();
    double *d = d_.data(), *r = r_.data();
    compensated_sum *logs = block_log_.data();

    QUORVELNET_OMP(omp parallel for schedule(static, 1) num_threads(pass_threads(nb)))
    for (int b = 0; b < nb; ++b) {
        compensated_sum s0, lg;
        for (std::int64_t i = p_.anchor_start[b]; i < p_.anchor_start[b + 1]; ++i)
            s0.add(two_product(p_.anchor_count[i], a[p_.anchor_class[i]]));
        for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
            for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
                const std::int32_t c = ev.changes[i];
                s0.add(c > 0 ? a[c - 1] : -a[-c - 1]);
            }
            const double D = s0.value(), m = ev.step_events[t];
            d[t] = D;
            r[t] = m == 0 ? 0.0 : m / D;
            if (m != 0) lg.add(m * std::log(D));
        }
        logs[b] = lg;
    }
    compensated_sum total;
    for (int b = 0; b < nb; ++b) total.add(block_log_[b]);
    return total.value();
}

// E_j = sum_t n_tj r_t = sum over the changes (s, +-j) of +-R_s, with
// R_s = sum_(t >= s) r_t: a class's members each add the R-difference of
// their stay.  R_s is kept as its compensated pair, so that the
// differences of nearly equal suffix sums (a short stay late in the
// network) keep their relative accuracy.
void mm_workspace::exposures()
{
    const event_view &ev = p_.view;
    const std::int64_t K = ev.classes, T = ev.steps;
    const int nb = p_.plan.blocks(), nc = chunks_for(nb);
    const std::int64_t *first = p_.plan.first_step.data();
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r_[t]);
        suffix_[t] = run;
    }
    compensated_sum *chunks = chunk_.data();
    const compensated_sum *suffix = suffix_.data();
    double *e = e_.data();

    QUORVELNET_OMP(omp parallel num_threads(pass_threads(nc)))
    {
        QUORVELNET_OMP(omp for schedule(static, 1))
        for (int c = 0; c < nc; ++c) {
            compensated_sum *acc = chunks + c * K;
            std::fill(acc, acc + K, compensated_sum());
            const std::int64_t t1 = first[(c + 1) * nb / nc];
            for (std::int64_t t = first[c * nb / nc]; t < t1; ++t) {
                const compensated_sum R = suffix[t];
                for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
                    const std::int32_t x = ev.changes[i];
                    compensated_sum &target = acc[(x > 0 ? x : -x) - 1];
                    const double sign = x > 0 ? 1.0 : -1.0;
                    target.add(sign * R.s);
                    target.add(sign * R.c);
                }
            }
        }
        QUORVELNET_OMP(omp for schedule(static))
        for (std::int64_t j = 0; j < K; ++j) {
            compensated_sum total;
            for (int c = 0; c < nc; ++c) total.add(chunks[c * K + j]);
            e[j] = total.value();
        }
    }
}

double mm_workspace::loglik(const double *theta, double log_sum) const
{
    compensated_sum l;
    for (std::size_t i = 0; i < free_.size(); ++i) l.add(z_[free_[i]] * theta[i]);
    l.add(-log_sum);
    return l.value();
}

double mm_workspace::map(const double *theta, double *out)
{
    const std::size_t F = free_.size();
    for (std::size_t i = 0; i < F; ++i) a_[free_[i]] = std::exp(theta[i]);
    const double l = loglik(theta, sums_and_rates(a_.data()));
    exposures();
    for (std::size_t i = 0; i < F; ++i) {
        const std::int32_t j = free_[i];
        out[i] = std::log(z_[j]) - std::log(e_[j]);
    }
    const double ref = out[0];
    for (std::size_t i = 0; i < F; ++i) out[i] = clamp_theta(out[i] - ref);
    return l;
}

mm_result mm_workspace::solve(double *values, double tolerance, int max_maps,
                              const std::function<void()> &poll)
{
    mm_result res;
    const std::size_t F = free_.size();
    const std::int64_t K = p_.view.classes;
    if (F == 0) {
        std::fill(values, values + K, 0.0);
        res.converged = true;
        return res;
    }
    double *th = theta_.data(), *x1 = x1_.data(), *x2 = x2_.data(), *xp = xp_.data(),
           *xn = xn_.data();
    const double ref = std::log(values[free_[0]]);
    for (std::size_t i = 0; i < F; ++i) th[i] = clamp_theta(std::log(values[free_[i]]) - ref);
    auto largest_change = [F](const double *from, const double *to) {
        double c = 0.0;
        for (std::size_t i = 0; i < F; ++i) {
            const double x = std::fabs(std::expm1(to[i] - from[i]));
            c = x > c || x != x ? x : c;
        }
        return c;
    };

    // One cycle: x1 = M(t), x2 = M(x1), then the extrapolated point
    // t - 2 s r + s^2 v (r = x1 - t, v = x2 - 2 x1 + t) and one map from
    // it, kept if l there is at least l(t).  With s = -1 the point is x2.
    double step_max = 1.0;
    while (true) {
        poll();
        const double l0 = map(th, x1);
        ++res.maps;
        res.change = largest_change(th, x1);
        if (res.change <= tolerance || res.maps >= max_maps) {
            res.converged = res.change <= tolerance;
            std::copy(x1, x1 + F, th);
            break;
        }
        map(x1, x2);
        ++res.maps;
        double sr = 0.0, sv = 0.0;
        for (std::size_t i = 0; i < F; ++i) {
            const double r = x1[i] - th[i], v = x2[i] - 2.0 * x1[i] + th[i];
            sr += r * r;
            sv += v * v;
        }
        double step = sv > 0 ? -std::sqrt(sr / sv) : -1.0;
        step = std::max(-step_max, std::min(-1.0, step));
        if (step == -1.0 || res.maps >= max_maps) {
            std::copy(x2, x2 + F, th);
        } else {
            for (std::size_t i = 0; i < F; ++i) {
                const double r = x1[i] - th[i], v = x2[i] - 2.0 * x1[i] + th[i];
                xp[i] = clamp_theta(th[i] - 2.0 * step * r + step * step * v);
            }
            const double lp = map(xp, xn);
            ++res.maps;
            if (lp == lp && lp >= l0) {
                std::copy(xn, xn + F, th);
                if (step == -step_max) step_max *= 4.0;
            } else {
                std::copy(x2, x2 + F, th);
                step_max = std::max(1.0, step_max / 4.0);
            }
        }
        if (res.maps >= max_maps) break;
    }
    for (std::int64_t j = 0; j < K; ++j) values[j] = 0.0;
    for (std::size_t i = 0; i < F; ++i) values[free_[i]] = std::exp(th[i]);
    res.loglik = loglik(th, sums_and_rates(values));
    return res;
}

// sum_t n_tj^2 w_t with w_t = m_t / D_t^2, as in exposures() but with the
// change of n^2 at each change ((n + 1)^2 - n^2 = 2 n + 1 for a member in,
// (n - 1)^2 - n^2 = 1 - 2 n for one out), from the running counts of a
// sequential walk.  Once per fit, so not split into chunks.
void mm_workspace::information_terms(const double *values, double *out)
{
    const event_view &ev = p_.view;
    const std::int64_t K = ev.classes, T = ev.steps;
    sums_and_rates(values);
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r_[t] / d_[t]);
        suffix_[t] = run;
    }
    compensated_sum *acc = chunk_.data();
    std::fill(acc, acc + K, compensated_sum());
    std::fill(count_.begin(), count_.end(), 0);
    for (std::int64_t t = 0; t < T; ++t) {
        const compensated_sum W = suffix_[t];
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t x = ev.changes[i];
            const std::int32_t j = (x > 0 ? x : -x) - 1;
            const std::int64_t n = count_[j];
            const double delta = x > 0 ? 2.0 * static_cast<double>(n) + 1.0
                                       : 1.0 - 2.0 * static_cast<double>(n);
            count_[j] = x > 0 ? n + 1 : n - 1;
            acc[j].add(two_product(delta, W.s));
            acc[j].add(delta * W.c);
        }
    }
    for (std::int64_t j = 0; j < K; ++j) out[j] = acc[j].value();
}

}  // namespace quorvelnet
