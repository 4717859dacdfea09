#include "event_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "class_bitmap.h"
#include "vector_exp.h"
#include "weighted_totals.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

namespace quorvelnet {

double log_ratio(double k, double k_ref)
{
    // Below 2 k_ref the difference k - k_ref is exact (Sterbenz's lemma), so
    // log1p gives ln(k / k_ref) to a few ulps of itself however close k is
    // to k_ref; from 2 k_ref on, ln(k / k_ref) >= ln 2 and the quotient's
    // rounding costs at most an ulp.
    return k < 2 * k_ref ? std::log1p((k - k_ref) / k_ref) : std::log(k / k_ref);
}

pass_workspace::pass_workspace(const prepared_events &p, const double *class_values,
                               const double *class_totals, double term_limit)
    : p_(p)
{
    const std::size_t K = static_cast<std::size_t>(p.view.classes);
    const std::size_t nb = static_cast<std::size_t>(p.plan.blocks());
    log_value_.resize(K);
    w_.resize(K);
    terms_.resize(K + 1);  // left unset but for entry 0, which stays zero: see evaluate()
    terms_[0] = class_terms{{0.0, 0.0, 0.0, 0.0}};
    block_score_.resize(nb);
    block_info_.resize(nb);
    block_slope_.resize(nb);
    block_loglik_.resize(nb);
    // The reference (event_passes.h): 1 where ln k_min lies in [0, spread],
    // else the largest k_ref <= k_min with ln(k_min / k_ref) <= spread.
    double k_min = HUGE_VAL, k_max = -HUGE_VAL;
    const std::int64_t classes = static_cast<std::int64_t>(K);
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(classes >> 15))) schedule(static) reduction(min : k_min) reduction(max : k_max))
    for (std::int64_t j = 0; j < classes; ++j) {
        k_min = std::min(k_min, class_values[j]);
        k_max = std::max(k_max, class_values[j]);
    }
    const double spread = K > 0 ? log_ratio(k_max, k_min) : 0.0;
    const double log_min = K > 0 ? std::log(k_min) : 0.0;
    const bool unit_ref = log_min >= 0 && log_min <= spread;
    const double lift = log_min < 0 ? 0.0 : spread;
    log_ref_ = unit_ref ? 0.0 : log_min - lift;
    // The logarithms are a call's largest sequential cost outside the
    // passes (tens of milliseconds at a million classes): each is a function
    // of its class value alone, so they are formed in parallel; the sums
    // over them below stay in class order.
    const std::int64_t Ki = static_cast<std::int64_t>(K);
    double *lv = log_value_.data();
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(static_cast<int>(Ki >> 15))) schedule(static))
    for (std::int64_t j = 0; j < Ki; ++j)
        lv[j] = unit_ref ? std::log(class_values[j]) : log_ratio(class_values[j], k_min) + lift;
    compensated_sum excess;  // sum_j Z_j - sum_t m_t, zero for consistent data
    for (std::size_t j = 0; j < K; ++j) {
        fixed_.add(two_product(class_totals[j], log_value_[j]));
        excess.add(class_totals[j]);
        max_abs_log_ = std::max(max_abs_log_, std::fabs(log_value_[j]));
        min_log_ = std::min(min_log_, log_value_[j]);
    }
    for (std::int64_t t = 0; t < p.view.steps; ++t) {
        events_ += p.view.step_events[t];
        excess.add(-p.view.step_events[t]);
    }
    excess_ = excess.value();
    if (term_limit >= 0) build_pass_terms(p, log_value_.data(), term_limit, moves_);
}

double pass_workspace::bytes(const prepared_events &p, double term_limit)
{
    return 48.0 * static_cast<double>(p.view.classes) + 32.0 + kLargePageSlack +
           64.0 * p.plan.blocks() +
           (term_limit >= 0 ? pass_terms_bytes(p) : 0.0);
}

