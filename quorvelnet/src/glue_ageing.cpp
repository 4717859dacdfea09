// R's side of the fit by degree and clock (ageing_fit.h): the inputs
// checked and converted, the fit run once, its result as a list.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ageing_attachment.h"
#include "ageing_fit.h"
#include "ageing_fitness.h"
#include "glue_common.h"
#include "memory.h"
#include "simulate_ageing.h"

using namespace quorvelnet;
using namespace quorvelnet_glue;

namespace {

// An element the routine needs.
SEXP element(SEXP list, const char *name)
{
    // fail() does not return, so each check can stand alone with no else. A list without names is
    // refused before list_element() looks for anything in it.
    if (TYPEOF(list) != VECSXP || Rf_getAttrib(list, R_NamesSymbol) == R_NilValue)
        fail("a list with names is needed");
    const SEXP x = list_element(list, name);
    // A missing element and one stored as NULL look the same here, and both are refused. Optional
    // elements (alpha_cuts, offset_search) are therefore read with list_element() directly and
    // tested against R_NilValue by the caller.
    if (x == R_NilValue) fail(std::string("the list has no element ") + name);
    return x;
}

// Returns a pointer into R's own vector, not a copy: it may not be written through and holds only
// while R keeps x alive, as it does for the arguments of a .Call. Integer vectors are refused, not
// converted. NA, NaN and infinities fail too, so later comparisons on these values need not think
// of them; control vectors, where lambda may be NaN or Inf, are read without this function.
const double *doubles(SEXP x, R_xlen_t n, const char *name)
{
    if (TYPEOF(x) != REALSXP || Rf_xlength(x) != n)
        fail(std::string(name) + " must be a double vector of " + std::to_string(n) +
             " elements");
    const double *p = REAL(x);
    for (R_xlen_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) fail(std::string(name) + " must be finite");
    return p;
}

// A negative n accepts any length. The values are not inspected; R's NA_INTEGER is the smallest
// int, so a caller's lower bound (such as edges_per_step[i] < 1) refuses NA along with the other
// low values.
const std::int32_t *integers(SEXP x, R_xlen_t n, const char *name)
{
    if (TYPEOF(x) != INTSXP || (n >= 0 && Rf_xlength(x) != n))
        fail(std::string(name) + " must be an integer vector" +
             (n >= 0 ? " of " + std::to_string(n) + " elements" : std::string()));
    return INTEGER(x);
}

// The match is exact and case-sensitive. A missing string reads as "NA" through CHAR(), matches
// neither name and fails like any other word.
ageing_clock clock_of(SEXP clock)
{
    if (TYPEOF(clock) != STRSXP || Rf_xlength(clock) != 1) fail("clock must be a string");
    const std::string which = CHAR(STRING_ELT(clock, 0));
    if (which == "age") return ageing_clock::age;
    if (which == "recency") return ageing_clock::recency;
    fail("clock must be \"age\" or \"recency\"");
}

// The fit's inputs from R, checked: nodes: list(birth, events, changes,
// classes, change_start); steps: list(events, time); classes: list(degrees,
// log_values); breaks: the bins' starts after the first, positive and
// increasing (may be empty).  The view points into R's vectors and into
// `offsets`, which it owns.
struct view_from_r {
    ageing_view v;
    // v.node_change_start points into this vector's storage. A copied view_from_r would still
    // point into the original's offsets, so each entry point builds one const local and keeps it
    // for the whole call; copying only the view, as the memory checks do, is fine while that local
    // lives.
    std::vector<std::int64_t> offsets;
    std::vector<double> breaks;
    // The steps' events summed, kept as a double and converted to a whole number only where the
    // memory estimates ask for it.
    double events = 0;

