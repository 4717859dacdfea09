#include "fitness_pass.h"

#include <cmath>

#include "accurate_sum.h"

namespace quorvelnet {

namespace {

constexpr std::int64_t kPollChanges = std::int64_t(1) << 18;

}  // namespace

std::string node_changes_problem(const node_changes_view &v)
{
    if (v.steps < 0 || v.nodes < 0 || v.classes < 0) return "negative sizes";
    if (v.start[0] != 0) return "the node change offsets must start at 0";
    for (std::int64_t s = 0; s < v.steps; ++s)
        if (v.start[s + 1] < v.start[s]) return "the node change offsets must not decrease";
    const std::int64_t n = v.start[v.steps];
    for (std::int64_t i = 0; i < n; ++i) {
        if (v.changes[i] < 1 || v.changes[i] > v.nodes)
            return "node_changes must hold node numbers from 1 to " + std::to_string(v.nodes);
        if (v.class_of[i] < 1 || v.class_of[i] > v.classes)
            return "node_classes must hold class numbers from 1 to " + std::to_string(v.classes);
    }
    return "";
}

void fitness_pass(const node_changes_view &v, const double *attachment, const double *fitness,
                  fitness_pass_result &out, bool self_share, const std::function<void()> &poll)
{
    const std::size_t N = static_cast<std::size_t>(v.nodes);
    out.log_normaliser = 0.0;
    out.empty_step = -1;
    out.node_exposure.assign(N, 0.0);
    out.class_exposure.assign(static_cast<std::size_t>(v.classes), 0.0);
    out.node_self_share.assign(self_share ? N : 0, 0.0);
    // The start of each node's segment in the prefix sum P2 of m_t / D_t^2.
    std::vector<double> since2(self_share ? 2 * N : 0, 0.0);
    // A node's class (0 before it exists) and the prefix sum P at the start
    // of its current segment, both parts.
    struct segment {
        std::int32_t cls = 0;
        double since = 0.0, since_c = 0.0;
    };
    std::vector<segment> node(N);
    // Each class's exposure gathers a segment of every node that passes
    // through it: compensated, as D and P are.
    std::vector<compensated_sum> class_sum(static_cast<std::size_t>(v.classes));
    compensated_sum D, P, P2, log_normaliser;
    // Closes node u's segment at the current P: its A times the difference
    // of P goes to the node, its fitness times it to the class.
    auto close = [&](std::size_t u) {
        const segment &g = node[u];
        if (g.cls == 0) return;
        const double dP = (P.s - g.since) + (P.c - g.since_c);
        const double a = attachment[g.cls - 1];
        out.node_exposure[u] += a * dP;
        class_sum[static_cast<std::size_t>(g.cls - 1)].add(fitness[u] * dP);
        if (self_share) {
            const double dP2 = (P2.s - since2[2 * u]) + (P2.c - since2[2 * u + 1]);
            out.node_self_share[u] += a * a * dP2;
        }
    };
    std::int64_t since_poll = 0;
    for (std::int64_t s = 0; s < v.steps; ++s) {
        for (std::int64_t i = v.start[s]; i < v.start[s + 1]; ++i) {
            const std::size_t u = static_cast<std::size_t>(v.changes[i] - 1);
            const std::int32_t c = v.class_of[i];
            segment &g = node[u];
            close(u);
            const double old_weight = g.cls == 0 ? 0.0 : attachment[g.cls - 1];
            D.add(fitness[u] * attachment[c - 1]);
            if (g.cls != 0) D.add(-(fitness[u] * old_weight));
            g.cls = c;
            g.since = P.s;
            g.since_c = P.c;
            if (self_share) {
                since2[2 * u] = P2.s;
                since2[2 * u + 1] = P2.c;
            }
        }
        const double d = D.value();
        const double m = v.step_events[s];
        if (!(d > 0.0)) {
            if (out.empty_step < 0) out.empty_step = s;
            continue;
        }
        P.add(m / d);
        if (self_share) P2.add(m / (d * d));
        log_normaliser.add(m * std::log(d));
        since_poll += v.start[s + 1] - v.start[s] + 1;
        if (since_poll >= kPollChanges) {
            since_poll = 0;
            poll();
        }
    }
    for (std::size_t u = 0; u < N; ++u) {
        close(u);
        if (self_share) out.node_self_share[u] *= fitness[u] * fitness[u];
    }
    for (std::size_t j = 0; j < class_sum.size(); ++j) out.class_exposure[j] = class_sum[j].value();
    out.log_normaliser = log_normaliser.value();
}

}  // namespace quorvelnet
