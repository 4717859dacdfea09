// The pass of attachment by degree and clock against a dense computation
// written here from the definition: each step's candidates, their degrees
// and clock readings enumerated afresh.  Random networks with uneven time
// gaps (so that clocks skip bins within a step), births given before the
// first appearance, and both clocks; the score and information against
// central differences of the log-likelihood.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ageing_attachment.h"
#include "ageing_fit.h"
#include "ageing_pass.h"

using namespace quorvelnet;

namespace {

struct network {
    std::vector<double> step_events, step_time, birth, degrees, log_values;
    std::vector<std::int32_t> node_events, node_changes, node_classes;
    std::vector<std::int64_t> node_change_start;
    // Dense record: per step, each present node's degree at the step's
    // start and its events in the step.
    std::vector<std::vector<int>> degree, events;
    std::vector<std::vector<double>> last;  // the clock's start (recency)
    std::vector<std::int32_t> birth_order;  // the nodes by birth, ties by number
    int nodes = 0;

    ageing_view view(ageing_clock clock) const
    {
        ageing_view v;
        v.steps = static_cast<std::int64_t>(step_events.size());
        v.classes = static_cast<std::int32_t>(degrees.size());
        v.nodes = nodes;
        v.step_events = step_events.data();
        v.step_time = step_time.data();
        v.birth = birth.data();
        v.node_events = node_events.data();
        v.node_changes = node_changes.data();
        v.node_classes = node_classes.data();
        v.node_change_start = node_change_start.data();
        v.degrees = degrees.data();
        v.log_values = log_values.data();
        v.clock = clock;
        v.birth_order = birth_order.data();
        return v;
    }
};

// Nodes join at each step (the first two at step 0) and exist from it; each
// step's events pick present nodes at random (the pass needs no model).
network random_network(unsigned seed, int T, double offset, bool dense = true)
{
    std::mt19937_64 rng(seed);
    network n;
    std::vector<int> indeg;
    std::vector<double> last_event;
    double time = 0;
    n.node_change_start.push_back(0);
    std::vector<int> got_previous;  // the nodes that received in step t - 1
    for (int t = 0; t < T; ++t) {
        time += (rng() % 7 == 0) ? 40.0 : 1.0 + static_cast<double>(rng() % 4);
        n.step_time.push_back(time);
        // Entries: the events of step t - 1 first, then births.
        std::vector<int> moved;
        for (int i : got_previous) {
            bool seen = false;
            for (int j : moved) seen = seen || j == i;
            if (seen) continue;
            moved.push_back(i);
            n.node_changes.push_back(i + 1);
            n.node_classes.push_back(indeg[i] + 1);
        }
        const int born = t == 0 ? 2 : static_cast<int>(rng() % 3);
        for (int b = 0; b < born; ++b) {
            indeg.push_back(0);
            // Some births given well before the first step.
            const double at = (rng() % 4 == 0) ? time - 30.0 * (rng() % 3) : time - 0.5;
            n.birth.push_back(at);
            last_event.push_back(at);
            n.node_changes.push_back(n.nodes + 1);
            n.node_classes.push_back(1);
            ++n.nodes;
        }
        n.node_change_start.push_back(static_cast<std::int64_t>(n.node_changes.size()));
        if (dense) {
            n.degree.push_back(indeg);
            n.last.push_back(last_event);
        }
        const int m = 1 + static_cast<int>(rng() % 3);
        std::vector<int> ev(static_cast<std::size_t>(n.nodes), 0);
        got_previous.clear();
        for (int e = 0; e < m; ++e) {
            const int i = static_cast<int>(rng() % static_cast<unsigned>(n.nodes));
            ++ev[i];
            got_previous.push_back(i);
        }
        n.step_events.push_back(m);
        n.node_events.resize(static_cast<std::size_t>(n.nodes), 0);
        for (int i : got_previous) {
            ++indeg[i];
            ++n.node_events[i];
            last_event[i] = time;
        }
        if (dense) n.events.push_back(ev);
    }
    for (int i = 0; i < n.nodes; ++i) n.birth_order.push_back(i);
    std::stable_sort(n.birth_order.begin(), n.birth_order.end(),
                     [&n](std::int32_t a, std::int32_t b) { return n.birth[a] < n.birth[b]; });
    int top = 0;
    for (int d : indeg) top = std::max(top, d);
    for (int d = 0; d <= top; ++d) {
        n.degrees.push_back(d);
        n.log_values.push_back(std::log((d + offset) / offset));
    }
    return n;
}

long double dense_loglik(const network &n, ageing_clock clock, const std::vector<double> &breaks,
                         double alpha, const std::vector<double> &theta)
{
    long double l = 0;
    for (std::size_t t = 0; t < n.step_time.size(); ++t) {
        long double D = 0, events = 0;
        for (std::size_t i = 0; i < n.degree[t].size(); ++i) {
            const double start = clock == ageing_clock::age ? n.birth[i] : n.last[t][i];
            std::size_t b = 0;
            while (b < breaks.size() && n.step_time[t] - start >= breaks[b]) ++b;
            const long double logw = alpha * n.log_values[n.degree[t][i]] + (b ? theta[b - 1] : 0.0);
            D += std::exp(logw);
            events += n.events[t][i] * logw;
        }
        l += events - n.step_events[t] * std::log(D);
    }
    return l;
}

TEST(AgeingPass, MatchesTheDenseLikelihoodAndItsDerivatives)
{
    const std::vector<double> breaks = {2.0, 5.0, 12.0, 30.0};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const network n = random_network(seed, 60, seed % 2 ? 1.0 : 0.25);
        for (const ageing_clock clock : {ageing_clock::age, ageing_clock::recency}) {
            const ageing_view v = n.view(clock);
            const double alpha = 0.7;
            const std::vector<double> theta = {-0.3, 0.4, -1.2, 0.1};
            ageing_terms at;
            ASSERT_EQ(ageing_pass(v, breaks, alpha, theta, true, at, [] {}), "");
            const long double dense = dense_loglik(n, clock, breaks, alpha, theta);
            EXPECT_NEAR(at.loglik, static_cast<double>(dense), 1e-12 * std::fabs(at.loglik));
            // Central differences of l (step h, error O(h^2) ~ 1e-8).
            const double h = 1e-4;
            std::vector<double> x = {alpha, theta[0], theta[1], theta[2], theta[3]};
            const auto l_at = [&](const std::vector<double> &y) {
                return static_cast<double>(dense_loglik(
                    n, clock, breaks, y[0], std::vector<double>(y.begin() + 1, y.end())));
            };
            for (std::size_t j = 0; j < x.size(); ++j) {
                std::vector<double> up = x, down = x;
                up[j] += h;
                down[j] -= h;
                EXPECT_NEAR(at.score[j], (l_at(up) - l_at(down)) / (2 * h), 1e-6)
                    << "seed " << seed << " parameter " << j;
                for (std::size_t k = 0; k < x.size(); ++k) {
                    std::vector<double> uu = up, ud = up, du = down, dd = down;
                    uu[k] += h;
                    ud[k] -= h;
                    du[k] += h;
                    dd[k] -= h;
                    const double second = (l_at(uu) - l_at(ud) - l_at(du) + l_at(dd)) / (4 * h * h);
                    EXPECT_NEAR(at.information[k * x.size() + j], -second, 1e-4)
                        << "seed " << seed << " parameters " << j << ", " << k;
                }
            }
        }
    }
}

