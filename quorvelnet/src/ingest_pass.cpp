// The parallel pass from an edge list to the event statistics.  Its results
// are those of the sequential pass (ingest_sequential.cpp) entry for entry,
// at every team size: every order the sequential pass makes (node numbers,
// changes, nodes' class changes) is rebuilt from positions, and every sum is
// a count of whole numbers.
//
// What is sequential in that pass is each node's history: its in-degree at
// the start of a step depends on all its earlier receipts.  The rest is a
// function of the step once each node's first appearance is known.  So:
//  1. Each node's first appearance, as the least code 2 p + end over its
//     positions p in step order (end 0 the source, 1 the target), by a
//     parallel minimum.
//  2. Per step, in parallel over steps: its events (the receiving ends that
//     appeared in an earlier step), its last edge, its self-loops and unseen
//     targets; then the nodes' numbers, in order of their codes.  The steps
//     kept, the groups (the positions whose changes come before a step
//     kept: the receipts of the previous step kept and the appearances up
//     to this one; the steps between have no events, hence no moves) and
//     the split's steps follow.
//  3. In rounds of whole groups: the ends of a round are dealt to their
//     nodes' owners (the few nodes with half a team-th of the ends or more
//     each to an owner of its own, the rest in blocks of 8 ids hashed to
//     the other threads, so that no two threads write one cache line of
//     node state); each owner walks its ends in step order, keeping its
//     nodes' in-degrees, and at the end of each step writes a record for
//     each of its nodes that moved (first receipt, class before and after,
//     and so its events) or appeared.
//     Then the groups, in parallel, replay their records in the sequential
//     pass's order (moves by first receipt, the target's before the
//     source's, then appearances, the source's first) and net the changes
//     per class in order of first touch.
//  4. The classes (the degrees that a net change touches), their totals,
//     and the nodes' columns.
//
// The byte per edge of phase 2 also spares the later phases the random
// reads of first appearances (a second of the pass at 1e8 edges).
//
// Memory beyond the result: 24 bytes per node id in the range (the first
// codes, 8, then the states), a byte per edge (what phase 2 learns), the
// owners' events by degree (16 bytes per degree up to each owner's highest,
// in blocks of 512 KB: at most 16 bytes per receipt and a block per thread;
// a lone owner's 8 bytes per step its node moved in, in blocks of 512 KB),
// and the buffers of a round: 116 bytes per position of the longest, and
// the netting tables (52 bytes per touch of each thread's longest group).
#include "ingest.h"
#include "bit_mix.h"
#include "event_stats.h"
#include "large_pages.h"
#include "omp_directive.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quorvelnet {

