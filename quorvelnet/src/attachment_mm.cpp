#include "attachment_mm.h"

#include <algorithm>
#include <cmath>

#include "weighted_totals.h"

namespace quorvelnet {

namespace {

// Bound on |ln A_j| after normalisation: a class whose value grows without
// bound (its likelihood has no finite maximum) stops here, where
// n e^600 cannot overflow D_t for any count n below 2^150.
constexpr double kThetaMax = 600.0;

double clamp_theta(double x)
{
    return x != x ? x : std::min(kThetaMax, std::max(-kThetaMax, x));
}

}  // namespace

std::int32_t free_value_groups(const prepared_events &p, const double *class_totals,
                               std::vector<std::int32_t> &group)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    std::vector<std::int32_t> parent(static_cast<std::size_t>(K));
    for (std::int64_t j = 0; j < K; ++j) parent[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(j);
    auto find = [&](std::int32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    // The classes with events that have members now, as a doubly linked
    // list in order of arrival (-1 ends it), and those that gained members
    // since the last step with events.  At every step with events all the
    // classes held there are in one group: those held at the previous such
    // step already were, and each newcomer still held joins the group of
    // the list's first class, which is held since that step if any is.
    std::vector<double> count(static_cast<std::size_t>(K), 0.0);
    std::vector<std::int32_t> prev(static_cast<std::size_t>(K), -1), next(prev);
    std::vector<std::int32_t> pending;
    std::int32_t head = -1, tail = -1;
    for (std::int64_t t = 0; t < ev.steps; ++t) {
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t c = ev.changes[i];
            const std::int32_t j = (c > 0 ? c : -c) - 1;
            if (!(class_totals[j] > 0)) continue;
            const double before = count[j];
            count[j] += c > 0 ? 1.0 : -1.0;
            if (before == 0 && count[j] > 0) {
                prev[j] = tail;
                next[j] = -1;
                if (tail >= 0) next[tail] = j; else head = j;
                tail = j;
                pending.push_back(j);
            } else if (before > 0 && count[j] == 0) {
                if (prev[j] >= 0) next[prev[j]] = next[j]; else head = next[j];
                if (next[j] >= 0) prev[next[j]] = prev[j]; else tail = prev[j];
            }
        }
        if (ev.step_events[t] == 0 || head < 0) continue;
        for (std::int32_t j : pending)
            if (count[j] > 0) parent[find(j)] = find(head);
        pending.clear();
    }
    group.assign(static_cast<std::size_t>(K), -1);
    std::vector<std::int32_t> number(static_cast<std::size_t>(K), -1);
    std::int32_t groups = 0;
    for (std::int64_t j = 0; j < K; ++j) {
        if (!(class_totals[j] > 0)) continue;
        const std::int32_t r = find(static_cast<std::int32_t>(j));
        if (number[r] < 0) number[r] = groups++;
        group[static_cast<std::size_t>(j)] = number[r];
    }
    return groups;
}

mm_workspace::mm_workspace(const prepared_events &p, const double *class_totals,
                           double lambda, const double *log_values)
    : p_(p), z_(class_totals), lambda_(lambda)
{
    const std::int64_t K = p.view.classes;
    const std::int64_t T = p.view.steps;
    for (std::int32_t j = 0; j < K; ++j)
        if (class_totals[j] > 0 || lambda > 0) free_.push_back(j);
    if (lambda > 0) {
        penalty_.emplace_back(log_values, K);
        step_work_.assign(static_cast<std::size_t>(10 * K), 0.0);
    }
    const std::size_t F = free_.size();
    a_.assign(static_cast<std::size_t>(K), 0.0);
    e_.assign(static_cast<std::size_t>(K), 0.0);
    d_.assign(static_cast<std::size_t>(T), 0.0);
    r_.assign(static_cast<std::size_t>(T), 0.0);
    suffix_.resize(static_cast<std::size_t>(T));
    block_log_.resize(static_cast<std::size_t>(p.plan.blocks()));
    for (auto *v : {&theta_, &x1_, &x2_, &xp_, &xn_}) v->assign(F, 0.0);
    log_z_.assign(static_cast<std::size_t>(K), 0.0);
    for (std::int32_t j = 0; j < K; ++j)
        if (class_totals[j] > 0) log_z_[j] = std::log(class_totals[j]);
    // A counting sort of the changes by class, stable in step order.
    const event_view &ev = p.view;
    class_start_.assign(static_cast<std::size_t>(K) + 1, 0);
    const std::int64_t changes = ev.change_start[T];
    for (std::int64_t i = 0; i < changes; ++i) {
        const std::int32_t x = ev.changes[i];
        ++class_start_[x > 0 ? x : -x];
    }
    for (std::int64_t j = 0; j < K; ++j) class_start_[j + 1] += class_start_[j];
    by_class_.resize(static_cast<std::size_t>(changes));
    std::vector<std::int64_t> next(class_start_.begin(), class_start_.end() - 1);
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t x = ev.changes[i];
            const std::int32_t step = static_cast<std::int32_t>(t + 1);
            by_class_[next[(x > 0 ? x : -x) - 1]++] = x > 0 ? step : -step;
        }
    const std::int64_t units = (changes + kUnit - 1) / kUnit;
    unit_class_.assign(static_cast<std::size_t>(units), 0);
    unit_count_.assign(static_cast<std::size_t>(units), 0.0);
    piece_.resize(static_cast<std::size_t>(2 * units));
    piece_class_.assign(static_cast<std::size_t>(2 * units), -1);
    std::int32_t c = 0;
    double n = 0.0;
    for (std::int64_t i = 0; i < changes; ++i) {
        while (i >= class_start_[c + 1]) {
            ++c;
            n = 0.0;
        }
        if (i % kUnit == 0) {
            unit_class_[i / kUnit] = c;
            unit_count_[i / kUnit] = n;
        }
        n += by_class_[i] > 0 ? 1.0 : -1.0;
    }
}

