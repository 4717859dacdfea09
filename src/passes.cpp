// The score and information passes; see passes.h for what they compute and
// in which order.  Nothing in a parallel region calls R, allocates or throws.

#include "passes.h"

#include <algorithm>
#include <cmath>
#include <new>

#ifdef _OPENMP
#include <omp.h>
#define QUORVEL_SIMD _Pragma("omp simd")
#else
#define QUORVEL_SIMD
#endif

namespace quorvel {

namespace {

// Below this many matrix elements (T K, or non-zeros plus T on the sparse
// lists) a pass runs on the calling thread alone: waking a team costs more
// than it saves.  Measured with bench/bench.R on a 15-core machine: a 1 x 2
// estimate took about 50 us with the full team against 9 us on one thread,
// and at 1000 x 10 (1e4 elements) one thread was still as fast as the team.
constexpr std::int64_t kParallelWork = 32768;

// Steps per tile of the dense walk, and classes per sweep over a tile.  The
// tile's per-step accumulators (up to three arrays of kTile doubles) stay in
// L1; each sweep reads kSweep columns of the tile as contiguous runs, and the
// loop over the tile's steps vectorises, since steps are independent and each
// step still adds its class terms in ascending class order.
constexpr int kTile = 256;
constexpr int kSweep = 4;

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
#pragma omp parallel num_threads(team) if (work >= kParallelWork)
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

// Runs partial(begin, end) on each thread's block and adds the partial sums
// on the calling thread in thread order, from 0.0.
template <class Partial>
double over_blocks(int steps, std::int64_t work, const team_slots &team,
                   const Partial &partial)
{
    const int used = for_each_block(steps, work, team.size,
                                    [&](int id, int begin, int end) {
                                        team.slot[id].value = partial(begin, end);
                                    });
    double total = 0.0;
    for (int i = 0; i < used; ++i)
        total = total + team.slot[i].value;
    return total;
}

double dense_score(const pass_input &in, int begin, int end)
{
    const std::int64_t rows = in.rows;
    const int classes = in.classes;
    const double *const kp = in.power, *const lk = in.log_value;
    double den[kTile], num[kTile];
    double partial = 0.0;

    for (int t0 = begin; t0 < end; t0 += kTile) {
        const int len = std::min(kTile, end - t0);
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

    for (int t0 = begin; t0 < end; t0 += kTile) {
        const int len = std::min(kTile, end - t0);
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
            partial = partial + ((s2[i] * s0[i] - s1[i] * s1[i]) * m[i]) / (s0[i] * s0[i]);
    }
    return partial;
}

double sparse_score(const pass_input &in, const sparse_rows &sp, int begin, int end)
{
    const std::int64_t *const start = sp.row_start();
    const int *const col = sp.column();
    const double *const val = sp.value();
    const double *const kp = in.power, *const lk = in.log_value;
    double partial = 0.0;
    for (int t = begin; t < end; ++t) {
        const double mt = in.events[t];
        double d = 0.0, u = 0.0;
        for (std::int64_t i = start[t]; i < start[t + 1]; ++i) {
            const int j = col[i];
            const double v = val[i];
            d = d + v * kp[j];
            u = u + ((mt * v) * kp[j]) * lk[j];
        }
        partial = partial + u / d;
    }
    return partial;
}

double sparse_information(const pass_input &in, const sparse_rows &sp, int begin,
                          int end)
{
    const std::int64_t *const start = sp.row_start();
    const int *const col = sp.column();
    const double *const val = sp.value();
    const double *const kp = in.power, *const lk = in.log_value,
                 *const lk2 = in.log_value_sq;
    double partial = 0.0;
    for (int t = begin; t < end; ++t) {
        double a = 0.0, b = 0.0, c = 0.0;
        for (std::int64_t i = start[t]; i < start[t + 1]; ++i) {
            const int j = col[i];
            const double w = val[i] * kp[j];
            c = c + lk2[j] * w;
            b = b + w * lk[j];
            a = a + w;
        }
        partial = partial + ((c * a - b * b) * in.events[t]) / (a * a);
    }
    return partial;
}

// The work of a pass, for the decision whether to wake the team.
std::int64_t pass_work(const pass_input &in, const sparse_rows *sparse)
{
    if (sparse && !sparse->empty())
        return sparse->nonzeros() + in.steps;
    return static_cast<std::int64_t>(in.steps) * in.classes;
}

template <class T>
std::unique_ptr<T[]> try_allocate(std::int64_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(n)]);
}

}  // namespace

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

bool sparse_rows::build(const pass_input &in, int team)
{
    const int steps = in.steps, classes = in.classes;
    const std::int64_t rows = in.rows;
    const double *const n = in.sizes;
    const std::int64_t work = static_cast<std::int64_t>(steps) * classes;

    auto start = try_allocate<std::int64_t>(std::int64_t(steps) + 1);
    if (!start)
        return false;

    // Non-zeros per step, counted column by column within each block so
    // that the matrix is read contiguously.
    std::int64_t *const count = start.get() + 1;
    for_each_block(steps, work, team, [&](int, int begin, int end) {
        for (int t = begin; t < end; ++t)
            count[t] = 0;
        for (int j = 0; j < classes; ++j) {
            const double *const c = n + rows * j;
            for (int t = begin; t < end; ++t)
                count[t] += c[t] != 0.0;
        }
    });
    start[0] = 0;
    for (int t = 0; t < steps; ++t)
        start[t + 1] += start[t];
    const std::int64_t total = start[steps];

    auto column = try_allocate<int>(total);
    auto value = try_allocate<double>(total);
    auto cursor = try_allocate<std::int64_t>(steps);
    if (!column || !value || !cursor)
        return false;
    std::copy(start.get(), start.get() + steps, cursor.get());

    // Filled class by class, so each step's entries come in ascending class
    // order, which is the order the passes must add them in.
    int *const col = column.get();
    double *const val = value.get();
    std::int64_t *const next = cursor.get();
    for_each_block(steps, work, team, [&](int, int begin, int end) {
        for (int j = 0; j < classes; ++j) {
            const double *const c = n + rows * j;
            for (int t = begin; t < end; ++t)
                if (c[t] != 0.0) {
                    const std::int64_t i = next[t]++;
                    col[i] = j;
                    val[i] = c[t];
                }
        }
    });

    row_start_ = std::move(start);
    column_ = std::move(column);
    value_ = std::move(value);
    nonzeros_ = total;
    return true;
}

double score_pass(const pass_input &in, const sparse_rows *sparse,
                  const team_slots &team)
{
    const std::int64_t work = pass_work(in, sparse);
    if (sparse && !sparse->empty())
        return over_blocks(in.steps, work, team, [&](int begin, int end) {
            return sparse_score(in, *sparse, begin, end);
        });
    return over_blocks(in.steps, work, team, [&](int begin, int end) {
        return dense_score(in, begin, end);
    });
}

double information_pass(const pass_input &in, const sparse_rows *sparse,
                        const team_slots &team)
{
    const std::int64_t work = pass_work(in, sparse);
    if (sparse && !sparse->empty())
        return over_blocks(in.steps, work, team, [&](int begin, int end) {
            return sparse_information(in, *sparse, begin, end);
        });
    return over_blocks(in.steps, work, team, [&](int begin, int end) {
        return dense_information(in, begin, end);
    });
}

}  // namespace quorvel
