// One pass of the fitness model over the nodes' class changes.
//
// In the model an event at step t selects node i with probability
// A_{c_i(t)} eta_i / D_t, D_t = sum over the nodes that exist at t of
// A_{c_i(t)} eta_i, where c_i(t) is the node's class.  Given A and eta, the
// pass returns what the log-likelihood and the minorise-maximise updates
// need:
//
//   log_normaliser = sum_t m_t ln D_t,
//   node_exposure[i] = sum_t m_t A_{c_i(t)} / D_t        (over t where i exists),
//   class_exposure[j] = sum_t m_t W_j(t) / D_t,  W_j(t) = sum_{i in j at t} eta_i.
//
// Between two of its changes a node's class is constant, so its exposure
// is a sum over its segments of A times a difference of the prefix sums
// P_s = sum_{t < s} m_t / D_t.  Cost O(changes + nodes + steps) in five
// phases:
//
//   1. each step's change of D, sum over its changes of eta_u (A_new -
//      A_old), in parallel over blocks of whole steps;
//   2. D_t as the running sum of those changes, m_t / D_t and P, in step
//      order on the calling thread (the sequential part, O(steps));
//   3. sum_t m_t ln D_t, in parallel over fixed chunks of steps added in
//      order;
//   4. the node exposures, in parallel over ranges of nodes, each node's
//      segments in time order from a copy of the changes ordered by node,
//      with each segment's share eta_u (P_end - P_start) of its class's
//      exposure;
//   5. the class exposures, the sums of those shares over the segments
//      ordered by class, in parallel over fixed units of them.
//
// Accuracy: every running sum is compensated (D and P carry their rounding
// errors, and a segment's difference of P is taken on both parts), so D_t
// is accurate to a few units of its last place however many changes it has
// seen, and a short segment late in the network keeps its relative
// accuracy.  Every sum is taken in an order fixed by the data (blocks,
// chunks and units of fixed sizes, pieces added in order): the same bits
// at every team size.
//
// Memory: the workspace keeps 20 bytes per change (each change's previous
// class, the node-ordered step and class, and the class-ordered index),
// 8 per node, 8 per class and 8 per step, and the passes' scratch: 8 bytes
// per change and 56 per step.
#ifndef QUORVELNET_FITNESS_PASS_H
#define QUORVELNET_FITNESS_PASS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accurate_sum.h"

namespace quorvelnet {

// The nodes' class changes as attachment_data() keeps them: before the
// events of step s, node changes[i] (from 1) enters class classes[i] (from
// 1), for start[s] <= i < start[s + 1].
struct node_changes_view {
    std::int64_t steps = 0;
    std::int64_t nodes = 0;
    std::int64_t classes = 0;
    const std::int32_t *changes = nullptr;
    const std::int32_t *class_of = nullptr;
    const std::int64_t *start = nullptr;  // steps + 1 offsets
    const double *step_events = nullptr;  // m_t
};

// Why the view cannot be read ("" when it can): node or class numbers out
// of range, offsets that do not increase from 0 to the number of changes.
std::string node_changes_problem(const node_changes_view &v);

// What a pass returns beside its vectors.
struct fitness_pass_totals {
    double log_normaliser = 0.0;
    // A step with events whose D_t is not positive (no node with positive
    // weight exists), or -1.
    std::int64_t empty_step = -1;
};

struct fitness_pass_result {
    double log_normaliser = 0.0;
    std::vector<double> node_exposure;
    std::vector<double> class_exposure;
    // Only when asked: node_self_share[i] = sum_t m_t (A_{c_i(t)} eta_i / D_t)^2,
    // the node's own part of the curvature of sum_t m_t ln D_t in ln eta_i.
    std::vector<double> node_self_share;
    // A step with events whose D_t is not positive (no node with positive
    // weight exists), or -1.
    std::int64_t empty_step = -1;
};

class fitness_workspace {
public:
    // The view must be readable (node_changes_problem() is "") and its
    // changes, classes and step events must outlive the workspace, which
    // keeps pointers to them and copies the offsets.  Arranging the
    // changes by node is one sequential read of them.
    explicit fitness_workspace(const node_changes_view &v);
    // Bytes the workspace allocates for a view of these sizes: the
    // arrangement and the passes' scratch, which a pass does not add to.
    static double bytes(std::int64_t steps, std::int64_t nodes, std::int64_t classes,
                        std::int64_t changes);

    std::int64_t steps() const { return v_.steps; }
    std::int64_t nodes() const { return v_.nodes; }
    std::int64_t classes() const { return v_.classes; }
    std::int64_t changes() const { return start_.back(); }

    // attachment[j] >= 0 for the K classes, fitness[i] >= 0 for the N
    // nodes; node_exposure (N), class_exposure (K) and, when not null,
    // node_self_share (N) receive the results.  poll() runs between the
    // phases and every so many steps of phase 2, on the calling thread, and
    // may throw.  The passes share the workspace's scratch: one at a time.
    fitness_pass_totals pass(const double *attachment, const double *fitness,
                             double *node_exposure, double *class_exposure,
                             double *node_self_share = nullptr,
                             const std::function<void()> &poll = [] {});

private:
    node_changes_view v_;
    std::vector<std::int64_t> start_;        // steps + 1
    std::vector<std::int32_t> previous_;     // each change's class before it, 0 for none
    std::vector<std::int64_t> node_start_;   // nodes + 1, into the node-ordered arrays
    std::vector<std::int32_t> node_step_;    // the step (from 0) of each node-ordered change
    std::vector<std::int32_t> node_class_;   // its class (from 1)
    std::vector<std::int64_t> step_block_;   // phase 1's blocks: their first steps, then T
    std::vector<std::int64_t> node_range_;   // phase 4's ranges: their first nodes, then N
    std::vector<std::int64_t> class_start_;  // classes + 1, into class_entry_
    std::vector<std::int64_t> class_entry_;  // the node-ordered changes by class
    std::vector<std::int32_t> unit_class_;   // the class of each unit's first entry
    // The passes' scratch: each step's change of D (both parts), D_t, the
    // prefix sums at the step boundaries (both parts), the segments'
    // shares, and the class walk's pieces.
    std::vector<double> change_s_, change_c_, D_at_, P_, P2_, segment_;
    std::vector<compensated_sum> piece_;
    std::vector<std::int32_t> piece_class_;
};

// One pass from a workspace made for the call (the reference form).
void fitness_pass(const node_changes_view &v, const double *attachment, const double *fitness,
                  fitness_pass_result &out, bool self_share = false,
                  const std::function<void()> &poll = [] {});

}  // namespace quorvelnet

#endif
