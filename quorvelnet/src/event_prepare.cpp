// The preparation of event statistics for passes (event_stats.h): the checks
// of the offsets, cuts and changes, and the anchors of each block.
//
// In order, the preparation keeps a running count per class and the set of
// classes with members as a swap-and-pop set: a class that gains its first
// member joins at the end, and one that loses its last is replaced by the
// set's last.  A block's anchors are that set at the block's start, in that
// order, with its counts.  The passes add the anchors in that order, so the
// order is part of their results.
//
// By a team, in four phases over one segment of whole blocks per thread:
//  1. Each thread walks its segment with a table of the classes whose count
//     differs from the segment's start (class_count_table.h), and keeps its
//     net changes.  A class has one only if it is held at the segment's start
//     or end: at most two sets' worth.
//  2. The calling thread adds the net changes up in segment order: the
//     counts at each segment's start.
//  3. Each thread walks its segment again from those counts, its table now
//     the classes held with their counts.  At each block's start it copies
//     them out; per block it keeps the most held at a step's end; and it
//     marks, a bit per change, the changes at which a class joins or leaves
//     the set: about half of them on a growing network, where most classes
//     above the first in-degrees hold one node.
//  4. The calling thread replays the marked changes alone, in order, on the
//     swap-and-pop set: that gives the set's order at each block's start,
//     and the counts copied in phase 3 fill in the anchors.
// The team checks every change as it goes.  A class number out of range, a
// count below zero, or more classes held at once than the tables make room
// for ends its attempt, and the preparation in order then says what is
// wrong (or, for the last, prepares in full).
#include "event_prepare.h"
#include "class_count_table.h"
#include "uninitialised.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorvelnet {

namespace {

// The classes below this are counted in an array per thread, not a table:
// they hold most members and take most changes, and an array costs no
// probing (128 KB a thread).
constexpr std::int32_t kDenseClasses = 1 << 14;

bool bad_change(std::int32_t c, std::int32_t K) { return c == 0 || c > K || c < -K; }

// A thread's table: a power of two of at least four times the held bound,
// so that phase 1's two sets' worth fill at most half of it.
int table_bits(std::int64_t held)
{
    int bits = 4;
    while ((std::int64_t(1) << bits) < 4 * held) ++bits;
    return bits;
}

// The blocks of each thread's segment: about equal shares of the plan's
// blocks, which have about equal work.
std::vector<int> segment_blocks(int blocks, int team)
{
    std::vector<int> first(static_cast<std::size_t>(team) + 1);
    for (int s = 0; s <= team; ++s)
        first[s] = static_cast<int>(static_cast<std::int64_t>(blocks) * s / team);
    return first;
}

std::int64_t words_for(std::int64_t bits) { return (bits + 63) / 64; }

// f(k) for each set bit k in [from, to) of the bitmap w, in increasing order.
template <class F>
void for_each_set_bit(const std::uint64_t *w, std::int64_t from, std::int64_t to, F f)
{
    if (from >= to) return;
    const std::int64_t first = from >> 6, last = (to - 1) >> 6;
    for (std::int64_t q = first; q <= last; ++q) {
        std::uint64_t x = w[q];
        if (q == first) x &= ~std::uint64_t(0) << (from & 63);
        if (q == last) x &= ~std::uint64_t(0) >> (63 - ((to - 1) & 63));
        while (x != 0) {
            f((q << 6) + __builtin_ctzll(x));
            x &= x - 1;
        }
    }
}

// A thread's running counts over its segment, of the classes whose count is
// not zero: an array below L, a table (2^bits slots) above.  add() says
// whether the class joins (+1) or leaves (-1) those with a count.
class segment_counts {
public:
    segment_counts(std::int64_t *low, std::int32_t L, class_count *slots, int bits)
        : low_(low), L_(L), table_(empty(slots, bits), bits)
    {
        std::fill(low, low + L, 0);
    }

    int add(std::int32_t j, std::int64_t d)
    {
        int r;
        if (j < L_) {
            const std::int64_t before = low_[j];
            low_[j] = before + d;
            r = static_cast<int>(before == 0) - static_cast<int>(before + d == 0);
        } else {
            r = table_.add(j, d);
        }
        size_ += r;
        return r;
    }

    std::int64_t size() const { return size_; }

    // The classes with a count and their counts, at most `room` of them,
    // into out (in no particular order); returns their number.
    std::int64_t list(class_count *out, std::int64_t room) const
    {
        std::int64_t n = 0;
        for (std::int32_t j = 0; j < L_ && n < room; ++j)
            if (low_[j] != 0) out[n++] = {j, low_[j]};
        for (std::size_t i = 0; i < table_.capacity() && n < room; ++i)
            if (table_.at(i).key != class_count_table::kEmpty) out[n++] = table_.at(i);
        return n;
    }

private:
    static class_count *empty(class_count *slots, int bits)
    {
        for (std::size_t i = 0; i < (std::size_t(1) << bits); ++i)
            slots[i].key = class_count_table::kEmpty;
        return slots;
    }

