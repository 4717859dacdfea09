// The floor of an engine pass: one parallel read of the stored event
// statistics (the changes, their step offsets and the step events), summed
// so that the reads cannot be dropped.  For bench/engine.R only.
#include <R.h>
#include <Rinternals.h>
#include <omp.h>

#include <cstdint>

extern "C" SEXP bench_read_events(SEXP changes, SEXP change_start, SEXP step_events)
{
    const int *c = INTEGER(changes);
    const double *s = REAL(change_start), *m = REAL(step_events);
    const R_xlen_t nc = XLENGTH(changes), ns = XLENGTH(step_events);
    std::int64_t total = 0;
    double steps = 0;
    #pragma omp parallel for reduction(+ : total) schedule(static)
    for (R_xlen_t i = 0; i < nc; ++i) total += c[i];
    #pragma omp parallel for reduction(+ : steps) schedule(static)
    for (R_xlen_t t = 0; t < ns; ++t) steps += s[t] + m[t];
    return Rf_ScalarReal(static_cast<double>(total) + steps);
}