    view_from_r(SEXP nodes, SEXP steps, SEXP classes, SEXP clock, SEXP breaks_given)
    {
        // The length of steps$events defines the number of steps, so it is read first; the times
        // and the change offsets are then checked against it.
        const SEXP step_events = element(steps, "events");
        v.steps = Rf_xlength(step_events);
        v.step_events = doubles(step_events, v.steps, "the steps' events");
        v.step_time = doubles(element(steps, "time"), v.steps, "the steps' times");
        // Written as a negated comparison so that equal times fail as well: 1, 2, 2 is refused.
        // With no step or one step there is nothing to compare.
        for (std::int64_t t = 1; t < v.steps; ++t)
            if (!(v.step_time[t] > v.step_time[t - 1])) fail("the steps' times must increase");
        const SEXP degrees = element(classes, "degrees");
        const R_xlen_t K = Rf_xlength(degrees);
        const R_xlen_t N = Rf_xlength(element(nodes, "events"));
        // Both lengths are narrowed to 32 bits just below, and R's long vectors can exceed that,
        // so the limit has to be tested before the casts.
        if (K > INT32_MAX || N > INT32_MAX) fail("too many classes or nodes");
        v.classes = static_cast<std::int32_t>(K);
        v.nodes = static_cast<std::int32_t>(N);
        v.degrees = doubles(degrees, K, "the classes' degrees");
        v.log_values = doubles(element(classes, "log_values"), K, "the classes' log values");
        v.birth = doubles(element(nodes, "birth"), N, "the nodes' births");
        v.node_events = integers(element(nodes, "events"), N, "the nodes' events");
        // The length of nodes$changes sets the number of changes; nodes$classes must run parallel
        // to it, and the last offset below must equal it.
        const SEXP changes = element(nodes, "changes");
        const R_xlen_t n_changes = Rf_xlength(changes);
        v.node_changes = integers(changes, n_changes, "the nodes' changes");
        v.node_classes = integers(element(nodes, "classes"), n_changes, "the nodes' classes");
        // The offsets come as doubles because R's integers end at 2^31 - 1, while a double holds
        // whole numbers exactly up to 2^53. There is one more offset than there are steps.
        const double *start = doubles(element(nodes, "change_start"), v.steps + 1,
                                      "the nodes' change offsets");
        offsets.resize(static_cast<std::size_t>(v.steps + 1));
        for (std::int64_t t = 0; t <= v.steps; ++t) {
            // Casting there and back exposes fractions: 2.5 becomes 2 and no longer equals its
            // source. With 3 steps and 5 changes, 0, 2, 2, 5 passes (equal neighbours are
            // allowed), 0, 2, 1, 5 fails because it falls, and 0, 2, 2, 4 fails because the last
            // is not 5.
            offsets[t] = static_cast<std::int64_t>(start[t]);
            if (static_cast<double>(offsets[t]) != start[t] ||
                offsets[t] < (t ? offsets[t - 1] : 0) ||
                offsets[t] > n_changes || (t == v.steps && offsets[t] != n_changes))
                fail("the nodes' change offsets must be whole numbers that increase to the "
                     "changes");
        }
        // Taken only after offsets has its final size, since a later resize could move the storage
        // and leave the view pointing at freed memory.
        v.node_change_start = offsets.data();
        v.clock = clock_of(clock);
        const R_xlen_t nb = Rf_xlength(breaks_given);
        // NULL and a vector of length 0 both have nb = 0 and skip the type check; breaks then
        // stays empty, and assign() from a null pointer with no elements copies nothing.
        const double *b = nb ? doubles(breaks_given, nb, "breaks") : nullptr;
        breaks.assign(b, b + nb);
        for (R_xlen_t i = 0; i < nb; ++i)
            if (!(breaks[i] > 0) || (i && !(breaks[i] > breaks[i - 1])))
                fail("breaks must be positive and increasing");
        // Summed once the counts are known to be finite. The memory check sits at the end of the
        // constructor, so every entry point that builds this view passes it before a fit starts;
        // those whose passes need more ask again with an adjusted copy of the view.
        for (std::int64_t t = 0; t < v.steps; ++t) events += v.step_events[t];
        require_memory(ageing_pass_bytes(v, static_cast<std::int64_t>(events)), "the ageing fit");
    }
};

// The number of default bins, checked.
int bins_of(SEXP bins)
{
    // The tests run left to right, so the element is read only once the type and length are known.
    // NA_INTEGER is below 1 and is refused there.
    if (TYPEOF(bins) != INTSXP || Rf_xlength(bins) != 1 || INTEGER(bins)[0] < 1 ||
        INTEGER(bins)[0] > kMaxAgeBins)
        fail("bins must be a whole number from 1 to " + std::to_string(kMaxAgeBins));
    return INTEGER(bins)[0];
}

// control: c(alpha start, iterations, tolerance, lambda, held-out split),
// lambda 0 (free bins), positive, Inf (the power law) or NaN (chosen).
ageing_fit_options options_from(const double *c)
{
    // Comparisons with NaN are false, so the negated ranges refuse NaN, and lambda needs its own
    // isnan() test to let it through. The upper limits keep the casts below defined: 1e6 fits an
    // int, and 9e15 lies under 2^53. Only c[0] to c[4] are read, and the caller must have checked
    // the length; the fitness entry point relies on this to pass its six values.
    if (!std::isfinite(c[0]) || !(c[1] >= 1 && c[1] <= 1e6) || !(c[2] > 0) ||
        !(std::isnan(c[3]) || c[3] >= 0) || !(c[4] >= 0 && c[4] <= 9e15))
        fail("control must hold a finite alpha start, iterations from 1 to 1e6, a positive "
             "tolerance, lambda >= 0 (or NaN: chosen) and a held-out split >= 0");
    ageing_fit_options opt;
    opt.alpha_start = c[0];
    // The cast drops any fraction, so 10.7 iterations become 10; the held-out split is cut the
    // same way.
    opt.max_iter = static_cast<int>(c[1]);
    opt.tol = c[2];
    opt.lambda = c[3];
    opt.heldout_steps = static_cast<std::int64_t>(c[4]);
    return opt;
}

ageing_fit_options options_of(SEXP control)
{
    if (TYPEOF(control) != REALSXP || Rf_xlength(control) != 5)
        fail("control must be c(alpha start, iterations, tolerance, lambda, held-out split)");
    return options_from(REAL(control));
}

}  // namespace

