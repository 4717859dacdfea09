// The fitness model's pass against a dense replay in long double: every
// step's normaliser from every node's current class, each node's and each
// class's exposure summed step by step; and the view checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fitness_pass.h"

using namespace quorvelnet;

namespace {

// Nodes appear at random steps and move to random classes; one node per
// step at most changes twice in no step (the view's rule is one entry per
// node per step).
struct changes_fixture {
    std::int64_t T, N, K;
    std::vector<std::int32_t> node, cls;
    std::vector<std::int64_t> start;
    std::vector<double> m;

    changes_fixture(std::int64_t T_, std::int64_t N_, std::int64_t K_, unsigned seed)
        : T(T_), N(N_), K(K_)
    {
        std::mt19937_64 rng(seed);
        std::uniform_int_distribution<std::int32_t> pick_class(1, static_cast<std::int32_t>(K));
        std::bernoulli_distribution moves(0.3);
        std::vector<std::int64_t> born(static_cast<std::size_t>(N));
        for (auto &b : born) b = std::uniform_int_distribution<std::int64_t>(0, T - 1)(rng);
        born[0] = 0;
        start.push_back(0);
        for (std::int64_t t = 0; t < T; ++t) {
            for (std::int64_t i = 0; i < N; ++i) {
                const std::int64_t b = born[static_cast<std::size_t>(i)];
                if (t == b || (t > b && moves(rng))) {
                    node.push_back(static_cast<std::int32_t>(i + 1));
                    cls.push_back(pick_class(rng));
                }
            }
            start.push_back(static_cast<std::int64_t>(node.size()));
            m.push_back(static_cast<double>(std::uniform_int_distribution<int>(0, 4)(rng)));
        }
    }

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
    EXPECT_NEAR(got, static_cast<double>(want), rel * std::fabs(static_cast<double>(want)) + 1e-300);
}

}  // namespace

TEST(FitnessPass, AgreesWithADenseReplay)
{
    const changes_fixture f(300, 40, 7, 11);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.2, 3.0);
    std::vector<double> A(static_cast<std::size_t>(f.K)), eta(static_cast<std::size_t>(f.N));
    for (auto &a : A) a = u(rng);
    for (auto &e : eta) e = u(rng);
    eta[3] = 0.0;  // a node without weight takes no share
    fitness_pass_result r;
    fitness_pass(f.view(), A.data(), eta.data(), r, true);

    std::vector<std::int32_t> state(static_cast<std::size_t>(f.N), 0);
    std::vector<long double> X(static_cast<std::size_t>(f.N), 0), share(X), E(static_cast<std::size_t>(f.K), 0);
    long double L = 0;
    for (std::int64_t t = 0; t < f.T; ++t) {
        for (std::int64_t i = f.start[t]; i < f.start[t + 1]; ++i)
            state[static_cast<std::size_t>(f.node[i] - 1)] = f.cls[i];
        long double D = 0;
        for (std::int64_t i = 0; i < f.N; ++i)
            if (state[i] > 0) D += static_cast<long double>(A[state[i] - 1]) * eta[i];
        if (f.m[t] == 0) continue;
        L += f.m[t] * std::log(D);
        for (std::int64_t i = 0; i < f.N; ++i) {
            if (state[i] == 0) continue;
            const long double a = A[state[i] - 1];
            X[i] += f.m[t] * a / D;
            share[i] += f.m[t] * (a * eta[i] / D) * (a * eta[i] / D);
            E[state[i] - 1] += f.m[t] * eta[i] / D;
        }
    }
    expect_close(r.log_normaliser, L, 1e-14);
    for (std::int64_t i = 0; i < f.N; ++i) {
        expect_close(r.node_exposure[i], X[i], 1e-13);
        expect_close(r.node_self_share[i], share[i], 1e-13);
    }
    for (std::int64_t j = 0; j < f.K; ++j) expect_close(r.class_exposure[j], E[j], 1e-13);
    EXPECT_EQ(r.empty_step, -1);

    // Without the shares the rest is the same bits.
    fitness_pass_result plain;
    fitness_pass(f.view(), A.data(), eta.data(), plain);
    EXPECT_TRUE(plain.node_self_share.empty());
    EXPECT_EQ(plain.log_normaliser, r.log_normaliser);
    EXPECT_EQ(plain.node_exposure, r.node_exposure);
    EXPECT_EQ(plain.class_exposure, r.class_exposure);
}

TEST(FitnessPass, ReportsAStepWithEventsAndNoWeight)
{
    changes_fixture f(20, 5, 3, 2);
    std::vector<double> A(3, 1.0), eta(5, 0.0);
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
    f.cls[0] = 4;
    EXPECT_EQ(node_changes_problem(f.view()), "node_classes must hold class numbers from 1 to 3");
    f.cls[0] = 1;
    f.node[0] = 5;
    EXPECT_EQ(node_changes_problem(f.view()), "node_changes must hold node numbers from 1 to 4");
    f.node[0] = 1;
    f.start[0] = 1;
    EXPECT_EQ(node_changes_problem(f.view()), "the node change offsets must start at 0");
}
