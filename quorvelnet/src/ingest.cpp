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
// How far ahead the pass asks for the node states and class counts it will
// update: once the nodes outgrow the caches each is a miss, and a few dozen
// misses in flight hide most of their latency.
constexpr std::int64_t kAhead = 16;

// Threads for a parallel loop over `work` edges: one per 2^16, as many as
// the runtime allows (event_stats.h decides, for every pass of the engine).
int team_for(std::int64_t work)
{
    return pass_threads(static_cast<int>(std::min<std::int64_t>(work >> 16, 1 << 30)));
}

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
    const int p = team_for(n);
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
    QUORVELNET_OMP(omp parallel for num_threads(team_for(edges)) reduction(&& : ordered))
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
        for (std::int64_t i = 0; i < edges; ++i) {
            if (i == 0 || time[i] != time[i - 1]) bounds.push_back(i);
            if (i % kPollEdges == kPollEdges - 1) poll();
        }
        bounds.push_back(edges);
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
    const int team = team_for(edges);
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
    double bytes = 32.0 * nodes + kLargePageSlack + 4.0 * (2.0 * r + nodes) + 8.0 * r +
                   24.0 * e + 4.0 * e + 8.0 * (r + nodes) + 20.0 * nodes + 12.0 * e;
    if (!in_order) bytes += 16.0 * e;
    return bytes;
}

std::int64_t fit_step_count(const std::vector<double> &step_events)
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

