// The score and information passes; see passes.h for what they compute and
// in which order.  Nothing in a parallel region calls R, allocates or throws.

#include "passes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#define QUORVEL_SIMD _Pragma("omp simd")
#define QUORVEL_SIMD_COUNT _Pragma("omp simd reduction(+ : count)")
#define QUORVEL_SIMD_COUNT4 _Pragma("omp simd reduction(+ : a, b, c, d)")
#else
#define QUORVEL_SIMD
#define QUORVEL_SIMD_COUNT
#define QUORVEL_SIMD_COUNT4
#endif

namespace quorvel {

namespace {

// A pass asks for one thread per kWorkPerThread matrix elements (T K), up
// to the team size, and runs on the calling thread alone below two such
// shares: a thread woken for less work costs more CPU (its start and its
// spinning between passes) than it saves in elapsed time.  Measured on a
// 15-core machine, 100 estimates at K = 10 (bench/threads.R): with the
// whole team woken above 8192 elements, 11 times the single-thread CPU time
// for the same elapsed time at 1e4 elements and 6 times for a speed-up of 2
// at 3e4; one thread per 2^15 elements keeps the CPU time within about
// twice the single-thread time wherever the team does not pay for itself.
constexpr std::int64_t kWorkPerThread = std::int64_t(1) << 15;

// Classes per sweep of the dense walk over a tile.  The tile's per-step
// accumulators (up to three arrays of kTile doubles) stay in L1; each sweep
// reads kSweep columns of the tile as contiguous runs, and the loop over the
// tile's steps vectorises, since steps are independent and each step still
// adds its class terms in ascending class order.
constexpr int kSweep = 4;

// Entries of capacity per chunk of tiles in the build of the sparse lists
// (see sparse_tiles::build).
constexpr std::int64_t kChunkEntries = std::int64_t(1) << 16;

struct block {
    int begin, end;
};

// Thread id's share of the steps under OpenMP's static schedule.
block static_block(int steps, int threads, int id)
{
    const int q = steps / threads, r = steps % threads;
    if (id < r) {
        const int begin = id * (q + 1);
        return {begin, begin + q + 1};
    }
    const int begin = id * q + r;
    return {begin, begin + q};
}

// Runs body(id, begin, end) on each thread's block of steps; returns the
// number of threads that ran.  The team is woken only for enough work.
template <class Body>
int for_each_block(int steps, std::int64_t work, int team, const Body &body)
{
    int used = 1;
#ifdef _OPENMP
    const int threads_wanted = pass_threads(work, team);
#pragma omp parallel num_threads(threads_wanted) if (threads_wanted > 1)
#endif
    {
        int id = 0, threads = 1;
#ifdef _OPENMP
        id = omp_get_thread_num();
        threads = omp_get_num_threads();
#endif
        // Read only after the join: the region's end is a barrier.
        if (id == 0)
            used = threads;
        const block b = static_block(steps, threads, id);
        body(id, b.begin, b.end);
    }
    return used;
}

// The partial sums of the threads that ran, added on the calling thread in
// thread order from 0.0: the one grouping of the sum the results depend on.
double combine_slots(const team_slots &team, int used)
{
    double total = 0.0;
    for (int i = 0; i < used; ++i)
        total = total + team.slot[i].value;
    return total;
}

// Runs partial(begin, end) on each thread's block and combines the partial
// sums.
template <class Partial>
double over_blocks(int steps, std::int64_t work, const team_slots &team,
                   const Partial &partial)
{
    const int used = for_each_block(steps, work, team.size,
                                    [&](int id, int begin, int end) {
                                        team.slot[id].value = partial(begin, end);
                                    });
    return combine_slots(team, used);
}

// A step's term of the information, ((S2 S0 - S1 S1) m) / (S0 S0), in this
// order of operations in both walks.
inline double information_term(double s0, double s1, double s2, double m)
{
    return ((s2 * s0 - s1 * s1) * m) / (s0 * s0);
}

double dense_score(const pass_input &in, int begin, int end)
{
    const std::int64_t rows = in.rows;
    const int classes = in.classes;
    const double *const kp = in.power, *const lk = in.log_value;
    double den[kTile], num[kTile];
    double partial = 0.0;

    // t0 is 64-bit: the last tile of a block that ends within kTile of
    // 2^31 - 1 steps would carry an int past its range.
    for (std::int64_t t0 = begin; t0 < end; t0 += kTile) {
        const int len = static_cast<int>(std::min<std::int64_t>(kTile, end - t0));
        const double *const m = in.events + t0;
        const double *const n = in.sizes + t0;
        for (int i = 0; i < len; ++i)
            den[i] = num[i] = 0.0;

        int j = 0;
        for (; j + kSweep <= classes; j += kSweep) {
            const double *const c0 = n + rows * j, *const c1 = c0 + rows,
                         *const c2 = c1 + rows, *const c3 = c2 + rows;
            const double p0 = kp[j], p1 = kp[j + 1], p2 = kp[j + 2], p3 = kp[j + 3];
            const double l0 = lk[j], l1 = lk[j + 1], l2 = lk[j + 2], l3 = lk[j + 3];
            QUORVEL_SIMD
            for (int i = 0; i < len; ++i) {
                const double mt = m[i];
                double d = den[i], u = num[i];
                d = d + c0[i] * p0;  u = u + ((mt * c0[i]) * p0) * l0;
                d = d + c1[i] * p1;  u = u + ((mt * c1[i]) * p1) * l1;
                d = d + c2[i] * p2;  u = u + ((mt * c2[i]) * p2) * l2;
                d = d + c3[i] * p3;  u = u + ((mt * c3[i]) * p3) * l3;
                den[i] = d;
                num[i] = u;
            }
        }
        for (; j < classes; ++j) {
            const double *const c = n + rows * j;
            const double p = kp[j], l = lk[j];
            QUORVEL_SIMD
            for (int i = 0; i < len; ++i) {
                den[i] = den[i] + c[i] * p;
                num[i] = num[i] + ((m[i] * c[i]) * p) * l;
            }
        }
        for (int i = 0; i < len; ++i)
            partial = partial + num[i] / den[i];
    }
    return partial;
}

double dense_information(const pass_input &in, int begin, int end)
{
    const std::int64_t rows = in.rows;
    const int classes = in.classes;
    const double *const kp = in.power, *const lk = in.log_value,
                 *const lk2 = in.log_value_sq;
    double s0[kTile], s1[kTile], s2[kTile];
    double partial = 0.0;

    // t0 is 64-bit: the last tile of a block that ends within kTile of
    // 2^31 - 1 steps would carry an int past its range.
    for (std::int64_t t0 = begin; t0 < end; t0 += kTile) {
        const int len = static_cast<int>(std::min<std::int64_t>(kTile, end - t0));
        const double *const n = in.sizes + t0;
        for (int i = 0; i < len; ++i)
            s0[i] = s1[i] = s2[i] = 0.0;

        int j = 0;
        for (; j + kSweep <= classes; j += kSweep) {
            const double *const c0 = n + rows * j, *const c1 = c0 + rows,
                         *const c2 = c1 + rows, *const c3 = c2 + rows;
            const double p0 = kp[j], p1 = kp[j + 1], p2 = kp[j + 2], p3 = kp[j + 3];
            const double l0 = lk[j], l1 = lk[j + 1], l2 = lk[j + 2], l3 = lk[j + 3];
            const double q0 = lk2[j], q1 = lk2[j + 1], q2 = lk2[j + 2], q3 = lk2[j + 3];
            QUORVEL_SIMD
            for (int i = 0; i < len; ++i) {
                double a = s0[i], b = s1[i], c = s2[i];
                double w;
                w = c0[i] * p0;  c = c + q0 * w;  b = b + w * l0;  a = a + w;
                w = c1[i] * p1;  c = c + q1 * w;  b = b + w * l1;  a = a + w;
                w = c2[i] * p2;  c = c + q2 * w;  b = b + w * l2;  a = a + w;
                w = c3[i] * p3;  c = c + q3 * w;  b = b + w * l3;  a = a + w;
                s0[i] = a;
                s1[i] = b;
                s2[i] = c;
            }
        }
        for (; j < classes; ++j) {
            const double *const c = n + rows * j;
            const double p = kp[j], l = lk[j], q = lk2[j];
            QUORVEL_SIMD
            for (int i = 0; i < len; ++i) {
                const double w = c[i] * p;
                s2[i] = s2[i] + q * w;
                s1[i] = s1[i] + w * l;
                s0[i] = s0[i] + w;
            }
        }
        const double *const m = in.events + t0;
        for (int i = 0; i < len; ++i)
            partial = partial + information_term(s0[i], s1[i], s2[i], m[i]);
    }
    return partial;
}

// The per-step terms N_t / D_t of tile u, into terms[t].
void sparse_score_terms(const pass_input &in, const sparse_tiles &sp,
                        std::int64_t u, double *terms)
{
    const unsigned char *const off = sp.offset();
    const double *const val = sp.value();
    const double *const kp = in.power, *const lk = in.log_value;
    const std::int64_t *const start = sp.start(u);
    const int base = static_cast<int>(u * kTile);
    const int len = std::min(kTile, in.steps - base);
    const double *const m = in.events + base;
    double den[kTile], num[kTile];
    for (int i = 0; i < len; ++i)
        den[i] = num[i] = 0.0;
    for (int j = 0; j < in.classes; ++j) {
        const double p = kp[j], l = lk[j];
        for (std::int64_t e = start[j]; e < start[j + 1]; ++e) {
            const int i = off[e];
            const double v = val[e];
            den[i] = den[i] + v * p;
            num[i] = num[i] + ((m[i] * v) * p) * l;
        }
    }
    for (int i = 0; i < len; ++i)
        terms[base + i] = num[i] / den[i];
}

// The per-step terms ((S2_t S0_t - S1_t S1_t) m_t) / (S0_t S0_t) of tile u.
void sparse_information_terms(const pass_input &in, const sparse_tiles &sp,
                              std::int64_t u, double *terms)
{
    const unsigned char *const off = sp.offset();
    const double *const val = sp.value();
    const double *const kp = in.power, *const lk = in.log_value,
                 *const lk2 = in.log_value_sq;
    const std::int64_t *const start = sp.start(u);
    const int base = static_cast<int>(u * kTile);
    const int len = std::min(kTile, in.steps - base);
    double s0[kTile], s1[kTile], s2[kTile];
    for (int i = 0; i < len; ++i)
        s0[i] = s1[i] = s2[i] = 0.0;
    for (int j = 0; j < in.classes; ++j) {
        const double p = kp[j], l = lk[j], q = lk2[j];
        for (std::int64_t e = start[j]; e < start[j + 1]; ++e) {
            const int i = off[e];
            const double w = val[e] * p;
            s2[i] = s2[i] + q * w;
            s1[i] = s1[i] + w * l;
            s0[i] = s0[i] + w;
        }
    }
    const double *const m = in.events + base;
    for (int i = 0; i < len; ++i)
        terms[base + i] = information_term(s0[i], s1[i], s2[i], m[i]);
}

// A sparse pass in two phases within one region.  The per-step terms depend
// on nothing but their step, so the tiles are shared out dynamically (the
// non-zeros of a growing network pile up in its later steps, and a static
// split would leave the last thread with most of them); after the barrier
// each thread adds the terms of its static block in ascending order, as the
// dense walk does, and the slots are added in thread order.  The bits are
// those of the dense walk at the same team size.
template <class Terms>
double over_tiles(const pass_input &in, const sparse_tiles &sp, std::int64_t work,
                  const team_slots &team, const Terms &tile_terms)
{
    const std::int64_t tiles = sp.tiles();
    double *const terms = sp.terms();
    int used = 1;
#ifdef _OPENMP
    const int threads_wanted = pass_threads(work, team.size);
#pragma omp parallel num_threads(threads_wanted) if (threads_wanted > 1)
#endif
    {
        int id = 0, threads = 1;
#ifdef _OPENMP
        id = omp_get_thread_num();
        threads = omp_get_num_threads();
#pragma omp for schedule(dynamic, 1)
#endif
        for (std::int64_t u = 0; u < tiles; ++u)
            tile_terms(u, terms);
        // (the worksharing loop ends in a barrier: all terms are in place)
        if (id == 0)
            used = threads;
        const block b = static_block(in.steps, threads, id);
        double partial = 0.0;
        for (int t = b.begin; t < b.end; ++t)
            partial = partial + terms[t];
        team.slot[id].value = partial;
    }
    return combine_slots(team, used);
}

// Non-zeros among x[0 .. len), counted in a double (exact: len <= kTile)
// because that is what vectorises on baseline x86-64.
double count_nonzero(const double *x, int len)
{
    double count = 0.0;
    QUORVEL_SIMD_COUNT
    for (int i = 0; i < len; ++i)
        count += x[i] != 0.0 ? 1.0 : 0.0;
    return count;
}

// The same for four columns of stride rows, in one loop.
void count_nonzero4(const double *x, std::int64_t rows, int len, double count[4])
{
    const double *const x0 = x, *const x1 = x0 + rows, *const x2 = x1 + rows,
                 *const x3 = x2 + rows;
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    QUORVEL_SIMD_COUNT4
    for (int i = 0; i < len; ++i) {
        a += x0[i] != 0.0 ? 1.0 : 0.0;
        b += x1[i] != 0.0 ? 1.0 : 0.0;
        c += x2[i] != 0.0 ? 1.0 : 0.0;
        d += x3[i] != 0.0 ? 1.0 : 0.0;
    }
    count[0] = a;
    count[1] = b;
    count[2] = c;
    count[3] = d;
}

// Packs the non-zeros of tile u of in.sizes, class by class, at positions
// e, e + 1, ... of off and val, before region_end, and sets start[j] for its
// classes and start[K]; returns the position after the tile, or -1 when the
// region is too small.  Pointer arguments rather than members: a store
// through unsigned char * may alias anything, and pointers read through an
// object would be reloaded per element.
std::int64_t pack_tile(const pass_input &in, std::int64_t u, std::int64_t *start,
                       unsigned char *off, double *val, std::int64_t e,
                       std::int64_t region_end)
{
    const int classes = in.classes;
    const std::int64_t rows = in.rows;
    const int base = static_cast<int>(u * kTile);
    const int len = std::min(kTile, in.steps - base);
    for (int j0 = 0; j0 < classes; j0 += kSweep) {
        const int sweep = std::min(kSweep, classes - j0);
        if (e + std::int64_t(sweep) * (len + 1) >= region_end)
            return -1;
        // Count the sweep's columns together: several streams in flight hide
        // the memory latency that one 2 KB run at a time would expose, and
        // the packing below then reads from L1.
        const double *const col0 = in.sizes + base + rows * j0;
        double count[kSweep] = {0.0, 0.0, 0.0, 0.0};
        if (sweep == kSweep)
            count_nonzero4(col0, rows, len, count);
        else
            for (int c = 0; c < sweep; ++c)
                count[c] = count_nonzero(col0 + rows * c, len);
        for (int c = 0; c < sweep; ++c) {
            start[j0 + c] = e;
            const double *const col = col0 + rows * c;
            if (count[c] == 0.0)
                continue;
            if (count[c] == len) {
                for (int i = 0; i < len; ++i) {
                    off[e + i] = static_cast<unsigned char>(i);
                    val[e + i] = col[i];
                }
                e += len;
                continue;
            }
            // Branch-free packing: every element is written at e, and e moves
            // on past the non-zeros only; the slot after the run is scratch
            // within the region.
            for (int i = 0; i < len; ++i) {
                const double v = col[i];
                off[e] = static_cast<unsigned char>(i);
                val[e] = v;
                e += v != 0.0;
            }
        }
    }
    start[classes] = e;
    return e;
}

template <class T>
std::unique_ptr<T[]> try_allocate(std::int64_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]);
}

}  // namespace