// A window of steps sums its own terms only: the first steps' and the
// rest's log-likelihoods, scores and bins' events add up to the whole's.
TEST(AgeingPass, SplitsItsSumsAtAWindow)
{
    const network n = random_network(5, 80, 1.0);
    const std::vector<double> breaks = {2.0, 5.0, 12.0, 30.0};
    const std::vector<double> theta = {-0.3, 0.4, -1.2, 0.1};
    for (const ageing_clock clock : {ageing_clock::age, ageing_clock::recency}) {
        ageing_view whole = n.view(clock), head = whole, tail = whole;
        head.end_step = 50;
        tail.first_step = 50;
        ageing_terms w, h, t;
        ASSERT_EQ(ageing_pass(whole, breaks, 0.8, theta, true, w, [] {}), "");
        ASSERT_EQ(ageing_pass(head, breaks, 0.8, theta, true, h, [] {}), "");
        ASSERT_EQ(ageing_pass(tail, breaks, 0.8, theta, true, t, [] {}), "");
        EXPECT_NEAR(h.loglik + t.loglik, w.loglik, 1e-12 * std::fabs(w.loglik));
        for (std::size_t j = 0; j < w.score.size(); ++j)
            EXPECT_NEAR(h.score[j] + t.score[j], w.score[j], 1e-10);
        for (std::size_t b = 0; b < w.bin_events.size(); ++b)
            EXPECT_EQ(h.bin_events[b] + t.bin_events[b], w.bin_events[b]);
        EXPECT_NE(h.loglik, 0.0);
        EXPECT_NE(t.loglik, 0.0);
    }
}