double mm_workspace::bytes(std::int64_t classes, std::int64_t steps, std::int64_t changes,
                           int blocks, bool penalised)
{
    const double K = static_cast<double>(classes), T = static_cast<double>(steps);
    // a_, e_, log_z_, class_start_ and the sort's cursors; the five theta
    // vectors; free_; d_, r_ and suffix_; by_class_; block_log_;
    // unit_class_, unit_count_ and the pieces, per unit of changes.
    return K * (8.0 * 5 + 8.0 * 5 + 4.0) + T * (8.0 * 2 + 16.0) +
           static_cast<double>(changes) * (4.0 + 52.0 / kUnit) + 16.0 * blocks +
           (penalised ? roughness_penalty::bytes(classes) : 0.0);
}

// D_t by weighted_totals(), and m_t ln D_t summed per block and the blocks
// in order.
double mm_workspace::sums_and_rates(const double *a)
{
    const event_view &ev = p_.view;
    double *d = d_.data(), *r = r_.data();
    compensated_sum *logs = block_log_.data();
    std::fill(block_log_.begin(), block_log_.end(), compensated_sum());
    weighted_totals(p_, a, [&](int b, std::int64_t t, double D) {
        const double m = ev.step_events[t];
        d[t] = D;
        r[t] = m == 0 ? 0.0 : m / D;
        if (m != 0) logs[b].add(m * std::log(D));
    });
    compensated_sum total;
    for (const compensated_sum &l : block_log_) total.add(l);
    return total.value();
}

// out_j = the compensated sum, in step order, of add(acc, x, n, P) over
// the changes x = +-(s + 1) of class j, n being the class's members before
// the change and P = suffix_[s].  Units run in parallel; a class's pieces
// are added in unit order, so the result is the same at every team size.
template <class Add>
void mm_workspace::class_walk(const Add &add, double *out)
{
    const std::int64_t N = static_cast<std::int64_t>(by_class_.size());
    const std::int64_t units = static_cast<std::int64_t>(unit_class_.size());
    const std::int64_t *start = class_start_.data();
    const std::int32_t *by_class = by_class_.data();
    const compensated_sum *suffix = suffix_.data();
    compensated_sum *piece = piece_.data();
    std::int32_t *piece_class = piece_class_.data();
    QUORVELNET_OMP(omp parallel for schedule(dynamic, 1) num_threads(pass_threads(
        static_cast<int>(std::min<std::int64_t>(units, 1 << 20)))))
    for (std::int64_t u = 0; u < units; ++u) {
        const std::int64_t begin = u * kUnit, end = std::min(N, begin + kUnit);
        std::int32_t c = unit_class_[u];
        double n = unit_count_[u];
        compensated_sum acc;
        piece_class[2 * u] = piece_class[2 * u + 1] = -1;
        for (std::int64_t i = begin; i < end; ++i) {
            while (i >= start[c + 1]) {
                // Class c ends inside this unit.
                if (start[c] < begin) {
                    piece[2 * u] = acc;
                    piece_class[2 * u] = c;
                } else {
                    out[c] = acc.value();
                }
                acc = compensated_sum();
                n = 0.0;
                ++c;
            }
            const std::int32_t x = by_class[i];
            add(acc, x, n, suffix[(x > 0 ? x : -x) - 1]);
            n += x > 0 ? 1.0 : -1.0;
        }
        // The unit's last class: it ends here, or goes on in the next unit.
        if (start[c + 1] == end && start[c] >= begin) {
            out[c] = acc.value();
        } else if (start[c] < begin) {
            piece[2 * u] = acc;
            piece_class[2 * u] = c;
        } else {
            piece[2 * u + 1] = acc;
            piece_class[2 * u + 1] = c;
        }
    }
    // The pieces of one class are consecutive in unit order.
    add_pieces(piece, piece_class, 2 * units, out);
}