namespace {

// A change's class (from 0) and sign (0 for +, 1 for -), without a branch:
// the signs of consecutive changes follow no pattern a branch predictor
// could learn, and a mispredicted sign costs more than the change's sums.
struct change_parts {
    std::int32_t j, neg;
};
inline change_parts split_change(std::int32_t c)
{
    const std::int32_t neg = static_cast<std::int32_t>(static_cast<std::uint32_t>(c) >> 31);
    return {(c ^ -neg) + neg - 1, neg};
}
constexpr double kChangeSign[2] = {1.0, -1.0};

// The running sums are copied out at the end of each step, and the step
// terms (a division each) are formed kStepBatch steps at a time in a loop of
// their own, which keeps the loop over the changes short.
constexpr int kStepBatch = 128;

// A step's contributions to the pass, from its sums d = S0, n1 = S1,
// n2 = S2, n3 = S3 and its events m, added to a block's sums:
//   score  m S1 / S0, summed by TwoSum with the errors apart (Sum2), as it
//          cancels against the fixed sum at the root;
//   info   m (S2 S0 - S1 S1) / S0^2 and slope m kappa3, which are
//          positive-dominated and need only plain sums over a block (in
//          four lanes, relative error below (n/4 + 3) u for n steps), the
//          blocks then being added compensated.
// V is a double or a vector of doubles (a step per lane); the operations
// are the same lane by lane.
template <class V>
QUORVELNET_ALWAYS_INLINE void add_step(const V &d, const V &n1, const V &n2, const V &n3,
                                       const V &m, V &score, V &score_err, V &info, V &slope)
{
    const V inv = 1 / d;
    const V e1 = n1 * inv;
    two_sum_into(score, score_err, m * e1);
    info += ((n2 * d - n1 * n1) * m) * (inv * inv);
    slope += m * ((n3 * inv - 3 * (n2 * inv) * e1) + 2 * (e1 * e1) * e1);
}

// The step contributions of a block, four steps at a time: lane q takes
// the block's steps q, q + 4, q + 8, ...  A step's four sums arrive as one
// row (S0, S1, S2, S3); four rows are transposed into one vector per sum.
// The lanes are added in lane order at the block's end (into()), so the
// result depends on the block's data only.
struct step_sums4 {
#if defined(__GNUC__)
    typedef double lanes __attribute__((vector_size(32)));
    lanes score = {0, 0, 0, 0}, score_err = {0, 0, 0, 0}, info = {0, 0, 0, 0},
          slope = {0, 0, 0, 0};

    // rows[0..3][0..3]: the sums of four steps; m their events.
    QUORVELNET_ALWAYS_INLINE void add(const double (*rows)[4], const double *m)
    {
        lanes r0, r1, r2, r3, mv;
        std::memcpy(&r0, rows[0], sizeof r0);
        std::memcpy(&r1, rows[1], sizeof r1);
        std::memcpy(&r2, rows[2], sizeof r2);
        std::memcpy(&r3, rows[3], sizeof r3);
        std::memcpy(&mv, m, sizeof mv);
        const lanes d = {r0[0], r1[0], r2[0], r3[0]}, n1 = {r0[1], r1[1], r2[1], r3[1]},
                    n2 = {r0[2], r1[2], r2[2], r3[2]}, n3 = {r0[3], r1[3], r2[3], r3[3]};
        add_step(d, n1, n2, n3, mv, score, score_err, info, slope);
    }
#else
    double score[4] = {0, 0, 0, 0}, score_err[4] = {0, 0, 0, 0}, info[4] = {0, 0, 0, 0},
           slope[4] = {0, 0, 0, 0};