namespace {

constexpr std::uint32_t kNever = 0xFFFFFFFFu;
constexpr std::uint64_t kNoCode = ~std::uint64_t(0);
constexpr std::uint16_t kNoOwner = 0xFFFFu;
// The most threads the owners may be: owners are 16-bit, one value a marker.
constexpr int kMaxOwners = 0xFFFE;
// The least team for which the parallel pass beats the sequential one.
constexpr int kLeastTeam = 3;
// A round may hold up to 1/kRoundShare of the edges beyond its target.
constexpr std::int64_t kRoundShare = 64;

template <class T>
using big_vector = std::vector<T, large_page_allocator<T>>;

struct node_state {
    std::uint32_t degree, touched, start, events, fit_events, number;
};

// What phase 2 learns of a position, for the later phases to read in order
// rather than look up each end's first appearance at random.
constexpr std::uint8_t kSourceAppears = 1, kTargetAppears = 2, kSelfLoop = 4;
// The top bit of an end's slot marks its node's appearance there.
constexpr std::uint32_t kAppears = 0x80000000u;

// An end dealt to its owner: the node and its slot in the round.
struct dealt_end {
    std::uint32_t node, slot;
};

// A node's move or appearance in a step: the slot (2 (p - round start) +
// end) of its first touch in the step, its number, and its in-degree before
// and after the step (before = kNever for an appearance).
struct touch_record {
    std::uint32_t slot, number, before, after;
};

// Nodes are dealt in blocks of 8 ids: 8 states of 24 bytes are three whole
// cache lines of the (2 MB aligned) state array, so that no two owners
// write one line.
inline std::uint32_t owner_of(std::uint32_t u, std::uint32_t team)
{
    const std::uint64_t h = splitmix_finalise(u >> 3) >> 32;
    return static_cast<std::uint32_t>((h * team) >> 32);
}

// The nodes that are an owner's only node: those with at least half a
// team-th of the ends a round deals (receipts; sources appear once), as
// counted at kHeavySample evenly spaced positions, the heaviest first, at
// most half the team.  On a growing network the first node may receive a
// fifth of the edges and the next a sixteenth; in a block with the next
// hubs, as owner_of() would deal them, their owner walked two fifths of the
// ends while the rest waited.  Who walks a node changes no result, so
// neither does the sample.
constexpr std::int64_t kHeavySample = std::int64_t(1) << 16;
// How far ahead of its turn in the owners' walk an end's node state and its
// events at its degree are fetched (ends; measured at 1e8 edges).
constexpr std::int64_t kStateAhead = 32, kDegreeAhead = 8;
// How far ahead phases 1 and 2 fetch the first appearances of an edge's
// ends (edges): 8 bytes per node at random, a cache miss each (at 1e8
// edges the two phases took 0.56 s, with the fetches 0.2 s).
constexpr std::int64_t kEdgeAhead = 32;

template <class Ids, class EdgeAt>
std::vector<std::uint32_t> heavy_nodes(const Ids &ids, const EdgeAt &edge_at,
                                       const std::uint8_t *flag, std::int64_t total,
                                       bool undirected, int team)
{
    const std::int64_t S = std::min(total, kHeavySample);
    std::vector<std::uint32_t> end;
    end.reserve(2 * static_cast<std::size_t>(S));
    for (std::int64_t i = 0; i < S; ++i) {
        const std::int64_t p = total / S * i + total % S * i / S;
        if (flag[p] & kSelfLoop) continue;
        const std::int64_t e = edge_at(p);
        end.push_back(ids.target(e));
        if (undirected) end.push_back(ids.source(e));
    }
    std::sort(end.begin(), end.end());
    std::vector<std::pair<std::size_t, std::uint32_t>> heavy;  // (ends, node)
    for (std::size_t a = 0; a < end.size();) {
        std::size_t b = a;
        while (b < end.size() && end[b] == end[a]) ++b;
        if ((b - a) * 2 * static_cast<std::size_t>(team) >= end.size()) heavy.emplace_back(b - a, end[a]);
        a = b;
    }
    std::sort(heavy.begin(), heavy.end(), [](const auto &x, const auto &y) {
        return x.first != y.first ? x.first > y.first : x.second < y.second;
    });
    heavy.resize(std::min(heavy.size(), static_cast<std::size_t>(team / 2)));
    std::vector<std::uint32_t> out;
    for (const auto &h : heavy) out.push_back(h.second);
    return out;
}

inline void lower_to(std::uint64_t &x, std::uint64_t v)
{
    std::uint64_t seen = __atomic_load_n(&x, __ATOMIC_RELAXED);
    while (v < seen &&
           !__atomic_compare_exchange_n(&x, &seen, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

// A shared owner's events by start-of-step degree, and the split's, in
// blocks that never move: a table grows by a block at a time, allocated
// between parallel regions and zeroed by its owner (a doubling vector
// would copy and first-touch it on one thread, a second at 1e8 edges).
struct degree_events {
    static constexpr std::size_t kBlock = std::size_t(1) << 15;  // degrees per block
    std::vector<std::unique_ptr<std::uint64_t[]>> block;
    std::size_t zeroed = 0;  // blocks zeroed
    // Room for degrees below `degrees` (not yet zeroed).
    void cover(std::size_t degrees)
    {
        while (block.size() * kBlock < degrees)
            block.emplace_back(new std::uint64_t[2 * kBlock]);
    }
    void zero_new()
    {
        for (; zeroed < block.size(); ++zeroed) std::fill(block[zeroed].get(), block[zeroed].get() + 2 * kBlock, 0);
    }
    std::size_t covered() const { return zeroed * kBlock; }
    std::uint64_t *at(std::uint32_t d) const { return block[d / kBlock].get() + 2 * (d % kBlock); }
};

// A lone owner's events by start-of-step degree, an entry per step in
// which its node moved: its degree only grows, so the entries come in
// ascending degree, each degree once.  (A table by degree would span every
// degree up to the hub's, and its first touch took most of the hub's walk:
// 0.48 of 0.81 s at 1e8 edges.)  In blocks that never move, allocated
// between parallel regions and first written by the owner.
struct move_list {
    static constexpr std::size_t kBlock = std::size_t(1) << 16;  // entries per block
    struct entry {
        std::uint32_t degree, events;
    };
    std::vector<std::unique_ptr<entry[]>> block;
    std::size_t size = 0, split = 0;  // the entries, and those of the split's steps
    // Room for n more entries.
    void cover(std::size_t n)
    {
        while (block.size() * kBlock < size + n) block.emplace_back(new entry[kBlock]);
    }
    entry &at(std::size_t i) const { return block[i / kBlock][i % kBlock]; }
};

// The net change per in-degree of one group, in order of first touch: an
// open-addressed table of the degrees touched, at most half full.
struct netting {
    std::vector<std::uint32_t> key, where, degree;
    std::vector<std::int64_t> net;
    std::vector<std::size_t> used;
    std::size_t mask = 0, n = 0;
    // The team's tables are neighbours in one vector, and n changes at every
    // new degree: without a cache line between them, each thread's writes
    // to n evict the line its neighbour reads its own table's addresses
    // from (the replay took twice as long).
    char gap[64];

    static std::size_t capacity_for(std::size_t touches)
    {
        std::size_t cap = 16;
        while (cap < 2 * touches) cap *= 2;
        return cap;
    }
    // The bytes of a table for `touches` touches.
    static double bytes_for(std::size_t touches)
    {
        return 8.0 * static_cast<double>(capacity_for(touches)) + 20.0 * static_cast<double>(touches);
    }
    // Room for groups of up to `touches` touches.
    void size_for(std::size_t touches)
    {
        const std::size_t cap = capacity_for(touches);
        if (cap != key.size()) {
            key.assign(cap, kNever);
            where.resize(cap);
        }
        mask = cap - 1;
        if (degree.size() < touches) {
            degree.resize(touches);
            net.resize(touches);
            used.resize(touches);
        }
    }
    void touch(std::uint32_t d, std::int64_t by)
    {
        std::size_t h = static_cast<std::size_t>(splitmix_finalise(d)) & mask;
        while (key[h] != kNever && key[h] != d) h = (h + 1) & mask;
        if (key[h] == kNever) {
            key[h] = d;
            where[h] = static_cast<std::uint32_t>(n);
            degree[n] = d;
            net[n] = 0;
            used[n++] = h;
        }
        net[where[h]] += by;
    }
    // Writes each unit of each net change as one entry, code = degree + 1,
    // and empties the table; returns the entries written.
    std::int64_t emit(std::int32_t *to)
    {
        std::int64_t w = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::int32_t code = static_cast<std::int32_t>(degree[j]) + 1;
            for (std::int64_t k = 0; k < net[j]; ++k) to[w++] = code;
            for (std::int64_t k = 0; k < -net[j]; ++k) to[w++] = -code;
            key[used[j]] = kNever;
        }
        n = 0;
        return w;
    }
};

// Sizes v (reserved, sized without zeroing) to at least n elements; when it
// grows, it grows by a span of kTouchSpan bytes per thread where its
// capacity allows, and the team touches the new pages, each thread its own
// span.  A round's changes are about a megabyte: copied in by the team, the
// page faults of fifteen threads queued on the lock of one page table
// (nearly all of the copy's time).  The result then holds at most a span per
// thread beyond its length until the pass trims it.
constexpr std::size_t kTouchSpan = std::size_t(1) << 21;
constexpr std::size_t kPageBytes = 4096;

template <class T>
void grow_touched(uninitialised_vector<T> &v, std::size_t n, int team)
{
    if (n <= v.size()) return;
    const std::size_t span = kTouchSpan / sizeof(T), from = v.size();
    // At least n, so that a vector short of room reallocates as resize()
    // would (its reserve is the pass's bound, so that does not happen).
    const std::size_t to = std::max(n, std::min(v.capacity(), from + span * static_cast<std::size_t>(team)));
    v.resize(to);  // nothing written
    T *p = v.data();
    const std::int64_t spans = static_cast<std::int64_t>((to - from + span - 1) / span);
    QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static))
    for (std::int64_t k = 0; k < spans; ++k) {
        const std::size_t a = from + static_cast<std::size_t>(k) * span, b = std::min(to, a + span);
        for (std::size_t i = a; i < b; i += kPageBytes / sizeof(T)) p[i] = T();
    }
}

// The longest round the parallel pass takes on: its target length plus
// the larger of that and a share of the edges.
std::int64_t round_positions(std::int64_t edges, const ingest_grain &grain)
{
    return grain.round + std::max<std::int64_t>(grain.round, edges / kRoundShare);
}

// The parallel pass over one edge list, phase by phase (the phases of the
// file's head, in order; each frees what no later phase reads).  `team`
// threads, each also an owner.
template <class Ids>
class parallel_pass {
public:
    parallel_pass(const Ids &ids, const std::vector<std::int64_t> &order,
                  const std::vector<std::int64_t> &bounds, const std::function<void()> &poll,
                  ingest_result &out, bool undirected, int team, const ingest_grain &grain,
                  const std::function<void(double)> &reserve)
        : ids_(ids), order_(order), bounds_(bounds), poll_(poll), out_(out), reserve_(reserve),
          undirected_(undirected), team_(team), Pz_(static_cast<std::size_t>(team)),
          grain_(grain), T_(static_cast<std::int64_t>(bounds.size()) - 1), total_(bounds.back()),
          piece_target_(std::max<std::int64_t>(grain.round, 1)), piece_(piece_target_ * team)
    {
    }

