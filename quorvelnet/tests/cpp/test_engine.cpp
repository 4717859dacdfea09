// The engine's kernels against computations written here from the
// definitions: passes against dense long-double sums, bit-identical results
// at every team size, the sum tree's draws and its freedom from drift, the
// Newton iteration's bracket, and ingestion of a hand-worked edge list.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "attachment_mm.h"
#include "cooccupancy.h"
#include "event_passes.h"
#include "event_prepare.h"
#include "event_stats.h"
#include "ingest.h"
#include "large_pages.h"
#include "newton.h"
#include "offset_fit.h"
#include "redraw.h"
#include "simulate.h"
#include "window_fit.h"
#include "window_parts.h"
#include "sum_tree.h"
#include "vector_exp.h"

using namespace quorvelnet;

namespace {

// A random non-negative class-size matrix (T x K, row-major here) and its
// changes, step by step.
struct events_fixture {
    std::int64_t T;
    std::int32_t K;
    std::vector<std::vector<std::int64_t>> n;
    std::vector<std::int32_t> changes;
    std::vector<std::int64_t> start;
    std::vector<double> m, k, Z;

    // with_moves: half of the changes of an occupied class j < K - 1 are a
    // member's move to j + 1 (the removal and the addition side by side),
    // as a node's one event in a step gives.
    events_fixture(std::int64_t steps, std::int32_t classes, unsigned seed, double offset = 1,
                   bool with_moves = false)
        : T(steps), K(classes)
    {
        std::mt19937_64 rng(seed);
        std::vector<std::int64_t> row(K, 0);
        start.push_back(0);
        for (std::int64_t t = 0; t < T; ++t) {
            const int moves = static_cast<int>(rng() % 6);
            for (int i = 0; i < moves; ++i) {
                const std::int32_t j = static_cast<std::int32_t>(rng() % K);
                if (with_moves && row[j] > 0 && j + 1 < K && rng() % 2 == 0) {
                    --row[j];
                    ++row[j + 1];
                    changes.push_back(-(j + 1));
                    changes.push_back(j + 2);
                } else if (row[j] > 0 && rng() % 3 == 0) {
                    --row[j];
                    changes.push_back(-(j + 1));
                } else {
                    ++row[j];
                    changes.push_back(j + 1);
                }
            }
            if (t == 0) {
                ++row[0];
                changes.push_back(1);
            }
            n.push_back(row);
            start.push_back(static_cast<std::int64_t>(changes.size()));
            m.push_back(1.0 + static_cast<double>(rng() % 4));
        }
        for (std::int32_t j = 0; j < K; ++j) {
            k.push_back(j + offset);
            Z.push_back(static_cast<double>(rng() % 7));
        }
    }
    event_view view() const
    {
        event_view v;
        v.steps = T;
        v.classes = K;
        v.changes = changes.data();
        v.change_start = start.data();
        v.step_events = m.data();
        return v;
    }
    // Score, information and log-likelihood from the dense matrix, in long
    // double.
    void dense(double alpha, long double &score, long double &info, long double &ll) const
    {
        score = 0;
        info = 0;
        ll = 0;
        long double fixed = 0;
        for (std::int32_t j = 0; j < K; ++j) fixed += Z[j] * std::log((long double)k[j]);
        score = fixed;
        ll = alpha * fixed;
        for (std::int64_t t = 0; t < T; ++t) {
            long double s0 = 0, s1 = 0, s2 = 0;
            for (std::int32_t j = 0; j < K; ++j) {
                const long double w = n[t][j] * std::pow((long double)k[j], (long double)alpha);
                const long double l = std::log((long double)k[j]);
                s0 += w;
                s1 += w * l;
                s2 += w * l * l;
            }
            score -= m[t] * s1 / s0;
            info += m[t] * (s2 / s0 - (s1 / s0) * (s1 / s0));
            ll -= m[t] * std::log(s0);
        }
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(EventPasses, AgreeWithDenseSums)
{
    // Sizes from one block to many, and offsets below 1 (negative logs).
    struct row { std::int64_t T; std::int32_t K; double offset; };
    for (const row r : {row{5, 3, 1}, row{2000, 40, 1}, row{60000, 25, 0.5}, row{300000, 8, 2}}) {
        events_fixture f(r.T, r.K, 7, r.offset);
        prepared_events p;
        ASSERT_EQ(prepare_events(f.view(), p), "");
        pass_workspace ws(p, f.k.data(), f.Z.data());
        for (double alpha : {-2.0, -0.5, 0.0, 1.0, 1.7}) {
            long double score, info, ll;
            f.dense(alpha, score, info, ll);
            const pass_values v = ws.evaluate(alpha, true);
            const double scale = std::fabs((double)score) + std::fabs(f.Z[0]) + 1;
            EXPECT_NEAR(v.score, (double)score, 1e-12 * scale * std::sqrt((double)r.T))
                << r.T << " x " << r.K << " at " << alpha;
            EXPECT_NEAR(v.information, (double)info, 1e-12 * std::fabs((double)info));
            EXPECT_NEAR(v.loglik, (double)ll, 1e-13 * std::fabs((double)ll));
        }
    }
}

TEST(EventPasses, SameBitsAtEveryTeamSize)
{
    events_fixture f(400000, 30, 11);
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p), "");
    ASSERT_GT(p.plan.blocks(), 4);
    pass_workspace ws(p, f.k.data(), f.Z.data());
    omp_set_num_threads(1);
    const pass_values ref = ws.evaluate(0.8, true);
    std::vector<double> ref_expo(f.K), expo(f.K), r(f.T, 0.5);
    class_exposure(p, r.data(), ref_expo.data());
    for (int threads : {2, 3, 7, 15, 16}) {
        omp_set_num_threads(threads);
        for (int rep = 0; rep < (threads == 15 ? 20 : 1); ++rep) {
            const pass_values v = ws.evaluate(0.8, true);
            EXPECT_TRUE(same_bits(v.score, ref.score)) << threads;
            EXPECT_TRUE(same_bits(v.information, ref.information)) << threads;
            EXPECT_TRUE(same_bits(v.loglik, ref.loglik)) << threads;
        }
        class_exposure(p, r.data(), expo.data());
        for (std::int32_t j = 0; j < f.K; ++j) EXPECT_TRUE(same_bits(expo[j], ref_expo[j]));
    }
    omp_set_num_threads(omp_get_num_procs());
}

// The four-lane walk, with and without prefetching, gives the bits of the
// two-lane one: by TwoSum (k from 0.5, and alpha < 0) and by Fast2Sum.
TEST(EventPasses, NarrowAndWideWalksGiveTheSameBits)
{
    for (double offset : {0.5, 1.0}) {
        events_fixture f(200000, 40, 13, offset);
        prepared_events p;
        ASSERT_EQ(prepare_events(f.view(), p), "");
        pass_workspace ws(p, f.k.data(), f.Z.data());
        for (double alpha : {-1.3, 0.0, 0.9, 2.0}) {
            const bool before = allow_wide_walk(false);
            const pass_values narrow = ws.evaluate(alpha, true);
            allow_wide_walk(true);
            const pass_values wide = ws.evaluate(alpha, true);
            const double table = prefetch_table_bytes(0);
            const pass_values ahead = ws.evaluate(alpha, true);
            prefetch_table_bytes(table);
            allow_wide_walk(before);
            for (const pass_values &v : {wide, ahead}) {
                SCOPED_TRACE(testing::Message() << "offset " << offset << ", alpha " << alpha);
                EXPECT_TRUE(same_bits(narrow.score, v.score));
                EXPECT_TRUE(same_bits(narrow.information, v.information));
                EXPECT_TRUE(same_bits(narrow.slope, v.slope));
                EXPECT_TRUE(same_bits(narrow.loglik, v.loglik));
            }
        }
    }
}

namespace vector_exp_test {

typedef double lanes2 __attribute__((vector_size(16)));
typedef std::uint64_t bits2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef std::uint64_t bits4 __attribute__((vector_size(32)));

void exp_sse2(double a, const double *l, double *out, std::int64_t n)
{
    exp_scaled_in_range<lanes2, bits2>(a, l, out, n);
}

__attribute__((target("avx2"))) void exp_avx2(double a, const double *l, double *out,
                                              std::int64_t n)
{
    exp_scaled_in_range<lanes4, bits4>(a, l, out, n);
}

}  // namespace vector_exp_test

// The exponential of the class weights: within 2.5u of long double expl over
// its whole range, the same bits from scalar, SSE2 and AVX2 code, and the C
// library's values outside the range.
TEST(VectorExp, AccurateAndTheSameBitsInEveryWidth)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> wide_range(kExpLow, kExpHigh), near_zero(-2, 2);
    const std::int64_t n = 1000003;  // not a multiple of the vector widths
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[i] = (i % 2) ? wide_range(rng) : near_zero(rng);
    x[0] = 0.0;
    x[1] = kExpLow;
    x[2] = kExpHigh;
    x[3] = 1e-300;
    std::vector<double> sse2(x.size()), avx2(x.size());
    vector_exp_test::exp_sse2(1.0, x.data(), sse2.data(), n);
    const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) vector_exp_test::exp_avx2(1.0, x.data(), avx2.data(), n);
    double worst = 0;
    std::int64_t differ = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double one = exp_one(x[i]);
        differ += !same_bits(one, sse2[i]) + (has_avx2 && !same_bits(one, avx2[i]));
        const long double e = expl(static_cast<long double>(x[i]));
        worst = std::max(worst, static_cast<double>(fabsl((one - e) / e)));
    }
    EXPECT_EQ(differ, 0);
    EXPECT_LE(worst, 2.5 * std::ldexp(1.0, -53));
    EXPECT_EQ(exp_one(0.0), 1.0);

    for (double y : {709.5, 710.0, -708.5, -745.0, -746.0, HUGE_VAL, -HUGE_VAL, std::nan("")})
        EXPECT_TRUE(same_bits(exp_one(y), std::exp(y))) << y;
}

