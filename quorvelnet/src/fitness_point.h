// The fitness at which the fitness model's next pass runs, and the sums of
// the objective over the nodes that go with it.
//
// The fit moves the log fitness u; a point is either given by u (eta =
// exp u: an extrapolated point) or is the minorise-maximise update from the
// last pass's exposures X,
//
//   eta_i = (z_i + s) / (X_i + s),  rescaled to mean 1,  u_i = ln eta_i,
//
// the rescaling being the scale that maximises the prior (the likelihood
// does not see a common scale).  Both return sum u, sum eta and sum z u,
// each a compensated sum by fixed chunks of nodes added in order: the same
// bits at every team size.  O(nodes), in parallel, without allocating
// beyond one compensated pair per chunk.
#ifndef QUORVELNET_FITNESS_POINT_H
#define QUORVELNET_FITNESS_POINT_H

#include <cstdint>

namespace quorvelnet {

struct fitness_sums {
    double u = 0.0;
    double eta = 0.0;
    double zu = 0.0;
};

// eta = exp(u) for the n nodes; z their events.
fitness_sums fitness_from_log(std::int64_t n, const double *u, const double *z, double *eta);

// The update from the exposures X with prior shape s > 0 (finite), into
// eta and u.
fitness_sums fitness_update(std::int64_t n, const double *z, const double *X, double shape,
                            double *eta, double *u);

// Bytes the two allocate for n nodes.
double fitness_point_bytes(std::int64_t n);

}  // namespace quorvelnet

#endif