TEST(AgeingPass, RefusesNodeFieldsThatDoNotMatchTheEvents)
{
    network n = random_network(3, 30, 1.0);
    ageing_terms at;
    network moved = n;
    moved.step_events[4] += 1;  // a step's events that its nodes do not hold
    EXPECT_NE(ageing_pass(moved.view(ageing_clock::age), {3.0}, 1.0, {0.0}, false, at, [] {}), "");
    network late = n;
    late.birth[0] = 1e9;  // born after its first step (last in birth order)
    late.birth_order.erase(std::find(late.birth_order.begin(), late.birth_order.end(), 0));
    late.birth_order.push_back(0);
    EXPECT_NE(ageing_pass(late.view(ageing_clock::age), {3.0}, 1.0, {0.0}, false, at, [] {}), "");
    network counted = n;
    counted.node_events[1] += 1;
    EXPECT_NE(ageing_pass(counted.view(ageing_clock::age), {3.0}, 1.0, {0.0}, false, at, [] {}),
              "");
}

TEST(AgeingFit, ReachesTheScoresRootAndMergesEmptyDefaultBins)
{
    const network n = random_network(9, 200, 1.0);
    ageing_fit_result r;
    ASSERT_EQ(fit_ageing(n.view(ageing_clock::age), {}, 8, {}, r, [] {}), "");
    EXPECT_TRUE(r.converged);
    for (double u : r.at.score) EXPECT_NEAR(u, 0.0, 1e-8);
    for (double z : r.at.bin_events) EXPECT_GT(z, 0.0);
    EXPECT_LE(r.breaks.size(), 7u);
    // The power law of the clock: the same bins' values tied to one
    // exponent, at the root of its own score, and no better than free bins.
    ageing_fit_options opt;
    opt.lambda = std::numeric_limits<double>::infinity();
    ageing_fit_result power;
    ASSERT_EQ(fit_ageing(n.view(ageing_clock::age), r.breaks, 8, opt, power, [] {}), "");
    EXPECT_TRUE(power.converged);
    ASSERT_EQ(power.score.size(), 2u);
    for (double u : power.score) EXPECT_NEAR(u, 0.0, 1e-8);
    EXPECT_LE(power.at.loglik, r.at.loglik + 1e-9);
    for (std::size_t b = 1; b < power.middles.size(); ++b)
        EXPECT_DOUBLE_EQ(power.theta[b - 1],
                         -power.beta[0] * std::log(power.middles[b] / power.middles[0]));
}