// A move's term x_(j+1) - x_j must be exact wherever the terms use it:
// checked on the class terms exactly as a pass forms them, for consecutive
// in-degrees and offsets, over exponents up to the limit.
TEST(PassTerms, MovesAreExactAtEveryExponentUpToTheLimit)
{
    auto terms = [](double alpha, double l, double *x) {
        const double w = exp_one(alpha * l);
        x[0] = w;
        x[1] = w * l;
        x[2] = w * (l * l);
        x[3] = w * ((l * l) * l);
    };
    for (double limit : {2.0, kTermAlphaLimit}) {
        std::vector<double> alphas;
        for (double a = -limit; a <= limit; a += limit / 64) alphas.push_back(a);
        alphas.push_back(limit);
        alphas.push_back(-limit);
        alphas.push_back(0.7071);
        std::int64_t movable = 0, inexact = 0;
        for (double offset : {1.0, 0.5, 3.0})
            for (int k = 0; k < 20000; ++k) {
                const double l = std::log(k + offset), next = std::log(k + 1 + offset);
                if (!move_is_exact(l, next, limit)) continue;
                ++movable;
                for (double a : alphas) {
                    double x[4], y[4];
                    terms(a, l, x);
                    terms(a, next, y);
                    for (int m = 0; m < 4; ++m) {
                        // The difference is exact when adding x back gives
                        // y and that sum has no rounding error.
                        const double d = y[m] - x[m];
                        const double back = d + x[m];
                        const double err = (back - d) - x[m];
                        inexact += !(back == y[m] && err == 0.0);
                    }
                }
            }
        EXPECT_EQ(inexact, 0) << limit;
        // Every class from in-degree 40 up pairs with the next.
        EXPECT_GT(movable, 3 * (20000 - 40)) << limit;
    }
    EXPECT_TRUE(move_is_exact(std::log(6.0), std::log(7.0), 2.0));
    EXPECT_FALSE(move_is_exact(std::log(6.0), std::log(7.0), kTermAlphaLimit));
    EXPECT_TRUE(move_is_exact(std::log(41.0), std::log(42.0), kTermAlphaLimit));
    EXPECT_FALSE(move_is_exact(std::log(1.0), std::log(2.0), 0.0));
}

// Walking the terms and walking the changes give the same sums to within
// the running sums' accuracy, and agree with the dense sums; beyond the
// limit the pass walks the changes.  The rows cover both sums of the terms'
// walk: Fast2Sum from a bias (alpha >= 0, every k >= 1; with 200 classes
// from k = 1 the largest class term outweighs the rest by far) and TwoSum
// (alpha < 0, or k down to 0.5).
TEST(PassTerms, WalkAgreesWithTheChangesAndTheMatrix)
{
    struct row {
        std::int32_t classes;
        double offset;
    };
    for (const row r : {row{17, 20.0}, row{200, 1.0}, row{17, 0.5}}) {
        events_fixture f(30000, r.classes, 17, r.offset, true);
        prepared_events p;
        ASSERT_EQ(prepare_events(f.view(), p), "");
        std::vector<double> logs(f.k.size());
        for (std::size_t j = 0; j < logs.size(); ++j) logs[j] = std::log(f.k[j]);
        pass_terms pt;
        build_pass_terms(p, logs.data(), kTermAlphaLimit, pt);
        ASSERT_TRUE(pt.built());
        // From k = 20 up, classes are close enough that moves pair at the limit.
        if (r.offset >= 20) EXPECT_LT(pt.term.size(), f.changes.size() * 9 / 10);
        std::int64_t counted = 0;
        for (std::uint32_t n : pt.step_terms) counted += n;
        EXPECT_EQ(counted, static_cast<std::int64_t>(pt.term.size()));

        pass_workspace ws(p, f.k.data(), f.Z.data());
        for (double alpha : {-1.3, 0.0, 0.5, 2.0, 9.5, 10.5}) {
            const bool before = allow_pass_terms(false);
            const pass_values changes = ws.evaluate(alpha, true);
            allow_pass_terms(true);
            const pass_values terms = ws.evaluate(alpha, true);
            allow_pass_terms(before);
            SCOPED_TRACE(testing::Message() << r.classes << " classes from " << r.offset
                                            << ", alpha " << alpha);
            EXPECT_NEAR(terms.score, changes.score, 1e-11 * std::fabs(changes.information));
            EXPECT_NEAR(terms.information, changes.information, 1e-13 * changes.information);
            EXPECT_NEAR(terms.loglik, changes.loglik, 1e-13 * std::fabs(changes.loglik));
            if (alpha > kTermAlphaLimit) {
                EXPECT_TRUE(same_bits(terms.score, changes.score));
            }
            if (std::fabs(alpha) <= 2) {
                long double score, info, ll;
                f.dense(alpha, score, info, ll);
                EXPECT_NEAR(terms.score, static_cast<double>(score), 1e-9 * static_cast<double>(info));
                EXPECT_NEAR(terms.information, static_cast<double>(info),
                            1e-11 * static_cast<double>(info));
                EXPECT_NEAR(terms.loglik, static_cast<double>(ll),
                            1e-11 * std::fabs(static_cast<double>(ll)));
            }
        }
    }
}

