#include "pass_terms.h"

#include <algorithm>
#include <cmath>

namespace quorvelnet {

bool move_is_exact(double l, double next, double limit)
{
    if (!(l > 0 && next > 0 && std::isfinite(l) && std::isfinite(next))) return false;
    // Lane m of class j is e^(alpha l) l^m; the ratio of j + 1's to j's is
    // e^(alpha (next - l)) (next / l)^m, within [1 / F, F] for |alpha| <= A
    // and m <= 3, F = e^(A |next - l|) q^3 with q = max(next / l, l / next).
    const double q = std::max(next / l, l / next);
    const double F = std::exp(limit * std::fabs(next - l)) * (q * q * q);
    return F <= 1.9;
}

double pass_terms_bytes(const prepared_events &p)
{
    const double T = static_cast<double>(p.view.steps);
    const double C = p.view.steps > 0 ? static_cast<double>(p.view.change_start[p.view.steps]) : 0;
    const double K = static_cast<double>(p.view.classes);
    return 4.0 * C + kLargePageSlack + 4.0 * T + 16.0 * (p.plan.blocks() + 1) + K;
}

namespace {

// Calls emit(word) for each term of step t and returns their number.
template <class Emit>
std::int64_t step_terms(const event_view &ev, const std::uint8_t *movable, std::int64_t t,
                        Emit emit)
{
    const std::int64_t end = ev.change_start[t + 1];
    std::int64_t n = 0;
    for (std::int64_t i = ev.change_start[t]; i < end; ++i, ++n) {
        const std::int32_t c = ev.changes[i];
        const std::uint32_t j = static_cast<std::uint32_t>((c > 0 ? c : -c) - 1);
        if (c < 0 && i + 1 < end && ev.changes[i + 1] == 1 - c && movable[j]) {
            emit(kTermMove | (j + 1));
            ++i;
        } else {
            emit(c < 0 ? (kTermRemoval | j) : j);
        }
    }
    return n;
}

}  // namespace

void build_pass_terms(const prepared_events &p, const double *log_value, double limit,
                      pass_terms &out)
{
    const event_view &ev = p.view;
    const std::int64_t T = ev.steps;
    const std::int64_t K = ev.classes;
    const int nb = p.plan.blocks();
    const std::int64_t *first = p.plan.first_step.data();
    out = pass_terms();
    limit = std::min(limit, kTermAlphaLimit);
    if (!(limit >= 0) || K > static_cast<std::int64_t>(kTermClass) + 1) return;
    for (std::int64_t t = 0; t < T; ++t)
        if (ev.change_start[t + 1] - ev.change_start[t] > 0xffffffffLL) return;

    // An exponential per class: in parallel, each a function of two
    // logarithms alone.
    std::vector<std::uint8_t> movable(static_cast<std::size_t>(K), 0);
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(K >> 15))) schedule(static))
    for (std::int64_t j = 0; j < K - 1; ++j)
        movable[static_cast<std::size_t>(j)] =
            move_is_exact(log_value[j], log_value[j + 1], limit) ? 1 : 0;
    const std::uint8_t *mv = movable.data();

    // Two passes over the blocks in parallel: count each block's terms, then
    // write them from the block's offset.
    out.step_terms.resize(static_cast<std::size_t>(T));
    out.block_start.assign(static_cast<std::size_t>(nb) + 1, 0);
    std::uint32_t *counts = out.step_terms.data();
    std::int64_t *start = out.block_start.data();
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(nb)) schedule(dynamic, 1))
    for (int b = 0; b < nb; ++b) {
        std::int64_t n = 0;
        for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
            const std::int64_t k = step_terms(ev, mv, t, [](std::uint32_t) {});
            counts[t] = static_cast<std::uint32_t>(k);
            n += k;
        }
        start[b + 1] = n;
    }
    for (int b = 0; b < nb; ++b) start[b + 1] += start[b];
    out.term.resize(static_cast<std::size_t>(start[nb]));
    out.block_log_max.resize(static_cast<std::size_t>(nb));
    std::uint32_t *term = out.term.data();
    double *log_max = out.block_log_max.data();
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(nb)) schedule(dynamic, 1))
    for (int b = 0; b < nb; ++b) {
        std::uint32_t *o = term + start[b];
        for (std::int64_t t = first[b]; t < first[b + 1]; ++t)
            step_terms(ev, mv, t, [&o](std::uint32_t w) { *o++ = w; });
        // The classes a block touches are those it starts with and those
        // its terms add to (a removal's or a move's lower class is held
        // before, so it is one of these).
        double m = -HUGE_VAL;
        for (std::int64_t a = p.anchor_start[b]; a < p.anchor_start[b + 1]; ++a)
            m = std::max(m, log_value[p.anchor_class[a]]);
        for (const std::uint32_t *w = term + start[b]; w < o; ++w)
            m = std::max(m, log_value[*w & kTermClass]);
        log_max[b] = m;
    }
    out.alpha_limit = limit;
}

}  // namespace quorvelnet