// There are three ways out: refused input or a fault in the data is an R error, another problem
// gives a list holding only `problem`, and success gives the full list. The R caller must look for
// `problem` before it reads anything else.
extern "C" SEXP quorvelnet_ageing_fit(SEXP nodes, SEXP steps, SEXP classes, SEXP clock,
                                      SEXP breaks, SEXP bins, SEXP control)
{
    // fail() throws inside the block opened here, so the vectors of the view and the results are
    // destroyed by unwinding before END_RCPP raises the R error. A direct Rf_error() would jump
    // past their destructors.
    BEGIN_RCPP
    const view_from_r in(nodes, steps, classes, clock, breaks);
    const int default_bins = bins_of(bins);
    ageing_fit_options opt = options_of(control);
    // Windows of alpha: steps$alpha_cuts, the 0-based steps where each
    // window after the first begins.
    const SEXP cuts = list_element(steps, "alpha_cuts");
    // Without cuts opt.cuts stays empty and the memory check made by the constructor is the only
    // one.
    if (cuts != R_NilValue) {
        const R_xlen_t n = Rf_xlength(cuts);
        const double *c = doubles(cuts, n, "alpha_cuts");
        for (R_xlen_t k = 0; k < n; ++k) {
            // With 10 steps the cuts 4 and 7 give three windows, steps 0-3, 4-6 and 7-9. A cut at
            // 0 would leave the first window empty and one at 10 the last, so both are refused, as
            // are fractions and repeated cuts.
            if (!(c[k] >= 1 && c[k] < static_cast<double>(in.v.steps) &&
                  c[k] == std::floor(c[k]) && (k == 0 || c[k] > c[k - 1])))
                fail("alpha_cuts must be increasing whole steps between the first and the last");
            opt.cuts.push_back(static_cast<std::int64_t>(c[k]));
        }
        // This copy only feeds the memory estimate, with one window more than there are cuts. The
        // fit itself receives in.v and learns of the windows through opt.cuts.
        ageing_view windows = in.v;
        windows.alpha_windows = static_cast<int>(n) + 1;
        require_memory(ageing_pass_bytes(windows, static_cast<std::int64_t>(in.events)),
                       "the ageing fit by windows");
    }
    ageing_fit_result r;
    // The offset estimated: classes$offset_search = c(m, lower, upper), the
    // range of x = ln(k0 + m).
    const SEXP search = list_element(classes, "offset_search");
    ageing_offset_result offset;
    std::string problem;
    if (search != R_NilValue) {
        // doubles() has already made all three values finite, so the search range has two finite
        // ends and, by the next check, a positive width.
        const double *o = doubles(search, 3, "offset_search");
        if (!(o[0] >= 0) || !(o[2] > o[1])) fail("offset_search must be c(m >= 0, lower, upper)");
        problem = fit_ageing_offset(in.v, in.breaks, default_bins, opt, in.v.degrees, o[0],
                                    o[1], o[2], r, offset, poll_interrupt);
    } else {
        problem = fit_ageing(in.v, in.breaks, default_bins, opt, r, poll_interrupt);
    }
    // Must come before the test below, which would otherwise hand a fault in the data back as an
    // ordinary problem instead of raising an R error.
    if (!problem.empty() && r.data_fault) fail(problem);
    // The bins' and the fit's problems are the caller's to word.
    if (!problem.empty()) return Rcpp::List::create(Rcpp::Named("problem") = problem);
    // One alpha per window plus the coefficients in beta: two windows and four coefficients make p
    // = 6 and an information of 36 values. The size is checked first because std::copy() writes as
    // many values as the source holds, whatever the matrix can take.
    const int p = static_cast<int>(r.alphas.size() + r.beta.size());
    if (r.information.size() != static_cast<std::size_t>(p) * p)
        fail("the fit's information has the wrong size");
    Rcpp::NumericMatrix information(p, p);
    std::copy(r.information.begin(), r.information.end(), information.begin());
    SEXP choice = R_NilValue;
    if (!r.choice.lambdas.empty())
        choice = Rcpp::List::create(
            Rcpp::Named("lambda") = Rcpp::wrap(r.choice.lambdas),
            Rcpp::Named("heldout") = Rcpp::wrap(r.choice.heldout),
            Rcpp::Named("without") = r.choice.without, Rcpp::Named("best") = r.choice.best + 1,
            Rcpp::Named("reference") = r.choice.reference);
    // Rcpp's classic List::create() overloads stop at 20 elements, and this call uses all 20. A
    // further field has to be pushed on afterwards, as offset_fit is.
    Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("alpha") = r.alpha, Rcpp::Named("alphas") = Rcpp::wrap(r.alphas),
        Rcpp::Named("single_loglik") = r.single_loglik,
        Rcpp::Named("single_penalty") = r.single_penalty,
        Rcpp::Named("single_alpha") = r.single_alpha, Rcpp::Named("beta") = Rcpp::wrap(r.beta),
        Rcpp::Named("theta") = Rcpp::wrap(r.theta),
        Rcpp::Named("middles") = Rcpp::wrap(r.middles),
        Rcpp::Named("breaks") = Rcpp::wrap(r.breaks), Rcpp::Named("loglik") = r.at.loglik,
        Rcpp::Named("lambda") = r.lambda, Rcpp::Named("penalty") = r.penalty,
        Rcpp::Named("edf") = r.edf,
        Rcpp::Named("score") = Rcpp::wrap(r.score), Rcpp::Named("information") = information,
        Rcpp::Named("bin_events") = Rcpp::wrap(r.at.bin_events),
        Rcpp::Named("bin_exposure") = Rcpp::wrap(r.at.bin_exposure),
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("converged") = r.converged,
        Rcpp::Named("choice") = choice);
    // offset_fit appears in the result only when a search was asked for. Its information has one
    // row and one column more than the matrix above, p + 1 of each.
    if (search != R_NilValue) {
        const int n = p + 1;
        Rcpp::NumericMatrix full(n, n);
        std::copy(offset.information.begin(), offset.information.end(), full.begin());
        result.push_back(Rcpp::List::create(Rcpp::Named("offset") = offset.offset,
                                            Rcpp::Named("x") = offset.x,
                                            Rcpp::Named("limit") = offset.limit,
                                            Rcpp::Named("fits") = offset.profile_fits,
                                            Rcpp::Named("information") = full),
                         "offset_fit");
    }
    return result;
    END_RCPP
}

