// R's side of the fit by degree and clock (ageing_fit.h): the inputs
// checked and converted, the fit run once, its result as a list.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ageing_fit.h"
#include "memory.h"

using namespace quorvelnet;

namespace {

[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

// R's interrupt (or a time limit) carried through the pass as an exception.
const std::function<void()> poll_interrupt = [] {
    Rcpp::unwindProtect([] {
        R_CheckUserInterrupt();
        return R_NilValue;
    });
};

SEXP element(SEXP list, const char *name)
{
    const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(list) != VECSXP || names == R_NilValue) fail("a list with names is needed");
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
    fail(std::string("the list has no element ") + name);
}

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

const std::int32_t *integers(SEXP x, R_xlen_t n, const char *name)
{
    if (TYPEOF(x) != INTSXP || (n >= 0 && Rf_xlength(x) != n))
        fail(std::string(name) + " must be an integer vector" +
             (n >= 0 ? " of " + std::to_string(n) + " elements" : std::string()));
    return INTEGER(x);
}

}  // namespace

// nodes: list(birth, events, changes, classes, change_start); steps:
// list(events, time); classes: list(degrees, log_values).
extern "C" SEXP quorvelnet_ageing_fit(SEXP nodes, SEXP steps, SEXP classes, SEXP clock,
                                      SEXP breaks, SEXP bins, SEXP control)
{
    BEGIN_RCPP
    ageing_view v;
    const SEXP step_events = element(steps, "events");
    v.steps = Rf_xlength(step_events);
    v.step_events = doubles(step_events, v.steps, "the steps' events");
    v.step_time = doubles(element(steps, "time"), v.steps, "the steps' times");
    for (std::int64_t t = 1; t < v.steps; ++t)
        if (!(v.step_time[t] > v.step_time[t - 1])) fail("the steps' times must increase");
    const SEXP degrees = element(classes, "degrees");
    const R_xlen_t K = Rf_xlength(degrees);
    const R_xlen_t N = Rf_xlength(element(nodes, "events"));
    if (K > INT32_MAX || N > INT32_MAX) fail("too many classes or nodes");
    v.classes = static_cast<std::int32_t>(K);
    v.nodes = static_cast<std::int32_t>(N);
    v.degrees = doubles(degrees, K, "the classes' degrees");
    v.log_values = doubles(element(classes, "log_values"), K, "the classes' log values");
    v.birth = doubles(element(nodes, "birth"), N, "the nodes' births");
    v.node_events = integers(element(nodes, "events"), N, "the nodes' events");
    const SEXP changes = element(nodes, "changes");
    const R_xlen_t n_changes = Rf_xlength(changes);
    v.node_changes = integers(changes, n_changes, "the nodes' changes");
    v.node_classes = integers(element(nodes, "classes"), n_changes, "the nodes' classes");
    const double *start = doubles(element(nodes, "change_start"), v.steps + 1,
                                  "the nodes' change offsets");
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(v.steps + 1));
    for (std::int64_t t = 0; t <= v.steps; ++t) {
        offsets[t] = static_cast<std::int64_t>(start[t]);
        if (offsets[t] != start[t] || offsets[t] < (t ? offsets[t - 1] : 0) ||
            offsets[t] > n_changes || (t == v.steps && offsets[t] != n_changes))
            fail("the nodes' change offsets must be whole numbers that increase to the changes");
    }
    v.node_change_start = offsets.data();
    if (TYPEOF(clock) != STRSXP || Rf_xlength(clock) != 1) fail("clock must be a string");
    const std::string which = CHAR(STRING_ELT(clock, 0));
    if (which == "age") v.clock = ageing_clock::age;
    else if (which == "recency") v.clock = ageing_clock::recency;
    else fail("clock must be \"age\" or \"recency\"");
    const R_xlen_t nb = Rf_xlength(breaks);
    const double *b = nb ? doubles(breaks, nb, "breaks") : nullptr;
    std::vector<double> given(b, b + nb);
    for (R_xlen_t i = 0; i < nb; ++i)
        if (!(given[i] > 0) || (i && !(given[i] > given[i - 1])))
            fail("breaks must be positive and increasing");
    if (TYPEOF(bins) != INTSXP || Rf_xlength(bins) != 1 || INTEGER(bins)[0] < 1 ||
        INTEGER(bins)[0] > kMaxAgeBins)
        fail("bins must be a whole number from 1 to " + std::to_string(kMaxAgeBins));
    const double *c = doubles(control, 3, "control (alpha start, iterations, tolerance)");

    double events = 0;
    for (std::int64_t t = 0; t < v.steps; ++t) events += v.step_events[t];
    require_memory(ageing_pass_bytes(v, static_cast<std::int64_t>(events)), "the ageing fit");
    ageing_fit_result r;
    const std::string problem = fit_ageing(v, given, INTEGER(bins)[0], c[0],
                                           static_cast<int>(c[1]), c[2], r, poll_interrupt);
    if (!problem.empty() && r.data_fault) fail(problem);
    // The bins' and the fit's problems are the caller's to word.
    if (!problem.empty()) return Rcpp::List::create(Rcpp::Named("problem") = problem);
    const int p = static_cast<int>(r.breaks.size()) + 1;
    Rcpp::NumericMatrix information(p, p);
    std::copy(r.at.information.begin(), r.at.information.end(), information.begin());
    return Rcpp::List::create(
        Rcpp::Named("alpha") = r.alpha, Rcpp::Named("theta") = Rcpp::wrap(r.theta),
        Rcpp::Named("breaks") = Rcpp::wrap(r.breaks), Rcpp::Named("loglik") = r.at.loglik,
        Rcpp::Named("score") = Rcpp::wrap(r.at.score), Rcpp::Named("information") = information,
        Rcpp::Named("bin_events") = Rcpp::wrap(r.at.bin_events),
        Rcpp::Named("bin_exposure") = Rcpp::wrap(r.at.bin_exposure),
        Rcpp::Named("iterations") = r.iterations, Rcpp::Named("converged") = r.converged);
    END_RCPP
}
