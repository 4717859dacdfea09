// The fitness model's pass against a dense replay in long double: every
// step's normaliser from every node's current class, each node's and each
// class's exposure summed step by step; and the view checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <omp.h>

#include "fitness_pass.h"

using namespace quorvelnet;

namespace {

// Nodes appear at random steps and move to random classes; one node per
// step at most changes twice in no step (the view's rule is one entry per
// node per step).
struct changes_fixture {
    std::int64_t T, N, K;
    std::vector<std::int32_t> node, cls;
    // Holds T + 1 offsets: the changes of step t are entries start[t] up to but not including
    // start[t + 1] of node and cls, and a step without changes repeats the previous offset.
    std::vector<std::int64_t> start;
    std::vector<double> m;

    // The seed fixes the data for a given standard library; the distributions' algorithms are
    // implementation-defined, so another library may draw other changes.
    changes_fixture(std::int64_t T_, std::int64_t N_, std::int64_t K_, unsigned seed)
        : T(T_), N(N_), K(K_)
    {
        std::mt19937_64 rng(seed);
        std::uniform_int_distribution<std::int32_t> pick_class(1, static_cast<std::int32_t>(K));
        std::bernoulli_distribution moves(0.3);
        std::vector<std::int64_t> born(static_cast<std::size_t>(N));
        for (auto &b : born) b = std::uniform_int_distribution<std::int64_t>(0, T - 1)(rng);
        // Node 1 is present from step 0, so with a positive weight for it no step has a zero
        // normaliser.
        born[0] = 0;
        start.push_back(0);
        for (std::int64_t t = 0; t < T; ++t) {
            for (std::int64_t i = 0; i < N; ++i) {
                const std::int64_t b = born[static_cast<std::size_t>(i)];
                // A node gets its first class at its birth step and afterwards redraws with
                // probability 0.3. The redraw may give the class it already has, so an entry need
                // not alter anything.
                if (t == b || (t > b && moves(rng))) {
                    node.push_back(static_cast<std::int32_t>(i + 1));
                    cls.push_back(pick_class(rng));
                }
            }
            start.push_back(static_cast<std::int64_t>(node.size()));
            // Zero is among the draws, so some steps can carry changes but no events.
            m.push_back(static_cast<double>(std::uniform_int_distribution<int>(0, 4)(rng)));
        }
    }

    // Takes the vectors' data() pointers, so the fixture must outlive the view and its vectors
    // must not grow meanwhile.
    node_changes_view view() const
    {
        node_changes_view v;
        v.steps = T;
        v.nodes = N;
        v.classes = K;
        v.changes = node.data();
        v.class_of = cls.data();
        v.start = start.data();
        v.step_events = m.data();
        return v;
    }
};

void expect_close(double got, long double want, double rel)
{
    // The tolerance is relative; the tiny constant keeps it above zero when the wanted value is 0,
    // where the result must then be practically 0 too.
    EXPECT_NEAR(got, static_cast<double>(want), rel * std::fabs(static_cast<double>(want)) + 1e-300);
}

}  // namespace

// The pass's sums step by step in long double, from every node's current
// class.
struct dense_replay {
    long double L = 0;
    // share is initialised as a copy of X, so X must stay declared before it.
    std::vector<long double> X, share, E;

    dense_replay(const changes_fixture &f, const std::vector<double> &A,
                 const std::vector<double> &eta)
        : X(static_cast<std::size_t>(f.N), 0), share(X), E(static_cast<std::size_t>(f.K), 0)
    {
        // Class 0 marks a node that has not appeared yet; real classes count from 1, hence the - 1
        // in the lookups.
        std::vector<std::int32_t> state(static_cast<std::size_t>(f.N), 0);
        for (std::int64_t t = 0; t < f.T; ++t) {
            // A step's changes are applied before its normaliser is summed, so they already count
            // for that step's events.
            for (std::int64_t i = f.start[t]; i < f.start[t + 1]; ++i)
                state[static_cast<std::size_t>(f.node[i] - 1)] = f.cls[i];
            long double D = 0;
            for (std::int64_t i = 0; i < f.N; ++i)
                if (state[i] > 0) D += static_cast<long double>(A[state[i] - 1]) * eta[i];
            // The skip comes after the changes are applied, since later steps need them; it also
            // avoids the log of, and division by, a zero D where nothing is to be added.
            if (f.m[t] == 0) continue;
            L += f.m[t] * std::log(D);
            for (std::int64_t i = 0; i < f.N; ++i) {
                if (state[i] == 0) continue;
                const long double a = A[state[i] - 1];
                // For example, classes 1 and 2 with A = {2, 1}, eta = {1, 2} and m = 2 give D = 4:
                // X grows by 1 and 0.5, share by 2 * 0.5 * 0.5 = 0.5 for both nodes, and E by 0.5
                // and 1.
                X[i] += f.m[t] * a / D;
                share[i] += f.m[t] * (a * eta[i] / D) * (a * eta[i] / D);
                E[state[i] - 1] += f.m[t] * eta[i] / D;
            }
        }
    }

