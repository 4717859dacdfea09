/*
 * Grows a network in which a node's chance of an edge depends on its in-degree and on a clock, the
 * steps since its start. Nodes sit in cells, one per pair of in-degree and clock octave, and a sum
 * tree weighs each cell by an upper bound; rejection inside the cell then restores the exact
 * chance. A step first moves nodes whose clock enters a new octave, then makes all its draws, then
 * applies the edges, and last adds the arriving node.
 */
#include "simulate_ageing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sum_tree.h"

namespace quorvelnet {

namespace {

// The octave of a clock reading: 0 for 0, else 1 + floor(log2 c).
int octave(std::int64_t c)
{
    int b = 0;
    while (c > 0) {
        c >>= 1;
        ++b;
    }
    return b;
}

// The smallest reading in octave b, so b = 3 gives 4 and covers 4 to 7.
std::int64_t octave_start(int b) { return b == 0 ? 0 : std::int64_t(1) << (b - 1); }

// start is copied when the entry is queued, so an entry outdated by a clock reset can be
// recognised later.
struct queued {
    std::int32_t node;
    std::int64_t start;
};

}  // namespace

double ageing_simulation_bytes(const ageing_simulation &sim, double degrees)
{
    const double nodes = static_cast<double>(sim.initial) + static_cast<double>(sim.steps);
    const double B = octave(sim.steps) + 1;
    return 16.0 * nodes * (1.0 + B) + 40.0 * (degrees + 1.0) * B;
}

void simulate_ageing_network(const ageing_simulation &sim, random_source &rng,
                             const std::function<void()> &poll, int *from, int *to, int *time,
                             const std::function<void(double)> &reserve)
{
    const int B = octave(sim.steps) + 1;
    const std::int64_t N = sim.initial + sim.steps;
    std::vector<double> gmax(static_cast<std::size_t>(B), 0.0);
    // g is read at 0 to steps inclusive, so it needs steps + 1 entries.
    for (std::int64_t c = 0; c <= sim.steps; ++c)
        gmax[octave(c)] = std::max(gmax[octave(c)], sim.g[c]);

    std::vector<std::int32_t> degree(static_cast<std::size_t>(N), 0), place(N, 0);
    std::vector<std::int64_t> start(static_cast<std::size_t>(N), 0);
    std::vector<unsigned char> bin(static_cast<std::size_t>(N), 0);
    std::vector<std::vector<queued>> queue(static_cast<std::size_t>(B));
    std::vector<std::size_t> head(static_cast<std::size_t>(B), 0);
    std::vector<std::vector<std::int32_t>> cells;
    std::vector<double> weight;  // (d + offset)^alpha
    sum_tree tree(1);
    std::int64_t top = -1;       // the largest in-degree the cells reach
    // Cells, weights and tree grow together, so a cell index valid for one is valid for all. The
    // reach goes 1, 3, 7 and so on, unless d asks for more. Resizing may move the cells: hold no
    // reference to one across this call.
    const auto grow = [&](std::int64_t d) {
        if (d <= top) return;
        std::int64_t want = std::max<std::int64_t>(d, 2 * top + 1);
        reserve(40.0 * static_cast<double>(want - top) * B);
        cells.resize(static_cast<std::size_t>((want + 1) * B));
        const std::size_t first = weight.size();
        weight.resize(static_cast<std::size_t>(want + 1));
        if (sim.weights)
            sim.weights(first, weight.size() - first, weight.data() + first);
        else
            for (std::size_t k = first; k < weight.size(); ++k)
                weight[k] = std::pow(static_cast<double>(k) + sim.offset, sim.alpha);
        tree.reserve(static_cast<std::size_t>((want + 1) * B));
        top = want;
    };
    // In-degree is the major index, so growth leaves existing cell numbers unchanged. With B = 5,
    // d = 3 and b = 2 give 17, and 17 / 5 and 17 % 5 give them back.
    const auto cell_of = [B](std::int32_t d, int b) {
        return static_cast<std::size_t>(d) * B + static_cast<std::size_t>(b);
    };
    const auto reweigh = [&](std::size_t c) {
        tree.set(c, static_cast<double>(cells[c].size()) * weight[c / B] * gmax[c % B]);
    };
    const auto enter = [&](std::int32_t i) {
        const std::size_t c = cell_of(degree[i], bin[i]);
        place[i] = static_cast<std::int32_t>(cells[c].size());
        cells[c].push_back(i);
        reweigh(c);
    };
    // Fills the gap with the last member, in constant time. The cell is found from degree and bin,
    // so call this before changing either, and enter() after.
    const auto leave = [&](std::int32_t i) {
        const std::size_t c = cell_of(degree[i], bin[i]);
        auto &list = cells[c];
        const std::int32_t last = list.back();
        list[place[i]] = last;
        place[last] = place[i];
        list.pop_back();
        reweigh(c);
    };
    // The last octave has no end within the run, so its nodes need no entry.
    const auto push = [&](std::int32_t i) {
        if (bin[i] < B - 1) queue[bin[i]].push_back({i, start[i]});
    };

    std::int64_t e = 0, work = 0;
    const auto count_work = [&] {
        if ((++work & ((1 << 18) - 1)) == 0) poll();
    };
    grow(sim.undirected ? 2 : 1);
    for (std::int32_t i = 0; i < sim.initial; ++i) {
        if (i + 1 < sim.initial) {
            from[e] = i + 2;
            to[e] = i + 1;
            time[e] = 0;
            ++e;
            degree[i] = 1;
        }
        if (sim.undirected && i > 0) ++degree[i];  // its own edge to i - 1
        enter(i);
        push(i);
    }
    std::vector<std::int32_t> picked;
    for (std::int64_t t = 1; t <= sim.steps; ++t) {
        // Crossings, from the highest octave with an end down, so that a
        // node moved up is not read again in this step.
        for (int b = B - 2; b >= 0; --b) {
            auto &q = queue[b];
            // Entries stand in order of start, so the first one not yet due ends the scan. A node
            // with start 3 in octave 2 is due at t = 3 + 4 = 7.
            while (head[b] < q.size() && q[head[b]].start + octave_start(b + 1) <= t) {
                const queued x = q[head[b]++];
                if (bin[x.node] == b && start[x.node] == x.start) {
                    leave(x.node);
                    bin[x.node] = static_cast<unsigned char>(octave(t - x.start));
                    enter(x.node);
                    push(x.node);
                }
                count_work();
            }
            // Erasing only once over half the queue is consumed keeps the cost of the shift in
            // proportion to the entries read.
            if (head[b] > 4096 && 2 * head[b] > q.size()) {
                q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(head[b]));
                head[b] = 0;
            }
        }
        const int m = sim.edges_per_step[sim.per_step ? t - 1 : 0];
        picked.clear();
        for (int k = 0; k < m; ++k) {
            for (;;) {
                const std::size_t c = tree.find(rng.uniform() * tree.total());
                if (!(tree.weight(c) > 0)) continue;
                const auto &list = cells[c];
                const std::int32_t i =
                    list[static_cast<std::size_t>(rng.index(static_cast<double>(list.size())))];
                const int b = static_cast<int>(c % B);
                const double keep = sim.fitness ? sim.g[t - start[i]] * sim.fitness[i]
                                                : sim.g[t - start[i]];
                // The cell's bound gmax[b] cancels here, leaving a chance proportional to weight
                // times keep; this holds only while keep is at most gmax[b]. With gmax 0.5 and
                // keep 0.3, 60% of tries succeed.
                if (rng.uniform() * gmax[b] < keep) {
                    picked.push_back(i);
                    break;
                }
                count_work();
            }
            count_work();
        }
        const std::int32_t arriving = static_cast<std::int32_t>(sim.initial + t - 1);
        // Applied after all draws, so each draw sees the weights at the start of the step. A node
        // picked twice appears twice and rises by one each time.
        for (const std::int32_t i : picked) {
            from[e] = arriving + 1;
            to[e] = i + 1;
            time[e] = static_cast<int>(t);
            ++e;
            leave(i);
            grow(degree[i] + 1);
            ++degree[i];
            // The test on start stops a node picked again in this step from being queued twice.
            if (sim.clock == ageing_clock::recency && start[i] != t) {
                start[i] = t;
                bin[i] = 0;
                push(i);
            }
            enter(i);
        }
        // Entered after the draws, the new node cannot be picked in its own step.
        start[arriving] = t;
        bin[arriving] = 0;
        if (sim.undirected) {
            grow(m);
            degree[arriving] = m;
        }
        enter(arriving);
        push(arriving);
    }
}

}  // namespace quorvelnet
