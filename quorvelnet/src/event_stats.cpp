#include "event_stats.h"
#include "bit_mix.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorvelnet {

namespace {

// Work units (changes + steps) per block, and the most blocks a call uses.
// A pass costs a few nanoseconds per unit, so a block of 2^14 units is tens
// of microseconds of work: enough to amortise its anchors and the claiming
// of a block, and small enough that the threads share out a network of
// 10^5 edges (nine blocks) and even out their ends on one of 10^6 (a
// hundred).  From a few million edges a call has kMaxBlocks.
constexpr std::int64_t kBlockWork = std::int64_t(1) << 14;
constexpr std::int64_t kMaxBlocks = 256;  // unless kMaxBlockChanges asks for more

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

block_plan plan_blocks(const event_view &ev, const std::vector<std::int64_t> &cuts)
{
    const std::int64_t T = ev.steps;
    const std::int64_t C = T > 0 ? ev.change_start[T] : 0;
    const std::int64_t work = C + T;
    std::int64_t nb = std::min(kMaxBlocks, work / kBlockWork);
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
    if (cuts.empty()) return plan;
    // The cuts merged in; a block start that is also a cut appears once.
    std::vector<std::int64_t> merged;
    merged.reserve(plan.first_step.size() + cuts.size());
    std::merge(plan.first_step.begin(), plan.first_step.end() - 1, cuts.begin(), cuts.end(),
               std::back_inserter(merged));
    merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
    merged.push_back(T);
    plan.first_step.swap(merged);
    return plan;
}

std::uint64_t change_checksum(const event_view &ev)
{
    const std::int64_t T = ev.steps;
    const std::int64_t C = T > 0 ? ev.change_start[T] : 0;
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    const std::int64_t chunks = (C + kChunk - 1) / kChunk;
    std::uint64_t sum = 0;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(+ : sum))
    for (std::int64_t k = 0; k < chunks; ++k) {
        const std::int64_t end = std::min(C, (k + 1) * kChunk);
        for (std::int64_t i = k * kChunk; i < end; ++i)
            sum += splitmix_finalise((static_cast<std::uint64_t>(i) << 32) ^
                            static_cast<std::uint32_t>(ev.changes[i]));
    }
    // The offsets tie each change to its step (a change moved across a
    // step boundary keeps its position but not its step).
    for (std::int64_t t = 0; t <= T; ++t)
        sum += splitmix_finalise(~((static_cast<std::uint64_t>(t) << 40) ^
                          static_cast<std::uint64_t>(ev.change_start[t])));
    return sum;
}

std::string bad_class_problem(std::int32_t K, std::int64_t position)
{
    return "changes must be class numbers from 1 to " + std::to_string(K) +
           " with a sign (position " + std::to_string(position + 1) + ")";
}

std::int64_t first_bad_class(const event_view &view)
{
    const std::int64_t C = view.steps > 0 ? view.change_start[view.steps] : 0;
    const std::int32_t K = view.classes;
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    const std::int64_t chunks = (C + kChunk - 1) / kChunk;
    // Chunks report their first bad position; the least is taken, so the
    // answer does not depend on the team.
    std::int64_t first = C;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(min : first))
    for (std::int64_t k = 0; k < chunks; ++k) {
        const std::int64_t end = std::min(C, (k + 1) * kChunk);
        std::int64_t bad = 0;
        for (std::int64_t i = k * kChunk; i < end; ++i) {
            const std::int32_t c = view.changes[i];
            bad += c == 0 || c > K || c < -K;
        }
        if (bad == 0) continue;
        for (std::int64_t i = k * kChunk; i < end; ++i) {
            const std::int32_t c = view.changes[i];
            if (c == 0 || c > K || c < -K) {
                first = std::min(first, i);
                break;
            }
        }
    }
    return first < C ? first : -1;
}

}  // namespace quorvelnet
