// The parametric bootstrap of the attachment function: each replicate
// redraws the classes that the events of every step selected, from the
// fitted values, keeping the observed schedule (the class sizes of every
// step and its number of events; only the targets are redrawn).  The
// events of step t pick class j with probability n_tj a_j / D_t, each
// independently, from a sum tree over the classes kept in step with the
// changes: O((changes + events) log K) a replicate.
//
// The replicates run in parallel, each from its own seed (xoshiro256** seeded
// by splitmix64), so a replicate's draws do not depend on the thread that
// makes them: the results are the same at every team size.
#ifndef QUORVELNET_REDRAW_H
#define QUORVELNET_REDRAW_H

#include <cstdint>
#include <functional>

#include "event_stats.h"

namespace quorvelnet {

// Bytes redraw_totals() allocates for K classes on `threads` threads.
double redraw_bytes(std::int64_t classes, int threads);

// out: K x replicates (column r the class totals of replicate r, from
// seeds[r]).  The step events must be whole numbers.  poll(done) runs on
// the calling thread after every piece of about `piece` changes and events
// of a round of replicates, with the share of the work done, and may
// throw; the pieces change no draw.
void redraw_totals(const event_view &ev, const double *values, const std::uint64_t *seeds,
                   int replicates, double *out,
                   const std::function<void(double)> &poll = [](double) {},
                   double piece = 1048576.0);

}  // namespace quorvelnet

#endif