// The work of a pass: T K for both walks, so that the sparse walk runs on
// the same number of threads as the dense one would and gives its bits.
std::int64_t pass_work(const pass_input &in)
{
    return static_cast<std::int64_t>(in.steps) * in.classes;
}

int pass_threads(std::int64_t work, int team)
{
    const std::int64_t wanted = work / kWorkPerThread;
    if (wanted < 2) return 1;
    return static_cast<int>(std::min<std::int64_t>(wanted, team));
}

int default_team_size()
{
#ifdef _OPENMP
    return std::max(1, omp_get_max_threads());
#else
    return 1;
#endif
}

bool zeros_are_exact(const pass_input &in, bool events_finite, bool logs_finite)
{
    if (!events_finite || !logs_finite)
        return false;
    for (int j = 0; j < in.classes; ++j)
        if (!std::isfinite(in.power[j]))
            return false;
    return true;
}

bool sparse_tiles::build(const pass_input &in, int team, double max_density)
{
    const int steps = in.steps, classes = in.classes;
    const std::int64_t tiles = steps / kTile + (steps % kTile != 0);
    const std::int64_t stride = std::int64_t(classes) + 1;

    // One read of the matrix.  The tiles are packed in chunks of consecutive
    // tiles, each chunk into a region of its own sized for max_density
    // non-zeros per tile plus one run of slack per tile, so no count is
    // needed first and the chunks can be shared out dynamically: packing
    // costs in proportion to the non-empty columns, which pile up in the
    // later steps of a growing network, so a static split would leave the
    // last threads with most of the work.  Untouched capacity is address
    // space only; a chunk spans at least kChunkEntries entries of capacity so
    // that the partly used pages at the ends of the regions stay a small
    // share of what is used.  A chunk that does not fit its region gives up
    // (and so does the whole build: the caller stays dense).
    const std::int64_t tile_capacity =
        static_cast<std::int64_t>(std::ceil(max_density * kTile * classes)) + kTile + 1;
    const std::int64_t chunk_tiles = std::max<std::int64_t>(1, kChunkEntries / tile_capacity);
    const std::int64_t chunks = tiles / chunk_tiles + (tiles % chunk_tiles != 0);
    auto start = try_allocate<std::int64_t>(tiles * stride);
    auto offset = try_allocate<unsigned char>(tiles * tile_capacity);
    auto value = try_allocate<double>(tiles * tile_capacity);
    auto terms = try_allocate<double>(steps);
    if (!start || !offset || !value || !terms)
        return false;

    std::int64_t *const first_entry = start.get();
    unsigned char *const off = offset.get();
    double *const val = value.get();
    std::atomic<bool> overflow(false);
    std::int64_t packed = 0;

#ifdef _OPENMP
    const int threads_wanted =
        pass_threads(static_cast<std::int64_t>(steps) * classes, team);
#pragma omp parallel for num_threads(threads_wanted) if (threads_wanted > 1) \
    schedule(dynamic, 1) reduction(+ : packed)
#endif
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t first = c * chunk_tiles;
        const std::int64_t last = std::min(tiles, first + chunk_tiles);
        const std::int64_t region_end = last * tile_capacity;
        std::int64_t e = first * tile_capacity;
        for (std::int64_t u = first; u < last; ++u) {
            if (overflow.load(std::memory_order_relaxed))
                break;
            const std::int64_t tile_begin = e;
            e = pack_tile(in, u, first_entry + u * stride, off, val, e, region_end);
            if (e < 0) {
                overflow.store(true, std::memory_order_relaxed);
                break;
            }
            packed += e - tile_begin;
        }
    }
    if (overflow.load())
        return false;

    start_ = std::move(start);
    offset_ = std::move(offset);
    value_ = std::move(value);
    terms_ = std::move(terms);
    nonzeros_ = packed;
    tiles_ = tiles;
    classes_ = classes;
    return true;
}

namespace {

// One pass: over the non-zero lists when they are given, else over the dense
// matrix.  tile_terms and block_sum are the two walks of the same sum (a
// tile's per-step terms; a block's partial sum), so both give its bits.
template <class TileTerms, class BlockSum>
double run_pass(const pass_input &in, const sparse_tiles *sparse,
                const team_slots &team, TileTerms tile_terms, BlockSum block_sum)
{
    const std::int64_t work = pass_work(in);
    if (sparse && !sparse->empty())
        return over_tiles(in, *sparse, work, team, [&](std::int64_t u, double *terms) {
            tile_terms(in, *sparse, u, terms);
        });
    return over_blocks(in.steps, work, team, [&](int begin, int end) {
        return block_sum(in, begin, end);
    });
}

}  // namespace

double score_pass(const pass_input &in, const sparse_tiles *sparse,
                  const team_slots &team)
{
    return run_pass(in, sparse, team, sparse_score_terms, dense_score);
}

double information_pass(const pass_input &in, const sparse_tiles *sparse,
                        const team_slots &team)
{
    return run_pass(in, sparse, team, sparse_information_terms, dense_information);
}

}  // namespace quorvel
