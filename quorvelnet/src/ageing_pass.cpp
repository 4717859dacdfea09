#include "ageing_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accurate_sum.h"

namespace quorvelnet {

namespace {

struct heap_entry {
    double start;  // the clock's start: the node's birth or its last event
    std::int32_t node;
};

// A min-heap on the start: the node whose clock started first crosses the
// bin's upper end first.
struct later_start {
    bool operator()(const heap_entry &a, const heap_entry &b) const
    {
        return a.start > b.start || (a.start == b.start && a.node > b.node);
    }
};

// The bin of a clock reading: the number of bin starts at or below it.
int bin_of(const std::vector<double> &breaks, double reading)
{
    return static_cast<int>(std::upper_bound(breaks.begin(), breaks.end(), reading) -
                            breaks.begin());
}

// The running sums of one bin: sum w, sum w l, sum w l^2 over its nodes.
struct bin_sums {
    compensated_sum g, h, k;
    std::int64_t members = 0;
    void add(double w, double l, double sign)
    {
        members += sign > 0 ? 1 : -1;
        const double wl = w * l;
        g.add(sign * w);
        h.add(sign * wl);
        k.add(sign * (wl * l));
    }
};

std::string at_step(const char *what, std::int64_t t)
{
    return std::string(what) + " (step " + std::to_string(t + 1) + ")";
}

}  // namespace

double ageing_pass_bytes(const ageing_view &v, std::int64_t events)
{
    // Per node its class, events counted, bin and clock start (17 bytes),
    // and the birth order a fit sorts (4); the recency clock's heaps hold
    // at most one entry a node and one an event (16 bytes each); per class
    // its weight; per window of alpha its sums (an outer product of up to
    // 64 x 64 doubles, and 2 x 64 runs and 2 x 64 compensated sums).
    const double n = static_cast<double>(v.nodes);
    const double windows = v.alpha_windows > 1 ? v.alpha_windows : 1;
    const double fitness = v.node_weights ? (v.node_self_share ? 48.0 : 24.0) : 0.0;
    return n * ((v.class_weights ? 37.0 : 21.0) + fitness) +
           (v.class_weights ? 24.0 : 8.0) * static_cast<double>(v.classes) +
           (v.clock == ageing_clock::recency ? 16.0 * (n + static_cast<double>(events)) : 0.0) +
           windows * 8.0 * (64.0 * 64.0 + 6.0 * 64.0);
}

std::string ageing_pass(const ageing_view &v, const std::vector<double> &breaks, double alpha,
                        const std::vector<double> &theta, bool with_information,
                        ageing_terms &out, const std::function<void()> &poll)
{
    return ageing_pass(v, breaks, std::vector<double>{alpha}, theta, with_information, out, poll);
}

namespace {

// The pass, compiled apart for class weights (Weighted: the exposures'
// stays, R and no l), for node weights (Fitness: the nodes' stays) and for
// e^(alpha l) alone, so that the last one's updates of the running sums, at
// every change and crossing, test nothing.
template <bool Weighted, bool Fitness>
std::string pass(const ageing_view &v, const std::vector<double> &breaks,
                 const std::vector<double> &alphas, const std::vector<double> &theta,
                 bool with_information, ageing_terms &out, const std::function<void()> &poll)
{
    const int B = static_cast<int>(breaks.size()) + 1;
    const std::int32_t N = v.nodes, K = v.classes;
    // alpha's windows: window k holds steps [cut[k], cut[k + 1]).
    const int W = v.alpha_windows > 1 ? v.alpha_windows : 1;
    std::vector<std::int64_t> cut(static_cast<std::size_t>(W + 1), v.steps);
    cut[0] = 0;
    for (int k = 1; k < W; ++k) cut[k] = v.alpha_cuts[k - 1];
    if (static_cast<int>(alphas.size()) != W) return "one alpha a window is needed";
    if (Fitness && W > 1) return "node weights take one window of alpha";
    const int p = W + B - 1;  // alpha_1 ... alpha_W, theta_1 ... theta_(B-1)
    std::vector<double> g(B, 1.0);
    for (int b = 1; b < B; ++b) g[b] = std::exp(theta[b - 1]);
    std::vector<double> w(K);
    constexpr bool weighted = Weighted;
    const auto weigh = [&](double alpha) {
        for (std::int32_t c = 0; c < K; ++c)
            w[c] = weighted ? v.class_weights[c] : std::exp(alpha * v.log_values[c]);
    };
    int win = 0;
    weigh(alphas[0]);
    const auto l_of = [&v](std::int32_t c) { return weighted ? 0.0 : v.log_values[c]; };
    const auto window_of = [&cut](std::int64_t t) {
        return static_cast<int>(std::upper_bound(cut.begin() + 1, cut.end() - 1, t) -
                                (cut.begin() + 1));
    };

    std::vector<std::int32_t> cls(N, -1), got(N, 0);
    std::vector<unsigned char> bin(N, 0);
    std::vector<double> start(N, 0.0);
    std::vector<std::vector<heap_entry>> heaps(B > 1 ? B - 1 : 0);
    std::vector<bin_sums> sums(B);
    std::vector<double> bin_events(B, 0.0), shared_events(B, 0.0);
    bool shared = false;  // whether the step whose events are recorded had two bins held

    // Per window of alpha: its score's and events' sums, the exposures, the
    // second moments, their runs of steps' plain sums (see below) and the
    // outer product's lower triangle (B x B, row-major, feature 0 that
    // window's l); the windows' terms are assembled at the end.
    struct window_sums {
        compensated_sum score_alpha, event_l;
        std::vector<compensated_sum> exposure, second;
        std::vector<double> run_exposure, run_second, outer;
    };
    std::vector<window_sums> ws(static_cast<std::size_t>(W));
    for (auto &x : ws) {
        x.exposure.resize(B);
        x.second.resize(B);
        x.run_exposure.assign(B, 0.0);
        x.run_second.assign(B, 0.0);
        x.outer.assign(with_information ? static_cast<std::size_t>(B) * B : 0, 0.0);
    }
    compensated_sum loglik;
    std::vector<double> mu(B), G(B), H(B), Kb(B);
    int in_run = 0;
    const auto flush_runs = [&](window_sums &x) {
        for (int b = 0; b < B; ++b) {
            x.exposure[b].add(x.run_exposure[b]);
            x.second[b].add(x.run_second[b]);
            x.run_exposure[b] = x.run_second[b] = 0.0;
        }
        in_run = 0;
    };
    double min_age = std::numeric_limits<double>::infinity(), max_age = -min_age;
    const std::int64_t anchor_every = std::max<std::int64_t>(std::int64_t(1) << 18, N);
    std::int64_t since_anchor = 0;

    const bool by_age = v.clock == ageing_clock::age;
    // The age clock's crossings come from the nodes in birth order: the
    // nodes cross bin start b in that order, so a cursor per bin start walks
    // them once, O(N B) in all.  The recency clock restarts at events, so
    // its bins keep heaps instead.
    const auto born = [&v](std::int32_t k) { return v.birth_order ? v.birth_order[k] : k; };
    std::vector<std::int32_t> cursor(B, 0);
    const auto push = [&](int b, std::int32_t i) {
        if (by_age || b >= B - 1) return;  // the last bin has no end to cross
        heaps[b].push_back({start[i], i});
        std::push_heap(heaps[b].begin(), heaps[b].end(), later_start{});
    };
    // Node i as a member of class c joins (sign 1) or leaves (-1) bin b.
    const auto eta = [&v](std::int32_t i) { return Fitness ? v.node_weights[i] : 1.0; };
    const auto add_member = [&](int b, std::int32_t i, std::int32_t c, double sign) {
        sums[b].add(Fitness ? w[c] * eta(i) : w[c], l_of(c), sign);
    };
    // The classes' and nodes' exposures: R = sum of m_t / D_t over the
    // window's steps so far (R2 of m_t / D_t^2); a node's stay in its
    // state closes with g_b (R - R at its start), times eta_i for its
    // class and w_c for itself.
    constexpr bool stays = Weighted || Fitness;
    const bool self_share = Fitness && v.node_self_share;
    compensated_sum R, R2;
    std::vector<compensated_sum> class_exposure(weighted ? K : 0);
    std::vector<compensated_sum> stay_start(stays ? N : 0), stay_start2(self_share ? N : 0);
    std::vector<double> node_exposure(Fitness ? N : 0, 0.0),
        node_share(self_share ? N : 0, 0.0);
    const auto begin_stay = [&](std::int32_t i) {
        if (!stays) return;
        stay_start[i] = R;
        if (self_share) stay_start2[i] = R2;
    };
    const auto close_stay = [&](std::int32_t i) {
        if (!stays) return;
        const double held = (R.s - stay_start[i].s) + (R.c - stay_start[i].c);
        if (weighted) class_exposure[cls[i]].add(g[bin[i]] * eta(i) * held);
        if (Fitness) {
            const double a = w[cls[i]] * g[bin[i]];
            node_exposure[i] += a * held;
            if (self_share) {
                const double held2 = (R2.s - stay_start2[i].s) + (R2.c - stay_start2[i].c);
                const double ae = a * eta(i);
                node_share[i] += ae * ae * held2;
            }
        }
        begin_stay(i);
    };
    const auto move_bin = [&](std::int32_t i, int nb) {
        close_stay(i);
        add_member(bin[i], i, cls[i], -1.0);
        add_member(nb, i, cls[i], 1.0);
        bin[i] = static_cast<unsigned char>(nb);
        ++since_anchor;
    };
    // Node i's clock read at `time` puts it in bin nb: moved there if it was
    // elsewhere, and entered in that bin's heap.
    const auto place = [&](std::int32_t i, double time) {
        const int nb = bin_of(breaks, time - start[i]);
        if (nb != bin[i]) move_bin(i, nb);
        push(nb, i);
    };
    // The steps whose terms the pass sums: [first, end) of the view's
    // window; the states are built from the first step whatever it is.
    const std::int64_t first = v.first_step, end = v.end_step < 0 ? v.steps : v.end_step;
    const auto in_window = [first, end](std::int64_t t) { return t >= first && t < end; };
    const auto record_events = [&](std::int32_t i, double e, double age, std::int64_t step) {
        got[i] += static_cast<std::int32_t>(e);
        if (!in_window(step)) return;
        bin_events[bin[i]] += e;
        if (shared) shared_events[bin[i]] += e;
        ws[window_of(step)].event_l.add(e * l_of(cls[i]));
        if (age > 0) min_age = std::min(min_age, age);
        max_age = std::max(max_age, age);
    };

    double step_got = 0.0;
    std::vector<std::int32_t> reset;
    for (std::int64_t t = 0; t < v.steps; ++t) {
        if ((t & 0xffff) == 0) poll();
        // A new window of alpha: its weights, and the running sums formed
        // again from the nodes at them below (the step's changes meanwhile
        // move weights the sums do not hold; the new sums replace them).
        if (win + 1 < W && t == cut[win + 1]) {
            flush_runs(ws[win]);
            weigh(alphas[++win]);
            since_anchor = anchor_every;
        }
        const double now = v.step_time[t];
        const double before = t > 0 ? v.step_time[t - 1] : now;
        // The entries of step t: births, and the events of step t - 1.
        reset.clear();
        for (std::int64_t q = v.node_change_start[t]; q < v.node_change_start[t + 1]; ++q) {
            const std::int32_t i = v.node_changes[q] - 1, c = v.node_classes[q] - 1;
            if (i < 0 || i >= N || c < 0 || c >= K)
                return at_step("a node change names a node or class that does not exist", t);
            if (cls[i] < 0) {
                if (v.birth[i] > now)
                    return at_step(
                        "a node's birth is later than the first step it is a candidate in", t);
                cls[i] = c;
                begin_stay(i);
                start[i] = v.birth[i];
                bin[i] = static_cast<unsigned char>(bin_of(breaks, now - start[i]));
                add_member(bin[i], i, c, 1.0);
                push(bin[i], i);
                continue;
            }
            const double e = v.degrees[c] - v.degrees[cls[i]];
            if (!(e > 0) || t == 0)
                return at_step("a node's class changes without events", t);
            record_events(i, e, before - start[i], t - 1);
            step_got += e;
            close_stay(i);
            add_member(bin[i], i, cls[i], -1.0);
            add_member(bin[i], i, c, 1.0);
            cls[i] = c;
            since_anchor += 2;
            if (v.clock == ageing_clock::recency) reset.push_back(i);
        }
        if (t > 0) {
            if (step_got != v.step_events[t - 1])
                return at_step("the nodes' events do not add up to the step's events", t - 1);
            step_got = 0.0;
        }
        // Crossings, read as bin_of() reads a clock (now - start against
        // the bin start), so that a node due to cross is never placed back
        // in its own bin by a rounding of start + a_b.  By age: each bin
        // start's cursor moves over the nodes born early enough to have
        // reached it; a node not yet present is placed in its bin when it
        // enters.  Bin starts are read in increasing order, so a node that
        // skips bins in one step climbs them one at a time.
        for (int b = 1; by_age && b < B; ++b) {
            std::int32_t &k = cursor[b];
            while (k < N && now - v.birth[born(k)] >= breaks[b - 1]) {
                const std::int32_t i = born(k++);
                if (cls[i] >= 0 && bin[i] < b) move_bin(i, b);
            }
        }
        // By recency: from the last bin with an end down, so that a node
        // moved up is not read again in this step.
        for (int b = B - 2; !by_age && b >= 0; --b) {
            auto &h = heaps[b];
            while (!h.empty() && now - h.front().start >= breaks[b]) {
                const heap_entry top = h.front();
                std::pop_heap(h.begin(), h.end(), later_start{});
                h.pop_back();
                const std::int32_t i = top.node;
                if (bin[i] == b && start[i] == top.start) place(i, now);
            }
        }
        // A recency clock starts again at the step of the node's last event.
        for (const std::int32_t i : reset) {
            start[i] = before;
            place(i, now);
        }
        if (since_anchor >= anchor_every) {
            for (auto &bs : sums) bs = bin_sums{};
            for (std::int32_t i = 0; i < N; ++i)
                if (cls[i] >= 0) add_member(bin[i], i, cls[i], 1.0);
            since_anchor = 0;
        }

        const double m = v.step_events[t];
        int held = 0;
        for (int b = 0; b < B; ++b) held += sums[b].members > 0;
        shared = held > 1;
        double D = 0.0, S1 = 0.0, S2 = 0.0;
        for (int b = 0; b < B; ++b) {
            G[b] = g[b] * sums[b].g.value();
            H[b] = g[b] * sums[b].h.value();
            Kb[b] = g[b] * sums[b].k.value();
            D += G[b];
            S1 += H[b];
            S2 += Kb[b];
        }
        if (!(D > 0)) return at_step("a step has events but no candidates", t);
        if (!in_window(t)) continue;
        const double inv = 1.0 / D;
        if (stays) R.add(m * inv);
        if (self_share) R2.add(m * inv * inv);
        window_sums &x = ws[win];
        loglik.add(-m * std::log(D));
        x.score_alpha.add(-m * (S1 * inv));
        mu[0] = S1 * inv;
        for (int b = 1; b < B; ++b) mu[b] = G[b] * inv;
        // The exposures' terms are summed plainly over runs of at most 256
        // steps and each run's sum added compensated: a run's rounding is
        // within gamma_256 of its terms, all of one sign.
        x.run_exposure[0] += m * (G[0] * inv);
        for (int b = 1; b < B; ++b) x.run_exposure[b] += m * mu[b];
        if (with_information) {
            // m times the features' covariance: E[l^2] and E[l 1_b] from K
            // and H, the indicators' second moments their means (the
            // exposures), less the outer product of the means, formed on
            // the lower triangle, a row at a time.
            x.run_second[0] += m * (S2 * inv);
            for (int b = 1; b < B; ++b) x.run_second[b] += m * (H[b] * inv);
            for (int b = 0; b < B; ++b) {
                const double mb = m * mu[b];
                double *row = &x.outer[static_cast<std::size_t>(b) * B];
                for (int c = 0; c <= b; ++c) row[c] += mb * mu[c];
            }
        }
        if (++in_run == 256) flush_runs(x);
    }
    flush_runs(ws[win]);
    // The windows' terms: alpha_k's from window k alone (alphas of two
    // windows share no step), theta's summed over the windows.
    std::vector<double> exposure(B, 0.0);
    for (int b = 0; b < B; ++b)
        for (const auto &x : ws) exposure[b] += x.exposure[b].value();
    std::vector<double> info(with_information ? static_cast<std::size_t>(p) * p : 0, 0.0);
    if (with_information) {
        // info = E[f f'] - E[f] E[f]', f = (l, 1_1, ..., 1_(B-1)) at each
        // step, l in its window's place.
        const auto at = [p, &info](int r, int c) -> double & {
            return info[static_cast<std::size_t>(c) * p + r];
        };
        for (int k = 0; k < W; ++k) {
            const window_sums &x = ws[k];
            at(k, k) = x.second[0].value() - x.outer[0];
            for (int b = 1; b < B; ++b)
                at(W + b - 1, k) = at(k, W + b - 1) =
                    x.second[b].value() - x.outer[static_cast<std::size_t>(b) * B];
        }
        for (int b = 1; b < B; ++b)
            for (int c = 1; c <= b; ++c) {
                double o = 0.0;
                for (const auto &x : ws) o += x.outer[static_cast<std::size_t>(b) * B + c];
                at(W + b - 1, W + c - 1) = at(W + c - 1, W + b - 1) =
                    (c == b ? exposure[b] : 0.0) - o;
            }
    }
    // The events of the last step: what each node's count leaves.
    if (v.steps > 0) {
        const double before = v.step_time[v.steps - 1];
        for (std::int32_t i = 0; i < N; ++i) {
            const double e = static_cast<double>(v.node_events[i]) - got[i];
            if (cls[i] < 0 ? v.node_events[i] != 0 : e < 0)
                return "a node's events do not match its class changes";
            if (e > 0) {
                record_events(i, e, before - start[i], v.steps - 1);
                step_got += e;
            }
        }
        if (step_got != v.step_events[v.steps - 1])
            return at_step("the nodes' events do not add up to the step's events", v.steps - 1);
    }

    if (stays)
        for (std::int32_t i = 0; i < N; ++i)
            if (cls[i] >= 0) close_stay(i);
    if (weighted) {
        out.class_exposure.resize(static_cast<std::size_t>(K));
        for (std::int32_t c = 0; c < K; ++c) out.class_exposure[c] = class_exposure[c].value();
    }
    out.node_exposure = std::move(node_exposure);
    out.node_self_share = std::move(node_share);
    out.score.assign(p, 0.0);
    compensated_sum l = loglik;
    for (int k = 0; k < W; ++k) {
        out.score[k] = ws[k].event_l.value() + ws[k].score_alpha.value();
        l.add(alphas[k] * ws[k].event_l.value());
    }
    for (int b = 1; b < B; ++b) {
        l.add(theta[b - 1] * bin_events[b]);
        out.score[W + b - 1] = bin_events[b] - exposure[b];
    }
    out.loglik = l.value();
    out.information = std::move(info);
    out.bin_events = bin_events;
    out.shared_events = shared_events;
    out.bin_exposure.resize(B);
    for (int b = 0; b < B; ++b) out.bin_exposure[b] = exposure[b];
    out.min_event_age = min_age;
    out.max_event_age = max_age;
    return "";
}

}  // namespace

std::string ageing_pass(const ageing_view &v, const std::vector<double> &breaks,
                        const std::vector<double> &alphas, const std::vector<double> &theta,
                        bool with_information, ageing_terms &out,
                        const std::function<void()> &poll)
{
    if (v.node_weights)
        return v.class_weights
                   ? pass<true, true>(v, breaks, alphas, theta, with_information, out, poll)
                   : pass<false, true>(v, breaks, alphas, theta, with_information, out, poll);
    return v.class_weights
               ? pass<true, false>(v, breaks, alphas, theta, with_information, out, poll)
               : pass<false, false>(v, breaks, alphas, theta, with_information, out, poll);
}

}  // namespace quorvelnet
