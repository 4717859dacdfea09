// Simulation of a growing network under preferential attachment.
//
// The initial nodes 1 ... n0 are linked at time 0 by a chain i + 1 -> i.  At
// step t = 1, 2, ..., node n0 + t arrives and makes m_t edges, each to an
// existing node drawn independently with probability proportional to
// (d + offset)^alpha (or another weight of d, simulation::weights), d its
// in-degree at the start of the step.  The draw
// picks a class (an in-degree) from a sum tree over the classes that have
// members, weighted n_d (d + offset)^alpha, then a uniform member of it:
// O(log K) an edge, K <= sqrt(2 E) + 1 the classes held at one time.  The
// member lists are kept for the classes held only (from a pool), and a list
// that empties gives back its memory, so that what grows with the largest
// in-degree is 16 bytes per in-degree (32 while a table doubles).  With node
// fitness (simulation::fitness) a class weighs its members' total fitness
// times (d + offset)^alpha, and the member is drawn by rejection.
#ifndef QUORVELNET_SIMULATE_H
#define QUORVELNET_SIMULATE_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorvelnet {

struct simulation {
    std::int64_t steps;
    const int *edges_per_step;  // one per step, or one for all (per_step false)
    bool per_step;
    std::int32_t initial;
    double alpha;
    double offset;
    // When set, the weights of in-degrees first ... first + count - 1 into
    // out (count entries), in place of (d + offset)^alpha: asked for in
    // chunks, on the calling thread, as the in-degrees climb, and may
    // throw.  The weights must be positive and finite.
    std::function<void(std::size_t first, std::size_t count, double *out)> weights;
    // When set, called before the per-in-degree tables grow, on the calling
    // thread, with the bytes the simulation is still to take: the tables'
    // growth and the edges not yet written (12 bytes each).  May throw.
    // The tables grow with the largest in-degree, which at alpha > 1 a hub
    // drives towards the number of edges.
    std::function<void(double bytes)> reserve;
    // When set, node v's fitness is fitness[v - 1] (positive and finite,
    // one per node), and an edge picks an existing node with probability
    // proportional to its weight times its fitness: the class from the sum
    // tree weighted by the class's total fitness, then a member of it by
    // rejection (a uniform member, kept with probability its fitness over
    // fitness_max), about fitness_max / (mean fitness of the class) tries.
    const double *fitness = nullptr;
    double fitness_max = 0.0;
    // Undirected: d is the degree (both ends of every edge count), the
    // chain's nodes start at degree 1 or 2, and a new node joins at the
    // degree of its own edges, m_t.
    bool undirected = false;
    // When set, step t's exponent (t from 1) is alpha_at[t - 1], in place of
    // alpha.  The draws are exact at every step's exponent: the classes
    // are drawn from weights at a reference exponent and kept by
    // rejection, and the classes held (at most sqrt(2 E) + 1) weigh again
    // where the rejection would keep fewer than half the draws.  A step
    // whose exponent differs from the reference draws one more uniform per
    // try; a constant exponent draws the network of `alpha`, bit for bit.
    const double *alpha_at = nullptr;
};

// Bytes the simulation holds apart from its edges and its per-in-degree
// tables: per node its in-degree, place and hits, and its place in a
// member list (at most twice the members a list holds), with the lists' own
// bookkeeping (one per class held, at most sqrt(2 E) + 1 of them, 96 bytes
// each with the sum tree's share).
double simulation_node_bytes(double nodes, double edges);

// Bytes of the per-in-degree tables for in-degrees 0 ... degrees - 1: a
// slot number, a list number and a weight each (16 bytes), three times that
// for the tables' spare capacity and the copy a growing table makes, and
// with weights from a callback the two vectors of its largest chunk.
double simulation_degree_bytes(double degrees, bool own_weights);

// The random numbers the simulator draws: uniform() in [0, 1), and index(n)
// a uniform whole number in [0, n).
struct random_source {
    std::function<double()> uniform;
    std::function<double(double)> index;
};

// The number of edges the simulation makes.
std::int64_t simulated_edges(const simulation &sim);

// Writes the edges (1-based node numbers, time 0 for the chain) into from,
// to and time, each of simulated_edges() entries.  poll(done) runs on the
// calling thread after every 2^18 units of work (an edge, a try that the
// rejection of a per-step exponent turns down, a class weighed again),
// with the share of the edges written, and may throw.
void simulate_network(const simulation &sim, random_source &rng,
                      const std::function<void(double)> &poll, int *from, int *to, int *time);

}  // namespace quorvelnet

#endif
