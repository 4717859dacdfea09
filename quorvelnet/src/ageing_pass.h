// Attachment by degree and by a clock: at step t node i is chosen with
// probability proportional to
//
//   k_{c_i(t)}^alpha g_{b_i(t)},
//
// c_i(t) its class (in-degree) and b_i(t) the bin of its clock: its age,
// time(t) - birth_i, or its recency, time(t) less the time of the step in
// which it last received an edge (its birth if it never did).  The bins are
// [0, a_1), [a_1, a_2), ..., [a_(B-1), inf); g_0 = 1 and theta_b = ln g_b.
// With l_c = ln(k_c / k_min) (the shift cancels between the events' term
// and ln D_t, since the events number sum_t m_t),
//
//   l(alpha, theta) = sum_events (alpha l_c + theta_b) - sum_t m_t ln D_t,
//   D_t = sum_b g_b G_tb,  G_tb = sum_{i in bin b at t} w_{c_i},  w_c = e^(alpha l_c),
//
// concave in (alpha, theta): a log-linear model in the features (l_c, the
// bin's indicator), so its information is sum_t m_t times the covariance
// of the features under step t's choice probabilities, formed from G_tb,
// H_tb = sum w l and K_tb = sum w l^2 in O(B^2) a step.
//
// The pass reads the nodes' class changes (ingest.h: before the events of
// step s node node_changes[i] enters class node_classes[i]), so a node's
// events of step s are the in-degrees its entry at step s + 1 adds, and
// those of the last step what its event count leaves.  A node's clock
// crosses into the next bin at a time fixed when it starts (birth, or its
// last event).  By age the nodes cross each bin start in birth order, so a
// cursor per bin start walks the nodes once: O(E + N B + T B) a pass, never
// N x T.  By recency each bin keeps a heap of its nodes keyed by the
// clock's start, O((E + N B) log N), 16 bytes an entry (one valid entry a
// node, plus the stale ones a reset leaves, at most one an event).  Either
// way 4 + 1 + 8 + 4 bytes a node.
//
// The per-bin sums G, H, K are running sums of +-w terms, compensated
// (accurate_sum.h: |S~ - S| <= 2u |S| + 4 n u^2 sum |x_i| after n terms),
// and formed again from the nodes' classes after every max(2^18, N)
// changes, so that n <= 2 max(2^18, N) terms of at most w_max each: the
// drift is below 2u |S| + 16 n^2 u^2 w_max, under 1e-16 w_max at
// N = 2e7, and D_t is at least the weight of its heaviest node.  A pass is
// sequential and reads the data in order, so its result does not depend on
// the team.
#ifndef QUORVELNET_AGEING_PASS_H
#define QUORVELNET_AGEING_PASS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvelnet {

enum class ageing_clock { age, recency };

// A read-only view of what the pass reads; nothing is owned.
struct ageing_view {
    std::int64_t steps = 0;                     // T
    std::int32_t classes = 0;                   // K
    std::int32_t nodes = 0;                     // N
    const double *step_events = nullptr;        // m_t, T entries
    const double *step_time = nullptr;          // T entries, increasing
    const double *birth = nullptr;              // N entries
    const std::int32_t *node_events = nullptr;  // N entries
    const std::int32_t *node_changes = nullptr; // nodes from 1
    const std::int32_t *node_classes = nullptr; // classes from 1
    const std::int64_t *node_change_start = nullptr;  // T + 1 offsets
    const double *degrees = nullptr;            // K in-degrees, increasing
    const double *log_values = nullptr;         // l_c = ln(k_c / k_min), K entries
    ageing_clock clock = ageing_clock::age;
    // The nodes in order of birth (ties by number), for the age clock; null
    // where births increase with the node number (births at first sight).
    const std::int32_t *birth_order = nullptr;
    // The steps whose terms a pass sums, [first_step, end_step) (-1: to the
    // last): a fit on the first steps, or the held-out score of the rest.
    std::int64_t first_step = 0;
    std::int64_t end_step = -1;
    // Free attachment values A_c in place of e^(alpha l_c) (K entries, >= 0),
    // or null.  The pass then reads log_values as 0 (alpha's terms vanish),
    // its loglik leaves out sum_events ln A_c, and it adds up the classes'
    // exposures (ageing_terms::class_exposure).
    const double *class_weights = nullptr;
    // alpha by window of steps: window k holds the steps from
    // alpha_cuts[k - 1] (0 for the first) up to alpha_cuts[k] (T for the
    // last), alpha_windows - 1 increasing cuts.  At each cut the pass forms
    // its running sums again at the new weights (O(N) a cut).
    int alpha_windows = 1;
    const std::int64_t *alpha_cuts = nullptr;
    // Node fitness eta_i > 0 (N entries) multiplying each node's weight,
    // or null (every eta_i 1).  The pass then adds up the nodes' exposures
    // (ageing_terms::node_exposure), their own shares where
    // node_self_share is set, and weighs the classes' exposures by eta.
    // One window of alpha only.
    const double *node_weights = nullptr;
    bool node_self_share = false;
};

