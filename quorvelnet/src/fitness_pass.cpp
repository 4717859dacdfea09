#include "fitness_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "event_stats.h"
#include "fixed_chunks.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

constexpr std::int64_t kPollSteps = std::int64_t(1) << 18;
// Phase 1's blocks hold about this many changes (whole steps), a fixed
// size, so that they do not depend on the team; phase 3 runs by the fixed
// chunks of fixed_chunks.h.
constexpr std::int64_t kBlockChanges = std::int64_t(1) << 15;
// The class walk's units of class-ordered segments.
constexpr std::int64_t kUnit = std::int64_t(1) << 15;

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

double fitness_workspace::bytes(std::int64_t steps, std::int64_t nodes, std::int64_t classes,
                                std::int64_t changes)
{
    // The arrangement and the passes' scratch, and the construction's (12
    // bytes a node, 8 a class).
    const std::int64_t blocks = changes / kBlockChanges + 2, units = changes / kUnit + 1;
    return 28.0 * static_cast<double>(changes) + 20.0 * static_cast<double>(nodes) +
           16.0 * static_cast<double>(classes) + 64.0 * static_cast<double>(steps + 1) +
           16.0 * static_cast<double>(blocks) + 44.0 * static_cast<double>(units) + 64.0;
}

fitness_workspace::fitness_workspace(const node_changes_view &v) : v_(v)
{
    const std::int64_t T = v.steps, N = v.nodes, C = v.start[T];
    if (T > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("the fitness pass handles at most 2^31 - 1 steps");
    start_.assign(v.start, v.start + T + 1);
    v_.start = start_.data();
    // Each change's previous class, from each node's last class so far.
    previous_.resize(static_cast<std::size_t>(C));
    node_start_.assign(static_cast<std::size_t>(N) + 1, 0);
    {
        std::vector<std::int32_t> last(static_cast<std::size_t>(N), 0);
        for (std::int64_t i = 0; i < C; ++i) {
            const std::size_t u = static_cast<std::size_t>(v.changes[i] - 1);
            previous_[static_cast<std::size_t>(i)] = last[u];
            last[u] = v.class_of[i];
            ++node_start_[u + 1];
        }
    }
    for (std::int64_t u = 0; u < N; ++u)
        node_start_[static_cast<std::size_t>(u + 1)] += node_start_[static_cast<std::size_t>(u)];
    // The changes by node, each node's in step order.
    node_step_.resize(static_cast<std::size_t>(C));
    node_class_.resize(static_cast<std::size_t>(C));
    {
        std::vector<std::int64_t> next(node_start_.begin(), node_start_.end() - 1);
        for (std::int64_t s = 0; s < T; ++s)
            for (std::int64_t i = start_[s]; i < start_[s + 1]; ++i) {
                const std::size_t u = static_cast<std::size_t>(v.changes[i] - 1);
                const std::size_t k = static_cast<std::size_t>(next[u]++);
                node_step_[k] = static_cast<std::int32_t>(s);
                node_class_[k] = v.class_of[i];
            }
    }
    step_block_.push_back(0);
    for (std::int64_t s = 0; s < T; ++s)
        if (start_[s + 1] - start_[step_block_.back()] >= kBlockChanges) step_block_.push_back(s + 1);
    if (step_block_.back() != T) step_block_.push_back(T);
    // Ranges of whole nodes with about kBlockChanges changes each.
    node_range_.push_back(0);
    for (std::int64_t u = 0; u < N; ++u)
        if (node_start_[static_cast<std::size_t>(u + 1)] -
                node_start_[static_cast<std::size_t>(node_range_.back())] >= kBlockChanges)
            node_range_.push_back(u + 1);
    if (node_range_.back() != N) node_range_.push_back(N);
    // The node-ordered changes by class, each class's in node order.
    const std::int64_t K = v.classes;
    class_start_.assign(static_cast<std::size_t>(K) + 1, 0);
    for (std::int64_t k = 0; k < C; ++k) ++class_start_[static_cast<std::size_t>(node_class_[k])];
    for (std::int64_t j = 0; j < K; ++j)
        class_start_[static_cast<std::size_t>(j + 1)] += class_start_[static_cast<std::size_t>(j)];
    class_entry_.resize(static_cast<std::size_t>(C));
    {
        std::vector<std::int64_t> next(class_start_.begin(), class_start_.end() - 1);
        for (std::int64_t k = 0; k < C; ++k)
            class_entry_[static_cast<std::size_t>(next[node_class_[k] - 1]++)] = k;
    }
    const std::int64_t units = (C + kUnit - 1) / kUnit;
    unit_class_.resize(static_cast<std::size_t>(units));
    piece_.resize(2 * static_cast<std::size_t>(units));
    piece_class_.resize(2 * static_cast<std::size_t>(units));
    change_s_.resize(static_cast<std::size_t>(T));
    change_c_.resize(static_cast<std::size_t>(T));
    D_at_.resize(static_cast<std::size_t>(T));
    P_.assign(2 * static_cast<std::size_t>(T + 1), 0.0);
    P2_.assign(2 * static_cast<std::size_t>(T + 1), 0.0);
    segment_.resize(static_cast<std::size_t>(C));
    for (std::int64_t u = 0; u < units; ++u)
        unit_class_[static_cast<std::size_t>(u)] = static_cast<std::int32_t>(
            std::upper_bound(class_start_.begin(), class_start_.end(), u * kUnit) -
            class_start_.begin() - 1);
}

fitness_pass_totals fitness_workspace::pass(const double *attachment, const double *fitness,
                                            double *node_exposure, double *class_exposure,
                                            double *node_self_share,
                                            const std::function<void()> &poll)
{
    const std::int64_t T = v_.steps, K = v_.classes;
    const bool self_share = node_self_share != nullptr;
    const std::int64_t *start = start_.data();
    const std::int32_t *node = v_.changes, *cls = v_.class_of, *previous = previous_.data();
    const double *m = v_.step_events;
    fitness_pass_totals out;
    std::fill(class_exposure, class_exposure + K, 0.0);

    // Phase 1: each step's change of D.
    const std::int64_t blocks = static_cast<std::int64_t>(step_block_.size()) - 1;
    const std::int64_t *block = step_block_.data();
    double *cs = change_s_.data(), *cc = change_c_.data();
    QUORVELNET_OMP(omp parallel for schedule(dynamic, 1) num_threads(pass_threads(
        static_cast<int>(std::min<std::int64_t>(blocks, 1 << 20)))))
    for (std::int64_t b = 0; b < blocks; ++b) {
        for (std::int64_t s = block[b]; s < block[b + 1]; ++s) {
            compensated_sum delta;
            for (std::int64_t i = start[s]; i < start[s + 1]; ++i) {
                const double w = fitness[node[i] - 1];
                delta.add(w * attachment[cls[i] - 1]);
                if (previous[i] != 0) delta.add(-(w * attachment[previous[i] - 1]));
            }
            cs[s] = delta.s;
            cc[s] = delta.c;
        }
    }
    poll();

    // Phase 2: D_t, and the prefix sums P_s of m_t / D_t (and of m_t /
    // D_t^2 for the self shares) at every step boundary, both parts.
    double *D_at = D_at_.data(), *P = P_.data(), *P2 = P2_.data();
    {
        compensated_sum D, R, R2;
        for (std::int64_t s = 0; s < T; ++s) {
            D.add(cs[s]);
            D.add(cc[s]);
            const double d = D.value();
            D_at[s] = d;
            if (m[s] != 0.0) {
                if (d > 0.0) {
                    R.add(m[s] / d);
                    if (self_share) R2.add(m[s] / (d * d));
                } else if (out.empty_step < 0) {
                    out.empty_step = s;
                }
            }
            P[2 * static_cast<std::size_t>(s + 1)] = R.s;
            P[2 * static_cast<std::size_t>(s + 1) + 1] = R.c;
            if (self_share) {
                P2[2 * static_cast<std::size_t>(s + 1)] = R2.s;
                P2[2 * static_cast<std::size_t>(s + 1) + 1] = R2.c;
            }
            if ((s + 1) % kPollSteps == 0) poll();
        }
    }

    // Phase 3: sum_t m_t ln D_t by fixed chunks, added in order.
    {
        const std::int64_t nc = chunks(T);
        std::vector<compensated_sum> part(static_cast<std::size_t>(nc));
        compensated_sum *pp = part.data();
        const double *Dv = D_at;
        QUORVELNET_OMP(omp parallel for schedule(static) num_threads(chunk_threads(T)))
        for (std::int64_t k = 0; k < nc; ++k) {
            compensated_sum l;
            const std::int64_t end = std::min(T, (k + 1) * kChunk);
            for (std::int64_t s = k * kChunk; s < end; ++s)
                if (m[s] != 0.0 && Dv[s] > 0.0) l.add(m[s] * std::log(Dv[s]));
            pp[k] = l;
        }
        compensated_sum total;
        for (const compensated_sum &l : part) total.add(l);
        out.log_normaliser = total.value();
    }
    poll();

    // Phase 4: the node exposures, node by node over ranges of about equal
    // numbers of changes, and each segment's share of its class's exposure,
    // eta_u times its difference of P, in node order.
    const std::int64_t C = start[T];
    const std::int64_t ranges = static_cast<std::int64_t>(node_range_.size()) - 1;
    const std::int64_t *ns = node_start_.data(), *range = node_range_.data();
    const std::int32_t *nstep = node_step_.data(), *nclass = node_class_.data();
    const double *Pp = P, *P2p = P2;
    double *seg = segment_.data();
    QUORVELNET_OMP(omp parallel for schedule(dynamic, 1) num_threads(pass_threads(
        static_cast<int>(std::min<std::int64_t>(ranges, 1 << 20)))))
    for (std::int64_t r = 0; r < ranges; ++r) {
        for (std::int64_t u = range[r]; u < range[r + 1]; ++u) {
            const double w = fitness[u];
            double x = 0.0, sh = 0.0;
            for (std::int64_t j = ns[u]; j < ns[u + 1]; ++j) {
                const std::int64_t a = nstep[j], b = j + 1 < ns[u + 1] ? nstep[j + 1] : T;
                const double dP = (Pp[2 * b] - Pp[2 * a]) + (Pp[2 * b + 1] - Pp[2 * a + 1]);
                const double A = attachment[nclass[j] - 1];
                x += A * dP;
                seg[j] = w * dP;
                if (self_share) {
                    const double dP2 =
                        (P2p[2 * b] - P2p[2 * a]) + (P2p[2 * b + 1] - P2p[2 * a + 1]);
                    sh += A * A * dP2;
                }
            }
            node_exposure[u] = x;
            if (self_share) node_self_share[u] = sh * (w * w);
        }
    }
    poll();

    // Phase 5: each class's exposure, the compensated sum of its segments'
    // shares in node order, over the segments ordered by class.  They are
    // cut into units of kUnit, walked in parallel: a class inside one unit
    // is summed by it alone, one over several units in pieces (at most two
    // a unit: its first class, if it began before the unit, and its last,
    // if it goes on after), added in unit order afterwards.  So every class
    // is summed in the same order at every team size.
    const std::int64_t units = static_cast<std::int64_t>(unit_class_.size());
    const std::int64_t *cstart = class_start_.data(), *entry = class_entry_.data();
    const std::int32_t *ucls = unit_class_.data();
    compensated_sum *pc = piece_.data();
    std::int32_t *pcls = piece_class_.data();
    double *E = class_exposure;
    QUORVELNET_OMP(omp parallel for schedule(dynamic, 1) num_threads(pass_threads(
        static_cast<int>(std::min<std::int64_t>(units, 1 << 20)))))
    for (std::int64_t u = 0; u < units; ++u) {
        const std::int64_t begin = u * kUnit, end = std::min(C, begin + kUnit);
        std::int32_t c = ucls[u];
        compensated_sum acc;
        pcls[2 * u] = pcls[2 * u + 1] = -1;
        // Class c's sum so far goes to its first piece if it began before
        // the unit, to its second if it goes on after, else to the result.
        auto close = [&](std::int64_t stop) {
            if (cstart[c] < begin) {
                pc[2 * u] = acc;
                pcls[2 * u] = c;
            } else if (cstart[c + 1] > stop) {
                pc[2 * u + 1] = acc;
                pcls[2 * u + 1] = c;
            } else {
                E[c] = acc.value();
            }
        };
        for (std::int64_t i = begin; i < end; ++i) {
            while (i >= cstart[c + 1]) {
                close(end);
                acc = compensated_sum();
                ++c;
            }
            acc.add(seg[entry[i]]);
        }
        close(end);
    }
    add_pieces(pc, pcls, 2 * units, E);
    return out;
}

void fitness_pass(const node_changes_view &v, const double *attachment, const double *fitness,
                  fitness_pass_result &out, bool self_share, const std::function<void()> &poll)
{
    fitness_workspace w(v);
    out.node_exposure.assign(static_cast<std::size_t>(v.nodes), 0.0);
    out.class_exposure.assign(static_cast<std::size_t>(v.classes), 0.0);
    out.node_self_share.assign(self_share ? static_cast<std::size_t>(v.nodes) : 0, 0.0);
    const fitness_pass_totals t =
        w.pass(attachment, fitness, out.node_exposure.data(), out.class_exposure.data(),
               self_share ? out.node_self_share.data() : nullptr, poll);
    out.log_normaliser = t.log_normaliser;
    out.empty_step = t.empty_step;
}

}  // namespace quorvelnet
