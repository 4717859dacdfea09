#include "simulate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sum_tree.h"

namespace quorvelnet {

std::int64_t simulated_edges(const simulation &sim)
{
    std::int64_t edges = sim.initial - 1;
    if (sim.per_step) {
        for (std::int64_t t = 0; t < sim.steps; ++t) edges += sim.edges_per_step[t];
    } else {
        edges += sim.steps * static_cast<std::int64_t>(sim.edges_per_step[0]);
    }
    return edges;
}

void simulate_network(const simulation &sim, random_source &rng,
                      const std::function<void()> &poll, int *from, int *to, int *time)
{
    const std::int64_t nodes = sim.initial + sim.steps;
    std::vector<std::uint32_t> degree(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<std::uint32_t> position(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<std::uint32_t> hits(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<std::vector<std::uint32_t>> members(2);  // by in-degree
    std::vector<double> weight;                          // (d + offset)^alpha
    // The sum tree runs over slots, one per in-degree that has members: at
    // most sqrt(2 E) + 1 at a time, so the tree stays small enough for the
    // caches however high the in-degrees climb.  A slot freed by a class
    // that empties is reused by the next class that fills.
    std::vector<std::int32_t> slot_of(2, -1);  // by in-degree, -1 without
    std::vector<std::uint32_t> degree_of;      // by slot
    std::vector<std::int32_t> free_slots;
    sum_tree tree(2);

    auto weight_of = [&](std::size_t d) {
        if (sim.weights) {
            // Chunks that double the table: O(E) weights asked for at most,
            // in O(log E) calls.
            while (weight.size() <= d) {
                const std::size_t have = weight.size();
                const std::size_t more = std::max<std::size_t>(1024, have);
                weight.resize(have + more);
                sim.weights(have, more, weight.data() + have);
            }
            return weight[d];
        }
        while (weight.size() <= d)
            weight.push_back(std::pow(static_cast<double>(weight.size()) + sim.offset, sim.alpha));
        return weight[d];
    };
    auto refresh = [&](std::size_t d) {
        const std::size_t n = members[d].size();
        std::int32_t &slot = slot_of[d];
        if (n > 0 && slot < 0) {
            if (!free_slots.empty()) {
                slot = free_slots.back();
                free_slots.pop_back();
            } else {
                slot = static_cast<std::int32_t>(degree_of.size());
                degree_of.push_back(0);
                tree.reserve(degree_of.size());
            }
            degree_of[slot] = static_cast<std::uint32_t>(d);
        }
        if (slot < 0) return;
        tree.set(static_cast<std::size_t>(slot), static_cast<double>(n) * weight_of(d));
        if (n == 0) {
            free_slots.push_back(slot);
            slot = -1;
        }
    };
    auto join = [&](std::uint32_t v, std::size_t d) {
        if (members.size() <= d) {
            members.resize(2 * d + 1);
            slot_of.resize(2 * d + 1, -1);
        }
        degree[v] = static_cast<std::uint32_t>(d);
        position[v] = static_cast<std::uint32_t>(members[d].size());
        members[d].push_back(v);
    };
    auto leave = [&](std::uint32_t v) {
        std::vector<std::uint32_t> &list = members[degree[v]];
        const std::uint32_t last = list.back();
        list[position[v]] = last;
        position[last] = position[v];
        list.pop_back();
    };

    std::int64_t e = 0;
    for (std::int32_t i = 1; i < sim.initial; ++i, ++e) {
        from[e] = i + 1;
        to[e] = i;
        time[e] = 0;
    }
    for (std::int32_t v = 1; v <= sim.initial; ++v) join(v, v < sim.initial ? 1 : 0);
    refresh(0);
    refresh(1);

    std::vector<std::uint32_t> picked, changed;
    std::int64_t since_poll = 0;
    for (std::int64_t t = 1; t <= sim.steps; ++t) {
        const int m = sim.per_step ? sim.edges_per_step[t - 1] : sim.edges_per_step[0];
        const int arriving = static_cast<int>(sim.initial + t);
        picked.clear();
        // Every draw of the step sees the weights at its start.
        for (int k = 0; k < m; ++k) {
            // A draw that rounding puts on a slot of weight zero is drawn
            // again.
            std::size_t slot;
            do {
                slot = tree.find(rng.uniform() * tree.total());
            } while (tree.weight(slot) == 0);
            const std::vector<std::uint32_t> &list = members[degree_of[slot]];
            const std::uint32_t v =
                list[static_cast<std::size_t>(rng.index(static_cast<double>(list.size())))];
            from[e] = arriving;
            to[e] = static_cast<int>(v);
            time[e] = static_cast<int>(t);
            ++e;
            if (hits[v]++ == 0) picked.push_back(v);
        }
        changed.clear();
        for (std::uint32_t v : picked) {
            changed.push_back(degree[v]);
            leave(v);
            join(v, degree[v] + hits[v]);
            changed.push_back(degree[v]);
            hits[v] = 0;
        }
        join(static_cast<std::uint32_t>(arriving), 0);
        changed.push_back(0);
        for (std::uint32_t d : changed) refresh(d);
        since_poll += m + 1;
        if (since_poll >= (1 << 18)) {
            since_poll = 0;
            poll();
        }
    }
}

}  // namespace quorvelnet
