// The optimised passes against straightforward loops written here from the
// formulas: the same bits for every team size, on dense and sparse walks, on
// data with zeros, fractional counts, NaN and infinities.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "passes.h"

#include <sys/mman.h>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bit-for-bit equality; any two NaNs count as equal.
::testing::AssertionResult same_bits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return ::testing::AssertionSuccess();
    if (std::memcmp(&a, &b, sizeof a) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " and " << b << " differ in bits";
}

struct problem {
    int steps, classes;
    std::vector<double> n, m, k, lk, lk2, kp;

    quorvel::pass_input input(double alpha)
    {
        for (int j = 0; j < classes; ++j)
            kp[j] = std::pow(k[j], alpha);
        return {steps, classes, steps, n.data(), m.data(), lk.data(), lk2.data(),
                kp.data()};
    }
};

// Counts with the given share of zeros, some fractional; class values from
// 0.25 up, including exactly 1 (ln k = 0) and values below 1.
problem make_problem(int steps, int classes, double zero_share, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    problem p{steps, classes, {}, {}, {}, {}, {}, {}};
    p.n.resize(static_cast<std::size_t>(steps) * classes);
    for (double &x : p.n) {
        const double r = u(gen);
        x = r < zero_share ? 0.0 : (r < 0.9 ? std::floor(10 * u(gen)) + 1 : 5 * u(gen));
    }
    for (int t = 0; t < steps; ++t)
        p.m.push_back(t % 11 == 0 ? 0.0 : std::floor(4 * u(gen)) + 0.5 * (t % 3));
    for (int j = 0; j < classes; ++j)
        p.k.push_back(j == 2 ? 1.0 : 0.25 + 0.75 * j);
    for (double v : p.k) {
        p.lk.push_back(std::log(v));
        p.lk2.push_back(p.lk.back() * p.lk.back());
    }
    p.kp.resize(classes);
    return p;
}

// The formulas as written, per step, summed per static block and then in
// thread order.
double reference(const quorvel::pass_input &in, int threads, bool information)
{
    double total = 0.0;
    for (int id = 0; id < threads; ++id) {
        const int q = in.steps / threads, r = in.steps % threads;
        const int begin = id < r ? id * (q + 1) : id * q + r;
        const int end = begin + (id < r ? q + 1 : q);
        double partial = 0.0;
        for (int t = begin; t < end; ++t) {
            double d = 0.0, num = 0.0, s2 = 0.0, s1 = 0.0, s0 = 0.0;
            for (int j = 0; j < in.classes; ++j) {
                const double ntj = in.sizes[t + in.rows * j];
                d = d + ntj * in.power[j];
                num = num + ((in.events[t] * ntj) * in.power[j]) * in.log_value[j];
                s2 = s2 + (in.log_value[j] * in.log_value[j]) * (ntj * in.power[j]);
                s1 = s1 + (ntj * in.power[j]) * in.log_value[j];
                s0 = s0 + ntj * in.power[j];
            }
            partial = partial + (information
                                     ? ((s2 * s0 - s1 * s1) * in.events[t]) / (s0 * s0)
                                     : num / d);
        }
        total = total + partial;
    }
    return total;
}

struct team {
    std::vector<quorvel::partial_slot> slots;
    quorvel::team_slots view;
    explicit team(int size) : slots(size), view{size, slots.data()} {}
};

const double kAlphas[] = {-2.0, -0.37, 0.0, 0.8125, 1.0, 2.0};

TEST(Passes, DenseMatchesTheFormulasForEveryTeamSize)
{
    // 40001 x 13: enough work for 15 threads (one per 2^15 elements), with
    // a ragged last tile and a class count that is not a multiple of a
    // sweep.
    const int T = 40001;
    problem p = make_problem(T, 13, 0.3, 1);
    p.n[17] = kNaN;
    p.n[T * 5 + 9] = kInf;
    p.n[T * 12 + T - 2] = -kInf;
    p.m[40] = kInf;
    for (int threads : {1, 2, 3, 7, 16}) {
        team tm(threads);
        for (double alpha : kAlphas) {
            const quorvel::pass_input in = p.input(alpha);
            EXPECT_EQ(quorvel::pass_threads(quorvel::pass_work(in), threads), std::min(threads, 15));
            EXPECT_TRUE(same_bits(quorvel::score_pass(in, nullptr, tm.view),
                                  reference(in, quorvel::pass_threads(quorvel::pass_work(in), threads), false)))
                << threads << " threads, alpha " << alpha;
            EXPECT_TRUE(same_bits(quorvel::information_pass(in, nullptr, tm.view),
                                  reference(in, quorvel::pass_threads(quorvel::pass_work(in), threads), true)))
                << threads << " threads, alpha " << alpha;
        }
    }
}

