#include "event_stats.h"

#include <algorithm>
#include <cstdlib>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorvelnet {

namespace {

// Work units (changes + steps) per block, and the most blocks a call uses.
// A pass costs a few nanoseconds per unit, so a block of 2^16 units is tens
// of microseconds of work: enough to amortise waking a thread.  Each block
// costs K units more to anchor, so blocks are also kept to at least 4 K
// units.
constexpr std::int64_t kBlockWork = std::int64_t(1) << 16;
constexpr std::int64_t kMaxBlocks = 256;

}  // namespace

int pass_threads(int blocks)
{
#ifdef _OPENMP
    return std::max(1, std::min(blocks, omp_get_max_threads()));
#else
    (void)blocks;
    return 1;
#endif
}

block_plan plan_blocks(const event_view &ev)
{
    const std::int64_t T = ev.steps;
    const std::int64_t C = T > 0 ? ev.change_start[T] : 0;
    const std::int64_t work = C + T;
    std::int64_t nb = std::min(kMaxBlocks, work / kBlockWork);
    nb = std::min(nb, work / (4 * std::max<std::int64_t>(ev.classes, 1)));
    nb = std::max(nb, (C + kMaxBlockChanges - 1) / kMaxBlockChanges);
    nb = std::max<std::int64_t>(1, std::min(nb, std::max<std::int64_t>(T, 1)));

    // Block b starts at the first step s whose preceding work
    // change_start[s] + s reaches b work / nb; a block never has more than
    // its share plus one step, so the bound on changes holds whenever no
    // single step exceeds it.
    block_plan plan;
    plan.first_step.resize(static_cast<std::size_t>(nb) + 1);
    plan.first_step[0] = 0;
    for (std::int64_t b = 1; b < nb; ++b) {
        const double target = static_cast<double>(work) * static_cast<double>(b) /
                              static_cast<double>(nb);
        std::int64_t lo = plan.first_step[b - 1], hi = T;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (static_cast<double>(ev.change_start[mid] + mid) < target)
                lo = mid + 1;
            else
                hi = mid;
        }
        plan.first_step[b] = lo;
    }
    plan.first_step[nb] = T;
    return plan;
}

double prepare_bytes(const event_view &ev)
{
    const block_plan plan = plan_blocks(ev);
    // Net changes and running minima per block and class (int64), and the
    // anchors (double).
    return 24.0 * plan.blocks() * static_cast<double>(ev.classes);
}

std::string prepare_events(const event_view &ev, prepared_events &out)
{
    const std::int64_t T = ev.steps;
    const std::int64_t K = ev.classes;
    if (T > 0 && ev.change_start[0] != 0)
        return "change_start must start at 0";
    for (std::int64_t t = 0; t < T; ++t)
        if (ev.change_start[t + 1] < ev.change_start[t])
            return "change_start must not decrease";

    out.view = ev;
    out.plan = plan_blocks(ev);
    const int nb = out.plan.blocks();
    const std::size_t cells = static_cast<std::size_t>(nb) * static_cast<std::size_t>(K);
    std::vector<std::int64_t> net(cells, 0), low(cells, 0);
    std::vector<std::int64_t> bad(static_cast<std::size_t>(nb), -1);

    // Each block's net change of every class, and the lowest its running
    // net reaches; a class number out of range marks the block.
    #pragma omp parallel for num_threads(pass_threads(nb)) schedule(static, 1)
    for (int b = 0; b < nb; ++b) {
        std::int64_t *n = net.data() + static_cast<std::size_t>(b) * K;
        std::int64_t *m = low.data() + static_cast<std::size_t>(b) * K;
        const std::int64_t begin = ev.change_start[out.plan.first_step[b]];
        const std::int64_t end = ev.change_start[out.plan.first_step[b + 1]];
        for (std::int64_t i = begin; i < end; ++i) {
            const std::int32_t c = ev.changes[i];
            if (c == 0 || c > K || c < -K) {
                bad[b] = i;
                break;
            }
            if (c > 0) {
                ++n[c - 1];
            } else {
                const std::int64_t v = --n[-c - 1];
                if (v < m[-c - 1]) m[-c - 1] = v;
            }
        }
    }
    for (int b = 0; b < nb; ++b)
        if (bad[b] >= 0)
            return "changes must be class numbers from 1 to " + std::to_string(K) +
                   " with a sign (position " + std::to_string(bad[b] + 1) + ")";

    // Counts at each block's start: the sum of the nets of the blocks before
    // it.  A count below zero at any step means the changes describe no
    // class sizes at all.
    out.anchors.assign(cells, 0.0);
    std::vector<std::int64_t> count(static_cast<std::size_t>(K), 0);
    for (int b = 0; b < nb; ++b) {
        const std::size_t row = static_cast<std::size_t>(b) * K;
        for (std::int64_t j = 0; j < K; ++j) {
            out.anchors[row + j] = static_cast<double>(count[j]);
            if (count[j] + low[row + j] < 0)
                return "changes must not take a class below zero members (class " +
                       std::to_string(j + 1) + ")";
            count[j] += net[row + j];
        }
    }
    return std::string();
}

}  // namespace quorvelnet
