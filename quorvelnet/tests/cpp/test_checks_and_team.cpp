// The value checks every engine routine makes, the changes' checksum, and
// the rule that sizes a call's thread team.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "../../src/event_stats.h"
#include "../../src/record_hash.h"
#include "../../src/thread_team.h"
#include "../../src/value_checks.h"

using namespace quorvelnet;

TEST(ValueChecks, NameTheFieldThePositionAndTheValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct bad_case {
        std::vector<double> m, Z, k;
        bool whole;
        const char *message;
    };
    const std::vector<bad_case> cases = {
        {{1, 2}, {1, 2}, {1, 2}, true, ""},
        {{1, 2}, {0.5, 2.5}, {1, 2}, false, ""},
        {{1, -2}, {1, 2}, {1, 2}, true, "step_events must not be negative (step 2 is -2)"},
        {{1, 2}, {nan, 2}, {1, 2}, true,
         "class_totals must be finite numbers, without NA (class 1 is NaN)"},
        {{1, 2}, {0.5, 2.5}, {1, 2}, true, "class_totals must be whole numbers (class 1 is 0.5)"},
        {{1, 2}, {1, 2}, {1, 0}, true, "class_values must be positive and finite (class 2 is 0)"},
        {{1, 2}, {1, 2}, {2, 2}, true,
         "class_values must increase from class to class (class 2 is 2, after 2)"},
        {{1, 2}, {1, 3}, {1, 2}, true, "class_totals must add up to the number of events (3), not 4"},
        // Sums that differ past the 15th digit print with 17.
        {{1, 2}, {1, 2.000000000000001}, {1, 2}, false, ""},
        {{1e6, 2}, {1e6, 3}, {1, 2}, true,
         "class_totals must add up to the number of events (1000002), not 1000003"},
    };
    for (const bad_case &c : cases)
        EXPECT_EQ(value_problem(c.m.data(), static_cast<std::int64_t>(c.m.size()), c.Z.data(),
                                c.k.data(), static_cast<std::int64_t>(c.k.size()), c.whole),
                  c.message);
    EXPECT_EQ(format_number(6000, 6000.00001), "6000");
    EXPECT_EQ(format_number(0.1 + 0.2, 0.3), "0.30000000000000004");
}

// Over many chunks the team checks and sums; a fault anywhere, or counts
// that are not whole, send the work to the checks in order, so that the
// message names the first fault whatever the team.  The first mismatch is
// the least position, with NaN passed over.
TEST(ValueChecks, ManyChunksGiveTheMessagesOfTheChecksInOrder)
{
    const std::int64_t T = 300000, K = 200000;
    std::vector<double> m(T, 2.0), Z(K, 3.0), k(K);
    for (std::int64_t j = 0; j < K; ++j) k[j] = 1.0 + static_cast<double>(j);
    Z[0] = 2.0 * T - 3.0 * (K - 1);
    auto problem = [&](bool whole) {
        std::string one, many;
#ifdef _OPENMP
        const int before = omp_get_max_threads();
        omp_set_num_threads(1);
        one = value_problem(m.data(), T, Z.data(), k.data(), K, whole);
        omp_set_num_threads(8);
        many = value_problem(m.data(), T, Z.data(), k.data(), K, whole);
        omp_set_num_threads(before);
#else
        one = many = value_problem(m.data(), T, Z.data(), k.data(), K, whole);
#endif
        EXPECT_EQ(one, many);
        return many;
    };
    EXPECT_EQ(problem(true), "");
    m[250000] = 2.5;  // the sums now differ by a half
    EXPECT_EQ(problem(true), "step_events must be whole numbers (step 250001 is 2.5)");
    EXPECT_EQ(problem(false),
              "class_totals must add up to the number of events (600000.5), not 600000");
    Z[150000] = 3.5;  // and now agree again, in fractions
    EXPECT_EQ(problem(false), "");
    k[199990] = k[199989];
    Z[180000] = -1;
    EXPECT_EQ(problem(false), "class_totals must not be negative (class 180001 is -1)");
    Z[180000] = 3;
    EXPECT_EQ(problem(false),
              "class_values must increase from class to class (class 199991 is 199990, after "
              "199990)");

    std::vector<double> x(K), y(K);
    for (std::int64_t j = 0; j < K; ++j) y[j] = static_cast<double>(j), x[j] = y[j] + 0.5;
    EXPECT_EQ(first_mismatch(x.data(), y.data(), 0.5, K), -1);
    x[190000] = std::numeric_limits<double>::quiet_NaN();
    x[170000] = 0;
    y[90000] = std::numeric_limits<double>::quiet_NaN();
    x[120000] = 1;
    EXPECT_EQ(first_mismatch(x.data(), y.data(), 0.5, K), 120000);
}

