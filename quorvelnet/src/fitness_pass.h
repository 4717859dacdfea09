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
// P_s = sum_{t < s} m_t / D_t; D_t is a running sum updated at each change.
// Cost O(changes + nodes + steps), one sequential pass in step order; the
// sums are compensated (P and D carry their rounding errors, and a
// segment's difference of P is taken on both parts), so D_t is accurate to
// a few units of its last place however many changes it has seen.
//
// Memory: 24 bytes per node (its class and its segment's start), 16 per
// class, and the results; the self shares add a second prefix sum of
// m_t / D_t^2 and 24 bytes per node.
#ifndef QUORVELNET_FITNESS_PASS_H
#define QUORVELNET_FITNESS_PASS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// attachment[j] >= 0 for the K classes, fitness[i] >= 0 for the N nodes.
// self_share: also fill node_self_share (16 more bytes per node).  poll()
// runs every so many changes, on the calling thread.
void fitness_pass(const node_changes_view &v, const double *attachment, const double *fitness,
                  fitness_pass_result &out, bool self_share = false,
                  const std::function<void()> &poll = [] {});

}  // namespace quorvelnet

#endif