    void add(const double (*rows)[4], const double *m)
    {
        for (int q = 0; q < 4; ++q)
            add_step(rows[q][0], rows[q][1], rows[q][2], rows[q][3], m[q], score[q],
                     score_err[q], info[q], slope[q]);
    }
#endif
    // The contributions of `steps` steps (rows of sums, events m), and with
    // the log-likelihood m ln S0 for each.  rows has room for three rows
    // beyond `steps`: the last four are padded with steps of sums
    // (1, 0, 0, 0) and no events, which add exact zeros.
    template <class Out>
    QUORVELNET_ALWAYS_INLINE void add_batch(double (*rows)[4], const double *m, int steps,
                                            Out &r, bool with_loglik)
    {
        const int whole = steps & ~3;
        for (int q = 0; q < whole; q += 4) add(rows + q, m + q);
        if (whole < steps) {
            double tail[4] = {0, 0, 0, 0};
            for (int q = whole; q < whole + 4; ++q) {
                if (q < steps) {
                    tail[q - whole] = m[q];
                } else {
                    rows[q][0] = 1;
                    rows[q][1] = rows[q][2] = rows[q][3] = 0;
                }
            }
            add(rows + whole, tail);
        }
        if (with_loglik)
            for (int q = 0; q < steps; ++q) r.loglik.add(m[q] * std::log(rows[q][0]));
    }
    // Adds the lanes, in lane order, to a block's sums.
    template <class Out>
    void into(Out &r) const
    {
        for (int q = 0; q < 4; ++q) r.score.add(score[q]);
        for (int q = 0; q < 4; ++q) r.score.add(score_err[q]);
        r.info = ((info[0] + info[1]) + info[2]) + info[3];
        r.slope = ((slope[0] + slope[1]) + slope[2]) + slope[3];
    }
};

// Where the class terms take more than kAheadTable bytes (more than the
// 32 MB of last-level cache that a core of current AMD processors shares,
// and most of what desktop processors have), many of a pass's moves read a
// class that is not in the caches: a node of high in-degree climbs the
// classes one by one, so a move into class j prefetches the line
// kAheadBytes (eight classes) on, which its later moves will read.  On this
// project's benchmark networks that saves 7 % of a pass at a 40 MB table
// and costs 4 % at a 13 MB one, where the table mostly stays in the cache.
constexpr double kAheadTable = 24.0 * 1024 * 1024;
double ahead_table = kAheadTable;
constexpr std::uintptr_t kAheadBytes = 256;

// One block's walk: its running sums from the anchors, then each step's
// changes (or terms) and the step's contributions to the pass.
struct block_sums {
    compensated_sum score, loglik;
    double info = 0, slope = 0;
};

// A step is walked by its changes, or by its terms (pass_terms.h) where the
// pass has them; both add exact terms only.  A term of class j adds
// kTermSign[kind] x_j - kTermKeep[kind] x_(j-1), kind its top two bits: +x_j,
// -x_j, or for a move into j the exact difference x_j - x_(j-1).  Every term
// reads both classes, so the walk has no branch on the kind: the class
// terms have a zero entry before class 0.
constexpr double kTermSign[4] = {1.0, 1.0, -1.0, -1.0};
constexpr double kTermKeep[4] = {0.0, 1.0, 0.0, 1.0};

// Walking the terms at alpha >= 0 with every k_j >= 1 (so that every class
// term is nonnegative and grows with k), the running sums add them by
// Fast2Sum: each sum starts from a bias of at least four times the largest
// class term the block touches (term_bias) and stays above three times it,
// since the sums over the block's states are nonnegative and the rounding
// errors carried apart are far smaller (event_passes.h).  Each |x| being at
// most the running sum, Fast2Sum's error term is exact.  Otherwise (alpha <
// 0, where the largest term may lie between the classes a block touches,
// or some k_j < 1) they add them by TwoSum, which needs no bound.
template <class Sum4, bool Fast, bool Ahead, class Terms>
__attribute__((always_inline)) inline block_sums walk_block(const prepared_events &p,
                                                            const pass_terms *pt, int b,
                                                            const Terms *x, const double *bias,
                                                            bool with_loglik)
{
    const event_view &ev = p.view;
    const std::int64_t *first = p.plan.first_step.data();
    block_sums r;
    Sum4 sums;  // S0, S1, S2, S3
    if (Fast) sums.start(bias);
    for (std::int64_t a = p.anchor_start[b]; a < p.anchor_start[b + 1]; ++a)
        add_exact_products(sums, p.anchor_count[a], x[p.anchor_class[a]].v);

    // Three rows beyond the batch for the padding of its last four steps.
    alignas(32) double step_sums[kStepBatch + 3][4];
    step_sums4 steps4;
    std::int64_t batch_first = first[b];
    int held = 0;
    std::int64_t next_term = pt ? pt->block_start[b] : 0;
    for (std::int64_t t = first[b]; t < first[b + 1]; ++t) {
        if (pt) {
            const std::int64_t end = next_term + pt->step_terms[t];
            for (std::int64_t i = next_term; i < end; ++i) {
                const std::uint32_t e = pt->term[i];
                const std::uint32_t kind = e >> 30;
                const std::int64_t j = e & kTermClass;
                if (Ahead)
                    __builtin_prefetch(reinterpret_cast<const void *>(
                        reinterpret_cast<std::uintptr_t>(x + j) + kAheadBytes));
                sums.template add_difference<Fast>(x[j].v, x[j - 1].v, kTermSign[kind],
                                                   kTermKeep[kind]);
            }
            next_term = end;
        } else {
            const std::int64_t end = ev.change_start[t + 1];
            for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
                const change_parts c = split_change(ev.changes[i]);
                sums.add(x[c.j].v, kChangeSign[c.neg]);
            }
        }
        sums.values(step_sums[held]);
        if (++held == kStepBatch) {
            steps4.add_batch(step_sums, ev.step_events + batch_first, held, r, with_loglik);
            batch_first = t + 1;
            held = 0;
        }
    }
    steps4.add_batch(step_sums, ev.step_events + batch_first, held, r, with_loglik);
    steps4.into(r);
    return r;
}

