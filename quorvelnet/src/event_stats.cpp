#include "event_stats.h"
#include "bit_mix.h"

#include <algorithm>
#include <cmath>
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

double prepare_bytes(const event_view &ev, const std::vector<std::int64_t> &cuts)
{
    const block_plan plan = plan_blocks(ev, cuts);
    const double C = ev.steps > 0 ? static_cast<double>(ev.change_start[ev.steps]) : 0.0;
    const double held = std::min(static_cast<double>(ev.classes), std::sqrt(2.0 * C) + 1.0);
    // Running counts and set positions per class; the anchors.
    return 12.0 * static_cast<double>(ev.classes) + 12.0 * plan.blocks() * held +
           16.0 * (plan.blocks() + 1);
}

std::uint64_t change_checksum(const event_view &ev)
{
    const std::int64_t T = ev.steps;
    const std::int64_t C = T > 0 ? ev.change_start[T] : 0;
    constexpr std::int64_t kChunk = std::int64_t(1) << 20;
    const std::int64_t chunks = (C + kChunk - 1) / kChunk;
    std::uint64_t sum = 0;
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(std::min<std::int64_t>(chunks, 1 << 30)))) reduction(+ : sum))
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
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(std::min<std::int64_t>(chunks, 1 << 30)))) reduction(min : first))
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

std::string prepare_events(const event_view &ev, prepared_events &out,
                           const std::function<void()> &poll,
                           const std::vector<std::int64_t> &cuts)
{
    const std::int64_t T = ev.steps;
    const std::int32_t K = ev.classes;
    if (T > 0 && ev.change_start[0] != 0)
        return "change_start must start at 0";
    for (std::int64_t t = 0; t < T; ++t)
        if (ev.change_start[t + 1] < ev.change_start[t])
            return "change_start must not decrease";

    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (cuts[i] < 0 || cuts[i] >= std::max<std::int64_t>(T, 1) ||
            (i > 0 && cuts[i] <= cuts[i - 1]))
            return "the cuts must be increasing steps from 0";
    out.view = ev;
    out.plan = plan_blocks(ev, cuts);
    const int nb = out.plan.blocks();
    out.block_max_held.assign(static_cast<std::size_t>(nb), 0);
    out.anchor_start.assign(1, 0);
    out.anchor_class.clear();
    out.anchor_count.clear();
    out.max_held = 0;

    // The running counts, and the set of classes with members (held[0 ...
    // size - 1], place[j] the position of class j in it, or -1).
    std::vector<std::int64_t> count(static_cast<std::size_t>(K), 0);
    std::vector<std::int32_t> held, place(static_cast<std::size_t>(K), -1);
    std::vector<std::uint8_t> ever(static_cast<std::size_t>(K), 0);
    for (int b = 0; b < nb; ++b) {
        if (b % 16 == 15) poll();
        for (std::int32_t j : held) {
            out.anchor_class.push_back(j);
            out.anchor_count.push_back(static_cast<double>(count[j]));
        }
        out.anchor_start.push_back(static_cast<std::int64_t>(out.anchor_class.size()));
        for (std::int64_t t = out.plan.first_step[b]; t < out.plan.first_step[b + 1]; ++t) {
            for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
                const std::int32_t c = ev.changes[i];
                if (c == 0 || c > K || c < -K) return bad_class_problem(K, i);
                const std::int32_t j = (c > 0 ? c : -c) - 1;
                if (c > 0) {
                    if (count[j]++ == 0) {
                        place[j] = static_cast<std::int32_t>(held.size());
                        held.push_back(j);
                        ever[j] = 1;
                    }
                } else {
                    if (count[j] == 0)
                        return "changes must not take a class below zero members (class " +
                               std::to_string(j + 1) + ")";
                    if (--count[j] == 0) {
                        const std::int32_t last = held.back();
                        held[place[j]] = last;
                        place[last] = place[j];
                        held.pop_back();
                        place[j] = -1;
                    }
                }
            }
            out.block_max_held[b] =
                std::max(out.block_max_held[b], static_cast<std::int64_t>(held.size()));
        }
        out.max_held = std::max(out.max_held, out.block_max_held[b]);
    }
    out.never_held.clear();
    for (std::int32_t j = 0; j < K; ++j)
        if (!ever[j]) out.never_held.push_back(j);
    return std::string();
}

}  // namespace quorvelnet
