// The roughness penalty's kernels against dense computations written here
// from the definitions: the least-squares Newton step against the normal
// equations solved by Gaussian elimination in long double, the selected
// inverse against the dense inverse, and the penalised step against the
// surrogate's stationarity condition.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "roughness_penalty.h"

using namespace quorvelnet;

namespace {

using matrix = std::vector<std::vector<long double>>;

// The divided-difference matrix B ((K - 2) x K) from its definition.
matrix divided_difference_matrix(const std::vector<double> &x)
{
    // Needs at least three strictly increasing points: K - 2 is unsigned and would wrap below two,
    // and equal neighbours would divide by zero.
    const std::size_t K = x.size();
    matrix B(K - 2, std::vector<long double>(K, 0.0L));
    for (std::size_t r = 0; r + 2 < K; ++r) {
        const long double span = x[r + 2] - x[r];
        B[r][r] = 1.0L / ((x[r + 1] - x[r]) * span);
        B[r][r + 2] = 1.0L / ((x[r + 2] - x[r + 1]) * span);
        // Makes each row sum to zero, so constants vanish, and straight lines in x do too. For x =
        // 0, 1, 3 the row is 1/3, -1/2, 1/6, and applied to x itself it gives -1/2 + 3/6 = 0.
        B[r][r + 1] = -(B[r][r] + B[r][r + 2]);
    }
    return B;
}

// diag(w) + 2 lambda B'B.
matrix penalised_matrix(const std::vector<double> &x, const std::vector<double> &w, double lambda)
{
    const std::size_t K = x.size();
    const matrix B = divided_difference_matrix(x);
    matrix H(K, std::vector<long double>(K, 0.0L));
    for (std::size_t i = 0; i < K; ++i) {
        H[i][i] = w[i];
        // Adds the penalty on top of the weight already on the diagonal. B'B alone is singular,
        // since it ignores any straight line in x, so at least two classes need positive weight
        // for H to be invertible.
        for (std::size_t j = 0; j < K; ++j)
            for (std::size_t r = 0; r + 2 < K; ++r) H[i][j] += 2.0L * lambda * B[r][i] * B[r][j];
    }
    return H;
}

// Solves H s = b by Gaussian elimination with partial pivoting.
std::vector<long double> dense_solve(matrix H, std::vector<long double> b)
{
    // H and b are taken by value, so the elimination overwrites copies and callers can reuse the
    // same H for several right-hand sides.
    const std::size_t K = b.size();
    for (std::size_t c = 0; c < K; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < K; ++r)
            if (std::fabs(H[r][c]) > std::fabs(H[p][c])) p = r;
        std::swap(H[p], H[c]);
        std::swap(b[p], b[c]);
        for (std::size_t r = c + 1; r < K; ++r) {
            const long double f = H[r][c] / H[c][c];
            for (std::size_t j = c; j < K; ++j) H[r][j] -= f * H[c][j];
            b[r] -= f * b[c];
        }
    }
    std::vector<long double> s(K);
    // Back substitution from the last row up; testing before the decrement lets the unsigned index
    // reach 0 without wrapping.
    for (std::size_t i = K; i-- > 0;) {
        long double v = b[i];
        for (std::size_t j = i + 1; j < K; ++j) v -= H[i][j] * s[j];
        s[i] = v / H[i][i];
    }
    return s;
}

// ln k for in-degree classes 0 ... K - 1 plus an offset: closely spaced at
// the top, as the engine meets them.
std::vector<double> log_values(std::size_t K, double offset)
{
    std::vector<double> x(K);
    // The offset must be positive, or class 0 would give the logarithm of zero or of a negative
    // number.
    for (std::size_t j = 0; j < K; ++j) x[j] = std::log(j + offset);
    return x;
}

}  // namespace

TEST(RoughnessPenalty, IsZeroOnPowerLawsAndMatchesItsDefinition)
{
    const std::vector<double> x = log_values(40, 0.5);
    roughness_penalty pen(x.data(), 40);
    std::vector<double> theta(40), wavy(40);
    for (std::size_t j = 0; j < 40; ++j) {
        // A straight line in x, hence a power law in the class value; its divided differences
        // cancel up to rounding, which is why the check below is a tiny bound and not equality
        // with zero.
        theta[j] = 0.3 - 1.7 * x[j];
        wavy[j] = std::sin(3 * x[j]);
    }
    EXPECT_LT(pen.value(theta.data()), 1e-20);
    const matrix B = divided_difference_matrix(x);
    long double p = 0;
    for (std::size_t r = 0; r < 38; ++r) {
        long double dd = 0;
        for (std::size_t j = 0; j < 40; ++j) dd += B[r][j] * wavy[j];
        // The penalty is the plain sum of squared divided differences, with no lambda in it.
        p += dd * dd;
    }
    EXPECT_NEAR(pen.value(wavy.data()), (double)p, 1e-12 * (double)p);
}

