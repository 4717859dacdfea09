// Unit tests of the root finder, in the manner of the GSL and Boost.Math root
// finder tests: one table of functions, each with its interval, the expected
// root (and how close), and the expected number of evaluations.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel_internal {
double tolerance_term_emulated(double b, double h);
}

namespace {

const double kTol = 0x1p-52;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    std::string name;
    std::function<double(double)> f;
    double ax, bx;
    long maxit;
    double root;      // expected result
    double within;    // |result - root| <= within
    int evaluations;  // exact count; -1 where only the bound matters
};

// Counts the evaluations of a function.
struct Counted {
    std::function<double(double)> f;
    int *count;
    double operator()(double x) const { ++*count; return f(x); }
};

std::vector<Case> cases()
{
    const double two_thirds = 2.0 / 3.0;
    return {
        // maxit <= 0: both ends are evaluated and bx is returned.
        {"0.7 - x, maxit 0", [](double x) { return 0.7 - x; }, -2, 2, 0, 2, 0, 2},
        {"0.7 - x, maxit -3", [](double x) { return 0.7 - x; }, -2, 2, -3, 2, 0, 2},
        // maxit 1: one evaluation in the loop, and its point is returned.
        {"(x - 1)^3, maxit 1", [](double x) { return std::pow(x - 1, 3); }, -2, 2, 1,
         -2.0 + 4.0 * 27.0 / 28.0, 1e-15, 3},
        // A zero at an end is returned in the first iteration.
        {"f(2) = 0", [](double x) { return x - 2; }, -2, 2, 500, 2, 0, 2},
        {"f(-2) = 0", [](double x) { return x + 2; }, -2, 2, 500, -2, 0, 2},
        // A linear function is solved by the first secant step.
        {"0.7 - x", [](double x) { return 0.7 - x; }, -2, 2, 500, 0.7, 2.3e-16, 3},
        // Constant: the iterates average the last two, so |c - b| = 4 / 2^n and
        // the test |c - b| / 2 <= tol_act stops after n = 54 loop evaluations.
        {"constant 1", [](double) { return 1.0; }, -2, 2, 500, two_thirds, 4e-16, 56},
        // Always NaN: no exchange, no interpolation; b halves its distance to
        // c = -2, again 54 loop evaluations.
        {"NaN", [](double) { return kNaN; }, -2, 2, 500, -2, kTol, 56},
        // No sign change: the end where |f| is smaller.
        {"3 - x", [](double x) { return 3 - x; }, -2, 2, 500, 2, 4.5e-16, -1},
        {"-3 - x", [](double x) { return -3 - x; }, -2, 2, 500, -2, 4.5e-16, -1},
        // Hard shapes.
        {"sin(x) [3, 4]", [](double x) { return std::sin(x); }, 3, 4, 500, M_PI, 9e-16, -1},
        {"(x - 1)^7 [-2, 2]", [](double x) { return std::pow(x - 1, 7); }, -2, 2, 500, 1, 1e-2, -1},
        {"pole 1/(x - 0.5)", [](double x) { return 1 / (x - 0.5); }, -2, 2, 500, 0.5, 1e-15, -1},
        {"step at 1", [](double x) { return x < 1 ? -1.0 : 1.0; }, -2, 2, 500, 1, 5e-16, -1},
        {"exp(20 x) - 1", [](double x) { return std::expm1(20 * x); }, -2, 2, 500, 0, 1e-15, -1},
        {"exp(-20 x) - 2", [](double x) { return std::exp(-20 * x) - 2; }, -2, 2, 500,
         -std::log(2.0) / 20, 1e-15, -1},
    };
}

TEST(MyZeroin, TableOfFunctions)
{
    for (const Case &c : cases()) {
        int count = 0;
        const double got = my_zeroin(c.ax, c.bx, Counted{c.f, &count}, kTol, c.maxit);
        EXPECT_LE(std::fabs(got - c.root), c.within) << c.name << ": got " << got;
        const long bound = c.maxit > 0 ? c.maxit + 2 : 2;
        EXPECT_LE(count, bound) << c.name;
        if (c.evaluations >= 0)
            EXPECT_EQ(count, c.evaluations) << c.name;
    }
}

TEST(MyZeroin, EvaluatesAtTheEndsInOrderFirst)
{
    std::vector<double> at;
    my_zeroin(-2, 2, [&at](double x) { at.push_back(x); return 0.7 - x; }, kTol, 0);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], -2.0);
    EXPECT_EQ(at[1], 2.0);
}

TEST(MyZeroin, MaxitBoundsTheEvaluations)
{
    // A constant needs 56 evaluations; with maxit = 10 it gets 12.
    int count = 0;
    my_zeroin(-2, 2, Counted{[](double) { return 1.0; }, &count}, kTol, 10);
    EXPECT_EQ(count, 12);
}

TEST(MyZeroin, EmptyCallableThrowsBeforeAnyEvaluation)
{
    EXPECT_THROW(my_zeroin(-2, 2, std::function<double(double)>(), kTol, 500),
                 std::bad_function_call);
}

TEST(MyZeroin, ExceptionsFromTheFunctionPassThrough)
{
    int count = 0;
    auto f = [&count](double x) {
        if (++count == 4)
            throw std::runtime_error("stop");
        return std::exp(x) - 2;
    };
    EXPECT_THROW(my_zeroin(-2, 2, f, kTol, 500), std::runtime_error);
    EXPECT_EQ(count, 4);
}

// The tolerance term 2^-62 |b| + h rounds first to a 64-bit significand.  On
// x86-64 the library uses long double; the double-only emulation used
// elsewhere must give the same bits, including where the double rounding
// differs from a single rounding to double.
TEST(ToleranceTerm, EmulationMatchesExtendedPrecision)
{
#if LDBL_MANT_DIG == 64
    auto extended = [](double b, double h) {
        return static_cast<double>(0x1p-62L * std::fabs(static_cast<long double>(b)) +
                                   static_cast<long double>(h));
    };
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-80, 80);
    int double_rounding_cases = 0;
    for (int i = 0; i < 200000; ++i) {
        const double b = std::ldexp(unit(gen), expo(gen));
        double h = i % 2 ? 0x1p-53 : std::ldexp(std::fabs(unit(gen)), expo(gen) - 62);
        if (i % 5 == 0) {
            // Put the exact sum next to a midpoint of doubles: h just off a
            // multiple of half an ulp of 2^-62 |b|.
            const double x = 0x1p-62 * std::fabs(b);
            int e;
            std::frexp(x, &e);
            h = std::ldexp(1.0, e - 53) + std::ldexp(static_cast<double>(i % 7) - 3, e - 53 - 12);
        }
        const double want = extended(b, h);
        const double single = 0x1p-62 * std::fabs(b) + h;
        double_rounding_cases += want != single;
        ASSERT_EQ(quorvel_internal::tolerance_term_emulated(b, h), want)
            << "b = " << b << ", h = " << h;
    }
    // The crafted inputs must really exercise the double-rounding branch.
    EXPECT_GT(double_rounding_cases, 0);
#else
    GTEST_SKIP() << "no x87 extended format to compare with";
#endif
}

}  // namespace
