// The R edge of the engine: converts R vectors to the kernels' views, sizes
// each call's memory before allocating it, calls the kernels and builds
// plain R lists.  Nothing here runs inside a parallel region; R's API is
// used only before and after the kernels, and the kernels' poll() callbacks
// (which check for a user interrupt) run on the calling thread between
// chunks of work.
#include <Rcpp.h>
#include <R_ext/Random.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "attachment_mm.h"
#include "cooccupancy.h"
#include "bit_mix.h"
#include "event_passes.h"
#include "event_stats.h"
#include "fitness_pass.h"
#include "fitness_point.h"
#include "glue_common.h"
#include "ingest.h"
#include "memory.h"
#include "newton.h"
#include "omp_directive.h"
#include "offset_fit.h"
#include "prepared_cache.h"
#include "record_hash.h"
#include "redraw.h"
#include "result_vectors.h"
#include "row_quantiles.h"
#include "simulate.h"
#include "thread_team.h"
#include "uninitialised.h"
#include "value_checks.h"
#include "window_fit.h"
#include "window_parts.h"
#include "weighted_totals.h"

using namespace quorvelnet;
using namespace quorvelnet_glue;

const std::function<void()> quorvelnet_glue::poll_interrupt = [] {
    Rcpp::unwindProtect([] {
        R_CheckUserInterrupt();
        return R_NilValue;
    });
};

void quorvelnet_glue::fail(const std::string &message)
{
    throw std::invalid_argument(message);
}

SEXP quorvelnet_glue::list_element(SEXP list, const char *name)
{
    const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (names == R_NilValue) return R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

Rcpp::List quorvelnet_glue::edge_frame(Rcpp::IntegerVector from, Rcpp::IntegerVector to,
                                       Rcpp::IntegerVector time, double offset, bool undirected)
{
    const R_xlen_t E = from.size();
    to.attr("offset") = offset;
    if (undirected) to.attr("directed") = false;
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("from") = from, Rcpp::Named("to") = to,
                                        Rcpp::Named("time") = time);
    if (E <= 2147483647)
        out.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(E));
    else
        out.attr("row.names") = Rcpp::NumericVector::create(NA_REAL, -static_cast<double>(E));
    out.attr("class") = "data.frame";
    return out;
}

std::function<void(std::size_t, std::size_t, double *)>
quorvelnet_glue::attachment_weights(SEXP weights, double nodes)
{
    if (!Rf_isFunction(weights)) fail("weights must be a function");
    // The weights a sum over all nodes can hold: below 2^1000 / nodes.
    const double largest = std::ldexp(1.0, 1000) / nodes;
    Rcpp::Function f(weights);
    return [f, largest](std::size_t first, std::size_t count, double *out) {
        Rcpp::NumericVector degrees(static_cast<R_xlen_t>(count));
        for (std::size_t i = 0; i < count; ++i) degrees[static_cast<R_xlen_t>(i)] =
            static_cast<double>(first + i);
        SEXP got = f(degrees);
        if (TYPEOF(got) != REALSXP && TYPEOF(got) != INTSXP)
            fail("attachment must return numbers");
        Rcpp::NumericVector w(got);
        if (static_cast<std::size_t>(w.size()) != count)
            fail("attachment must return one value per in-degree (" + std::to_string(count) +
                 " in-degrees from " + std::to_string(first) + ", " +
                 std::to_string(w.size()) + " values)");
        for (std::size_t i = 0; i < count; ++i) {
            const double v = w[static_cast<R_xlen_t>(i)];
            char value[32];
            std::snprintf(value, sizeof value, "%g", v);
            if (!(v > 0) || !std::isfinite(v))
                fail("attachment must return positive finite values (in-degree " +
                     std::to_string(first + i) + " has " + (v != v ? "NA" : value) + ")");
            if (!(v < largest)) {
                char limit[32];
                std::snprintf(limit, sizeof limit, "%g", largest);
                fail("attachment must return values below " + std::string(limit) +
                     ", so that their sum over the nodes stays finite (in-degree " +
                     std::to_string(first + i) + " has " + value + ")");
            }
            out[i] = v;
        }
    };
}

namespace {

// The poll of a routine that reports how much of its work is done: an
// interrupt check, then progress(share) when the caller gave an R function
// (a progress bar's update; NULL for none), called on the calling thread
// as poll_interrupt is, so that its errors and jumps unwind the kernels.
std::function<void(double)> poll_with_progress(SEXP progress)
{
    if (progress == R_NilValue) return [](double) { poll_interrupt(); };
    if (!Rf_isFunction(progress)) throw std::invalid_argument("progress must be a function or NULL");
    return [progress](double share) {
        poll_interrupt();
        const Rcpp::Function update(progress);
        update(share);
    };
}

// out[i] = convert(i) for i < n, by the team (convert must only read
// kernel memory), polling between runs of 2^20 elements a thread: the first
// touch of a fresh R vector's pages can cost more than the copy (on some
// virtual machines a second per GB), so a large result is written by all
// threads, in pieces an interrupt can fall between.
template <class Out, class F>
void fill_polled(Out *out, R_xlen_t n, F &&convert)
{
    const int team = edge_team(n);
    const R_xlen_t run = (R_xlen_t(1) << 20) * team;
    for (R_xlen_t first = 0; first < n; first += run) {
        const R_xlen_t last = std::min(n, first + run);
        QUORVELNET_OMP(omp parallel for num_threads(team) schedule(static))
        for (R_xlen_t i = first; i < last; ++i) out[i] = convert(i);
        poll_interrupt();
    }
}

// How many of the n values are not finite and at least 0 (NaN included).
// Branch-free over a raw pointer: a fit checks its million-long inputs at
// every pass, and REAL() per element or an early exit would cost as much as
// a phase of the pass.
R_xlen_t count_not_finite_non_negative(const double *x, R_xlen_t n)
{
    R_xlen_t bad = 0;
    for (R_xlen_t i = 0; i < n; ++i) bad += !(x[i] >= 0.0 && x[i] <= DBL_MAX);
    return bad;
}

// The checksum of event statistics: that of the changes and their offsets
// (`changes`, which also keys the kept preparations) with the step events
// and class totals, every field a pass reads but the class values, which
// the callers check against the degrees and offset.
std::uint64_t statistics_checksum(std::uint64_t changes, const Rcpp::NumericVector &step_events,
                                  const Rcpp::NumericVector &class_totals)
{
    return changes + vector_hash(step_events.begin(), step_events.size(), 1) +
           vector_hash(class_totals.begin(), class_totals.size(), 2);
}

std::string checksum_string(std::uint64_t sum)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
    return buf;
}

// OMP_NUM_THREADS as the runtime reads it: a whole number of at least 1,
// or the first of a list of them ("8,2"), spaces around it allowed; 0
// where it is anything else.
int parse_thread_count(const char *s)
{
    while (*s == ' ' || *s == '\t') ++s;
    if (*s < '0' || *s > '9') return 0;
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' && *end != ',') return 0;
    return v >= 1 && v <= 1000000 ? static_cast<int>(v) : 0;
}

// The team the user asks for: getOption("quorvel.threads") where it is
// set, else OMP_NUM_THREADS where it is set, else 0 (the default team).
// An option that is not one whole number of at least 1 is an error (the
// call cannot know what was meant); an unusable OMP_NUM_THREADS, which the
// runtime itself passes over, is said once per session and passed over.
int requested_threads()
{
    const SEXP x = Rf_GetOption1(Rf_install("quorvel.threads"));
    if (x != R_NilValue) {
        const bool number = (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) && Rf_xlength(x) == 1;
        const double v = number ? Rf_asReal(x) : NA_REAL;
        if (!(v >= 1 && v <= 1e6 && v == std::floor(v))) {
            // deparse() of one value, its lines joined as deparse1() (R >= 4.0) would.
            const Rcpp::CharacterVector lines = Rcpp::Function("deparse")(x);
            std::string shown;
            for (R_xlen_t i = 0; i < lines.size(); ++i)
                shown += (i > 0 ? " " : "") + Rcpp::as<std::string>(lines[i]);
            throw setting_error("options(quorvel.threads) must be a whole number of at least 1, "
                                "or NULL for the default team, not " + shown);
        }
        return static_cast<int>(v);
    }
    const char *env = std::getenv("OMP_NUM_THREADS");
    if (!env || !*env) return 0;
    const int n = parse_thread_count(env);
    static bool told = false;
    if (n == 0 && !told) {
        told = true;
        Rcpp::Function message("message");
        message(std::string("quorvel: OMP_NUM_THREADS=\"") + env +
                "\" is not a whole number of at least 1; running the default team");
    }
    return n;
}

// Says once per session, with an R message, that a call ran with fewer
// threads than asked for, and why.
void note_team(const team_plan &plan)
{
    static bool told = false;
    if (told || plan.limit.empty()) return;
    told = true;
    const int team = current_team();
    Rcpp::Function message("message");
    message("quorvel: running " + std::to_string(team) + (team == 1 ? " thread" : " threads") +
            " instead of " + std::to_string(plan.wanted) + ": " + plan.limit);
}

// Large results (result_vectors.h) are allocated through R's unwind
// protection, so that an allocation R refuses becomes an exception that
// unwinds the kernels' vectors before R reports it (a plain allocation
// would jump over them).
template <int RTYPE>
Rcpp::Vector<RTYPE> r_vector(R_xlen_t n)
{
    return Rcpp::Vector<RTYPE>(Rcpp::unwindProtect([n] { return result_vector(RTYPE, n); }));
}

void reserve_r_results(double bytes)
{
    Rcpp::unwindProtect([bytes] {
        reserve_results(bytes);
        return R_NilValue;
    });
}