// A member of a class whose term dwarfs the rest joins a small sum and
// leaves it (or, in a step, leaves a class and enters a greater one): the
// small sum must survive.  Fast2Sum from the running sum alone would lose
// it (1 + 2^60 rounds to 2^60, and the error term it computes is zero);
// from the block's bias it stays exact.
TEST(PassTerms, ASmallSumOutlivesAGreatTerm)
{
    // Classes k = 1, 2^30 and 2^31; at alpha = 2 their terms are about 1,
    // 2^60 and 2^62.  Steps: one member joins k = 1; a second joins 2^30;
    // it moves on to 2^31 (a removal and an addition); it leaves.
    const std::vector<std::int32_t> changes = {1, 2, -2, 3, -3, 1};
    const std::vector<std::int64_t> start = {0, 1, 2, 4, 5, 6};
    const std::vector<double> m = {1, 1, 1, 1, 1}, k = {1, std::ldexp(1.0, 30), std::ldexp(1.0, 31)},
                              Z = {3, 1, 1};
    event_view v;
    v.steps = 5;
    v.classes = 3;
    v.changes = changes.data();
    v.change_start = start.data();
    v.step_events = m.data();
    prepared_events p;
    ASSERT_EQ(prepare_events(v, p), "");
    pass_workspace ws(p, k.data(), Z.data());
    const double alpha = 2;
    const pass_values terms = ws.evaluate(alpha, true);
    const bool before = allow_pass_terms(false);
    const pass_values changes_walk = ws.evaluate(alpha, true);
    allow_pass_terms(before);
    // S0 per step: 1, 1 + w1, 1 + w2, 1, 2; S1 = sum n w ln k.
    long double ll = 0, score = 0;
    const long double l1 = std::log((long double)k[1]), l2 = std::log((long double)k[2]);
    const long double w1 = std::exp(alpha * l1), w2 = std::exp(alpha * l2);
    const long double S0[5] = {1, 1 + w1, 1 + w2, 1, 2}, S1[5] = {0, w1 * l1, w2 * l2, 0, 0};
    for (int t = 0; t < 5; ++t) {
        ll -= std::log(S0[t]);
        score -= S1[t] / S0[t];
    }
    score += Z[1] * l1 + Z[2] * l2;
    ll += alpha * (Z[1] * l1 + Z[2] * l2);
    EXPECT_NEAR(terms.loglik, (double)ll, 1e-13 * std::fabs((double)ll));
    // The score cancels to about zero: its scale is that of its terms.
    EXPECT_NEAR(terms.score, (double)score, 1e-13 * (double)(Z[1] * l1 + Z[2] * l2));
    EXPECT_NEAR(terms.loglik, changes_walk.loglik, 1e-13 * std::fabs(changes_walk.loglik));

    // Class weights beyond a double's range (2^2000 for k = 2^1000 at alpha =
    // 2) are formed relative to a common factor: the pass still gives the
    // likelihood's values, checked in long double (whose range holds them),
    // with no undefined arithmetic on the way (this binary runs under
    // UndefinedBehaviorSanitizer).
    const std::vector<double> huge = {1, std::ldexp(1.0, 600), std::ldexp(1.0, 1000)};
    pass_workspace big(p, huge.data(), Z.data());
    const pass_values over = big.evaluate(alpha, true);
    const long double h1 = std::log((long double)huge[1]), h2 = std::log((long double)huge[2]);
    const long double v1 = std::exp(alpha * h1), v2 = std::exp(alpha * h2);
    const long double H0[5] = {1, 1 + v1, 1 + v2, 1, 2}, H1[5] = {0, v1 * h1, v2 * h2, 0, 0};
    long double hll = alpha * (Z[1] * h1 + Z[2] * h2), hscore = Z[1] * h1 + Z[2] * h2;
    for (int t = 0; t < 5; ++t) {
        hll -= std::log(H0[t]);
        hscore -= H1[t] / H0[t];
    }
    EXPECT_NEAR(over.loglik, (double)hll, 1e-13 * std::fabs((double)hll));
    EXPECT_NEAR(over.score, (double)hscore, 1e-13 * (double)(Z[1] * h1 + Z[2] * h2));
}

TEST(EventPasses, ExpansionAndExposureMatchTheMatrix)
{
    events_fixture f(100000, 12, 3);
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p), "");
    std::vector<double> dense(static_cast<std::size_t>(f.T) * f.K);
    expand_sizes(p, dense.data());
    std::vector<double> r(f.T), expo(f.K);
    for (std::int64_t t = 0; t < f.T; ++t) r[t] = 1.0 / (1 + t % 13);
    class_exposure(p, r.data(), expo.data());
    for (std::int32_t j = 0; j < f.K; ++j) {
        long double want = 0;
        for (std::int64_t t = 0; t < f.T; ++t) {
            ASSERT_EQ(dense[t + f.T * j], static_cast<double>(f.n[t][j]));
            want += f.n[t][j] * (long double)r[t];
        }
        EXPECT_NEAR(expo[j], (double)want, 1e-14 * (double)want);
    }
}

// Class totals equal to their expectations under known attachment values
// A: the score Z_j - A_j E_j of the free-value likelihood is then zero at
// A, which is therefore the maximum (the likelihood is concave in ln A).
std::vector<double> expected_totals(const events_fixture &f, const std::vector<double> &A)
{
    std::vector<long double> z(f.K, 0);
    for (std::int64_t t = 0; t < f.T; ++t) {
        long double D = 0;
        for (std::int32_t j = 0; j < f.K; ++j) D += f.n[t][j] * (long double)A[j];
        if (D == 0) continue;
        for (std::int32_t j = 0; j < f.K; ++j) z[j] += f.m[t] * f.n[t][j] * A[j] / D;
    }
    return std::vector<double>(z.begin(), z.end());
}

TEST(AttachmentMM, FindsTheValuesWhoseExpectationsTheTotalsAre)
{
    struct row { std::int64_t T; std::int32_t K; };
    for (const row r : {row{300, 6}, row{60000, 25}}) {
        events_fixture f(r.T, r.K, 5);
        std::vector<double> A(f.K);
        for (std::int32_t j = 0; j < f.K; ++j) A[j] = std::pow(j + 1.0, 0.7) * (1 + 0.3 * std::sin(j));
        A[2] = 0;  // a class without events keeps the value 0
        const std::vector<double> Z = expected_totals(f, A);
        prepared_events p;
        ASSERT_EQ(prepare_events(f.view(), p), "");
        mm_workspace ws(p, Z.data());
        std::vector<double> values(f.K, 1.0);
        const mm_result res = ws.solve(values.data(), 1e-13, 5000);
        EXPECT_TRUE(res.converged) << res.maps << " maps, change " << res.change;
        for (std::int32_t j = 0; j < f.K; ++j)
            EXPECT_NEAR(values[j], A[j] / A[0], 1e-10 * A[j] / A[0]) << r.T << " class " << j;
        // l and the information terms against long-double sums over the matrix.
        long double ll = 0, terms_j1 = 0;
        for (std::int32_t j = 0; j < f.K; ++j)
            if (Z[j] > 0) ll += Z[j] * std::log((long double)values[j]);
        for (std::int64_t t = 0; t < f.T; ++t) {
            long double D = 0;
            for (std::int32_t j = 0; j < f.K; ++j) D += f.n[t][j] * (long double)values[j];
            if (f.m[t] != 0) ll -= f.m[t] * std::log(D);
            terms_j1 += f.m[t] * (long double)f.n[t][1] * f.n[t][1] / (D * D);
        }
        EXPECT_NEAR(res.loglik, (double)ll, 1e-13 * std::fabs((double)ll));
        std::vector<double> terms(f.K);
        ws.information_terms(terms.data());
        EXPECT_NEAR(terms[1], (double)terms_j1, 1e-13 * (double)terms_j1);
    }
}

TEST(OffsetFit, FindsTheExponentAndOffsetWhoseExpectationsTheTotalsAre)
{
    // Totals equal to their expectations under A_j = (d_j + k0)^alpha are
    // the free values' maximum, so the power law's too: the joint estimate
    // is (alpha, k0) from any start, with a zero gradient there.
    events_fixture f(400, 12, 9);
    std::vector<double> degrees(f.K), A(f.K);
    const double alpha = 0.8, k0 = 2.5;
    for (std::int32_t j = 0; j < f.K; ++j) {
        degrees[j] = j;
        A[j] = std::pow(j + k0, alpha);
    }
    const std::vector<double> Z = expected_totals(f, A);
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p), "");
    offset_workspace ws(p, degrees.data(), Z.data());
    const offset_result r = ws.maximise(0.3, 0.5, false, 200);
    EXPECT_TRUE(r.converged);
    EXPECT_NEAR(r.alpha, alpha, 1e-8);
    EXPECT_NEAR(r.offset, k0, 1e-7);
    // The Hessian against central differences of l.
    const double h = 1e-4;
    auto l = [&](double a, double k) { return ws.evaluate(a, k).loglik; };
    const offset_point at = ws.evaluate(alpha, k0);
    EXPECT_NEAR(at.d_alpha2, (l(alpha + h, k0) - 2 * l(alpha, k0) + l(alpha - h, k0)) / (h * h),
                1e-4 * std::fabs(at.d_alpha2));
    EXPECT_NEAR(at.d_alpha_offset,
                (l(alpha + h, k0 + h) - l(alpha + h, k0 - h) - l(alpha - h, k0 + h) +
                 l(alpha - h, k0 - h)) / (4 * h * h),
                1e-4 * std::fabs(at.d_alpha_offset));
    EXPECT_NEAR(at.d_offset2, (l(alpha, k0 + h) - 2 * l(alpha, k0) + l(alpha, k0 - h)) / (h * h),
                1e-4 * std::fabs(at.d_offset2));
}