// How a pass walks a block: TwoSum, or Fast2Sum from a bias (see
// walk_block), prefetching ahead where the class terms outgrow the caches.
enum class walk_mode { two_sum, fast, fast_ahead };

template <class Sum4, class Terms>
__attribute__((always_inline)) inline block_sums walk_in_mode(const prepared_events &p,
                                                              const pass_terms *pt, int b,
                                                              const Terms *x,
                                                              const double *bias,
                                                              walk_mode mode, bool ll)
{
    switch (mode) {
    case walk_mode::fast_ahead:
        return walk_block<Sum4, true, true>(p, pt, b, x, bias, ll);
    case walk_mode::fast:
        return walk_block<Sum4, true, false>(p, pt, b, x, bias, ll);
    default:
        return walk_block<Sum4, false, false>(p, pt, b, x, bias, ll);
    }
}

// The walk compiled twice: for any x86-64 (two-lane sums, SSE2) and for
// processors with AVX2 (four-lane sums), chosen at run time.  Both add the
// same terms with the same operations lane by lane (no fused multiply-add:
// AVX2 alone does not enable it, and contraction is off), so they give the
// same bits; the wide one halves the floating-point additions a change
// costs, which bound a pass.
template <class Terms>
block_sums walk_narrow(const prepared_events &p, const pass_terms *pt, int b, const Terms *x,
                       const double *bias, walk_mode mode, bool with_loglik)
{
    return walk_in_mode<compensated_sum4>(p, pt, b, x, bias, mode, with_loglik);
}

#ifdef QUORVELNET_HAVE_WIDE_SUM
template <class Terms>
__attribute__((target("avx2"))) block_sums walk_wide(const prepared_events &p,
                                                     const pass_terms *pt, int b,
                                                     const Terms *x, const double *bias,
                                                     walk_mode mode, bool with_loglik)
{
    return walk_in_mode<compensated_sum4_wide>(p, pt, b, x, bias, mode, with_loglik);
}

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

bool wide_allowed = true;
bool terms_allowed = true;

}  // namespace

bool allow_wide_walk(bool allowed)
{
    const bool before = wide_allowed;
    wide_allowed = allowed;
    return before;
}

double prefetch_table_bytes(double bytes)
{
    const double before = ahead_table;
    ahead_table = bytes;
    return before;
}

bool allow_pass_terms(bool allowed)
{
    const bool before = terms_allowed;
    terms_allowed = allowed;
    return before;
}