// The penalised fit maximises l - lambda P: its score is 2 lambda Q theta
// (P's gradient, formed here from the divided differences directly), and
// as lambda grows ln g goes to the power law's line in ln c.
TEST(AgeingFit, PenalisedFitsLieBetweenTheFreeBinsAndThePowerLaw)
{
    const network n = random_network(9, 200, 1.0);
    const ageing_view v = n.view(ageing_clock::age);
    ageing_fit_result free_bins, power;
    ASSERT_EQ(fit_ageing(v, {}, 8, {}, free_bins, [] {}), "");
    ageing_fit_options opt;
    opt.lambda = std::numeric_limits<double>::infinity();
    ASSERT_EQ(fit_ageing(v, free_bins.breaks, 8, opt, power, [] {}), "");
    const std::size_t B = free_bins.breaks.size() + 1;
    ASSERT_GE(B, 4u);
    double last_loglik = free_bins.at.loglik + 1e-9;
    for (const double lambda : {0.01, 1.0, 100.0, 1e6}) {
        opt.lambda = lambda;
        ageing_fit_result r;
        ASSERT_EQ(fit_ageing(v, free_bins.breaks, 8, opt, r, [] {}), "");
        ASSERT_TRUE(r.converged);
        std::vector<double> x(B), theta(B, 0.0), dd(B - 2);
        for (std::size_t b = 0; b < B; ++b) x[b] = std::log(r.middles[b]);
        for (std::size_t b = 1; b < B; ++b) theta[b] = r.theta[b - 1];
        double P = 0.0;
        std::vector<double> grad(B, 0.0);  // dP / dtheta
        for (std::size_t j = 0; j + 2 < B; ++j) {
            const double span = x[j + 2] - x[j];
            const double lo = 1 / ((x[j + 1] - x[j]) * span);
            const double hi = 1 / ((x[j + 2] - x[j + 1]) * span);
            dd[j] = lo * theta[j] - (lo + hi) * theta[j + 1] + hi * theta[j + 2];
            P += dd[j] * dd[j];
            grad[j] += 2 * dd[j] * lo;
            grad[j + 1] -= 2 * dd[j] * (lo + hi);
            grad[j + 2] += 2 * dd[j] * hi;
        }
        EXPECT_NEAR(r.penalty, lambda * P, 1e-9 * (1 + lambda * P));
        EXPECT_NEAR(r.at.score[0], 0.0, 1e-7);
        for (std::size_t b = 1; b < B; ++b)
            EXPECT_NEAR(r.at.score[b], lambda * grad[b], 1e-6 * (1 + std::fabs(lambda * grad[b])));
        // l falls as lambda grows, from the free bins' to the power law's.
        EXPECT_LE(r.at.loglik, last_loglik);
        EXPECT_GE(r.at.loglik, power.at.loglik - 1e-6);
        last_loglik = r.at.loglik + 1e-9;
        EXPECT_GT(r.edf, 2.0 - 1e-6);
        EXPECT_LT(r.edf, static_cast<double>(B) + 1e-9);
        if (lambda == 1e6) {
            EXPECT_NEAR(r.alpha, power.alpha, 1e-3);
            for (std::size_t b = 1; b < B; ++b)
                EXPECT_NEAR(r.theta[b - 1], power.theta[b - 1], 1e-3);
        }
    }
    // The choice: Inf first, 0 last, the best scored highest, the fit at it.
    opt.lambda = std::numeric_limits<double>::quiet_NaN();
    opt.heldout_steps = n.step_events.size() * 3 / 4;
    ageing_fit_result chosen;
    ASSERT_EQ(fit_ageing(v, free_bins.breaks, 8, opt, chosen, [] {}), "");
    const ageing_choice &c = chosen.choice;
    ASSERT_EQ(c.lambdas.size(), 11u);
    EXPECT_TRUE(std::isinf(c.lambdas.front()));
    EXPECT_EQ(c.lambdas.back(), 0.0);
    ASSERT_GE(c.best, 0);
    for (double h : c.heldout) {
        if (std::isfinite(h)) {
            EXPECT_LE(h, c.heldout[c.best]);
        }
    }
    EXPECT_EQ(chosen.lambda, c.lambdas[c.best]);
    EXPECT_TRUE(std::isfinite(c.without));
}

