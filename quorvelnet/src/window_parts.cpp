#include "window_parts.h"

#include <algorithm>
#include <cmath>

#include "class_bitmap.h"
#include "event_stats.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

// The moves of a window are read by a team of P threads, thread t following
// the nodes u with u mod P = t (so that each node's class is followed by one
// thread, in step order, and the oldest nodes, the hubs that move at most
// steps, are spread over the threads), each in classes of its own (u div P).
// The events of the classes below kLocalClasses, which every thread meets
// (most moves leave a low degree), are counted per thread; those of the
// classes above, which few nodes reach, go to one shared vector by atomic
// additions, the classes they touch marked in a bitmap (class_bitmap.h),
// so that a window's totals are emitted in class order.  All
// counts are whole numbers in 64-bit integers, so their sums do not depend
// on the order of the additions, nor the result on the team.
constexpr std::int64_t kLocalClasses = 4096;
// Node changes per thread, at least, for the moves to be shared out: over
// all the windows, and in the average window (each window is a parallel
// region of its own, whose start costs more than a few thousand moves).
constexpr std::int64_t kChangesPerThread = std::int64_t(1) << 18;
constexpr std::int64_t kWindowChangesPerThread = std::int64_t(1) << 15;

// u div P and u mod P for 0 <= u < 2^52 by one multiplication in double
// and a correction (the product's rounding moves the quotient by at most
// one): a division for every node change read by every thread would cost
// more than the read.
struct divider {
    std::int64_t P;
    double inverse;
    explicit divider(std::int64_t p) : P(p), inverse(1.0 / static_cast<double>(p)) {}
    void split(std::int64_t u, std::int64_t &quotient, std::int64_t &remainder) const
    {
        quotient = static_cast<std::int64_t>(static_cast<double>(u) * inverse);
        remainder = u - quotient * P;
        if (remainder < 0) {
            --quotient;
            remainder += P;
        } else if (remainder >= P) {
            ++quotient;
            remainder -= P;
        }
    }
};

int totals_team(const node_changes_view &nodes, std::int64_t windows)
{
    const std::int64_t n = nodes.steps > 0 ? nodes.start[nodes.steps] : 0;
    const std::int64_t threads = std::min(n / kChangesPerThread + 1,
                                          n / std::max<std::int64_t>(windows, 1) /
                                                  kWindowChangesPerThread + 1);
    return pass_threads(static_cast<int>(std::min<std::int64_t>(threads, 1 << 20)));
}

}  // namespace

double window_totals_bytes(const node_changes_view &nodes, std::int64_t windows)
{
    const double P = totals_team(nodes, windows);
    const double K = static_cast<double>(nodes.classes);
    return 28.0 * K + K / 8 + 4.0 * (static_cast<double>(nodes.nodes) + P) +
           8.0 * P * (static_cast<double>(std::min<std::int64_t>(nodes.classes, kLocalClasses)) + 8);
}

