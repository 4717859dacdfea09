// The two ways prepare_events() (event_stats.h) records the anchors, once it
// has checked the offsets and cuts and set out.view and out.plan: in order,
// on the calling thread, or by a team.  Their results are the same entry
// for entry; prepare_events() takes the team where it is the faster and
// falls back on the order where the team cannot vouch for its result.
#ifndef QUORVELNET_EVENT_PREPARE_H
#define QUORVELNET_EVENT_PREPARE_H

#include <functional>
#include <string>

#include "event_stats.h"

namespace quorvelnet {

// Fewer threads than this prepare in order: the team reads the changes
// twice and replays half of them on one thread, which only a team of three
// or more makes up for.
constexpr int kLeastPrepareTeam = 3;

// One read of the changes with a running count per class.  Returns an empty
// string, or what is wrong (the first change at fault, in order).
std::string prepare_in_order(prepared_events &out, const std::function<void()> &poll);

// The same by `team` threads (at most the blocks).  Returns
// false, out's anchors then unspecified, where some change is not a class
// number, some class count goes below zero, or more classes than
// prepared_held_bound() hold members at once: prepare_in_order() then says
// what is wrong, or prepares in full.
bool prepare_in_parallel(prepared_events &out, int team, const std::function<void()> &poll);

// The most classes held at once for which prepare_in_parallel() makes room:
// sqrt(2 C) + 1 for C changes, at most the classes.  prepare_bytes() has
// always sized the anchors by it; a growing network's steps, whose classes
// held are distinct in-degrees, stay far below it (1339 of a bound of 5791
// at 1e7 edges).  Beyond it the preparation in order runs.
std::int64_t prepared_held_bound(const event_view &ev);

// Bytes that prepare_in_parallel() allocates beyond the anchors.
double prepare_in_parallel_bytes(const event_view &ev, const block_plan &plan, int team);

}  // namespace quorvelnet

#endif