// alpha by windows of steps: the dense likelihood with each step's own
// alpha, its derivatives by central differences, and the fit stationary.
TEST(AgeingPass, TakesOneAlphaAWindow)
{
    const std::vector<double> breaks = {2.0, 6.0, 20.0}, theta = {-0.3, 0.2, -0.8};
    const std::vector<std::int64_t> cuts = {25, 55};
    const network n = random_network(3, 90, 1.0);
    const auto dense = [&](const std::vector<double> &alphas, const std::vector<double> &th) {
        long double l = 0;
        for (std::size_t t = 0; t < n.step_time.size(); ++t) {
            const double a = alphas[t < 25 ? 0 : t < 55 ? 1 : 2];
            long double D = 0, events = 0;
            for (std::size_t i = 0; i < n.degree[t].size(); ++i) {
                std::size_t b = 0;
                while (b < breaks.size() && n.step_time[t] - n.birth[i] >= breaks[b]) ++b;
                const long double logw = a * n.log_values[n.degree[t][i]] + (b ? th[b - 1] : 0.0);
                D += std::exp(logw);
                events += n.events[t][i] * logw;
            }
            l += events - n.step_events[t] * std::log(D);
        }
        return static_cast<double>(l);
    };
    ageing_view v = n.view(ageing_clock::age);
    v.alpha_windows = 3;
    v.alpha_cuts = cuts.data();
    const std::vector<double> alphas = {0.6, 1.1, 0.9};
    ageing_terms at;
    ASSERT_EQ(ageing_pass(v, breaks, alphas, theta, true, at, [] {}), "");
    ASSERT_EQ(at.score.size(), 6u);
    EXPECT_NEAR(at.loglik, dense(alphas, theta), 1e-10 * std::fabs(at.loglik));
    const double h = 1e-5;
    for (int k = 0; k < 6; ++k) {
        std::vector<double> a1 = alphas, a2 = alphas, t1 = theta, t2 = theta;
        if (k < 3) {
            a1[k] += h;
            a2[k] -= h;
        } else {
            t1[k - 3] += h;
            t2[k - 3] -= h;
        }
        EXPECT_NEAR(at.score[k], (dense(a1, t1) - dense(a2, t2)) / (2 * h), 1e-5);
        // The information's column k against the score's differences.
        ageing_terms up, down;
        ASSERT_EQ(ageing_pass(v, breaks, a1, t1, false, up, [] {}), "");
        ASSERT_EQ(ageing_pass(v, breaks, a2, t2, false, down, [] {}), "");
        for (int r = 0; r < 6; ++r)
            EXPECT_NEAR(at.information[static_cast<std::size_t>(k) * 6 + r],
                        -(up.score[r] - down.score[r]) / (2 * h), 1e-5);
    }
    // Equal alphas are the one-alpha pass.
    ageing_terms one, same;
    ASSERT_EQ(ageing_pass(n.view(ageing_clock::age), breaks, 0.9, theta, false, one, [] {}), "");
    ASSERT_EQ(ageing_pass(v, breaks, std::vector<double>(3, 0.9), theta, false, same, [] {}), "");
    EXPECT_NEAR(same.loglik, one.loglik, 1e-12 * std::fabs(one.loglik));
    // The fit with windows: stationary, and no worse than one alpha.
    ageing_fit_options opt;
    opt.cuts = cuts;
    ageing_fit_result r;
    ASSERT_EQ(fit_ageing(n.view(ageing_clock::age), breaks, 1, opt, r, [] {}), "");
    ASSERT_TRUE(r.converged);
    ASSERT_EQ(r.alphas.size(), 3u);
    for (double u : r.at.score) EXPECT_NEAR(u, 0.0, 1e-7);
    EXPECT_GE(r.at.loglik, r.single_loglik - 1e-9);
}

// The offset estimated.  The test networks' events choose nodes uniformly,
// which the model reaches as k0 grows without end: the search must stop at
// its upper end and say so, each offset below fitting worse, and the
// information must carry x's row.
TEST(AgeingFit, EstimatesTheOffsetBesideAlphaAndG)
{
    const network n = random_network(9, 300, 1.0);
    const std::vector<double> breaks = {2.0, 6.0, 20.0};
    ageing_fit_options opt;
    ageing_fit_result r;
    ageing_offset_result k;
    ASSERT_EQ(fit_ageing_offset(n.view(ageing_clock::age), breaks, 1, opt, n.degrees.data(), 0.0,
                                -10.0, 6.0, r, k, [] {}),
              "");
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(k.limit, 1);
    EXPECT_NEAR(k.offset, std::exp(k.x), 1e-12);
    EXPECT_GT(k.profile_fits, 20);
    const std::size_t p = r.score.size() + 1;
    ASSERT_EQ(k.information.size(), p * p);
    double last = -std::numeric_limits<double>::infinity();
    for (const double x : {-2.0, 0.0, 2.0, 4.0}) {
        network moved = n;
        const double k0 = std::exp(x);
        for (std::size_t c = 0; c < moved.degrees.size(); ++c)
            moved.log_values[c] = std::log((moved.degrees[c] + k0) / (moved.degrees[0] + k0));
        ageing_fit_result there;
        ASSERT_EQ(fit_ageing(moved.view(ageing_clock::age), breaks, 1, opt, there, [] {}), "");
        EXPECT_GT(there.at.loglik, last);
        EXPECT_LT(there.at.loglik, r.at.loglik + 1e-9);
        last = there.at.loglik;
    }
}

