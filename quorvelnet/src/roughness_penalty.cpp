#include "roughness_penalty.h"

#include <algorithm>
#include <cmath>

#include "event_stats.h"
#include "fixed_chunks.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

// The loops over the classes run in fixed chunks (fixed_chunks.h), so
// their sums are the same at every team size.

// f(j) for j in [0, n).
template <class F>
void for_classes(std::int64_t n, const F &f)
{
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(chunk_threads(n)))
    for (std::int64_t j = 0; j < n; ++j) f(j);
}

// sum_j f(j) over [0, n), by chunks added in order; partial: chunks(n)
// doubles.
template <class F>
double sum_classes(std::int64_t n, double *partial, const F &f)
{
    const std::int64_t nc = chunks(n);
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(chunk_threads(n)))
    for (std::int64_t c = 0; c < nc; ++c) {
        double s = 0.0;
        const std::int64_t end = std::min(n, (c + 1) * kChunk);
        for (std::int64_t j = c * kChunk; j < end; ++j) s += f(j);
        partial[c] = s;
    }
    double total = 0.0;
    for (std::int64_t c = 0; c < nc; ++c) total += partial[c];
    return total;
}

}  // namespace

roughness_penalty::roughness_penalty(const double *x, std::int64_t classes)
    : K_(classes)
{
    const std::int64_t rows = std::max<std::int64_t>(0, K_ - 2);
    lo_.resize(static_cast<std::size_t>(rows));
    mid_.resize(static_cast<std::size_t>(rows));
    hi_.resize(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r) {
        const double left = x[r + 1] - x[r], right = x[r + 2] - x[r + 1];
        const double span = x[r + 2] - x[r];
        lo_[r] = 1.0 / (left * span);
        hi_[r] = 1.0 / (right * span);
        mid_[r] = -(lo_[r] + hi_[r]);
    }
}

double roughness_penalty::value(const double *theta) const
{
    // Each divided difference is formed from the two slopes, so that it
    // cancels to the rounding of theta on a power law rather than to that of
    // the large coefficients lo_ and hi_ of closely spaced classes.
    double p = 0.0;
    const std::int64_t rows = static_cast<std::int64_t>(lo_.size());
    for (std::int64_t r = 0; r < rows; ++r) {
        const double dd = (theta[r + 2] - theta[r + 1]) * hi_[r] -
                          (theta[r + 1] - theta[r]) * lo_[r];
        p += dd * dd;
    }
    return p;
}

void roughness_penalty::divided_differences(const double *theta, double *out) const
{
    const double *lo = lo_.data(), *hi = hi_.data();
    for_classes(static_cast<std::int64_t>(lo_.size()), [&](std::int64_t r) {
        out[r] = (theta[r + 2] - theta[r + 1]) * hi[r] - (theta[r + 1] - theta[r]) * lo[r];
    });
}

double roughness_penalty::bytes(std::int64_t classes)
{
    // The three coefficients of each row, then penalised_step()'s work and
    // its chunk sums.
    return 8.0 * static_cast<double>(classes) * (3.0 + 10.0) +
           8.0 * static_cast<double>(chunks(classes) + 1);
}

namespace {

// The upper triangular band factor R (r0 diagonal, r1 and r2 the two
// super-diagonals) and the rotated right-hand side q of a least-squares
// problem, built one row at a time by Givens rotations.
struct band_qr {
    double *r0, *r1, *r2, *q;
    std::int64_t K;

    // Rotates the row v (entries at columns i, i + 1, i + 2) with right-hand
    // side b into R from column i on.  Rows are given in order of their
    // first column, so that when a row reaches R's row i + 1 or i + 2 those
    // hold nothing beyond column i + 2 yet: the band never fills.
    void add_row(std::int64_t i, double v0, double v1, double v2, double b)
    {
        for (; i < K; ++i) {
            if (v0 != 0.0) {
                if (r0[i] == 0.0 && r1[i] == 0.0 && r2[i] == 0.0) {
                    r0[i] = v0;
                    r1[i] = v1;
                    r2[i] = v2;
                    q[i] = b;
                    return;
                }
                // No overflow to guard against: the entries are square roots
                // of exposures and penalty coefficients, far below 2^500.
                const double h = std::sqrt(r0[i] * r0[i] + v0 * v0);
                const double c = r0[i] / h, s = v0 / h;
                const double n1 = -s * r1[i] + c * v1, n2 = -s * r2[i] + c * v2;
                const double nb = -s * q[i] + c * b;
                r0[i] = h;
                r1[i] = c * r1[i] + s * v1;
                r2[i] = c * r2[i] + s * v2;
                q[i] = c * q[i] + s * b;
                v1 = n1;
                v2 = n2;
                b = nb;
            }
            if (v1 == 0.0 && v2 == 0.0) return;
            v0 = v1;
            v1 = v2;
            v2 = 0.0;
        }
    }
};

}  // namespace

