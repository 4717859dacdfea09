// The event statistics of a growing network, as the engine stores them.
//
// With T steps and K classes, the class sizes n_tj are not stored as a
// T x K matrix but as their changes: row t of the matrix is row t - 1 plus
// the changes of step t (row -1 being all zero).  A change is a signed class
// number: +j adds one member to class j, -j removes one (classes numbered
// from 1).  The changes of step t are changes[change_start[t]] ...
// changes[change_start[t + 1] - 1].  Alongside: m_t, the events of each
// step, and per class Z_j and k_j.  This holds the matrix exactly in
// 4 bytes per change plus 16 bytes per step.
#ifndef QUORVELNET_EVENT_STATS_H
#define QUORVELNET_EVENT_STATS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "omp_directive.h"

namespace quorvelnet {

// A read-only view; nothing is owned.
struct event_view {
    std::int64_t steps = 0;                       // T
    std::int32_t classes = 0;                     // K
    const std::int32_t *changes = nullptr;        // change_start[T] entries
    const std::int64_t *change_start = nullptr;   // T + 1 offsets, from 0
    const double *step_events = nullptr;          // m_t, T entries
};

// The steps cut into contiguous blocks of about equal work (changes plus
// steps).  The cut depends on the data only, never on the number of threads,
// so every sum the engine forms over blocks, added in block order, is the
// same at any team size.
struct block_plan {
    std::vector<std::int64_t> first_step;  // blocks + 1 entries, last = T
    int blocks() const { return static_cast<int>(first_step.size()) - 1; }
};

// A view prepared for passes: its blocks and the non-zero class counts at
// the start of each block (before its first step's changes): entries
// anchor_start[b] ... anchor_start[b + 1] - 1 of anchor_class (from 0) and
// anchor_count.  Each block's running sums start from these exact integer
// counts.  The classes held at one moment have distinct in-degrees whose
// sum is at most the number of edges E, so there are at most sqrt(2 E) + 1
// of them: the anchors take at most 12 (sqrt(2 E) + 1) bytes a block.
struct prepared_events {
    event_view view;
    block_plan plan;
    std::vector<std::int64_t> anchor_start;
    std::vector<std::int32_t> anchor_class;
    std::vector<double> anchor_count;
    // The most classes with members at any one step: alpha is identifiable
    // only if some step holds two classes (of different values).  Also per
    // block, for likelihoods over runs of blocks (window_fit.h).
    std::int64_t max_held = 0;
    std::vector<std::int64_t> block_max_held;
    // The classes (from 0) without members at any step.
    std::vector<std::int32_t> never_held;
};

// Upper bound of the changes in one block.  Within a block the running sums
// are compensated sums of at most this many terms (plus the anchors); see
// event_passes.h for the bound this gives.
constexpr std::int64_t kMaxBlockChanges = std::int64_t(1) << 18;

// cuts: steps (from 0, increasing) at which a block must start, so that
// runs of whole blocks cover the steps between consecutive cuts; the other
// block starts are those of the plan without cuts.
block_plan plan_blocks(const event_view &ev, const std::vector<std::int64_t> &cuts = {});

// A 64-bit checksum of the changes and their step offsets: the sum, modulo
// 2^64, of a mix (splitmix64's finaliser) of each change with its position
// and of each step's offset with its step, so that a changed, moved or
// swapped change alters it with probability 1 - 2^-64 or so.  The sum is
// formed in parallel over fixed chunks; integer addition modulo 2^64 is
// exact in any order, so the value does not depend on the team.
std::uint64_t change_checksum(const event_view &ev);

// Bytes that prepare_events() allocates for a view (and cuts).
double prepare_bytes(const event_view &ev, const std::vector<std::int64_t> &cuts = {});

// Checks the view (offsets, class numbers in 1 ... K, no class count below
// zero at any step) and records the anchors, for the blocks of
// plan_blocks(ev, cuts): by a team where there are three threads or more,
// else in one read of the changes in order (event_prepare.h); the result is
// the same.  Returns an empty string on success, else what is wrong (of the
// first change at fault).  poll() runs between blocks and phases, on the
// calling thread, and may throw to stop the work.
std::string prepare_events(const event_view &ev, prepared_events &out,
                           const std::function<void()> &poll = [] {},
                           const std::vector<std::int64_t> &cuts = {});

// Whether every change is +-j for a class j in 1 ... K: the first position
// (from 0) that is not, or -1.  A parallel read.
std::int64_t first_bad_class(const event_view &ev);
// What prepare_events() says of a change at `position` (from 0) that is not
// a class number.
std::string bad_class_problem(std::int32_t K, std::int64_t position);

// The number of threads to use for a pass over `blocks` blocks: at most one
// per block and at most the OpenMP runtime's team size.
int pass_threads(int blocks);

// The same for a loop over `chunks` chunks of a size its caller fixes (any
// number; fixed_chunks.h has the engine's usual size).
inline int threads_for_chunks(std::int64_t chunks)
{
    return pass_threads(static_cast<int>(chunks < (1 << 30) ? chunks : (1 << 30)));
}

}  // namespace quorvelnet

#endif
