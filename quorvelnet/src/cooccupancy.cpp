/*
 * Replays the changes once, holding each class's current count and the step of its last change,
 * and adds to the matrix only when a count is about to move. Prefix sums over the steps turn each
 * stretch of constant counts into one subtraction. A closing sweep settles the stretches still
 * open at the end, and the class values scale the result last.
 */
#include "cooccupancy.h"

#include <algorithm>
#include <vector>

#include "accurate_sum.h"

namespace quorvelnet {

double cooccupancy_bytes(std::int64_t classes, std::int64_t steps)
{
    return 16.0 * static_cast<double>(steps + 1) + 24.0 * static_cast<double>(classes);
}

void cooccupancy_information(const event_view &ev, const double *a, double *out,
                             const std::function<void()> &poll)
{
    const std::int64_t K = ev.classes, T = ev.steps;
    std::fill(out, out + K * K, 0.0);
    std::vector<compensated_sum> prefix(static_cast<std::size_t>(T + 1));
    std::vector<double> n(static_cast<std::size_t>(K), 0.0);
    std::vector<std::int64_t> last(static_cast<std::size_t>(K), 0);
    // P(t) - P(tau), from the compensated pairs.
    auto between = [&](std::int64_t tau, std::int64_t t) {
        return (prefix[t].s - prefix[tau].s) + (prefix[t].c - prefix[tau].c);
    };
    auto flush_row = [&](std::int64_t j, std::int64_t t) {
        const double nj = n[j];
        if (nj == 0) return;
        for (std::int64_t k = 0; k < K; ++k) {
            if (n[k] == 0) continue;
            // If j last changed at step 2 and k at step 5, a flush at 9 adds steps 5 to 8. A
            // second change of j within one step adds zero.
            const double add = nj * n[k] * between(std::max(last[j], last[k]), t);
            out[j * K + k] += add;
            if (k != j) out[k * K + j] += add;
        }
    };
    compensated_sum d;  // D_t, kept as the changes arrive
    std::int64_t since_poll = 0;
    for (std::int64_t t = 0; t < T; ++t) {
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t code = ev.changes[i];
            const std::int64_t j = (code > 0 ? code : -code) - 1;
            // Must run before the count moves, since the stretch being closed had the old count.
            flush_row(j, t);
            n[j] += code > 0 ? 1.0 : -1.0;
            d.add(code > 0 ? a[j] : -a[j]);
            last[j] = t;
            if (++since_poll == (1 << 16)) {
                since_poll = 0;
                poll();
            }
        }
        const double m = ev.step_events[t], D = d.value();
        prefix[t + 1] = prefix[t];
        // Steps without events are skipped, so a zero D is not divided by there.
        if (m != 0) prefix[t + 1].add(m / (D * D));
    }
    for (std::int64_t j = 0; j < K; ++j) {
        // Each pair once: the later of the two last changes is the start.
        if (n[j] == 0) continue;
        // Starts at j because last is not updated here; a full sweep would add each pair twice.
        for (std::int64_t k = j; k < K; ++k) {
            if (n[k] == 0) continue;
            const double add = n[j] * n[k] * between(std::max(last[j], last[k]), T);
            out[j * K + k] += add;
            if (k != j) out[k * K + j] += add;
        }
    }
    for (std::int64_t j = 0; j < K; ++j)
        for (std::int64_t k = 0; k < K; ++k) out[j * K + k] *= a[j] * a[k];
}

}  // namespace quorvelnet