TEST(Cooccupancy, IsTheDenseSumOverStepsAndItsRowsAreTheExposures)
{
    // 500 steps over 9 classes, members moving between classes: M against
    // a long-double sum over the dense class sizes, and each row's sum
    // against A_j E_j (sum_k w_tk = 1 at every step with events).
    events_fixture f(500, 9, 17, 1, true);
    std::vector<double> a(f.K);
    for (std::int32_t j = 0; j < f.K; ++j) a[j] = 0.5 + 0.3 * j;
    std::vector<double> M(static_cast<std::size_t>(f.K) * f.K);
    cooccupancy_information(f.view(), a.data(), M.data());
    for (std::int32_t j = 0; j < f.K; ++j) {
        long double row = 0, exposure = 0;
        for (std::int32_t k = 0; k < f.K; ++k) {
            long double dense = 0;
            for (std::int64_t t = 0; t < f.T; ++t) {
                long double D = 0;
                for (std::int32_t i = 0; i < f.K; ++i) D += f.n[t][i] * (long double)a[i];
                if (f.m[t] == 0 || D == 0) continue;
                dense += f.m[t] * f.n[t][j] * (long double)a[j] * f.n[t][k] * a[k] / (D * D);
                if (k == 0) exposure += f.m[t] * f.n[t][j] * (long double)a[j] / D;
            }
            EXPECT_NEAR(M[j * f.K + k], (double)dense, 1e-12 * (1 + std::fabs((double)dense)))
                << j << ", " << k;
            EXPECT_EQ(M[j * f.K + k], M[k * f.K + j]);
            row += M[j * f.K + k];
        }
        EXPECT_NEAR((double)row, (double)exposure, 1e-11 * (double)exposure) << j;
    }
}

TEST(OffsetFit, StopsAtOffsetZeroWhereEveryDegreeIsOneOrMore)
{
    // Totals expected under (d - 0.5)^alpha with every degree 1 or more: over
    // k0 >= 0 the likelihood is largest at k0 = 0, a point of the model,
    // where alpha's slope is 0 and the offset's is negative.
    events_fixture f(400, 12, 9);
    std::vector<double> degrees(f.K), A(f.K);
    for (std::int32_t j = 0; j < f.K; ++j) {
        degrees[j] = j + 1;
        A[j] = std::pow(j + 0.5, 0.9);
    }
    const std::vector<double> Z = expected_totals(f, A);
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p), "");
    offset_workspace ws(p, degrees.data(), Z.data());
    const offset_result r = ws.maximise(0.3, 3.0, false, 200);
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.offset_limit, 0);
    EXPECT_EQ(r.alpha_limit, 0);
    EXPECT_EQ(r.offset, 0.0);
    EXPECT_NEAR(r.at.d_alpha, 0.0, 1e-8 * std::fabs(r.at.d_alpha2));
    EXPECT_LT(r.at.d_offset, 0.0);
}

TEST(Redraw, KeepsEveryStepsEventsAndTheSameBitsAtEveryTeamSize)
{
    events_fixture f(300, 8, 11);
    std::vector<double> A(f.K);
    for (std::int32_t j = 0; j < f.K; ++j) A[j] = 1.0 + j;
    const std::vector<std::uint64_t> seeds = {1, 2, 3, 0xfeedfaceULL, 5, 6, 7};
    const int B = static_cast<int>(seeds.size());
    std::vector<double> one(static_cast<std::size_t>(f.K) * B), many(one.size());
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    redraw_totals(f.view(), A.data(), seeds.data(), B, one.data());
    omp_set_num_threads(4);
    redraw_totals(f.view(), A.data(), seeds.data(), B, many.data());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
    // Pieces of a few steps each, polled after each: the same draws.
    int polls = 0;
    double last = 0;
    redraw_totals(f.view(), A.data(), seeds.data(), B, many.data(), [&](double done) {
        EXPECT_GT(done, last);
        last = done;
        ++polls;
    }, 50.0);
    omp_set_num_threads(saved);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
    EXPECT_GT(polls, 10);
    EXPECT_DOUBLE_EQ(last, 1.0);
    // Only steps whose classes have members draw, and each draws its events.
    double events = 0;
    for (std::int64_t t = 0; t < f.T; ++t) {
        long double D = 0;
        for (std::int32_t j = 0; j < f.K; ++j) D += f.n[t][j] * A[j];
        if (D > 0) events += f.m[t];
    }
    for (int r = 0; r < B; ++r) {
        double total = 0;
        for (std::int32_t j = 0; j < f.K; ++j) total += one[static_cast<std::size_t>(r) * f.K + j];
        EXPECT_EQ(total, events) << "replicate " << r;
    }
}

TEST(AttachmentMM, SameBitsAtEveryTeamSizeAndStopsAtTheCap)
{
    events_fixture f(600000, 20, 17);
    std::vector<double> A(f.K);
    for (std::int32_t j = 0; j < f.K; ++j) A[j] = 1.0 + j;
    const std::vector<double> Z = expected_totals(f, A);
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p), "");
    ASSERT_GT(p.plan.blocks(), 16);
    mm_workspace ws(p, Z.data());
    omp_set_num_threads(1);
    std::vector<double> ref(f.K, 1.0);
    const mm_result r1 = ws.solve(ref.data(), 1e-12, 1000);
    for (int threads : {2, 7, 15}) {
        omp_set_num_threads(threads);
        std::vector<double> values(f.K, 1.0);
        const mm_result r = ws.solve(values.data(), 1e-12, 1000);
        EXPECT_EQ(r.maps, r1.maps);
        EXPECT_TRUE(same_bits(r.loglik, r1.loglik));
        for (std::int32_t j = 0; j < f.K; ++j) EXPECT_TRUE(same_bits(values[j], ref[j]));
    }
    omp_set_num_threads(omp_get_num_procs());
    std::vector<double> values(f.K, 1.0);
    const mm_result capped = ws.solve(values.data(), 0.0, 3);
    EXPECT_FALSE(capped.converged);
    EXPECT_EQ(capped.maps, 3);
}

TEST(EventStats, RefusesChangesThatDescribeNoMatrix)
{
    events_fixture f(10, 3, 1);
    prepared_events p;
    f.changes[2] = 4;
    EXPECT_NE(prepare_events(f.view(), p).find("class numbers from 1 to 3"), std::string::npos);
    f.changes[2] = -3;
    f.changes[0] = -3;
    EXPECT_NE(prepare_events(f.view(), p).find("below zero"), std::string::npos);
}

// Storage from large_page_allocator: usable to its last byte at every size,
// aligned to a large page from kLargePageMin bytes on Linux (where the
// kernel may back it by 2 MB pages), and a request beyond the address
// space ends in std::bad_alloc.
TEST(LargePages, StorageIsUsableAlignedAndRefusedBeyondTheAddressSpace)
{
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(1000),
                          kLargePageMin / sizeof(std::uint32_t) - 1,
                          kLargePageMin / sizeof(std::uint32_t) + 12345}) {
        std::vector<std::uint32_t, large_page_allocator<std::uint32_t>> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint32_t>(i * 2654435761u);
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) same = same && v[i] == static_cast<std::uint32_t>(i * 2654435761u);
        EXPECT_TRUE(same) << n;
#if defined(__linux__)
        if (n * sizeof(std::uint32_t) >= kLargePageMin)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kLargePage, 0u) << n;
#endif
    }
    large_page_allocator<double> a;
    EXPECT_THROW(a.allocate(static_cast<std::size_t>(-1) / sizeof(double) + 1), std::bad_alloc);
    EXPECT_THROW(a.allocate(static_cast<std::size_t>(-1) / sizeof(double) - 1), std::bad_alloc);
}