// The held-out comparison of a fit's bins at its lambda (heldout_ageing()):
// list(heldout = c(with, without), problem = "" or why there is none).
extern "C" SEXP quorvelnet_ageing_heldout(SEXP nodes, SEXP steps, SEXP classes, SEXP clock,
                                          SEXP breaks, SEXP control)
{
    BEGIN_RCPP
    const view_from_r in(nodes, steps, classes, clock, breaks);
    const ageing_fit_options opt = options_of(control);
    // options_of() lets NaN through as "chosen", but this comparison needs one fixed lambda; 0 and
    // Inf remain allowed.
    if (std::isnan(opt.lambda)) fail("lambda must be given");
    double heldout[2] = {NA_REAL, NA_REAL};
    // This text is the answer unless the split leaves at least one step on each side. With 8 steps
    // the splits 1 to 7 reach heldout_ageing(), whose own result then replaces it, empty on
    // success; 0 and 8 keep it, together with the two NA values.
    std::string problem = "the steps are too few to hold events out";
    if (opt.heldout_steps >= 1 && opt.heldout_steps < in.v.steps) {
        problem = heldout_ageing(in.v, in.breaks, opt, heldout, poll_interrupt);
        // Resets both numbers so that a problem never travels with values written before it arose.
        if (!problem.empty()) heldout[0] = heldout[1] = NA_REAL;
    }
    return Rcpp::List::create(
        Rcpp::Named("heldout") = Rcpp::NumericVector::create(heldout[0], heldout[1]),
        Rcpp::Named("problem") = problem);
    END_RCPP
}

