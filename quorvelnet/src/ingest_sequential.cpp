// The sequential pass from an edge list to the event statistics: one walk
// of the edges in step order with a state per node.  It is the pass for
// edge lists with a step too large for the parallel pass's rounds
// (ingest_pass.cpp), and the reference that pass reproduces.
#include "ingest.h"
#include "large_pages.h"

#include <algorithm>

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

}  // namespace

template <class Ids>
void ingest_edges_in_order(const Ids &ids, std::int64_t /* edges */, const std::vector<std::int64_t> &order,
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

template void ingest_edges_in_order<offset_ids<int>>(const offset_ids<int> &, std::int64_t,
                                            const std::vector<std::int64_t> &,
                                            const std::vector<std::int64_t> &,
                                            const std::function<void()> &, ingest_result &, bool);
template void ingest_edges_in_order<offset_ids<double>>(const offset_ids<double> &, std::int64_t,
                                               const std::vector<std::int64_t> &,
                                               const std::vector<std::int64_t> &,
                                               const std::function<void()> &, ingest_result &, bool);
template void ingest_edges_in_order<index_ids>(const index_ids &, std::int64_t,
                                      const std::vector<std::int64_t> &,
                                      const std::vector<std::int64_t> &,
                                      const std::function<void()> &, ingest_result &, bool);

}  // namespace quorvelnet