// With class weights the pass sums each class's exposure over the stays of
// its nodes: against the dense sum over steps and nodes.
TEST(AgeingPass, SumsTheClassesExposuresUnderWeights)
{
    const std::vector<double> breaks = {2.0, 5.0, 12.0, 30.0}, theta = {-0.4, 0.3, -1.0, -2.0};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const network n = random_network(seed, 80, 1.0);
        const std::size_t K = n.degrees.size();
        std::vector<double> A(K), zeros(K, 0.0);
        for (std::size_t c = 0; c < K; ++c) A[c] = 0.5 + static_cast<double>((c * 7919) % 13) / 5;
        for (const ageing_clock clock : {ageing_clock::age, ageing_clock::recency}) {
            ageing_view v = n.view(clock);
            v.class_weights = A.data();
            v.log_values = zeros.data();
            ageing_terms at;
            ASSERT_EQ(ageing_pass(v, breaks, 1.0, theta, false, at, [] {}), "");
            std::vector<long double> E(K, 0.0L);
            long double l = 0;
            for (std::size_t t = 0; t < n.step_time.size(); ++t) {
                long double D = 0;
                std::vector<long double> held(K, 0.0L);
                for (std::size_t i = 0; i < n.degree[t].size(); ++i) {
                    const double start = clock == ageing_clock::age ? n.birth[i] : n.last[t][i];
                    std::size_t b = 0;
                    while (b < breaks.size() && n.step_time[t] - start >= breaks[b]) ++b;
                    const long double g = b ? std::exp(theta[b - 1]) : 1.0;
                    D += A[n.degree[t][i]] * g;
                    held[n.degree[t][i]] += g;
                    if (n.events[t][i]) l += n.events[t][i] * std::log(g);
                }
                for (std::size_t c = 0; c < K; ++c) E[c] += n.step_events[t] * held[c] / D;
                l -= n.step_events[t] * std::log(D);
            }
            ASSERT_EQ(at.class_exposure.size(), K);
            for (std::size_t c = 0; c < K; ++c)
                EXPECT_NEAR(at.class_exposure[c], static_cast<double>(E[c]),
                            1e-13 * (1 + static_cast<double>(E[c])));
            EXPECT_NEAR(at.loglik, static_cast<double>(l),
                        1e-10 * std::fabs(static_cast<double>(l)));
        }
    }
}