    std::int64_t *low_;
    std::int32_t L_;
    class_count_table table_;
    std::int64_t size_ = 0;
};

// never_held from the classes ever held.
void list_never_held(const std::vector<std::uint8_t> &ever, prepared_events &out)
{
    out.never_held.clear();
    for (std::size_t j = 0; j < ever.size(); ++j)
        if (!ever[j]) out.never_held.push_back(static_cast<std::int32_t>(j));
}

}  // namespace

std::int64_t prepared_held_bound(const event_view &ev)
{
    const double C = ev.steps > 0 ? static_cast<double>(ev.change_start[ev.steps]) : 0.0;
    return static_cast<std::int64_t>(
        std::min(static_cast<double>(ev.classes), std::floor(std::sqrt(2.0 * C)) + 1.0));
}

double prepare_in_parallel_bytes(const event_view &ev, const block_plan &plan, int team)
{
    const double H = static_cast<double>(prepared_held_bound(ev));
    const double C = ev.steps > 0 ? static_cast<double>(ev.change_start[ev.steps]) : 0.0;
    const double P = team, nb = plan.blocks();
    const double slots = std::ldexp(1.0, table_bits(prepared_held_bound(ev)));
    const double entry = sizeof(class_count);
    // Tables, net changes, starting counts, copies at block starts; the
    // bitmap; the set, its places and the classes ever held; the counts
    // copied per block.
    const double L = std::min<double>(ev.classes, kDenseClasses);
    return entry * (P * slots + P * 2 * H + P * H + nb * H) + 8 * P * L + C / 8 + 8 * (P + 1) +
           4 * H + 5.0 * ev.classes + 8 * (nb + 1);
}

std::string prepare_in_order(prepared_events &out, const std::function<void()> &poll)
{
    const event_view &ev = out.view;
    const std::int32_t K = ev.classes;
    const int nb = out.plan.blocks();
    out.block_max_held.assign(static_cast<std::size_t>(nb), 0);
    out.anchor_start.assign(1, 0);
    out.anchor_class.clear();
    out.anchor_count.clear();
    out.max_held = 0;

    // The running counts, and the set of classes with members (held[0 ...
    // size - 1], place[j] the position of class j in it, or -1).
    std::vector<std::int64_t> count(static_cast<std::size_t>(K), 0);
    std::vector<std::int32_t> held, place(static_cast<std::size_t>(K), -1);
    std::vector<std::uint8_t> ever(static_cast<std::size_t>(K), 0);
    for (int b = 0; b < nb; ++b) {
        if (b % 16 == 15) poll();
        for (std::int32_t j : held) {
            out.anchor_class.push_back(j);
            out.anchor_count.push_back(static_cast<double>(count[j]));
        }
        out.anchor_start.push_back(static_cast<std::int64_t>(out.anchor_class.size()));
        for (std::int64_t t = out.plan.first_step[b]; t < out.plan.first_step[b + 1]; ++t) {
            for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
                const std::int32_t c = ev.changes[i];
                if (bad_change(c, K)) return bad_class_problem(K, i);
                const std::int32_t j = (c > 0 ? c : -c) - 1;
                if (c > 0) {
                    if (count[j]++ == 0) {
                        place[j] = static_cast<std::int32_t>(held.size());
                        held.push_back(j);
                        ever[j] = 1;
                    }
                } else {
                    if (count[j] == 0)
                        return "changes must not take a class below zero members (class " +
                               std::to_string(j + 1) + ")";
                    if (--count[j] == 0) {
                        const std::int32_t last = held.back();
                        held[place[j]] = last;
                        place[last] = place[j];
                        held.pop_back();
                        place[j] = -1;
                    }
                }
            }
            out.block_max_held[b] =
                std::max(out.block_max_held[b], static_cast<std::int64_t>(held.size()));
        }
        out.max_held = std::max(out.max_held, out.block_max_held[b]);
    }
    list_never_held(ever, out);
    return std::string();
}

