#include "ingest.h"
#include "bit_mix.h"
#include "event_stats.h"
#include "large_pages.h"
#include "omp_directive.h"

#include <algorithm>
#include <memory>
#include <stdexcept>


namespace quorvelnet {

namespace {

constexpr std::uint32_t kNever = 0xFFFFFFFFu;
// Edges between two polls for an interrupt: a few milliseconds of work
// when the per-node state is in cache, and under 0.2 s when every edge
// misses it (a miss on a loaded virtual machine can take 0.5 us).
constexpr std::int64_t kPollEdges = std::int64_t(1) << 18;

// Sorts v in chunks in parallel, then merges the chunks pairwise, the
// merges of a round in parallel, into scratch of v's size that is not
// zeroed first (the merges write all of it; zeroing 8 bytes an edge would
// cost as much as a round of the sort, without a poll).  The chunks
// hold at most kSortChunk values (under 0.1 s of sorting for one thread)
// and are sorted a team's worth at a time, poll() running between rounds.
constexpr std::int64_t kSortChunk = std::int64_t(1) << 20;

// How many of the first o outputs of std::merge(L, L + nl, R, R + nr) come
// from L: the least i with R[o - i - 1] < L[i] (or i = nl, or o - i = 0),
// found by binary search (merge path; ties go to L, as in std::merge).
std::int64_t merge_split(const double *L, std::int64_t nl, const double *R, std::int64_t nr,
                         std::int64_t o)
{
    std::int64_t lo = std::max<std::int64_t>(0, o - nr), hi = std::min(o, nl);
    while (lo < hi) {
        const std::int64_t i = lo + (hi - lo) / 2;
        if (!(R[o - i - 1] < L[i]))
            lo = i + 1;
        else
            hi = i;
    }
    return lo;
}

void parallel_sort(std::vector<double> &v, const std::function<void()> &poll)
{
    const std::int64_t n = static_cast<std::int64_t>(v.size());
    std::unique_ptr<double[]> buf(new double[static_cast<std::size_t>(std::max<std::int64_t>(n, 1))]);
    const int p = edge_team(n);
    const int c = static_cast<int>(std::max<std::int64_t>(p, (n + kSortChunk - 1) / kSortChunk));
    std::vector<std::int64_t> cut(static_cast<std::size_t>(c) + 1);
    for (int i = 0; i <= c; ++i) cut[i] = n * i / c;
    double *a = v.data(), *b = buf.get();
    for (int first = 0; first < c; first += p) {
        const int last = std::min(c, first + p);
        QUORVELNET_OMP(omp parallel for num_threads(p) schedule(static, 1))
        for (int i = first; i < last; ++i) std::sort(a + cut[i], a + cut[i + 1]);
        poll();
    }
    // Each merge is cut into pieces of about kSortChunk outputs, so that the
    // last rounds, of a few long merges, still use the team and poll.
    struct piece {
        std::int64_t lo, mid, hi, first, last;  // runs [lo, mid), [mid, hi); outputs
    };
    std::vector<piece> pieces;
    for (int width = 1; width < c; width *= 2) {
        pieces.clear();
        for (int i = 0; i < c; i += 2 * width) {
            const std::int64_t lo = cut[i];
            const std::int64_t mid = cut[std::min(i + width, c)];
            const std::int64_t hi = cut[std::min(i + 2 * width, c)];
            const std::int64_t q = std::max<std::int64_t>(1, (hi - lo) / kSortChunk);
            for (std::int64_t k = 0; k < q; ++k)
                pieces.push_back({lo, mid, hi, lo + (hi - lo) * k / q, lo + (hi - lo) * (k + 1) / q});
        }
        const std::int64_t np = static_cast<std::int64_t>(pieces.size());
        for (std::int64_t first = 0; first < np; first += p) {
            const std::int64_t last = std::min(np, first + p);
            QUORVELNET_OMP(omp parallel for num_threads(p) schedule(static, 1))
            for (std::int64_t k = first; k < last; ++k) {
                const piece &r = pieces[static_cast<std::size_t>(k)];
                const double *L = a + r.lo, *R = a + r.mid;
                const std::int64_t nl = r.mid - r.lo, nr = r.hi - r.mid;
                const std::int64_t i0 = merge_split(L, nl, R, nr, r.first - r.lo);
                const std::int64_t i1 = merge_split(L, nl, R, nr, r.last - r.lo);
                std::merge(L + i0, L + i1, R + (r.first - r.lo - i0), R + (r.last - r.lo - i1),
                           b + r.first);
            }
            poll();
        }
        std::swap(a, b);
    }
    if (a != v.data()) {
        QUORVELNET_OMP(omp parallel for num_threads(p) schedule(static))
        for (std::int64_t i = 0; i < n; ++i) v[i] = a[i];
    }
}

}  // namespace

int edge_team(std::int64_t work)
{
    return pass_threads(static_cast<int>(std::min<std::int64_t>(work >> 16, 1 << 30)));
}

std::uint32_t map_ids(const std::function<std::uint64_t(std::int64_t, int)> &key,
                      std::int64_t edges, std::vector<std::uint32_t> &from,
                      std::vector<std::uint32_t> &to, const std::function<void()> &poll,
                      const std::function<void(double)> &reserve)
{
    const double columns = 8.0 * static_cast<double>(edges);
    // Open addressing with linear probing, kept at most half full.
    std::size_t capacity = 1024;
    reserve(columns + 12.0 * static_cast<double>(capacity));
    from.resize(static_cast<std::size_t>(edges));
    to.resize(static_cast<std::size_t>(edges));
    std::vector<std::uint64_t> keys(capacity);
    std::vector<std::uint32_t> slots(capacity, kNever);
    std::uint32_t count = 0;
    auto lookup = [&](std::uint64_t k) -> std::uint32_t {
        std::size_t h = static_cast<std::size_t>(splitmix_finalise(k)) & (capacity - 1);
        while (slots[h] != kNever) {
            if (keys[h] == k) return slots[h];
            h = (h + 1) & (capacity - 1);
        }
        if (count >= kMaxNodes)
            throw std::length_error("the edge list has more than 4294967294 distinct node ids");
        keys[h] = k;
        slots[h] = count;
        const std::uint32_t id = count++;
        if (2 * static_cast<std::size_t>(count) > capacity) {
            reserve(columns + 36.0 * static_cast<double>(capacity));
            std::vector<std::uint64_t> old_keys(2 * capacity);
            std::vector<std::uint32_t> old_slots(2 * capacity, kNever);
            old_keys.swap(keys);
            old_slots.swap(slots);
            capacity *= 2;
            for (std::size_t i = 0; i < old_slots.size(); ++i) {
                if (old_slots[i] == kNever) continue;
                std::size_t g = static_cast<std::size_t>(splitmix_finalise(old_keys[i])) & (capacity - 1);
                while (slots[g] != kNever) g = (g + 1) & (capacity - 1);
                keys[g] = old_keys[i];
                slots[g] = old_slots[i];
            }
        }
        return id;
    };
    for (std::int64_t i = 0; i < edges; ++i) {
        from[i] = lookup(key(i, 0));
        to[i] = lookup(key(i, 1));
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
    return count;
}

template <class Time>
bool times_in_order(const Time *time, std::int64_t edges)
{
    bool ordered = true;
    QUORVELNET_OMP(omp parallel for num_threads(edge_team(edges)) reduction(&& : ordered))
    for (std::int64_t i = 1; i < edges; ++i)
        if (time[i] < time[i - 1]) ordered = false;
    return ordered;
}

template <class Time>
void group_by_time(const Time *time, std::int64_t edges, bool in_order,
                   std::vector<std::int64_t> &order, std::vector<std::int64_t> &bounds,
                   const std::function<void()> &poll)
{
    bounds.clear();
    order.clear();
    if (in_order) {
        // The steps' first edges, counted and then written by the team,
        // each thread over its own share of the edges.
        const int team = edge_team(edges);
        std::vector<std::int64_t> first(static_cast<std::size_t>(team) + 1, 0);
        const auto starts = [&](std::int64_t i) { return i == 0 || time[i] != time[i - 1]; };
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static, 1))
        for (int k = 0; k < team; ++k) {
            std::int64_t c = 0;
            for (std::int64_t i = edges * k / team; i < edges * (k + 1) / team; ++i) c += starts(i);
            first[static_cast<std::size_t>(k) + 1] = c;
        }
        for (int k = 0; k < team; ++k) first[static_cast<std::size_t>(k) + 1] += first[static_cast<std::size_t>(k)];
        poll();
        bounds.resize(static_cast<std::size_t>(first[static_cast<std::size_t>(team)]) + 1);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static, 1))
        for (int k = 0; k < team; ++k) {
            std::int64_t at = first[static_cast<std::size_t>(k)];
            for (std::int64_t i = edges * k / team; i < edges * (k + 1) / team; ++i)
                if (starts(i)) bounds[static_cast<std::size_t>(at++)] = i;
        }
        bounds.back() = edges;
        poll();
        return;
    }
    // The distinct times, sorted; then each edge's step by binary search, and
    // the edges ordered by step with a counting sort.
    std::vector<double> distinct;
    distinct.reserve(static_cast<std::size_t>(edges));
    for (std::int64_t first = 0; first < edges; first += kPollEdges) {
        const std::int64_t last = std::min(edges, first + kPollEdges);
        distinct.insert(distinct.end(), time + first, time + last);
        poll();
    }
    parallel_sort(distinct, poll);
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    distinct.shrink_to_fit();
    const std::int64_t steps = static_cast<std::int64_t>(distinct.size());
    check_step_count(steps);
    std::vector<std::uint32_t> step(static_cast<std::size_t>(edges));
    // In rounds of kSearchesPerPoll edges per thread, poll() between them:
    // a binary search among 10^8 distinct times misses the cache at most of
    // its 27 levels, a few microseconds, so a round takes at most about
    // 0.2 s.
    constexpr std::int64_t kSearchesPerPoll = std::int64_t(1) << 16;
    const int team = edge_team(edges);
    const std::int64_t round = kSearchesPerPoll * team;
    for (std::int64_t first = 0; first < edges; first += round) {
        const std::int64_t last = std::min(edges, first + round);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static))
        for (std::int64_t i = first; i < last; ++i)
            step[i] = static_cast<std::uint32_t>(
                std::lower_bound(distinct.begin(), distinct.end(), static_cast<double>(time[i])) -
                distinct.begin());
        poll();
    }
    bounds.assign(static_cast<std::size_t>(steps) + 1, 0);
    for (std::int64_t i = 0; i < edges; ++i) {
        ++bounds[step[i] + 1];
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
    for (std::int64_t s = 0; s < steps; ++s) bounds[s + 1] += bounds[s];
    order.resize(static_cast<std::size_t>(edges));
    std::vector<std::int64_t> next(bounds.begin(), bounds.end() - 1);
    for (std::int64_t i = 0; i < edges; ++i) {
        order[next[step[i]]++] = i;
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
}

void check_step_count(std::int64_t steps)
{
    if (steps > static_cast<std::int64_t>(kMaxNodes))
        throw std::length_error("the edge list has more than 4294967294 distinct times");
}

std::uint32_t raised_in_degree(std::uint32_t degree, std::uint32_t by)
{
    if (degree > kMaxInDegree || by > kMaxInDegree - degree)
        throw std::length_error("a node has an in-degree of more than 2147483645");
    return degree + by;
}

double ingest_bytes(std::int64_t edges, double nodes, bool in_order, bool undirected)
{
    // Both ends of an undirected edge receive it: the per-edge terms of what
    // receipts make (changes, class changes, held events) count twice.
    const double e = static_cast<double>(edges), r = undirected ? 2.0 * e : e;
    // Per node in the range of the ids: its state (32 bytes, on large pages:
    // up to one more large page); per edge at most
    // two changes and a class total, per node one change; per step an
    // offset, the events and an edge of the step (24 bytes, at most one
    // step per edge).  Out of order: the sorted times and their scratch,
    // then the order and each edge's step.
    // The split's buffer of recent events takes at most 8 bytes per edge.
    // The nodes' class changes: 8 bytes per received edge and node, 16
    // bytes per node seen, and 8 per step for their offsets.
    // The parallel pass needs less per node (on two large allocations) and
    // a byte per edge instead of the split's; its rounds ask for their own
    // buffers (ingest_edges).
    double bytes = 32.0 * nodes + 2.0 * kLargePageSlack + 4.0 * (2.0 * r + nodes) + 8.0 * r +
                   24.0 * e + 4.0 * e + 8.0 * (r + nodes) + 20.0 * nodes +
                   12.0 * e;
    if (!in_order) bytes += 16.0 * e;
    return bytes;
}

std::int64_t fit_step_count(const result_doubles &step_events)
{
    const std::int64_t T = static_cast<std::int64_t>(step_events.size());
    if (T < 2) return T;
    double all = 0.0;
    for (double m : step_events) all += m;
    double running = 0.0;
    for (std::int64_t s = 0; s < T - 1; ++s) {
        running += step_events[s];
        if (4.0 * running >= 3.0 * all) return s + 1;
    }
    return T - 1;
}

double first_contact_bytes(std::int64_t edges, bool in_order)
{
    return (16.0 + (in_order ? 8.0 : 0.0)) * static_cast<double>(edges) + 1024.0;
}

template <class Ids>
std::int64_t keep_first_contacts(const Ids &ids, std::int64_t edges,
                                 std::vector<std::int64_t> &order,
                                 std::vector<std::int64_t> &bounds, bool undirected,
                                 const std::function<void()> &poll)
{
    if (order.empty() && edges > 0) {
        order.resize(static_cast<std::size_t>(edges));
        for (std::int64_t i = 0; i < edges; ++i) order[static_cast<std::size_t>(i)] = i;
    }
    // Open addressing with linear probing, at most half full; a pair (u, v)
    // is the key ((u + 1) << 32) | (v + 1), never 0 (node numbers are below
    // 2^32 - 1), so 0 marks an empty slot.
    std::size_t capacity = 1024;
    while (capacity < 2 * static_cast<std::size_t>(edges)) capacity *= 2;
    std::vector<std::uint64_t> seen(capacity, 0);
    const auto first_time = [&](std::uint64_t k) {
        std::size_t h = static_cast<std::size_t>(splitmix_finalise(k)) & (capacity - 1);
        while (seen[h] != 0) {
            if (seen[h] == k) return false;
            h = (h + 1) & (capacity - 1);
        }
        seen[h] = k;
        return true;
    };
    const std::int64_t steps = static_cast<std::int64_t>(bounds.size()) - 1;
    std::int64_t out = 0, since_poll = 0;
    for (std::int64_t s = 0; s < steps; ++s) {
        const std::int64_t begin = bounds[s];
        bounds[s] = out;
        for (std::int64_t p = begin; p < bounds[s + 1]; ++p) {
            const std::int64_t e = order[static_cast<std::size_t>(p)];
            std::uint64_t u = ids.source(e), v = ids.target(e);
            if (undirected && v < u) std::swap(u, v);
            if (u == v || first_time(((u + 1) << 32) | (v + 1)))
                order[static_cast<std::size_t>(out++)] = e;
            if (++since_poll == kPollEdges) {
                since_poll = 0;
                poll();
            }
        }
    }
    const std::int64_t dropped = bounds[steps] - out;
    bounds[steps] = out;
    order.resize(static_cast<std::size_t>(out));
    return dropped;
}

template bool times_in_order<int>(const int *, std::int64_t);
template bool times_in_order<double>(const double *, std::int64_t);
template void group_by_time<int>(const int *, std::int64_t, bool, std::vector<std::int64_t> &,
                                 std::vector<std::int64_t> &, const std::function<void()> &);
template void group_by_time<double>(const double *, std::int64_t, bool,
                                    std::vector<std::int64_t> &, std::vector<std::int64_t> &,
                                    const std::function<void()> &);
template std::int64_t keep_first_contacts<offset_ids<int>>(
    const offset_ids<int> &, std::int64_t, std::vector<std::int64_t> &,
    std::vector<std::int64_t> &, bool, const std::function<void()> &);
template std::int64_t keep_first_contacts<offset_ids<double>>(
    const offset_ids<double> &, std::int64_t, std::vector<std::int64_t> &,
    std::vector<std::int64_t> &, bool, const std::function<void()> &);
template std::int64_t keep_first_contacts<index_ids>(const index_ids &, std::int64_t,
                                                     std::vector<std::int64_t> &,
                                                     std::vector<std::int64_t> &, bool,
                                                     const std::function<void()> &);

}  // namespace quorvelnet