// Node weights eta: each node's exposure X_i = sum_t m_t w g / D_t and own
// share sum_t m_t (eta_i w g / D_t)^2, and the classes' exposures weighed by
// eta, against the dense sums.
TEST(AgeingPass, SumsTheNodesExposuresUnderNodeWeights)
{
    const std::vector<double> breaks = {2.0, 5.0, 12.0, 30.0}, theta = {-0.4, 0.3, -1.0, -2.0};
    const double alpha = 0.7;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const network n = random_network(seed, 80, 1.0);
        const std::size_t N = n.birth.size(), K = n.degrees.size();
        std::vector<double> eta(N), A(K), zeros(K, 0.0);
        for (std::size_t i = 0; i < N; ++i) eta[i] = 0.3 + static_cast<double>((i * 31) % 17) / 6;
        for (std::size_t c = 0; c < K; ++c) A[c] = 0.5 + static_cast<double>((c * 7919) % 13) / 5;
        for (const ageing_clock clock : {ageing_clock::age, ageing_clock::recency})
            for (const bool weighted : {false, true}) {
                ageing_view v = n.view(clock);
                v.node_weights = eta.data();
                v.node_self_share = true;
                if (weighted) {
                    v.class_weights = A.data();
                    v.log_values = zeros.data();
                }
                const auto w = [&](std::size_t c) {
                    return weighted ? A[c] : std::exp(alpha * n.log_values[c]);
                };
                ageing_terms at;
                ASSERT_EQ(ageing_pass(v, breaks, alpha, theta, false, at, [] {}), "");
                std::vector<long double> X(N, 0.0L), S(N, 0.0L), E(K, 0.0L);
                long double l = 0;
                for (std::size_t t = 0; t < n.step_time.size(); ++t) {
                    long double D = 0;
                    std::vector<long double> a(n.degree[t].size());
                    for (std::size_t i = 0; i < n.degree[t].size(); ++i) {
                        const double start =
                            clock == ageing_clock::age ? n.birth[i] : n.last[t][i];
                        std::size_t b = 0;
                        while (b < breaks.size() && n.step_time[t] - start >= breaks[b]) ++b;
                        const long double g = b ? std::exp(theta[b - 1]) : 1.0;
                        a[i] = w(n.degree[t][i]) * g;
                        D += a[i] * eta[i];
                        if (n.events[t][i])
                            l += n.events[t][i] *
                                 std::log(weighted ? g : a[i]);
                    }
                    for (std::size_t i = 0; i < a.size(); ++i) {
                        X[i] += n.step_events[t] * a[i] / D;
                        S[i] += n.step_events[t] * (a[i] * eta[i] / D) * (a[i] * eta[i] / D);
                        E[n.degree[t][i]] += n.step_events[t] * eta[i] * a[i] /
                                             w(n.degree[t][i]) / D;
                    }
                    l -= n.step_events[t] * std::log(D);
                }
                ASSERT_EQ(at.node_exposure.size(), N);
                ASSERT_EQ(at.node_self_share.size(), N);
                for (std::size_t i = 0; i < N; ++i) {
                    const double x = static_cast<double>(X[i]), s2 = static_cast<double>(S[i]);
                    EXPECT_NEAR(at.node_exposure[i], x, 1e-13 * (1 + x));
                    EXPECT_NEAR(at.node_self_share[i], s2, 1e-13 * (1 + s2));
                }
                if (weighted)
                    for (std::size_t c = 0; c < K; ++c)
                        EXPECT_NEAR(at.class_exposure[c], static_cast<double>(E[c]),
                                    1e-13 * (1 + static_cast<double>(E[c])));
                EXPECT_NEAR(at.loglik, static_cast<double>(l),
                            1e-10 * std::fabs(static_cast<double>(l)));
            }
    }
}

// The fit of free values and a clock stops at a fixed point of both
// blocks: Z_c = A_c E_c for the classes with events, g's score 0.
TEST(AgeingAttachment, StopsWhereBothBlocksAreStationary)
{
    const network n = random_network(9, 300, 1.0);
    const std::size_t K = n.degrees.size();
    std::vector<double> z(K, 0.0), start(K), x(K);
    for (std::size_t t = 0; t < n.events.size(); ++t)
        for (std::size_t i = 0; i < n.events[t].size(); ++i) z[n.degree[t][i]] += n.events[t][i];
    for (std::size_t c = 0; c < K; ++c) {
        start[c] = c + 1.0;
        x[c] = std::log(c + 1.0);
    }
    for (const double lambda : {0.0, 0.5}) {
        ageing_attachment_options opt;
        opt.lambda = lambda;
        opt.tol = 1e-11;
        ageing_attachment_result r;
        ASSERT_EQ(fit_attachment_ageing(n.view(ageing_clock::age), z.data(), x.data(),
                                        {2.0, 6.0, 20.0}, 4, start.data(), opt, r, [] {}),
                  "");
        ASSERT_TRUE(r.converged);
        EXPECT_EQ(r.values[r.reference], 1.0);
        for (std::size_t c = 0; lambda == 0 && c < K; ++c) {
            if (z[c] > 0) {
                EXPECT_NEAR(r.values[c] * r.exposure[c], z[c], 1e-7 * z[c]);
            } else {
                EXPECT_EQ(r.values[c], 0.0);
            }
        }
        std::vector<double> zeros(K, 0.0);
        ageing_view v = n.view(ageing_clock::age);
        v.class_weights = r.values.data();
        v.log_values = zeros.data();
        ageing_terms at;
        ASSERT_EQ(ageing_pass(v, r.breaks, 1.0, r.theta, false, at, [] {}), "");
        for (std::size_t b = 1; b < at.score.size(); ++b) EXPECT_NEAR(at.score[b], 0.0, 1e-6);
        for (double se : r.theta_se) EXPECT_GT(se, 0.0);
    }
}