TEST(SumTree, DrawsTheLeafOfEachCumulativeRange)
{
    sum_tree t(5);
    const double w[] = {1, 0, 2, 0.5, 3};
    for (int i = 0; i < 5; ++i) t.set(i, w[i]);
    EXPECT_EQ(t.total(), 6.5);
    struct draw { double u; std::size_t leaf; };
    for (const draw d : {draw{0, 0}, draw{0.999, 0}, draw{1, 2}, draw{2.999, 2}, draw{3, 3},
                         draw{3.49, 3}, draw{3.5, 4}, draw{6.49, 4}})
        EXPECT_EQ(t.find(d.u), d.leaf) << d.u;
    t.reserve(20);  // keeps the weights
    EXPECT_EQ(t.total(), 6.5);
    EXPECT_EQ(t.find(3.2), 3u);
}

TEST(SumTree, DoesNotDriftUnderUpdates)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0, 1e6);
    sum_tree t(1000);
    std::vector<double> w(1000, 0);
    for (int i = 0; i < 1000000; ++i) {
        const std::size_t j = rng() % 1000;
        w[j] = (i % 7 == 0) ? 0.0 : u(rng);
        t.set(j, w[j]);
    }
    sum_tree fresh(1000);
    for (std::size_t j = 0; j < 1000; ++j) fresh.set(j, w[j]);
    EXPECT_TRUE(same_bits(t.total(), fresh.total()));
}

TEST(Newton, BracketsAndEnds)
{
    // U(a) = c - a^3 - a (decreasing): the root of each c, found from start 1.
    struct row { double c; double root; };
    for (const row r : {row{2, 1}, row{0, 0}, row{-10, -2}, row{30, 2}, row{-0.001, -0.000999999}}) {
        int calls = 0;
        const newton_result res = newton_root(
            [&](double a) {
                ++calls;
                return score_and_information{r.c - a * a * a - a, 3 * a * a + 1, 6 * a};
            },
            -2, 2, 1, 100);
        EXPECT_TRUE(res.converged);
        EXPECT_EQ(res.passes, calls);
        EXPECT_LE(res.passes, 6) << r.c;
        if (std::fabs(r.root) == 2)
            EXPECT_EQ(res.alpha, r.root);
        else
            EXPECT_NEAR(r.c - res.alpha * res.alpha * res.alpha - res.alpha, 0, 1e-15);
    }
    // A NaN score stops the iteration.
    const newton_result nan = newton_root(
        [](double) { return score_and_information{NAN, NAN, NAN}; }, -2, 2, 1, 100);
    EXPECT_TRUE(std::isnan(nan.alpha));
    EXPECT_EQ(nan.passes, 1);
}

TEST(Ingest, HandWorkedEdgeList)
{
    // Time 0: 2 -> 1; time 1: 3 -> 1, 3 -> 2, 2 -> 2 (a loop); time 2: 4 -> 1, 4 -> 3.
    const int from[] = {2, 3, 3, 2, 4, 4};
    const int to[] = {1, 1, 2, 2, 1, 3};
    const double time[] = {0, 1, 1, 1, 2, 2};
    offset_ids<int> ids{from, to, 1, 4};
    std::vector<std::int64_t> order, bounds;
    group_by_time(time, 6, times_in_order(time, 6), order, bounds);
    ingest_result r;
    ingest_edges(ids, 6, order, bounds, [] {}, r);
    EXPECT_EQ(r.degrees, (result_doubles{0, 1, 2}));
    EXPECT_EQ(r.class_totals, (result_doubles{2, 1, 1}));
    EXPECT_EQ(r.step_events, (result_doubles{2, 2}));
    EXPECT_EQ(r.change_start, (result_int64s{0, 2, 3}));
    EXPECT_EQ(r.changes[2], 3);
    EXPECT_EQ(r.self_loops, 1);
    EXPECT_EQ(r.unseen_targets, 1);

    // The same edges out of time order give the same statistics.
    const int from2[] = {4, 2, 3, 4, 2, 3};
    const int to2[] = {3, 1, 1, 1, 2, 2};
    const double time2[] = {2, 0, 1, 2, 1, 1};
    offset_ids<int> ids2{from2, to2, 1, 4};
    group_by_time(time2, 6, times_in_order(time2, 6), order, bounds);
    ingest_result r2;
    ingest_edges(ids2, 6, order, bounds, [] {}, r2);
    EXPECT_EQ(r2.class_totals, r.class_totals);
    EXPECT_EQ(r2.change_start, r.change_start);
}

TEST(Ingest, UndirectedEdgesAreReceivedByBothEnds)
{
    // Time 1: {1, 2}; time 2: {3, 1}, {2, 2} (a loop); time 3: {3, 2}, {2, 3}.
    // Step 2: node 1 (degree 1) selected, 3 new.  Step 3: nodes 1, 2, 3 at
    // degrees 2, 1, 1; both edges join the old nodes 2 and 3, four events
    // at degree 1, and 2 and 3 move up two classes each.
    const int from[] = {1, 3, 2, 3, 2};
    const int to[] = {2, 1, 2, 2, 3};
    const double time[] = {1, 2, 2, 3, 3};
    offset_ids<int> ids{from, to, 1, 3};
    std::vector<std::int64_t> order, bounds;
    group_by_time(time, 5, times_in_order(time, 5), order, bounds);
    ingest_result r;
    ingest_edges(ids, 5, order, bounds, [] {}, r, true);
    EXPECT_EQ(r.degrees, (result_doubles{1, 2}));
    EXPECT_EQ(r.class_totals, (result_doubles{5, 0}));
    EXPECT_EQ(r.step_events, (result_doubles{1, 4}));
    EXPECT_EQ(r.self_loops, 1);
    EXPECT_EQ(r.unseen_targets, 1);  // {1, 2}: neither end existed
    EXPECT_EQ(r.node_events, (result_ints{1, 2, 2}));
    EXPECT_EQ(r.node_in_degree, (result_ints{2, 3, 3}));
    // Directed, the same edges give the target's events only.
    ingest_result d;
    ingest_edges(ids, 5, order, bounds, [] {}, d);
    EXPECT_EQ(d.step_events, (result_doubles{1, 2}));
    EXPECT_EQ(d.node_in_degree, (result_ints{1, 2, 1}));
}

TEST(Ingest, FirstContactsKeepTheEarliestEdgeOfEachPair)
{
    // Out of time order: 1 -> 2 at 2, 2 -> 1 at 1, 1 -> 2 at 1, 1 -> 1 at 1
    // twice (loops stay), 2 -> 1 at 3, 1 -> 2 at 3.
    const int from[] = {1, 2, 1, 1, 1, 2, 1};
    const int to[] = {2, 1, 2, 1, 1, 1, 2};
    const double time[] = {2, 1, 1, 1, 1, 3, 3};
    offset_ids<int> ids{from, to, 1, 2};
    struct row { bool undirected; std::vector<std::int64_t> kept; std::int64_t dropped; };
    for (const row &r : {row{false, {1, 2, 3, 4}, 3}, row{true, {1, 3, 4}, 4}}) {
        std::vector<std::int64_t> order, bounds;
        group_by_time(time, 7, times_in_order(time, 7), order, bounds);
        EXPECT_EQ(keep_first_contacts(ids, 7, order, bounds, r.undirected), r.dropped);
        EXPECT_EQ(order, r.kept);
        EXPECT_EQ(bounds.front(), 0);
        EXPECT_EQ(bounds.back(), static_cast<std::int64_t>(r.kept.size()));
    }
    // Times in order: the order is made explicit.
    const double sorted[] = {1, 1, 1, 2, 2, 3, 3};
    std::vector<std::int64_t> order, bounds;
    group_by_time(sorted, 7, true, order, bounds);
    ASSERT_TRUE(order.empty());
    EXPECT_EQ(keep_first_contacts(ids, 7, order, bounds, false), 3);
    EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 3, 4}));
    EXPECT_EQ(bounds, (std::vector<std::int64_t>{0, 2, 4, 4}));
}