template <class Ids>
void ingest_edges(const Ids &ids, std::int64_t /* edges */, const std::vector<std::int64_t> &order,
                  const std::vector<std::int64_t> &bounds, const std::function<void()> &poll,
                  ingest_result &out, bool undirected)
{
    const std::size_t N = ids.nodes;
    // A node's state in one place, so that an edge touches one cache line
    // per end: the step it first appeared in and the step it last received
    // an edge in, its in-degree, its number in order of first appearance,
    // its events, and the position of its last class-change entry (an
    // entry at or after group_begin belongs to the step kept next, and is
    // overwritten by a later change).
    struct node_state {
        std::uint32_t first = kNever, touched = kNever, degree = 0, number = kNever;
        std::uint32_t events = 0;
        std::int64_t entry = -1;
    };
    // Filled in runs with a poll after each: its first touch is the pass's
    // largest allocation (32 bytes a node), seconds on a slow machine.  On
    // large pages where the system has them (large_pages.h): the pass reads
    // it at random, and at 1e7 nodes its 4 KB pages far outrun the address
    // translation caches (a sixth of ingestion at 1e8 edges).
    std::vector<node_state, large_page_allocator<node_state>> node;
    node.reserve(N);
    while (node.size() < N) {
        node.resize(std::min<std::size_t>(N, node.size() + static_cast<std::size_t>(kPollEdges)));
        poll();
    }
    std::int64_t group_begin = 0;
    // Per in-degree: the events received, and the net change of its class
    // since the last step kept (with the degrees listed there).
    std::vector<double> totals;
    std::vector<std::int64_t> net;
    std::vector<std::uint8_t> listed;
    std::vector<std::uint32_t> pending;
    std::vector<std::uint32_t> moved_node, moved_from, appeared;
    // The split's class totals, by in-degree, are known only once all events
    // are: events are held back by in-degree, in order, and added to
    // fit_totals once they are certainly among the first 3/4 of all events
    // (those before 3/4 of the events counted at the end of the previous
    // step, and not of the latest step kept).  Held back: at most the last
    // quarter of the events and two steps', 8 bytes each.
    std::vector<double> fit_totals;
    struct held_event {
        std::uint32_t degree, node;  // its class's in-degree, the node's number
    };
    std::vector<held_event> held;
    std::size_t held_head = 0;
    std::int64_t released = 0, counted = 0, latest_events = 0;

    auto grow = [&](std::uint32_t d) {
        if (d >= net.size()) {
            const std::size_t size = std::max<std::size_t>(2 * net.size(), d + 1);
            net.resize(size, 0);
            listed.resize(size, 0);
            totals.resize(size, 0.0);
            fit_totals.resize(size, 0.0);
        }
    };
    auto release = [&](std::int64_t until) {
        while (released < until && held_head < held.size()) {
            if (held_head + kAhead < held.size()) {
                const held_event &a = held[held_head + kAhead];
                __builtin_prefetch(&fit_totals[a.degree], 1);
                __builtin_prefetch(&out.node_fit_events[a.node], 1);
            }
            const held_event &h = held[held_head++];
            fit_totals[h.degree] += 1.0;
            ++out.node_fit_events[h.node];
            ++released;
        }
        if (held_head > (std::size_t(1) << 16) && 2 * held_head > held.size()) {
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held_head));
            held_head = 0;
        }
    };
    auto change = [&](std::uint32_t d, std::int64_t by) {
        grow(d);
        if (!listed[d]) {
            listed[d] = 1;
            pending.push_back(d);
        }
        net[d] += by;
    };
    auto enter = [&](std::uint32_t v, std::uint32_t d) {
        const std::int64_t at = node[v].entry;
        if (at >= group_begin) {
            out.node_classes[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(d);
            return;
        }
        node[v].entry = static_cast<std::int64_t>(out.node_changes.size());
        out.node_changes.push_back(static_cast<std::int32_t>(node[v].number) + 1);
        out.node_classes.push_back(static_cast<std::int32_t>(d));
    };
    auto appear = [&](std::uint32_t v, std::uint32_t t, std::int64_t code) {
        node[v].first = t;
        appeared.push_back(v);
        node[v].number = static_cast<std::uint32_t>(out.node_first.size());
        out.node_first.push_back(code);
        out.node_fit_events.push_back(0);
    };

    out = ingest_result();
    const bool ordered = order.empty();
    const std::int64_t steps = static_cast<std::int64_t>(bounds.size()) - 1;
    check_step_count(steps);  // times in order reach here unchecked
    // Reserved at their bounds (ingest_bytes counts them), so that they
    // never grow by copying: a copy of a few hundred MB is a pause no poll
    // can break, and touching the pages as they fill spreads their cost.
    // A node's arrival and each receipt of an edge add at most two changes
    // (an undirected edge is received by both ends).
    const std::int64_t receipts = (undirected ? 2 : 1) * bounds.back();
    out.changes.reserve(2 * receipts + N);
    out.change_start.reserve(static_cast<std::size_t>(steps) + 1);
    out.step_events.reserve(static_cast<std::size_t>(steps));
    out.step_edge.reserve(static_cast<std::size_t>(steps));
    out.node_changes.reserve(receipts + N);
    out.node_classes.reserve(receipts + N);
    out.node_change_start.reserve(static_cast<std::size_t>(steps) + 1);
    out.change_start.push_back(0);
    out.node_change_start.push_back(0);
    std::int64_t since_poll = 0;
    const std::int64_t total = bounds.back();
    for (std::int64_t s = 0; s < steps; ++s) {
        const std::uint32_t t = static_cast<std::uint32_t>(s);
        const std::int64_t begin = bounds[s], end = bounds[s + 1];
        std::int64_t events = 0, example = -1;
        // Events before 3/4 of those counted so far are before 3/4 of all;
        // those of the latest step kept may be the last step's, which the
        // split leaves out however few events it has, so they wait.
        release(std::min((3 * counted) / 4, counted - latest_events));
        // Events see the in-degrees at the start of the step.
        for (std::int64_t p = begin; p < end; ++p) {
            const std::int64_t e = ordered ? p : order[p];
            const std::uint32_t f = ids.source(e), g = ids.target(e);
            if (p + kAhead < total) {
                const std::int64_t a = ordered ? p + kAhead : order[p + kAhead];
                __builtin_prefetch(&node[ids.source(a)], 1);
                __builtin_prefetch(&node[ids.target(a)], 1);
            }
            if (f == g) {
                ++out.self_loops;
                continue;
            }
            if (node[f].first == kNever) appear(f, t, -(e + 1));
            if (node[g].first == kNever) appear(g, t, e + 1);
            // The receiving end (both, undirected) that existed before the
            // step selected it.
            const auto selected = [&](node_state &h) {
                if (h.first >= t) return false;
                grow(h.degree);
                totals[h.degree] += 1.0;
                held.push_back({h.degree, h.number});
                ++h.events;
                ++events;
                return true;
            };
            const bool to_old = selected(node[g]);
            const bool from_old = undirected && selected(node[f]);
            if (!to_old && !from_old) ++out.unseen_targets;
            example = e;
        }
        // A step with events is kept, with the changes since the last kept
        // step, netted per class; each unit of a net change is one entry.
        if (events > 0) {
            for (std::uint32_t d : pending) {
                const std::int64_t v = net[d];
                const std::int32_t code = static_cast<std::int32_t>(d) + 1;
                for (std::int64_t k = 0; k < v; ++k) out.changes.push_back(code);
                for (std::int64_t k = 0; k < -v; ++k) out.changes.push_back(-code);
                net[d] = 0;
                listed[d] = 0;
            }
            pending.clear();
            out.change_start.push_back(static_cast<std::int64_t>(out.changes.size()));
            group_begin = static_cast<std::int64_t>(out.node_changes.size());
            out.node_change_start.push_back(group_begin);
            out.step_events.push_back(static_cast<double>(events));
            out.step_edge.push_back(example);
            counted += events;
            latest_events = events;
        }
        // Then the step's edges are received.
        for (std::int64_t p = begin; p < end; ++p) {
            const std::int64_t e = ordered ? p : order[p];
            const std::uint32_t f = ids.source(e), g = ids.target(e);
            if (f == g) continue;
            const auto receive = [&](std::uint32_t v) {
                node_state &h = node[v];
                if (h.touched != t) {
                    h.touched = t;
                    if (h.first < t) {
                        moved_node.push_back(v);
                        moved_from.push_back(h.degree);
                    }
                }
                h.degree = raised_in_degree(h.degree, 1);
            };
            receive(g);
            if (undirected) receive(f);
        }
        for (std::size_t i = 0; i < moved_node.size(); ++i) {
            change(moved_from[i], -1);
            change(node[moved_node[i]].degree, +1);
            enter(moved_node[i], node[moved_node[i]].degree);
        }
        // Nodes that appeared in this step exist from the next one, in the
        // class of what they have received so far.
        for (std::uint32_t v : appeared) {
            change(node[v].degree, +1);
            enter(v, node[v].degree);
        }
        moved_node.clear();
        moved_from.clear();
        appeared.clear();
        since_poll += end - begin + 1;
        if (since_poll >= kPollEdges) {
            since_poll = 0;
            poll();
        }
    }
    // Entries after the last step kept never meet an event.
    out.node_changes.resize(static_cast<std::size_t>(group_begin));
    out.node_classes.resize(static_cast<std::size_t>(group_begin));
    out.node_in_degree.assign(out.node_first.size(), 0);
    out.node_events.assign(out.node_first.size(), 0);
    for (const node_state &v : node) {
        if (v.number == kNever) continue;
        out.node_in_degree[v.number] = static_cast<std::int32_t>(v.degree);
        out.node_events[v.number] = static_cast<std::int32_t>(v.events);
    }
    decltype(node)().swap(node);
    poll();
    // Classes: the degrees that any kept step's changes touch (a class with
    // members at some kept step has a non-zero net change at one of them,
    // and conversely), in ascending order.
    const std::size_t C = out.changes.size();
    std::vector<std::int32_t> class_of(net.size(), 0);
    for (std::size_t i = 0; i < C; ++i) {
        const std::int32_t c = out.changes[i];
        class_of[(c > 0 ? c : -c) - 1] = 1;
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
    out.fit_steps = fit_step_count(out.step_events);
    double fit_events = 0.0;
    for (std::int64_t s = 0; s < out.fit_steps; ++s) fit_events += out.step_events[s];
    release(static_cast<std::int64_t>(fit_events));
    std::vector<held_event>().swap(held);
    std::int32_t K = 0;
    for (std::size_t d = 0; d < class_of.size(); ++d) {
        if (!class_of[d]) continue;
        class_of[d] = ++K;
        out.degrees.push_back(static_cast<double>(d));
        out.class_totals.push_back(totals[d]);
        out.fit_totals.push_back(fit_totals[d]);
    }
    for (std::size_t i = 0; i < C; ++i) {
        std::int32_t &c = out.changes[i];
        const std::int32_t k = class_of[(c > 0 ? c : -c) - 1];
        c = c > 0 ? k : -k;
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
    // Every degree an entry names before a step kept is a class there: the
    // node's arrival in it is a unit of the class's net change, unless
    // another node left it at the same step, which needs an earlier member.
    for (std::size_t i = 0; i < out.node_classes.size(); ++i) {
        std::int32_t &c = out.node_classes[i];
        c = class_of[static_cast<std::size_t>(c)];
        if (i % kPollEdges == kPollEdges - 1) poll();
    }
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
template void ingest_edges<offset_ids<int>>(const offset_ids<int> &, std::int64_t,
                                            const std::vector<std::int64_t> &,
                                            const std::vector<std::int64_t> &,
                                            const std::function<void()> &, ingest_result &, bool);
template void ingest_edges<offset_ids<double>>(const offset_ids<double> &, std::int64_t,
                                               const std::vector<std::int64_t> &,
                                               const std::vector<std::int64_t> &,
                                               const std::function<void()> &, ingest_result &, bool);
template void ingest_edges<index_ids>(const index_ids &, std::int64_t,
                                      const std::vector<std::int64_t> &,
                                      const std::vector<std::int64_t> &,
                                      const std::function<void()> &, ingest_result &, bool);

}  // namespace quorvelnet