// Past max(2^18, N) changes the running sums are formed again from the
// nodes: a pass without the information must give the l and score of one
// with it, there too.
TEST(AgeingPass, KeepsItsSumsAcrossReanchoring)
{
    const network n = random_network(11, 120000, 1.0, false);
    ASSERT_GT(n.node_changes.size(), std::size_t(1) << 18);
    const std::vector<double> breaks = {2.0, 5.0, 12.0, 30.0, 200.0};
    const std::vector<double> theta = {-0.3, 0.4, -1.2, 0.1, -0.5};
    for (const ageing_clock clock : {ageing_clock::age, ageing_clock::recency}) {
        ageing_terms with, without;
        ASSERT_EQ(ageing_pass(n.view(clock), breaks, 0.9, theta, true, with, [] {}), "");
        ASSERT_EQ(ageing_pass(n.view(clock), breaks, 0.9, theta, false, without, [] {}), "");
        EXPECT_NEAR(with.loglik, without.loglik, 1e-12 * std::fabs(with.loglik));
        for (std::size_t j = 0; j < with.score.size(); ++j)
            EXPECT_NEAR(with.score[j], without.score[j], 1e-9 * (1 + std::fabs(with.score[j])));
    }
}

// A clock due to cross when start + a <= now, though now - start < a in
// doubles: read one way to pop the node and the other to place it, the
// node went back into its own bin's heap, and the pass never ended.
TEST(AgeingPass, ReadsACrossingAsItPlacesTheNode)
{
    const double s = 13.436424411240122, a = 8.474337369372327, n = 21.910761780612447;
    ASSERT_TRUE(s + a <= n && n - s < a);
    const std::vector<double> step_events = {1, 1, 1, 1}, step_time = {1.0, s, 15.0, n};
    const std::vector<double> birth = {0.0, 0.0}, degrees = {0, 1, 2, 3};
    std::vector<double> log_values;
    for (double d : degrees) log_values.push_back(std::log(d + 1));
    const std::vector<std::int32_t> node_events = {3, 1};
    // Births at step 1; node 1's events of steps 1 and 2 and node 2's of
    // step 3, each entered at the next step.
    const std::vector<std::int32_t> changes = {1, 2, 1, 1, 2}, classes = {1, 1, 2, 3, 2};
    const std::vector<std::int64_t> change_start = {0, 2, 3, 4, 5};
    ageing_view v;
    v.steps = 4;
    v.classes = 4;
    v.nodes = 2;
    v.step_events = step_events.data();
    v.step_time = step_time.data();
    v.birth = birth.data();
    v.node_events = node_events.data();
    v.node_changes = changes.data();
    v.node_classes = classes.data();
    v.node_change_start = change_start.data();
    v.degrees = degrees.data();
    v.log_values = log_values.data();
    v.clock = ageing_clock::recency;
    ageing_terms at;
    ASSERT_EQ(ageing_pass(v, {a}, 1.0, {0.5}, true, at, [] {}), "");
    // Steps 2 and 3 choose nodes whose clock reached a; steps 1 and 4
    // (node 1 again, n - s after its last edge) nodes whose clock did not.
    EXPECT_TRUE(std::isfinite(at.loglik));
    EXPECT_EQ(at.bin_events, (std::vector<double>{2.0, 2.0}));
}

}  // namespace