std::string window_totals(const node_changes_view &nodes, const double *degrees,
                          const double *class_totals, const std::vector<std::int64_t> &first,
                          const window_consumer &consume, const std::function<void()> &poll)
{
    const std::int64_t T = nodes.steps, K = nodes.classes, N = nodes.nodes;
    const std::int64_t W = static_cast<std::int64_t>(first.size());
    if (W < 1 || first[0] != 0) return "the first window must start at the first step";
    for (std::int64_t w = 1; w < W; ++w)
        if (!(first[w] > first[w - 1] && first[w] < T))
            return "the windows' first steps must increase within the steps";
    // The events behind each node's moves, window by window: the moves of
    // step s are the events of step s - 1, so window w's are those of steps
    // first[w] + 1 ... first[w + 1].  `shared` holds the open window's
    // totals; the last window's are the whole's less the others' (`before`).
    const int P = totals_team(nodes, W);
    const divider by(P);
    const std::int64_t L = std::min<std::int64_t>(K, kLocalClasses);
    const std::size_t per_thread = static_cast<std::size_t>(N / P + 1);
    std::vector<std::int64_t> shared(static_cast<std::size_t>(K), 0), before(shared);
    std::vector<std::uint64_t> marked(static_cast<std::size_t>((K + 63) / 64), 0);
    std::vector<std::int64_t> local(static_cast<std::size_t>(P * L), 0);
    std::vector<std::int64_t> thread_lo(static_cast<std::size_t>(P)), thread_hi(thread_lo);
    std::vector<unsigned char> thread_follows(static_cast<std::size_t>(P));
    std::vector<std::int32_t> last(per_thread * static_cast<std::size_t>(P), 0);
    // The open window's totals, handed to consume().
    std::vector<std::int32_t> window_class;
    std::vector<double> window_count;

    // The moves of steps [s0, s1], counted into the open window when
    // `kept`; a node's first change (from class 0) is its joining.  False
    // where a move does not follow the degrees.  The low classes counted,
    // and the range [lo, hi] of all classes counted, are left in `shared`.
    std::int64_t lo = K, hi = -1;
    const auto read_moves = [&](std::int64_t s0, std::int64_t s1, bool kept) {
        const std::int64_t begin = nodes.start[s0], end = nodes.start[s1 + 1];
        QUORVELNET_OMP(omp parallel num_threads(P))
        {
            const int t = thread_number();
            std::int32_t *mine_last = last.data() + per_thread * static_cast<std::size_t>(t);
            std::int64_t *mine = local.data() + static_cast<std::size_t>(t) * L;
            std::int64_t my_lo = K, my_hi = -1;
            bool follows = true;
            for (std::int64_t i = begin; i < end; ++i) {
                std::int64_t slot, owner;
                by.split(nodes.changes[i] - 1, slot, owner);
                if (owner != t) continue;
                std::int32_t &held = mine_last[slot];
                const std::int32_t from = held, to = nodes.class_of[i];
                held = to;
                if (from == 0) continue;
                const double got = degrees[to - 1] - degrees[from - 1];
                follows = follows && s0 > 0 && got > 0 && got == std::floor(got) && got < 9e15;
                if (!kept || !follows) continue;
                const std::int64_t j = from - 1, g = static_cast<std::int64_t>(got);
                if (j < L) {
                    mine[j] += g;
                } else {
                    __atomic_fetch_add(&shared[static_cast<std::size_t>(j)], g, __ATOMIC_RELAXED);
                    mark_class(marked.data(), j);
                }
                my_lo = std::min(my_lo, j);
                my_hi = std::max(my_hi, j);
            }
            thread_lo[static_cast<std::size_t>(t)] = my_lo;
            thread_hi[static_cast<std::size_t>(t)] = my_hi;
            thread_follows[static_cast<std::size_t>(t)] = follows;
        }
        bool all = true;
        for (int t = 0; t < P; ++t) {
            const std::size_t q = static_cast<std::size_t>(t);
            all = all && thread_follows[q];
            lo = std::min(lo, thread_lo[q]);
            hi = std::max(hi, thread_hi[q]);
            std::int64_t *theirs = local.data() + q * L;
            for (std::int64_t j = thread_lo[q]; j <= std::min(thread_hi[q], L - 1); ++j) {
                if (theirs[j] == 0) continue;
                shared[static_cast<std::size_t>(j)] += theirs[j];
                mark_class(marked.data(), j);
                theirs[j] = 0;
            }
        }
        return all;
    };
    // Hands window w's totals to consume(): the marked classes of [lo, hi]
    // (those with a total) in class order, added to `before` and cleared;
    // returns the sum of their totals (whole numbers: exact).  The buffers
    // keep their size from window to window: no growth, and no first touch
    // of new pages, once they hold the largest.
    const auto emit = [&](std::int64_t w) -> double {
        const std::int64_t n = take_marked(
            marked.data(), lo, hi, P,
            [&](std::int64_t count) {
                if (window_class.size() < static_cast<std::size_t>(count)) {
                    window_class.resize(static_cast<std::size_t>(count));
                    window_count.resize(static_cast<std::size_t>(count));
                }
            },
            [&](std::int64_t j, std::int64_t at) {
                std::int64_t &c = shared[static_cast<std::size_t>(j)];
                window_class[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(j + 1);
                window_count[static_cast<std::size_t>(at)] = static_cast<double>(c);
                before[static_cast<std::size_t>(j)] += c;
                c = 0;
            });
        consume(w, window_class.data(), window_count.data(), n);
        lo = K;
        hi = -1;
        double counted = 0.0;
        for (std::int64_t i = 0; i < n; ++i) counted += window_count[static_cast<std::size_t>(i)];
        return counted;
    };
    const char *unfollowed = "the nodes' class changes do not follow the classes' degrees";
    const char *mismatch = "the nodes' class changes do not give each window's events";
    if (T > 0 && !read_moves(0, 0, false)) return unfollowed;
    for (std::int64_t w = 0; w + 1 < W; ++w) {
        poll();
        if (!read_moves(first[w] + 1, first[w + 1], true)) return unfollowed;
        double events = 0.0;
        for (std::int64_t t = first[w]; t < first[w + 1]; ++t) events += nodes.step_events[t];
        if (emit(w) != events) return mismatch;
    }
    poll();
    if (first[W - 1] + 1 < T && !read_moves(first[W - 1] + 1, T - 1, false)) return unfollowed;
    double events = 0.0;
    for (std::int64_t t = first[W - 1]; t < T; ++t) events += nodes.step_events[t];
    for (std::int64_t j = 0; j < K; ++j) {
        const double rest = class_totals[j] - static_cast<double>(before[static_cast<std::size_t>(j)]);
        if (!(rest >= 0) || rest != std::floor(rest) || rest >= 9e15)
            return "the nodes' class changes give more events than class_totals";
        shared[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(rest);
        if (rest > 0) mark_class(marked.data(), j);
    }
    lo = 0;
    hi = K - 1;
    return emit(W - 1) == events ? "" : mismatch;
}

std::string split_by_window(const node_changes_view &nodes, const double *degrees,
                            const std::int32_t *changes, const std::int64_t *change_start,
                            const double *class_totals, const std::vector<std::int64_t> &first,
                            window_parts &out, const std::function<void()> &poll)
{
    out.total_start.assign(1, 0);
    out.total_class.clear();
    out.total_count.clear();
    const std::string why = window_totals(
        nodes, degrees, class_totals, first,
        [&out](std::int64_t, const std::int32_t *classes, const double *counts, std::int64_t n) {
            out.total_class.insert(out.total_class.end(), classes, classes + n);
            out.total_count.insert(out.total_count.end(), counts, counts + n);
            out.total_start.push_back(static_cast<std::int64_t>(out.total_class.size()));
        },
        poll);
    if (!why.empty()) return why;
    const std::int64_t K = nodes.classes;
    const std::int64_t W = static_cast<std::int64_t>(first.size());
    // The class sizes after each window's first step's changes.
    std::vector<std::int64_t> size(static_cast<std::size_t>(K), 0);
    out.anchor_start.assign(1, 0);
    out.anchor_class.clear();
    out.anchor_count.clear();
    for (std::int64_t w = 0, s = 0; w < W; ++w) {
        for (; s <= first[w]; ++s)
            for (std::int64_t i = change_start[s]; i < change_start[s + 1]; ++i) {
                const std::int32_t c = changes[i];
                if (c == 0 || c < -K || c > K)
                    return "the changes must hold class numbers from 1 to " + std::to_string(K);
                size[static_cast<std::size_t>((c > 0 ? c : -c) - 1)] += c > 0 ? 1 : -1;
            }
        for (std::int64_t j = 0; j < K; ++j) {
            if (size[static_cast<std::size_t>(j)] < 0)
                return "the changes take a class below zero members";
            if (size[static_cast<std::size_t>(j)] != 0) {
                out.anchor_class.push_back(static_cast<std::int32_t>(j + 1));
                out.anchor_count.push_back(static_cast<double>(size[static_cast<std::size_t>(j)]));
            }
        }
        out.anchor_start.push_back(static_cast<std::int64_t>(out.anchor_class.size()));
    }
    return "";
}

}  // namespace quorvelnet