    // Loops over the replay's sizes, so r must hold full arrays, self shares included.
    void expect_matches(const fitness_pass_result &r, double rel) const
    {
        expect_close(r.log_normaliser, L, rel);
        for (std::size_t i = 0; i < X.size(); ++i) {
            expect_close(r.node_exposure[i], X[i], rel);
            expect_close(r.node_self_share[i], share[i], rel);
        }
        for (std::size_t j = 0; j < E.size(); ++j) expect_close(r.class_exposure[j], E[j], rel);
    }
};

std::vector<double> uniform_values(std::int64_t n, std::mt19937_64 &rng)
{
    // The lower bound of 0.2 keeps every drawn value positive.
    std::uniform_real_distribution<double> u(0.2, 3.0);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (auto &v : x) v = u(rng);
    return x;
}

TEST(FitnessPass, AgreesWithADenseReplay)
{
    const changes_fixture f(300, 40, 7, 11);
    std::mt19937_64 rng(5);
    const std::vector<double> A = uniform_values(f.K, rng);
    std::vector<double> eta = uniform_values(f.N, rng);
    // Its exposure does not involve its own weight, so only its self share and its part in the
    // normaliser and class exposure vanish.
    eta[3] = 0.0;  // a node without weight takes no share
    fitness_pass_result r;
    fitness_pass(f.view(), A.data(), eta.data(), r, true);
    dense_replay(f, A, eta).expect_matches(r, 1e-13);
    EXPECT_EQ(r.empty_step, -1);

    // Without the shares the rest is the same bits.
    fitness_pass_result plain;
    fitness_pass(f.view(), A.data(), eta.data(), plain);
    EXPECT_TRUE(plain.node_self_share.empty());
    EXPECT_EQ(plain.log_normaliser, r.log_normaliser);
    EXPECT_EQ(plain.node_exposure, r.node_exposure);
    EXPECT_EQ(plain.class_exposure, r.class_exposure);
}

// Enough changes for several blocks of steps, ranges of nodes and units of
// the class walk: every team size agrees with the replay and gives the same
// bits.
TEST(FitnessPass, TeamSizesAgree)
{
    const changes_fixture f(2500, 300, 12, 4);
    // About 112,500 changes are expected: a node is present for half of the 2500 steps on average,
    // and 1250 * 0.3 * 300 = 112,500.
    ASSERT_GT(f.node.size(), 100000u);
    std::mt19937_64 rng(8);
    const std::vector<double> A = uniform_values(f.K, rng), eta = uniform_values(f.N, rng);
    const dense_replay want(f, A, eta);
    // One workspace serves every team size, so the loop also checks that repeated passes give the
    // same results.
    fitness_workspace w(f.view());
    fitness_pass_result first;
    // The team of 1 must come first, because its result is the reference for the exact comparisons
    // below.
    for (int team : {1, 2, 7, 15}) {
        omp_set_num_threads(team);
        fitness_pass_result r;
        // This call takes bare pointers, so the arrays are sized here beforehand.
        r.node_exposure.resize(static_cast<std::size_t>(f.N));
        r.node_self_share.resize(static_cast<std::size_t>(f.N));
        r.class_exposure.resize(static_cast<std::size_t>(f.K));
        r.log_normaliser = w.pass(A.data(), eta.data(), r.node_exposure.data(),
                                  r.class_exposure.data(), r.node_self_share.data())
                               .log_normaliser;
        want.expect_matches(r, 1e-12);
        if (team == 1) {
            first = r;
            continue;
        }
        EXPECT_EQ(r.log_normaliser, first.log_normaliser);
        EXPECT_EQ(r.node_exposure, first.node_exposure);
        EXPECT_EQ(r.node_self_share, first.node_self_share);
        EXPECT_EQ(r.class_exposure, first.class_exposure);
    }
}

TEST(FitnessPass, ReportsAStepWithEventsAndNoWeight)
{
    changes_fixture f(20, 5, 3, 2);
    std::vector<double> A(3, 1.0), eta(5, 0.0);
    // Guarantees a step with events by step 4 at the latest. Earlier steps have random counts and
    // may have events too, so the checks accept any step from 0 to 4.
    f.m[4] = 2.0;
    fitness_pass_result r;
    fitness_pass(f.view(), A.data(), eta.data(), r);
    EXPECT_GE(r.empty_step, 0);
    EXPECT_LE(r.empty_step, 4);
}

TEST(FitnessPass, ViewChecksNameWhatIsWrong)
{
    changes_fixture f(10, 4, 3, 3);
    EXPECT_EQ(node_changes_problem(f.view()), "");
    // One above the K = 3 classes. Each broken value is put back in range before the next is set,
    // so that every message comes from a single fault.
    f.cls[0] = 4;
    EXPECT_EQ(node_changes_problem(f.view()), "node_classes must hold class numbers from 1 to 3");
    f.cls[0] = 1;
    f.node[0] = 5;
    EXPECT_EQ(node_changes_problem(f.view()), "node_changes must hold node numbers from 1 to 4");
    f.node[0] = 1;
    // Step 0 has at least node 1's entry, so start[1] is at least 1 and the offsets still do not
    // decrease; only the first one is wrong.
    f.start[0] = 1;
    EXPECT_EQ(node_changes_problem(f.view()), "the node change offsets must start at 0");
}
