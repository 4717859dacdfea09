// The parts of the event statistics that a split of the steps into windows
// needs, so that each window is event statistics of its own: its class
// totals and the class sizes at its first step.
//
// The class totals of a window are not among the statistics (they hold the
// totals of all steps), but the nodes' class changes give them.  A node that
// exists at a kept step and enters a new class before the next kept step
// received edges in that step and in no other: every edge a node receives
// once it exists is an event, and steps that are not kept have none.  So
// its entry from class a to class b at kept step s is degree(b) -
// degree(a) events at step s - 1, all in class a.  The entries after the
// last kept step are not kept, so the last window's totals are the whole's
// less the others'.  This needs one class per degree (not binned classes,
// where a class's degree is a range).
//
// Cost: one read of the node changes by each thread of the team (each
// following its share of the nodes), one read of the changes and W K for
// the anchors (the nonzero class sizes, at most sqrt(2 E) + 1 a window);
// the windows are met in step order, one at a time, in the memory that
// window_totals_bytes() states.
#ifndef QUORVELNET_WINDOW_PARTS_H
#define QUORVELNET_WINDOW_PARTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fitness_pass.h"

namespace quorvelnet {

struct window_parts {
    // Each window's class totals where not zero: entries total_start[w] ...
    // total_start[w + 1] - 1 of total_class (from 1, increasing) and
    // total_count.
    std::vector<std::int64_t> total_start;
    std::vector<std::int32_t> total_class;
    std::vector<double> total_count;
    std::vector<std::int64_t> anchor_start;  // W + 1 offsets into the anchors
    std::vector<std::int32_t> anchor_class;  // from 1
    std::vector<double> anchor_count;        // the class's size at the window's first step
};

// Each window's class totals, handed to consume(w, classes, counts, n) for
// each window w in turn: n classes (from 1, increasing) with their events
// in the window, in buffers valid until the next call.  Same arguments and
// checks as split_by_window(); consume() runs on the calling thread, and
// after an error no further window is handed over.  The moves of a window
// are read by the team, each thread following a share of the nodes.
// poll() runs between windows, on the calling thread.
using window_consumer =
    std::function<void(std::int64_t, const std::int32_t *, const double *, std::int64_t)>;
std::string window_totals(const node_changes_view &nodes, const double *degrees,
                          const double *class_totals, const std::vector<std::int64_t> &first,
                          const window_consumer &consume,
                          const std::function<void()> &poll = [] {});
// Bytes that window_totals() allocates for that many windows: two vectors
// of K counts, a bitmap of the classes, a class per node, the threads'
// counts of the low classes, and the buffers of a window's totals (12 K).
double window_totals_bytes(const node_changes_view &nodes, std::int64_t windows);

// nodes: the node changes (steps, nodes, classes as for the fitness pass);
// degrees: each class's degree; changes and change_start: the signed class
// changes (change_start has steps + 1 offsets); class_totals: all steps';
// first: each window's first kept step (from 0), increasing from 0.
// Returns "" on success, else why the statistics cannot be split (class
// numbers of the changes out of range, a class size below zero, moves that
// do not follow the degrees, totals that do not match the events).
std::string split_by_window(const node_changes_view &nodes, const double *degrees,
                            const std::int32_t *changes, const std::int64_t *change_start,
                            const double *class_totals, const std::vector<std::int64_t> &first,
                            window_parts &out, const std::function<void()> &poll = [] {});

}  // namespace quorvelnet

#endif