namespace {

bool use_wide()
{
#ifdef QUORVELNET_HAVE_WIDE_SUM
    return wide_allowed && has_avx2();
#else
    return false;
#endif
}

#if defined(__GNUC__)
typedef double exp_lanes2 __attribute__((vector_size(16)));
typedef std::uint64_t exp_bits2 __attribute__((vector_size(16)));
#else
typedef double exp_lanes2;
typedef std::uint64_t exp_bits2;
#endif

void exp_narrow(double alpha, const double *l, double *out, std::int64_t n)
{
    exp_scaled_in_range<exp_lanes2, exp_bits2>(alpha, l, out, n);
}

#ifdef QUORVELNET_HAVE_WIDE_SUM
typedef std::uint64_t exp_bits4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void exp_wide(double alpha, const double *l, double *out,
                                              std::int64_t n)
{
    exp_scaled_in_range<lanes4, exp_bits4>(alpha, l, out, n);
}
#endif

// Classes per unit of the weights' loop: the weights of a unit are formed
// into a buffer on the stack, then spread into the class terms.
constexpr std::int64_t kWeightUnit = 256;

// Changes per round of a pass's blocks (see evaluate()).
constexpr std::int64_t kRoundChanges = std::int64_t(1) << 26;

// w[i] = exp(alpha l[i]) for i < n (n <= kWeightUnit), by exp_in_range
// (relative error below 2.5u, vector_exp.h) when every alpha l[i] is in its
// range, else exp(alpha l[i] - sigma) one value at a time by exp_one.  Either
// way the bits do not depend on the instruction set or the thread.  The
// rounding of alpha l[i] itself costs at most |alpha l[i]| u relative (below
// 1e-14 for k < 1e9 and |alpha| <= 2): an error of the weights' own, not of
// the sums.
void class_weights(double alpha, const double *l, double *w, std::int64_t n, bool in_range,
                   double sigma)
{
    if (!in_range) {
        for (std::int64_t i = 0; i < n; ++i) w[i] = exp_one(alpha * l[i] - sigma);
        return;
    }
#ifdef QUORVELNET_HAVE_WIDE_SUM
    if (use_wide()) return exp_wide(alpha, l, w, n);
#endif
    exp_narrow(alpha, l, w, n);
}

// The class terms are written once a pass and then read at random by the
// walk; from about a million classes (1e7 edges) the table outgrows the
// caches.  Streaming stores write it without first reading each line into
// the caches, a third of the memory traffic of the weights' loop.  They need
// 16-byte alignment (which the terms have when the table does, each being 32
// bytes) and SSE2; elsewhere the stores are ordinary ones.
#if defined(__SSE2__) && defined(__GNUC__)
bool can_stream(const void *table)
{
    return reinterpret_cast<std::uintptr_t>(table) % 16 == 0;
}
inline void store_terms(double *out, double a, double b, double c, double d, bool stream)
{
    if (stream) {
        _mm_stream_pd(out, _mm_set_pd(b, a));
        _mm_stream_pd(out + 2, _mm_set_pd(d, c));
    } else {
        out[0] = a, out[1] = b, out[2] = c, out[3] = d;
    }
}
// Streaming stores are not ordered with other stores: each thread fences
// its own before the walk, on another thread, reads them.
inline void end_streaming(bool stream)
{
    if (stream) _mm_sfence();
}
#else
bool can_stream(const void *) { return false; }
inline void store_terms(double *out, double a, double b, double c, double d, bool)
{
    out[0] = a, out[1] = b, out[2] = c, out[3] = d;
}
inline void end_streaming(bool) {}
#endif

// A bias for each of the four running sums of a block whose classes have
// 0 <= ln k_j <= l_max, at alpha >= 0: a power of two at least four times
// the largest class term, k^alpha (ln k)^m at l = ln k = l_max (the terms
// grow with l).  A lane whose terms are all zero gets a zero bias.
void term_bias(double alpha, double l_max, double *bias)
{
    const double w = l_max >= 0 ? std::exp(alpha * l_max) : 0.0;
    for (int m = 0; m < 4; ++m) {
        double h = w;
        for (int q = 0; q < m; ++q) h *= l_max;
        // 2^(floor(log2 h) + 3) > 4 h; the factor also covers the roundings
        // of h and of the class terms (a few units in the last place).  An
        // infinite h (class terms that overflow) gives an infinite bias,
        // and the pass's sums are then not finite, as they would be anyway.
        bias[m] = !(h > 0) ? 0.0 : std::isfinite(h) ? std::ldexp(1.0, std::ilogb(h) + 3) : h;
    }
}

}  // namespace

bool pass_workspace::weights_in_range(double alpha) const
{
    // Unshifted weights up to e^300 keep the information's products of two
    // step sums (S2 S0, up to e^600 l^2 times the members squared) inside a
    // double's range; fl(alpha l) is then well inside [kExpLow, kExpHigh].
    return std::fabs(alpha) * max_abs_log_ <= 300.0;
}

double pass_workspace::weight_shift(double alpha) const
{
    return weights_in_range(alpha) ? 0.0 : alpha * max_abs_log_ / 2;
}


