// From a timestamped edge list to the event statistics (event_stats.h).
//
// The rules, as the package documents them: self-loops are removed; the
// steps are the distinct times in increasing order; a node exists from the
// step after the one in which it first appears (as either end of an edge);
// an edge to a node that exists is an event that selected it, in the class
// of its in-degree at the start of the step; an edge to a node that does not
// exist yet is received (it counts towards the in-degree from the next step
// on) but is not an event.  Steps without events, and classes without
// members at any step kept, are left out.
//
// Undirected, both ends receive each edge: a node's class is its degree,
// an edge of step t is an event for each end that existed before t (two
// between old nodes), and a node that received c edges in a step moves c
// classes up after it.  unseen_targets then counts the edges neither of
// whose ends existed, and "in-degree" below reads "degree".
//
// Cost: one sequential pass over the edges in step order, O(E + N + T),
// after an O(E log E) sort of the times when they are not already in order.
// Memory: 32 bytes per node id in the range of the ids, the changes
// (4 bytes each, at most 2 per received edge plus 1 per node), the nodes'
// class changes (8 bytes each, at most 1 per received edge and 1 per node)
// and 16 bytes per node seen, 32 bytes per step, and, for times out of
// order, 16 bytes per edge while sorting and 8 bytes per edge for the
// order.
#ifndef QUORVELNET_INGEST_H
#define QUORVELNET_INGEST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uninitialised.h"