    // False, with `out` left to be reset, when a round would be longer than
    // round_positions() (a step, or a run of steps without events, with
    // more than its share of the edges).
    bool run()
    {
        check_step_count(T_);
        find_first_appearances();
        scan_steps();
        number_nodes();
        keep_steps();
        if (!plan_rounds()) return false;
        walk_rounds();
        write_node_columns();
        number_classes();
        return true;
    }

private:
    std::int64_t edge_at(std::int64_t p) const
    {
        return order_.empty() ? p : order_[static_cast<std::size_t>(p)];
    }
    std::int64_t step_at(std::int64_t p) const
    {
        return static_cast<std::int64_t>(std::lower_bound(bounds_.begin(), bounds_.end(), p) - bounds_.begin());
    }
    // Owner k < H_ walks heavy_[k] alone; owner_of() deals the other nodes
    // among the rest.
    std::uint16_t owner_for(std::uint32_t u) const
    {
        for (std::uint32_t k = 0; k < H_; ++k)
            if (u == heavy_[k]) return static_cast<std::uint16_t>(k);
        return static_cast<std::uint16_t>(H_ + owner_of(u, static_cast<std::uint32_t>(team_) - H_));
    }

    // 1. First appearances: first_[u] is the least 2 p + end of node u.
    void find_first_appearances()
    {
        const std::size_t N = ids_.nodes;
        first_ = big_vector<std::uint64_t>(N);
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
        for (std::int64_t u = 0; u < static_cast<std::int64_t>(N); ++u) first_[u] = kNoCode;
        poll_();
        for (std::int64_t a = 0; a < total_; a += piece_) {
            const std::int64_t b = std::min(total_, a + piece_);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
            for (std::int64_t p = a; p < b; ++p) {
                if (p + kEdgeAhead < b) {
                    const std::int64_t ahead = edge_at(p + kEdgeAhead);
                    __builtin_prefetch(&first_[ids_.source(ahead)], 1);
                    __builtin_prefetch(&first_[ids_.target(ahead)], 1);
                }
                const std::int64_t e = edge_at(p);
                const std::uint32_t f = ids_.source(e), g = ids_.target(e);
                if (f == g) continue;
                lower_to(first_[f], 2 * static_cast<std::uint64_t>(p));
                lower_to(first_[g], 2 * static_cast<std::uint64_t>(p) + 1);
            }
            poll_();
        }
    }

    // 2. Per step, in pieces of steps, each piece's steps split among the
    // team by their positions: the steps' events and last edges, the
    // self-loops and unseen targets, and each position's flag.  appear_
    // ends as each share's first node number.
    void scan_steps()
    {
        for (std::int64_t sa = 0; sa < T_;) {
            const std::int64_t sb = std::max(sa + 1, std::min(T_, step_at(bounds_[sa] + piece_)));
            for (int i = 0; i < team_; ++i)
                cuts_.push_back(std::max(sa, std::min(sb, step_at(bounds_[sa] + (bounds_[sb] - bounds_[sa]) * i / team_))));
            cuts_.push_back(sb);
            sa = sb;
        }
        pieces_ = cuts_.size() / (Pz_ + 1);
        flag_ = uninitialised_vector<std::uint8_t>(static_cast<std::size_t>(total_));
        out_.step_events.resize(static_cast<std::size_t>(T_));  // each written below
        out_.step_edge.resize(static_cast<std::size_t>(T_));
        std::vector<std::int64_t> loops(Pz_), unseen(Pz_);
        appear_.assign(pieces_ * Pz_, 0);
        const bool undirected = undirected_;
        for (std::size_t j = 0; j < pieces_; ++j) {
            const std::int64_t *cut = cuts_.data() + j * (Pz_ + 1);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
            for (int i = 0; i < team_; ++i) {
                std::int64_t self = 0, alone = 0, seen = 0;
                const std::int64_t share_end = bounds_[cut[i + 1]];
                for (std::int64_t s = cut[i]; s < cut[i + 1]; ++s) {
                    const std::uint64_t before = 2 * static_cast<std::uint64_t>(bounds_[s]);
                    std::int64_t events = 0, example = -1;
                    for (std::int64_t p = bounds_[s]; p < bounds_[s + 1]; ++p) {
                        if (p + kEdgeAhead < share_end) {
                            const std::int64_t ahead = edge_at(p + kEdgeAhead);
                            __builtin_prefetch(&first_[ids_.source(ahead)]);
                            __builtin_prefetch(&first_[ids_.target(ahead)]);
                        }
                        const std::int64_t e = edge_at(p);
                        const std::uint32_t f = ids_.source(e), g = ids_.target(e);
                        if (f == g) {
                            ++self;
                            flag_[p] = kSelfLoop;
                            continue;
                        }
                        const std::uint64_t cf = first_[f], cg = first_[g];
                        const bool to_old = cg < before, from_old = undirected && cf < before;
                        events += to_old + from_old;
                        alone += !to_old && !from_old;
                        const bool fa = cf == 2 * static_cast<std::uint64_t>(p);
                        const bool ga = cg == 2 * static_cast<std::uint64_t>(p) + 1;
                        seen += fa + ga;
                        flag_[p] = static_cast<std::uint8_t>((fa ? kSourceAppears : 0) | (ga ? kTargetAppears : 0));
                        example = e;
                    }
                    out_.step_events[s] = static_cast<double>(events);
                    out_.step_edge[s] = example;
                }
                loops[i] += self;
                unseen[i] += alone;
                appear_[j * Pz_ + i] = seen;
            }
            poll_();
        }
        for (std::size_t i = 0; i < Pz_; ++i) {
            out_.self_loops += loops[i];
            out_.unseen_targets += unseen[i];
        }
        nodes_ = 0;
        for (std::int64_t &a : appear_) {
            const std::int64_t c = a;
            a = nodes_;
            nodes_ += c;
        }
        big_vector<std::uint64_t>().swap(first_);
    }