// The pass's result at (alpha, theta): p = W + B - 1 parameters, alpha of
// each of the W windows first and theta_1 ... theta_(B-1) after them.
struct ageing_terms {
    double loglik = 0.0;
    std::vector<double> score;        // p
    std::vector<double> information;  // p x p, column-major
    std::vector<double> bin_events;   // B: the events whose node was in bin b
    // B: those of them at steps where another bin held candidates too: a
    // bin without any has a value the data cannot tell from the others'.
    std::vector<double> shared_events;
    std::vector<double> bin_exposure; // B: sum_t m_t g_b G_tb / D_t
    double min_event_age = 0.0;       // the clock's range at the events (the
                                      // smallest reading above 0)
    double max_event_age = 0.0;
    // With class_weights: K exposures E_c = sum_t m_t sum_{i in c at t}
    // g_(b_i(t)) / D_t, the minorise-maximise denominators of A_c.  Each
    // node's stay in a state (class, bin) adds g_b (R(t_1) - R(t_0)), R
    // the running sum of m_t / D_t kept as a compensated pair, so a short
    // stay late in the network loses no more than a few ulps of itself.
    std::vector<double> class_exposure;
    // With node_weights: N exposures X_i = sum_t m_t w_(c_i(t)) g_(b_i(t)) /
    // D_t, the minorise-maximise denominators of eta_i (0 for a node not
    // yet present), summed over its stays as the classes' are (a plain sum
    // of positive stays: relative error within (stays) u); with
    // node_self_share also S_i = sum_t m_t (eta_i w g / D_t)^2, from the
    // running sum of m_t / D_t^2.
    std::vector<double> node_exposure, node_self_share;
};

// Bytes a pass (and the birth order of its fit) allocates for a view of N
// nodes: 21 a node and 8 a class, and for the recency clock 16 a node and
// an event for its heaps at their largest; with class weights, 16 more a
// node and a class for the exposures; with node weights 24 more a node,
// and 24 beyond that for their own shares; 36 KB a window of alpha.
double ageing_pass_bytes(const ageing_view &v, std::int64_t events);

// One pass at alpha and theta (B - 1 entries; breaks the B - 1 bin starts
// a_1 < ... < a_(B-1), all > 0).  with_information = false leaves the
// information empty (the line search needs l only).  Returns "" or what is
// wrong with the data (a node entering a lower class, events that do not
// add up to a step's, a birth after a node's first step): the check is the
// pass's own, so edited node fields are refused rather than read.  poll()
// runs every 2^16 steps on the calling thread and may throw.
std::string ageing_pass(const ageing_view &v, const std::vector<double> &breaks, double alpha,
                        const std::vector<double> &theta, bool with_information,
                        ageing_terms &out, const std::function<void()> &poll);

// The same with one alpha a window of the view (alphas: W entries).
std::string ageing_pass(const ageing_view &v, const std::vector<double> &breaks,
                        const std::vector<double> &alphas, const std::vector<double> &theta,
                        bool with_information, ageing_terms &out,
                        const std::function<void()> &poll);

}  // namespace quorvelnet

#endif