// The offsets of each step's changes (T + 1 whole numbers from 0, the last
// the number of changes n), as 64-bit integers, converted by the team (the
// vector is not zeroed first: the team writes it in full).
using step_offsets = uninitialised_vector<std::int64_t>;
step_offsets change_offsets(const double *change_start, R_xlen_t T, R_xlen_t n)
{
    step_offsets start(static_cast<std::size_t>(T) + 1);
    std::int64_t *o = start.data();
    const double most = static_cast<double>(n);
    int sound = 1;
    QUORVELNET_OMP(omp parallel for num_threads(edge_team(T + 1)) schedule(static) reduction(&& : sound))
    for (R_xlen_t t = 0; t <= T; ++t) {
        const double s = change_start[t];
        const bool ok = s >= 0 && s <= most && s == std::floor(s);
        sound = sound && ok;
        o[t] = ok ? static_cast<std::int64_t>(s) : 0;
    }
    if (!sound) fail("change_start must hold whole numbers from 0 to the number of changes");
    if (start[T] != n) fail("change_start must end at the number of changes");
    return start;
}

// The event statistics of a list with elements "changes", "change_start",
// "step_events", "class_values" and "class_totals", checked and prepared
// for passes (or, with prepare = false, checked but for the class numbers
// and counts of the changes, which the preparation reads: a caller that
// reads the changes itself checks those).  A preparation is made once per
// set of changes and offsets and kept (prepared_cache.h); the values,
// totals and checksum are checked at every call.
struct events_from_r {
    Rcpp::IntegerVector changes;
    Rcpp::NumericVector change_start, step_events, class_values, class_totals;
    event_view view;

    const prepared_events &prepared() const { return *prepared_; }

    // Prepares the statistics with a block starting at each of `cuts`, for
    // this call alone.
    void prepare(const std::vector<std::int64_t> &cuts)
    {
        require_memory(prepare_bytes(view, cuts), "preparing the event statistics");
        const std::string problem = prepare_events(view, own_, poll_interrupt, cuts);
        if (!problem.empty()) fail(problem);
        prepared_ = &own_;
    }

    explicit events_from_r(SEXP list, bool prepare = true)
    {
        if (TYPEOF(list) != VECSXP) fail("the event statistics must be a list");
        auto element = [&](const char *name, int type) -> SEXP {
            const SEXP x = list_element(list, name);
            if (x == R_NilValue) fail(std::string("the event statistics have no ") + name);
            if (TYPEOF(x) != type)
                fail(std::string("the event statistics' ") + name + " must be " +
                     (type == INTSXP ? "an integer" : "a double") + " vector");
            return x;
        };
        changes = element("changes", INTSXP);
        change_start = element("change_start", REALSXP);
        step_events = element("step_events", REALSXP);
        class_values = element("class_values", REALSXP);
        class_totals = element("class_totals", REALSXP);

        const R_xlen_t T = step_events.size();
        if (change_start.size() != T + 1)
            fail("change_start must have one element more than step_events");
        if (class_values.size() > std::numeric_limits<std::int32_t>::max())
            fail("there are more than 2147483647 classes");
        if (class_totals.size() != class_values.size())
            fail("class_totals and class_values must have the same length");
        const std::string values = value_problem(step_events.begin(), T, class_totals.begin(),
                                                 class_values.begin(), class_values.size(),
                                                 false);
        if (!values.empty()) fail(values);
        start_ = change_offsets(change_start.begin(), T, changes.size());
        view.steps = T;
        view.classes = static_cast<std::int32_t>(class_values.size());
        view.changes = changes.begin();
        view.change_start = start_.data();
        view.step_events = step_events.begin();
        const std::uint64_t checksum = change_checksum(view);
        if (prepare) {
            const std::string problem = kept_preparation_of(
                view, checksum,
                [this](prepared_events &p) {
                    require_memory(prepare_bytes(view), "preparing the event statistics");
                    return prepare_events(view, p, poll_interrupt);
                },
                kept_);
            if (!problem.empty()) fail(problem);
            prepared_ = &kept_->prepared;
        }
        const SEXP sum = list_element(list, "checksum");
        if (sum != R_NilValue &&
            (TYPEOF(sum) != STRSXP || Rf_xlength(sum) != 1 ||
             checksum_string(statistics_checksum(checksum, step_events, class_totals)) !=
                 CHAR(STRING_ELT(sum, 0))))
            fail("the counts and changes do not match the checksum recorded with them: the "
                 "object was edited or damaged; make it again with attachment_data()");
    }
    events_from_r(const events_from_r &) = delete;
    events_from_r &operator=(const events_from_r &) = delete;

private:
    step_offsets start_;                      // the step offsets, 64-bit
    prepared_events own_;                     // a preparation of this call alone
    std::shared_ptr<kept_preparation> kept_;  // or the kept one
    const prepared_events *prepared_ = &own_;
};

double scalar_double(SEXP x, const char *name)
{
    if (Rf_xlength(x) != 1 || (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP))
        fail(std::string(name) + " must be a single number");
    return Rf_asReal(x);
}

// A single TRUE or FALSE, or the error `message`.
bool scalar_flag(SEXP x, const char *message)
{
    if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) fail(message);
    return LOGICAL(x)[0] != 0;
}

// A double vector of K attachment values, finite and not negative.
const double *attachment_values(SEXP values, std::int64_t K)
{
    if (TYPEOF(values) != REALSXP || Rf_xlength(values) != K)
        fail("values must be a double vector with one element per class");
    const double *a = REAL(values);
    for (std::int64_t j = 0; j < K; ++j)
        if (!(a[j] >= 0) || !std::isfinite(a[j])) fail("values must be finite and not negative");
    return a;
}

// alpha's estimate in [-bound, bound] from `start` at the class values
// `values`, by the Newton iteration on passes over the changes (terms built
// up to the bound, at most their own limit; passes beyond it walk the
// changes).
newton_result newton_estimate(const prepared_events &p, const double *values,
                              const double *totals, double bound, double start, int passes,
                              const char *task)
{
    const double term_limit = std::min(bound, kTermAlphaLimit);
    require_memory(pass_workspace::bytes(p, term_limit), task);
    pass_workspace ws(p, values, totals, term_limit);
    return newton_root(
        [&](double alpha) {
            poll_interrupt();
            const pass_values v = ws.evaluate(alpha, false, poll_interrupt);
            return score_and_information{v.score, v.information, v.slope};
        },
        -bound, bound, start, passes);
}

// The classes (from 1) without members at any step.
Rcpp::IntegerVector unoccupied_classes(const prepared_events &p)
{
    const std::vector<std::int32_t> &never = p.never_held;
    Rcpp::IntegerVector out(static_cast<R_xlen_t>(never.size()));
    for (R_xlen_t i = 0; i < out.size(); ++i) out[i] = never[static_cast<std::size_t>(i)] + 1;
    return out;
}

