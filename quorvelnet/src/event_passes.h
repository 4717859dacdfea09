// Passes over the event statistics (event_stats.h) at an exponent alpha,
// without forming the steps x classes matrix.
//
// With w_j = k_j^alpha and l_j = ln k_j, each step's sums
//
//   S0_t = sum_j n_tj w_j,  S1_t = sum_j n_tj (w_j l_j),
//   S2_t = sum_j n_tj (w_j (l_j l_j)),  S3_t = sum_j n_tj (w_j (l_j l_j l_j))
//
// are running sums: each block starts from the exact sums over its anchor
// counts and adds +-w_j (an exact term: the sign only) for each change, or,
// for a member's move from class j to j + 1, the difference of the two
// classes' terms where Sterbenz's lemma makes it exact (pass_terms.h); such
// a difference is no larger than either term.  A block has at most n_b <=
// 2 H + kMaxBlockChanges terms (H <= sqrt(2 E) + 1 anchors, whose products
// are split exactly, and the changes or fewer), n_b u < 2^-34.8, and its
// four sums are compensated sums of one of two kinds (accurate_sum.h):
//
// - Walking the terms at alpha >= 0 with every k_j >= 1, so that every
//   class term is nonnegative: Fast2Sum from a bias M, a power of two from
//   four to eight times the largest class term of the block
//   (event_passes.cpp), so M <= 8 A_max, A_max the largest sum_j n_sj |x_j|
//   the block reaches.  The sums over the block's states are nonnegative,
//   so each running sum stays at least M - |E| >= any |x| (E the errors
//   carried apart, below n_b u (M + A_max), with fewer than 2^34 members),
//   each error term is exact, and
//
//     |S~_t - S_t| <= u |S_t| + gamma_(n_b) n_b u (M + A_max) < u |S_t| + 2^-65 A_max.
// - Otherwise Sum2 (TwoSum per term), with
//
//     |S~_t - S_t| <= u |S_t| + gamma_(n_b)^2 sum_i |x_i|,
//
//   the x_i being the block's terms so far.  Each |x_i| is at most A_max,
//   so the drift is at most (n_b u)^3 A_max / u, below 2^-50 A_max (a
//   quarter of an ulp of A_max).
//
// Where every term has one sign (S0 and S2 always, S1 and S3 when every
// k_j >= 1), A = |S|, and each S_t is exact to within about 1 ulp.  The
// drift stops at each block's end: the next block starts again from exact
// counts.
//
// Reference logarithms.  Since sum_j Z_j = sum_t m_t, the score, the
// information and the log-likelihood are unchanged when every ln k_j is
// replaced by l_j = ln(k_j / k_ref).  With ln k_j themselves, S2 S0 - S1 S1
// cancels to about (spread of ln k / ln k)^2, all of it for classes 1e10
// and 1e10 + 1.  The passes take, with s = ln(k_max / k_min) the spread:
//
// - k_ref = 1 (l_j = ln k_j) where 0 <= ln k_min <= s, the case of most
//   data (in-degree classes at offset 1 included);
// - k_ref = k_min below 1 (tiny offsets), so that every l_j >= 0, the
//   condition for Fast2Sum above;
// - k_ref = k_min e^-s where ln k_min > s (large offsets): l_j runs from s
//   to 2 s, so the cancellation costs at most a factor 4, and l_j >= s
//   keeps far from zero the ratios of neighbouring classes' terms, which
//   decide whether a move is one exact difference (pass_terms.h).
//
// l_j is formed as ln(k_j / k_min) (log_ratio) plus the lift.  Data whose
// totals do not add up to the events get the difference's terms added
// back (ln k_ref times the excess), so a pass still gives the likelihood
// of the class values given.  Where the weights e^(alpha l_j) would take
// the products of two step sums out of the range of a double (a spread of
// ln k beyond 300 / |alpha|, as an offset of 1e-200 gives), each is formed
// as e^(alpha l_j - sigma) with sigma = alpha max_j l_j / 2, and ln S0 gets
// sigma back; a common factor changes no ratio S_m / S0.
//
// The per-step terms are summed per block in four lanes (steps q mod 4),
// the score's compensated, the lanes added in order at the block's end, and
// the blocks' sums are added in block order, so a pass gives the same bits
// at every team size.
#ifndef QUORVELNET_EVENT_PASSES_H
#define QUORVELNET_EVENT_PASSES_H

#include <functional>
#include <vector>

#include "accurate_sum.h"
#include "event_stats.h"
#include "large_pages.h"
#include "uninitialised.h"
#include "pass_terms.h"

