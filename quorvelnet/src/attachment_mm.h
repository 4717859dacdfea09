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
// running sums D_t, by blocks of steps, then the exposures E_j through the
// suffix sums of m_t / D_t, class by class from a copy of the changes
// ordered by class (4 bytes a change, made once per fit).  Both give the
// same bits at every team size.
//
// Accuracy: each D_t is a sum of non-negative terms, a compensated running
// sum from exact anchors (as in event_passes.h), so within about one ulp;
// each E_j is a compensated sum of +-R_s, the suffix sums R_s kept as
// compensated pairs, so its error is second order in u times the sum of
// the |R_s| it adds: even a short stay late in the network (a difference
// of two nearly equal R_s) keeps a relative error far below the stopping
// tolerance of 1e-10.
//
// The iteration is accelerated by SQUAREM (Varadhan and Roland, Scand. J.
// Statist. 35, 2008; scheme S3, with the step bound multiplied by 4 when it
// binds) on theta = ln A, kept monotone: an extrapolated point is kept only
// if l did not fall below its value at the start of the cycle, else the
// cycle ends at M(M(A)).
//
// With a roughness penalty lambda P (roughness_penalty.h), the objective is
// l(A) - lambda P(ln A) and every class is solved for, those without events
// included (their values are what the penalty interpolates or, beyond the
// last class with exposure, extrapolates linearly in ln k).  The map then
// takes one Newton step of the minorising bound plus the penalty
// (penalised_step() in roughness_penalty.h), and SQUAREM compares the
// penalised objective.
#ifndef QUORVELNET_ATTACHMENT_MM_H
#define QUORVELNET_ATTACHMENT_MM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "accurate_sum.h"
#include "event_stats.h"
#include "roughness_penalty.h"

namespace quorvelnet {

struct mm_result {
    int maps = 0;           // applications of M
    bool converged = false;
    double change = 0.0;    // the largest relative change of the last map
    double loglik = 0.0;    // l at the returned values
    double penalty = 0.0;   // P(ln A) at the returned values (0 without one)
    bool solved = true;     // false when a penalised map met a singular Hessian
};

// The classes with events (class_totals > 0) in groups whose free values
// the likelihood ties together: two such classes are tied when some step
// with events holds members of both, and ties are transitive.  Values in
// different groups have no common scale (each group's can be multiplied by
// its own constant without changing l), so only the values of one group are
// identified relative to each other.  group[j] is the group (from 0) of class
// j, -1 for classes without events; returns the number of groups.  One
// sequential read of the changes with the running counts, O(changes).
std::int32_t free_value_groups(const prepared_events &p, const double *class_totals,
                               std::vector<std::int32_t> &group);

class mm_workspace {
public:
    // lambda > 0 adds the roughness penalty over log_values (ln k_j, K
    // strictly increasing entries); lambda = 0 is the free model.
    mm_workspace(const prepared_events &p, const double *class_totals, double lambda = 0.0,
                 const double *log_values = nullptr);
    // Bytes the workspace allocates, for a check before constructing it.
    static double bytes(std::int64_t classes, std::int64_t steps, std::int64_t changes,
                        int blocks, bool penalised = false);
    // The most steps the workspace can index (the class-ordered changes
    // hold step numbers in 32 bits).
    static constexpr std::int64_t kMaxSteps = 2147483646;

    // Solves from `values` (K entries; those of classes with events, or of
    // every class when penalised, must be positive, the rest are ignored)
    // and leaves the estimate there, normalised to 1 at the first class
    // solved for, with zeros for the classes without events when free.
    // Stops when one map changes no value by more than `tolerance`
    // relative, or after `max_maps` maps (0: the values are normalised and
    // evaluated, not changed).  poll() runs between maps on the calling
    // thread and may throw.
    mm_result solve(double *values, double tolerance, int max_maps,
                    const std::function<void()> &poll = [] {});

    // sum_t n_tj^2 m_t / D_t^2 for each class (K entries) at the values the
    // last solve() returned, from its step sums: the D_t-term of the
    // diagonal of the observed information.
    void information_terms(double *out);
    // E_j = sum_t n_tj m_t / D_t (K entries) at the values the last solve()
    // returned.
    void exposures_at_solution(double *out);

private:
    // D_t into d_, r_t = m_t / D_t into r_; returns sum_t m_t ln D_t.
    double sums_and_rates(const double *a);
    // E_j = sum_t n_tj r_t into e_.
    void exposures();
    int class_threads() const;
    // out_j = a compensated sum over the class-ordered changes of class j
    // (see class_walk in attachment_mm.cpp).
    template <class Add>
    void class_walk(const Add &add, double *out);
    // theta -> ln M(exp theta) on the classes with events, normalised to
    // 0 at the first; returns l at theta.
    double map(const double *theta, double *out);
    // l at theta, from the last sums_and_rates() at exp theta.
    double loglik(const double *theta, double log_sum) const;
    // The objective: l, less lambda P(theta) when penalised.
    double objective(const double *theta, double log_sum) const;

    const prepared_events &p_;
    const double *z_;
    std::vector<std::int32_t> free_;      // the classes with events
    std::vector<double> a_, d_, r_, e_;   // K, T, T, K
    std::vector<compensated_sum> suffix_; // T
    // The changes ordered by class: those of class j (from 0) are
    // by_class_[class_start_[j]] ... by_class_[class_start_[j + 1] - 1],
    // each +-(step + 1), in step order.
    std::vector<std::int64_t> class_start_;  // K + 1
    std::vector<std::int32_t> by_class_;     // one per change
    std::vector<double> log_z_;              // K
    // The class-ordered changes cut into units of kUnit entries, walked in
    // parallel: a class inside one unit is summed by it alone; a class over
    // several units is summed in pieces (at most two a unit: its first
    // class, if it began before the unit, and its last, if it goes on
    // after), which are added in unit order afterwards.
    static constexpr std::int64_t kUnit = 32768;
    std::vector<std::int32_t> unit_class_;   // the class of each unit's first entry
    std::vector<double> unit_count_;         // its members before the unit
    std::vector<compensated_sum> piece_;     // 2 per unit
    std::vector<std::int32_t> piece_class_;  // 2 per unit, -1 for none
    std::vector<compensated_sum> block_log_;  // blocks
    std::vector<double> theta_, x1_, x2_, xp_, xn_;  // 5 x (classes solved for)
    double lambda_ = 0.0;
    bool singular_ = false;  // a penalised map met a singular Hessian
    std::vector<roughness_penalty> penalty_;  // one when penalised
    std::vector<double> step_work_;           // penalised_step()'s work
};

}  // namespace quorvelnet

#endif