// Whether all values are whole numbers of magnitude below 2^53, with their
// range.
template <class T>
bool whole_range(const T *x, R_xlen_t n, double &lo, double &hi)
{
    // By the team, sized beforehand (see ingest_with_time): min, max and
    // "all whole" are the same in any order.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    bool whole = true;
    QUORVELNET_OMP(omp parallel for num_threads(edge_team(n)) schedule(static) \
                   reduction(min : low) reduction(max : high) reduction(&& : whole))
    for (R_xlen_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        whole = whole && std::fabs(v) < 9007199254740992.0 && v == std::floor(v);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    lo = low;
    hi = high;
    return whole;
}

inline bool is_missing(int x) { return x == NA_INTEGER; }
inline bool is_missing(double x) { return std::isnan(x); }

// Whether any of n values is NA (or NaN) as missing(i) tells, by the team.
template <class Missing>
bool any_missing(R_xlen_t n, Missing missing)
{
    bool found = false;
    QUORVELNET_OMP(omp parallel for num_threads(edge_team(n)) schedule(static) reduction(|| : found))
    for (R_xlen_t i = 0; i < n; ++i) found = found || missing(i);
    return found;
}

// Whether any of x[0 ... n - 1] (ints or doubles) is NA or NaN, by the team.
template <class T>
bool any_missing_value(const T *x, R_xlen_t n)
{
    return any_missing(n, [x](R_xlen_t i) { return is_missing(x[i]); });
}

std::uint64_t double_key(double v)
{
    if (v == 0) v = 0;  // -0 and 0 are the same id
    std::uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
}

// A kernel's vector as an R vector (v[i] + add as doubles), written in
// polled runs; the kernel's vector is freed once copied, so that the two
// copies of a large result coexist one vector at a time.
template <class Vector>
Rcpp::IntegerVector take_integers(Vector &v)
{
    Rcpp::IntegerVector out = r_vector<INTSXP>(static_cast<R_xlen_t>(v.size()));
    fill_polled(out.begin(), out.size(), [&v](R_xlen_t i) { return v[i]; });
    Vector().swap(v);
    return out;
}

template <class Vector>
Rcpp::NumericVector take_doubles(Vector &v, typename Vector::value_type add = 0)
{
    Rcpp::NumericVector out = r_vector<REALSXP>(static_cast<R_xlen_t>(v.size()));
    fill_polled(out.begin(), out.size(), [&v, add](R_xlen_t i) { return static_cast<double>(v[i] + add); });
    Vector().swap(v);
    return out;
}

// The bytes of an ingestion's result as R vectors (with the nodes' ids, at
// most 8 bytes each).
double result_bytes(const ingest_result &r)
{
    const auto n = [](const auto &v) { return static_cast<double>(v.size()); };
    return 4.0 * (n(r.changes) + n(r.node_changes) + n(r.node_classes) + n(r.node_events) +
                  n(r.node_in_degree) + n(r.node_fit_events)) +
           8.0 * (n(r.change_start) + n(r.step_edge) + 2.0 * n(r.node_first) +
                  n(r.node_change_start) + n(r.degrees) + n(r.class_totals) + n(r.step_events) +
                  n(r.fit_totals));
}

// The nodes' ids as given, from where each first appears (node_first), for
// ids that are numbers; NULL for strings, which R gathers.
SEXP node_ids_of(SEXP from, SEXP to, const result_int64s &first)
{
    const R_xlen_t n = static_cast<R_xlen_t>(first.size());
    const auto gather = [&first, n](auto out, const auto *a, const auto *b) {
        fill_polled(out.begin(), n, [&](R_xlen_t i) {
            const std::int64_t f = first[static_cast<std::size_t>(i)];
            return f > 0 ? b[f - 1] : a[-f - 1];
        });
        return out;
    };
    if (TYPEOF(from) == INTSXP) return gather(r_vector<INTSXP>(n), INTEGER(from), INTEGER(to));
    if (TYPEOF(from) == REALSXP) return gather(r_vector<REALSXP>(n), REAL(from), REAL(to));
    return R_NilValue;
}

// The nodes' columns of an ingestion's result.
Rcpp::List node_columns(ingest_result &r)
{
    Rcpp::NumericVector first = take_doubles(r.node_first);
    Rcpp::IntegerVector events = take_integers(r.node_events);
    Rcpp::IntegerVector in_degree = take_integers(r.node_in_degree);
    Rcpp::IntegerVector fit_events = take_integers(r.node_fit_events);
    Rcpp::IntegerVector changes = take_integers(r.node_changes);
    Rcpp::IntegerVector classes = take_integers(r.node_classes);
    Rcpp::NumericVector start = take_doubles(r.node_change_start);
    return Rcpp::List::create(Rcpp::Named("first") = first, Rcpp::Named("events") = events,
                              Rcpp::Named("in_degree") = in_degree,
                              Rcpp::Named("fit_events") = fit_events,
                              Rcpp::Named("changes") = changes, Rcpp::Named("classes") = classes,
                              Rcpp::Named("change_start") = start);
}

template <class Time>
SEXP ingest_with_time(SEXP from, SEXP to, const Time *time, R_xlen_t E, bool undirected,
                      bool first_only)
{
    ingest_result r;
    const std::string task =
        "attachment_data() for " + std::to_string(static_cast<long long>(E)) + " edges";
    // The first parallel regions (the scans of the times and the ids) come
    // before the call's memory is checked, which needs the range of the ids:
    // their team is sized beside the least the call needs, without the
    // nodes, so that its threads' stacks fit in the address space; the
    // checks below size it again.
    fit_team_to_room(address_space_left() - ingest_bytes(E, 0, true, undirected));
    if (any_missing_value(time, E)) fail("time must not contain NA or NaN");
    poll_interrupt();

    // Node ids: whole numbers in a range not much wider than the edge list
    // are used directly as node numbers; anything else goes through a hash
    // table.
    double lo = 0, hi = -1;
    bool direct = false;
    if (TYPEOF(from) != STRSXP) {
        double lo2, hi2;
        const bool whole =
            TYPEOF(from) == INTSXP
                ? whole_range(INTEGER(from), E, lo, hi) && whole_range(INTEGER(to), E, lo2, hi2)
                : whole_range(REAL(from), E, lo, hi) && whole_range(REAL(to), E, lo2, hi2);
        if (E > 0) {
            lo = std::min(lo, lo2);
            hi = std::max(hi, hi2);
        }
        direct = whole && E > 0 && hi - lo + 1 <= 2.0 * static_cast<double>(E) + 1024 &&
                 hi - lo + 1 <= kMaxNodes;
    }

    // Hashed ids are mapped first, each growth of the table sized as it
    // comes, so that the rest of the call is sized for the nodes there are
    // rather than for two per edge.  The mapping is sequential: the memory
    // check still precedes the first parallel region.
    std::vector<std::uint32_t> f, g;
    double nodes = hi - lo + 1;
    if (!direct) {
        const auto reserve = [&task](double bytes) { require_memory(bytes, task); };
        if (TYPEOF(from) == STRSXP) {
            const SEXP *a = STRING_PTR_RO(from), *b = STRING_PTR_RO(to);
            nodes = map_ids([a, b](std::int64_t i, int end) {
                return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(end ? b[i] : a[i]));
            }, E, f, g, poll_interrupt, reserve);
        } else if (TYPEOF(from) == INTSXP) {
            const int *a = INTEGER(from), *b = INTEGER(to);
            nodes = map_ids([a, b](std::int64_t i, int end) {
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(end ? b[i] : a[i]));
            }, E, f, g, poll_interrupt, reserve);
        } else {
            const double *a = REAL(from), *b = REAL(to);
            nodes = map_ids([a, b](std::int64_t i, int end) { return double_key(end ? b[i] : a[i]); },
                            E, f, g, poll_interrupt, reserve);
        }
        poll_interrupt();
    }
    const double id_bytes = direct ? 0.0 : 8.0 * static_cast<double>(E);
    // Sized for times in order before the first parallel region (which
    // finds out whether they are), so that its team's stacks fit beside
    // the call's bytes; then for the times as they are.
    require_memory(ingest_bytes(E, nodes, true, undirected) + id_bytes, task);
    const bool in_order = times_in_order(time, E);
    require_memory(ingest_bytes(E, nodes, in_order, undirected) + id_bytes +
                       (first_only ? first_contact_bytes(E, in_order) : 0.0),
                   task);

    std::vector<std::int64_t> order, bounds;
    group_by_time(time, E, in_order, order, bounds, poll_interrupt);
    poll_interrupt();
    std::int64_t repeats = 0;
    const auto run = [&](const auto &ids) {
        if (first_only) {
            repeats = keep_first_contacts(ids, E, order, bounds, undirected, poll_interrupt);
            poll_interrupt();
        }
        ingest_edges(ids, E, order, bounds, poll_interrupt, r, undirected, ingest_grain{},
                     [&task](double bytes) { require_memory(bytes, task); });
    };
    if (!direct)
        run(index_ids{f.data(), g.data(), static_cast<std::uint32_t>(nodes)});
    else if (TYPEOF(from) == INTSXP)
        run(offset_ids<int>{INTEGER(from), INTEGER(to), lo, static_cast<std::uint32_t>(nodes)});
    else
        run(offset_ids<double>{REAL(from), REAL(to), lo, static_cast<std::uint32_t>(nodes)});

    // The ordering's memory goes back before the result's is taken.
    std::vector<std::int64_t>().swap(order);
    std::vector<std::int64_t>().swap(bounds);
    std::vector<std::uint32_t>().swap(f);
    std::vector<std::uint32_t>().swap(g);
    poll_interrupt();
    reserve_r_results(result_bytes(r));
    Rcpp::RObject node_ids = node_ids_of(from, to, r.node_first);
    Rcpp::NumericVector change_start = take_doubles(r.change_start);
    Rcpp::NumericVector step_edge = take_doubles(r.step_edge, 1);
    Rcpp::IntegerVector changes = take_integers(r.changes);
    Rcpp::List node_data = node_columns(r);
    Rcpp::NumericVector degrees = take_doubles(r.degrees), class_totals = take_doubles(r.class_totals),
                        step_events = take_doubles(r.step_events), fit_totals = take_doubles(r.fit_totals);
    return Rcpp::List::create(
        Rcpp::Named("degrees") = degrees, Rcpp::Named("class_totals") = class_totals,
        Rcpp::Named("step_events") = step_events,
        Rcpp::Named("step_edge") = step_edge,
        Rcpp::Named("changes") = changes,
        Rcpp::Named("change_start") = change_start,
        Rcpp::Named("self_loops") = static_cast<double>(r.self_loops),
        Rcpp::Named("unseen_targets") = static_cast<double>(r.unseen_targets),
        Rcpp::Named("repeats") = static_cast<double>(repeats),
        Rcpp::Named("fit_steps") = static_cast<double>(r.fit_steps),
        Rcpp::Named("fit_totals") = fit_totals,
        Rcpp::Named("nodes") = node_data, Rcpp::Named("node_ids") = node_ids);
}

// Turns a failed allocation into an error that says what was being done.
template <class F>
SEXP with_memory_message(const char *task, F &&f)
{
    team_scope team(requested_threads());
    try {
        Rcpp::RObject out = f();
        note_team(team.plan());
        return out;
    } catch (const std::bad_alloc &) {
        throw memory_shortfall(std::string(task) + " could not allocate its memory (" +
                               format_gb(available_memory()) + " available)");
    }
}

}  // namespace