bool least_squares_step(const roughness_penalty &pen, double c, const double *root_w,
                        const double *y_diag, const double *y_pen, double *s, double *work)
{
    const std::int64_t K = pen.classes();
    if (K == 0) return true;
    band_qr qr{work, work + K, work + 2 * K, work + 3 * K, K};
    std::fill(work, work + 4 * K, 0.0);
    const std::vector<double> &lo = pen.lo(), &mid = pen.mid(), &hi = pen.hi();
    const std::int64_t rows = static_cast<std::int64_t>(lo.size());
    for (std::int64_t j = 0; j < K; ++j) {
        if (root_w[j] > 0.0) qr.add_row(j, root_w[j], 0.0, 0.0, y_diag[j]);
        if (j < rows) qr.add_row(j, c * lo[j], c * mid[j], c * hi[j], y_pen[j]);
    }
    for (std::int64_t i = K - 1; i >= 0; --i) {
        if (!(qr.r0[i] != 0.0) || !std::isfinite(qr.r0[i])) return false;
        double v = qr.q[i];
        if (i + 1 < K) v -= qr.r1[i] * s[i + 1];
        if (i + 2 < K) v -= qr.r2[i] * s[i + 2];
        s[i] = v / qr.r0[i];
    }
    return true;
}

bool penalised_inverse_diagonal(const roughness_penalty &pen, double lambda, const double *w,
                                double *out, double *work)
{
    const std::int64_t K = pen.classes();
    if (K == 0) return true;
    band_qr qr{work, work + K, work + 2 * K, work + 3 * K, K};
    std::fill(work, work + 4 * K, 0.0);
    const double c = std::sqrt(2.0 * lambda);
    const std::vector<double> &lo = pen.lo(), &mid = pen.mid(), &hi = pen.hi();
    const std::int64_t rows = static_cast<std::int64_t>(lo.size());
    for (std::int64_t j = 0; j < K; ++j) {
        if (w[j] > 0.0) qr.add_row(j, std::sqrt(w[j]), 0.0, 0.0, 0.0);
        if (j < rows) qr.add_row(j, c * lo[j], c * mid[j], c * hi[j], 0.0);
    }
    // Sigma = R^-1 R^-T from R Sigma = R^-T, whose entries on and above the
    // diagonal are delta_ij / R_ii: Sigma_ij = (delta_ij / R_ii - sum_(k > i)
    // R_ik Sigma_kj) / R_ii, backwards from the last row.  Within the band
    // only Sigma_i,i, Sigma_i,i+1 and Sigma_i,i+2 are needed; they reuse q
    // and the caller's out.
    double *s1 = qr.q, *s2 = work + 4 * K;
    for (std::int64_t i = K - 1; i >= 0; --i) {
        const double r0 = qr.r0[i], r1 = qr.r1[i], r2 = qr.r2[i];
        if (!(r0 != 0.0) || !std::isfinite(r0)) return false;
        s2[i] = i + 2 < K ? -(r1 * s1[i + 1] + r2 * out[i + 2]) / r0 : 0.0;
        s1[i] = i + 1 < K ? -(r1 * out[i + 1] + (i + 2 < K ? r2 * s1[i + 1] : 0.0)) / r0 : 0.0;
        out[i] = (1.0 / r0 - (r1 * s1[i] + r2 * s2[i])) / r0;
    }
    return true;
}

namespace {

// g(phi + t s) - g(phi), formed from the differences themselves (expm1,
// and the penalty's change as (2 Bphi + t Bs) t Bs), so that it keeps its
// relative accuracy near the maximum, where g itself, a sum of terms as
// large as the events, rounds away changes below 1e-16 of them.  w: the
// terms e_j exp(phi_j); bphi and bs: B phi and B s.
double surrogate_change(const roughness_penalty &pen, double lambda, const double *z,
                        const double *w, const double *s, double t, const double *bphi,
                        const double *bs, double *partial)
{
    const std::int64_t K = pen.classes();
    const double change = sum_classes(K, partial, [&](std::int64_t j) {
        const double ts = t * s[j];
        return w[j] != 0.0 ? z[j] * ts - w[j] * std::expm1(ts) : z[j] * ts;
    });
    const double pc = sum_classes(std::max<std::int64_t>(0, K - 2), partial, [&](std::int64_t r) {
        const double tb = t * bs[r];
        return (2.0 * bphi[r] + tb) * tb;
    });
    return change - lambda * pc;
}

}  // namespace