// The parallel pass against the sequential one, field by field, on random
// edge lists that have what the pass must get right: self-loops, steps
// without events (runs of them between steps kept), hubs, nodes that only
// send, times out of order, first contacts (steps emptied), undirected
// edges, and ids beyond the nodes seen; with teams and rounds small enough
// that every case crosses owners and rounds.  Also the fallback: a step
// with more than its share of the edges.
void expect_same_ingestion(const ingest_result &a, const ingest_result &b, const char *what)
{
    EXPECT_EQ(a.degrees, b.degrees) << what;
    EXPECT_EQ(a.class_totals, b.class_totals) << what;
    EXPECT_EQ(a.step_events, b.step_events) << what;
    EXPECT_EQ(a.step_edge, b.step_edge) << what;
    EXPECT_EQ(a.changes, b.changes) << what;
    EXPECT_EQ(a.change_start, b.change_start) << what;
    EXPECT_EQ(a.node_first, b.node_first) << what;
    EXPECT_EQ(a.node_events, b.node_events) << what;
    EXPECT_EQ(a.node_in_degree, b.node_in_degree) << what;
    EXPECT_EQ(a.node_fit_events, b.node_fit_events) << what;
    EXPECT_EQ(a.node_changes, b.node_changes) << what;
    EXPECT_EQ(a.node_classes, b.node_classes) << what;
    EXPECT_EQ(a.node_change_start, b.node_change_start) << what;
    EXPECT_EQ(a.self_loops, b.self_loops) << what;
    EXPECT_EQ(a.unseen_targets, b.unseen_targets) << what;
    EXPECT_EQ(a.fit_steps, b.fit_steps) << what;
    EXPECT_EQ(a.fit_totals, b.fit_totals) << what;
}

TEST(Ingest, ParallelPassIsTheSequentialOne)
{
    std::mt19937_64 rng(23);
    struct shape {
        int steps, most_per_step, nodes;
        double hub, fresh, loop;
        bool shuffled;
        int big_step;  // the size of one extra step, or 0
        int hubs;      // the nodes that receive a share `hub` of the edges
    };
    const shape shapes[] = {
        {3000, 6, 5000, 0.3, 0.3, 0.02, false, 0, 5},   // ordinary growth
        {400, 40, 300, 0.6, 0.05, 0.05, true, 0, 5},    // dense, hubs, out of order
        {2000, 3, 100000, 0.0, 0.9, 0.0, false, 0, 5},  // mostly new nodes: eventless runs
        {50, 2, 20, 0.2, 0.2, 0.3, false, 3000, 5},     // a step larger than its share
        // Two nodes with a third of the edges each: owners of their own.
        {2000, 8, 3000, 0.7, 0.1, 0.02, false, 0, 2},
    };
    for (const shape &sh : shapes) {
        std::vector<int> from, to;
        std::vector<double> time;
        int seen = 0;
        const auto pick = [&](bool receiving) {
            std::uniform_real_distribution<double> U(0, 1);
            if (seen == 0 || U(rng) < sh.fresh) return seen < sh.nodes ? ++seen : seen;
            if (receiving && U(rng) < sh.hub) return 1 + static_cast<int>(U(rng) * std::min(seen, sh.hubs));
            return 1 + static_cast<int>(U(rng) * seen);
        };
        for (int t = 0; t < sh.steps; ++t) {
            int m = static_cast<int>(rng() % (sh.most_per_step + 1));
            if (sh.big_step > 0 && t == sh.steps / 2) m = sh.big_step;
            for (int k = 0; k < m; ++k) {
                const int f = pick(false);
                const int g = std::uniform_real_distribution<double>(0, 1)(rng) < sh.loop ? f : pick(true);
                from.push_back(3 * f);  // ids spread, so that some ids are never seen
                to.push_back(3 * g);
                time.push_back(t);
            }
        }
        const std::int64_t E = static_cast<std::int64_t>(from.size());
        if (sh.shuffled) {
            std::vector<std::size_t> perm(from.size());
            for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
            std::shuffle(perm.begin(), perm.end(), rng);
            std::vector<int> f2(from.size()), g2(from.size());
            std::vector<double> t2(from.size());
            for (std::size_t i = 0; i < perm.size(); ++i) {
                f2[i] = from[perm[i]];
                g2[i] = to[perm[i]];
                t2[i] = time[perm[i]];
            }
            from.swap(f2);
            to.swap(g2);
            time.swap(t2);
        }
        offset_ids<int> ids{from.data(), to.data(), 0, static_cast<std::uint32_t>(3 * sh.nodes + 3)};
        for (bool first_only : {false, true})
            for (bool undirected : {false, true}) {
                std::vector<std::int64_t> order, bounds;
                group_by_time(time.data(), E, times_in_order(time.data(), E), order, bounds);
                if (first_only) keep_first_contacts(ids, E, order, bounds, undirected);
                ingest_result expected;
                ingest_edges_in_order(ids, E, order, bounds, [] {}, expected, undirected);
                for (int team : {1, 2, 3, 7})
                    for (std::int64_t round : {std::int64_t(1), std::int64_t(97), std::int64_t(1) << 19}) {
                        omp_set_num_threads(team);
                        ingest_result got;
                        ingest_edges(ids, E, order, bounds, [] {}, got, undirected, ingest_grain{team, round});
                        const std::string what = "steps " + std::to_string(sh.steps) + ", team " +
                                                 std::to_string(team) + ", round " + std::to_string(round) +
                                                 (undirected ? ", undirected" : "") +
                                                 (first_only ? ", first contacts" : "");
                        expect_same_ingestion(got, expected, what.c_str());
                    }
                omp_set_num_threads(omp_get_num_procs());
            }
    }
}

// The nodes' class changes of an ingestion, as the windows read them.
node_changes_view node_changes_of(const ingest_result &r)
{
    node_changes_view v;
    v.steps = static_cast<std::int64_t>(r.step_events.size());
    v.nodes = static_cast<std::int64_t>(r.node_first.size());
    v.classes = static_cast<std::int64_t>(r.degrees.size());
    v.changes = r.node_changes.data();
    v.class_of = r.node_classes.data();
    v.start = r.node_change_start.data();
    v.step_events = r.step_events.data();
    return v;
}