// Free attachment values and the clock's together (ageing_attachment.h).
// classes: list(degrees, log_values = ln k, totals, start, and with lambda
// chosen fitted_totals and candidates); control: c(lambda (NaN: chosen),
// age_lambda, iterations, tolerance, tail slope, held-out split).
extern "C" SEXP quorvelnet_ageing_attachment(SEXP nodes, SEXP steps, SEXP classes, SEXP clock,
                                             SEXP breaks, SEXP bins, SEXP control)
{
    BEGIN_RCPP
    const view_from_r in(nodes, steps, classes, clock, breaks);
    const int default_bins = bins_of(bins);
    const R_xlen_t K = in.v.classes;
    // This control has its own order, with lambda first and the tail slope in fifth place, so
    // options_from() cannot read it and the ranges are checked again here.
    if (TYPEOF(control) != REALSXP || Rf_xlength(control) != 6)
        fail("control must be c(lambda, age_lambda, iterations, tolerance, tail slope, split)");
    const double *c = REAL(control);
    const bool choose = std::isnan(c[0]);
    if (!(choose || c[0] >= 0) || !(c[1] >= 0) || !(c[2] >= 1 && c[2] <= 1e6) || !(c[3] > 0) ||
        !std::isfinite(c[4]) || !(c[5] >= 0 && c[5] <= 9e15))
        fail("control must hold lambda >= 0 (or NaN: chosen), age_lambda >= 0, iterations "
             "from 1 to 1e6, a positive tolerance, a finite tail slope and a split >= 0");
    const double *totals = doubles(element(classes, "totals"), K, "the classes' totals");
    const double *start = doubles(element(classes, "start"), K, "the start");
    // The view's constructor only made these values finite. Here they must also rise strictly, so
    // two classes with equal log values are refused.
    for (R_xlen_t j = 1; j < K; ++j)
        if (!(in.v.log_values[j] > in.v.log_values[j - 1]))
            fail("the classes' log values must increase");
    ageing_attachment_options opt;
    // NaN never enters the options. When lambda is chosen, the candidates go to
    // choose_attachment_ageing() as an argument of their own, and the lambda returned to R is read
    // from the choice.
    opt.lambda = choose ? 0.0 : c[0];
    opt.age_lambda = c[1];
    opt.max_iter = static_cast<int>(c[2]);
    opt.tol = c[3];
    // The passes read class weights (any K values size them).
    ageing_view weighted = in.v;
    weighted.class_weights = totals;
    // The constructor counted a pass without class weights, so the whole need is asked for again:
    // the weighted pass plus the attachment fit's own memory, counted twice when lambda is chosen.
    require_memory(ageing_pass_bytes(weighted, static_cast<std::int64_t>(in.events)) +
                       ageing_attachment_bytes(in.v) * (choose ? 2.0 : 1.0),
                   "the fit of the attachment function with ageing");
    ageing_attachment_result r;
    ageing_attachment_choice choice;
    std::string problem;
    if (choose) {
        // fitted_totals and candidates are read only in this branch, so a caller who gives lambda
        // can omit them. The tail slope c[4] and the split c[5] are likewise used only here,
        // though their ranges are checked in both cases.
        const double *fitted = doubles(element(classes, "fitted_totals"), K,
                                       "the fitted steps' class totals");
        const SEXP candidates = element(classes, "candidates");
        const R_xlen_t n = Rf_xlength(candidates);
        const double *lambdas = doubles(candidates, n, "the candidates");
        // A candidate of 0 is refused, although a lambda given directly in control may be 0.
        for (R_xlen_t i = 0; i < n; ++i)
            if (!(lambdas[i] > 0)) fail("the candidates must be positive");
        problem = choose_attachment_ageing(
            in.v, totals, fitted, in.v.log_values, in.breaks, default_bins, start, c[4],
            static_cast<std::int64_t>(c[5]), std::vector<double>(lambdas, lambdas + n), opt,
            choice, r, poll_interrupt);
    } else {
        problem = fit_attachment_ageing(in.v, totals, in.v.log_values, in.breaks,
                                        default_bins, start, opt, r, poll_interrupt);
    }
    if (!problem.empty() && r.data_fault) fail(problem);
    if (!problem.empty()) return Rcpp::List::create(Rcpp::Named("problem") = problem);
    SEXP grid = R_NilValue;
    if (choose)
        grid = Rcpp::List::create(Rcpp::Named("lambda") = Rcpp::wrap(choice.lambdas),
                                  Rcpp::Named("heldout") = Rcpp::wrap(choice.heldout),
                                  Rcpp::Named("best") = choice.best + 1);
    // Indices count from 0 in the fit and from 1 in R, hence the + 1 on reference.
    return Rcpp::List::create(
        Rcpp::Named("values") = Rcpp::wrap(r.values),
        Rcpp::Named("value_se") = Rcpp::wrap(r.value_se),
        Rcpp::Named("exposure") = Rcpp::wrap(r.exposure),
        Rcpp::Named("theta") = Rcpp::wrap(r.theta),
        Rcpp::Named("theta_se") = Rcpp::wrap(r.theta_se),
        Rcpp::Named("breaks") = Rcpp::wrap(r.breaks),
        Rcpp::Named("middles") = Rcpp::wrap(r.middles),
        Rcpp::Named("bin_events") = Rcpp::wrap(r.bin_events),
        Rcpp::Named("reference") = r.reference + 1, Rcpp::Named("loglik") = r.loglik,
        Rcpp::Named("penalty") = r.penalty, Rcpp::Named("change") = r.change,
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("converged") = r.converged,
        Rcpp::Named("lambda") = choose ? choice.lambdas[choice.best] : opt.lambda,
        Rcpp::Named("choice") = grid);
    END_RCPP
}