void pass_workspace::fill_terms(double alpha, const std::int32_t *classes, std::int64_t n,
                                int threads)
{
    const std::int64_t count = classes == nullptr ? p_.view.classes : n;
    class_terms *x = terms_.data() + 1;  // x[-1] is the zero entry
    const double *lv = log_value_.data();
    // k_j^alpha for every class listed (class_weights), and the class terms
    // from it: a heavy tail of in-degrees makes classes number a tenth of
    // the changes, so this is a pass's largest cost outside the walk.  A
    // list's terms are scattered, and go by ordinary stores (a streaming
    // store of half a cache line would flush it half written).
    const bool in_range = weights_in_range(alpha);
    const double sigma = weight_shift(alpha);
    const bool stream = classes == nullptr && can_stream(x);
    QUORVELNET_OMP(omp parallel for num_threads(threads) schedule(dynamic, 16))
    for (std::int64_t first = 0; first < count; first += kWeightUnit) {
        const std::int64_t m = std::min(kWeightUnit, count - first);
        double w[kWeightUnit];
        if (classes == nullptr) {
            class_weights(alpha, lv + first, w, m, in_range, sigma);
            for (std::int64_t i = 0; i < m; ++i) {
                const double l = lv[first + i];
                store_terms(x[first + i].v, w[i], w[i] * l, w[i] * (l * l), w[i] * ((l * l) * l),
                            stream);
            }
            end_streaming(stream);
        } else {
            double l[kWeightUnit];
            for (std::int64_t i = 0; i < m; ++i) l[i] = lv[classes[first + i]];
            class_weights(alpha, l, w, m, in_range, sigma);
            for (std::int64_t i = 0; i < m; ++i)
                store_terms(x[classes[first + i]].v, w[i], w[i] * l[i], w[i] * (l[i] * l[i]),
                            w[i] * ((l[i] * l[i]) * l[i]), false);
        }
    }
}

pass_values pass_workspace::evaluate(double alpha, bool with_loglik,
                                     const std::function<void()> &poll)
{
    fill_terms(alpha, nullptr, -1, pass_threads(p_.plan.blocks()));
    return walk_blocks(alpha, with_loglik, poll, 0, p_.plan.blocks(), fixed_, excess_, events_);
}