TEST(Windows, ClassTotalsComeFromTheNodesMoves)
{
    // Time 0: 2 -> 1; then 3 -> 1, then 4 -> 1 and 4 -> 3, then 5 -> 1 and
    // 5 -> 4.  Steps kept: 1 (node 1 at in-degree 1, 2 at 0), 2 (1 at 2, 2
    // and 3 at 0), 3 (1 at 3, 3 at 1, 2 and 4 at 0).
    const int from[] = {2, 3, 4, 4, 5, 5};
    const int to[] = {1, 1, 1, 3, 1, 4};
    const double time[] = {0, 1, 2, 2, 3, 3};
    offset_ids<int> ids{from, to, 1, 5};
    std::vector<std::int64_t> order, bounds;
    group_by_time(time, 6, true, order, bounds);
    ingest_result r;
    ingest_edges(ids, 6, order, bounds, [] {}, r);
    ASSERT_EQ(r.step_events, (result_doubles{1, 2, 2}));
    const node_changes_view v = node_changes_of(r);
    window_parts parts;
    ASSERT_EQ(split_by_window(v, r.degrees.data(), r.changes.data(), r.change_start.data(),
                              r.class_totals.data(), {0, 1}, parts),
              "");
    // Degrees 0 to 3: window 1 is step 1's event (in-degree 1), window 2
    // the events at in-degrees 2 and 0, then 3 and 0.
    ASSERT_EQ(r.degrees.size(), 4u);
    EXPECT_EQ(parts.total_start, (std::vector<std::int64_t>{0, 1, 4}));
    EXPECT_EQ(parts.total_class, (std::vector<std::int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(parts.total_count, (std::vector<double>{1, 2, 1, 1}));
    // Anchors: at step 1, nodes 2 and 1 at in-degrees 0 and 1; at step 2,
    // nodes 2 and 3 at 0 and node 1 at 2.
    EXPECT_EQ(parts.anchor_start, (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(parts.anchor_class, (std::vector<std::int32_t>{1, 2, 1, 3}));
    EXPECT_EQ(parts.anchor_count, (std::vector<double>{1, 1, 2, 1}));
    // A window that does not start at the first step is refused.
    EXPECT_NE(split_by_window(v, r.degrees.data(), r.changes.data(), r.change_start.data(),
                              r.class_totals.data(), {1}, parts),
              "");
}

// A simulated network's edges, the draws from a Mersenne twister seeded so.
void simulate_with_seed(const simulation &sim, unsigned seed, std::vector<int> &from,
                        std::vector<int> &to, std::vector<int> &time)
{
    std::mt19937_64 gen(seed);
    random_source rng;
    rng.uniform = [&] { return std::uniform_real_distribution<double>(0, 1)(gen); };
    rng.index = [&](double n) { return std::floor(rng.uniform() * n); };
    simulate_network(sim, rng, [](double) {}, from.data(), to.data(), time.data());
}

// The event statistics of a network of `steps` steps, 3 edges each, grown
// at exponent alpha from 4 nodes and simulated with `seed`.
ingest_result grown_network(std::int64_t steps, double alpha, unsigned seed)
{
    const int m = 3;
    simulation sim{steps, &m, false, 4, alpha, 1.0};
    const std::int64_t E = simulated_edges(sim);
    std::vector<int> from(E), to(E), time(E);
    simulate_with_seed(sim, seed, from, to, time);
    offset_ids<int> ids{from.data(), to.data(), 1, static_cast<std::uint32_t>(4 + steps + 1)};
    std::vector<std::int64_t> order, bounds;
    group_by_time(time.data(), E, true, order, bounds);
    ingest_result r;
    ingest_edges(ids, E, order, bounds, [] {}, r);
    return r;
}

// A run of blocks cut at the windows' first steps is the likelihood of its
// steps alone: against the dense sums over its rows, with totals of its own.
TEST(Windows, APartIsItsStepsAlone)
{
    events_fixture f(30000, 30, 17, 1, true);
    const std::vector<std::int64_t> cuts{0, 7001, 12345, 29990};
    prepared_events p;
    ASSERT_EQ(prepare_events(f.view(), p, [] {}, cuts), "");
    for (std::int64_t c : cuts)
        EXPECT_TRUE(std::binary_search(p.plan.first_step.begin(), p.plan.first_step.end(), c));
    EXPECT_EQ(prepare_events(f.view(), p, [] {}, {0, 5, 5}), "the cuts must be increasing steps from 0");
    ASSERT_EQ(prepare_events(f.view(), p, [] {}, cuts), "");
    pass_workspace ws(p, f.k.data(), f.Z.data());
    std::mt19937_64 rng(3);
    for (std::size_t w = 0; w < cuts.size(); ++w) {
        const std::int64_t t0 = cuts[w], t1 = w + 1 < cuts.size() ? cuts[w + 1] : f.T;
        int b0 = 0, b1 = 0;
        while (p.plan.first_step[static_cast<std::size_t>(b0)] < t0) ++b0;
        b1 = b0;
        while (b1 < p.plan.blocks() && p.plan.first_step[static_cast<std::size_t>(b1) + 1] <= t1) ++b1;
        // Totals of its own on a few classes (zero elsewhere).
        std::vector<std::int32_t> classes;
        std::vector<double> counts, Z(f.K, 0.0);
        for (std::int32_t j = 0; j < f.K; j += 3) {
            classes.push_back(j);
            counts.push_back(static_cast<double>(rng() % 50));
            Z[j] = counts.back();
        }
        const pass_part part = ws.part(b0, b1, classes.data(), counts.data(),
                                       static_cast<std::int64_t>(classes.size()));
        for (double alpha : {-1.0, 0.0, 0.8, 1.9}) {
            long double fixed = 0, score, info = 0, ll;
            for (std::int32_t j = 0; j < f.K; ++j) fixed += Z[j] * std::log((long double)f.k[j]);
            score = fixed;
            ll = alpha * fixed;
            for (std::int64_t t = t0; t < t1; ++t) {
                long double s0 = 0, s1 = 0, s2 = 0;
                for (std::int32_t j = 0; j < f.K; ++j) {
                    const long double x = f.n[t][j] * std::pow((long double)f.k[j], (long double)alpha);
                    const long double l = std::log((long double)f.k[j]);
                    s0 += x;
                    s1 += x * l;
                    s2 += x * l * l;
                }
                score -= f.m[t] * s1 / s0;
                info += f.m[t] * (s2 / s0 - (s1 / s0) * (s1 / s0));
                ll -= f.m[t] * std::log(s0);
            }
            // (the data's pass first, so that the part's finds terms of
            // another alpha in the classes it does not list)
            ws.evaluate(alpha + 0.5, false);
            const pass_values v = ws.evaluate(part, alpha, true);
            SCOPED_TRACE(testing::Message() << "window " << w << ", alpha " << alpha);
            EXPECT_NEAR(v.score, (double)score, 1e-12 * (std::fabs((double)fixed) + 1) * std::sqrt(t1 - t0));
            EXPECT_NEAR(v.information, (double)info, 1e-12 * std::fabs((double)info));
            EXPECT_NEAR(v.loglik, (double)ll, 1e-13 * std::fabs((double)ll));
        }
    }
}

// The windows' totals, read by a team that shares out the nodes, against a
// plain sequential reading of the nodes' moves, at several team sizes.
TEST(Windows, TotalsAreTheSameAtEveryTeamSize)
{
    const ingest_result r = grown_network(200000, 1.1, 5);
    const node_changes_view v = node_changes_of(r);
    // (enough node changes for a team of three: see window_parts.cpp)
    ASSERT_GT(v.start[v.steps], 2 * 262144);
    const std::vector<std::int64_t> first{0, 100, 70000, 70001, 150000};
    // The reference: window w's events by class, read node by node.
    const std::size_t W = first.size();
    std::vector<std::vector<double>> expected(W, std::vector<double>(v.classes, 0.0));
    std::vector<std::int32_t> last(v.nodes, 0);
    std::size_t w = 0;
    for (std::int64_t s = 0; s < v.steps; ++s) {
        while (w + 1 < W && s - 1 >= first[w + 1]) ++w;
        for (std::int64_t i = v.start[s]; i < v.start[s + 1]; ++i) {
            const std::int32_t u = v.changes[i] - 1, before = last[u];
            if (before > 0) expected[w][before - 1] += r.degrees[v.class_of[i] - 1] - r.degrees[before - 1];
            last[u] = v.class_of[i];
        }
    }
    // The last window's events of the last step are not among the moves:
    // it is the whole's less the others'.
    for (std::int32_t j = 0; j < v.classes; ++j) {
        double others = 0;
        for (std::size_t q = 0; q + 1 < W; ++q) others += expected[q][j];
        expected[W - 1][j] = r.class_totals[j] - others;
    }
    for (int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<std::vector<double>> got(W, std::vector<double>(v.classes, 0.0));
        std::int64_t handed = 0;
        const std::string why = window_totals(
            v, r.degrees.data(), r.class_totals.data(), first,
            [&](std::int64_t q, const std::int32_t *c, const double *n, std::int64_t count) {
                EXPECT_EQ(q, handed++);
                for (std::int64_t i = 0; i < count; ++i) {
                    if (i > 0) EXPECT_LT(c[i - 1], c[i]);
                    got[static_cast<std::size_t>(q)][c[i] - 1] = n[i];
                }
            });
        EXPECT_EQ(why, "") << threads;
        EXPECT_EQ(handed, static_cast<std::int64_t>(W));
        EXPECT_EQ(got, expected) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(Simulate, EdgesFollowTheRulesAndTheWeights)
{
    // Initial chain of 4, then 3000 steps of 3 edges at alpha = 1.2.
    const int m = 3;
    simulation sim{3000, &m, false, 4, 1.2, 1.0};
    const std::int64_t E = simulated_edges(sim);
    ASSERT_EQ(E, 3 + 3000 * 3);
    std::vector<int> from(E), to(E), time(E);
    simulate_with_seed(sim, 3, from, to, time);
    std::vector<int> indegree(4 + 3000 + 1, 0);
    // The draws of a step see the in-degrees at its start: the share of
    // weight the chosen targets had, summed, is what the model expects,
    // sum_t m w(target)/W_t, and the observed count of targets is its
    // total; compare the number of events on in-degree-0 nodes.
    double expected_new = 0, observed_new = 0;
    for (std::int64_t e = 0; e < E;) {
        const int t = time[e];
        std::int64_t end = e;
        while (end < E && time[end] == t) ++end;
        if (t > 0) {
            double total = 0, zero = 0;
            for (int v = 1; v < 4 + t; ++v) {
                const double w = std::pow(indegree[v] + 1.0, 1.2);
                total += w;
                if (indegree[v] == 0) zero += w;
            }
            expected_new += (end - e) * zero / total;
        }
        for (std::int64_t i = e; i < end; ++i) {
            ASSERT_EQ(from[i], t == 0 ? static_cast<int>(i) + 2 : 4 + t);
            ASSERT_LT(to[i], from[i]);
            if (t > 0 && indegree[to[i]] == 0) observed_new += 1;
        }
        for (std::int64_t i = e; i < end; ++i) ++indegree[to[i]];
        e = end;
    }
    // Poisson-binomial: within 4 standard deviations of its mean.
    EXPECT_NEAR(observed_new, expected_new, 4 * std::sqrt(expected_new));
}

}  // namespace

TEST(Counters, StepsAndInDegreesStopAtTheirLimits)
{
    // Every path (times in order or not, read or simulated) goes through
    // these two checks; the limits themselves cannot be reached with test
    // data (4e9 steps, 2e9 edges to one node), so they are tested directly.
    EXPECT_NO_THROW(check_step_count(static_cast<std::int64_t>(kMaxNodes)));
    EXPECT_THROW(check_step_count(static_cast<std::int64_t>(kMaxNodes) + 1), std::length_error);
    EXPECT_EQ(raised_in_degree(kMaxInDegree - 1, 1), kMaxInDegree);
    EXPECT_EQ(raised_in_degree(0, kMaxInDegree), kMaxInDegree);
    EXPECT_THROW(raised_in_degree(kMaxInDegree, 1), std::length_error);
    EXPECT_THROW(raised_in_degree(kMaxInDegree - 5, 6), std::length_error);
    // No wrap-around: a sum past 2^32 is refused, not reduced.
    EXPECT_THROW(raised_in_degree(kMaxInDegree, 0xFFFFFFFFu), std::length_error);
    // The class number of the largest in-degree, with its sign, is an int32.
    EXPECT_LE(static_cast<std::int64_t>(kMaxInDegree) + 1, 2147483647LL);
}

// The parallel pass asks for its round buffers before it allocates them,
// and a refusal stops it.
TEST(Ingest, ParallelPassAsksForItsRoundBuffers)
{
    const int m = 3;
    simulation sim{20000, &m, false, 4, 1.0, 1.0};
    const std::int64_t E = simulated_edges(sim);
    std::vector<int> from(E), to(E), time(E);
    simulate_with_seed(sim, 3, from, to, time);
    offset_ids<int> ids{from.data(), to.data(), 1, static_cast<std::uint32_t>(4 + 20000 + 1)};
    std::vector<std::int64_t> order, bounds;
    group_by_time(time.data(), E, true, order, bounds);
    double asked = 0;
    ingest_result r;
    ingest_edges(ids, E, order, bounds, [] {}, r, false, ingest_grain{4, 1000},
                 [&asked](double bytes) { asked += bytes; });
    // At least the buffers of a round of 1000 positions.
    EXPECT_GE(asked, 58.0 * 2 * 1000);
    EXPECT_THROW(ingest_edges(ids, E, order, bounds, [] {}, r, false, ingest_grain{4, 1000},
                              [](double) { throw std::length_error("refused"); }),
                 std::length_error);
}

// The team's preparation is the one in order, field for field: on random
// matrices (many classes held at once, moves between neighbours) and on a
// simulated growing network (hubs that climb one in-degree class after
// another, so that about half the changes join or leave a class), with and
// without cuts, at teams from 2 to more than the segments' blocks allow.
// Where it cannot vouch for its result it says so, and prepare_events()
// answers as the preparation in order does.
TEST(EventStats, TeamPreparesAsInOrder)
{
    const ingest_result r = grown_network(300000, 1.0, 9);
    event_view grown;
    grown.steps = static_cast<std::int64_t>(r.step_events.size());
    grown.classes = static_cast<std::int32_t>(r.degrees.size());
    grown.changes = r.changes.data();
    grown.change_start = r.change_start.data();
    grown.step_events = r.step_events.data();

    const events_fixture small(5, 3, 2), wide(60000, 500, 3, 1, true),
        narrow(300000, 8, 4, 1, true);
    struct row { event_view view; std::vector<std::int64_t> cuts; };
    const std::vector<row> rows{{small.view(), {}},
                                {wide.view(), {}},
                                {wide.view(), {0, 17, 30000, 30001}},
                                {narrow.view(), {}},
                                {grown, {}},
                                {grown, {1, 99999, 200000}}};
    for (std::size_t c = 0; c < rows.size(); ++c) {
        prepared_events ref;
        ref.view = rows[c].view;
        ref.plan = plan_blocks(rows[c].view, rows[c].cuts);
        ASSERT_EQ(prepare_in_order(ref, [] {}), "") << c;
        for (int team : {2, 3, 7, 16}) {
            if (team > ref.plan.blocks()) continue;
            prepared_events p;
            p.view = ref.view;
            p.plan = ref.plan;
            ASSERT_TRUE(prepare_in_parallel(p, team, [] {})) << c << " " << team;
            EXPECT_EQ(p.anchor_start, ref.anchor_start) << c << " " << team;
            EXPECT_EQ(p.anchor_class, ref.anchor_class) << c << " " << team;
            EXPECT_EQ(p.anchor_count, ref.anchor_count) << c << " " << team;
            EXPECT_EQ(p.block_max_held, ref.block_max_held) << c << " " << team;
            EXPECT_EQ(p.max_held, ref.max_held) << c << " " << team;
            EXPECT_EQ(p.never_held, ref.never_held) << c << " " << team;
        }
    }
    // The grown network has hubs, and blocks enough for a team of 16.
    prepared_events p;
    ASSERT_EQ(prepare_events(grown, p), "");
    EXPECT_GE(p.plan.blocks(), 16);

    // Faults late in the changes, where only the last segments see them:
    // a class number out of range, and a class taken below zero (the
    // removal of a class that is empty at the time).  And more classes held
    // at once than the team makes room for: every class gains a member in
    // the first step.
    std::vector<std::int32_t> changes(grown.changes, grown.changes + grown.change_start[grown.steps]);
    const std::int64_t C = static_cast<std::int64_t>(changes.size());
    const std::int64_t late = C - C / 20;
    auto team_and_order = [&](const event_view &v, const std::string &expected) {
        prepared_events q;
        q.view = v;
        q.plan = plan_blocks(v);
        EXPECT_FALSE(prepare_in_parallel(q, 7, [] {}));
        EXPECT_EQ(prepare_events(v, q), expected);
    };
    event_view faulty = grown;
    faulty.changes = changes.data();
    changes[late] = grown.classes + 1;
    team_and_order(faulty, bad_class_problem(grown.classes, late));
    changes[late] = grown.changes[late];
    std::int64_t at = late;
    while (changes[at] < 0) ++at;
    changes[at] = -grown.classes;  // the top class is empty until the end
    team_and_order(faulty, "changes must not take a class below zero members (class " +
                               std::to_string(grown.classes) + ")");

    const std::int32_t K = 20000;
    std::vector<std::int32_t> all(K);
    for (std::int32_t j = 0; j < K; ++j) all[j] = j + 1;
    std::vector<std::int64_t> start{0, K};
    const double events = 1;
    event_view crowded;
    crowded.steps = 1;
    crowded.classes = K;
    crowded.changes = all.data();
    crowded.change_start = start.data();
    crowded.step_events = &events;
    prepared_events q;
    q.view = crowded;
    q.plan = plan_blocks(crowded);
    EXPECT_FALSE(prepare_in_parallel(q, 1, [] {}));
    ASSERT_EQ(prepare_events(crowded, q), "");
    EXPECT_EQ(q.max_held, K);
}
