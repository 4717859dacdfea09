// The nonparametric attachment function: one free value A_j per class, each
// event of step t selecting a member of class j with probability
// n_tj A_j / D_t, D_t = sum_j n_tj A_j.  Its log-likelihood (the log
// probability of the nodes the events selected) is
//
//   l(A) = sum_j Z_j ln A_j - sum_t m_t ln D_t,
//
// invariant under A -> c A.  A class without events has A_j = 0 at the
// maximum; the others are solved for.  The minorise-maximise map
//
//   M(A)_j = Z_j / E_j,   E_j = sum_t n_tj m_t / D_t,
//
// increases l at every application (ln D_t <= ln D'_t + D_t / D'_t - 1 is
// the minorising bound).  One map costs two passes over the changes: the
// running sums D_t, then the exposures E_j through the suffix sums of
// m_t / D_t.  The iteration is accelerated by SQUAREM (Varadhan and Roland,
// Scand. J. Statist. 35, 2008; scheme S3, with the step bound doubled when
// it binds) on theta = ln A, kept monotone: an extrapolated point is kept
// only if l did not fall below its value at the start of the cycle, else
// the cycle ends at M(M(A)).
#ifndef QUORVELNET_ATTACHMENT_MM_H
#define QUORVELNET_ATTACHMENT_MM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "accurate_sum.h"
#include "event_stats.h"

namespace quorvelnet {

struct mm_result {
    int maps = 0;           // applications of M
    bool converged = false;
    double change = 0.0;    // the largest relative change of the last map
    double loglik = 0.0;    // l at the returned values
};

class mm_workspace {
public:
    mm_workspace(const prepared_events &p, const double *class_totals);
    // Bytes the workspace allocates, for a check before constructing it.
    static double bytes(std::int64_t classes, std::int64_t steps, int blocks);

    // Solves from `values` (K entries; those of classes with events must be
    // positive, the rest are ignored) and leaves the estimate there,
    // normalised to 1 at the first class with events, with zeros for the
    // classes without events.  Stops when one map changes no value by more
    // than `tolerance` relative, or after `max_maps` maps.  poll() runs
    // between maps on the calling thread and may throw.
    mm_result solve(double *values, double tolerance, int max_maps,
                    const std::function<void()> &poll = [] {});

    // sum_t n_tj^2 m_t / D_t^2 for each class at `values` (K entries), the
    // D_t-term of the diagonal of the observed information.
    void information_terms(const double *values, double *out);

private:
    // D_t into d_, r_t = m_t / D_t into r_; returns sum_t m_t ln D_t.
    double sums_and_rates(const double *a);
    // E_j = sum_t n_tj r_t into e_.
    void exposures();
    // theta -> ln M(exp theta) on the classes with events, normalised to
    // 0 at the first; returns l at theta.
    double map(const double *theta, double *out);
    // l at theta, from the last sums_and_rates() at exp theta.
    double loglik(const double *theta, double log_sum) const;

    const prepared_events &p_;
    const double *z_;
    std::vector<std::int32_t> free_;      // the classes with events
    std::vector<double> a_, d_, r_, e_;   // K, T, T, K
    std::vector<compensated_sum> suffix_; // T
    std::vector<compensated_sum> chunk_;  // kChunks x K
    std::vector<compensated_sum> block_log_;  // blocks
    std::vector<double> theta_, x1_, x2_, xp_, xn_;  // 5 x (classes with events)
    std::vector<std::int64_t> count_;     // K
};

}  // namespace quorvelnet

#endif