    // The nodes' numbers, in order of first appearance, and their states.
    void number_nodes()
    {
        const std::size_t N = ids_.nodes;
        out_.node_first.resize(static_cast<std::size_t>(nodes_));
        state_ = big_vector<node_state>(N);
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
        for (std::int64_t u = 0; u < static_cast<std::int64_t>(N); ++u)
            state_[u] = node_state{0, kNever, 0, 0, 0, kNever};
        poll_();
        for (std::size_t j = 0; j < pieces_; ++j) {
            const std::int64_t *cut = cuts_.data() + j * (Pz_ + 1);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
            for (int i = 0; i < team_; ++i) {
                std::int64_t n = appear_[j * Pz_ + i];
                for (std::int64_t p = bounds_[cut[i]]; p < bounds_[cut[i + 1]]; ++p) {
                    if (!(flag_[p] & (kSourceAppears | kTargetAppears))) continue;
                    const std::int64_t e = edge_at(p);
                    if (flag_[p] & kSourceAppears) {
                        state_[ids_.source(e)].number = static_cast<std::uint32_t>(n);
                        out_.node_first[static_cast<std::size_t>(n++)] = -(e + 1);
                    }
                    if (flag_[p] & kTargetAppears) {
                        state_[ids_.target(e)].number = static_cast<std::uint32_t>(n);
                        out_.node_first[static_cast<std::size_t>(n++)] = e + 1;
                    }
                }
            }
            poll_();
        }
        std::vector<std::int64_t>().swap(cuts_);
        std::vector<std::int64_t>().swap(appear_);
    }

    // The steps kept, their groups' first positions (group k is
    // [group_[k], group_[k + 1]); positions from group_[K] on, the last
    // step kept's and after, make changes that never meet an event) and
    // the split's steps, those before fit_step_.
    void keep_steps()
    {
        group_.assign(1, 0);
        group_.reserve(static_cast<std::size_t>(T_) + 1);
        std::vector<std::int64_t> kept;
        kept.reserve(static_cast<std::size_t>(T_));
        for (std::int64_t s = 0; s < T_; ++s) {
            if (out_.step_events[s] == 0) continue;
            out_.step_events[kept.size()] = out_.step_events[s];
            out_.step_edge[kept.size()] = out_.step_edge[s];
            kept.push_back(s);
            group_.push_back(bounds_[s]);
        }
        K_ = static_cast<std::int64_t>(kept.size());
        out_.step_events.resize(kept.size());
        out_.step_edge.resize(kept.size());
        out_.fit_steps = fit_step_count(out_.step_events);
        fit_step_ = out_.fit_steps < K_ ? kept[out_.fit_steps] : T_;
    }

    // Rounds: whole groups of about piece_target_ positions, then whole
    // steps.  A round much longer (a group or step of more than its share
    // of the edges) would make the round's buffers outgrow that share: the
    // caller then takes the sequential pass.
    bool plan_rounds()
    {
        round_.assign(1, 0);
        while (round_.back() < total_) {
            const std::int64_t target = round_.back() + piece_target_;
            if (target < group_.back())
                round_.push_back(*std::lower_bound(group_.begin(), group_.end(), target));
            else
                round_.push_back(bounds_[static_cast<std::size_t>(std::min(T_, step_at(target)))]);
        }
        const std::int64_t most = round_positions(total_, grain_);
        for (std::size_t r = 1; r < round_.size(); ++r)
            if (round_[r] - round_[r - 1] > std::min<std::int64_t>(most, kAppears / 2 - 1)) return false;
        return true;
    }

    // 3. The rounds.
    void walk_rounds()
    {
        heavy_ = heavy_nodes(ids_, [this](std::int64_t p) { return edge_at(p); }, flag_.data(), total_,
                             undirected_, team_);
        H_ = static_cast<std::uint32_t>(heavy_.size());
        std::int64_t longest = 1;
        for (std::size_t r = 1; r < round_.size(); ++r) longest = std::max(longest, round_[r] - round_[r - 1]);
        const std::size_t slots = 2 * static_cast<std::size_t>(longest);
        // Per slot: its owner (2 bytes), dealt end (8), record (16), step list
        // entry (8), index (8), changes (8) and class changes (8).
        reserve_(58.0 * static_cast<double>(slots));
        owner_.resize(slots);
        dealt_.resize(slots);
        record_.resize(slots);
        in_step_.resize(slots);
        at_.assign(slots, nullptr);
        changed_.resize(2 * slots);
        entry_node_.resize(slots);
        entry_class_.resize(slots);
        nets_.resize(Pz_);
        count_.resize(Pz_ * row());
        dealt_start_.resize(Pz_ + 1);
        records_.resize(Pz_);
        range_.resize(Pz_ * Pz_ * 2);
        thread_records_.resize(Pz_ + 1);
        written_.resize(Pz_);
        entered_.resize(Pz_);
        group_cut_.resize(Pz_ + 1);
        copy_at_.resize(2 * Pz_);
        group_touches_.resize(Pz_);
        owner_events_.resize(Pz_);
        moves_.resize(H_);
        top_.assign(Pz_, 0);
        too_high_.assign(Pz_, 0);

        // Reserved at their bounds (ingest_bytes counts them), so that they
        // never grow by copying.  A node's arrival and each receipt of an
        // edge add at most two changes and one class change.
        const std::int64_t receipts = (undirected_ ? 2 : 1) * total_;
        out_.changes.reserve(static_cast<std::size_t>(2 * receipts + nodes_));
        out_.node_changes.reserve(static_cast<std::size_t>(receipts + nodes_));
        out_.node_classes.reserve(static_cast<std::size_t>(receipts + nodes_));
        // Group k's offsets, entry k + 1, are written by the thread that nets it.
        out_.change_start.resize(static_cast<std::size_t>(K_) + 1);
        out_.node_change_start.resize(static_cast<std::size_t>(K_) + 1);
        out_.change_start[0] = 0;
        out_.node_change_start[0] = 0;
        std::size_t next_group = 0;  // the first group not yet written
        for (std::size_t r = 0; r + 1 < round_.size(); ++r) {
            const std::int64_t lo = round_[r], hi = round_[r + 1];
            deal(lo, hi);
            walk(lo);
            // The groups of the round.
            const std::size_t g0 = next_group;
            std::size_t g1 = g0;
            while (g1 + 1 < group_.size() && group_[g1 + 1] <= hi) ++g1;
            next_group = g1;
            if (g1 > g0) {
                net(lo, g0, g1);
                append(g0);
            }
            poll_();
        }
        out_.changes.resize(static_cast<std::size_t>(changes_end_));
        out_.node_changes.resize(static_cast<std::size_t>(entries_end_));
        out_.node_classes.resize(static_cast<std::size_t>(entries_end_));
        decltype(flag_)().swap(flag_);
        std::vector<std::uint16_t>().swap(owner_);
        std::vector<dealt_end>().swap(dealt_);
        std::vector<touch_record>().swap(record_);
        std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(in_step_);
        std::vector<const touch_record *>().swap(at_);
        std::vector<std::int32_t>().swap(changed_);
        std::vector<std::int32_t>().swap(entry_node_);
        std::vector<std::int32_t>().swap(entry_class_);
        std::vector<netting>().swap(nets_);
        std::vector<std::int64_t>().swap(group_);
    }