namespace quorvelnet {

// The log-likelihood's pieces at one alpha:
//   score        sum_j Z_j l_j - sum_t m_t S1_t / S0_t,
//   information  sum_t ((S2_t S0_t - S1_t S1_t) m_t) / (S0_t S0_t),
//                each step's term m_t times the variance of ln k under the
//                step's selection probabilities,
//   slope        d information / d alpha = sum_t m_t kappa3_t, the third
//                cumulant kappa3 = E l^3 - 3 E l^2 E l + 2 (E l)^3 of the same
//                distribution (for the root finder's step, not a result),
//   loglik       alpha sum_j Z_j l_j - sum_t m_t ln S0_t (when asked for).
struct pass_values {
    double score = 0.0;
    double information = 0.0;
    double slope = 0.0;
    double loglik = 0.0;
};

// ln(k / k_ref) for 0 < k_ref <= k, to a few ulps of itself.
double log_ratio(double k, double k_ref);

// A run of whole blocks taken as event statistics of its own: its steps,
// from the class sizes at its first step (its first block's anchors), with
// class totals of its own.  Its pass_values are those of the data made of
// its steps alone: the log-likelihood of all steps is the sum of its parts'
// at any alpha.
struct pass_part {
    int first_block = 0, last_block = 0;  // blocks [first_block, last_block)
    // The classes (from 0) whose terms its walk reads: those held at any of
    // its steps, each with the class below it (a move's term reads both).
    // A pass weighs only these, so that a part's pass costs its own steps
    // and classes, not every class of the data.
    std::vector<std::int32_t> classes;
    compensated_sum fixed;  // sum_j Z_j l_j over its class totals
    double excess = 0.0;    // sum_j Z_j - sum_t m_t over the part
    double events = 0.0;    // sum_t m_t over the part
};

// Per-call buffers of a pass, sized once (K, blocks and the terms), reused
// by every pass of an estimate: nothing is allocated inside a pass.
class pass_workspace {
public:
    // term_limit: the largest |alpha| evaluate() is to walk the terms of
    // pass_terms.h at (at most kTermAlphaLimit; passes beyond it walk the
    // changes).  A negative limit builds no terms: step_totals() needs none.
    pass_workspace(const prepared_events &p, const double *class_values,
                   const double *class_totals, double term_limit = kTermAlphaLimit);
    static double bytes(const prepared_events &p, double term_limit = kTermAlphaLimit);

    // The blocks are walked in a few rounds of parallel work, poll() running
    // between rounds on the calling thread (it may throw to stop the pass);
    // a block's sums do not depend on its round or thread.
    pass_values evaluate(double alpha, bool with_loglik,
                         const std::function<void()> &poll = [] {});

    // The part of blocks [first_block, last_block) with class totals
    // total_count[i] of classes total_class[i] (from 0), i < n.
    pass_part part(int first_block, int last_block, const std::int32_t *total_class,
                   const double *total_count, std::int64_t n);
    // A pass over a part alone (its blocks, its classes' terms).
    pass_values evaluate(const pass_part &part, double alpha, bool with_loglik,
                         const std::function<void()> &poll = [] {});

    // S0_t for every step (out: T entries).
    void step_totals(double alpha, double *out);

private:
    // Whether the weights are formed unshifted (then every alpha l_j is in
    // the range of exp_in_range).
    bool weights_in_range(double alpha) const;
    // sigma of the header's note: 0 where the weights are in range.
    double weight_shift(double alpha) const;
    // The class terms at alpha of the classes listed (all where classes is
    // null), by a team of `threads`.
    void fill_terms(double alpha, const std::int32_t *classes, std::int64_t n, int threads);
    // A pass over blocks [first_block, last_block) after fill_terms(), the
    // fixed sum, excess and events being those of the steps walked.
    pass_values walk_blocks(double alpha, bool with_loglik, const std::function<void()> &poll,
                            int first_block, int last_block, const compensated_sum &fixed,
                            double excess, double events);

    const prepared_events &p_;
    // l_j = ln(k_j / k_ref) and ln k_ref: see the note on reference
    // logarithms above.
    // (Not zeroed when sized, as every call writes them in full first:
    // uninitialised.h.)
    uninitialised_vector<double> log_value_;
    double log_ref_ = 0.0;
    double excess_ = 0.0;  // sum_j Z_j - sum_t m_t
    double events_ = 0.0;  // sum_t m_t
    double max_abs_log_ = 0.0;
    double min_log_ = HUGE_VAL;
    // w_j, w_j l_j, w_j l_j^2, w_j l_j^3 side by side: a change reads one
    // class's four terms from one cache line, which matters when the
    // classes outgrow the caches (a million classes take 32 MB), on large
    // pages where the system has them (large_pages.h).
    struct class_terms {
        double v[4];  // w_j, w_j l_j, w_j l_j^2, w_j l_j^3
    };
    std::vector<class_terms, large_page_allocator<class_terms>> terms_;
    pass_terms moves_;
    uninitialised_vector<double> w_;
    std::vector<compensated_sum> block_score_, block_info_, block_slope_, block_loglik_;
    compensated_sum fixed_;  // sum_j Z_j l_j, its products exact
    // A bit per class, part() marking the classes a part reads (and
    // clearing them again once listed).
    std::vector<std::uint64_t> listed_;
};

// Whether passes may use the four-lane walk on processors with AVX2 (the
// default); returns the previous setting.  Both walks give the same bits;
// this lets the tests compare them.  Not for use while a pass runs.
bool allow_wide_walk(bool allowed);

// Whether passes may walk the terms of pass_terms.h (the default) rather
// than the changes; returns the previous setting.  For the tests.
bool allow_pass_terms(bool allowed);

// The size of class table (in bytes) from which passes prefetch the class
// terms ahead of the walk (24 MB by default); returns the previous setting.
// Prefetching changes no result; this lets the tests walk both ways.
double prefetch_table_bytes(double bytes);

// sum_t n_tj r_t for every class (out: K entries), from per-step weights r
// (T entries).  With R_s = sum_(t >= s) r_t this is sum_s sum_(changes of s)
// (+-1) R_s: one sequential pass over the changes, with R_s and the class
// sums compensated.
void class_exposure(const prepared_events &p, const double *r, double *out);
double class_exposure_bytes(std::int64_t classes, std::int64_t steps);

// The dense class-size matrix, column-major with T rows (out: T K entries).
int expand_threads(std::int64_t T, std::int64_t K);
// poll() runs on the calling thread every so many changes and columns (a
// few tenths of a second of work apart) and may throw.
void expand_sizes(const prepared_events &p, double *out,
                  const std::function<void()> &poll = [] {});

}  // namespace quorvelnet

#endif
