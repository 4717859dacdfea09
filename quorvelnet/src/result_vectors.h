// The R vectors of the engine's large results (the ingestion's columns, a
// simulated edge list), allocated outside R's vector heap.
//
// R collects garbage before its vector heap grows for a large vector, and a
// full collection takes tens of milliseconds in a session with packages
// loaded whatever the sizes: a first attachment_data() of 1e7 edges, whose
// columns grew the heap several times, spent 0.2 s of 0.7 s collecting.
// These vectors come from R's custom allocator instead (allocVector3, here
// with malloc and free), which R neither counts nor collects for; R frees
// them with their last reference as it frees any vector.  Since R no longer
// collects because of them, reserve_results() does, before a call allocates
// its results, when those held have grown by more than the larger of 64 MB
// and half the call's results since the last collection: a loop of calls
// then gives back the results it dropped, as R's own rule would.
#ifndef QUORVELNET_RESULT_VECTORS_H
#define QUORVELNET_RESULT_VECTORS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace quorvelnet {

// A vector of `n` elements of `type` (INTSXP or REALSXP), not initialised;
// R raises its error (which unwind protection turns into an exception) when
// the memory is not there.
SEXP result_vector(SEXPTYPE type, R_xlen_t n);

// Collects garbage, when due (above), before results of `bytes` bytes.
// The collector may run finalizers: call it through unwind protection.
void reserve_results(double bytes);

// The bytes of the results still allocated.
double results_held();

}  // namespace quorvelnet

#endif