penalised_step_result penalised_step(const roughness_penalty &pen, double lambda,
                                     const double *z, const double *e, double *phi,
                                     double *work, int max_steps)
{
    penalised_step_result res;
    const std::int64_t K = pen.classes();
    const std::int64_t rows = std::max<std::int64_t>(0, K - 2);
    double *w = work, *y_diag = work + K, *y_pen = work + 2 * K, *step = work + 3 * K,
           *bstep = work + 4 * K, *root_w = work + 5 * K, *solver = work + 6 * K;
    std::vector<double> partial(static_cast<std::size_t>(chunks(K)) + 1);
    double *part = partial.data();
    // The penalty does not see a common shift of phi, so the shift that
    // maximises g along it is in closed form: sum_j e_j exp(phi_j) = sum_j z_j.
    const double zs = sum_classes(K, part, [&](std::int64_t j) { return z[j]; });
    const double es = sum_classes(K, part, [&](std::int64_t j) {
        return e[j] != 0.0 ? e[j] * std::exp(phi[j]) : 0.0;
    });
    if (zs > 0.0 && es > 0.0 && std::isfinite(es)) {
        const double shift = std::log(zs / es);
        for_classes(K, [&](std::int64_t j) { phi[j] += shift; });
    }
    const double c = std::sqrt(2.0 * lambda);
    for (int it = 0; it < max_steps; ++it) {
        // The Newton system H s = grad, H = W + 2 lambda B'B with W =
        // diag(e_j exp(phi_j)), is the normal equations of min |A s - y|
        // with A = [W^(1/2); c B] and y = [W^(-1/2) (z - w); -c B phi]:
        // solved by orthogonal rotations, its error grows with the
        // condition of A, the square root of that of H (which closely
        // spaced classes under a strong penalty take beyond 1e16).
        pen.divided_differences(phi, y_pen);
        for_classes(K, [&](std::int64_t j) {
            w[j] = e[j] != 0.0 ? e[j] * std::exp(phi[j]) : 0.0;
            root_w[j] = std::sqrt(w[j]);
            y_diag[j] = w[j] > 0.0 ? (z[j] - w[j]) / root_w[j] : 0.0;
            if (j < rows) y_pen[j] *= -c;
        });
        if (!least_squares_step(pen, c, root_w, y_diag, y_pen, step, solver)) {
            res.solved = false;
            break;
        }
        ++res.newton_steps;
        double largest = 0.0;
        bool finite = true;
        for (std::int64_t j = 0; j < K; ++j) {
            largest = std::max(largest, std::fabs(step[j]));
            finite = finite && step[j] == step[j];
        }
        if (!finite) {
            res.solved = false;
            break;
        }
        // The predicted gain grad's / 2 = |A s|^2 / 2 (s solves the normal
        // equations; the form y'A s would cancel).  Once it is below the
        // rounding of g's changes, no comparison can tell a better point,
        // and once no phi_j moves by more than 1e-11 the rounding of the
        // solve (a few 1e-12 on closely spaced classes) is as large as the
        // step: the full Newton step is taken (near the maximum it squares
        // the gain) and the solve ends.
        pen.divided_differences(step, bstep);
        const double gain =
            0.5 * (sum_classes(K, part, [&](std::int64_t j) { return w[j] * step[j] * step[j]; }) +
                   2.0 * lambda * sum_classes(rows, part, [&](std::int64_t r) {
                       return bstep[r] * bstep[r];
                   }));
        if (!(gain > 1e-13 * (1.0 + zs)) || largest <= 1e-11) {
            if (gain >= 0.0) for_classes(K, [&](std::int64_t j) { phi[j] += step[j]; });
            break;
        }
        // Else halve the step until g does not fall: g is concave, so a
        // short enough Newton step increases it.  y_pen holds -c B phi.
        for_classes(rows, [&](std::int64_t r) { y_pen[r] /= -c; });
        double t = 1.0;
        bool moved = false;
        for (int half = 0; half < 60; ++half, t *= 0.5) {
            if (surrogate_change(pen, lambda, z, w, step, t, y_pen, bstep, part) >= 0.0) {
                for_classes(K, [&](std::int64_t j) { phi[j] += t * step[j]; });
                moved = true;
                break;
            }
            if (t * largest <= 1e-12) break;
        }
        if (!moved || t * largest <= 1e-12) break;
    }
    return res;
}

}  // namespace quorvelnet