// The fitness model with ageing (ageing_fitness.h).  control: c(alpha
// start, iterations, tolerance, age_lambda (not NaN), held-out split,
// shape (NaN: chosen from `shapes`)).
extern "C" SEXP quorvelnet_ageing_fitness(SEXP nodes, SEXP steps, SEXP classes, SEXP clock,
                                          SEXP breaks, SEXP bins, SEXP control, SEXP shapes)
{
    BEGIN_RCPP
    const view_from_r in(nodes, steps, classes, clock, breaks);
    const int default_bins = bins_of(bins);
    if (TYPEOF(control) != REALSXP || Rf_xlength(control) != 6)
        fail("control must be c(alpha start, iterations, tolerance, lambda, split, shape)");
    // The first five values have the layout options_from() expects, and the sixth, the shape, is
    // read separately below. The length test above has to come first, as options_from() does not
    // look at the length.
    const ageing_fit_options base = options_from(REAL(control));
    if (std::isnan(base.lambda)) fail("age_lambda must be given");
    ageing_fitness_options opt;
    opt.lambda = base.lambda;
    opt.alpha_start = base.alpha_start;
    opt.max_iter = base.max_iter;
    opt.tol = base.tol;
    opt.heldout_steps = base.heldout_steps;
    // nodes$fit_events: each node's events in the held-out split's steps.
    if (opt.heldout_steps > 0) {
        // Needed only with a split above 0, so nodes$fit_events may be absent otherwise. A node
        // with 7 events in all may have 0 to 7 in the fitted steps; NA_INTEGER is negative and
        // fails the lower bound.
        opt.heldout_node_events = integers(element(nodes, "fit_events"), in.v.nodes,
                                           "the nodes' events in the fitted steps");
        for (std::int32_t i = 0; i < in.v.nodes; ++i)
            if (!(opt.heldout_node_events[i] >= 0 &&
                  opt.heldout_node_events[i] <= in.v.node_events[i]))
                fail("the nodes' events in the fitted steps must lie between 0 and their "
                     "events");
    }
    opt.shape = REAL(control)[5];
    if (!(std::isnan(opt.shape) || opt.shape > 0)) fail("shape must be positive or NaN");
    // The type is tested even when a shape is given, so NULL is refused and numeric(0) is the way
    // to pass no shapes. An empty vector is accepted only if the shape itself is not NaN.
    if (TYPEOF(shapes) != REALSXP) fail("shapes must be a double vector");
    opt.shapes.assign(REAL(shapes), REAL(shapes) + Rf_xlength(shapes));
    for (std::size_t k = 0; k < opt.shapes.size(); ++k)
        if (!(opt.shapes[k] > 0) || (k && !(opt.shapes[k] > opt.shapes[k - 1])))
            fail("shapes must be positive and increasing");
    if (std::isnan(opt.shape) && opt.shapes.empty()) fail("shapes are needed to choose one");
    ageing_view weighted = in.v;
    weighted.node_weights = weighted.birth;  // any N values size the pass
    weighted.node_self_share = true;
    // The estimate for a chosen shape grows with the number of candidates: 12 shapes pass 52 to
    // ageing_fitness_bytes(), a given shape passes 0. As above, the altered view serves only the
    // estimate, and the fit receives in.v.
    require_memory(ageing_pass_bytes(weighted, static_cast<std::int64_t>(in.events)) +
                       ageing_fitness_bytes(in.v.nodes, std::isnan(opt.shape)
                                                            ? opt.shapes.size() + 40
                                                            : 0),
                   "the fitness model with ageing");
    ageing_fitness_result r;
    const std::string problem =
        fit_ageing_fitness(in.v, in.breaks, default_bins, opt, r, poll_interrupt);
    if (!problem.empty() && r.data_fault) fail(problem);
    if (!problem.empty()) return Rcpp::List::create(Rcpp::Named("problem") = problem);
    // This model has a single alpha and no windows, so p is one more than the number of
    // coefficients in beta.
    const int p = static_cast<int>(1 + r.beta.size());
    if (r.information.size() != static_cast<std::size_t>(p) * p)
        fail("the fit's information has the wrong size");
    Rcpp::NumericMatrix information(p, p);
    std::copy(r.information.begin(), r.information.end(), information.begin());
    const ageing_fit_result &w = r.without;
    // Rcpp fills a new matrix with zeros. If w's information does not have p * p values it is not
    // copied and the zeros stay, whereas a wrong size in the main fit's information is an error.
    Rcpp::NumericMatrix without_information(p, p);
    if (w.information.size() == static_cast<std::size_t>(p) * p)
        std::copy(w.information.begin(), w.information.end(), without_information.begin());
    Rcpp::List without = Rcpp::List::create(
        Rcpp::Named("alpha") = w.alpha, Rcpp::Named("beta") = Rcpp::wrap(w.beta),
        Rcpp::Named("theta") = Rcpp::wrap(w.theta), Rcpp::Named("loglik") = w.at.loglik,
        Rcpp::Named("penalty") = w.penalty, Rcpp::Named("edf") = w.edf,
        Rcpp::Named("information") = without_information,
        Rcpp::Named("bin_events") = Rcpp::wrap(w.at.bin_events),
        Rcpp::Named("bin_exposure") = Rcpp::wrap(w.at.bin_exposure),
        Rcpp::Named("converged") = w.converged);
    Rcpp::List result = Rcpp::List::create(
        Rcpp::Named("shape") = r.shape, Rcpp::Named("alpha") = r.alpha,
        Rcpp::Named("alpha_variance") = r.alpha_variance,
        Rcpp::Named("beta") = Rcpp::wrap(r.beta), Rcpp::Named("theta") = Rcpp::wrap(r.theta),
        Rcpp::Named("breaks") = Rcpp::wrap(r.breaks),
        Rcpp::Named("middles") = Rcpp::wrap(r.middles),
        Rcpp::Named("fitness") = Rcpp::wrap(r.fitness),
        Rcpp::Named("fitness_se") = Rcpp::wrap(r.fitness_se),
        Rcpp::Named("loglik") = r.loglik, Rcpp::Named("objective") = r.objective,
        Rcpp::Named("bound") = r.bound, Rcpp::Named("shape_score") = r.shape_score,
        Rcpp::Named("penalty") = r.penalty, Rcpp::Named("information") = information,
        Rcpp::Named("bin_events") = Rcpp::wrap(r.at.bin_events),
        Rcpp::Named("bin_exposure") = Rcpp::wrap(r.at.bin_exposure),
        Rcpp::Named("shapes") = Rcpp::wrap(r.shapes), Rcpp::Named("bounds") = Rcpp::wrap(r.bounds),
        Rcpp::Named("heldout") = Rcpp::NumericVector::create(r.heldout_with, r.heldout_without));
    // The create() call above already holds 20 elements, the limit of Rcpp's classic overloads, so
    // the remaining fields are appended one at a time.
    result.push_back(r.iterations, "iterations");
    result.push_back(r.passes, "passes");
    result.push_back(r.converged, "converged");
    result.push_back(r.interior, "interior");
    result.push_back(without, "without");
    return result;
    END_RCPP
}

