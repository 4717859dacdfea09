// One preparation per set of event statistics: the checks and anchors of
// prepare_events(), kept for the session and reused by every later call on
// the same statistics (an estimate, its logLik and profile interval, an
// attachment function), instead of a sequential read of all changes per
// call.
//
// A preparation is found again by what it was made from: the checksum of
// the changes and their step offsets (change_checksum, which every call
// computes), the numbers of steps, changes and classes.  Statistics that
// differ in any change or offset miss (but for a 2^-64 chance), so an
// object edited by hand is checked and prepared in full; one read back from
// disk unchanged hits.  A hit still checks that every change is a class
// number (a parallel read), so that no statistics can make a pass read
// outside its classes.
//
// At most kKeptPreparations are kept, the oldest going first, each its
// plan and anchors (12 bytes per anchor).  The view of a kept preparation
// is set to the caller's at each use: the kept data never point into
// vectors that may have gone.  One caller at a time (R's thread).
#ifndef QUORVELNET_PREPARED_CACHE_H
#define QUORVELNET_PREPARED_CACHE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_stats.h"

namespace quorvelnet {

// Its steps and classes are those of its view, whose counts every caller
// shares; the pointers of the view are the latest caller's.
struct kept_preparation {
    std::uint64_t checksum = 0;
    std::int64_t changes = 0;
    prepared_events prepared;
};

constexpr int kKeptPreparations = 4;

// The kept preparation of `view` with the given checksum, its view set to
// `view`, or a new one that make(p) prepares from `view` (it returns what
// is wrong, or an empty string; it may throw), kept only if it succeeds.
// Returns what is wrong (nothing is then kept or set), else an empty
// string; on a hit, whether some change is not a class number.
std::string kept_preparation_of(const event_view &view, std::uint64_t checksum,
                                const std::function<std::string(prepared_events &)> &make,
                                std::shared_ptr<kept_preparation> &out);

// Drops every kept preparation.
void forget_preparations();

}  // namespace quorvelnet

#endif
