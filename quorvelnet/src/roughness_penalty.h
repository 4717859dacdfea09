// The roughness penalty of the attachment function and the penalised
// minorise-maximise step that uses it.
//
// With theta_j = ln A_j and x_j = ln k_j (strictly increasing), the penalty
// is the sum of squared second divided differences over consecutive
// classes,
//
//   P(theta) = sum_{j=1}^{K-2} dd_j^2,
//   dd_j = ((theta_{j+1} - theta_j) / (x_{j+1} - x_j)
//           - (theta_j - theta_{j-1}) / (x_j - x_{j-1})) / (x_{j+1} - x_{j-1}),
//
// unweighted: P = |B theta|^2 with B the (K-2) x K matrix of the divided
// differences, so P is zero exactly for theta = a + alpha x (every power law
// A = c k^alpha) and Q = B'B is pentadiagonal.
//
// The penalised minorise-maximise step maximises the surrogate
//
//   g(phi) = sum_j (z_j phi_j - e_j exp(phi_j)) - lambda P(phi),
//
// where e_j are the exposures at the current values (attachment_mm.h): the
// minorising bound of the log-likelihood plus the penalty, which it keeps
// exactly.  g is strictly concave when at least two classes have e_j > 0
// (the diagonal then pins the penalty's null space of linear functions), and
// is maximised by Newton steps, each checked to increase g, so that the
// outer iteration keeps its monotone guarantee.
#ifndef QUORVELNET_ROUGHNESS_PENALTY_H
#define QUORVELNET_ROUGHNESS_PENALTY_H

#include <cstdint>
#include <vector>

namespace quorvelnet {

class roughness_penalty {
public:
    // x: K strictly increasing abscissae (ln k_j).
    roughness_penalty(const double *x, std::int64_t classes);

    std::int64_t classes() const { return K_; }
    // P(theta).
    double value(const double *theta) const;
    // out = B theta (K - 2 entries): the divided differences.
    void divided_differences(const double *theta, double *out) const;
    // Row r of B (interior class r + 1) holds lo()[r], mid()[r], hi()[r] at
    // columns r, r + 1, r + 2.
    const std::vector<double> &lo() const { return lo_; }
    const std::vector<double> &mid() const { return mid_; }
    const std::vector<double> &hi() const { return hi_; }

    // Bytes the penalty and penalised_step() allocate for K classes.
    static double bytes(std::int64_t classes);

private:
    std::int64_t K_;
    std::vector<double> lo_, mid_, hi_;
};

// The least-squares solution s of min |A s - y|, A the stacked matrix of
// diag(root_w) (rows of root_w_j = 0 left out) over c B, y = (y_diag,
// y_pen), by Givens rotations into a banded triangular factor, O(K),
// sequential.  Returns false when the factor is singular.  work: 4 K
// doubles.
bool least_squares_step(const roughness_penalty &pen, double c, const double *root_w,
                        const double *y_diag, const double *y_pen, double *s, double *work);

// The diagonal of (diag(w) + 2 lambda B'B)^-1 into out (K entries), from
// the same banded factor, by the backward recurrence of selected inversion
// (Takahashi, Fagan and Chen, 1973), O(K).  Returns false when the factor
// is singular.  work: 5 K doubles.
bool penalised_inverse_diagonal(const roughness_penalty &pen, double lambda, const double *w,
                                double *out, double *work);

struct penalised_step_result {
    int newton_steps = 0;
    bool solved = true;  // false when a Hessian was not positive definite
};

// Maximises g (above) from phi (K entries; left at the maximiser) by Newton
// steps, each halved until g does not fall; stops after a full step that
// changes no phi_j by more than 1e-11 (absolute, on the log scale) or gains
// less than 1e-13 of the events, or after max_steps steps.  One step
// already increases g, which is all the outer iteration's monotone
// guarantee needs.  The loops over the classes run in parallel, their sums
// by fixed chunks added in order (the same bits at every team size); the
// rotations run on the calling thread.  work: 10 K doubles.
penalised_step_result penalised_step(const roughness_penalty &pen, double lambda,
                                     const double *z, const double *e, double *phi,
                                     double *work, int max_steps = 100);

}  // namespace quorvelnet

#endif