    // Each thread's counts per owner in a row of its own cache lines.
    std::size_t row() const { return (Pz_ + 7) / 8 * 8 + 8; }

    // Deals the ends of positions lo ... hi - 1: the target always (a
    // receipt, or an appearance), the source when it receives (undirected)
    // or appears.  Owner q's ends are then dealt_[dealt_start_[q] ...], in
    // position order.
    void deal(std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t n = hi - lo;
        const std::size_t row = this->row();
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            std::int64_t *c = count_.data() + static_cast<std::size_t>(i) * row;
            std::fill(c, c + Pz_, 0);
            for (std::int64_t p = lo + n * i / team_; p < lo + n * (i + 1) / team_; ++p) {
                std::uint16_t *o = owner_.data() + 2 * (p - lo);
                o[0] = o[1] = kNoOwner;
                if (flag_[p] & kSelfLoop) continue;
                const std::int64_t e = edge_at(p);
                const std::uint32_t f = ids_.source(e), g = ids_.target(e);
                if (undirected_ || (flag_[p] & kSourceAppears)) {
                    o[0] = owner_for(f);
                    ++c[o[0]];
                }
                o[1] = owner_for(g);
                ++c[o[1]];
            }
        }
        std::int64_t at_end = 0;
        for (std::size_t q = 0; q < Pz_; ++q) {
            dealt_start_[q] = at_end;
            for (std::size_t i = 0; i < Pz_; ++i) {
                const std::int64_t c = count_[i * row + q];
                count_[i * row + q] = at_end;
                at_end += c;
            }
        }
        dealt_start_[Pz_] = at_end;
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            std::int64_t *c = count_.data() + static_cast<std::size_t>(i) * row;
            for (std::int64_t p = lo + n * i / team_; p < lo + n * (i + 1) / team_; ++p) {
                const std::uint16_t *o = owner_.data() + 2 * (p - lo);
                if (o[0] == kNoOwner && o[1] == kNoOwner) continue;
                const std::int64_t e = edge_at(p);
                const std::uint32_t sl = static_cast<std::uint32_t>(2 * (p - lo));
                if (o[0] != kNoOwner)
                    dealt_[c[o[0]]++] = dealt_end{ids_.source(e), sl | (flag_[p] & kSourceAppears ? kAppears : 0)};
                if (o[1] != kNoOwner)
                    dealt_[c[o[1]]++] = dealt_end{ids_.target(e), (sl + 1) | (flag_[p] & kTargetAppears ? kAppears : 0)};
            }
        }
    }

    // The owners' walk of the round from lo: each owner its ends in step
    // order, keeping its nodes' in-degrees and events by start-of-step
    // degree, and at the end of each step a record for each of its nodes
    // that moved or appeared (records_[q] of them from record_[dealt_start_[q]]).
    void walk(std::int64_t lo)
    {
        // A lone owner's entries in this round are at most its ends.  Any
        // other owner's start-of-step degrees in this round are at most its
        // highest so far plus its ends of the round; the tables hold a
        // block beyond each owner's highest degree at most, and the sum of
        // those is at most the receipts.
        for (std::size_t q = 0; q < Pz_; ++q) {
            const std::size_t ends = static_cast<std::size_t>(dealt_start_[q + 1] - dealt_start_[q]);
            if (q < H_)
                moves_[q].cover(ends);
            else
                owner_events_[q].cover(static_cast<std::size_t>(top_[q]) + 1 + ends);
        }
        const bool undirected = undirected_;
        const std::int64_t fit_step = fit_step_;
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int q = 0; q < team_; ++q) {
            const std::int64_t d0 = dealt_start_[q], d1 = dealt_start_[q + 1];
            touch_record *rec = record_.data() + d0;
            std::pair<std::uint32_t, std::uint32_t> *list = in_step_.data() + d0;
            // The owner's events by degree: totals and the split's, interleaved.
            degree_events &tot = owner_events_[static_cast<std::size_t>(q)];
            tot.zero_new();
            std::int64_t nrec = 0, nlist = 0;
            std::uint32_t high = top_[q];
            bool over = false;
            std::int64_t s = step_at(lo);  // lo starts a step
            const bool alone = static_cast<std::uint32_t>(q) < H_;
            node_state mine = alone ? state_[heavy_[static_cast<std::size_t>(q)]] : node_state{};
            const auto state_of = [&](std::uint32_t u) -> node_state & { return alone ? mine : state_[u]; };
            // A lone owner's list, counted in locals: the lists are
            // neighbours in one vector, as the netting tables are.
            const move_list *moves = alone ? &moves_[static_cast<std::size_t>(q)] : nullptr;
            std::size_t listed = alone ? moves->size : 0, listed_split = alone ? moves->split : 0;
            // A node first touched in the step at its appearance appeared in
            // it; any other moved (it received, and existed before).
            const auto flush = [&](std::int64_t t) {
                const bool split = t < fit_step;
                for (std::int64_t j = 0; j < nlist; ++j) {
                    node_state &h = state_of(list[j].first);
                    const std::uint32_t sl = list[j].second & ~kAppears;
                    if (list[j].second & kAppears) {
                        rec[nrec++] = touch_record{sl, h.number, kNever, h.degree};
                        continue;
                    }
                    rec[nrec++] = touch_record{sl, h.number, h.start, h.degree};
                    const std::uint32_t c = h.degree - h.start;
                    h.events += c;
                    if (split) h.fit_events += c;
                    if (alone) {
                        moves->at(listed++) = move_list::entry{h.start, c};
                        if (split) listed_split = listed;
                        continue;
                    }
                    std::uint64_t *at_degree = tot.at(h.start);
                    at_degree[0] += c;
                    if (split) at_degree[1] += c;
                }
                nlist = 0;
            };
            for (std::int64_t j = d0; j < d1; ++j) {
                // A node's state, and its events at its degree, are a cache
                // miss each: fetched ahead (the degree read early may be
                // lower than the node's at its turn, still in the table).
                if (!alone && j + kStateAhead < d1) __builtin_prefetch(&state_[dealt_[j + kStateAhead].node], 1);
                if (!alone && j + kDegreeAhead < d1)
                    __builtin_prefetch(tot.at(state_[dealt_[j + kDegreeAhead].node].degree), 1);
                const std::uint32_t u = dealt_[j].node, sl = dealt_[j].slot;
                const std::int64_t p = lo + (sl & ~kAppears) / 2;
                if (p >= bounds_[s + 1]) {
                    flush(s);
                    while (p >= bounds_[s + 1]) ++s;
                }
                node_state &h = state_of(u);
                if (h.touched != static_cast<std::uint32_t>(s)) {
                    h.touched = static_cast<std::uint32_t>(s);
                    h.start = h.degree;
                    list[nlist++] = {u, sl};
                }
                if ((sl & 1) || undirected) {  // (the top bit leaves the end's bit)
                    if (h.degree >= kMaxInDegree)
                        over = true;
                    else
                        high = std::max(high, ++h.degree);
                }
            }
            if (d1 > d0) flush(s);
            if (alone) {
                state_[heavy_[static_cast<std::size_t>(q)]] = mine;
                moves_[static_cast<std::size_t>(q)].size = listed;
                moves_[static_cast<std::size_t>(q)].split = listed_split;
            }
            records_[q] = nrec;
            top_[q] = high;
            too_high_[q] = over;
        }
        for (std::size_t q = 0; q < Pz_; ++q) {
            if (too_high_[q]) raised_in_degree(kMaxInDegree, 1);  // throws
            highest_ = std::max(highest_, top_[q]);
        }
    }

    // Groups g0 ... g1 - 1 of the round from lo, split among the team by
    // position, replay their records in the sequential pass's order (moves
    // by first receipt, the target's before the source's, then
    // appearances, the source's first) and net the changes per class in
    // order of first touch, into each thread's share of the buffers.
    void net(std::int64_t lo, std::size_t g0, std::size_t g1)
    {
        group_changes_.assign(g1 - g0, 0);
        group_entries_.assign(g1 - g0, 0);
        for (std::size_t i = 0; i <= Pz_; ++i) {
            const std::int64_t p = group_[g0] + (group_[g1] - group_[g0]) * static_cast<std::int64_t>(i) / team_;
            group_cut_[i] = static_cast<std::int64_t>(
                std::lower_bound(group_.begin() + static_cast<std::ptrdiff_t>(g0),
                                 group_.begin() + static_cast<std::ptrdiff_t>(g1), p) - group_.begin());
        }
        group_cut_[Pz_] = static_cast<std::int64_t>(g1);
        // Thread i's records from owner q: range_[2 (i P + q)] ... + 1.
        thread_records_[0] = 0;
        for (std::size_t i = 0; i < Pz_; ++i) {
            const std::uint32_t s0 = static_cast<std::uint32_t>(2 * (group_[group_cut_[i]] - lo));
            const std::uint32_t s1 = static_cast<std::uint32_t>(2 * (group_[group_cut_[i + 1]] - lo));
            std::int64_t mine = 0;
            for (std::size_t q = 0; q < Pz_; ++q) {
                const touch_record *b = record_.data() + dealt_start_[q], *e = b + records_[q];
                const auto by_slot = [](const touch_record &x, std::uint32_t v) { return x.slot < v; };
                const std::int64_t r0 = std::lower_bound(b, e, s0, by_slot) - record_.data();
                const std::int64_t r1 = std::lower_bound(b, e, s1, by_slot) - record_.data();
                range_[2 * (i * Pz_ + q)] = r0;
                range_[2 * (i * Pz_ + q) + 1] = r1;
                mine += r1 - r0;
            }
            thread_records_[i + 1] = thread_records_[i] + mine;
            // A group touches at most two degrees per record, two records
            // per position; the table is sized for the longest group, so
            // that it stays in the nearest cache for the usual short ones.
            std::int64_t longest_group = 0;
            for (std::int64_t k = group_cut_[i]; k < group_cut_[i + 1]; ++k)
                longest_group = std::max(longest_group, group_[k + 1] - group_[k]);
            group_touches_[i] = static_cast<std::size_t>(std::min(2 * mine, 4 * longest_group));
        }
        double want = 0;
        for (std::size_t i = 0; i < Pz_; ++i) want += netting::bytes_for(group_touches_[i]);
        if (want > netting_bytes_) {
            reserve_(want - netting_bytes_);
            netting_bytes_ = want;
        }
        for (std::size_t i = 0; i < Pz_; ++i) nets_[i].size_for(group_touches_[i]);
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            const std::size_t iz = static_cast<std::size_t>(i);
            for (std::size_t q = 0; q < Pz_; ++q)
                for (std::int64_t j = range_[2 * (iz * Pz_ + q)]; j < range_[2 * (iz * Pz_ + q) + 1]; ++j)
                    at_[record_[j].slot] = &record_[j];
            netting &net = nets_[iz];
            std::int32_t *ch = changed_.data() + 2 * thread_records_[iz];
            std::int32_t *en = entry_node_.data() + thread_records_[iz];
            std::int32_t *ec = entry_class_.data() + thread_records_[iz];
            std::int64_t w = 0, m = 0;
            for (std::int64_t k = group_cut_[iz]; k < group_cut_[iz + 1]; ++k) {
                const std::size_t s0 = static_cast<std::size_t>(2 * (group_[k] - lo));
                const std::size_t s1 = static_cast<std::size_t>(2 * (group_[k + 1] - lo));
                const std::int64_t m0 = m;
                const auto enter = [&](const touch_record &x) {
                    en[m] = static_cast<std::int32_t>(x.number) + 1;
                    ec[m++] = static_cast<std::int32_t>(x.after);
                };
                for (std::size_t sl = s0; sl < s1; sl += 2)
                    for (std::size_t end : {sl + 1, sl}) {
                        const touch_record *x = at_[end];
                        if (x == nullptr || x->before == kNever) continue;
                        net.touch(x->before, -1);
                        net.touch(x->after, +1);
                        enter(*x);
                    }
                for (std::size_t sl = s0; sl < s1; ++sl) {
                    const touch_record *x = at_[sl];
                    if (x == nullptr || x->before != kNever) continue;
                    net.touch(x->after, +1);
                    enter(*x);
                }
                for (std::size_t sl = s0; sl < s1; ++sl) at_[sl] = nullptr;
                const std::int64_t wrote = net.emit(ch + w);
                w += wrote;
                group_changes_[static_cast<std::size_t>(k) - g0] = wrote;
                group_entries_[static_cast<std::size_t>(k) - g0] = m - m0;
            }
            written_[iz] = w;
            entered_[iz] = m;
        }
    }

    // The threads' output of the groups from g0, in thread order (the
    // groups' order), copied by the team after the result's end (the
    // result is sized without zeroing), and the groups' offsets.
    void append(std::size_t g0)
    {
        // copy_at_[2 i], copy_at_[2 i + 1]: where thread i's changes and
        // class changes go.
        std::int64_t c_end = changes_end_, m_end = entries_end_;
        for (std::size_t i = 0; i < Pz_; ++i) {
            copy_at_[2 * i] = c_end;
            copy_at_[2 * i + 1] = m_end;
            c_end += written_[i];
            m_end += entered_[i];
        }
        grow_touched(out_.changes, static_cast<std::size_t>(c_end), team_);
        grow_touched(out_.node_changes, static_cast<std::size_t>(m_end), team_);
        grow_touched(out_.node_classes, static_cast<std::size_t>(m_end), team_);
        changes_end_ = c_end;
        entries_end_ = m_end;
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            const std::size_t iz = static_cast<std::size_t>(i);
            const std::int32_t *ch = changed_.data() + 2 * thread_records_[iz];
            const std::int32_t *en = entry_node_.data() + thread_records_[iz];
            const std::int32_t *ec = entry_class_.data() + thread_records_[iz];
            std::copy(ch, ch + written_[iz], out_.changes.begin() + copy_at_[2 * iz]);
            std::copy(en, en + entered_[iz], out_.node_changes.begin() + copy_at_[2 * iz + 1]);
            std::copy(ec, ec + entered_[iz], out_.node_classes.begin() + copy_at_[2 * iz + 1]);
            std::int64_t c = copy_at_[2 * iz], m = copy_at_[2 * iz + 1];
            for (std::int64_t k = group_cut_[iz]; k < group_cut_[iz + 1]; ++k) {
                c += group_changes_[static_cast<std::size_t>(k) - g0];
                m += group_entries_[static_cast<std::size_t>(k) - g0];
                out_.change_start[static_cast<std::size_t>(k) + 1] = c;
                out_.node_change_start[static_cast<std::size_t>(k) + 1] = m;
            }
        }
    }

    // 4. The nodes' columns, from their states.
    void write_node_columns()
    {
        const std::size_t N = ids_.nodes;
        out_.node_in_degree.resize(static_cast<std::size_t>(nodes_));
        out_.node_events.resize(static_cast<std::size_t>(nodes_));
        out_.node_fit_events.resize(static_cast<std::size_t>(nodes_));
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
        for (std::int64_t u = 0; u < static_cast<std::int64_t>(N); ++u) {
            if (state_[u].number == kNever) continue;
            const std::size_t k = state_[u].number;
            out_.node_in_degree[k] = static_cast<std::int32_t>(state_[u].degree);
            out_.node_events[k] = static_cast<std::int32_t>(state_[u].events);
            out_.node_fit_events[k] = static_cast<std::int32_t>(state_[u].fit_events);
        }
        big_vector<node_state>().swap(state_);
        poll_();
    }

    // The classes: the degrees that a kept step's net changes touch (a
    // class with members at some kept step has a non-zero net change at one
    // of them, and conversely), in ascending order; their totals; and the
    // changes and the nodes' class changes in class numbers.
    void number_classes()
    {
        // Marked by the team with relaxed stores, each a store of the same
        // value, read first so that the common degrees' lines stay shared.
        const std::int64_t C = static_cast<std::int64_t>(out_.changes.size());
        const std::int64_t D = static_cast<std::int64_t>(highest_) + 1;
        uninitialised_vector<std::int32_t> class_of(static_cast<std::size_t>(D));
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
        for (std::int64_t d = 0; d < D; ++d) class_of[d] = 0;
        for (std::int64_t a = 0; a < C; a += piece_) {
            const std::int64_t b = std::min(C, a + piece_);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
            for (std::int64_t i = a; i < b; ++i) {
                const std::int32_t c = out_.changes[i];
                std::int32_t *m = &class_of[static_cast<std::size_t>((c > 0 ? c : -c) - 1)];
                if (__atomic_load_n(m, __ATOMIC_RELAXED) == 0) __atomic_store_n(m, 1, __ATOMIC_RELAXED);
            }
            poll_();
        }
        // Numbered in order of degree by the team, each thread its share of
        // the degrees from the count of classes below it (a hub's degrees
        // make ten million classes at 1e8 edges); then the degrees and the
        // totals, summed over the owners degree by degree (whole numbers:
        // the same sums in any order).
        std::vector<std::int64_t> below(Pz_ + 1, 0);
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            std::int64_t n = 0;
            for (std::int64_t d = D * i / team_; d < D * (i + 1) / team_; ++d) n += class_of[d] != 0;
            below[static_cast<std::size_t>(i) + 1] = n;
        }
        for (std::size_t i = 0; i < Pz_; ++i) below[i + 1] += below[i];
        const std::int64_t classes = below[Pz_];
        out_.degrees.resize(static_cast<std::size_t>(classes));
        out_.class_totals.resize(static_cast<std::size_t>(classes));
        out_.fit_totals.resize(static_cast<std::size_t>(classes));
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static, 1))
        for (int i = 0; i < team_; ++i) {
            std::int32_t k = static_cast<std::int32_t>(below[static_cast<std::size_t>(i)]);
            for (std::int64_t d = D * i / team_; d < D * (i + 1) / team_; ++d) {
                if (class_of[d] == 0) continue;
                class_of[d] = ++k;
                out_.degrees[static_cast<std::size_t>(k) - 1] = static_cast<double>(d);
            }
        }
        QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
        for (std::int64_t d = 0; d < D; ++d) {
            const std::int32_t k = class_of[static_cast<std::size_t>(d)];
            if (k == 0) continue;
            std::uint64_t all = 0, split = 0;
            for (const degree_events &t : owner_events_)
                if (static_cast<std::size_t>(d) < t.covered()) {
                    const std::uint64_t *x = t.at(static_cast<std::uint32_t>(d));
                    all += x[0];
                    split += x[1];
                }
            out_.class_totals[static_cast<std::size_t>(k) - 1] = static_cast<double>(all);
            out_.fit_totals[static_cast<std::size_t>(k) - 1] = static_cast<double>(split);
        }
        std::vector<degree_events>().swap(owner_events_);
        // The lone owners' events, each list's degrees distinct.
        for (const move_list &m : moves_) {
            const std::int64_t n = static_cast<std::int64_t>(m.size), split = static_cast<std::int64_t>(m.split);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
            for (std::int64_t i = 0; i < n; ++i) {
                const move_list::entry &x = m.at(static_cast<std::size_t>(i));
                const std::int32_t k = class_of[x.degree];
                if (k == 0) continue;
                out_.class_totals[static_cast<std::size_t>(k) - 1] += static_cast<double>(x.events);
                if (i < split) out_.fit_totals[static_cast<std::size_t>(k) - 1] += static_cast<double>(x.events);
            }
        }
        std::vector<move_list>().swap(moves_);
        for (std::int64_t a = 0; a < C; a += piece_) {
            const std::int64_t b = std::min(C, a + piece_);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
            for (std::int64_t i = a; i < b; ++i) {
                std::int32_t &c = out_.changes[i];
                const std::int32_t k = class_of[static_cast<std::size_t>((c > 0 ? c : -c) - 1)];
                c = c > 0 ? k : -k;
            }
            poll_();
        }
        // Every degree an entry names before a step kept is a class there:
        // the node's arrival in it is a unit of the class's net change,
        // unless another node left it at the same step, which needs an
        // earlier member.
        const std::int64_t M = static_cast<std::int64_t>(out_.node_classes.size());
        for (std::int64_t a = 0; a < M; a += piece_) {
            const std::int64_t b = std::min(M, a + piece_);
            QUORVELNET_OMP(omp parallel for num_threads(team_) schedule(static))
            for (std::int64_t i = a; i < b; ++i)
                out_.node_classes[i] = class_of[static_cast<std::size_t>(out_.node_classes[i])];
            poll_();
        }
    }

    // The inputs.
    const Ids &ids_;
    const std::vector<std::int64_t> &order_, &bounds_;
    const std::function<void()> &poll_;
    ingest_result &out_;
    const std::function<void(double)> &reserve_;
    const bool undirected_;
    const int team_;
    const std::size_t Pz_;
    const ingest_grain grain_;
    const std::int64_t T_, total_;  // steps, positions
    const std::int64_t piece_target_, piece_;  // positions per round's target, per piece

    // Phases 1 and 2: first appearances (until the steps are scanned), the
    // pieces' step cuts (team + 1 per piece) and first node numbers (until
    // the nodes are numbered), the byte per position (until the rounds
    // end), the nodes.
    big_vector<std::uint64_t> first_;
    std::vector<std::int64_t> cuts_, appear_;
    std::size_t pieces_ = 0;
    uninitialised_vector<std::uint8_t> flag_;
    std::int64_t nodes_ = 0;
    big_vector<node_state> state_;  // until the nodes' columns are written

    // The steps kept (K_), their groups, the split's first step, the rounds.
    std::vector<std::int64_t> group_, round_;
    std::int64_t K_ = 0, fit_step_ = 0;

    // The rounds' buffers, per slot (two per position of the longest
    // round) and per thread, reused round after round.
    std::vector<std::uint32_t> heavy_;
    std::uint32_t H_ = 0;
    std::vector<std::uint16_t> owner_;
    std::vector<dealt_end> dealt_;
    std::vector<touch_record> record_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> in_step_;  // (node, slot)
    std::vector<const touch_record *> at_;
    std::vector<std::int32_t> changed_, entry_node_, entry_class_;
    std::vector<netting> nets_;
    double netting_bytes_ = 0;  // told to reserve_ so far
    std::vector<std::int64_t> count_, dealt_start_, records_, range_, thread_records_, written_,
        entered_, group_cut_, copy_at_;
    std::vector<std::size_t> group_touches_;
    std::vector<std::int64_t> group_changes_, group_entries_;
    std::int64_t changes_end_ = 0, entries_end_ = 0;  // the lengths written
    // Per owner, its nodes' events by start-of-step degree (whole numbers,
    // so that their sum over owners is exact in any order), and its highest
    // degree so far.
    std::vector<degree_events> owner_events_;
    std::vector<move_list> moves_;  // per lone owner
    std::vector<std::uint32_t> top_;
    std::vector<std::uint8_t> too_high_;
    std::uint32_t highest_ = 0;
};

}  // namespace