// A network grown under (d + offset)^alpha g(clock) (or weights(d) in
// place of the power), times the nodes' fitness where given, g given at the
// clock readings 0 ... steps; directed FALSE grows it undirected.
extern "C" SEXP quorvelnet_simulate_ageing(SEXP steps, SEXP alpha, SEXP edges_per_step,
                                           SEXP initial, SEXP offset, SEXP g, SEXP clock,
                                           SEXP weights, SEXP fitness, SEXP directed)
{
    // RNGScope loads R's random state on entry and stores it on exit, including when an exception
    // leaves the block. The draws below therefore follow set.seed() and move the state on for
    // later R code.
    BEGIN_RCPP
    Rcpp::RNGScope rng_scope;
    ageing_simulation sim;
    sim.steps = static_cast<std::int64_t>(doubles(steps, 1, "steps")[0]);
    sim.alpha = doubles(alpha, 1, "alpha")[0];
    sim.offset = doubles(offset, 1, "offset")[0];
    const double n0 = doubles(initial, 1, "initial")[0];
    // The sum is tested in double, before n0 is narrowed to 32 bits. Each step adds one node to
    // the initial ones, and node numbers must fit R's integers: 2 initial nodes leave room for at
    // most 2147483645 steps.
    if (sim.steps < 1 || n0 < 2 || n0 + static_cast<double>(sim.steps) > 2147483647.0 ||
        !(sim.offset > 0))
        fail("steps, initial and offset must give between 2 and 2147483647 nodes and a "
             "positive offset");
    sim.initial = static_cast<std::int32_t>(n0);
    const R_xlen_t n = Rf_xlength(edges_per_step);
    if (n != 1 && n != sim.steps) fail("edges_per_step must have one element or one per step");
    sim.edges_per_step = integers(edges_per_step, n, "edges_per_step");
    sim.per_step = n != 1;
    // The initial nodes bring one edge fewer than their number, and the steps add theirs: 2 nodes,
    // 100 steps and 3 edges per step give 1 + 300 = 301. Summing in double keeps the total from
    // overflowing before the limit is tested.
    double E = static_cast<double>(sim.initial - 1);
    for (R_xlen_t i = 0; i < n; ++i) {
        if (sim.edges_per_step[i] < 1) fail("edges_per_step must be at least 1");
        E += sim.edges_per_step[i] * (sim.per_step ? 1.0 : static_cast<double>(sim.steps));
    }
    if (E > 2147483647.0) fail("the simulation has more edges than an integer vector holds");
    const double *values = doubles(g, sim.steps + 1, "g");
    double top = 0;
    for (R_xlen_t i = 0; i <= sim.steps; ++i) {
        if (!(values[i] > 0)) fail("g must be positive");
        top = std::max(top, values[i]);
    }
    // The draws do not depend on g's scale: relative to its largest value.
    std::vector<double> relative(values, values + sim.steps + 1);
    // Values 2, 4, 1 become 0.5, 1, 0.25. The division works on a copy because doubles() points
    // into R's vector, which must not change; sim.g points into that copy, so it has to outlive
    // the simulation.
    for (double &x : relative) x /= top;
    sim.g = relative.data();
    sim.clock = clock_of(clock);
    const double nodes = static_cast<double>(sim.initial) + static_cast<double>(sim.steps);
    if (weights != R_NilValue) sim.weights = attachment_weights(weights, nodes);
    // The fitness relative to its largest value: the draws keep a member
    // with probability fitness g / gmax.
    std::vector<double> relative_fitness;
    // relative_fitness is declared outside this block so that the pointer kept in sim.fitness
    // stays valid until the simulation ends. One value is needed for each node of the finished
    // network, initial ones included.
    if (fitness != R_NilValue) {
        const double *f = doubles(fitness, static_cast<R_xlen_t>(nodes), "fitness");
        double most = 0;
        for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(nodes); ++i) {
            if (!(f[i] > 0)) fail("fitness must be positive");
            most = std::max(most, f[i]);
        }
        relative_fitness.assign(f, f + static_cast<R_xlen_t>(nodes));
        for (double &x : relative_fitness) x /= most;
        sim.fitness = relative_fitness.data();
    }
    if (TYPEOF(directed) != LGLSXP || Rf_xlength(directed) != 1 ||
        LOGICAL(directed)[0] == NA_LOGICAL)
        fail("directed must be TRUE or FALSE");
    sim.undirected = !LOGICAL(directed)[0];
    const std::string task =
        "simulate_attachment() for " + std::to_string(static_cast<long long>(E)) + " edges";
    // 12 bytes an edge are the three integer columns below, and 8 bytes a node the scaled copy of
    // the fitness. Asked before the columns are allocated, so that a network too large is refused
    // first.
    require_memory(12.0 * E + ageing_simulation_bytes(sim, 2) +
                       (fitness != R_NilValue ? 8.0 * nodes : 0.0),
                   task);
    const R_xlen_t edges = static_cast<R_xlen_t>(E);
    Rcpp::IntegerVector from(edges), to(edges), time(edges);
    random_source rng;
    // The simulation draws through these two functions, which keeps R's headers out of the kernel.
    // Both use the state held by RNGScope.
    rng.uniform = [] { return unif_rand(); };
    rng.index = [](double k) { return R_unif_index(k); };
    // The columns are written through plain iterators and were sized to exactly E edges. The last
    // argument lets the simulation ask for more memory while it runs, refused under the same task
    // name as the first request.
    simulate_ageing_network(sim, rng, poll_interrupt, from.begin(), to.begin(), time.begin(),
                            [&task](double bytes) { require_memory(bytes, task); });
    return edge_frame(from, to, time, sim.offset, sim.undirected);
    END_RCPP
}