namespace quorvelnet {

// The result's vectors, not zeroed when sized, so that the parallel pass's
// team writes (and first touches) them: at 1e8 edges they take 3 GB, whose
// page faults on one thread took over a second.
using result_ints = uninitialised_vector<std::int32_t>;
using result_doubles = uninitialised_vector<double>;
using result_int64s = uninitialised_vector<std::int64_t>;

struct ingest_result {
    result_doubles degrees;              // the in-degree of each class, ascending
    result_doubles class_totals;         // Z_j
    result_doubles step_events;          // m_t of each step kept
    result_int64s step_edge;             // an edge (from 0) of each step kept
    result_ints changes;                 // see event_stats.h
    result_int64s change_start;
    // The nodes, numbered from 0 in order of first appearance (in step
    // order, the edges of a step in their order, source before target):
    // where each first appears (e + 1 for the target of edge e, -(e + 1)
    // for its source, edges from 0), the events it received and its final
    // in-degree.
    result_int64s node_first;
    result_ints node_events;
    result_ints node_in_degree;
    result_ints node_fit_events;  // its events in the fit_steps
    // The nodes' class changes, grouped as the changes are: before the
    // events of step s kept, node node_changes[i] (from 1) enters class
    // node_classes[i] (from 1), for node_change_start[s] <= i <
    // node_change_start[s + 1]; its first entry is the class it joins.  A
    // node has at most one entry per step kept, and entries after the last
    // step kept are left out.
    result_ints node_changes;
    result_ints node_classes;
    result_int64s node_change_start;
    std::int64_t self_loops = 0;
    std::int64_t unseen_targets = 0;
    // The split for held-out comparisons: the first `fit_steps` steps kept,
    // those that hold the first 75 % of the events (the first step whose
    // events take the running total to 3/4 of all events or beyond, and at
    // most all steps but the last), and the class totals of their events.
    std::int64_t fit_steps = 0;
    result_doubles fit_totals;
};

// Node ids given as whole numbers: node = id - min, for ids in a range of
// `nodes` values.
template <class T>
struct offset_ids {
    const T *from;
    const T *to;
    double min;
    std::uint32_t nodes;
    std::uint32_t source(std::int64_t i) const { return static_cast<std::uint32_t>(from[i] - min); }
    std::uint32_t target(std::int64_t i) const { return static_cast<std::uint32_t>(to[i] - min); }
};

// Node ids mapped to 0 ... nodes - 1 beforehand (map_ids).
struct index_ids {
    const std::uint32_t *from;
    const std::uint32_t *to;
    std::uint32_t nodes;
    std::uint32_t source(std::int64_t i) const { return from[i]; }
    std::uint32_t target(std::int64_t i) const { return to[i]; }
};

// The most node ids and steps an edge list may have: indices are 32-bit,
// with one value kept as a marker.
constexpr std::uint32_t kMaxNodes = 0xFFFFFFFEu;

// Maps 64-bit keys (key(i, end) for edge i, end 0 = from, 1 = to) to node
// numbers 0 ... N - 1 in order of first appearance, with a hash table.
// The limits of the engine's 32-bit counters, checked on every path (times
// in order or not, ids direct or hashed, simulated or read): at most
// kMaxNodes steps (a step's number is 32 bits, and kNever marks "not yet"),
// and in-degrees up to kMaxInDegree (their class numbers, with a sign, are
// 32-bit changes).  Each throws std::length_error beyond its limit.
constexpr std::uint32_t kMaxInDegree = 0x7FFFFFFDu;
void check_step_count(std::int64_t steps);
std::uint32_t raised_in_degree(std::uint32_t degree, std::uint32_t by);

// Returns N, or throws std::length_error beyond kMaxNodes.
// poll() runs every so many edges, on the calling thread.  reserve(bytes)
// is told the bytes the mapping holds before each allocation (the two
// columns of node numbers, 8 bytes per edge, and the table, 12 bytes per
// slot, twice while it doubles), and may throw to refuse them.
std::uint32_t map_ids(const std::function<std::uint64_t(std::int64_t, int)> &key,
                      std::int64_t edges, std::vector<std::uint32_t> &from,
                      std::vector<std::uint32_t> &to,
                      const std::function<void()> &poll = [] {},
                      const std::function<void(double)> &reserve = [](double) {});

// Whether the times never decrease (a parallel read).
template <class Time>
bool times_in_order(const Time *time, std::int64_t edges);

// The edges grouped by step: bounds[s] ... bounds[s + 1] - 1 are the
// positions, in `order` (or in the input when order is empty), of the edges
// of step s.
// poll() runs between its phases and every so many edges of its sequential
// loops, on the calling thread.
template <class Time>
void group_by_time(const Time *time, std::int64_t edges, bool in_order,
                   std::vector<std::int64_t> &order, std::vector<std::int64_t> &bounds,
                   const std::function<void()> &poll = [] {});

// First contacts: drops from the edges' step order every edge whose pair
// (ordered, or unordered when undirected) came earlier in that order (an
// earlier step, or earlier in its step), rewriting `order` (made explicit
// when it was empty) and `bounds`; self-loops are kept, for the pass to
// count.  Returns the number dropped.  A hash set of the pairs seen: 16
// bytes per edge, and 8 for the order when it was implicit.
template <class Ids>
std::int64_t keep_first_contacts(const Ids &ids, std::int64_t edges,
                                 std::vector<std::int64_t> &order,
                                 std::vector<std::int64_t> &bounds, bool undirected,
                                 const std::function<void()> &poll = [] {});
double first_contact_bytes(std::int64_t edges, bool in_order);

// Threads for a parallel loop over `work` edges: one per 2^16, as many as
// the runtime allows (pass_threads() in event_stats.h decides, for every
// pass of the engine).
int edge_team(std::int64_t work);

// How the parallel pass divides its work.  The defaults suit every size;
// tests set smaller ones to run many owners and rounds on small edge lists.
struct ingest_grain {
    int team = 0;                                // threads; 0: one per 2^16 edges
    std::int64_t round = std::int64_t(1) << 17;  // positions per round
};

// The pass, directed or (undirected = true) not: in parallel
// (ingest_pass.cpp), or, with fewer than three threads or when a single
// step or a run of steps without events holds more than a round's share of
// the edges, sequentially
// (ingest_edges_in_order, ingest_sequential.cpp), with the same results.
// poll() is called between the parallel pass's rounds and every so many
// edges of the sequential one, on the calling thread, and may throw to
// stop the pass (memory is held by vectors only).  reserve(bytes) is told
// the bytes that the parallel pass's round buffers add, before each growth
// (116 bytes per position of the longest round and the netting tables:
// tens of MB), and may throw to refuse them; ingest_bytes() counts the
// rest.
template <class Ids>
void ingest_edges(const Ids &ids, std::int64_t edges, const std::vector<std::int64_t> &order,
                  const std::vector<std::int64_t> &bounds, const std::function<void()> &poll,
                  ingest_result &out, bool undirected = false, const ingest_grain &grain = {},
                  const std::function<void(double)> &reserve = [](double) {});
template <class Ids>
void ingest_edges_in_order(const Ids &ids, std::int64_t edges,
                           const std::vector<std::int64_t> &order,
                           const std::vector<std::int64_t> &bounds,
                           const std::function<void()> &poll, ingest_result &out,
                           bool undirected = false);

// The number of steps that hold the first 75 % of the events, given the
// running totals of the steps' events (cumulative[s] = events of steps 0 ...
// s): the first s + 1 with cumulative[s] >= 3/4 of all, and at most all
// steps but the last (all steps when there is only one).
std::int64_t fit_step_count(const result_doubles &step_events);

// Bytes the pass needs beyond its result, and an upper bound of the result.
double ingest_bytes(std::int64_t edges, double nodes, bool in_order, bool undirected = false);

}  // namespace quorvelnet

#endif