template <class Ids>
void ingest_edges(const Ids &ids, std::int64_t edges, const std::vector<std::int64_t> &order,
                  const std::vector<std::int64_t> &bounds, const std::function<void()> &poll,
                  ingest_result &out, bool undirected, const ingest_grain &grain,
                  const std::function<void(double)> &reserve)
{
    out = ingest_result();
    // Below three threads the sequential pass is the faster (at 1e7 edges
    // 1.2 s against 1.9 s on one thread, 1.3 s on two); a team set by the
    // caller (the tests) takes the parallel pass at any size.
    const int team = std::min(kMaxOwners, grain.team > 0 ? pass_threads(grain.team) : edge_team(bounds.back()));
    if ((grain.team > 0 || team >= kLeastTeam) &&
        parallel_pass<Ids>(ids, order, bounds, poll, out, undirected, team, grain, reserve).run())
        return;
    out = ingest_result();
    ingest_edges_in_order(ids, edges, order, bounds, poll, out, undirected);
}

template void ingest_edges<offset_ids<int>>(const offset_ids<int> &, std::int64_t,
                                            const std::vector<std::int64_t> &,
                                            const std::vector<std::int64_t> &,
                                            const std::function<void()> &, ingest_result &, bool,
                                            const ingest_grain &, const std::function<void(double)> &);
template void ingest_edges<offset_ids<double>>(const offset_ids<double> &, std::int64_t,
                                               const std::vector<std::int64_t> &,
                                               const std::vector<std::int64_t> &,
                                               const std::function<void()> &, ingest_result &,
                                               bool, const ingest_grain &,
                                               const std::function<void(double)> &);
template void ingest_edges<index_ids>(const index_ids &, std::int64_t,
                                      const std::vector<std::int64_t> &,
                                      const std::vector<std::int64_t> &,
                                      const std::function<void()> &, ingest_result &, bool,
                                      const ingest_grain &, const std::function<void(double)> &);

}  // namespace quorvelnet