pass_part pass_workspace::part(int first_block, int last_block, const std::int32_t *total_class,
                               const double *total_count, std::int64_t n)
{
    pass_part out;
    out.first_block = first_block;
    out.last_block = last_block;
    const std::int64_t K = p_.view.classes;
    if (listed_.empty()) listed_.assign(static_cast<std::size_t>((K + 63) / 64), 0);
    std::uint64_t *listed = listed_.data();
    // Class j and the one below it.
    const auto mark = [listed](std::int64_t j) {
        mark_class(listed, j);
        if (j > 0) mark_class(listed, j - 1);
    };
    // The classes held at its first step are its first block's anchors;
    // every other class it holds enters by one of its changes.
    std::int64_t lo = K, hi = -1;
    for (std::int64_t a = p_.anchor_start[first_block]; a < p_.anchor_start[first_block + 1]; ++a) {
        mark(p_.anchor_class[a]);
        lo = std::min<std::int64_t>(lo, p_.anchor_class[a] - 1);
        hi = std::max<std::int64_t>(hi, p_.anchor_class[a]);
    }
    const std::int64_t *first_step = p_.plan.first_step.data();
    QUORVELNET_OMP(omp parallel for num_threads(pass_threads(last_block - first_block)) schedule(dynamic, 1) reduction(min : lo) reduction(max : hi))
    for (int b = first_block; b < last_block; ++b)
        for (std::int64_t i = p_.view.change_start[first_step[b]];
             i < p_.view.change_start[first_step[b + 1]]; ++i) {
            const std::int32_t c = p_.view.changes[i];
            const std::int64_t j = (c > 0 ? c : -c) - 1;
            mark(j);
            lo = std::min(lo, j - 1);
            hi = std::max(hi, j);
        }
    take_marked(
        listed, std::max<std::int64_t>(lo, 0), hi, pass_threads(1 << 30),
        [&out](std::int64_t n) { out.classes.resize(static_cast<std::size_t>(n)); },
        [&out](std::int64_t j, std::int64_t at) {
            out.classes[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(j);
        });
    compensated_sum excess;
    for (std::int64_t i = 0; i < n; ++i) {
        out.fixed.add(two_product(total_count[i], log_value_[total_class[i]]));
        excess.add(total_count[i]);
    }
    for (std::int64_t t = first_step[first_block]; t < first_step[last_block]; ++t) {
        out.events += p_.view.step_events[t];
        excess.add(-p_.view.step_events[t]);
    }
    out.excess = excess.value();
    return out;
}

pass_values pass_workspace::evaluate(const pass_part &part, double alpha, bool with_loglik,
                                     const std::function<void()> &poll)
{
    // (A part's team is sized by its blocks, as its walk's is: a team
    // larger than the work costs more to start than it saves.)
    fill_terms(alpha, part.classes.data(), static_cast<std::int64_t>(part.classes.size()),
               pass_threads(part.last_block - part.first_block));
    return walk_blocks(alpha, with_loglik, poll, part.first_block, part.last_block, part.fixed,
                       part.excess, part.events);
}

pass_values pass_workspace::walk_blocks(double alpha, bool with_loglik,
                                        const std::function<void()> &poll, int first_block,
                                        int last_block, const compensated_sum &fixed,
                                        double excess, double events)
{
    const std::int64_t K = p_.view.classes;
    class_terms *x = terms_.data() + 1;
    compensated_sum *bs = block_score_.data(), *bi = block_info_.data(),
                    *bd = block_slope_.data(), *bl = block_loglik_.data();

    auto walk = [](const prepared_events &p, const pass_terms *pt, int b, const class_terms *t,
                   const double *bias, walk_mode mode, bool ll) {
#ifdef QUORVELNET_HAVE_WIDE_SUM
        if (use_wide()) return walk_wide(p, pt, b, t, bias, mode, ll);
#endif
        return walk_narrow(p, pt, b, t, bias, mode, ll);
    };
    // The terms apply up to the limit they were built for; beyond it a
    // move's difference may not be exact, and the pass walks the changes.
    const pass_terms *pt =
        (terms_allowed && std::fabs(alpha) <= moves_.alpha_limit) ? &moves_ : nullptr;
    const bool in_range = weights_in_range(alpha);
    const double sigma = weight_shift(alpha);
    // The blocks are walked in rounds of about kRoundChanges changes (about
    // 0.1 s of work for one thread), poll() running between rounds: an
    // interrupt waits for one round.  Within a round the blocks go to whichever thread is
    // free, which keeps a thread that the system runs slowly from holding
    // up the rest; a block's sums depend on its data only (every thread
    // computes in the same floating-point mode, IEEE round-to-nearest
    // without flush-to-zero, as the threads of an R process do unless other
    // native code changes a worker's mode).
    // Fast2Sum needs the terms, every l_j >= 0, alpha >= 0 and unshifted
    // weights, which term_bias() bounds (walk_block).
    const double table_bytes = static_cast<double>(sizeof(class_terms)) * static_cast<double>(K);
    const walk_mode mode = !(pt && min_log_ >= 0 && alpha >= 0 && in_range)
                               ? walk_mode::two_sum
                           : table_bytes > ahead_table             ? walk_mode::fast_ahead
                                                                   : walk_mode::fast;
    const std::int64_t *first = p_.plan.first_step.data();
    const std::int64_t *start = p_.view.change_start;
    for (int round_first = first_block; round_first < last_block;) {
        int round_last = round_first + 1;
        while (round_last < last_block &&
               start[first[round_last + 1]] - start[first[round_first]] <= kRoundChanges)
            ++round_last;
        QUORVELNET_OMP(omp parallel for num_threads(pass_threads(round_last - round_first)) schedule(dynamic, 1))
        for (int b = round_first; b < round_last; ++b) {
            double bias[4];
            if (mode != walk_mode::two_sum) term_bias(alpha, pt->block_log_max[b], bias);
            const block_sums r = walk(p_, pt, b, x, bias, mode, with_loglik);
            bs[b] = r.score;
            bi[b] = compensated_sum{r.info, 0.0};
            bd[b] = compensated_sum{r.slope, 0.0};
            bl[b] = r.loglik;
        }
        if (round_last < last_block) poll();
        round_first = round_last;
    }

    compensated_sum score = fixed, info, slope, loglik;
    if (excess != 0) score.add(two_product(log_ref_, excess));
    for (int b = first_block; b < last_block; ++b) {
        score.add(-block_score_[b].s);
        score.add(-block_score_[b].c);
        info.add(block_info_[b]);
        slope.add(block_slope_[b]);
        loglik.add(block_loglik_[b]);
    }
    pass_values out;
    out.score = score.value();
    out.information = info.value();
    out.slope = slope.value();
    if (with_loglik) {
        compensated_sum l;
        l.add(two_product(alpha, fixed.s));
        l.add(alpha * fixed.c);
        l.add(-loglik.s);
        l.add(-loglik.c);
        if (sigma != 0) l.add(two_product(-sigma, events));
        if (excess != 0) l.add(alpha * (log_ref_ * excess));
        out.loglik = l.value();
    }
    return out;
}

void pass_workspace::step_totals(double alpha, double *out)
{
    const std::int64_t K = p_.view.classes;
    double *w = w_.data();
    const double *lv = log_value_.data();
    const bool in_range = weights_in_range(alpha);
    const double sigma = weight_shift(alpha);
    // The weights of evaluate(), in the same units, and the totals in those
    // of k_j^alpha: at k_ref = 1 and in range the factor is exactly 1.
    QUORVELNET_OMP(omp parallel for schedule(static) num_threads(pass_threads(p_.plan.blocks())))
    for (std::int64_t first_class = 0; first_class < K; first_class += kWeightUnit)
        class_weights(alpha, lv + first_class, w + first_class,
                      std::min(kWeightUnit, K - first_class), in_range, sigma);
    const double scale = std::exp(sigma + alpha * log_ref_);
    weighted_totals(p_, w, [out, scale](int, std::int64_t t, double D) {
        out[t] = scale == 1 ? D : D * scale;
    });
}

double class_exposure_bytes(std::int64_t classes, std::int64_t steps)
{
    return 16.0 * static_cast<double>(classes) + 16.0 * static_cast<double>(steps);
}

void class_exposure(const prepared_events &p, const double *r, double *out)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const std::int64_t T = ev.steps;
    // R_s = sum_(t >= s) r_t, kept unrounded as its compensated pair, so that
    // the differences R_s1 - R_s2 that a member's stay in a class adds up
    // to are exact to second order.
    std::vector<compensated_sum> suffix(static_cast<std::size_t>(T));
    compensated_sum run;
    for (std::int64_t t = T - 1; t >= 0; --t) {
        run.add(r[t]);
        suffix[t] = run;
    }
    std::vector<compensated_sum> total(static_cast<std::size_t>(K));
    for (std::int64_t t = 0; t < T; ++t) {
        const compensated_sum &R = suffix[t];
        const std::int64_t end = ev.change_start[t + 1];
        for (std::int64_t i = ev.change_start[t]; i < end; ++i) {
            const std::int32_t c = ev.changes[i];
            compensated_sum &target = total[(c > 0 ? c : -c) - 1];
            if (c > 0) {
                target.add(R.s);
                target.add(R.c);
            } else {
                target.add(-R.s);
                target.add(-R.c);
            }
        }
    }
    for (std::int64_t j = 0; j < K; ++j) out[j] = total[j].value();
}