// E_j = sum_t n_tj r_t = sum over the changes (s, +-j) of +-R_s, with
// R_s = sum_(t >= s) r_t: a class's members each add the R-difference of
// their stay.  R_s is kept as its compensated pair, so that the
// differences of nearly equal suffix sums (a short stay late in the
// network) keep their relative accuracy.
void mm_workspace::exposures()
{
    const std::int64_t T = p_.view.steps;
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r_[t]);
        suffix_[t] = run;
    }
    class_walk(
        [](compensated_sum &acc, std::int32_t x, double, const compensated_sum &R) {
            const double sign = x > 0 ? 1.0 : -1.0;
            acc.add(sign * R.s);
            acc.add(sign * R.c);
        },
        e_.data());
}

// Threads for loops over the classes: one per 2^15 of them.
int mm_workspace::class_threads() const
{
    return pass_threads(static_cast<int>(
        std::min<std::int64_t>(1 << 20, 1 + static_cast<std::int64_t>(free_.size()) / 32768)));
}

double mm_workspace::loglik(const double *theta, double log_sum) const
{
    compensated_sum l;
    for (std::size_t i = 0; i < free_.size(); ++i) l.add(z_[free_[i]] * theta[i]);
    l.add(-log_sum);
    return l.value();
}

double mm_workspace::objective(const double *theta, double log_sum) const
{
    const double l = loglik(theta, log_sum);
    return penalty_.empty() ? l : l - lambda_ * penalty_[0].value(theta);
}

double mm_workspace::map(const double *theta, double *out)
{
    const std::int64_t F = static_cast<std::int64_t>(free_.size());
    const std::int32_t *free = free_.data();
    double *a = a_.data();
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(class_threads()))
    for (std::int64_t i = 0; i < F; ++i) a[free[i]] = std::exp(theta[i]);
    const double l = objective(theta, sums_and_rates(a));
    exposures();
    if (!penalty_.empty()) {
        // The penalised step works on all K classes, in class order.  One
        // Newton step of the surrogate a map: it already increases the
        // objective, and more steps per map cost more than the maps they
        // save (measured: 1.6 to 2.5 times slower at 1e7 edges).
        std::copy(theta, theta + F, out);
        const penalised_step_result s =
            penalised_step(penalty_[0], lambda_, z_, e_.data(), out, step_work_.data(), 1);
        if (!s.solved) singular_ = true;
        const double ref = out[0];
        for (std::int64_t i = 0; i < F; ++i) out[i] = clamp_theta(out[i] - ref);
        return l;
    }
    const double *lz = log_z_.data(), *e = e_.data();
    const double ref = lz[free[0]] - std::log(e[free[0]]);
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(class_threads()))
    for (std::int64_t i = 0; i < F; ++i)
        out[i] = clamp_theta((lz[free[i]] - std::log(e[free[i]])) - ref);
    return l;
}

mm_result mm_workspace::solve(double *values, double tolerance, int max_maps,
                              const std::function<void()> &poll)
{
    mm_result res;
    singular_ = false;
    const std::size_t F = free_.size();
    const std::int64_t K = p_.view.classes;
    if (F == 0) {
        std::fill(values, values + K, 0.0);
        sums_and_rates(values);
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
    // max_maps = 0 only evaluates at the given values.
    while (max_maps > 0) {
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
    // The step sums at the returned values stay in d_ and r_, for
    // information_terms().
    res.loglik = loglik(th, sums_and_rates(values));
    if (!penalty_.empty()) res.penalty = penalty_[0].value(th);
    res.solved = !singular_;
    return res;
}

void mm_workspace::exposures_at_solution(double *out)
{
    exposures();
    std::copy(e_.begin(), e_.end(), out);
}

// sum_t n_tj^2 w_t with w_t = m_t / D_t^2, as in exposures() but with the
// change of n^2 at each change ((n + 1)^2 - n^2 = 2 n + 1 for a member in,
// (n - 1)^2 - n^2 = 1 - 2 n for one out; n is a whole number below 2^53,
// so the coefficient is exact), each product split exactly.
void mm_workspace::information_terms(double *out)
{
    const std::int64_t K = p_.view.classes, T = p_.view.steps;
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r_[t] / d_[t]);
        suffix_[t] = run;
    }
    std::fill(out, out + K, 0.0);
    class_walk(
        [](compensated_sum &acc, std::int32_t x, double n, const compensated_sum &W) {
            const double delta = x > 0 ? 2.0 * n + 1.0 : 1.0 - 2.0 * n;
            acc.add(two_product(delta, W.s));
            acc.add(delta * W.c);
        },
        out);
}

}  // namespace quorvelnet