TEST(Passes, FiniteDataGivesFiniteSums)
{
    // Guards the comparisons above against passing only because both
    // sides are NaN.
    problem p = make_problem(3001, 13, 0.3, 1);
    team tm(4);
    const quorvel::pass_input in = p.input(0.5);
    EXPECT_TRUE(std::isfinite(quorvel::score_pass(in, nullptr, tm.view)));
    EXPECT_TRUE(std::isfinite(quorvel::information_pass(in, nullptr, tm.view)));
}

TEST(Passes, SmallProblemsRunOnTheCallingThread)
{
    // 6000 x 10 is below two threads' shares: the result is the one-thread
    // sum even when a larger team is offered.
    problem p = make_problem(6000, 10, 0.2, 2);
    team tm(8);
    const quorvel::pass_input in = p.input(0.7);
    EXPECT_TRUE(same_bits(quorvel::score_pass(in, nullptr, tm.view),
                          reference(in, 1, false)));
    EXPECT_TRUE(same_bits(quorvel::information_pass(in, nullptr, tm.view),
                          reference(in, 1, true)));
}

TEST(Passes, NoClassesGiveNaNAndNoStepsZero)
{
    problem none = make_problem(5000, 0, 0.0, 3);
    team tm(4);
    const quorvel::pass_input in = none.input(1.0);
    EXPECT_TRUE(std::isnan(quorvel::score_pass(in, nullptr, tm.view)));
    problem empty = make_problem(0, 3, 0.0, 3);
    EXPECT_TRUE(same_bits(quorvel::score_pass(empty.input(1.0), nullptr, tm.view), 0.0));
}

TEST(Passes, SparseListsGiveTheDenseBits)
{
    for (double zero_share : {0.0, 0.5, 0.94, 1.0}) {
        // 16411 x 31: enough work for 15 threads.
        problem p = make_problem(16411, 31, zero_share, 4);
        // Class 0 never empty, so that no step is empty and the sums are
        // finite (then equal bits mean something), except in the all-zero
        // case, where every step is 0/0.
        if (zero_share < 1.0)
            for (int t = 0; t < 16411; ++t)
                p.n[t] = 1.0 + t % 3;
        p.n[1] = -0.0;  // a negative zero is a zero too
        for (int threads : {1, 3, 15}) {
            team tm(threads);
            quorvel::sparse_tiles sparse;
            ASSERT_TRUE(sparse.build(p.input(1.0), threads, 1.0));
            std::int64_t nonzero = 0;
            for (double x : p.n)
                nonzero += x != 0.0;
            EXPECT_EQ(sparse.nonzeros(), nonzero);
            for (double alpha : kAlphas) {
                const quorvel::pass_input in = p.input(alpha);
                ASSERT_TRUE(quorvel::zeros_are_exact(in, true, true));
                const double dense = quorvel::score_pass(in, nullptr, tm.view);
                EXPECT_EQ(std::isfinite(dense), zero_share < 1.0);
                EXPECT_TRUE(same_bits(quorvel::score_pass(in, &sparse, tm.view), dense))
                    << zero_share << " zeros, " << threads << " threads, alpha " << alpha;
                EXPECT_TRUE(same_bits(quorvel::information_pass(in, &sparse, tm.view),
                                      quorvel::information_pass(in, nullptr, tm.view)))
                    << zero_share << " zeros, " << threads << " threads, alpha " << alpha;
            }
        }
    }
}

TEST(Passes, SparseBuildGivesUpAboveItsDensity)
{
    // Half the entries non-zero cannot be packed for a density of 0.2; the
    // build reports it and leaves the lists empty.
    problem p = make_problem(3000, 20, 0.5, 8);
    quorvel::sparse_tiles sparse;
    EXPECT_FALSE(sparse.build(p.input(1.0), 3, 0.2));
    EXPECT_TRUE(sparse.empty());
    EXPECT_TRUE(sparse.build(p.input(1.0), 3, 0.6));
    EXPECT_FALSE(sparse.empty());
}

