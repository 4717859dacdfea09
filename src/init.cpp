// The package's one .Call routine and its registration.
//
// The entry routine is the only place that catches: BEGIN_RCPP/END_RCPP turn
// an exception from the estimator into an R error condition whose class is
// the exception's demangled type, "C++Error", "error", "condition".  The
// random-number scope is a local of the try block, so it is left (and R's
// random-number state stored back) on the failure path too, before the
// error reaches R.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "quorvel.h"

extern "C" SEXP quorvel_estimate_alpha_core(SEXP a1, SEXP a2, SEXP a3, SEXP a4)
{
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    result = estimate_alpha_core(a1, a2, a3, a4);
    return result;
    END_RCPP
}

namespace {

const R_CallMethodDef call_methods[] = {
    {"quorvel_estimate_alpha_core",
     reinterpret_cast<DL_FUNC>(&quorvel_estimate_alpha_core), 4},
    {nullptr, nullptr, 0}};

}  // namespace

// R finds the routine through this table only: dynamic lookup is off, so the
// library's other exported symbols are reachable from native code alone.
extern "C" void R_init_quorvel(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
