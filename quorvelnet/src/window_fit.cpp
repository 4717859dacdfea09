/*
 * Fits one exponent to all steps, then one to each window, every fit being the same bounded root
 * search run over a different pass. The fit of all steps comes first because its estimate is where
 * the windows' searches begin. window_totals() then drives the rest: it hands over one window at a
 * time, and the callback finds that window's blocks, fits them and appends the result before the
 * next window's totals are read.
 */
#include "window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton.h"

namespace quorvelnet {

namespace {

// estimate_alpha()'s search from event statistics: [-2, 2] from `start`
// (at most 100 passes), and where it stops at an end, [-20, 20] from there
// (200 more), then the log-likelihood at the estimate.  evaluate(alpha,
// with_loglik) is one pass.
template <class Evaluate>
window_estimate estimate_in_bounds(Evaluate &&evaluate, double start)
{
    const auto newton = [&](double bound, double from, int passes) {
        return newton_root(
            [&](double alpha) {
                // The search needs only the score and its derivatives, so the log-likelihood is
                // left out until the estimate is known.
                const pass_values v = evaluate(alpha, false);
                return score_and_information{v.score, v.information, v.slope};
            },
            -bound, bound, from, passes);
    };
    window_estimate out;
    newton_result r = newton(2.0, start, 100);
    // (the tolerance with which the R side tells an estimate at the bound)
    if (std::fabs(r.alpha) >= 2.0 - 1e-8) {
        // The second search replaces r, so the first one's passes are set aside and added back: 7
        // and then 12 give 19. A NaN estimate fails the test above and is not sought again.
        const int before = r.passes;
        out.bound = 20.0;
        r = newton(20.0, r.alpha, 200);
        r.passes += before;
    }
    out.alpha = r.alpha;
    out.information = r.information;
    out.passes = r.passes;
    out.converged = r.converged;
    // This last pass is not counted in out.passes.
    out.loglik = std::isfinite(r.alpha) ? evaluate(r.alpha, true).loglik
                                        : std::numeric_limits<double>::quiet_NaN();
    return out;
}

}  // namespace

std::string fit_windows(const prepared_events &p, pass_workspace &ws,
                        const node_changes_view &nodes, const double *degrees,
                        const double *class_totals, const std::vector<std::int64_t> &first,
                        const std::function<void()> &poll, window_estimates &out)
{
    out.overall = estimate_in_bounds(
        [&](double alpha, bool ll) {
            poll();
            return ws.evaluate(alpha, ll, poll);
        },
        1.0);
    out.overall.max_held = p.max_held;
    out.windows.clear();
    const std::size_t W = first.size();
    // A single window is the whole run, so its estimate is copied, and window_totals() with its
    // checks is not called.
    if (W == 1) {
        out.windows.assign(1, out.overall);
        return "";
    }
    // Each window's search starts from the estimate of all steps, which
    // the windows' estimates scatter about, inside [-2, 2].
    const double start =
        std::isfinite(out.overall.alpha) ? std::min(2.0, std::max(-2.0, out.overall.alpha)) : 1.0;
    const std::vector<std::int64_t> &block_step = p.plan.first_step;
    // Carried from one window to the next, which works because windows arrive in step order.
    int block = 0;
    std::vector<std::int32_t> classes;
    return window_totals(
        nodes, degrees, class_totals, first,
        [&](std::int64_t w, const std::int32_t *total_class, const double *total_count,
            std::int64_t n) {
            const int first_block = block;
            const std::int64_t end_step =
                w + 1 < static_cast<std::int64_t>(W) ? first[static_cast<std::size_t>(w) + 1]
                                                     : p.view.steps;
            // With block_step 0, 4, 10, 16 and windows starting at 0 and 10, the first window
            // takes blocks 0 and 1, the second block 2.
            while (block < p.plan.blocks() &&
                   block_step[static_cast<std::size_t>(block) + 1] <= end_step)
                ++block;
            classes.assign(total_class, total_class + n);
            for (std::int32_t &j : classes) --j;  // from 1 to from 0
            const pass_part part = ws.part(first_block, block, classes.data(), total_count, n);
            window_estimate e = estimate_in_bounds(
                [&](double alpha, bool ll) {
                    poll();
                    return ws.evaluate(part, alpha, ll, poll);
                },
                start);
            for (int b = first_block; b < block; ++b)
                e.max_held = std::max(e.max_held, p.block_max_held[static_cast<std::size_t>(b)]);
            // If a later window fails, those already appended stay in out.
            out.windows.push_back(e);
        },
        poll);
}

}  // namespace quorvelnet