// Threads for the running sums of the dense expansion: one per 2^16
// elements, at most one per column.
int expand_threads(std::int64_t T, std::int64_t K)
{
    return pass_threads(static_cast<int>(std::min<std::int64_t>(K, 1 + T * K / 65536)));
}

void expand_sizes(const prepared_events &p, double *out, const std::function<void()> &poll)
{
    const event_view &ev = p.view;
    const std::int64_t K = ev.classes;
    const std::int64_t T = ev.steps;
    // The changes as a matrix of their own, then a running sum down each
    // column, the columns shared out among the threads.  Counts are whole
    // numbers below 2^53, so every double is exact.
    constexpr std::int64_t kPollElements = std::int64_t(1) << 24;
    for (std::int64_t first = 0; first < T * K; first += kPollElements) {
        std::fill(out + first, out + std::min(T * K, first + kPollElements), 0.0);
        poll();
    }
    std::int64_t since_poll = 0;
    for (std::int64_t t = 0; t < T; ++t) {
        for (std::int64_t i = ev.change_start[t]; i < ev.change_start[t + 1]; ++i) {
            const std::int32_t c = ev.changes[i];
            out[t + T * ((c > 0 ? c : -c) - 1)] += (c > 0 ? 1.0 : -1.0);
        }
        since_poll += ev.change_start[t + 1] - ev.change_start[t] + 1;
        if (since_poll >= kPollElements / 4) {
            since_poll = 0;
            poll();
        }
    }
    // The columns in rounds of about kPollElements elements per thread.
    const int team = expand_threads(T, K);
    const std::int64_t columns = std::max<std::int64_t>(1, kPollElements / std::max<std::int64_t>(T, 1)) * team;
    for (std::int64_t first = 0; first < K; first += columns) {
        const std::int64_t last = std::min(K, first + columns);
        QUORVELNET_OMP(omp parallel for schedule(static) num_threads(team))
        for (std::int64_t j = first; j < last; ++j) {
            double *col = out + T * j;
            for (std::int64_t t = 1; t < T; ++t) col[t] += col[t - 1];
        }
        poll();
    }
}

}  // namespace quorvelnet