extern "C" SEXP quorvelnet_ingest(SEXP from, SEXP to, SEXP time, SEXP directed,
                                  SEXP first_contacts)
{
    BEGIN_RCPP
    const char *flags = "directed and first_contacts must be TRUE or FALSE";
    const bool undirected = !scalar_flag(directed, flags);
    const bool first_only = scalar_flag(first_contacts, flags);
    const R_xlen_t E = Rf_xlength(from);
    if (Rf_xlength(to) != E || Rf_xlength(time) != E)
        fail("from, to and time must have the same length");
    const bool numeric_ids = (TYPEOF(from) == INTSXP || TYPEOF(from) == REALSXP) &&
                             (TYPEOF(to) == INTSXP || TYPEOF(to) == REALSXP);
    if (!numeric_ids && !(TYPEOF(from) == STRSXP && TYPEOF(to) == STRSXP))
        fail("from and to must both be numbers or both be strings");
    // Mixed integer and double ids are compared as doubles.
    Rcpp::RObject f(from), g(to);
    if (numeric_ids && TYPEOF(from) != TYPEOF(to)) {
        f = Rf_coerceVector(from, REALSXP);
        g = Rf_coerceVector(to, REALSXP);
    }
    if (TYPEOF(time) != REALSXP && TYPEOF(time) != INTSXP) fail("time must be numbers");
    return with_memory_message("attachment_data()", [&] {
        return TYPEOF(time) == REALSXP
                   ? ingest_with_time(f, g, REAL(time), E, undirected, first_only)
                   : ingest_with_time(f, g, INTEGER(time), E, undirected, first_only);
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_fit(SEXP events, SEXP start, SEXP max_passes, SEXP limit)
{
    BEGIN_RCPP
    return with_memory_message("the estimate", [&]() -> SEXP {
        events_from_r ev(events);
        const double a0 = scalar_double(start, "start");
        const int passes = static_cast<int>(scalar_double(max_passes, "max_passes"));
        const double bound = scalar_double(limit, "bound");
        if (!(bound > 0 && bound <= 50)) fail("bound must be in (0, 50]");
        const newton_result r =
            newton_estimate(ev.prepared(), ev.class_values.begin(), ev.class_totals.begin(), bound,
                            a0, passes, "the estimate");
        const Rcpp::IntegerVector unoccupied = unoccupied_classes(ev.prepared());
        return Rcpp::List::create(Rcpp::Named("alpha") = r.alpha,
                                  Rcpp::Named("information") = r.information,
                                  Rcpp::Named("passes") = r.passes,
                                  Rcpp::Named("converged") = r.converged,
                                  Rcpp::Named("max_classes") =
                                      static_cast<double>(ev.prepared().max_held),
                                  Rcpp::Named("unoccupied") = unoccupied);
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_evaluate(SEXP events, SEXP alpha, SEXP with_loglik)
{
    BEGIN_RCPP
    return with_memory_message("the likelihood", [&]() -> SEXP {
        events_from_r ev(events);
        Rcpp::NumericVector a(alpha);
        const bool ll = Rcpp::as<bool>(with_loglik);
        double largest = 0;
        for (R_xlen_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i]));
        require_memory(pass_workspace::bytes(ev.prepared(), largest), "the likelihood");
        pass_workspace ws(ev.prepared(), ev.class_values.begin(), ev.class_totals.begin(),
                          largest);
        Rcpp::NumericVector score(a.size()), info(a.size()), slope(a.size()), loglik(a.size());
        for (R_xlen_t i = 0; i < a.size(); ++i) {
            poll_interrupt();
            const pass_values v = ws.evaluate(a[i], ll, poll_interrupt);
            score[i] = v.score;
            info[i] = v.information;
            slope[i] = v.slope;
            loglik[i] = ll ? v.loglik : NA_REAL;
        }
        return Rcpp::List::create(Rcpp::Named("score") = score,
                                  Rcpp::Named("information") = info,
                                  Rcpp::Named("slope") = slope,
                                  Rcpp::Named("loglik") = loglik);
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_attachment(SEXP events, SEXP start, SEXP tolerance, SEXP max_maps,
                                      SEXP lambda)
{
    BEGIN_RCPP
    return with_memory_message("the attachment function", [&]() -> SEXP {
        events_from_r ev(events);
        const std::int64_t K = ev.prepared().view.classes;
        if (TYPEOF(start) != REALSXP || Rf_xlength(start) != K)
            fail("start must be a double vector with one element per class");
        const double tol = scalar_double(tolerance, "tolerance");
        const double cap = scalar_double(max_maps, "max_maps");
        const double lam = scalar_double(lambda, "lambda");
        if (!(tol >= 0) || !(cap >= 0 && cap <= 1e9))
            fail("tolerance must be at least 0 and max_maps from 0 to 1e9");
        if (!(lam >= 0) || !std::isfinite(lam)) fail("lambda must be finite and at least 0");
        const bool penalised = lam > 0;
        for (std::int64_t j = 0; j < K; ++j)
            if ((penalised || ev.class_totals[j] > 0) &&
                !(REAL(start)[j] > 0 && std::isfinite(REAL(start)[j])))
                fail(penalised ? "start must be positive and finite for every class"
                               : "start must be positive and finite for every class with events");
        std::vector<double> log_values;
        if (penalised) {
            log_values.resize(static_cast<std::size_t>(K));
            for (std::int64_t j = 0; j < K; ++j) {
                const double k = ev.class_values[j];
                if (!(k > 0) || !std::isfinite(k) || (j > 0 && !(k > ev.class_values[j - 1])))
                    fail("the penalty needs positive, finite and increasing class values");
                log_values[j] = std::log(k);
            }
        }
        if (ev.prepared().view.steps > mm_workspace::kMaxSteps)
            fail("the attachment function takes at most 2147483646 steps");
        require_memory(mm_workspace::bytes(K, ev.prepared().view.steps, ev.changes.size(),
                                           ev.prepared().plan.blocks(), penalised),
                       "the attachment function");
        mm_workspace ws(ev.prepared(), ev.class_totals.begin(), lam,
                        penalised ? log_values.data() : nullptr);
        Rcpp::NumericVector values = Rcpp::clone(Rcpp::NumericVector(start));
        const mm_result r = ws.solve(values.begin(), tol, static_cast<int>(cap), poll_interrupt);
        // Each of the three reads of all the changes below takes a tenth of
        // a second at 1e7 edges: an interrupt is checked between them.
        Rcpp::NumericVector terms(K), exposures(K);
        ws.exposures_at_solution(exposures.begin());
        poll_interrupt();
        ws.information_terms(terms.begin());
        poll_interrupt();
        std::vector<std::int32_t> group;
        free_value_groups(ev.prepared(), ev.class_totals.begin(), group);
        Rcpp::IntegerVector groups(K);
        for (std::int64_t j = 0; j < K; ++j)
            groups[j] = group[static_cast<std::size_t>(j)] < 0 ? NA_INTEGER
                                                              : group[static_cast<std::size_t>(j)] + 1;
        return Rcpp::List::create(Rcpp::Named("values") = values,
                                  Rcpp::Named("information_terms") = terms,
                                  Rcpp::Named("exposures") = exposures,
                                  Rcpp::Named("maps") = r.maps,
                                  Rcpp::Named("converged") = r.converged,
                                  Rcpp::Named("change") = r.change,
                                  Rcpp::Named("loglik") = r.loglik,
                                  Rcpp::Named("penalty") = r.penalty,
                                  Rcpp::Named("solved") = r.solved,
                                  Rcpp::Named("groups") = groups);
    });
    END_RCPP
}

// sum_t m_t ln D_t over the steps from `first` (from 1) on, D_t = sum_j n_tj
// A_j: the part of the log-likelihood of free values A that a held-out
// comparison scores beyond their sum_j Z_j ln A_j.
extern "C" SEXP quorvelnet_log_totals(SEXP events, SEXP values, SEXP first)
{
    BEGIN_RCPP
    return with_memory_message("the held-out likelihood", [&]() -> SEXP {
        events_from_r ev(events);
        const double *a = attachment_values(values, ev.prepared().view.classes);
        const double from = scalar_double(first, "first") - 1.0;
        const int nb = ev.prepared().plan.blocks();
        require_memory(16.0 * nb, "the held-out likelihood");
        std::vector<compensated_sum> block(static_cast<std::size_t>(nb));
        const double *m = ev.step_events.begin();
        weighted_totals(ev.prepared(), a, [&](int b, std::int64_t t, double D) {
            if (static_cast<double>(t) >= from && m[t] != 0) block[b].add(m[t] * std::log(D));
        });
        compensated_sum total;
        for (const compensated_sum &x : block) total.add(x);
        return Rcpp::wrap(total.value());
    });
    END_RCPP
}

// The diagonal of (diag(information) + 2 lambda Q)^-1 for class values k
// (Q the roughness penalty's matrix over ln k).
extern "C" SEXP quorvelnet_penalised_variances(SEXP class_values, SEXP lambda, SEXP information)
{
    BEGIN_RCPP
    if (TYPEOF(class_values) != REALSXP || TYPEOF(information) != REALSXP ||
        Rf_xlength(information) != Rf_xlength(class_values))
        fail("class_values and information must be double vectors of one length");
    const double lam = scalar_double(lambda, "lambda");
    if (!(lam > 0) || !std::isfinite(lam)) fail("lambda must be positive and finite");
    const R_xlen_t K = Rf_xlength(class_values);
    const double *k = REAL(class_values), *info = REAL(information);
    std::vector<double> x(static_cast<std::size_t>(K));
    for (R_xlen_t j = 0; j < K; ++j) {
        if (!(k[j] > 0) || !std::isfinite(k[j]) || (j > 0 && !(k[j] > k[j - 1])))
            fail("the penalty needs positive, finite and increasing class values");
        if (!(info[j] >= 0) || !std::isfinite(info[j]))
            fail("information must be finite and not negative");
        x[static_cast<std::size_t>(j)] = std::log(k[j]);
    }
    require_memory(roughness_penalty::bytes(K) + 40.0 * static_cast<double>(K),
                   "the penalised variances");
    roughness_penalty pen(x.data(), K);
    std::vector<double> work(static_cast<std::size_t>(5 * K));
    Rcpp::NumericVector out(K);
    if (!penalised_inverse_diagonal(pen, lam, info, out.begin(), work.data()))
        std::fill(out.begin(), out.end(), NA_REAL);
    return out;
    END_RCPP
}

// One step of the penalised minorise-maximise map: the maximiser of
// sum_j (z_j phi_j - e_j exp(phi_j)) - lambda P(phi) from phi, by the
// Newton steps of penalised_step() (at most max_steps).
extern "C" SEXP quorvelnet_penalised_step(SEXP class_values, SEXP lambda, SEXP z, SEXP e,
                                          SEXP phi, SEXP max_steps)
{
    BEGIN_RCPP
    const R_xlen_t K = Rf_xlength(class_values);
    if (TYPEOF(class_values) != REALSXP || TYPEOF(z) != REALSXP || TYPEOF(e) != REALSXP ||
        TYPEOF(phi) != REALSXP || Rf_xlength(z) != K || Rf_xlength(e) != K ||
        Rf_xlength(phi) != K)
        fail("class_values, z, e and phi must be double vectors of one length");
    const double lam = scalar_double(lambda, "lambda");
    if (!(lam > 0) || !std::isfinite(lam)) fail("lambda must be positive and finite");
    const double steps = scalar_double(max_steps, "max_steps");
    if (!(steps >= 1 && steps <= 1e6) || steps != std::floor(steps))
        fail("max_steps must be a whole number from 1 to 1e6");
    const double *k = REAL(class_values), *zp = REAL(z), *ep = REAL(e), *pp = REAL(phi);
    std::vector<double> x(static_cast<std::size_t>(K));
    for (R_xlen_t j = 0; j < K; ++j) {
        if (!(k[j] > 0) || !std::isfinite(k[j]) || (j > 0 && !(k[j] > k[j - 1])))
            fail("the penalty needs positive, finite and increasing class values");
        if (!(zp[j] >= 0) || !std::isfinite(zp[j]) || !(ep[j] >= 0) || !std::isfinite(ep[j]) ||
            !std::isfinite(pp[j]))
            fail("z and e must be finite and not negative, phi finite");
        x[static_cast<std::size_t>(j)] = std::log(k[j]);
    }
    return with_memory_message("the penalised step", [&]() -> SEXP {
        require_memory(roughness_penalty::bytes(K) + 104.0 * static_cast<double>(K),
                       "the penalised step");
        roughness_penalty pen(x.data(), K);
        std::vector<double> work(static_cast<std::size_t>(10 * K));
        Rcpp::NumericVector out(REAL(phi), REAL(phi) + K);
        const penalised_step_result r = penalised_step(pen, lam, REAL(z), REAL(e), out.begin(),
                                                       work.data(), static_cast<int>(steps));
        return Rcpp::List::create(Rcpp::Named("phi") = out, Rcpp::Named("solved") = r.solved,
                                  Rcpp::Named("newton_steps") = r.newton_steps);
    });
    END_RCPP
}

// The dense part of the attachment function's information at values a:
// M_jk = a_j a_k sum_t (m_t / D_t^2) n_tj n_tk (cooccupancy.h), K x K.
extern "C" SEXP quorvelnet_cooccupancy(SEXP events, SEXP values)
{
    BEGIN_RCPP
    return with_memory_message("the information matrix", [&]() -> SEXP {
        events_from_r ev(events, false);
        const std::int64_t K = ev.view.classes;
        if (TYPEOF(values) != REALSXP || Rf_xlength(values) != K)
            fail("values must be a double vector with one element per class");
        for (std::int64_t j = 0; j < K; ++j)
            if (!(REAL(values)[j] >= 0) || !std::isfinite(REAL(values)[j]))
                fail("values must be finite and not negative");
        const std::int64_t bad = first_bad_class(ev.view);
        if (bad >= 0) fail(bad_class_problem(ev.view.classes, bad));
        require_memory(8.0 * static_cast<double>(K) * static_cast<double>(K) +
                           cooccupancy_bytes(K, ev.view.steps),
                       "the information matrix");
        Rcpp::NumericMatrix out(static_cast<int>(K), static_cast<int>(K));
        cooccupancy_information(ev.view, REAL(values), out.begin(), poll_interrupt);
        return out;
    });
    END_RCPP
}

// The power law (d + k0)^alpha with k0 estimated: the joint maximum from
// (alpha, offset), or the maximum over k0 at a fixed alpha.
extern "C" SEXP quorvelnet_offset_fit(SEXP events, SEXP degrees, SEXP alpha, SEXP offset,
                                      SEXP fix_alpha, SEXP max_passes)
{
    BEGIN_RCPP
    return with_memory_message("the offset's estimate", [&]() -> SEXP {
        events_from_r ev(events);
        const std::int64_t K = ev.prepared().view.classes;
        if (TYPEOF(degrees) != REALSXP || Rf_xlength(degrees) != K)
            fail("degrees must be a double vector with one element per class");
        const double *d = REAL(degrees);
        for (std::int64_t j = 0; j < K; ++j)
            if (!(d[j] >= 0) || !std::isfinite(d[j]))
                fail("degrees must be finite and not negative");
        double a = scalar_double(alpha, "alpha");
        const double k0 = scalar_double(offset, "offset");
        const double cap = scalar_double(max_passes, "max_passes");
        if (!(std::isfinite(a) || std::isnan(a)) || !(k0 >= 0) || !std::isfinite(k0) ||
            !(cap >= 1 && cap <= 1e6))
            fail("alpha must be finite or NA, offset finite and not negative, max_passes from 1 "
                 "to 1e6");
        if (k0 == 0 && *std::min_element(d, d + K) == 0)
            fail("offset must be positive where a class has degree 0");
        const bool fixed = Rcpp::as<bool>(fix_alpha);
        if (std::isnan(a) && fixed) fail("a fixed alpha must be given");
        int start_passes = 0;
        if (std::isnan(a)) {
            // The start: alpha's estimate at the offset given, by the fast
            // passes of the estimate on the same preparation.
            std::vector<double> values(static_cast<std::size_t>(K));
            for (std::int64_t j = 0; j < K; ++j) values[static_cast<std::size_t>(j)] = d[j] + k0;
            const newton_result n = newton_estimate(ev.prepared(), values.data(),
                                                    ev.class_totals.begin(), 2.0, 1.0, 100,
                                                    "the offset's estimate");
            a = std::isfinite(n.alpha) ? n.alpha : 1.0;
            start_passes = n.passes;
        }
        require_memory(offset_workspace::bytes(K, ev.prepared().plan.blocks()),
                       "the offset's estimate");
        offset_workspace ws(ev.prepared(), d, ev.class_totals.begin());
        const offset_result r =
            ws.maximise(a, k0, fixed, static_cast<int>(cap), poll_interrupt);
        Rcpp::NumericMatrix hessian(2, 2);
        hessian(0, 0) = r.at.d_alpha2;
        hessian(0, 1) = hessian(1, 0) = r.at.d_alpha_offset;
        hessian(1, 1) = r.at.d_offset2;
        const Rcpp::IntegerVector unoccupied = unoccupied_classes(ev.prepared());
        return Rcpp::List::create(
            Rcpp::Named("alpha") = r.alpha, Rcpp::Named("offset") = r.offset,
            Rcpp::Named("loglik") = r.at.loglik,
            Rcpp::Named("gradient") = Rcpp::NumericVector::create(r.at.d_alpha, r.at.d_offset),
            Rcpp::Named("hessian") = hessian, Rcpp::Named("passes") = start_passes + r.passes,
            Rcpp::Named("converged") = r.converged, Rcpp::Named("alpha_limit") = r.alpha_limit,
            Rcpp::Named("offset_limit") = r.offset_limit,
            Rcpp::Named("max_classes") = static_cast<double>(ev.prepared().max_held),
            Rcpp::Named("unoccupied") = unoccupied);
    });
    END_RCPP
}

// The class totals of `seeds` replicates whose events were redrawn from the
// values (K x replicates).  Each seed is given as two whole numbers below
// 2^32 (high, low), drawn by the caller from R's generator.
extern "C" SEXP quorvelnet_redraw(SEXP events, SEXP values, SEXP seeds, SEXP progress)
{
    BEGIN_RCPP
    const std::function<void(double)> poll = poll_with_progress(progress);
    return with_memory_message("the bootstrap", [&]() -> SEXP {
        events_from_r ev(events);
        const std::int64_t K = ev.prepared().view.classes;
        const double *a = attachment_values(values, K);
        for (std::int64_t t = 0; t < ev.prepared().view.steps; ++t) {
            const double m = ev.step_events[t];
            if (!(m >= 0) || m != std::floor(m) || m > 9007199254740992.0)
                fail("the bootstrap needs whole numbers of events per step");
        }
        if (TYPEOF(seeds) != REALSXP || Rf_xlength(seeds) % 2 != 0 ||
            Rf_xlength(seeds) / 2 > 1000000)
            fail("seeds must be a double vector of pairs, at most 1e6 of them");
        const int B = static_cast<int>(Rf_xlength(seeds) / 2);
        std::vector<std::uint64_t> seed(static_cast<std::size_t>(B));
        for (int r = 0; r < B; ++r) {
            const R_xlen_t at = 2 * static_cast<R_xlen_t>(r);
            const double hi = REAL(seeds)[at], lo = REAL(seeds)[at + 1];
            if (!(hi >= 0 && hi < 4294967296.0 && lo >= 0 && lo < 4294967296.0))
                fail("each seed must be two whole numbers below 2^32");
            seed[static_cast<std::size_t>(r)] = (static_cast<std::uint64_t>(hi) << 32) |
                                                static_cast<std::uint64_t>(lo);
        }
        require_memory(redraw_bytes(K, pass_threads(std::max(B, 1))) +
                           8.0 * static_cast<double>(K) * B,
                       "the bootstrap");
        Rcpp::NumericMatrix out(Rcpp::unwindProtect([K, B] {
            return Rf_allocMatrix(REALSXP, static_cast<int>(K), B);
        }));
        redraw_totals(ev.prepared().view, a, seed.data(), B, out.begin(), poll);
        return out;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_row_quantiles(SEXP x, SEXP probs)
{
    BEGIN_RCPP
    if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP) fail("x must be a double matrix");
    if (TYPEOF(probs) != REALSXP) fail("probs must be numbers");
    const std::int64_t rows = Rf_nrows(x), cols = Rf_ncols(x);
    const int n = static_cast<int>(Rf_xlength(probs));
    const double *p = REAL(probs);
    for (int k = 0; k < n; ++k)
        if (!(p[k] >= 0 && p[k] <= 1)) fail("probs must be in [0, 1]");
    const double *v = REAL(x);
    return with_memory_message("the quantiles", [&]() -> SEXP {
        Rcpp::NumericMatrix out(Rcpp::unwindProtect([rows, n] {
            return Rf_allocMatrix(REALSXP, static_cast<int>(rows), n);
        }));
        row_quantiles(v, rows, cols, p, n, out.begin(), poll_interrupt);
        return out;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_step_totals(SEXP events, SEXP alpha)
{
    BEGIN_RCPP
    return with_memory_message("the step totals", [&]() -> SEXP {
        events_from_r ev(events);
        const double a = scalar_double(alpha, "alpha");
        // No terms: the step totals walk the changes.
        require_memory(pass_workspace::bytes(ev.prepared(), -1.0), "the step totals");
        pass_workspace ws(ev.prepared(), ev.class_values.begin(), ev.class_totals.begin(), -1.0);
        Rcpp::NumericVector out(ev.prepared().view.steps);
        ws.step_totals(a, out.begin());
        return out;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_exposure(SEXP events, SEXP weights)
{
    BEGIN_RCPP
    return with_memory_message("the class exposure", [&]() -> SEXP {
        events_from_r ev(events);
        if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != ev.prepared().view.steps)
            fail("the step weights must be a double vector with one element per step");
        require_memory(class_exposure_bytes(ev.prepared().view.classes, ev.prepared().view.steps),
                       "the class exposure");
        Rcpp::NumericVector out(ev.prepared().view.classes);
        class_exposure(ev.prepared(), REAL(weights), out.begin());
        return out;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_expand(SEXP events)
{
    BEGIN_RCPP
    return with_memory_message("as.matrix()", [&]() -> SEXP {
        events_from_r ev(events);
        const double T = static_cast<double>(ev.prepared().view.steps);
        const double K = static_cast<double>(ev.prepared().view.classes);
        require_memory(8.0 * T * K, "the class-size matrix of " +
                                        std::to_string(static_cast<long long>(T)) + " steps by " +
                                        std::to_string(static_cast<long long>(K)) + " classes");
        if (T > 2147483647.0 || K > 2147483647.0 || T * K > 4503599627370496.0)
            fail("the class-size matrix is larger than R allows");
        const int rows = static_cast<int>(T), cols = static_cast<int>(K);
        Rcpp::NumericMatrix out(Rcpp::unwindProtect(
            [rows, cols] { return Rf_allocMatrix(REALSXP, rows, cols); }));
        expand_sizes(ev.prepared(), out.begin(), poll_interrupt);
        return out;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_simulate(SEXP steps, SEXP alpha, SEXP edges_per_step,
                                    SEXP initial, SEXP offset, SEXP weights, SEXP fitness,
                                    SEXP directed, SEXP progress)
{
    BEGIN_RCPP
    const std::function<void(double)> poll = poll_with_progress(progress);
    const bool undirected = !scalar_flag(directed, "directed must be TRUE or FALSE");
    // R's random-number state is read now and written back on the way out,
    // on success and on failure, so that the simulation advances the
    // stream as R's own generators do.
    Rcpp::RNGScope rng_scope;
    simulation sim;
    sim.steps = static_cast<std::int64_t>(scalar_double(steps, "steps"));
    sim.undirected = undirected;
    // One exponent, or one per step.
    if (TYPEOF(alpha) != REALSXP || (Rf_xlength(alpha) != 1 && Rf_xlength(alpha) != sim.steps))
        fail("alpha must be a double: one, or one per step");
    sim.alpha = REAL(alpha)[0];
    double widest = 0.0;
    for (R_xlen_t t = 0; t < Rf_xlength(alpha); ++t) {
        if (!std::isfinite(REAL(alpha)[t])) fail("alpha must be finite");
        widest = std::max(widest, std::fabs(REAL(alpha)[t]));
    }
    if (Rf_xlength(alpha) > 1) sim.alpha_at = REAL(alpha);
    sim.offset = scalar_double(offset, "offset");
    sim.initial = static_cast<std::int32_t>(scalar_double(initial, "initial"));
    if (TYPEOF(edges_per_step) != INTSXP) fail("edges_per_step must be an integer vector");
    const R_xlen_t n = Rf_xlength(edges_per_step);
    if (n != 1 && n != sim.steps) fail("edges_per_step must have one element or one per step");
    sim.edges_per_step = INTEGER(edges_per_step);
    sim.per_step = n != 1;
    for (R_xlen_t i = 0; i < n; ++i)
        if (sim.edges_per_step[i] < 1) fail("edges_per_step must be at least 1");
    if (sim.steps < 1 || sim.initial < 2 ||
        static_cast<double>(sim.initial) + static_cast<double>(sim.steps) > 2147483647.0)
        fail("steps and initial must give between 2 and 2147483647 nodes");
    const std::int64_t E = simulated_edges(sim);
    const double nodes = static_cast<double>(sim.initial + sim.steps);
    if (static_cast<double>(E) > 4503599627370496.0) fail("the simulation has more edges than R allows");
    // Every weight (d + offset)^alpha for d up to E, and their sum over all
    // nodes, must be finite and positive for the sum tree's draws.
    const bool own_weights = weights != R_NilValue;
    if (!own_weights && (!(sim.offset > 0) || widest *
                                     std::max(std::fabs(std::log(sim.offset)),
                                              std::fabs(std::log(sim.offset +
                                                                 static_cast<double>(E)))) +
                                 std::log(nodes) >
                             700))
        fail("alpha and offset give attachment weights outside double precision");
    if (own_weights) {
        sim.weights = attachment_weights(weights, nodes);
    }
    // The fitness relative to its largest value (the draws do not depend on
    // its scale), so that no class's total overflows where the weights
    // alone do not.
    std::vector<double> relative_fitness;
    if (fitness != R_NilValue) {
        if (TYPEOF(fitness) != REALSXP || Rf_xlength(fitness) != static_cast<R_xlen_t>(nodes))
            fail("fitness must be a double vector with one value per node");
        const double *x = REAL(fitness);
        double top = 0.0;
        for (R_xlen_t i = 0; i < Rf_xlength(fitness); ++i) {
            if (!(x[i] > 0) || !std::isfinite(x[i]))
                fail("fitness must hold positive finite values (node " + std::to_string(i + 1) +
                     " has " + (x[i] != x[i] ? std::string("NA") : std::to_string(x[i])) + ")");
            top = std::max(top, x[i]);
        }
        // Equal fitness is no fitness: the same draws as without it.
        const bool equal = std::all_of(x, x + Rf_xlength(fitness), [top](double v) { return v == top; });
        if (!equal) {
            require_memory(8.0 * nodes, "simulate_attachment()");
            relative_fitness.resize(static_cast<std::size_t>(nodes));
            for (std::size_t i = 0; i < relative_fitness.size(); ++i) relative_fitness[i] = x[i] / top;
            sim.fitness = relative_fitness.data();
            sim.fitness_max = 1.0;
        }
    }
    // The edges (12 bytes each, the returned data frame's columns: it is
    // built here, without copies), the nodes' bookkeeping, and the
    // per-in-degree tables as they grow (checked as they do).
    const std::string task =
        "simulate_attachment() for " + std::to_string(static_cast<long long>(E)) + " edges";
    require_memory(12.0 * static_cast<double>(E) +
                       simulation_node_bytes(nodes, static_cast<double>(E)) +
                       simulation_degree_bytes(2, own_weights),
                   task);
    sim.reserve = [&task](double bytes) { require_memory(bytes, task); };
    return with_memory_message("simulate_attachment()", [&]() -> SEXP {
        reserve_r_results(12.0 * static_cast<double>(E));
        Rcpp::IntegerVector from = r_vector<INTSXP>(E), to = r_vector<INTSXP>(E),
                            time = r_vector<INTSXP>(E);
        random_source rng;
        rng.uniform = [] { return unif_rand(); };
        rng.index = [](double k) { return R_unif_index(k); };
        simulate_network(sim, rng, poll, from.begin(), to.begin(), time.begin());
        return edge_frame(from, to, time, sim.offset, sim.undirected);
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_forget_preparations()
{
    BEGIN_RCPP
    forget_preparations();
    return R_NilValue;
    END_RCPP
}

extern "C" SEXP quorvelnet_any_na(SEXP x)
{
    BEGIN_RCPP
    const R_xlen_t n = Rf_xlength(x);
    const SEXPTYPE type = TYPEOF(x);
    if (type != LGLSXP && type != INTSXP && type != REALSXP && type != STRSXP)
        fail("x must be a logical, integer, double or character vector");
    return with_memory_message("the NA check", [&]() -> SEXP {
        bool found;
        if (type == REALSXP) {
            found = any_missing_value(REAL(x), n);
        } else if (type == STRSXP) {
            const SEXP *v = STRING_PTR_RO(x), na = NA_STRING;
            found = any_missing(n, [v, na](R_xlen_t i) { return v[i] == na; });
        } else {
            // NA_LOGICAL is NA_INTEGER.
            found = any_missing_value(type == LGLSXP ? LOGICAL(x) : INTEGER(x), n);
        }
        return Rf_ScalarLogical(found);
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_results_held() { return Rf_ScalarReal(results_held()); }

extern "C" SEXP quorvelnet_checksum(SEXP changes, SEXP change_start, SEXP step_events,
                                    SEXP class_totals)
{
    BEGIN_RCPP
    if (TYPEOF(changes) != INTSXP || TYPEOF(change_start) != REALSXP ||
        Rf_xlength(change_start) < 1 || TYPEOF(step_events) != REALSXP ||
        TYPEOF(class_totals) != REALSXP)
        fail("changes must be an integer vector and change_start, step_events and "
             "class_totals double vectors");
    if (Rf_xlength(step_events) != Rf_xlength(change_start) - 1)
        fail("change_start must have one element more than step_events");
    return with_memory_message("the checksum", [&]() -> SEXP {
        const R_xlen_t T = Rf_xlength(change_start) - 1;
        const step_offsets start = change_offsets(REAL(change_start), T, Rf_xlength(changes));
        event_view ev;
        ev.steps = T;
        ev.changes = INTEGER(changes);
        ev.change_start = start.data();
        const std::uint64_t sum = statistics_checksum(change_checksum(ev),
                                                      Rcpp::NumericVector(step_events),
                                                      Rcpp::NumericVector(class_totals));
        return Rf_mkString(checksum_string(sum).c_str());
    });
    END_RCPP
}

// The checksum of a list of integer and double vectors (NULL elements
// allowed), each hashed under its position in the list.
extern "C" SEXP quorvelnet_fields_checksum(SEXP fields)
{
    BEGIN_RCPP
    if (TYPEOF(fields) != VECSXP) fail("fields must be a list");
    std::uint64_t sum = 0;
    for (R_xlen_t j = 0; j < Rf_xlength(fields); ++j) {
        const SEXP x = VECTOR_ELT(fields, j);
        const std::uint64_t salt = 16 + static_cast<std::uint64_t>(j);
        if (TYPEOF(x) == INTSXP)
            sum += vector_hash(INTEGER(x), Rf_xlength(x), salt);
        else if (TYPEOF(x) == REALSXP)
            sum += vector_hash(REAL(x), Rf_xlength(x), salt);
        else if (x == R_NilValue)
            sum += splitmix_finalise(salt);
        else
            fail("field " + std::to_string(j + 1) + " must be an integer or a double vector");
    }
    return Rf_mkString(checksum_string(sum).c_str());
    END_RCPP
}

extern "C" SEXP quorvelnet_check_values(SEXP step_events, SEXP class_totals, SEXP class_values,
                                        SEXP whole)
{
    BEGIN_RCPP
    if (TYPEOF(step_events) != REALSXP || TYPEOF(class_totals) != REALSXP ||
        TYPEOF(class_values) != REALSXP)
        fail("step_events, class_totals and class_values must be double vectors");
    if (Rf_xlength(class_totals) != Rf_xlength(class_values))
        fail("class_totals and class_values must have the same length");
    const std::string problem =
        value_problem(REAL(step_events), Rf_xlength(step_events), REAL(class_totals),
                      REAL(class_values), Rf_xlength(class_values), Rcpp::as<bool>(whole));
    if (!problem.empty()) fail(problem);
    return R_NilValue;
    END_RCPP
}

extern "C" SEXP quorvelnet_first_mismatch(SEXP x, SEXP y, SEXP offset)
{
    BEGIN_RCPP
    if (TYPEOF(x) != REALSXP || TYPEOF(y) != REALSXP || Rf_xlength(x) != Rf_xlength(y))
        fail("x and y must be double vectors of one length");
    const double k0 = scalar_double(offset, "offset");
    const std::int64_t n = Rf_xlength(x);
    const std::int64_t at = first_mismatch(REAL(x), REAL(y), k0, n);
    if (at < 0) return Rf_ScalarInteger(NA_INTEGER);
    return Rf_ScalarReal(static_cast<double>(at + 1));
    END_RCPP
}

// The team for a parallel call outside the engine (the estimate of the
// package that imports it): sets the runtime's team as for an engine call
// and returns the setting to restore, with the team and why it is smaller.
extern "C" SEXP quorvelnet_team_begin()
{
    BEGIN_RCPP
    const team_plan plan = begin_team(requested_threads());
    note_team(plan);
    return Rcpp::List::create(Rcpp::Named("previous") = plan.previous,
                              Rcpp::Named("team") = current_team(),
                              Rcpp::Named("wanted") = plan.wanted,
                              Rcpp::Named("limit") = plan.limit,
                              Rcpp::Named("processors") = available_processors());
    END_RCPP
}

extern "C" SEXP quorvelnet_team_end(SEXP previous)
{
    BEGIN_RCPP
    end_team(static_cast<int>(scalar_double(previous, "previous")));
    return R_NilValue;
    END_RCPP
}

extern "C" SEXP quorvelnet_available_memory()
{
    BEGIN_RCPP
    return Rf_ScalarReal(available_memory());
    END_RCPP
}

namespace {

// The nodes' class changes of R vectors (checked for type and length by the
// caller) as a view over T steps, its offsets in `start`, after the checks
// of node_changes_problem().
node_changes_view node_view(SEXP node_changes, SEXP node_classes, SEXP node_change_start,
                            const double *step_events, R_xlen_t T, double nodes, double classes,
                            step_offsets &start)
{
    start = change_offsets(REAL(node_change_start), T, Rf_xlength(node_changes));
    node_changes_view v;
    v.steps = T;
    v.nodes = static_cast<std::int64_t>(nodes);
    v.classes = static_cast<std::int64_t>(classes);
    v.changes = INTEGER(node_changes);
    v.class_of = INTEGER(node_classes);
    v.start = start.data();
    v.step_events = step_events;
    const std::string problem = node_changes_problem(v);
    if (!problem.empty()) fail(problem);
    return v;
}

// The workspace behind an R external pointer, or an error.
fitness_workspace &workspace_from(SEXP workspace)
{
    if (TYPEOF(workspace) != EXTPTRSXP || !Rf_inherits(workspace, "quorvelnet_fitness_workspace"))
        fail("workspace must come from qn_fitness_workspace()");
    Rcpp::XPtr<fitness_workspace> ptr(workspace);
    if (ptr.get() == nullptr)
        fail("the workspace is empty (it was saved and read back): make it again");
    return *ptr;
}

// One pass at attachment values and a fitness (finite, not negative), as
// the R list qn_fitness_pass() returns.
Rcpp::List fitness_pass_list(fitness_workspace &w, SEXP attachment, SEXP fitness, bool share)
{
    if (TYPEOF(attachment) != REALSXP || TYPEOF(fitness) != REALSXP)
        fail("attachment and fitness must be double vectors");
    const R_xlen_t K = Rf_xlength(attachment), N = Rf_xlength(fitness);
    if (K != w.classes() || N != w.nodes())
        fail("attachment and fitness must have one value per class (" +
             std::to_string(w.classes()) + ") and per node (" + std::to_string(w.nodes()) + ")");
    if (count_not_finite_non_negative(REAL(attachment), K) != 0)
        fail("attachment must hold finite values of at least 0");
    Rcpp::NumericVector exposure(Rcpp::no_init(N)), classes(Rcpp::no_init(K)),
        self(Rcpp::no_init(share ? N : 0));
    const fitness_pass_totals r =
        w.pass(REAL(attachment), REAL(fitness), exposure.begin(), classes.begin(),
               share ? self.begin() : nullptr, poll_interrupt);
    Rcpp::List out = Rcpp::List::create(
        Rcpp::Named("log_normaliser") = r.log_normaliser,
        Rcpp::Named("node_exposure") = exposure, Rcpp::Named("class_exposure") = classes,
        Rcpp::Named("empty_step") = static_cast<double>(r.empty_step + 1));
    if (share) out["node_self_share"] = self;
    return out;
}

}  // namespace

// A point of the fitness fit and its pass: the fitness from its log u, or
// the update from the last pass's node exposures, the objective's sums over
// the nodes, and the pass at it (left out, with finite = FALSE, where the
// fitness or its sums are not finite).
extern "C" SEXP quorvelnet_fitness_point(SEXP workspace, SEXP attachment, SEXP u,
                                         SEXP exposure, SEXP node_events, SEXP shape)
{
    BEGIN_RCPP
    fitness_workspace &w = workspace_from(workspace);
    const R_xlen_t N = w.nodes();
    const bool update = !Rf_isNull(exposure);
    if (TYPEOF(node_events) != REALSXP || Rf_xlength(node_events) != N)
        fail("node_events must be a double vector with one value per node (" +
             std::to_string(N) + ")");
    if (count_not_finite_non_negative(REAL(node_events), N) != 0)
        fail("node_events must be finite and not negative");
    const SEXP given = update ? exposure : u;
    if (TYPEOF(given) != REALSXP || Rf_xlength(given) != N)
        fail("give u or exposure: a double vector with one value per node (" +
             std::to_string(N) + ")");
    if (update) {
        const double s = scalar_double(shape, "shape");
        if (!(s > 0) || !std::isfinite(s)) fail("shape must be positive and finite");
        if (count_not_finite_non_negative(REAL(exposure), N) != 0)
            fail("exposure must be finite and not negative");
    } else {
        const double *x = REAL(u);
        R_xlen_t nan = 0;
        for (R_xlen_t i = 0; i < N; ++i) nan += std::isnan(x[i]);
        if (nan != 0) fail("u must not hold NaN");
    }
    return with_memory_message("the fitness point", [&]() -> SEXP {
        require_memory(fitness_point_bytes(N) + 16.0 * static_cast<double>(N),
                       "the fitness point");
        Rcpp::NumericVector eta(Rcpp::no_init(N));
        Rcpp::NumericVector logs = update ? Rcpp::NumericVector(Rcpp::no_init(N))
                                          : Rcpp::NumericVector(u);
        const fitness_sums sums =
            update ? fitness_update(N, REAL(node_events), REAL(exposure),
                                    scalar_double(shape, "shape"), eta.begin(), logs.begin())
                   : fitness_from_log(N, REAL(u), REAL(node_events), eta.begin());
        Rcpp::List out = Rcpp::List::create(
            Rcpp::Named("u") = logs, Rcpp::Named("fitness") = eta,
            Rcpp::Named("sum_u") = sums.u, Rcpp::Named("sum_fitness") = sums.eta,
            Rcpp::Named("sum_zu") = sums.zu);
        out["finite"] = std::isfinite(sums.u) && std::isfinite(sums.eta) &&
                        std::isfinite(sums.zu);
        if (!Rcpp::as<bool>(out["finite"])) return out;
        Rcpp::List pass = fitness_pass_list(w, attachment, eta, false);
        out["log_normaliser"] = pass["log_normaliser"];
        out["node_exposure"] = pass["node_exposure"];
        out["class_exposure"] = pass["class_exposure"];
        out["empty_step"] = pass["empty_step"];
        return out;
    });
    END_RCPP
}

// The fitness pass's workspace, kept for a fit in an external pointer whose
// protected value holds the R vectors it points into.
extern "C" SEXP quorvelnet_fitness_workspace(SEXP node_changes, SEXP node_classes,
                                             SEXP node_change_start, SEXP step_events,
                                             SEXP nodes, SEXP classes)
{
    BEGIN_RCPP
    if (TYPEOF(node_changes) != INTSXP || TYPEOF(node_classes) != INTSXP ||
        TYPEOF(node_change_start) != REALSXP || TYPEOF(step_events) != REALSXP)
        fail("node_changes and node_classes must be integer vectors, node_change_start and "
             "step_events double vectors");
    const R_xlen_t T = Rf_xlength(step_events);
    if (Rf_xlength(node_change_start) != T + 1)
        fail("node_change_start must have one more element than step_events");
    if (Rf_xlength(node_classes) != Rf_xlength(node_changes))
        fail("node_changes and node_classes must have the same length");
    const double n = scalar_double(nodes, "nodes"), k = scalar_double(classes, "classes");
    if (!(n >= 0 && n <= 2147483647.0 && n == std::floor(n)) ||
        !(k >= 0 && k <= 2147483647.0 && k == std::floor(k)))
        fail("nodes and classes must be whole numbers from 0 to 2^31 - 1");
    if (count_not_finite_non_negative(REAL(step_events), T) != 0)
        fail("step_events must be finite and not negative");
    return with_memory_message("the fitness workspace", [&]() -> SEXP {
        step_offsets start;
        const node_changes_view v = node_view(node_changes, node_classes, node_change_start,
                                              REAL(step_events), T, n, k, start);
        require_memory(fitness_workspace::bytes(T, v.nodes, v.classes, Rf_xlength(node_changes)),
                       "the fitness workspace");
        Rcpp::List keep = Rcpp::List::create(node_changes, node_classes, step_events);
        Rcpp::XPtr<fitness_workspace> ptr(new fitness_workspace(v), true, R_NilValue, keep);
        ptr.attr("class") = "quorvelnet_fitness_workspace";
        return ptr;
    });
    END_RCPP
}

extern "C" SEXP quorvelnet_fitness_pass(SEXP workspace, SEXP attachment, SEXP fitness,
                                        SEXP self_share)
{
    BEGIN_RCPP
    fitness_workspace &w = workspace_from(workspace);
    if (TYPEOF(fitness) != REALSXP) fail("attachment and fitness must be double vectors");
    const bool share = scalar_flag(self_share, "self_share must be TRUE or FALSE");
    const R_xlen_t N = Rf_xlength(fitness);
    if (count_not_finite_non_negative(REAL(fitness), N) != 0)
        fail("fitness must hold finite values of at least 0");
    return with_memory_message("the fitness pass", [&]() -> SEXP {
        return fitness_pass_list(w, attachment, fitness, share);
    });
    END_RCPP
}

namespace {

// The event statistics (checked, not prepared), the nodes' class changes
// and the windows' first steps (from 0) of a split into windows.
struct window_inputs {
    events_from_r ev;
    step_offsets start;  // the node changes' offsets
    node_changes_view nodes;
    std::vector<std::int64_t> first;

    window_inputs(SEXP events, SEXP node_changes, SEXP node_classes, SEXP node_change_start,
                  SEXP node_count, SEXP degrees, SEXP firsts)
        : ev(events, false)
    {
        const R_xlen_t T = ev.step_events.size(), K = ev.class_values.size();
        if (TYPEOF(node_changes) != INTSXP || TYPEOF(node_classes) != INTSXP ||
            TYPEOF(node_change_start) != REALSXP || TYPEOF(degrees) != REALSXP ||
            TYPEOF(firsts) != REALSXP)
            fail("node_changes and node_classes must be integer vectors, node_change_start, "
                 "degrees and first double vectors");
        if (Rf_xlength(node_classes) != Rf_xlength(node_changes) ||
            Rf_xlength(node_change_start) != T + 1 || Rf_xlength(degrees) != K)
            fail("the node changes, their offsets and the degrees do not match the statistics");
        const double n = scalar_double(node_count, "nodes");
        if (!(n >= 0 && n <= 2147483647.0 && n == std::floor(n)))
            fail("nodes must be a whole number from 0 to 2^31 - 1");
        nodes = node_view(node_changes, node_classes, node_change_start, ev.step_events.begin(),
                          T, n, static_cast<double>(K), start);
        const R_xlen_t W = Rf_xlength(firsts);
        first.resize(static_cast<std::size_t>(W));
        for (R_xlen_t w = 0; w < W; ++w) {
            const double f = REAL(firsts)[w];
            if (!(f >= 0 && f < static_cast<double>(T) && f == std::floor(f)))
                fail("first must hold step numbers from 0 to " + std::to_string(T - 1) +
                     " (the steps less one), not " + format_number(f, f) + " (position " +
                     std::to_string(w + 1) + ")");
            first[static_cast<std::size_t>(w)] = static_cast<std::int64_t>(f);
        }
    }
};

// An estimate of fit_windows() as R list elements.
Rcpp::List estimate_list(const window_estimate &e)
{
    return Rcpp::List::create(Rcpp::Named("alpha") = e.alpha,
                              Rcpp::Named("information") = e.information,
                              Rcpp::Named("passes") = e.passes,
                              Rcpp::Named("converged") = e.converged,
                              Rcpp::Named("bound") = e.bound,
                              Rcpp::Named("max_classes") = static_cast<double>(e.max_held),
                              Rcpp::Named("loglik") = e.loglik);
}

}  // namespace

// The parts a split into windows needs (window_parts.h): each window's
// class totals and the class sizes after its first step's changes, both as
// lists of (class, count) with offsets per window.
extern "C" SEXP quorvelnet_window_parts(SEXP events, SEXP node_changes, SEXP node_classes,
                                        SEXP node_change_start, SEXP nodes, SEXP degrees,
                                        SEXP first)
{
    BEGIN_RCPP
    return with_memory_message("the windows", [&]() -> SEXP {
        window_inputs in(events, node_changes, node_classes, node_change_start, nodes, degrees,
                         first);
        const events_from_r &ev = in.ev;
        // The totals' work, the class sizes, and the output: the totals (at
        // most a class per node change) and the anchors (at most the
        // changes' classes, and K a window).
        require_memory(window_totals_bytes(in.nodes, static_cast<std::int64_t>(in.first.size())) +
                           8.0 * static_cast<double>(ev.class_values.size()) +
                           12.0 * (static_cast<double>(ev.changes.size()) +
                                   static_cast<double>(Rf_xlength(node_changes))),
                       "the windows");
        window_parts parts;
        const std::string why = split_by_window(in.nodes, REAL(degrees), ev.changes.begin(),
                                                ev.view.change_start, ev.class_totals.begin(),
                                                in.first, parts, poll_interrupt);
        if (!why.empty()) fail(why);
        return Rcpp::List::create(
            Rcpp::Named("total_start") = Rcpp::NumericVector(parts.total_start.begin(),
                                                             parts.total_start.end()),
            Rcpp::Named("total_class") = Rcpp::IntegerVector(parts.total_class.begin(),
                                                             parts.total_class.end()),
            Rcpp::Named("total_count") = Rcpp::NumericVector(parts.total_count.begin(),
                                                             parts.total_count.end()),
            Rcpp::Named("anchor_start") = Rcpp::NumericVector(parts.anchor_start.begin(),
                                                              parts.anchor_start.end()),
            Rcpp::Named("anchor_class") = Rcpp::IntegerVector(parts.anchor_class.begin(),
                                                              parts.anchor_class.end()),
            Rcpp::Named("anchor_count") = Rcpp::NumericVector(parts.anchor_count.begin(),
                                                              parts.anchor_count.end()));
    });
    END_RCPP
}

// alpha's estimate over all steps and in each window (window_fit.h), from
// one preparation of the changes cut at the windows' first steps.
extern "C" SEXP quorvelnet_window_fit(SEXP events, SEXP node_changes, SEXP node_classes,
                                      SEXP node_change_start, SEXP nodes, SEXP degrees,
                                      SEXP first)
{
    BEGIN_RCPP
    return with_memory_message("the windows' estimates", [&]() -> SEXP {
        window_inputs in(events, node_changes, node_classes, node_change_start, nodes, degrees,
                         first);
        events_from_r &ev = in.ev;
        const char *task = "the windows' estimates";
        ev.prepare(in.first);
        // The workspace, the windows' totals, and a window's class list (at
        // most two classes per change and anchor).
        require_memory(pass_workspace::bytes(ev.prepared(), 2.0) +
                           window_totals_bytes(in.nodes,
                                               static_cast<std::int64_t>(in.first.size())) +
                           8.0 * static_cast<double>(ev.changes.size()) +
                           4.0 * static_cast<double>(ev.class_values.size()),
                       task);
        pass_workspace ws(ev.prepared(), ev.class_values.begin(), ev.class_totals.begin(), 2.0);
        window_estimates r;
        const std::string why = fit_windows(ev.prepared(), ws, in.nodes, REAL(degrees),
                                            ev.class_totals.begin(), in.first, poll_interrupt, r);
        if (!why.empty()) fail(why);
        const R_xlen_t W = static_cast<R_xlen_t>(r.windows.size());
        Rcpp::NumericVector alpha(W), information(W), loglik(W), bound(W), held(W);
        Rcpp::IntegerVector passes(W);
        Rcpp::LogicalVector converged(W);
        for (R_xlen_t w = 0; w < W; ++w) {
            const window_estimate &e = r.windows[static_cast<std::size_t>(w)];
            alpha[w] = e.alpha;
            information[w] = e.information;
            loglik[w] = e.loglik;
            bound[w] = e.bound;
            held[w] = static_cast<double>(e.max_held);
            passes[w] = e.passes;
            converged[w] = e.converged;
        }
        Rcpp::List overall = estimate_list(r.overall);
        overall["unoccupied"] = unoccupied_classes(ev.prepared());
        return Rcpp::List::create(
            Rcpp::Named("overall") = overall,
            Rcpp::Named("windows") = Rcpp::List::create(
                Rcpp::Named("alpha") = alpha, Rcpp::Named("information") = information,
                Rcpp::Named("passes") = passes, Rcpp::Named("converged") = converged,
                Rcpp::Named("bound") = bound, Rcpp::Named("max_classes") = held,
                Rcpp::Named("loglik") = loglik));
    });
    END_RCPP
}
