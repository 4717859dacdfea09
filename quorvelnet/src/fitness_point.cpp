/*
 * Computes the nodes' eta and u and their sums in sweeps over fixed chunks. Both entry points end
 * in set_and_sum, which calls a setter for a node and reads that node's values straight after, so
 * one sweep both writes and sums. fitness_from_log needs just that sweep; fitness_update runs
 * another first, because its scale depends on the total over all nodes.
 */
#include "fitness_point.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "accurate_sum.h"
#include "event_stats.h"
#include "fixed_chunks.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

// Sets each node's values by set(i), then sums u, eta and z u over it, by
// chunks in parallel, the chunks' compensated parts added in order.
template <class Set>
fitness_sums set_and_sum(std::int64_t n, const double *z, const double *u, const double *eta,
                         const Set &set)
{
    const std::int64_t c = chunks(n);
    // Chunk k owns slots 3k to 3k + 2 (u, eta, z u), so threads never write the same slot.
    std::vector<compensated_sum> part(3 * static_cast<std::size_t>(c));
    compensated_sum *pp = part.data();
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(chunk_threads(n)))
    for (std::int64_t k = 0; k < c; ++k) {
        compensated_sum su, se, szu;
        for (std::int64_t i = k * kChunk; i < std::min(n, (k + 1) * kChunk); ++i) {
            set(i);
            su.add(u[i]);
            se.add(eta[i]);
            szu.add(z[i] * u[i]);
        }
        pp[3 * k] = su;
        pp[3 * k + 1] = se;
        pp[3 * k + 2] = szu;
    }
    compensated_sum su, se, szu;
    for (std::int64_t k = 0; k < c; ++k) {
        su.add(pp[3 * k]);
        se.add(pp[3 * k + 1]);
        szu.add(pp[3 * k + 2]);
    }
    fitness_sums s;
    s.u = su.value();
    s.eta = se.value();
    s.zu = szu.value();
    return s;
}

}  // namespace

// Four compensated sums of 16 bytes per chunk: fitness_update's own array is still alive while
// set_and_sum holds three per chunk.
double fitness_point_bytes(std::int64_t n) { return 64.0 * static_cast<double>(chunks(n) + 1); }

fitness_sums fitness_from_log(std::int64_t n, const double *u, const double *z, double *eta)
{
    return set_and_sum(n, z, u, eta, [&](std::int64_t i) { eta[i] = std::exp(u[i]); });
}

fitness_sums fitness_update(std::int64_t n, const double *z, const double *X, double shape,
                            double *eta, double *u)
{
    const std::int64_t c = chunks(n);
    std::vector<compensated_sum> part(static_cast<std::size_t>(c));
    compensated_sum *pp = part.data();
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(chunk_threads(n)))
    for (std::int64_t k = 0; k < c; ++k) {
        compensated_sum se;
        for (std::int64_t i = k * kChunk; i < std::min(n, (k + 1) * kChunk); ++i) {
            // A shape above 0 keeps the quotient finite at zero exposure and positive at zero
            // events, so the logarithm below exists.
            eta[i] = (z[i] + shape) / (X[i] + shape);
            se.add(eta[i]);
        }
        pp[k] = se;
    }
    compensated_sum total;
    for (const compensated_sum &p : part) total.add(p);
    // For two nodes at 1 and 3 the total is 4 and the scale 0.5, giving 0.5 and 1.5, mean 1.
    const double scale = static_cast<double>(n) / total.value();
    return set_and_sum(n, z, u, eta, [&](std::int64_t i) {
        // Rescale before taking the logarithm, or u would not match the eta returned.
        eta[i] *= scale;
        u[i] = std::log(eta[i]);
    });
}

}  // namespace quorvelnet
