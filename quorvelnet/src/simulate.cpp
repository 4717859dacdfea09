#include "simulate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ingest.h"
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

double simulation_node_bytes(double nodes, double edges)
{
    return (12.0 + 8.0) * (nodes + 1) + 96.0 * (std::sqrt(2.0 * edges) + 2);
}

double simulation_degree_bytes(double degrees, bool own_weights)
{
    return (3.0 * 16.0 + (own_weights ? 16.0 : 0.0)) * (degrees + 1024);
}

void simulate_network(const simulation &sim, random_source &rng,
                      const std::function<void(double)> &poll, int *from, int *to, int *time)
{
    const std::int64_t nodes = sim.initial + sim.steps;
    std::vector<std::uint32_t> degree(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<std::uint32_t> position(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<std::uint32_t> hits(static_cast<std::size_t>(nodes) + 1, 0);
    std::vector<double> weight;  // by in-degree: (d + offset)^alpha
    // The sum tree runs over slots, one per in-degree that has members: at
    // most sqrt(2 E) + 1 at a time, so the tree stays small enough for the
    // caches however high the in-degrees climb.  A slot freed by a class
    // that empties is reused by the next class that fills.
    std::vector<std::int32_t> slot_of(2, -1);  // by in-degree, -1 without
    std::vector<std::uint32_t> degree_of;      // by slot
    std::vector<std::int32_t> free_slots;
    sum_tree tree(2);
    // The members of each in-degree held, in lists taken from a pool: a
    // class that empties gives its list (and the list's memory) back.
    std::vector<std::int32_t> list_of(2, -1);  // by in-degree, -1 without
    std::vector<std::vector<std::uint32_t>> lists;
    std::vector<double> list_fitness;  // by list, with node fitness: its members' total
    std::vector<std::int32_t> free_lists;
    const double *eta = sim.fitness;
    // With a per-step exponent the tree holds the weights at a reference
    // exponent, alpha; slot_weight and slot_log are then the weight
    // (d + offset)^alpha and ln(d + offset) of each slot's in-degree.
    double alpha = sim.alpha_at ? sim.alpha_at[0] : sim.alpha;
    const bool varying = sim.alpha_at != nullptr;
    std::vector<double> slot_weight, slot_log;
    std::uint32_t top_degree = 0;  // the largest in-degree held so far
    auto weight_at_reference = [&](std::size_t d) {
        return std::pow(static_cast<double>(d) + sim.offset, alpha);
    };
    // The per-in-degree tables are about to reach in-degree `degrees` - 1;
    // e edges are written so far.
    const std::int64_t E = simulated_edges(sim);
    const bool own = static_cast<bool>(sim.weights);
    std::int64_t e = 0;
    double table_degrees = 2;
    // Checked as the tables' reach doubles: O(log E) checks.
    auto grow_to = [&](std::size_t degrees) {
        if (static_cast<double>(degrees) <= table_degrees) return;
        const double reach = std::max(static_cast<double>(degrees), 2 * table_degrees);
        if (sim.reserve)
            sim.reserve(simulation_degree_bytes(reach, own) -
                        simulation_degree_bytes(table_degrees, own) +
                        12.0 * static_cast<double>(E - e));
        table_degrees = reach;
    };

    auto weight_of = [&](std::size_t d) {
        if (weight.size() <= d) grow_to(own ? 2 * std::max<std::size_t>(d, 1024) : 2 * d + 1);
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
            weight.push_back(std::pow(static_cast<double>(weight.size()) + sim.offset, alpha));
        return weight[d];
    };
    auto refresh = [&](std::size_t d) {
        std::int32_t &list = list_of[d];
        const std::size_t n = list < 0 ? 0 : lists[list].size();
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
            if (varying) {
                if (slot_weight.size() <= static_cast<std::size_t>(slot)) {
                    slot_weight.resize(degree_of.size());
                    slot_log.resize(degree_of.size());
                }
                slot_log[slot] = std::log(static_cast<double>(d) + sim.offset);
                slot_weight[slot] = weight_at_reference(d);
            }
        }
        if (slot < 0) return;
        // (n > 0 only where the degree has a list, list >= 0)
        // cppcheck-suppress negativeContainerIndex
        const double members = eta && n > 0 ? list_fitness[list] : static_cast<double>(n);
        tree.set(static_cast<std::size_t>(slot), members * (varying ? slot_weight[slot] : weight_of(d)));
        if (n == 0) {
            if (list >= 0) {
                std::vector<std::uint32_t>().swap(lists[list]);
                if (eta) list_fitness[list] = 0.0;
                free_lists.push_back(list);
                list = -1;
            }
            free_slots.push_back(slot);
            slot = -1;
        }
    };
    auto join = [&](std::uint32_t v, std::size_t d) {
        if (slot_of.size() <= d) {
            grow_to(2 * d + 1);
            slot_of.resize(2 * d + 1, -1);
            list_of.resize(2 * d + 1, -1);
        }
        std::int32_t &id = list_of[d];
        if (id < 0) {
            if (!free_lists.empty()) {
                id = free_lists.back();
                free_lists.pop_back();
            } else {
                id = static_cast<std::int32_t>(lists.size());
                lists.emplace_back();
                if (eta) list_fitness.push_back(0.0);
            }
        }
        if (eta) list_fitness[id] += eta[v - 1];
        std::vector<std::uint32_t> &list = lists[id];
        degree[v] = static_cast<std::uint32_t>(d);
        top_degree = std::max(top_degree, degree[v]);
        position[v] = static_cast<std::uint32_t>(list.size());
        list.push_back(v);
    };
    auto leave = [&](std::uint32_t v) {
        if (eta) list_fitness[list_of[degree[v]]] -= eta[v - 1];
        std::vector<std::uint32_t> &list = lists[list_of[degree[v]]];
        const std::uint32_t last = list.back();
        list[position[v]] = last;
        position[last] = position[v];
        list.pop_back();
    };

    for (std::int32_t i = 1; i < sim.initial; ++i, ++e) {
        from[e] = i + 1;
        to[e] = i;
        time[e] = 0;
    }
    // The chain i + 1 -> i: in-degree 1 but for the last node; degree 2 but
    // for the two ends.
    for (std::int32_t v = 1; v <= sim.initial; ++v)
        join(v, sim.undirected ? (v == 1 || v == sim.initial ? 1 : 2) : (v < sim.initial ? 1 : 0));
    for (std::size_t d = 0; d < std::min<std::size_t>(slot_of.size(), 3); ++d) refresh(d);

    std::vector<std::uint32_t> picked, changed;
    std::int64_t since_poll = 0;
    for (std::int64_t t = 1; t <= sim.steps; ++t) {
        const int m = sim.per_step ? sim.edges_per_step[t - 1] : sim.edges_per_step[0];
        const int arriving = static_cast<int>(sim.initial + t);
        // A draw of class d is kept with probability
        // ((d + offset) / bound)^delta, delta = alpha_t - alpha and bound
        // the smallest class value (delta < 0) or the largest held
        // (delta > 0): rejection from the tree's weights, which makes the
        // classes' weights n_d (d + offset)^alpha_t.  The tree weighs
        // again at alpha_t, over the classes held only, where a draw could
        // be kept with probability below 1/2; so a draw takes fewer than
        // two tries on average, and a slowly drifting exponent seldom
        // weighs again.
        double delta = 0, log_bound = 0;
        if (varying && sim.alpha_at[t - 1] != alpha) {
            const double log_low = std::log(sim.offset);
            const double log_high = std::log(static_cast<double>(top_degree) + sim.offset);
            delta = sim.alpha_at[t - 1] - alpha;
            if (std::fabs(delta) * (log_high - log_low) > std::log(2.0)) {
                alpha = sim.alpha_at[t - 1];
                delta = 0;
                for (std::size_t slot = 0; slot < degree_of.size(); ++slot)
                    if (slot_of[degree_of[slot]] == static_cast<std::int32_t>(slot)) {
                        slot_weight[slot] = weight_at_reference(degree_of[slot]);
                        refresh(degree_of[slot]);
                    }
                since_poll += static_cast<std::int64_t>(degree_of.size());
            }
            log_bound = delta < 0 ? log_low : log_high;
        }
        picked.clear();
        // Every draw of the step sees the weights at its start.
        for (int k = 0; k < m; ++k) {
            // A draw that rounding puts on a slot of weight zero is drawn
            // again.
            std::size_t slot;
            for (;;) {
                slot = tree.find(rng.uniform() * tree.total());
                if (tree.weight(slot) == 0) continue;
                if (delta == 0) break;
                ++since_poll;
                if (rng.uniform() < std::exp(delta * (slot_log[slot] - log_bound))) break;
            }
            const std::vector<std::uint32_t> &list = lists[list_of[degree_of[slot]]];
            std::uint32_t v;
            do {
                v = list[static_cast<std::size_t>(rng.index(static_cast<double>(list.size())))];
            } while (eta && !(rng.uniform() * sim.fitness_max < eta[v - 1]));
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
            join(v, raised_in_degree(degree[v], hits[v]));
            changed.push_back(degree[v]);
            hits[v] = 0;
        }
        const std::size_t own = sim.undirected ? raised_in_degree(0, static_cast<std::uint32_t>(m)) : 0;
        join(static_cast<std::uint32_t>(arriving), own);
        changed.push_back(static_cast<std::uint32_t>(own));
        for (std::uint32_t d : changed) refresh(d);
        since_poll += m + 1;
        if (since_poll >= (1 << 18)) {
            since_poll = 0;
            poll(static_cast<double>(e) / static_cast<double>(E));
        }
    }
}

}  // namespace quorvelnet
