// Simulation of a growing network under attachment by degree and a clock.
//
// As simulate.h: the initial nodes 1 ... n0 are linked at time 0 by a chain
// i + 1 -> i, and at step t = 1, 2, ... node n0 + t arrives and makes m_t
// edges, each to an existing node drawn independently, here with
// probability proportional to (d + offset)^alpha g(c) (or another weight of
// d, times the node's fitness), d its in-degree (its degree, undirected) and
// c its clock at the start of the step: its age t - birth (the initial
// nodes are born at 0, node n0 + t at t), or its recency, t less the step
// at which it last received an edge (its birth if it never did).  Clocks
// are whole steps, so g is a table g[0 ... steps].
//
// The draw is exact, by rejection: the nodes are grouped into cells of one
// in-degree d and one octave b of the clock ({0}, {1}, {2, 3}, {4 ... 7},
// ...), a cell is drawn from a sum tree weighted n_db (d + offset)^alpha
// gmax_b, gmax_b the largest g over the octave's clocks, a uniform member
// of it, and the member is kept with probability g(c) / gmax_b.  A try
// costs O(log(D B)), D the largest in-degree and B the octaves; the tries
// per edge are gmax_b over the mean g of the cell drawn, near 1 where g
// changes little within an octave.  A node's clock crosses into the next
// octave at a step fixed when it starts, so each octave keeps a queue of
// its nodes in the order their clocks started: O(N B) crossings in all.
// Memory: 16 bytes a node, 16 a queue entry (at most N B for age, plus one
// an edge for recency), and 40 bytes a cell of the (D + 1) x B grid.
#ifndef QUORVELNET_SIMULATE_AGEING_H
#define QUORVELNET_SIMULATE_AGEING_H

#include <cstdint>
#include <functional>

#include "ageing_pass.h"
#include "simulate.h"

namespace quorvelnet {

struct ageing_simulation {
    std::int64_t steps = 0;
    const int *edges_per_step = nullptr;  // one per step, or one for all (per_step false)
    bool per_step = false;
    std::int32_t initial = 2;
    double alpha = 1.0;
    double offset = 1.0;
    const double *g = nullptr;  // steps + 1 positive finite values
    ageing_clock clock = ageing_clock::age;
    // When set, the weights of in-degrees first ... first + count - 1 in
    // place of (d + offset)^alpha (positive and finite; it may throw).
    std::function<void(std::size_t first, std::size_t count, double *out)> weights;
    // When set, node i's fitness (N entries, positive, at most 1): its
    // weight is multiplied by it, and a drawn member is kept with
    // probability fitness g(c) / gmax_b, so about 1 / (the cell's mean
    // fitness) times the tries.
    const double *fitness = nullptr;
    // Undirected: d is the degree (both ends of every edge count), the
    // chain's nodes start at degree 1 or 2, and a new node joins at the
    // degree of its own edges, m_t.
    bool undirected = false;
};

// Bytes the simulation holds besides its edges, at its largest in-degree
// bound `degrees` (the cells grow with it).
double ageing_simulation_bytes(const ageing_simulation &sim, double degrees);

// Writes the edges (1-based node numbers, time 0 for the chain) into from,
// to and time, each of simulated_edges() entries of the same network.
// poll() runs on the calling thread after every 2^18 units of work (edges,
// tries turned down, crossings) and may throw; reserve(bytes) before the
// cells grow with the in-degrees (it may throw).
void simulate_ageing_network(const ageing_simulation &sim, random_source &rng,
                             const std::function<void()> &poll, int *from, int *to, int *time,
                             const std::function<void(double)> &reserve);

}  // namespace quorvelnet

#endif
