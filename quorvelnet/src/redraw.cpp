#include "redraw.h"
#include "bit_mix.h"

#include <algorithm>
#include <vector>

#include "omp_directive.h"
#include "sum_tree.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace quorvelnet {

namespace {

std::uint64_t splitmix64(std::uint64_t &x)
{
    return splitmix_finalise(x += 0x9e3779b97f4a7c15ULL);
}

// xoshiro256** (Blackman and Vigna, 2018).
struct xoshiro {
    std::uint64_t s[4] = {};
    explicit xoshiro(std::uint64_t seed)
    {
        // Each call advances the local copy of seed, so the four words come from different states;
        // an all-zero state would yield only zeros.
        for (auto &x : s) x = splitmix64(seed);
    }
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next()
    {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // Uniform in [0, 1) on the 2^-53 grid.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

int team_size()
{
#ifdef _OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// A replicate's draws over steps [t0, t1), from the state (tree, counts)
// its earlier steps left; the tree holds the class sizes times the values.
void advance_replicate(const event_view &ev, const double *a, std::int64_t t0, std::int64_t t1,
                       xoshiro &rng, sum_tree &tree, std::vector<double> &count, double *out)
{
    for (std::int64_t t = t0; t < t1; ++t) {
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t c = ev.changes[i];
            const std::size_t j = static_cast<std::size_t>((c > 0 ? c : -c) - 1);
            count[j] += c > 0 ? 1.0 : -1.0;
            tree.set(j, count[j] * a[j]);
        }
        // A step without members (edited statistics) has nothing to draw.
        const std::int64_t m =
            tree.total() > 0 ? static_cast<std::int64_t>(ev.step_events[t]) : 0;
        for (std::int64_t e = 0; e < m; ++e) {
            // A draw that rounding puts on a class of weight zero is drawn
            // again.
            std::size_t j;
            do {
                j = tree.find(rng.uniform() * tree.total());
            } while (tree.weight(j) == 0);
            out[j] += 1.0;
        }
    }
}

// The steps cut into pieces of about `piece` changes and events each, the
// work a replicate does between two polls: a replicate of 1e7 events
// takes seconds, and the calling thread can poll only between pieces.
std::vector<std::int64_t> step_pieces(const event_view &ev, double piece)
{
    std::vector<std::int64_t> cuts{0};
    double work = 0;
    for (std::int64_t t = 0; t < ev.steps; ++t) {
        work += static_cast<double>(ev.change_start[t + 1] - ev.change_start[t]) +
                ev.step_events[t];
        if (work >= piece) {
            cuts.push_back(t + 1);
            work = 0;
        }
    }
    if (cuts.back() != ev.steps) cuts.push_back(ev.steps);
    return cuts;
}

}  // namespace

double redraw_bytes(std::int64_t classes, int threads)
{
    // Leaves round up to a power of two: 5 classes take 8, so 16 * 8 + 8 * 5 = 168 bytes per
    // thread.
    double leaves = 1;
    while (leaves < static_cast<double>(classes)) leaves *= 2;
    return static_cast<double>(threads) * (16.0 * leaves + 8.0 * static_cast<double>(classes));
}

void redraw_totals(const event_view &ev, const double *values, const std::uint64_t *seeds,
                   int replicates, double *out, const std::function<void(double)> &poll,
                   double piece)
{
    const int p = std::max(1, std::min(team_size(), replicates));
    const std::size_t K = static_cast<std::size_t>(ev.classes);
    std::vector<sum_tree> trees(static_cast<std::size_t>(p), sum_tree(std::max<std::size_t>(K, 1)));
    std::vector<std::vector<double>> counts(static_cast<std::size_t>(p), std::vector<double>(K));
    std::vector<xoshiro> rngs;
    const std::vector<std::int64_t> cuts = step_pieces(ev, piece);
    const double pieces = static_cast<double>(cuts.size() - 1);
    // A round of p replicates walks the steps piece by piece, each
    // replicate's state kept by its place in the round: which thread draws
    // a piece does not change the draws.
    for (int first = 0; first < replicates; first += p) {
        const int last = std::min(replicates, first + p);
        rngs.clear();
        for (int r = first; r < last; ++r) {
            const std::size_t i = static_cast<std::size_t>(r - first);
            rngs.emplace_back(seeds[r]);
            std::fill(counts[i].begin(), counts[i].end(), 0.0);
            for (std::size_t j = 0; j < K; ++j) trees[i].set(j, 0.0);
            std::fill(out + static_cast<std::size_t>(r) * K, out + static_cast<std::size_t>(r + 1) * K, 0.0);
        }
        for (std::size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
            QUORVELNET_OMP(omp parallel for schedule(dynamic, 1) num_threads(p))
            for (int r = first; r < last; ++r) {
                const std::size_t i = static_cast<std::size_t>(r - first);
                advance_replicate(ev, values, cuts[piece], cuts[piece + 1], rngs[i], trees[i],
                                  counts[i], out + static_cast<std::size_t>(r) * K);
            }
            poll((first + (last - first) * (static_cast<double>(piece) + 1) / pieces) /
                 replicates);
        }
    }
}

}  // namespace quorvelnet