TEST(Checksum, SameAtEveryTeamSizeAndMovedByAnyEdit)
{
    // 3e6 changes over 1e5 steps, so that the sum spans several chunks.
    const std::int64_t T = 100000, per = 30;
    std::vector<std::int32_t> changes(static_cast<std::size_t>(T * per));
    std::vector<std::int64_t> start(static_cast<std::size_t>(T) + 1);
    for (std::int64_t i = 0; i < T * per; ++i)
        changes[i] = static_cast<std::int32_t>((i * 7919) % 1000 + 1) * (i % 3 == 0 ? -1 : 1);
    for (std::int64_t t = 0; t <= T; ++t) start[t] = t * per;
    event_view ev;
    ev.steps = T;
    ev.changes = changes.data();
    ev.change_start = start.data();
    std::uint64_t one = 0, many = 0;
#ifdef _OPENMP
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    one = change_checksum(ev);
    omp_set_num_threads(8);
    many = change_checksum(ev);
    omp_set_num_threads(before);
#else
    one = many = change_checksum(ev);
#endif
    EXPECT_EQ(one, many);
    // A changed class, two changes swapped, a change moved across a step
    // boundary.
    std::swap(changes[10], changes[11]);
    EXPECT_NE(change_checksum(ev), one);
    std::swap(changes[10], changes[11]);
    changes[2999999] += 1;
    EXPECT_NE(change_checksum(ev), one);
    changes[2999999] -= 1;
    start[500] += 1;
    EXPECT_NE(change_checksum(ev), one);
    start[500] -= 1;
    EXPECT_EQ(change_checksum(ev), one);
}

TEST(RecordHash, SameAtEveryTeamSizeAndMovedByAnyEdit)
{
    // 3e6 counts, so that the sum spans several chunks.
    const std::int64_t n = 3000000;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[i] = static_cast<double>((i * 7919) % 1000);
    std::uint64_t one = 0, many = 0;
#ifdef _OPENMP
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    one = vector_hash(x.data(), n, 3);
    omp_set_num_threads(8);
    many = vector_hash(x.data(), n, 3);
    omp_set_num_threads(before);
#else
    one = many = vector_hash(x.data(), n, 3);
#endif
    EXPECT_EQ(one, many);
    // One unit moved between two neighbours (the total kept), two swapped,
    // another salt, one element fewer.
    x[10] += 1;
    x[11] -= 1;
    EXPECT_NE(vector_hash(x.data(), n, 3), one);
    x[10] -= 1;
    x[11] += 1;
    std::swap(x[20], x[2999990]);
    EXPECT_NE(vector_hash(x.data(), n, 3), one);
    std::swap(x[20], x[2999990]);
    EXPECT_NE(vector_hash(x.data(), n, 4), one);
    EXPECT_NE(vector_hash(x.data(), n - 1, 3), one);
    // -0 is the count 0.
    x[0] = -0.0;
    EXPECT_EQ(vector_hash(x.data(), n, 3), one);
    // Integers hash by value and position as the doubles do.
    std::vector<std::int32_t> k = {1, 2, 3}, swapped = {2, 1, 3};
    EXPECT_NE(vector_hash(k.data(), 3, 3), vector_hash(swapped.data(), 3, 3));
}

TEST(ThreadTeam, AskedForCappedByProcessorsAndByTheRoomForStacks)
{
#ifdef _OPENMP
    const int before = omp_get_max_threads();
    omp_set_num_threads(6);
    const int processors = available_processors();
    {
        team_scope scope(4);
        EXPECT_EQ(scope.plan().previous, 6);
        EXPECT_EQ(scope.plan().wanted, 4);
        EXPECT_EQ(omp_get_max_threads(), std::min(4, processors));
        // Room for two more stacks: a team of three.
        EXPECT_TRUE(fit_team_to_room(2.5 * thread_stack_bytes()));
        EXPECT_EQ(omp_get_max_threads(), std::min(3, processors));
        if (processors > 2) EXPECT_FALSE(scope.plan().limit.empty());
        EXPECT_FALSE(fit_team_to_room(-1));
    }
    EXPECT_EQ(omp_get_max_threads(), 6);  // restored
    {
        // The default: half the processors, and never more than there are.
        team_scope scope(0);
        EXPECT_EQ(scope.plan().wanted, default_team(processors));
        EXPECT_EQ(omp_get_max_threads(), default_team(processors));
    }
    {
        team_scope scope(processors + 1);
        EXPECT_EQ(omp_get_max_threads(), processors);
        EXPECT_NE(scope.plan().limit.find("processor"), std::string::npos);
    }
    // Outside a scope the room changes nothing.
    EXPECT_TRUE(fit_team_to_room(0));
    EXPECT_EQ(omp_get_max_threads(), 6);
    // In a forked child every team is one thread, and stays so.
    enter_forked_child();
    {
        team_scope scope(4);
        EXPECT_EQ(omp_get_max_threads(), 1);
    }
    EXPECT_EQ(omp_get_max_threads(), 1);
    omp_set_num_threads(before);
#endif
    EXPECT_GT(thread_stack_bytes(), 0);
}

TEST(ThreadTeam, DefaultIsHalfTheProcessorsRoundedDown)
{
    // Two sessions at the default fit the machine: 7 + 7 of 15.
    const int cases[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {15, 7}, {16, 8}, {64, 32}};
    for (const auto &c : cases) EXPECT_EQ(default_team(c[0]), c[1]) << c[0] << " processors";
}