TEST(Passes, SparseListsKeepNonFiniteSizes)
{
    // NaN and infinite counts are not zeros: listed and used as they are.
    // With half the entries zero no step is empty, so only the listed NaN
    // and Inf can make the sums NaN: were they dropped, the sparse sums
    // would be finite.
    problem p = make_problem(3000, 20, 0.5, 5);
    p.n[7] = kNaN;
    p.n[3000 * 19 + 5] = kInf;
    team tm(4);
    quorvel::sparse_tiles sparse;
    ASSERT_TRUE(sparse.build(p.input(1.0), 4, 1.0));
    const quorvel::pass_input in = p.input(0.3);
    EXPECT_TRUE(same_bits(quorvel::score_pass(in, &sparse, tm.view),
                          quorvel::score_pass(in, nullptr, tm.view)));
    EXPECT_TRUE(same_bits(quorvel::information_pass(in, &sparse, tm.view),
                          quorvel::information_pass(in, nullptr, tm.view)));
    EXPECT_TRUE(std::isnan(quorvel::score_pass(in, &sparse, tm.view)));
}

TEST(Passes, ZerosAreExactOnlyWithFiniteFactors)
{
    problem p = make_problem(10, 3, 0.5, 6);
    EXPECT_TRUE(quorvel::zeros_are_exact(p.input(1.0), true, true));
    EXPECT_FALSE(quorvel::zeros_are_exact(p.input(1.0), false, true));
    EXPECT_FALSE(quorvel::zeros_are_exact(p.input(1.0), true, false));
    p.k[1] = 1e300;  // 1e300^2 overflows: 0 * Inf would be NaN, not 0
    EXPECT_TRUE(quorvel::zeros_are_exact(p.input(1.0), true, true));
    EXPECT_FALSE(quorvel::zeros_are_exact(p.input(2.0), true, true));
    p.k[1] = -3.0;   // (-3)^0.5 is NaN
    EXPECT_FALSE(quorvel::zeros_are_exact(p.input(0.5), true, true));

    // Where the factors are not finite the lists would change the result,
    // which is why the estimator walks the dense matrix then.
    // Step 3 has one member, in class 0, and infinitely many events: the
    // listed entry gives -Inf, while the dense zeros add 0 * Inf = NaN.
    problem q = make_problem(3000, 20, 0.5, 7);
    q.m[3] = kInf;
    for (int j = 0; j < 20; ++j)
        q.n[3 + 3000 * j] = j == 0 ? 2.0 : 0.0;
    team tm(2);
    quorvel::sparse_tiles sparse;
    ASSERT_TRUE(sparse.build(q.input(1.0), 2, 1.0));
    const quorvel::pass_input in = q.input(1.0);
    EXPECT_TRUE(std::isnan(quorvel::score_pass(in, nullptr, tm.view)));
    EXPECT_EQ(quorvel::score_pass(in, &sparse, tm.view), -kInf);
}

// A block that ends within a tile of 2^31 - 1 steps: its last tile starts
// above 2^31 - 1 - kTile, where a 32-bit step counter advanced by kTile would
// overflow.  The matrix (one class) and the events are 16 GiB each of mapped,
// never written memory: every read sees the kernel's zero page, so nothing is
// committed, and every step is 0/0 = NaN.
TEST(Passes, DenseWalksReachTheLastStepOfAnIntSizedMatrix)
{
    const std::int64_t steps = 2147483647;
    const std::size_t bytes = static_cast<std::size_t>(steps) * sizeof(double);
    void *n = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void *m = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (n == MAP_FAILED || m == MAP_FAILED) GTEST_SKIP() << "cannot map 32 GiB of address space";
    const double lk[] = {0.5}, lk2[] = {0.25}, kp[] = {1.0};
    const quorvel::pass_input in{static_cast<int>(steps), 1, steps, static_cast<const double *>(n),
                                 static_cast<const double *>(m), lk, lk2, kp};
    // Two threads: the second block ends at 2^31 - 1, after 2^30 - 1 steps,
    // its last tile starting 255 steps before the end.
    team tm(2);
    EXPECT_TRUE(std::isnan(quorvel::score_pass(in, nullptr, tm.view)));
    EXPECT_TRUE(std::isnan(quorvel::information_pass(in, nullptr, tm.view)));
    munmap(n, bytes);
    munmap(m, bytes);
}

}  // namespace