bool prepare_in_parallel(prepared_events &out, int team, const std::function<void()> &poll)
{
    const event_view &ev = out.view;
    const std::int32_t K = ev.classes;
    const int nb = out.plan.blocks();
    const int P = team;
    const std::int64_t H = prepared_held_bound(ev);
    const int bits = table_bits(H);
    const std::int64_t slots = std::int64_t(1) << bits;
    const std::vector<int> seg = segment_blocks(nb, P);
    // The changes of segment s are [change_begin[s], change_begin[s + 1]),
    // its bits the words from word_begin[s].
    std::vector<std::int64_t> change_begin(static_cast<std::size_t>(P) + 1),
        word_begin(static_cast<std::size_t>(P) + 1, 0);
    for (int s = 0; s <= P; ++s) change_begin[s] = ev.change_start[out.plan.first_step[seg[s]]];
    for (int s = 0; s < P; ++s)
        word_begin[s + 1] = word_begin[s] + words_for(change_begin[s + 1] - change_begin[s]);

    const std::int32_t L = std::min(K, kDenseClasses);
    uninitialised_vector<class_count> tables(static_cast<std::size_t>(P * slots));
    uninitialised_vector<std::int64_t> lows(static_cast<std::size_t>(P) * L);
    uninitialised_vector<class_count> nets(static_cast<std::size_t>(2 * H * P));
    uninitialised_vector<class_count> starts(static_cast<std::size_t>(P * H));
    uninitialised_vector<class_count> copies(static_cast<std::size_t>(nb * H));
    uninitialised_vector<std::uint64_t> marks(static_cast<std::size_t>(word_begin[P]));
    std::vector<std::int64_t> net_size(static_cast<std::size_t>(P), 0),
        start_size(static_cast<std::size_t>(P), 0), copied(static_cast<std::size_t>(nb), 0);
    std::vector<char> failed(static_cast<std::size_t>(P), 0);
    out.block_max_held.assign(static_cast<std::size_t>(nb), 0);
    auto counts_of = [&](int s) {
        return segment_counts(lows.data() + static_cast<std::ptrdiff_t>(s) * L, L,
                              tables.data() + s * slots, bits);
    };

    // Phase 1: each segment's net changes, sorted by class (two sets' worth
    // at most, the tables' room).
    QUORVELNET_OMP(omp parallel for num_threads(P) schedule(static, 1))
    for (int s = 0; s < P; ++s) {
        segment_counts net_change = counts_of(s);
        for (std::int64_t i = change_begin[s]; i < change_begin[s + 1]; ++i) {
            const std::int32_t c = ev.changes[i];
            if (bad_change(c, K) || net_change.size() >= 2 * H) {
                failed[s] = 1;
                break;
            }
            net_change.add((c > 0 ? c : -c) - 1, c > 0 ? 1 : -1);
        }
        if (failed[s]) continue;
        class_count *net = nets.data() + 2 * H * s;
        const std::int64_t n = net_change.list(net, 2 * H);
        std::sort(net, net + n,
                  [](const class_count &a, const class_count &b) { return a.key < b.key; });
        net_size[s] = n;
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
    poll();

    // Phase 2: the counts at each segment's start, in segment order.
    for (int s = 0; s + 1 < P; ++s) {
        const class_count *a = starts.data() + s * H, *a_end = a + start_size[s];
        const class_count *d = nets.data() + 2 * H * s, *d_end = d + net_size[s];
        class_count *o = starts.data() + (s + 1) * H;
        std::int64_t n = 0;
        while (a != a_end || d != d_end) {
            class_count e;
            if (d == d_end || (a != a_end && a->key < d->key)) {
                e = *a++;
            } else if (a == a_end || d->key < a->key) {
                e = *d++;
            } else {
                e = {a->key, a->count + d->count};
                ++a;
                ++d;
            }
            if (e.count < 0 || (e.count > 0 && n == H)) return false;
            if (e.count > 0) o[n++] = e;
        }
        start_size[s + 1] = n;
    }

    // Phase 3: each segment again from its starting counts.
    QUORVELNET_OMP(omp parallel for num_threads(P) schedule(static, 1))
    for (int s = 0; s < P; ++s) {
        segment_counts count = counts_of(s);
        const class_count *start = starts.data() + s * H;
        for (std::int64_t i = 0; i < start_size[s]; ++i) count.add(start[i].key, start[i].count);
        std::uint64_t *w = marks.data() + word_begin[s];
        std::fill(w, marks.data() + word_begin[s + 1], 0);
        std::int64_t k = 0;  // the change's bit
        for (int b = seg[s]; b < seg[s + 1] && !failed[s]; ++b) {
            copied[b] = count.list(copies.data() + b * H, H);
            std::int64_t most = 0;
            bool bad = false;
            for (std::int64_t t = out.plan.first_step[b]; t < out.plan.first_step[b + 1]; ++t) {
                for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i, ++k) {
                    const std::int32_t c = ev.changes[i];
                    const int r = count.add((c > 0 ? c : -c) - 1, c > 0 ? 1 : -1);
                    // A class that joins on a removal goes below zero.
                    bad |= (r > 0 && c < 0) || count.size() > H;
                    w[k >> 6] |= static_cast<std::uint64_t>(r != 0) << (k & 63);
                }
                most = std::max(most, count.size());
                if (bad) break;
            }
            failed[s] = static_cast<char>(bad ? 1 : 0);
            out.block_max_held[b] = most;
        }
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
    poll();

    // Phase 4: the set's order at each block's start, from the marked
    // changes in order.
    out.anchor_start.assign(static_cast<std::size_t>(nb) + 1, 0);
    for (int b = 0; b < nb; ++b) out.anchor_start[b + 1] = out.anchor_start[b] + copied[b];
    out.anchor_class.resize(static_cast<std::size_t>(out.anchor_start[nb]));
    out.anchor_count.resize(static_cast<std::size_t>(out.anchor_start[nb]));
    uninitialised_vector<std::int32_t> held(static_cast<std::size_t>(H)), place(static_cast<std::size_t>(K));
    std::vector<std::uint8_t> ever(static_cast<std::size_t>(K), 0);
    std::int64_t size = 0;
    bool consistent = true;
    for (int s = 0; s < P && consistent; ++s) {
        const std::uint64_t *w = marks.data() + word_begin[s];
        for (int b = seg[s]; b < seg[s + 1] && consistent; ++b) {
            if (b % 16 == 15) poll();
            const std::int64_t base = out.anchor_start[b];
            if (copied[b] != size) return false;
            std::copy(held.begin(), held.begin() + size, out.anchor_class.begin() + base);
            const class_count *copy = copies.data() + b * H;
            for (std::int64_t i = 0; i < size; ++i) {
                const std::int32_t p = place[copy[i].key];
                if (p < 0 || p >= size || held[p] != copy[i].key) return false;
                out.anchor_count[base + p] = static_cast<double>(copy[i].count);
            }
            const std::int64_t from = ev.change_start[out.plan.first_step[b]] - change_begin[s];
            const std::int64_t to = ev.change_start[out.plan.first_step[b + 1]] - change_begin[s];
            // A class joins at the end; one that leaves is replaced by the
            // last.  Phase 3 has ruled out a set beyond H classes and a
            // removal from outside it; a replay that disagrees gives up.
            for_each_set_bit(w, from, to, [&](std::int64_t k) {
                const std::int32_t c = ev.changes[change_begin[s] + k];
                const std::int32_t j = (c > 0 ? c : -c) - 1;
                if (c > 0) {
                    if (size == H) {
                        consistent = false;
                        return;
                    }
                    place[j] = static_cast<std::int32_t>(size);
                    held[size++] = j;
                    ever[j] = 1;
                } else {
                    const std::int32_t p = size > 0 ? place[j] : -1;
                    if (p < 0 || p >= size || held[p] != j) {
                        consistent = false;
                        return;
                    }
                    const std::int32_t last = held[--size];
                    held[p] = last;
                    place[last] = p;
                }
            });
        }
    }
    if (!consistent) return false;
    out.max_held = 0;
    for (int b = 0; b < nb; ++b) out.max_held = std::max(out.max_held, out.block_max_held[b]);
    list_never_held(ever, out);
    return true;
}

double prepare_bytes(const event_view &ev, const std::vector<std::int64_t> &cuts)
{
    const block_plan plan = plan_blocks(ev, cuts);
    const double C = ev.steps > 0 ? static_cast<double>(ev.change_start[ev.steps]) : 0.0;
    const double held = std::min(static_cast<double>(ev.classes), std::sqrt(2.0 * C) + 1.0);
    // Running counts, set positions and a flag per class; the anchors.
    double bytes = 13.0 * static_cast<double>(ev.classes) + 12.0 * plan.blocks() * held +
                   16.0 * (plan.blocks() + 1);
    const int team = pass_threads(plan.blocks());
    if (team >= kLeastPrepareTeam) bytes += prepare_in_parallel_bytes(ev, plan, team);
    return bytes;
}

std::string prepare_events(const event_view &ev, prepared_events &out,
                           const std::function<void()> &poll,
                           const std::vector<std::int64_t> &cuts)
{
    const std::int64_t T = ev.steps;
    if (T > 0 && ev.change_start[0] != 0)
        return "change_start must start at 0";
    for (std::int64_t t = 0; t < T; ++t)
        if (ev.change_start[t + 1] < ev.change_start[t])
            return "change_start must not decrease";

    for (std::size_t i = 0; i < cuts.size(); ++i)
        if (cuts[i] < 0 || cuts[i] >= std::max<std::int64_t>(T, 1) ||
            (i > 0 && cuts[i] <= cuts[i - 1]))
            return "the cuts must be increasing steps from 0";
    out.view = ev;
    out.plan = plan_blocks(ev, cuts);
    const int team = pass_threads(out.plan.blocks());
    if (team >= kLeastPrepareTeam && prepare_in_parallel(out, team, poll)) return std::string();
    return prepare_in_order(out, poll);
}

}  // namespace quorvelnet
