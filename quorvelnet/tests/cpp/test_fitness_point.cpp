// The fitness points against plain loops in long double, and the same bits
// at every team size.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "fitness_point.h"

using namespace quorvelnet;

// Draws one fixed set of random inputs and runs both fitness kernels on it at team sizes 1, 2, 7
// and 15. The single-thread round is checked against long double sums and then kept as the
// reference, which later rounds must equal exactly, so 1 has to stay first in the list.
TEST(FitnessPoint, SumsAndUpdateAgreeWithPlainLoops)
{
    const std::int64_t n = 100003;  // several chunks and a partial one
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> u(n), z(n), X(n);
    for (std::int64_t i = 0; i < n; ++i) {
        u[i] = unit(rng) * 4.0 - 2.0;
        // Whole numbers from 0 to 5; zeros are included, and the 2.0 added later keeps their
        // update positive, so its logarithm is finite.
        z[i] = std::floor(unit(rng) * 6.0);
        X[i] = unit(rng) * 10.0;
    }
    std::vector<double> eta_ref, u_ref;
    fitness_sums ref_log, ref_update;
    for (int team : {1, 2, 7, 15}) {
        omp_set_num_threads(team);
        std::vector<double> eta(n), eta2(n), u2(n);
        const fitness_sums a = fitness_from_log(n, u.data(), z.data(), eta.data());
        const fitness_sums b = fitness_update(n, z.data(), X.data(), 2.0, eta2.data(), u2.data());
        if (team == 1) {
            long double su = 0, se = 0, szu = 0, raw = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                EXPECT_EQ(eta[i], std::exp(u[i]));
                su += u[i];
                se += eta[i];
                szu += static_cast<long double>(z[i]) * u[i];
                raw += (z[i] + 2.0) / (X[i] + 2.0);
            }
            EXPECT_NEAR(a.u, static_cast<double>(su), 1e-12 * std::fabs(static_cast<double>(su)));
            EXPECT_NEAR(a.eta, static_cast<double>(se), 1e-13 * static_cast<double>(se));
            EXPECT_NEAR(a.zu, static_cast<double>(szu), 1e-12 * std::fabs(static_cast<double>(szu)));
            // The update has mean 1 and is the plain update rescaled.
            EXPECT_NEAR(b.eta, static_cast<double>(n), 1e-9);
            // Scaling by n / raw makes the updates sum to n: ratios 1 and 3 sum to 4, so the scale
            // is 2 / 4 and they become 0.5 and 1.5.
            const double scale = static_cast<double>(n / raw);
            // A stride of 997 samples 101 elements, from 0 to 99700.
            for (std::int64_t i = 0; i < n; i += 997) {
                EXPECT_NEAR(eta2[i], (z[i] + 2.0) / (X[i] + 2.0) * scale, 1e-14 * eta2[i]);
                EXPECT_EQ(u2[i], std::log(eta2[i]));
            }
            ref_log = a;
            ref_update = b;
            eta_ref = eta2;
            continue;
        }
        EXPECT_EQ(a.u, ref_log.u);
        EXPECT_EQ(a.eta, ref_log.eta);
        EXPECT_EQ(a.zu, ref_log.zu);
        EXPECT_EQ(b.u, ref_update.u);
        EXPECT_EQ(b.zu, ref_update.zu);
        EXPECT_EQ(eta2, eta_ref);
    }
}