TEST(RoughnessPenalty, LeastSquaresStepAndInverseDiagonalMatchDenseAlgebra)
{
    // Rows: the size, the penalty's strength, and whether some classes have
    // no weight (classes not held, whose values the penalty alone sets).
    struct row { std::size_t K; double lambda; bool gaps; };
    // Size 3 is the smallest with a penalty row, and it has exactly one. The strengths run from
    // 0.01 to 1e4 so that both weight-dominated and penalty-dominated systems are solved.
    for (const row c : {row{3, 1.0, false}, row{25, 0.01, false}, row{25, 100.0, true},
                        row{60, 1e4, true}}) {
        const std::vector<double> x = log_values(c.K, 1.0);
        roughness_penalty pen(x.data(), static_cast<std::int64_t>(c.K));
        std::vector<double> w(c.K), yd(c.K), yp(c.K), s(c.K), work(5 * c.K), v(c.K);
        std::vector<long double> b(c.K, 0.0L);
        // The least-squares form stacks diag(sqrt(w)) on rt B, and squaring the root restores the
        // factor 2 lambda in the normal equations.
        const double rt = std::sqrt(2.0 * c.lambda);
        for (std::size_t j = 0; j < c.K; ++j) {
            // With gaps, classes 3, 7, 11 and so on get weight zero; the others fall from 51 at
            // class 0 towards 1.
            w[j] = (c.gaps && j % 4 == 3) ? 0.0 : 1.0 + 50.0 / (1.0 + j);
            yd[j] = w[j] > 0 ? std::cos(1.0 + j) : 0.0;
            b[j] += std::sqrt((long double)w[j]) * yd[j];
        }
        const matrix B = divided_difference_matrix(x);
        for (std::size_t r = 0; r + 2 < c.K; ++r) {
            yp[r] = std::sin(2.0 + r);
            // Together with the weighted data above, this builds b as the transpose of the stacked
            // matrix times its targets, the right-hand side that matches H.
            for (std::size_t j = 0; j < c.K; ++j) b[j] += rt * B[r][j] * yp[r];
        }
        const matrix H = penalised_matrix(x, w, c.lambda);
        std::vector<double> root_w(c.K);
        for (std::size_t j = 0; j < c.K; ++j) root_w[j] = std::sqrt(w[j]);
        ASSERT_TRUE(least_squares_step(pen, rt, root_w.data(), yd.data(), yp.data(), s.data(),
                                       work.data()));
        const std::vector<long double> exact = dense_solve(H, b);
        // Errors are measured against the largest component of the exact step, because a component
        // near zero would make its own relative tolerance meaninglessly tight.
        long double scale = 0;
        for (long double e : exact) scale = std::max(scale, std::fabs(e));
        for (std::size_t j = 0; j < c.K; ++j)
            EXPECT_NEAR(s[j], (double)exact[j], 1e-9 * (double)scale) << c.K << " class " << j;
        ASSERT_TRUE(penalised_inverse_diagonal(pen, c.lambda, w.data(), v.data(), work.data()));
        for (std::size_t j = 0; j < c.K; ++j) {
            std::vector<long double> unit(c.K, 0.0L);
            // Solving against the j-th unit vector gives column j of the inverse, whose entry j is
            // the wanted diagonal element. It is positive because H is positive definite, so the
            // tolerance can be relative to it.
            unit[j] = 1.0L;
            const long double inv = dense_solve(H, unit)[j];
            EXPECT_NEAR(v[j], (double)inv, 1e-9 * (double)inv) << c.K << " class " << j;
        }
    }
}

TEST(RoughnessPenalty, StepsToTheSurrogatesMaximum)
{
    // z - e exp(phi) - 2 lambda B'B phi = 0 at the maximum of the surrogate.
    const std::size_t K = 30;
    const std::vector<double> x = log_values(K, 1.0);
    roughness_penalty pen(x.data(), K);
    std::vector<double> z(K), e(K), phi(K, 0.0), work(10 * K);
    for (std::size_t j = 0; j < K; ++j) {
        // Classes 4, 9, 14 and so on have a zero count. Their data term alone would push phi
        // towards minus infinity; only the penalty, tying them to their neighbours, keeps the
        // maximum finite.
        z[j] = j % 5 == 4 ? 0.0 : 100.0 / (1.0 + j);
        e[j] = 80.0 / std::pow(1.0 + j, 0.3);
    }
    const double lambda = 2.0;
    // The start is phi = 0, and the result is read back from the same array, so the gradient below
    // is taken at the point the step reached.
    const penalised_step_result res = penalised_step(pen, lambda, z.data(), e.data(), phi.data(),
                                                     work.data());
    EXPECT_TRUE(res.solved);
    EXPECT_LT(res.newton_steps, 30);
    const matrix B = divided_difference_matrix(x);
    for (std::size_t j = 0; j < K; ++j) {
        long double g = z[j] - e[j] * std::exp((long double)phi[j]);
        for (std::size_t r = 0; r + 2 < K; ++r) {
            long double dd = 0;
            for (std::size_t i = 0; i < K; ++i) dd += B[r][i] * phi[i];
            // dd is row r of B phi; weighting it by B[r][j] and summing over r gives entry j of
            // B'B phi without forming the product matrix.
            g -= 2.0L * lambda * B[r][j] * dd;
        }
        EXPECT_NEAR((double)g, 0.0, 1e-8) << "class " << j;
    }
}
