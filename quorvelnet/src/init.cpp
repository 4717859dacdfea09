// The engine's .Call routines and their registration.  Each routine's
// BEGIN_RCPP/END_RCPP turns an exception into an R error whose class starts
// with the exception's type (for example "quorvelnet::memory_shortfall" or
// "std::invalid_argument"), and a user interrupt into R's interrupt.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

extern "C" {
SEXP quorvelnet_ingest(SEXP, SEXP, SEXP);
SEXP quorvelnet_fit(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_evaluate(SEXP, SEXP, SEXP);
SEXP quorvelnet_step_totals(SEXP, SEXP);
SEXP quorvelnet_log_totals(SEXP, SEXP, SEXP);
SEXP quorvelnet_redraw(SEXP, SEXP, SEXP);
SEXP quorvelnet_offset_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_penalised_variances(SEXP, SEXP, SEXP);
SEXP quorvelnet_attachment(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_exposure(SEXP, SEXP);
SEXP quorvelnet_expand(SEXP);
SEXP quorvelnet_simulate(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_available_memory();
}

namespace {

const R_CallMethodDef call_methods[] = {
    {"quorvelnet_ingest", reinterpret_cast<DL_FUNC>(&quorvelnet_ingest), 3},
    {"quorvelnet_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_fit), 4},
    {"quorvelnet_evaluate", reinterpret_cast<DL_FUNC>(&quorvelnet_evaluate), 3},
    {"quorvelnet_log_totals", reinterpret_cast<DL_FUNC>(&quorvelnet_log_totals), 3},
    {"quorvelnet_offset_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_offset_fit), 6},
    {"quorvelnet_redraw", reinterpret_cast<DL_FUNC>(&quorvelnet_redraw), 3},
    {"quorvelnet_penalised_variances",
     reinterpret_cast<DL_FUNC>(&quorvelnet_penalised_variances), 3},
    {"quorvelnet_step_totals", reinterpret_cast<DL_FUNC>(&quorvelnet_step_totals), 2},
    {"quorvelnet_attachment", reinterpret_cast<DL_FUNC>(&quorvelnet_attachment), 5},
    {"quorvelnet_exposure", reinterpret_cast<DL_FUNC>(&quorvelnet_exposure), 2},
    {"quorvelnet_expand", reinterpret_cast<DL_FUNC>(&quorvelnet_expand), 1},
    {"quorvelnet_simulate", reinterpret_cast<DL_FUNC>(&quorvelnet_simulate), 6},
    {"quorvelnet_available_memory", reinterpret_cast<DL_FUNC>(&quorvelnet_available_memory), 0},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_quorvelnet(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
